// What the tests of the item sheet's pages read of their controls as a user sees them (the rows,
// selection and cells of a list view, where a row lies, the radio-marked entries of the open popup
// menu), and what the pages left at the emulator (an item's access and folder permissions).
#pragma once

#include <string>
#include <vector>

#include "platform/ui/controls/listview.h"
#include "platform/windows.h"
#include "testing/cloud_emulator/cloud_emulator.h"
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

// The item's access and folder permissions at the emulator, as "access 1 content 1 subfolders 0
// download 1 upload 0".
inline std::string permissions_at(const qm_testing::cloud_emulator& emulator, const std::string& user,
                                  const std::string& id) {
  const auto item = emulator.item(user, id);
  if (!item) return "no item " + id;
  return "access " + std::to_string(item->access) + " content " + std::to_string(item->display_content) +
         " subfolders " + std::to_string(item->display_subfolders) + " download " +
         std::to_string(item->enable_download) + " upload " + std::to_string(item->enable_upload);
}

}  // namespace propsheets_test
