// How a combo box and its drop-down list talk: the list, made with the combo as its creation
// parameter, tells the combo when the user has chosen an item or closed it.
#pragma once

#include "platform/ui/messages.h"

namespace win::ui::detail {

// wParam TRUE: the user chose the list's selected item; FALSE: closed without a choice.
constexpr UINT k_drop_list_done = WM_USER + 0x1000;

}  // namespace win::ui::detail
