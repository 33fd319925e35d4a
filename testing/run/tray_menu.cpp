// `tray-menu ITEM` of a run: opens the running tray's menu from its notification-area icon and
// chooses an item, as a user's right click and click would, from another process.
#include <iostream>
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

// The tray's icon: the one whose window is of the tray icon's class.
HWND tray_icon_window() {
  for (const auto& icon : win::ui::notification_icons())
    if (qm_testing::ui::class_name(icon.hwnd) == L"Quillmere tray icon") return icon.hwnd;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return usage();
  const std::string item = argv[1];
  UINT command = 0;
  for (const auto& [name, id] : k_items)
    if (name == item) command = id;
  if (!command && item != "open") return usage();

  HWND tray = tray_icon_window();
  if (!tray) {
    std::cerr << "tray-menu: no tray icon of Quillmere is in the notification area (is `make run` running?)\n";
    return 1;
  }
  if (!win::ui::click_notification_icon(tray, 0, WM_RBUTTONDOWN) ||
      !qm_testing::ui::wait_until([] { return !qm_testing::ui::open_menus().empty(); }, 10s)) {
    std::cerr << "tray-menu: the tray's menu did not open\n";
    return 1;
  }
  if (!command) return 0;
  if (!qm_testing::ui::choose_menu_item(command, 10s) ||
      !qm_testing::ui::wait_until([] { return qm_testing::ui::open_menus().empty(); }, 2s)) {
    // A grey item is not chosen: the menu is closed as Esc would.
    for (HWND menu : qm_testing::ui::open_menus()) PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    std::cerr << "tray-menu: \"" << item << "\" cannot be chosen now; the menu was closed\n";
    return 1;
  }
  return 0;
}
