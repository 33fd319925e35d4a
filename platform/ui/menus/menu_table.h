// The menu handles' table as the popup menu window reads it: items copied out under the table's
// lock, so painting and hit tests never hold it while a window procedure runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/menus/menus.h"

namespace win::ui::detail {

struct menu_item {
  UINT type = MFT_STRING;
  UINT state = 0;
  UINT id = 0;
  HMENU submenu = nullptr;
  std::wstring text;
  HBITMAP bitmap = nullptr;  // hbmpItem, or the MFT_BITMAP item's bitmap
  HBITMAP checked = nullptr;
  HBITMAP unchecked = nullptr;
  ULONG_PTR data = 0;
};

// The items of a menu, or nothing for an unknown handle.
std::optional<std::vector<menu_item>> menu_items(HMENU menu);

// A changed item of a menu that is shown: its popup windows are painted again.
void repaint_shown_menu(HMENU menu);

}  // namespace win::ui::detail
