// The driver's actions on popup menus and the notification area, all made as user input.
#include "testing/ui/menu_tray_driver.h"

#include <gtest/gtest.h>

#include <functional>

#include "testing/ui/driver.h"

namespace qm_testing::ui {

namespace {

// Turns a test's requests into mouse and keyboard input on popup menus and tray icons. The menu
// actions poll open_menus until a menu window shows or the time runs out, then work out where the
// input goes. Menus of this process are read through their HMENU and clicked at screen points. A
// menu window of another process is asked by message for the point and then told to play the click
// itself.
HMENU menu_of(HWND window) { return reinterpret_cast<HMENU>(SendMessageW(window, MN_GETHMENU, 0, 0)); }

// Whether the command lies in the menu or one of its submenus.
bool holds(HMENU menu, UINT id, int depth = 0) {
  const int count = GetMenuItemCount(menu);
  // The depth limit ends the recursion even if a menu contains itself. An invalid menu has a count
  // of -1, so the loop is skipped and the answer is false.
  for (int i = 0; i < count && depth < 32; ++i) {
    HMENU sub = GetSubMenu(menu, i);
    if (sub ? holds(sub, id, depth + 1) : GetMenuItemID(menu, i) == id) return true;
  }
  return false;
}

void click_screen(POINT at) {
  // The move comes first, so the pointer is already over the target when the button goes down.
  win::ui::mouse_input(WM_MOUSEMOVE, at);
  win::ui::mouse_input(WM_LBUTTONDOWN, at, 0x0001);
  win::ui::mouse_input(WM_LBUTTONUP, at);
}

// Clicks the middle of the item: a rectangle from (100, 40) to (260, 60) gives (180, 50). Without
// a rectangle nothing is clicked.
bool click_item(HMENU menu, int position) {
  RECT r{};
  if (!GetMenuItemRect(nullptr, menu, static_cast<UINT>(position), &r)) return false;
  click_screen(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  return true;
}

}  // namespace

std::vector<HWND> open_menus() {
  std::vector<HWND> found;
  // The windows keep the order of the enumeration, topmost first, and callers rely on that to meet
  // a submenu before its parent.
  EnumWindows(
      [](HWND hwnd, LPARAM param) {
        if (IsWindowVisible(hwnd) && class_name(hwnd) == L"#32768")
          reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

static bool foreign(HWND window) {
  // Stays 0 when the window is already gone, so such a window counts as foreign.
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process != GetCurrentProcessId();
}

bool choose_menu_item(UINT id, std::chrono::milliseconds timeout) {
  // One deadline covers all levels, so a deep submenu does not lengthen the timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  };
  // Each step clicks one level. For a command in a submenu, the first step clicks the parent's
  // item and the second finds the submenu's window first and clicks the command.
  for (int step = 0; step < 32; ++step) {
    HWND level = nullptr;
    HMENU menu = nullptr;
    LRESULT point = 0;  // where another process's menu window says the next click goes
    wait_until(
        [&] {
          // The deepest open level that holds the command is where the next click goes.
          for (HWND w : open_menus()) {
            if (foreign(w)) {
              point = SendMessageW(w, win::ui::k_menu_point_message, id, 0);
              // May be left on a window without the command; level is used only together with a
              // nonzero point.
              level = w;
              if (point) return true;
            } else if (HMENU m = menu_of(w); m && holds(m, id)) {
              level = w;
              menu = m;
              return true;
            }
          }
          return false;
        },
        left());
    if (point) {
      // Another process's menu plays the click into its own input.
      const std::size_t levels = open_menus().size();
      PostMessageW(level, win::ui::k_menu_click_message, static_cast<WPARAM>(point & 0xFFFFFFFF), 0);
      // True here means the click was posted, not that the other process has handled it.
      if (point & win::ui::k_menu_point_is_command) return true;
      wait_until([&] { return open_menus().size() > levels; }, left());
      continue;
    }
    // Neither a point nor a menu was found, so the wait ran out.
    if (!menu) break;
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
      HMENU sub = GetSubMenu(menu, i);
      if (!sub && GetMenuItemID(menu, i) == id) return click_item(menu, i);
      if (sub && holds(sub, id)) {
        if (!click_item(menu, i)) break;
        // The submenu's window shows before the next step looks for it.
        wait_until(
            [&] {
              for (HWND w : open_menus())
                if (menu_of(w) == sub) return true;
              return false;
            },
            left());
        // The positions belong to the level just clicked; the next step searches the open menus
        // afresh.
        break;
      }
    }
  }
  ADD_FAILURE() << "no open menu holds the command " << id;
  return false;
}

bool press_escape_in_menu(std::chrono::milliseconds timeout) {
  if (!wait_until([] { return !open_menus().empty(); }, timeout)) {
    ADD_FAILURE() << "no menu opened";
    return false;
  }
  // The front window is the deepest level, and it gets both the press and the release.
  HWND menu = open_menus().front();
  win::ui::key_input(menu, VK_ESCAPE, true);
  win::ui::key_input(menu, VK_ESCAPE, false);
  return true;
}

bool click_outside_menu(std::chrono::milliseconds timeout) {
  if (!wait_until([] { return !open_menus().empty(); }, timeout)) {
    ADD_FAILURE() << "no menu opened";
    return false;
  }
  const std::vector<HWND> levels = open_menus();
  // A corner of the screen no level covers.
  const POINT corners[] = {{2, 2}, {GetSystemMetrics(SM_CXSCREEN) - 3, GetSystemMetrics(SM_CYSCREEN) - 3}};
  for (const POINT& p : corners) {
    bool covered = false;
    for (HWND w : levels) {
      RECT r{};
      GetWindowRect(w, &r);
      // Right and bottom edges are exclusive: a level spanning x from 0 to 2 leaves the point at x
      // = 2 free.
      covered = covered || (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom);
    }
    if (covered) continue;
    click_screen(p);
    return true;
  }
  ADD_FAILURE() << "the open menus cover both corners of the screen";
  return false;
}

namespace {

// Passes the result through, adding the test failure on the way, so the tray actions report alike.
bool tray_action(bool done, const char* what, UINT id) {
  if (!done) ADD_FAILURE() << "no " << what << " of the notification icon " << id;
  return done;
}

}  // namespace

bool click_tray_icon(HWND hwnd, UINT id) {
  return tray_action(win::ui::click_notification_icon(hwnd, id, WM_LBUTTONDOWN), "click", id);
}

bool right_click_tray_icon(HWND hwnd, UINT id) {
  return tray_action(win::ui::click_notification_icon(hwnd, id, WM_RBUTTONDOWN), "right click", id);
}

bool click_tray_balloon(HWND hwnd, UINT id) { return tray_action(win::ui::click_balloon(hwnd, id), "balloon", id); }

}  // namespace qm_testing::ui
