// What the tests of the item sheet's pages read of their controls as a user sees them: the rows,
// selection and cells of a list view, where a row lies, and the radio-marked entries of the open
// popup menu.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/controls/listview.h"
#include "platform/windows.h"
#include "testing/ui/menu_tray_driver.h"

namespace propsheets_test {

inline int list_rows(HWND list) { return static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

inline int list_selected(HWND list) {
  return static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

inline std::wstring list_cell(HWND list, int row, int column) {
  wchar_t buffer[512] = {};
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = buffer;
  item.cchTextMax = 512;
  ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return buffer;
}

// A point inside the row, near its left end, in the list's client coordinates.
inline POINT list_row_point(HWND list, int row) {
  RECT r{};
  r.left = LVIR_BOUNDS;
  ::SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
  return POINT{r.left + 10, (r.top + r.bottom) / 2};
}

// Those of the commands whose entries in the open popup menu carry the radio mark.
inline std::vector<UINT> radio_marked(const std::vector<UINT>& commands) {
  std::vector<UINT> out;
  const auto menus = qm_testing::ui::open_menus();
  if (menus.empty()) return out;
  HMENU menu = reinterpret_cast<HMENU>(::SendMessageW(menus.front(), MN_GETHMENU, 0, 0));
  for (UINT id : commands) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE;
    if (::GetMenuItemInfoW(menu, id, FALSE, &info) && (info.fState & MFS_CHECKED) && (info.fType & MFT_RADIOCHECK))
      out.push_back(id);
  }
  return out;
}

}  // namespace propsheets_test
