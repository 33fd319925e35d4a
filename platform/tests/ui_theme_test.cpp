// The theme switch: OpenThemeData answers NULL while themes are off and every window of the
// process, on every thread, hears WM_THEMECHANGED once per change.
#include <gtest/gtest.h>

#include <map>

#include "platform/tests/ui_test_support.h"
#include "testing/ui/driver.h"

namespace {

namespace driver = qm_testing::ui;

// The message log is one for the process, so SetUp empties it, or changes heard in an earlier test
// would be counted again. The live handles are compared with the count at the start, so a test
// that leaves a theme open fails in TearDown.
struct ThemeTest : ::testing::Test {
  void SetUp() override {
    ui_test::clear_log();
    handles = win::ui::live_theme_handles();
  }
  void TearDown() override {
    win::ui::set_themes_enabled(true);
    EXPECT_EQ(win::ui::live_theme_handles(), handles);
  }
  std::size_t handles = 0;
};

// A window that heard nothing has no entry, so a caller has to look it up with `find` and take a
// missing one as 0.
std::map<HWND, int> theme_changes() {
  std::map<HWND, int> count;
  for (const auto& entry : ui_test::messages({WM_THEMECHANGED})) ++count[entry.hwnd];
  return count;
}

TEST_F(ThemeTest, SwitchingOffAndOnAnswersAndTellsEveryWindowOfTheProcess) {
  HWND first = ui_test::top(L"first", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  HWND second = ui_test::top(L"second", WS_POPUP);  // hidden windows hear it too
  HWND child = ui_test::child(first, 1);
  HWND grandchild = ui_test::child(child, 2, 0, 0, 5, 5, 0);
  driver::ui_thread other;
  // A window belongs to the thread that creates it, so this one is made on the driver's thread,
  // and its handle comes back as the LRESULT of `run`.
  HWND elsewhere = reinterpret_cast<HWND>(other.run([] { return reinterpret_cast<LRESULT>(ui_test::top(L"other thread")); }));
  ASSERT_NE(elsewhere, nullptr);
  const std::vector<HWND> everyone{first, second, child, grandchild, elsewhere};

  const struct {
    const char* what;
    bool enable;
    bool themed;
    int changes;  // WM_THEMECHANGED each window has heard so far
  } steps[] = {
      {"switched off", false, false, 1},
      {"off again: nothing changes", false, false, 1},
      {"switched on", true, true, 2},
      {"on again", true, true, 2},
  };
  for (const auto& s : steps) {
    win::ui::set_themes_enabled(s.enable);
    EXPECT_EQ(IsAppThemed(), s.themed ? TRUE : FALSE) << s.what;
    EXPECT_EQ(IsThemeActive(), s.themed ? TRUE : FALSE) << s.what;
    HTHEME theme = OpenThemeData(first, L"BUTTON");
    EXPECT_EQ(theme != nullptr, s.themed) << s.what;
    if (theme) {
      EXPECT_EQ(CloseThemeData(theme), S_OK) << s.what;
    }
    // Nothing is pumped between the switch and this count, so the message must have reached each
    // window, the other thread's too, before `set_themes_enabled` returns. The log is not cleared
    // between steps: the counts run 1, 1, 2, 2, and a repeated switch must add none.
    const auto heard = theme_changes();
    for (HWND hwnd : everyone) {
      auto found = heard.find(hwnd);
      EXPECT_EQ(found == heard.end() ? 0 : found->second, s.changes) << s.what;
    }
    const auto message = ui_test::messages({WM_THEMECHANGED});
    // Stops the test here if nothing was logged, as `back` on an empty vector is undefined.
    ASSERT_FALSE(message.empty()) << s.what;
    EXPECT_EQ(message.back().wParam, 0u) << s.what;
    EXPECT_EQ(message.back().lParam, 0) << s.what;
  }
  // DestroyWindow works only on the thread that made the window. The child and grandchild need no
  // call of their own, as they go with `first`.
  other.run([elsewhere] { return static_cast<LRESULT>(DestroyWindow(elsewhere)); });
  DestroyWindow(first);
  DestroyWindow(second);
}

TEST_F(ThemeTest, ThemeHandlesCloseOnce) {
  const struct {
    const char* what;
    LPCWSTR classes;
    bool opens;
  } cases[] = {
      {"one class", L"BUTTON", true},
      {"a list of classes", L"Explorer::ListView;ListView", true},
      {"an empty list", L"", false},
      {"no list", nullptr, false},
  };
  for (const auto& c : cases) {
    HTHEME theme = OpenThemeData(nullptr, c.classes);
    EXPECT_EQ(theme != nullptr, c.opens) << c.what;
    if (!theme) continue;
    // One above the start in each round, because the round before closed its own handle.
    EXPECT_EQ(win::ui::live_theme_handles(), handles + 1) << c.what;
    EXPECT_EQ(CloseThemeData(theme), S_OK) << c.what;
    EXPECT_EQ(CloseThemeData(theme), E_HANDLE) << c.what << ": closed already";
  }
  // With themes off no new handle can be had, but one from before must still close, or the count
  // in TearDown would be off by one.
  HTHEME kept = OpenThemeData(nullptr, L"BUTTON");
  win::ui::set_themes_enabled(false);
  EXPECT_EQ(CloseThemeData(kept), S_OK) << "a handle opened while themed closes after the switch";
}

}  // namespace
