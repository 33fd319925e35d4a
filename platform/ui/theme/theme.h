// Visual styles: whether the application is themed, theme handles for window classes, and the
// switch that turns themes off and on for the whole process.
#pragma once

#include <cstddef>
#include <string>

#include "platform/core/types.h"
#include "platform/ui/core/window.h"

using HTHEME = HANDLE;

// Sent to every window of the process when themes are switched off or on.
constexpr UINT WM_THEMECHANGED = 0x031A;

// Whether themes are on for the process (the switch below; on unless a test turns them off).
BOOL IsAppThemed();
BOOL IsThemeActive();
// A theme handle for the window's class list ("BUTTON", "Explorer::ListView;ListView"); NULL
// while themes are off (the classic paths run) and for a null or empty class list.
HTHEME OpenThemeData(HWND hwnd, LPCWSTR class_list);
// S_OK for a handle OpenThemeData gave (it is then gone), E_HANDLE for any other.
HRESULT CloseThemeData(HTHEME theme);

namespace win::ui {

// Switches themes off or on. A change sends WM_THEMECHANGED to every window of the process (top
// level windows and all their descendants, each on its own thread); setting the current state
// again sends nothing. Answers the previous state.
bool set_themes_enabled(bool enabled);
bool themes_enabled();

// Theme handles opened and not closed (for tests).
std::size_t live_theme_handles();

}  // namespace win::ui

namespace win::ui::detail {

// The class list a live theme handle was opened for; false for any other handle.
bool theme_class_list(HTHEME theme, std::wstring* class_list);

}  // namespace win::ui::detail
