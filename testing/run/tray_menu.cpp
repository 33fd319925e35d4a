// `tray-menu ITEM` of a run: opens the running tray's menu from its notification-area icon and
// chooses an item, as a user's right click and click would, from another process.
#include <algorithm>
#include <iostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows.h"
#include "testing/ui/driver.h"
#include "testing/ui/menu_tray_driver.h"
#include "tray/traycontroller/tray_menu_ids.h"

namespace {

using namespace std::chrono_literals;

// Each item by a short name and by its text in the menu.
const std::vector<std::pair<std::string, UINT>> k_items = {
    {"login", ID_TRAY_LOGIN},      {"logout", ID_TRAY_LOGOUT},     {"sync", ID_TRAY_SYNC_WINDOW},
    {"account", ID_TRAY_ACCOUNT},  {"upgrade", ID_TRAY_UPGRADE},   {"settings", ID_TRAY_SETTINGS},
    {"about", ID_TRAY_ABOUT},      {"close", ID_TRAY_CLOSE},
    {"Log &In...", ID_TRAY_LOGIN}, {"Log &Out", ID_TRAY_LOGOUT},   {"Sync and &Backup", ID_TRAY_SYNC_WINDOW},
    {"&Account", ID_TRAY_ACCOUNT}, {"Up&grade", ID_TRAY_UPGRADE},  {"&Settings...", ID_TRAY_SETTINGS},
    {"Ab&out", ID_TRAY_ABOUT},     {"C&lose", ID_TRAY_CLOSE},
};

int usage() {
  std::cerr << "usage: tray-menu ITEM\nOpens the running tray's menu and chooses ITEM, one of:";
  for (const auto& [name, id] : k_items) std::cerr << " \"" << name << "\"";
  std::cerr << ", or \"open\" to leave the menu open.\n";
  return 2;
}

// The tray's icon: the one whose window is of the tray icon's class. Its class is asked of the
// tray's process, which may not answer at once (a busy port): asked again within the bound.
HWND tray_icon_window(DWORD* last_error) {
  HWND found = nullptr;
  qm_testing::ui::wait_until(
      [&] {
        bool unanswered = false;
        for (const auto& icon : win::ui::notification_icons()) {
          SetLastError(ERROR_SUCCESS);
          const std::wstring name = qm_testing::ui::class_name(icon.hwnd);
          if (name == L"Quillmere tray icon") {
            found = icon.hwnd;
          } else if (name.empty()) {
            // Every window has a class: no name is no answer.
            *last_error = GetLastError();
            unanswered = true;
          }
        }
        return found != nullptr || !unanswered;
      },
      10s);
  return found;
}

// The session's top-level windows, read from the session's own list (no process is asked).
std::set<HWND> top_level_windows() {
  std::set<HWND> found;
  EnumWindows(
      [](HWND hwnd, LPARAM param) {
        reinterpret_cast<std::set<HWND>*>(param)->insert(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// What the last unanswered question about an icon came to, for the message.
std::string unanswered_error_text(DWORD error) {
  if (error == ERROR_NOT_FOUND) return {};
  return " (an icon's process did not say its class: error " + std::to_string(error) + ")";
}

int fail(const std::string& why) {
  std::cerr << "tray-menu: " << why << "\n";
  return 1;
}

}  // namespace

// Every way out without the item chosen says why and fails: a menu that only seems closed (its
// process did not answer) is not taken for a chosen item.
int main(int argc, char** argv) {
  if (argc != 2) return usage();
  const std::string item = argv[1];
  UINT command = 0;
  for (const auto& [name, id] : k_items)
    if (name == item) command = id;
  if (!command && item != "open") return usage();

  DWORD last_error = ERROR_NOT_FOUND;
  HWND tray = tray_icon_window(&last_error);
  if (!tray)
    return fail("no tray icon of Quillmere is in the notification area (is `make run` running?)" +
                (unanswered_error_text(last_error)));
  if (!win::ui::click_notification_icon(tray, 0, WM_RBUTTONDOWN))
    return fail("the right click did not reach the tray's icon (error " + std::to_string(GetLastError()) + ")");
  // Every menu level seen open, whether or not a later look could ask its process.
  std::set<HWND> menus;
  if (!qm_testing::ui::wait_until(
          [&] {
            for (HWND menu : qm_testing::ui::open_menus()) menus.insert(menu);
            return !menus.empty();
          },
          10s))
    return fail("the tray's menu did not open");
  if (!command) return 0;
  auto close_menus = [] {
    for (HWND menu : qm_testing::ui::open_menus()) PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
  };
  if (!qm_testing::ui::choose_menu_item(command, 10s)) {
    // A grey item is not chosen: the menu is closed as Esc would.
    close_menus();
    return fail("\"" + item + "\" cannot be chosen now; the menu was closed");
  }
  for (HWND menu : qm_testing::ui::open_menus()) menus.insert(menu);
  // The item is chosen once every level has gone from the session (destroyed as the menu ends).
  const bool ended = qm_testing::ui::wait_until(
      [&] {
        const std::set<HWND> open = top_level_windows();
        return std::none_of(menus.begin(), menus.end(), [&](HWND menu) { return open.count(menu) != 0; });
      },
      10s);
  if (!ended) {
    close_menus();
    return fail("\"" + item + "\" was clicked but the menu stayed open (the item is grey, or the click did not reach the tray); the menu was closed");
  }
  return 0;
}
