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

// The pointer moved to the middle of the window, pressed and released there.
bool drive_click(HWND window);
// A key pressed and released for the focused control of the window's thread, with the modifier
// keys held meanwhile (drive_shift, drive_control, drive_alt).
constexpr UINT drive_shift = 1, drive_control = 2, drive_alt = 4;
bool drive_key(HWND window, WPARAM virtual_key, UINT modifiers = 0);
// The control focused on its own thread, then the keys of each character (Shift where needed).
bool drive_type(HWND control, const std::wstring& text);
// An item of an open popup menu ("#32768") clicked by its text (compared without "&" and what
// follows a tab, ignoring case); an item of a submenu is reached by opening the submenu first.
// Given a tree view, or a window holding one (its first shown), an item the tree shows (its
// parents expanded) is clicked by its text the same way, scrolled into view first.
// ERROR_INVALID_PARAMETER for a window that is neither.
bool drive_choose(HWND menu_window, const std::wstring& item_text);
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
