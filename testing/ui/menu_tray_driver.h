// The driver's hands on menus and the notification area: choosing items of open popup menus,
// dismissing them, clicking tray icons and balloons, and the session's broadcasts.
#pragma once

#include <chrono>
#include <vector>

#include "platform/windows.h"

namespace qm_testing::ui {

// The popup menu windows ("#32768") open now, the deepest level first.
std::vector<HWND> open_menus();
// Waits for an open menu and clicks the item of that command, first opening the submenus that
// lead to it with clicks on their items, as a user would. False (with a failure) when no open
// menu holds the command in time.
bool choose_menu_item(UINT id, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Waits for an open menu and presses Esc for its thread; false when none opened in time.
bool press_escape_in_menu(std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Waits for an open menu and clicks a point of the screen outside every open level.
bool click_outside_menu(std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The notification area: a left click on an icon (two within the double-click time make a double
// click), a right click, and a click on its balloon. Each fails the test when the icon (or its
// balloon) is not there.
bool click_tray_icon(HWND hwnd, UINT id);
bool right_click_tray_icon(HWND hwnd, UINT id);
bool click_tray_balloon(HWND hwnd, UINT id);

}  // namespace qm_testing::ui
