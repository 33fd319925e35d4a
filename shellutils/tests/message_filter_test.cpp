// ChangeWindowMessageFilter by version code: the process-wide filter on Vista, the window's from
// Windows 7 on, nothing before; the bound function's answer, and a library that lacks it.
#include <gtest/gtest.h>

#include "platform/tests/com_test_support.h"
#include "platform/tests/ui_test_support.h"
#include "shellutils/shellutils.h"

namespace {

class MessageFilter : public ComBalance {
 protected:
  void SetUp() override {
    ComBalance::SetUp();
    // Recorded changes live outside the fixture, so they are emptied before the test as well as
    // after it.
    win::ui::reset_message_filter_changes();
    window = ui_test::top(L"wizard");
  }
  void TearDown() override {
    DestroyWindow(window);
    win::ui::reset_message_filter_changes();
    win::reset_reported_version();
    win::restore_builtin_libraries();
    ComBalance::TearDown();
  }
  static void report(DWORD major, DWORD minor) {
    win::windows_version version;
    version.platform_id = VER_PLATFORM_WIN32_NT;
    version.major = major;
    version.minor = minor;
    win::set_reported_version(version);
  }
  HWND window = nullptr;
};

TEST_F(MessageFilter, TheVersionCodeChoosesTheFunction) {
  // A handle that names no window tells the two functions apart: the process-wide filter never
  // looks at it, while the window's filter has to fail on it.
  const HWND not_a_window = reinterpret_cast<HWND>(0x7ff0);
  // Version 6.0 is code 9 and its change is recorded with a null window, even when the caller
  // passed one. Versions 6.1 and 10.0 are code 13 and record the window itself. A refused action
  // gives E_FAIL and a missing function gives its own error, and neither leaves a record.
  const struct {
    const char* what;
    DWORD major, minor;  // code 7, 9 or 13
    LPCSTR removed;      // a function taken out of "user32.dll"
    HWND target;
    DWORD action;
    HRESULT result;
    bool recorded;
    HWND recorded_window;
  } cases[] = {
      {"XP has no filter", 5, 1, nullptr, window, 1, E_NOTIMPL, false, nullptr},
      {"Vista: the process-wide filter, the window unused", 6, 0, nullptr, not_a_window, 1, S_OK, true, nullptr},
      {"Vista: a refused action", 6, 0, nullptr, window, 7, E_FAIL, false, nullptr},
      {"Windows 7: the window's filter", 6, 1, nullptr, window, 1, S_OK, true, window},
      {"Windows 7: removing", 10, 0, nullptr, window, 2, S_OK, true, window},
      {"Windows 7: a handle that is no window", 6, 1, nullptr, not_a_window, 1, E_FAIL, false, nullptr},
      {"Vista without the function", 6, 0, "ChangeWindowMessageFilter", window, 1, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND),
       false, nullptr},
      {"Windows 7 without the function", 6, 1, "ChangeWindowMessageFilterEx", window, 1,
       HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), false, nullptr},
  };
  for (const auto& c : cases) {
    // Exports removed and changes recorded by the previous row would otherwise distort this one.
    win::restore_builtin_libraries();
    win::ui::reset_message_filter_changes();
    if (c.removed) win::remove_builtin_export(L"user32.dll", c.removed);
    report(c.major, c.minor);
    EXPECT_EQ(ShellUtils::ChangeWindowMessageFilter(c.target, WM_USER + 100, c.action), c.result) << c.what;
    const auto changes = win::ui::recorded_message_filter_changes();
    // Has to stop the test when the count is wrong, because the first record is read right after
    // it.
    ASSERT_EQ(changes.size(), c.recorded ? 1u : 0u) << c.what;
    if (c.recorded) {
      EXPECT_EQ(changes[0].window, c.recorded_window) << c.what;
      EXPECT_EQ(changes[0].message, static_cast<UINT>(WM_USER + 100)) << c.what;
      EXPECT_EQ(changes[0].action, c.action) << c.what;
    }
  }
  // The different spelling of the library's name checks that it is matched without regard to case.
  // With the null name both functions are gone, so the version for either one has to fail with the
  // same error.
  win::remove_builtin_export(L"User32.dll", nullptr);
  report(6, 1);
  EXPECT_EQ(ShellUtils::ChangeWindowMessageFilter(window, WM_USER + 100, 1), HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  report(6, 0);
  EXPECT_EQ(ShellUtils::ChangeWindowMessageFilter(window, WM_USER + 100, 1), HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  // Covers both calls above: a failed binding must not have changed a filter.
  EXPECT_TRUE(win::ui::recorded_message_filter_changes().empty());
}

}  // namespace
