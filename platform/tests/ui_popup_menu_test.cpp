// Popup menus driven as a user drives them: an item chosen with and without TPM_RETURNCMD, grey
// items, Esc and a click outside, submenus, the owner's notifications and the exclusion rectangle.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "platform/windows.h"
#include "testing/ui/driver.h"
#include "testing/ui/menu_tray_driver.h"
#include "ui_test_support.h"

namespace {

using namespace std::chrono_literals;

// What a tracking thread saw: the answer, the commands posted to the owner, the owner's
// WM_INITMENUPOPUP menus, and where the menu's window lay.
struct outcome {
  // No row expects -5, so a call that never stored its answer can't pass for FALSE, TRUE or an
  // item's ID.
  BOOL answer = -5;
  std::vector<WPARAM> commands;
  std::vector<HMENU> popups;
  std::vector<WPARAM> selects;
};

// A menu: two items, a grey one, a separator and a submenu with one more.
struct sample_menu {
  // The positions in the root are Open 0, Settings 1, Pause 2, the separator 3 and More 4. More
  // has no command ID, so the tests reach it by its position.
  HMENU root = CreatePopupMenu();
  HMENU sub = CreatePopupMenu();
  sample_menu() {
    AppendMenuW(sub, MF_STRING, 31, L"Deep");
    AppendMenuW(root, MF_STRING, 11, L"Open");
    AppendMenuW(root, MF_STRING, 12, L"Settings");
    AppendMenuW(root, MF_STRING | MF_GRAYED, 13, L"Pause");
    AppendMenuW(root, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(root, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"More");
  }
  // DestroyMenu also destroys the submenus attached to the menu, so sub must not be destroyed on
  // its own.
  ~sample_menu() { DestroyMenu(root); }
};

// Tracks the menu on a thread of its own with an owner window, while the test acts as the user.
std::future<outcome> track(HMENU menu, UINT flags, TPMPARAMS* params = nullptr, POINT at = {300, 300}) {
  // TrackPopupMenuEx blocks until the menu closes, hence the thread. The lambda copies the params
  // pointer, not the struct, so the struct must outlive the call. The future's destructor waits
  // for the thread, so callers declare the menu and the params before the future: they are then
  // destroyed after tracking has ended.
  return std::async(std::launch::async, [=] {
    outcome out;
    // Made on this thread because the owner must belong to the thread that tracks the menu, and
    // only that thread can destroy it.
    HWND owner = ui_test::top(L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    out.answer = TrackPopupMenuEx(menu, flags, at.x, at.y, owner, params);
    // Without TPM_RETURNCMD the choice is posted as WM_COMMAND, so it reaches the log only once
    // the queue is pumped.
    ui_test::pump();
    {
      // The log is shared with the test's thread. The filter on the owner leaves out what other
      // windows received.
      std::lock_guard guard(ui_test::log_lock());
      for (const auto& m : ui_test::log()) {
        if (m.hwnd != owner) continue;
        if (m.message == WM_COMMAND) out.commands.push_back(m.wParam);
        if (m.message == WM_INITMENUPOPUP) out.popups.push_back(reinterpret_cast<HMENU>(m.wParam));
        if (m.message == WM_MENUSELECT) out.selects.push_back(m.wParam);
      }
    }
    DestroyWindow(owner);
    return out;
  });
}

enum class act { choose_open, choose_deep, grey_then_escape, escape, click_outside };

TEST(PopupMenus, ChoosingDismissingAndNotifications) {
  struct row {
    const char* name;
    UINT flags;
    act action;
    BOOL answer;
    std::vector<WPARAM> commands;
    std::size_t popups;  // WM_INITMENUPOPUP the owner got
  };
  // With TPM_RETURNCMD the answer is the chosen ID, or 0 if nothing was chosen, and no WM_COMMAND
  // comes. Without it the answer is TRUE and the ID is posted. The popups column counts one
  // message for each menu opened, so the choice of 31 gives 2. TPM_NONOTIFY silences the
  // notifications but not the posted command.
  const row rows[] = {
      {"returncmd", TPM_RETURNCMD, act::choose_open, 11, {}, 1},
      {"posted", 0, act::choose_open, TRUE, {11}, 1},
      {"submenu", TPM_RETURNCMD, act::choose_deep, 31, {}, 2},
      {"submenu posted", 0, act::choose_deep, TRUE, {31}, 2},
      {"grey", TPM_RETURNCMD, act::grey_then_escape, 0, {}, 1},
      {"escape", TPM_RETURNCMD, act::escape, 0, {}, 1},
      {"outside", TPM_RETURNCMD, act::click_outside, 0, {}, 1},
      {"no notify", TPM_RETURNCMD | TPM_NONOTIFY, act::choose_open, 11, {}, 0},
      {"no notify posted", TPM_NONOTIFY, act::choose_open, TRUE, {11}, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ui_test::clear_log();
    sample_menu menu;
    auto result = track(menu.root, r.flags);
    switch (r.action) {
      case act::choose_open:
        qm_testing::ui::choose_menu_item(11);
        break;
      case act::choose_deep:
        qm_testing::ui::choose_menu_item(31);
        break;
      case act::grey_then_escape: {
        ASSERT_TRUE(qm_testing::ui::choose_menu_item(13));
        const auto open = qm_testing::ui::open_menus();
        ASSERT_EQ(open.size(), 1u);
        // The click must have been handled before the checks, or a menu about to close would still
        // count as open.
        ASSERT_TRUE(qm_testing::ui::wait_idle(open.front()));
        // The click on the grey item was taken and the menu stays open.
        EXPECT_EQ(qm_testing::ui::open_menus().size(), 1u);
        // A wait of zero only polls: a timeout means that TrackPopupMenuEx hasn't returned yet.
        EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
        qm_testing::ui::press_escape_in_menu();
        break;
      }
      case act::escape:
        qm_testing::ui::press_escape_in_menu();
        break;
      case act::click_outside:
        qm_testing::ui::click_outside_menu();
        break;
    }
    // The wait is bounded because get() alone would block for good if the menu stayed open.
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    const outcome out = result.get();
    EXPECT_EQ(out.answer, r.answer);
    EXPECT_EQ(out.commands, r.commands);
    // Must stop the test on a mismatch, since the checks below index the vector. The root's
    // message comes before the submenu's.
    ASSERT_EQ(out.popups.size(), r.popups);
    if (r.popups) {
      EXPECT_EQ(out.popups[0], menu.root);
    }
    if (r.popups > 1) {
      EXPECT_EQ(out.popups[1], menu.sub);
    }
    // The last WM_MENUSELECT says the menu closed; none at all without notifications.
    if (r.flags & TPM_NONOTIFY) {
      EXPECT_TRUE(out.selects.empty());
    } else {
      ASSERT_FALSE(out.selects.empty());
      EXPECT_EQ(out.selects.back(), MAKEWPARAM(0, 0xFFFF));
    }
    EXPECT_TRUE(qm_testing::ui::open_menus().empty());
  }
}

TEST(PopupMenus, EscapeInASubmenuClosesOnlyThatLevel) {
  ui_test::clear_log();
  sample_menu menu;
  auto result = track(menu.root, TPM_RETURNCMD);
  // The menu opens on the other thread, so each change in the number of open menus is waited for,
  // not assumed.
  ASSERT_TRUE(qm_testing::ui::wait_until([] { return qm_testing::ui::open_menus().size() == 1; }));
  // Open the submenu with a click on its item, as choose_menu_item does on its way.
  RECT item{};
  // Position 4 is More. The rectangle is in screen coordinates, so its middle can go straight to
  // mouse_input.
  ASSERT_TRUE(qm_testing::ui::wait_until([&] { return GetMenuItemRect(nullptr, menu.root, 4, &item) != FALSE; }));
  const POINT at{(item.left + item.right) / 2, (item.top + item.bottom) / 2};
  win::ui::mouse_input(WM_LBUTTONDOWN, at, 1);
  win::ui::mouse_input(WM_LBUTTONUP, at);
  ASSERT_TRUE(qm_testing::ui::wait_until([] { return qm_testing::ui::open_menus().size() == 2; }));
  qm_testing::ui::press_escape_in_menu();
  ASSERT_TRUE(qm_testing::ui::wait_until([] { return qm_testing::ui::open_menus().size() == 1; }));
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
  // Choosing Settings shows that the root still works after its submenu closed, and it ends the
  // tracking with 12.
  qm_testing::ui::choose_menu_item(12);
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get().answer, 12);
}

TEST(PopupMenus, TheMenuAvoidsTheExclusionRectangleAndStaysOnTheScreen) {
  struct row {
    POINT at;
    UINT flags;
    RECT exclude;
    bool use_exclude;
    // Checks on the window's rectangle.
    std::function<bool(const RECT&)> placed;
  };
  // The excluded square 250 to 400 holds the point 300,300. By default the menu moves sideways, so
  // its left edge goes to 400 and its top stays at 300. With TPM_VERTICAL it moves down instead,
  // to a top of 400. The last row starts 5 pixels from the corner of a 1920 by 1080 screen, which
  // the check takes for granted.
  const row rows[] = {
      {{300, 300}, 0, {}, false, [](const RECT& r) { return r.left == 300 && r.top == 300; }},
      {{300, 300}, TPM_RIGHTALIGN | TPM_BOTTOMALIGN, {}, false,
       [](const RECT& r) { return r.right == 300 && r.bottom == 300; }},
      {{300, 300}, 0, {250, 250, 400, 400}, true, [](const RECT& r) { return r.left == 400 && r.top == 300; }},
      {{300, 300}, TPM_VERTICAL, {250, 250, 400, 400}, true, [](const RECT& r) { return r.top == 400; }},
      {{1915, 1075}, 0, {}, false, [](const RECT& r) { return r.right <= 1920 && r.bottom <= 1080; }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.at.x << "," << r.at.y << " " << r.flags);
    sample_menu menu;
    // The tracking thread reads this through a pointer, so it is declared before the future, whose
    // destructor waits for that thread.
    TPMPARAMS params{sizeof(TPMPARAMS), r.exclude};
    auto result = track(menu.root, TPM_RETURNCMD | r.flags, r.use_exclude ? &params : nullptr, r.at);
    ASSERT_TRUE(qm_testing::ui::wait_until([] { return !qm_testing::ui::open_menus().empty(); }));
    RECT window{};
    GetWindowRect(qm_testing::ui::open_menus().front(), &window);
    EXPECT_TRUE(r.placed(window)) << window.left << "," << window.top << "-" << window.right << "," << window.bottom;
    qm_testing::ui::press_escape_in_menu();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  }
}

void press(HWND window, BYTE key) {
  win::ui::key_input(window, key, true);
  win::ui::key_input(window, key, false);
}

TEST(PopupMenus, TheKeyboardMovesSkipsSeparatorsOpensSubmenusAndChooses) {
  ui_test::clear_log();
  sample_menu menu;
  auto result = track(menu.root, TPM_RETURNCMD);
  ASSERT_TRUE(qm_testing::ui::wait_until([] { return qm_testing::ui::open_menus().size() == 1; }));
  HWND first = qm_testing::ui::open_menus().front();
  for (int i = 0; i < 4; ++i) press(first, VK_DOWN);  // Open, Settings, Pause (grey), More
  press(first, VK_RETURN);  // on a popup item Enter opens it, as Right does
  ASSERT_TRUE(qm_testing::ui::wait_until([] { return qm_testing::ui::open_menus().size() == 2; }));
  // The keys still go to the root's window although the submenu is open, and they must act on the
  // submenu.
  press(first, VK_DOWN);
  press(first, VK_RETURN);
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  const outcome out = result.get();
  EXPECT_EQ(out.answer, 31);
  // The low word is the ID for a command but the position for an item that opens a submenu, so
  // More shows as 4. The grey item is highlighted like the others, while the separator at position
  // 3 gives no message.
  const std::vector<WPARAM> selects = {
      MAKEWPARAM(11, MF_HILITE),           MAKEWPARAM(12, MF_HILITE),
      MAKEWPARAM(13, MF_HILITE | MF_GRAYED), MAKEWPARAM(4, MF_HILITE | MF_POPUP),
      MAKEWPARAM(31, MF_HILITE),           MAKEWPARAM(0, 0xFFFF)};
  EXPECT_EQ(out.selects, selects);
}

TEST(PopupMenus, TheOwnerHearsTheLoopBeginAndEndAndASecondMenuIsRefused) {
  ui_test::clear_log();
  sample_menu menu;
  BOOL nested = -1;
  DWORD nested_error = 0;
  {
    // The tracking thread goes through the answers while it handles messages, so they are changed
    // only under the lock.
    std::lock_guard guard(ui_test::log_lock());
    ui_test::answers().push_back([&](HWND hwnd, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
      // Runs on the tracking thread, inside the outer call, so the second call is made while the
      // first menu is active.
      if (message != WM_INITMENUPOPUP || reinterpret_cast<HMENU>(wParam) != menu.root) return std::nullopt;
      // Cleared first, so that an error read afterwards was set by the refused call.
      SetLastError(0);
      nested = TrackPopupMenuEx(menu.sub, TPM_RETURNCMD, 0, 0, hwnd, nullptr);
      nested_error = GetLastError();
      return 0;
    });
  }
  auto result = track(menu.root, TPM_RETURNCMD);
  qm_testing::ui::press_escape_in_menu();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  // The thread has finished here, so nested and nested_error can be read without a race.
  EXPECT_EQ(result.get().answer, 0);
  {
    std::lock_guard guard(ui_test::log_lock());
    // The handler holds references to this test's locals, so it must go before they do.
    ui_test::answers().clear();
  }
  EXPECT_EQ(nested, FALSE);
  EXPECT_EQ(nested_error, ERROR_POPUP_ALREADY_ACTIVE);
  const auto order = ui_test::messages({WM_ENTERMENULOOP, WM_INITMENU, WM_INITMENUPOPUP, WM_EXITMENULOOP});
  // Just four messages: the refused menu adds none of its own.
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0].message, WM_ENTERMENULOOP);
  // TRUE says that the loop was entered for a tracked popup menu and not from a menu bar.
  EXPECT_EQ(order[0].wParam, static_cast<WPARAM>(TRUE));
  EXPECT_EQ(order[1].message, WM_INITMENU);
  EXPECT_EQ(order[2].message, WM_INITMENUPOPUP);
  EXPECT_EQ(order[2].lParam, 0);
  EXPECT_EQ(order[3].message, WM_EXITMENULOOP);
}

TEST(PopupMenus, RefusedCalls) {
  HWND owner = ui_test::top(L"owner");
  sample_menu menu;
  struct row {
    HMENU menu;
    HWND owner;
    UINT size;
    DWORD error;
  };
  // Size 0 stands for passing no params at all. Size 4 is a wrong cbSize, since a UINT and a RECT
  // make 20 bytes. The calls run on the test's own thread, so a call that was accepted would block
  // here.
  for (const row& r : {row{reinterpret_cast<HMENU>(0x99), owner, 0, ERROR_INVALID_MENU_HANDLE},
                       row{menu.root, nullptr, 0, ERROR_INVALID_WINDOW_HANDLE},
                       row{menu.root, owner, 4, static_cast<DWORD>(ERROR_INVALID_PARAMETER)}}) {
    TPMPARAMS params{r.size, {}};
    SetLastError(0);
    EXPECT_FALSE(TrackPopupMenuEx(r.menu, TPM_RETURNCMD, 10, 10, r.owner, r.size ? &params : nullptr));
    EXPECT_EQ(GetLastError(), r.error);
  }
  DestroyWindow(owner);
}

}  // namespace
