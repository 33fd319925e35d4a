// Split buttons: a push button whose right part opens a drop-down, told to the parent with
// WM_NOTIFY BCN_DROPDOWN instead of a click.
#pragma once

#include "platform/ui/controls/controls.h"

constexpr DWORD BS_SPLITBUTTON = 0xC;
constexpr DWORD BS_DEFSPLITBUTTON = 0xD;

constexpr UINT BCN_FIRST = 0u - 1250u;
constexpr UINT BCN_DROPDOWN = BCN_FIRST + 0x0002;

// The drop-down notification: the button's client rectangle, where the owner places its menu.
struct NMBCDROPDOWN {
  NMHDR hdr;
  RECT rcButton;
};
using LPNMBCDROPDOWN = NMBCDROPDOWN*;

namespace win::ui::detail {

// The width of a split button's drop-down part, at its right edge: a vertical scroll bar's.
int split_part_width();
// The messages a split button treats otherwise than a push button; false for every other button
// and message, which the push button's handling then takes.
bool split_button_message(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

}  // namespace win::ui::detail
