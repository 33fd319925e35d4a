// The menu key as input: F10 arrives as a system key, every other key (the context-menu key
// among them) as a plain one.
#include <gtest/gtest.h>

#include "platform/tests/ui_test_support.h"
#include "testing/ui/driver.h"

namespace {

TEST(MenuKeyInput, F10ComesAsASystemKeyAndOtherKeysAsPlainOnes) {
  qm_testing::ui::strict_policy policy;
  ui_test::answers().clear();
  HWND top = ui_test::top(L"keys", WS_POPUP | WS_VISIBLE);
  HWND edit = ui_test::child(top, 1);
  SetFocus(edit);
  const struct {
    BYTE key;
    UINT down, up;
  } cases[] = {{VK_F10, WM_SYSKEYDOWN, WM_SYSKEYUP}, {VK_APPS, WM_KEYDOWN, WM_KEYUP}, {'Q', WM_KEYDOWN, WM_KEYUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key));
    ui_test::clear_log();
    win::ui::key_input(edit, c.key, true);
    win::ui::key_input(edit, c.key, false);
    ui_test::pump();
    const auto keys = ui_test::messages({WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP});
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].hwnd, edit);
    EXPECT_EQ(keys[0].message, c.down);
    EXPECT_EQ(keys[0].wParam, c.key);
    EXPECT_EQ(keys[1].message, c.up);
    EXPECT_EQ(keys[1].wParam, c.key);
  }
  DestroyWindow(top);
}

}  // namespace
