// The cloud drive's "General" page: account and space figures read from the client once the page
// window exists, the chart, and the two ways into the tray program.
#include "shellext/propsheets/drive_page.h"

#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

#include "client/vfs/model.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/core/text.h"
#include "platform/kernel/library.h"
#include "platform/kernel/string_resources.h"
#include "platform/ui/resources/dialog_template.h"
#include "platform/ui/gdi/load_image_bitmap.h"
#include "platform/ui/resources/resources.h"
#include "traybinding/tray_binding.h"
#include "shellext/namespace/quillmere_module.h"
#include "shellext/namespace/session_wrapper.h"
#include "shellutils/shellutils.h"
#include "utils/product_text/product_text_macros.h"

namespace {

// Builds the drive page's dialog, bitmaps and texts in code and fills the page from the client.
// OnInitDialog prepares the controls, keeps the chart and legends hidden and posts k_refresh.
// Refresh then has LoadAccountInfo sign in and fetch the user and storage records, and either
// shows the figures or posts a close to the sheet. The resources are registered when their module
// is first asked for, so loads go through ShellSheetModule. The two click handlers leave the
// client alone and ask the tray program for a window.
win::ui::dialog_template drive_dialog() {
  win::ui::dialog_template d;
  d.style = WS_CHILD | DS_CONTROL | DS_SETFONT;
  d.cx = 230;
  d.cy = 218;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  d.caption = L"General";
  const DWORD label = WS_CHILD | WS_VISIBLE;
  // Read-only edits rather than statics, so that the user can select and copy the figures and
  // scroll a long name sideways.
  const DWORD field = WS_CHILD | WS_VISIBLE | ES_READONLY | ES_AUTOHSCROLL;
  const DWORD number = field | ES_RIGHT;
  const DWORD line = WS_CHILD | WS_VISIBLE | SS_ETCHEDHORZ;
  // Positions and sizes are in dialog units. Used and free labels start at 20 to leave room for
  // the legend squares at 7; LayoutUnlimited closes that gap. The account line needs SS_NOTIFY
  // because a static without it doesn't report clicks to its parent.
  d.controls = {
      {IDC_DRIVE_ICON, L"Static", L"", 7, 7, 21, 20, WS_CHILD | WS_VISIBLE | SS_ICON, 0, 0, {}},
      {IDC_DRIVE_NAME, L"Edit", L"", 40, 12, 183, 12, field, 0, 0, {}},
      {353, L"Static", L"", 7, 32, 216, 1, line, 0, 0, {}},
      {0xFFFF, L"Static", L"User name:", 7, 40, 50, 8, label, 0, 0, {}},
      {IDC_DRIVE_USER, L"Edit", L"", 70, 40, 153, 10, field, 0, 0, {}},
      {0xFFFF, L"Static", L"User plan:", 7, 54, 50, 8, label, 0, 0, {}},
      {IDC_DRIVE_PLAN, L"Edit", L"", 70, 54, 153, 10, field, 0, 0, {}},
      {IDC_DRIVE_ACCOUNT_LINK, L"Static", L"Manage Account: <Account Settings>", 7, 68, 216, 8, label | SS_NOTIFY, 0, 0, {}},
      {356, L"Static", L"", 7, 80, 216, 1, line, 0, 0, {}},
      {IDC_DRIVE_USED_LEGEND, L"Static", L"", 7, 88, 10, 9, WS_CHILD | WS_VISIBLE | SS_BITMAP, 0, 0, {}},
      {IDC_DRIVE_USED_LABEL, L"Static", L"Used space:", 20, 89, 60, 8, label, 0, 0, {}},
      {IDC_DRIVE_USED_BYTES, L"Edit", L"", 82, 89, 90, 10, number, 0, 0, {}},
      {IDC_DRIVE_USED_SHORT, L"Edit", L"", 176, 89, 47, 10, number, 0, 0, {}},
      {IDC_DRIVE_FREE_LEGEND, L"Static", L"", 7, 102, 10, 9, WS_CHILD | WS_VISIBLE | SS_BITMAP, 0, 0, {}},
      {IDC_DRIVE_FREE_LABEL, L"Static", L"Free space:", 20, 103, 60, 8, label, 0, 0, {}},
      {IDC_DRIVE_FREE_BYTES, L"Edit", L"", 82, 103, 90, 10, number, 0, 0, {}},
      {IDC_DRIVE_FREE_SHORT, L"Edit", L"", 176, 103, 47, 10, number, 0, 0, {}},
      {361, L"Static", L"", 7, 116, 216, 1, line, 0, 0, {}},
      {IDC_DRIVE_CAPACITY_LABEL, L"Static", L"Capacity:", 20, 122, 60, 8, label, 0, 0, {}},
      {IDC_DRIVE_CAPACITY_BYTES, L"Edit", L"", 82, 122, 90, 10, number, 0, 0, {}},
      {IDC_DRIVE_CAPACITY_SHORT, L"Edit", L"", 176, 122, 47, 10, number, 0, 0, {}},
      {IDC_DRIVE_CHART, L"Static", L"PieChart", 73, 138, 83, 39, label, 0, 0, {}},
      {IDC_DRIVE_SYNC_MANAGER, L"Button", L"Sync and Backup Manager...", 60, 190, 110, 14,
       WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, {}},
  };
  return d;
}

// A legend's square as a resource compiler stores a bitmap (a 24-bit DIB without its file header):
// the chart's colour (0x00BBGGRR) inside a black frame, as the chart's parts are outlined.
std::vector<BYTE> legend_bitmap(COLORREF colour) {
  constexpr int side = 12;
  std::vector<BYTE> out;
  // Appends the low bytes of a value, least significant first, as the DIB header needs: put(40, 4)
  // gives 28 00 00 00.
  const auto put = [&out](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
  };
  // DIB rows are padded to a multiple of four bytes. For side 12 a row takes 36 bytes, (36 + 3) &
  // ~3 is 36 again, and the padding loop below adds nothing; a side of 10 would turn 30 into 32.
  const int stride = (side * 3 + 3) & ~3;
  // The 40-byte header: its own size, width, height, one plane, 24 bits a pixel, no compression,
  // the image size (36 * 12 = 432) and four zero fields. A positive height means rows run from the
  // bottom up, which makes no difference to a symmetric square.
  for (std::uint32_t field : {40u, static_cast<std::uint32_t>(side), static_cast<std::uint32_t>(side)}) put(field, 4);
  put(1, 2);
  put(24, 2);
  put(0, 4);
  put(static_cast<std::uint32_t>(stride * side), 4);
  for (int i = 0; i < 4; ++i) put(0, 4);
  for (int row = 0; row < side; ++row) {
    for (int column = 0; column < side; ++column) {
      const bool frame = row == 0 || column == 0 || row == side - 1 || column == side - 1;
      const COLORREF c = frame ? 0 : colour;
      out.push_back(static_cast<BYTE>(c >> 16));  // blue, green, red in the file's order
      out.push_back(static_cast<BYTE>(c >> 8));
      out.push_back(static_cast<BYTE>(c));
    }
    for (int pad = side * 3; pad < stride; ++pad) out.push_back(0);
  }
  return out;
}

// Registered on first use, from the file of the page, so that its dialog, bitmaps and texts come
// with it into whichever module uses it (and into no program that only links it).
const win::resource_table& drive_resources() {
  // Function-local statics are built once, on the first call, even when several sheet threads
  // arrive together.
  static const win::resource_table resources{
      win::ui::dialog_resource(IDD_PROPERTIES_DRIVE, drive_dialog()),
      {RT_BITMAP, IDB_DRIVE_USED_LEGEND, legend_bitmap(CPieChart::k_used)},
      {RT_BITMAP, IDB_DRIVE_FREE_LEGEND, legend_bitmap(CPieChart::k_free)}};
  // Not read by name here: ShellSheetString finds these texts through the module, and asking for
  // the module runs this function first.
  static const win::string_table strings{
      {IDS_DRIVE_GENERAL, L"General"},
      {IDS_DRIVE_UNLIMITED, L"Unlimited"},
      {IDS_DRIVE_ERROR, L"Error"},
  };
  return resources;
}

using create_page_fn = HPROPSHEETPAGE (*)(PROPSHEETPAGEW*);
using destroy_page_fn = BOOL (*)(HPROPSHEETPAGE);
// Looked up once; every sheet thread stores the same values.
create_page_fn g_create_page = nullptr;
destroy_page_fn g_destroy_page = nullptr;

// Leaves a pointer null when the library or the export isn't found; the two callers below check
// for that, and the next call tries again. The library is not freed, since the stored addresses
// point into it.
void load_page_functions() {
  if (g_create_page && g_destroy_page) return;
  HMODULE library = LoadLibraryW(L"Comctl32.dll");
  if (!library) return;
  g_create_page = reinterpret_cast<create_page_fn>(GetProcAddress(library, "CreatePropertySheetPageW"));
  g_destroy_page = reinterpret_cast<destroy_page_fn>(GetProcAddress(library, "DestroyPropertySheetPage"));
}

void set_text(HWND page, int control, const std::wstring& text) { SetDlgItemTextW(page, control, text.c_str()); }

// A size in bytes ("12,345 bytes") or in its short form; a size the formatter refuses leaves the
// control as it was.
void set_size(HWND page, int control, std::int64_t size, bool short_form) {
  // SizeToString allocates the text and this function frees it once the control has its own copy.
  LPWSTR text = nullptr;
  const HRESULT hr = short_form ? ShellUtils::SizeToString(size, 0, 4, 1, &text) : ShellUtils::SizeToString(size, 0, 0, 0, &text);
  if (FAILED(hr) || !text) return;
  set_text(page, control, text);
  CoTaskMemFree(text);
}

// Gets the tray application, then its user interface, and stops at the first failure. A call that
// succeeds but hands back no interface becomes E_NOINTERFACE, so the pointer is never used while
// null.
HRESULT show_tray_window(bool account) {
  ATL::CComPtr<IQMTrayApplication> app;
  HRESULT hr = GetTrayApplication(&app);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IUserInterface> ui;
  hr = app->GetUserInterface(&ui);
  if (FAILED(hr)) return hr;
  if (!ui) return E_NOINTERFACE;
  return account ? ui->ShowAccountWindow(static_cast<tagAccountWindowPages>(0))
                 : ui->ShowSyncWindow(static_cast<tagSyncWindowSelect>(0));
}

// Gives the label the legend's left edge and keeps its own top. Window rectangles are in screen
// coordinates while a child is placed in its parent's client coordinates, hence the conversion. A
// hidden legend still has its rectangle, so this works after the legends are hidden.
void move_to_left_of(HWND page, int label, int legend) {
  RECT target{}, own{};
  GetWindowRect(GetDlgItem(page, legend), &target);
  GetWindowRect(GetDlgItem(page, label), &own);
  POINT at{target.left, own.top};
  ScreenToClient(page, &at);
  SetWindowPos(GetDlgItem(page, label), nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOCOPYBITS | SWP_NOZORDER);
}

}  // namespace

namespace propsheets {

// Answers null, as a failed creation does, when the function could not be looked up.
HPROPSHEETPAGE CreateShellSheetPage(PROPSHEETPAGEW* page) {
  load_page_functions();
  return g_create_page ? g_create_page(page) : nullptr;
}

BOOL DestroyShellSheetPage(HPROPSHEETPAGE page) {
  load_page_functions();
  return g_destroy_page ? g_destroy_page(page) : FALSE;
}

HINSTANCE ShellSheetModule() { return drive_resources().module(); }

std::wstring ShellSheetString(UINT id) { return LoadStringExpanded(ShellSheetModule(), id); }

}  // namespace propsheets

CPropertiesDriveGeneralDlg::CPropertiesDriveGeneralDlg() { m_link.m_nLinkKind = 0; }
CPropertiesDriveGeneralDlg::~CPropertiesDriveGeneralDlg() {
  // The legends' statics never own what they were given.
  for (HBITMAP legend : m_legends)
    if (legend) DeleteObject(legend);
}

// The used share in thousandths. Multiplying comes first because integer division would drop the
// fraction: 3 used of 8 gives 3000 / 8 = 375, while 3 / 8 would already be 0. An empty total gives
// 0 instead of a division by zero.
UINT CPropertiesDriveGeneralDlg::ChartValue(std::int64_t used, std::int64_t total) {
  if (total == 0) return 0;
  return static_cast<UINT>(used * 1000 / total);
}

LRESULT CPropertiesDriveGeneralDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  set_text(m_hWnd, IDC_DRIVE_NAME, GetNamespaceDisplayName());
  m_link.SubclassWindow(GetDlgItem(m_hWnd, IDC_DRIVE_ACCOUNT_LINK));

  HWND sheet = GetParent(m_hWnd);
  HICON small_icon = LoadIconW(propsheets::ShellSheetModule(), MAKEINTRESOURCEW(101));
  HICON big_icon = LoadIconW(propsheets::ShellSheetModule(), MAKEINTRESOURCEW(101));
  if (!small_icon || !big_icon) return HRESULT_FROM_WIN32(GetLastError());
  // Icons from LoadIconW are shared, so neither the sheet nor this page has to destroy them.
  SendMessageW(sheet, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon));
  SendMessageW(sheet, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon));
  // The template's icon control shows the same icon: its statics are made without the module.
  SendDlgItemMessageW(m_hWnd, IDC_DRIVE_ICON, STM_SETICON, reinterpret_cast<WPARAM>(big_icon), 0);

  const std::pair<int, WORD> legends[] = {{IDC_DRIVE_USED_LEGEND, IDB_DRIVE_USED_LEGEND},
                                          {IDC_DRIVE_FREE_LEGEND, IDB_DRIVE_FREE_LEGEND}};
  for (std::size_t i = 0; i < 2; ++i) {
    // Loaded only into an empty slot, so a handle already held isn't overwritten and lost. Without
    // LR_SHARED each bitmap belongs to this object, and the destructor deletes it.
    if (!m_legends[i])
      m_legends[i] = static_cast<HBITMAP>(
          LoadImageW(propsheets::ShellSheetModule(), MAKEINTRESOURCEW(legends[i].second), IMAGE_BITMAP, 0, 0, 0));
    SendDlgItemMessageW(m_hWnd, legends[i].first, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(m_legends[i]));
  }
  // Hidden until Refresh knows whether the plan has a limit; only a limited plan shows them.
  ShowWindow(GetDlgItem(m_hWnd, IDC_DRIVE_USED_LEGEND), SW_HIDE);
  ShowWindow(GetDlgItem(m_hWnd, IDC_DRIVE_FREE_LEGEND), SW_HIDE);
  ShowWindow(GetDlgItem(m_hWnd, IDC_DRIVE_CHART), SW_HIDE);
  m_chart.SubclassWindow(GetDlgItem(m_hWnd, IDC_DRIVE_CHART));

  // The drive's sheet shows this page alone.
  HWND tabs = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
  const int count = tabs ? static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0)) : 0;
  // Runs from the last page down, because a removal shifts the indexes after it: with three pages
  // and this one first, 2 and 1 are removed and 0 is kept. A page whose window doesn't exist yet
  // answers null, differs from m_hWnd and is removed as well.
  for (int i = count - 1; count > 1 && i >= 0; --i)
    if (reinterpret_cast<HWND>(SendMessageW(sheet, PSM_INDEXTOHWND, static_cast<WPARAM>(i), 0)) != m_hWnd)
      SendMessageW(sheet, PSM_REMOVEPAGE, static_cast<WPARAM>(i), 0);

  // Posted, not sent, so the refresh waits for the message loop and the sign-in and client
  // requests don't hold up this handler.
  PostMessageW(m_hWnd, k_refresh, 0, 0);
  return TRUE;
}

// Signs in first if needed, then fetches both records. A failed sign-in is only returned, while an
// exception from the client is also shown in a message box; either way Refresh closes the sheet.
HRESULT CPropertiesDriveGeneralDlg::LoadAccountInfo() {
  BOOL logged_in = FALSE;
  HRESULT hr = CSessionWrapper::IsLoggedIn(&logged_in);
  if (FAILED(hr)) return hr;
  if (!logged_in) {
    hr = CSessionWrapper::Login();
    if (FAILED(hr)) return hr;
  }
  try {
    const auto client = CQuillmereModule::client();
    m_user = client->get_user_info();
    // Filled as a local first: if the request throws, m_storage still holds what it held before.
    auto storage = std::make_shared<vfs::storage_info>();
    client->get_storage_info(*storage);
    m_storage = storage;
  } catch (const std::exception& failure) {
    ShowShellMessageBox(m_hWnd, win::utf8_to_wide(failure.what()).c_str(),
                        propsheets::ShellSheetString(IDS_DRIVE_ERROR).c_str(), MB_ICONERROR);
    return E_FAIL;
  }
  // Refresh dereferences both records without a check, so a missing one has to count as a failure
  // here.
  if (!m_user || !m_storage) return E_FAIL;
  m_unlimited = IsUnlimitedLevel(m_user->level);
  return S_OK;
}

void CPropertiesDriveGeneralDlg::LayoutUnlimited() {
  ShowWindow(GetDlgItem(m_hWnd, IDC_DRIVE_USED_LEGEND), SW_HIDE);
  ShowWindow(GetDlgItem(m_hWnd, IDC_DRIVE_FREE_LEGEND), SW_HIDE);
  ShowWindow(GetDlgItem(m_hWnd, IDC_DRIVE_CHART), SW_HIDE);
  move_to_left_of(m_hWnd, IDC_DRIVE_USED_LABEL, IDC_DRIVE_USED_LEGEND);
  move_to_left_of(m_hWnd, IDC_DRIVE_FREE_LABEL, IDC_DRIVE_FREE_LEGEND);
  // Capacity has no legend of its own, so it borrows the free one's edge and lines up with the two
  // labels above.
  move_to_left_of(m_hWnd, IDC_DRIVE_CAPACITY_LABEL, IDC_DRIVE_FREE_LEGEND);
}

LRESULT CPropertiesDriveGeneralDlg::OnRefresh(UINT, WPARAM, LPARAM, BOOL&) {
  Refresh();
  return 0;
}

void CPropertiesDriveGeneralDlg::Refresh() {
  if (FAILED(LoadAccountInfo())) {
    // Posted, so that this method and its message handler return before the sheet starts to close.
    PostMessageW(GetParent(m_hWnd), WM_CLOSE, 0, 0);
    return;
  }
  if (m_unlimited) {
    LayoutUnlimited();
  } else {
    ShowWindow(GetDlgItem(m_hWnd, IDC_DRIVE_USED_LEGEND), SW_SHOW);
    ShowWindow(GetDlgItem(m_hWnd, IDC_DRIVE_FREE_LEGEND), SW_SHOW);
    ShowWindow(GetDlgItem(m_hWnd, IDC_DRIVE_CHART), SW_SHOW);
  }
  set_text(m_hWnd, IDC_DRIVE_USER, win::utf8_to_wide(m_user->user_name));
  set_text(m_hWnd, IDC_DRIVE_PLAN, win::utf8_to_wide(m_user->plan));
  const std::int64_t used = m_storage->storage_used, total = m_storage->max_storage;
  set_size(m_hWnd, IDC_DRIVE_USED_BYTES, used, false);
  set_size(m_hWnd, IDC_DRIVE_USED_SHORT, used, true);
  // Without a limit there is no total to subtract from or to chart, so only the used figures stay
  // numeric and the chart, hidden by LayoutUnlimited, is left alone.
  if (m_unlimited) {
    const std::wstring unlimited = propsheets::ShellSheetString(IDS_DRIVE_UNLIMITED);
    set_text(m_hWnd, IDC_DRIVE_FREE_BYTES, unlimited);
    set_text(m_hWnd, IDC_DRIVE_FREE_SHORT, L"");
    set_text(m_hWnd, IDC_DRIVE_CAPACITY_BYTES, unlimited);
    set_text(m_hWnd, IDC_DRIVE_CAPACITY_SHORT, L"");
    return;
  }
  // More used than the plan holds leaves nothing free, never a negative figure.
  const std::int64_t free_space = used < total ? total - used : 0;
  set_size(m_hWnd, IDC_DRIVE_FREE_BYTES, free_space, false);
  set_size(m_hWnd, IDC_DRIVE_FREE_SHORT, free_space, true);
  set_size(m_hWnd, IDC_DRIVE_CAPACITY_BYTES, total, false);
  set_size(m_hWnd, IDC_DRIVE_CAPACITY_SHORT, total, true);
  m_chart.SetValue(ChartValue(used, total));
  // The window check matters: InvalidateRect with a null window would repaint every window on the
  // desktop.
  if (m_chart.m_hWnd) InvalidateRect(m_chart.m_hWnd, nullptr, TRUE);
}

LRESULT CPropertiesDriveGeneralDlg::OnSyncManager(WORD, WORD, HWND, BOOL&) { return show_tray_window(false); }

LRESULT CPropertiesDriveGeneralDlg::OnAccountLink(WORD, WORD, HWND, BOOL&) { return show_tray_window(true); }

// The creator builds the object, runs its FinalConstruct and queries it for riid, deleting it if
// either step fails; on success the caller owns the reference in ppv.
HRESULT CreatePropertiesDriveDlgObject(void* outer, REFIID riid, void** ppv) {
  return ATL::CComCreator<ATL::CComObject<CPropertiesDriveDlg>>::CreateInstance(outer, riid, ppv);
}
