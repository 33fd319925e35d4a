// Scenes of a sample property sheet with three pages and Apply enabled: a drive-style page with a
// pie chart of used and free space, a page of date and time pickers, and a plain page; pictured on
// the chart's page and on the pickers' page.
#include <string>
#include <vector>

#include "platform/ui/resources/dialog_template.h"
#include "testing/ui/gallery/scenes.h"

namespace {

using qm_testing::ui::capture;
using qm_testing::ui::scene_registration;

// The ids need to be unique only within one page, since each lookup asks a single page's window.
// chart_page finds IDC_CHART and pickers_page finds IDC_TIME and IDC_DATE; the other ids are not
// looked up.
constexpr int IDC_USED = 300, IDC_FREE = 301, IDC_TIME = 302, IDC_DATE = 303, IDC_NOTE = 304, IDC_CHART = 305;

// Returns the page as a dialog template in memory. The sheet gets only a pointer to these bytes,
// so the caller must keep the vector alive while the sheet uses it.
std::vector<BYTE> page(const wchar_t* caption, std::vector<win::ui::dialog_control> controls) {
  win::ui::dialog_template d;
  d.style = WS_CHILD | DS_CONTROL | DS_SETFONT;
  d.cx = 227;
  d.cy = 215;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  d.caption = caption;
  d.controls = std::move(controls);
  return win::ui::build_dialog_template(d);
}

// The chart's placeholder leaves out WS_VISIBLE, so it stays hidden and only lends its rectangle
// to chart_page.
constexpr DWORD visible = WS_CHILD | WS_VISIBLE;

// The chart's page paints used space red and free space green in a pie below its labels.
INT_PTR chart_page(HWND page, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message != WM_PAINT) return FALSE;
  PAINTSTRUCT ps{};
  // BeginPaint validates the update region; without it a WM_PAINT reported as handled would keep
  // coming back.
  HDC dc = BeginPaint(page, &ps);
  RECT area{};
  GetWindowRect(GetDlgItem(page, IDC_CHART), &area);
  // GetWindowRect answers in screen coordinates while the DC draws in the page's own, so both
  // corners are mapped.
  MapWindowPoints(nullptr, page, reinterpret_cast<LPPOINT>(&area), 2);
  const int cx = (area.left + area.right) / 2, cy = (area.top + area.bottom) / 2;
  HBRUSH used = CreateSolidBrush(RGB(0xC0, 0x39, 0x2B));
  HBRUSH free_space = CreateSolidBrush(RGB(0x2E, 0x9E, 0x4F));
  HGDIOBJ old = SelectObject(dc, free_space);
  Ellipse(dc, area.left, area.top, area.right, area.bottom);
  // The slice is painted over the full green ellipse, so it must come second. The two radial
  // points only give directions from the centre and need not lie on the curve. The labels read 4.2
  // GB used of 12.5 GB in total, about 34 percent, which the slice of about a third matches.
  SelectObject(dc, used);
  // A third used: from the right edge, counter-clockwise by 120 degrees.
  Pie(dc, area.left, area.top, area.right, area.bottom, area.right, cy, cx - (area.right - area.left) / 4, area.top);
  // A brush must not be selected into a DC when it is deleted, so the old one goes back first.
  SelectObject(dc, old);
  DeleteObject(used);
  DeleteObject(free_space);
  EndPaint(page, &ps);
  return TRUE;
}

INT_PTR pickers_page(HWND page, UINT message, WPARAM, LPARAM) {
  if (message != WM_INITDIALOG) return FALSE;
  SYSTEMTIME t{};
  t.wYear = 2026;
  t.wMonth = 3;
  t.wDay = 7;
  t.wHour = 8;
  t.wMinute = 30;
  HWND time = GetDlgItem(page, IDC_TIME);
  SendMessageW(time, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(L"HH:mm"));
  SendMessageW(time, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&t));
  // DTS_SHOWNONE gives the date picker a check box; GDT_VALID ticks it, so the date is shown as
  // set.
  SendMessageW(GetDlgItem(page, IDC_DATE), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&t));
  return TRUE;
}

INT_PTR plain_page(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

void show_sheet(const capture& take, int active) {
  // Entry i here, in procedures and in pages describes the same tab, so the three arrays must keep
  // one order.
  const std::vector<BYTE> templates[3] = {
      page(L"General", {{IDC_USED, L"Static", L"Used space:   4.2 GB", 14, 14, 150, 9, visible, 0, 0, {}},
                        {IDC_FREE, L"Static", L"Free space:   8.3 GB", 14, 28, 150, 9, visible, 0, 0, {}},
                        {IDC_CHART, L"Static", L"", 63, 60, 100, 60, WS_CHILD, 0, 0, {}}}),
      page(L"Restore", {{0xFFFF, L"Static", L"Restore the files as they were on:", 14, 14, 190, 9, visible, 0, 0, {}},
                        {IDC_DATE, DATETIMEPICK_CLASSW, L"", 14, 28, 100, 14, visible | WS_TABSTOP | DTS_SHOWNONE, 0, 0, {}},
                        {IDC_TIME, DATETIMEPICK_CLASSW, L"", 120, 28, 60, 14, visible | WS_TABSTOP | DTS_TIMEFORMAT | DTS_UPDOWN, 0, 0, {}}}),
      page(L"Sharing", {{IDC_NOTE, L"Static", L"This folder is not shared.", 14, 14, 190, 9, visible, 0, 0, {}}}),
  };
  const DLGPROC procedures[3] = {chart_page, pickers_page, plain_page};
  PROPSHEETPAGEW pages[3] = {};
  for (int i = 0; i < 3; ++i) {
    pages[i].dwSize = sizeof pages[i];
    pages[i].dwFlags = PSP_DLGINDIRECT;
    pages[i].pResource = reinterpret_cast<LPCDLGTEMPLATEW>(templates[i].data());
    pages[i].pfnDlgProc = procedures[i];
  }
  PROPSHEETHEADERW header{};
  header.dwSize = sizeof header;
  // PSH_PROPSHEETPAGE makes the sheet read ppsp as an array of pages. PSH_MODELESS makes
  // PropertySheetW return the window at once instead of running a loop, which lets the picture be
  // taken below.
  header.dwFlags = PSH_PROPSHEETPAGE | PSH_MODELESS;
  header.pszCaption = L"Documents Properties";
  header.nPages = 3;
  header.nStartPage = static_cast<UINT>(active);
  header.ppsp = pages;
  HWND sheet = reinterpret_cast<HWND>(PropertySheetW(&header));
  if (!sheet) return;
  HWND current = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
  // Marks the current page as changed, which is what enables Apply.
  SendMessageW(sheet, PSM_CHANGED, reinterpret_cast<WPARAM>(current), 0);
  take(sheet);
  DestroyWindow(sheet);
}

const scene_registration chart("property_sheet-chart_page", [](const capture& take) { show_sheet(take, 0); });
const scene_registration pickers("property_sheet-pickers_page", [](const capture& take) { show_sheet(take, 1); });

}  // namespace
