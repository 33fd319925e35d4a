// Scenes of the second control sampler: a dialog with a toolbar, a tab control, a header with sort
// marks and a report list view, pictured with the focus away from them and on the list or the
// tabs; and a tooltip shown over a tool after the pointer rested on it.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/gdi/gdi_internal.h"
#include "platform/ui/resources/dialog_template.h"
#include "testing/ui/gallery/scenes.h"

namespace {

using qm_testing::ui::capture;
using qm_testing::ui::scene_registration;

// Each scene builds the dialog afresh, shows it, passes a window to the capture callback and tears
// everything down again, so scenes leave nothing to one another. The dialog procedure fills the
// controls during WM_INITDIALOG, before create_dialog returns. It leaves its image list in
// g_images, which the scene must destroy once the dialog is gone. The registrations at the end tie
// a scene name to a lambda, and the tooltip scene runs its own message loop because it depends on
// timed messages.
constexpr int IDC_TOOLBAR = 200, IDC_TABS = 201, IDC_HEADER = 202, IDC_LIST = 203, IDC_TOOL = 204;

win::ui::dialog_description sampler() {
  win::ui::dialog_description d;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  d.cx = 300;
  d.cy = 210;
  d.caption = L"Control sampler II";
  // The base units follow the current DPI, so the same dialog units give a larger window when the
  // gallery runs the scene at 144 than at 96.
  d.base_units = win::ui::dialog_font_base_units(win::ui::dpi());
  using item = win::ui::dialog_item_description;
  // Header and list are siblings of the tab control, not its children, and are placed inside its
  // rectangle: it spans 20 to 180 vertically, the header 40 to 52 and the list 58 to 173. Moving
  // the tabs means moving both. LVS_SHOWSELALWAYS keeps the selected row marked in the scenes
  // where the focus is elsewhere.
  d.items = {
      item{IDC_TOOLBAR, TOOLBARCLASSNAMEW, L"", 0, 0, 300, 14, 0x56011800 | 0x48, 0},
      item{IDC_TABS, WC_TABCONTROLW, L"", 7, 20, 286, 160, WS_VISIBLE | WS_TABSTOP, 0},
      item{IDC_HEADER, WC_HEADERW, L"", 14, 40, 272, 12, WS_VISIBLE | HDS_BUTTONS, 0},
      item{IDC_LIST, WC_LISTVIEWW, L"", 14, 58, 272, 115, WS_VISIBLE | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS, 0},
      item{IDC_TOOL, L"Button", L"Hover me", 7, 188, 60, 14, WS_VISIBLE | WS_TABSTOP, 0},
      item{IDOK, L"Button", L"OK", 236, 188, 57, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
  };
  return d;
}

// Three toolbar images: a cloud, an arrow and a cross, drawn in their colours on transparency.
HIMAGELIST toolbar_images() {
  // ImageList_Add cuts the strip by the image width given here, so 60 pixels make three images,
  // with indices 0 to 2. The toolbar rows refer to those indices.
  HIMAGELIST list = ImageList_Create(20, 21, ILC_COLOR32, 0, 5);
  // Pixels are stored row by row, 60 to a row, with alpha in the top byte. Whatever is not drawn
  // stays 0 and so fully transparent.
  std::vector<std::uint32_t> pixels(60 * 21, 0);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 20; ++x) {
      // The centre 9.5 lies between columns 9 and 10, which keeps the ellipse symmetric in a
      // 20-pixel cell: on row 11 it covers columns 1 to 18.
      const double dx = x - 9.5, dy = y - 11.0;
      if (dx * dx / 81.0 + dy * dy / 30.0 <= 1.0) pixels[static_cast<std::size_t>(y * 60 + x)] = 0xFF3C78D8u;
      // A three-pixel shaft runs through all rows. Rows 10 to 18 add a head whose half width is
      // the smaller of 19 - y and y - 10, so it is widest, at 4, on rows 14 and 15. The offset 20
      // puts it in the second cell.
      if (std::abs(x - 10) <= 1 || (y >= 10 && std::abs(x - 10) <= 19 - y - 0 && y <= 18 && std::abs(x - 10) <= y - 10))
        pixels[static_cast<std::size_t>(y * 60 + 20 + x)] = 0xFF2E9E4Fu;
      if (std::abs(x - y) <= 1 || std::abs(x - (19 - y)) <= 1) pixels[static_cast<std::size_t>(y * 60 + 40 + x)] = 0xFFC0392Bu;
    }
  HBITMAP strip = win::ui::detail::create_bitmap(60, 21, std::move(pixels));
  ImageList_Add(list, strip, nullptr);
  // The image list holds its own copy of the pixels, so the strip can go at once.
  DeleteObject(strip);
  return list;
}

// Set by sampler_proc and released by the scene, because the toolbar does not own the list it is
// given. One variable is enough as long as only one sampler exists at a time.
HIMAGELIST g_images = nullptr;

INT_PTR sampler_proc(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message != WM_INITDIALOG) return FALSE;
  HWND toolbar = GetDlgItem(dialog, IDC_TOOLBAR);
  // The toolbar must know the size of TBBUTTON before buttons are added, so this message comes
  // first.
  SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  // The message replaces the whole extended style, so the current bits are read and merged in.
  SendMessageW(toolbar, TB_SETEXTENDEDSTYLE, 0, SendMessageW(toolbar, TB_GETEXTENDEDSTYLE, 0, 0) | 0x81);
  g_images = toolbar_images();
  SendMessageW(toolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(g_images));
  TBBUTTON buttons[5] = {};
  const struct {
    int image, command;
    BYTE state, style;
    const wchar_t* text;
  } rows[] = {{0, 1, TBSTATE_ENABLED, BTNS_DROPDOWN, L"Sync"},
              {1, 2, TBSTATE_ENABLED | TBSTATE_CHECKED, BTNS_CHECK, L"Upload"},
              {0, 0, 0, BTNS_SEP, nullptr},
              {2, 3, 0, BTNS_BUTTON, L"Delete"},
              {0, 4, TBSTATE_ENABLED, BTNS_WHOLEDROPDOWN, L"More"}};
  for (int i = 0; i < 5; ++i) {
    buttons[i].iBitmap = rows[i].image;
    buttons[i].idCommand = rows[i].command;
    buttons[i].fsState = rows[i].state;
    buttons[i].fsStyle = rows[i].style;
    // iString carries either a string pointer or, for the separator without text, -1.
    buttons[i].iString = rows[i].text ? reinterpret_cast<INT_PTR>(rows[i].text) : -1;
  }
  SendMessageW(toolbar, TB_ADDBUTTONSW, 5, reinterpret_cast<LPARAM>(buttons));

  HWND tabs = GetDlgItem(dialog, IDC_TABS);
  const wchar_t* tab_names[] = {L"Files", L"Transfers", L"Log"};
  for (int i = 0; i < 3; ++i) {
    TCITEMW tab{};
    tab.mask = TCIF_TEXT;
    tab.pszText = const_cast<LPWSTR>(tab_names[i]);
    SendMessageW(tabs, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&tab));
  }
  // Index 1 selects "Transfers", so the picture has unselected tabs on both sides of the selected
  // one.
  SendMessageW(tabs, TCM_SETCURSEL, 1, 0);

  HWND header = GetDlgItem(dialog, IDC_HEADER);
  const struct {
    const wchar_t* text;
    int width, format;
  } titles[] = {{L"Name", 200, HDF_SORTUP}, {L"Size", 120, HDF_RIGHT}, {L"Modified", 120, HDF_SORTDOWN}};
  for (int i = 0; i < 3; ++i) {
    HDITEMW item{};
    item.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
    item.pszText = const_cast<LPWSTR>(titles[i].text);
    // Widths are written for 96 DPI and scaled by hand, since header items take pixels: 200
    // becomes 300 at 144 DPI.
    item.cxy = MulDiv(titles[i].width, static_cast<int>(win::ui::dpi()), 96);
    item.fmt = HDF_STRING | titles[i].format;
    SendMessageW(header, HDM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  }

  HWND list = GetDlgItem(dialog, IDC_LIST);
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  const wchar_t* columns[] = {L"Name", L"Size", L"Status"};
  const int widths[] = {200, 100, 120};
  for (int i = 0; i < 3; ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = i == 1 ? LVCFMT_RIGHT : LVCFMT_LEFT;
    column.cx = MulDiv(widths[i], static_cast<int>(win::ui::dpi()), 96);
    column.pszText = const_cast<LPWSTR>(columns[i]);
    column.iSubItem = i;
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
  }
  const struct {
    const wchar_t *name, *size, *status;
  } files[] = {{L"Quarterly summary.docx", L"184 KB", L"Synchronised"},
               {L"Holiday photos", L"", L"Uploading"},
               {L"Budget 2027.xlsx", L"96 KB", L"Waiting"},
               {L"notes.txt", L"2 KB", L"Conflict"}};
  for (int i = 0; i < 4; ++i) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = i;
    item.pszText = const_cast<LPWSTR>(files[i].name);
    // The row has to exist before its other columns can be filled. Column 0 is the item's own
    // text, and columns 1 and 2 are set as subitems.
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    LVITEMW sub{};
    sub.iSubItem = 1;
    sub.pszText = const_cast<LPWSTR>(files[i].size);
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&sub));
    sub.iSubItem = 2;
    sub.pszText = const_cast<LPWSTR>(files[i].status);
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&sub));
  }
  LVITEMW state{};
  state.state = state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  // The wParam is the row, so "Holiday photos" gets both the selection and the focus mark.
  SendMessageW(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&state));
  return TRUE;
}

// The sampler with the focus on the control given (IDOK keeps it away from the samples).
void show_sampler(const capture& take, int focus) {
  // On failure the scene returns without calling take, which the gallery counts as a failed
  // picture.
  HWND dialog = win::ui::create_dialog(sampler(), nullptr, sampler_proc, 0);
  if (!dialog) return;
  ShowWindow(dialog, SW_SHOW);
  SetFocus(GetDlgItem(dialog, focus));
  take(dialog);
  DestroyWindow(dialog);
  // The list goes after the window, because the toolbar refers to it for as long as it lives.
  ImageList_Destroy(g_images);
  g_images = nullptr;
}

// The name also starts the PNG's file name, for example control_sampler_2-96dpi-themes_on.png.
const scene_registration unfocused("control_sampler_2", [](const capture& take) { show_sampler(take, IDOK); });
const scene_registration list_focused("control_sampler_2-list_focused",
                                      [](const capture& take) { show_sampler(take, IDC_LIST); });
const scene_registration tabs_focused("control_sampler_2-tabs_focused",
                                      [](const capture& take) { show_sampler(take, IDC_TABS); });

// A tip over the sampler's button after the pointer rested on it for the initial delay.
const scene_registration tip("control_sampler_2-tooltip", [](const capture& take) {
  HWND dialog = win::ui::create_dialog(sampler(), nullptr, sampler_proc, 0);
  if (!dialog) return;
  ShowWindow(dialog, SW_SHOW);
  HWND tool = GetDlgItem(dialog, IDC_TOOL);
  HWND tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, dialog,
                                 nullptr, nullptr, nullptr);
  TTTOOLINFOW info{};
  info.cbSize = sizeof info;
  // TTF_IDISHWND makes uId a window handle, and TTF_SUBCLASS lets the tooltip watch that window's
  // mouse messages itself, so nothing has to relay them.
  info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  info.hwnd = dialog;
  info.uId = reinterpret_cast<UINT_PTR>(tool);
  info.lpszText = const_cast<LPWSTR>(L"Shows how a tip looks over its tool");
  SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
  RECT r{};
  GetWindowRect(tool, &r);
  // The pointer rests on the tool past the initial delay, on a clock held by hand; the messages are
  // taken here as the dialog's loop would.
  win::manual_tick_clock clock(GetTickCount64());
  win::ui::mouse_input(WM_MOUSEMOVE, POINT{r.left + 5, r.top + 5});
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  // The first loop delivers the mouse move that starts the delay. Advancing the clock by the
  // tooltip's own initial delay makes its timer due without real waiting, and the second loop
  // delivers it.
  clock.advance(SendMessageW(tooltip, TTM_GETDELAYTIME, TTDT_INITIAL, 0));
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  // If the tip did not appear, nothing is taken and the gallery reports a failure instead of
  // saving a picture without it.
  if (IsWindowVisible(tooltip)) take(tooltip);
  DestroyWindow(tooltip);
  DestroyWindow(dialog);
  ImageList_Destroy(g_images);
  g_images = nullptr;
});

}  // namespace
