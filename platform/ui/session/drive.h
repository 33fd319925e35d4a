// Acting on a window as a person at the screen would, from any process of the session: a click on
// a control, a key, typed text, an item of an open menu, and the window's picture. A window of
// another process is acted on by that process (its port plays the input into its own queues and
// renders there), since input and drawing never cross processes.
#pragma once

#include <string>

#include "platform/core/types.h"
#include "platform/ui/messages.h"

namespace win::ui {

// Each answers true once the window's thread has taken the input (or the picture is written), and
// false with the last error when it could not: ERROR_INVALID_WINDOW_HANDLE (no such window, or its
// process went away), ERROR_TIMEOUT (its thread did not take it within 5 s), ERROR_ACCESS_DENIED (a
// hidden or disabled window takes no click or keys), ERROR_NOT_FOUND (no menu item of that text),
// ERROR_NO_UNICODE_TRANSLATION (a character no key of the US layout makes).

// The pointer moved to where a person clicks the control, pressed and released there: on its text
// when it shows a line of text as a label or a link does (a link's text between "<" and ">"),
// measured with its font and alignment, else its middle. drive_right_button presses the right
// button instead, as for a context menu.
constexpr UINT drive_right_button = 1;
bool drive_click(HWND window, UINT flags = 0);
// A key pressed and released for the focused control of the window's thread, with the modifier
// keys held meanwhile (drive_shift, drive_control, drive_alt).
constexpr UINT drive_shift = 1, drive_control = 2, drive_alt = 4;
bool drive_key(HWND window, WPARAM virtual_key, UINT modifiers = 0);
// The control focused on its own thread, then the keys of each character (Shift where needed).
bool drive_type(HWND control, const std::wstring& text);
// An item of an open popup menu ("#32768") clicked by its text (compared without "&" and what
// follows a tab, ignoring case); an item of a submenu is reached by opening the submenu first.
// Given a tree view, a list view, a toolbar or a tab control, or a window holding them (each shown
// one in turn: trees, lists, toolbars, tabs), the item is clicked by its text the same way, scrolled into
// view first: an item the tree shows (its parents expanded), a list's row showing the text in any
// cell (clicked on its label), a toolbar's button by its label, shown or given as its tip (a disabled one
// gives ERROR_ACCESS_DENIED), a tab (a property sheet's page) by its text. drive_right_button clicks the item with the right button.
// ERROR_INVALID_PARAMETER for a window that is none of these and holds none.
bool drive_choose(HWND menu_window, const std::wstring& item_text, UINT flags = 0);
// The window rendered by its own process as the screen would show it, written as PNG to a host file.
bool drive_picture(HWND window, const std::string& host_file);

// A text as a person reads it on the screen: without the "&" of mnemonics ("&&" stays one "&") and
// without what follows a tab (an accelerator's name).
std::wstring readable_text(const std::wstring& text);

// The key and whether Shift makes the character, on the US layout; false for none.
bool key_for_character(wchar_t c, BYTE* virtual_key, bool* shift);

namespace detail {
enum class drive_action : std::uint32_t { click = 1, key = 2, type = 3, choose = 4, picture = 5 };
// Carries the action out in this process (the port's serving side calls it for other processes).
bool drive_here(drive_action action, HWND window, std::uint64_t value, const std::wstring& text);
}  // namespace detail

}  // namespace win::ui
