// The user-interface framework's composite scenes of the gallery: a docking dialog with a header
// pane, a toolbar of text and drop-down buttons and a details pane with cut-off values and links
// as top bands over a list view, and a sheet of two pages beside its page list.
#include <string>
#include <vector>

#include "platform/atl/atlcom.h"
#include "platform/ui/image/gdiplus.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/windows.h"
#include "testing/ui/gallery/scenes.h"
#include "utils/ui/details_pane.h"
#include "utils/ui/docking_dialog.h"
#include "utils/ui/header_pane.h"
#include "utils/ui/list_view_impl.h"
#include "utils/ui/property_sheet.h"
#include "utils/ui/tests/page_rect_beside_list.h"
#include "utils/ui/tests/test_images.h"
#include "utils/ui/toolbar.h"

namespace {

// The ids count up from the given starts, so IDR_TOOL_PALETTE is 504 and IDD_NETWORK_PAGE is 553.
// WORD is also the type of ScenePage's template parameter, so a dialog id can be passed there
// directly.
enum : WORD {
  IDR_HEADER_ICON = 501,
  IDR_TOOL_RGB,
  IDR_TOOL_RGBA,
  IDR_TOOL_PALETTE,
  IDD_DOCKED = 550,
  IDD_SHEET,
  IDD_GENERAL_PAGE,
  IDD_NETWORK_PAGE,
  IDC_PAGES = 1501,
  IDC_NAME,
  IDC_START,
  IDC_PROXY,
  ID_UPLOAD = 2101,
  ID_DOWNLOAD,
  ID_MORE,
  ID_OPEN_FOLDER = 3101,
  ID_CHANGE_OWNER,
};

// Sizes are in dialog units, which follow the font set here. DS_SETFONT tells Windows that the
// template carries a point size and face. A null caption, as the pages pass, becomes an empty
// text.
win::ui::dialog_template dialog_of(short cx, short cy, DWORD style, const wchar_t* caption) {
  win::ui::dialog_template d;
  d.style = DS_SETFONT | style;
  d.cx = cx;
  d.cy = cy;
  d.caption = caption ? caption : L"";
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  return d;
}

// The list ends at x = 67 and the buttons start at y = 129; the space to the right of the list and
// above the buttons is left free for the pages.
win::ui::dialog_template sheet_dialog() {
  auto d = dialog_of(260, 150, WS_POPUP | WS_CAPTION | WS_SYSMENU, L"Settings");
  const DWORD child = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
  d.controls = {
      {IDC_PAGES, L"ListBox", L"", 7, 7, 60, 116, child | WS_BORDER, 0, 0, {}},
      {IDOK, L"Button", L"OK", 148, 129, 50, 14, child | BS_DEFPUSHBUTTON, 0, 0, {}},
      {IDCANCEL, L"Button", L"Cancel", 203, 129, 50, 14, child, 0, 0, {}},
  };
  return d;
}

// A page is a child window without a caption, as it is shown inside the sheet.
win::ui::dialog_template general_page() {
  auto d = dialog_of(170, 100, WS_CHILD, nullptr);
  const DWORD child = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
  // The label has id 0xFFFF, as no code looks it up, and no WS_TABSTOP, so Tab goes straight to
  // the edit field.
  d.controls = {
      {0xFFFF, L"Static", L"Computer name:", 0, 2, 60, 10, WS_CHILD | WS_VISIBLE, 0, 0, {}},
      {IDC_NAME, L"Edit", L"Office laptop", 64, 0, 100, 12, child | WS_BORDER | ES_AUTOHSCROLL, 0, 0, {}},
      {IDC_START, L"Button", L"Start with the system", 0, 20, 120, 10, child | BS_AUTOCHECKBOX, 0, 0, {}},
  };
  return d;
}

win::ui::dialog_template network_page() {
  auto d = dialog_of(170, 100, WS_CHILD, nullptr);
  d.controls = {
      {IDC_PROXY, L"Button", L"Use the system's proxy", 0, 0, 120, 10,
       WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, {}},
  };
  return d;
}

// Built during static initialisation from the generated picture functions. The dialogs and images
// below are found through this table's module handle, so an id without an entry here cannot be
// loaded.
const win::resource_table g_resources{
    {L"PNG", IDR_HEADER_ICON, ui_test_images::picture_png()},
    {L"PNG", IDR_TOOL_RGB, ui_test_images::tool_rgb_png()},
    {L"PNG", IDR_TOOL_RGBA, ui_test_images::tool_rgba_png()},
    {L"PNG", IDR_TOOL_PALETTE, ui_test_images::tool_palette_png()},
    win::ui::dialog_resource(IDD_DOCKED, dialog_of(300, 210, WS_POPUP | WS_CAPTION | WS_SYSMENU, L"Sync manager")),
    win::ui::dialog_resource(IDD_SHEET, sheet_dialog()),
    win::ui::dialog_resource(IDD_GENERAL_PAGE, general_page()),
    win::ui::dialog_resource(IDD_NETWORK_PAGE, network_page()),
};

// Empties the queue and returns without waiting, so the caller goes on once the pending messages
// are handled.
void run_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Fills and docks its panes while it handles WM_INITDIALOG, so the scene needs to do no more than
// create and show it.
class DockedDialog : public Common::UI::CDockingDialog<DockedDialog> {
 public:
  enum { IDD = IDD_DOCKED };
  using Base = Common::UI::CDockingDialog<DockedDialog>;

  // The order matters. The dialog's own handler runs first, then notifications go back to the
  // controls that sent them, and what is left reaches the base class.
  BEGIN_MSG_MAP(DockedDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    REFLECT_NOTIFICATIONS()
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& handled) {
    const HINSTANCE module = g_resources.module();
    // A placeholder size; the docking layout at the end gives the panes their real places.
    RECT none{0, 0, 10, 10};
    header.Create(m_hWnd, none, nullptr, WS_CHILD | WS_VISIBLE);
    // Needs GDI+ to be running, which show_docked sees to before it creates the dialog.
    header.m_icon.m_image.LoadFromResource(module, MAKEINTRESOURCEW(IDR_HEADER_ICON), L"PNG");
    ::SetWindowTextW(header.m_title, L"Documents to the cloud");

    toolbar.Create(m_hWnd);
    using TB = Common::UI::CToolBar;
    toolbar.AddButton(L"Upload", ID_UPLOAD, TB::BUTTON_IMAGE | TB::BUTTON_TEXT);
    toolbar.AddButton(L"Download", ID_DOWNLOAD, TB::BUTTON_IMAGE | TB::BUTTON_TEXT);
    toolbar.AddButton(L"More", ID_MORE, TB::BUTTON_IMAGE | TB::BUTTON_TEXT | TB::BUTTON_WHOLEDROPDOWN);
    // Normal, hot and disabled lists get the same three pictures in the same order, so an index
    // means the same picture in all three. The pictures differ in how they are stored: without
    // alpha, with alpha and with a palette.
    for (HIMAGELIST list : {toolbar.m_hImageList, toolbar.m_hHotImageList, toolbar.m_hDisabledImageList})
      for (UINT id : {IDR_TOOL_RGB, IDR_TOOL_RGBA, IDR_TOOL_PALETTE}) ImageListAddPng(list, module, id);

    details.Create(m_hWnd, none, nullptr, WS_CHILD | WS_VISIBLE);
    details.m_nBackgroundMode = 2;
    // A COLORREF with red in the lowest byte: red 0xEC, green 0xF0, blue 0xF4.
    details.m_clrBackground = 0x00F4F0EC;
    // The argument orders differ: AddItem takes the value and then the label, while AddLinkItem
    // takes the label first, then the value, the link text and the command id. The long values are
    // there to be cut off.
    details.AddItem(L"C:\\Users\\someone\\Documents\\Projects\\Quarterly reports and their appendices", L"Local");
    details.AddItem(L"/Documents", L"Cloud");
    details.AddItem(L"Every 15 minutes", L"Schedule");
    details.AddLinkItem(L"Folder", L"", L"<open>", ID_OPEN_FOLDER);
    details.AddLinkItem(L"Owner", L"someone@example.com", L"<change>", ID_CHANGE_OWNER);
    details.AddItem(L"Yesterday at 18:02, 1,204 files, 3.1 GB transferred without errors", L"Last run");
    // Comes after the last item, so that it takes in the complete set.
    details.RebuildTooltips();

    list.Create(m_hWnd, none, nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT);
    list.InsertColumn(0, L"Name", LVCFMT_LEFT, 180);
    list.InsertColumn(1, L"Size", LVCFMT_RIGHT, 70);
    const wchar_t* names[] = {L"Budget.xlsx", L"Minutes.docx", L"Photos"};
    for (int i = 0; i < 3; ++i) {
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = i;
      // LVITEMW wants a writable pointer, but inserting an item just reads the text, so the cast
      // does not lead to a write into a literal.
      item.pszText = const_cast<LPWSTR>(names[i]);
      ::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    list.SetSelectionMark(1);

    // The client window gets the space the bands leave. The bands stack from the top in the order
    // they are docked, with heights of 50, 32 and 95, 177 together. UpdateLayout comes last, when
    // the client and the three bands are known.
    m_hWndClient = list;
    DockWindow(header, 50, DOCK_TOP);
    DockWindow(toolbar, 32, DOCK_TOP);
    DockWindow(details, 95, DOCK_TOP);
    UpdateLayout();
    // Lets the message travel on through the map to the base class, which would otherwise not see
    // WM_INITDIALOG.
    handled = FALSE;
    return TRUE;
  }

  Common::UI::CHeaderPane header;
  Common::UI::CToolBar toolbar;
  Common::UI::CDetailsPane details;
  CListViewImpl list;
};

// Starts GDI+, shows the dialog, hands it to the capture and takes everything down in reverse
// order.
void show_docked(const qm_testing::ui::capture& take) {
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartupInput input;
  GdiplusStartup(&token, &input, nullptr);
  {
    // The inner block ends the dialog, and with it the images it holds, before GDI+ is shut down;
    // GDI+ objects must not outlive it.
    DockedDialog dialog;
    if (dialog.Create(nullptr)) {
      ShowWindow(dialog, SW_SHOW);
      // Lets the window paint before the picture is taken; the second call clears what destroying
      // it left in the queue.
      run_messages();
      take(dialog);
      DestroyWindow(dialog);
      run_messages();
    }
  }
  GdiplusShutdown(token);
}

// The template parameter supplies the dialog id, so one class serves both pages and each instance
// loads its own template.
template <WORD Template>
class ScenePage : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                  public Common::UI::CCustomBackgroundDialog<ScenePage<Template>>,
                  public Common::UI::CPropertyPageBase<ScenePage<Template>> {
 public:
  enum { IDD = Template };
  using Base = Common::UI::CCustomBackgroundDialog<ScenePage<Template>>;
  BEGIN_COM_MAP(ScenePage)
    COM_INTERFACE_ENTRY(IPropertyPage)
  END_COM_MAP()
  BEGIN_MSG_MAP(ScenePage)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()
};

// Pages to the right of the page list, 15 pixels from it and from the top, and 15 above OK.
class SceneSheet : public Common::UI::CPropertySheetBase<SceneSheet> {
 public:
  enum { IDD = IDD_SHEET };
  using Base = Common::UI::CPropertySheetBase<SceneSheet>;
  BEGIN_MSG_MAP(SceneSheet)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()
  HRESULT GetPageRect(int, RECT* rect) override {
    // The page number is ignored, so both pages get the same rectangle, measured from the live
    // positions of the list and the OK button.
    if (!rect) return E_POINTER;
    *rect = ui_framework_test::page_rect_beside_list(m_hWnd, GetDlgItem(IDC_PAGES), GetDlgItem(IDOK));
    return S_OK;
  }
};

void show_sheet(const qm_testing::ui::capture& take) {
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartupInput input;
  GdiplusStartup(&token, &input, nullptr);
  {
    ATL::CComObject<ScenePage<IDD_GENERAL_PAGE>>* general = nullptr;
    ATL::CComObject<ScenePage<IDD_NETWORK_PAGE>>* network = nullptr;
    // CreateInstance returns an object with a reference count of zero, or leaves the pointer null
    // on failure, which is why both pointers are checked before use.
    ATL::CComObject<ScenePage<IDD_GENERAL_PAGE>>::CreateInstance(&general);
    ATL::CComObject<ScenePage<IDD_NETWORK_PAGE>>::CreateInstance(&network);
    SceneSheet sheet;
    if (general && network && sheet.Create(nullptr)) {
      sheet.AddPage(general, nullptr);
      sheet.AddPage(network, nullptr);
      // The names go in the same order as AddPage above, so that a row of the list and the page's
      // index agree.
      for (const wchar_t* name : {L"General", L"Network"})
        ::SendDlgItemMessageW(sheet, IDC_PAGES, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
      ::SendDlgItemMessageW(sheet, IDC_PAGES, LB_SETCURSEL, 0, 0);
      // The second page made first and hidden behind the first, as a user's switch back leaves it.
      sheet.SetActivePage(1);
      sheet.SetActivePage(0);
      ShowWindow(sheet, SW_SHOW);
      run_messages();
      take(sheet);
      DestroyWindow(sheet);
      run_messages();
    } else {
      // No page has been added in this branch, so no one holds a reference; the objects are
      // deleted directly because there is no reference to release.
      if (general) delete general;
      if (network) delete network;
    }
  }
  GdiplusShutdown(token);
}

// Registered during static initialisation under the scene's name. The resource table stands
// earlier in the same source, so it is constructed first.
const qm_testing::ui::scene_registration g_docked_scene{"ui_framework-docking_panes", show_docked};
const qm_testing::ui::scene_registration g_sheet_scene{"ui_framework-property_sheet", show_sheet};

}  // namespace
