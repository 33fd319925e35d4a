// The window-message filters: checked like Windows checks them, recorded, and found in the built-in
// "user32.dll".
#include <gtest/gtest.h>

#include "platform/tests/ui_test_support.h"

namespace {

// Tests the two calls that change window-message filters by their result, the last error and the
// recorded changes. The fixture clears the record around each test and the table loops clear it
// again for each row, so an accepted call leaves exactly one entry and a refused one leaves none.
// The last test reaches the process-wide call through the library loader, as a program without a
// link to it would.
class MessageFilters : public ::testing::Test {
 protected:
  void SetUp() override { win::ui::reset_message_filter_changes(); }
  void TearDown() override { win::ui::reset_message_filter_changes(); }
};

TEST_F(MessageFilters, TheProcessWideFilterTakesAddAndRemoveOnly) {
  const struct {
    DWORD action;
    BOOL result;
    DWORD error;
  } cases[] = {{MSGFLT_ADD, TRUE, 0}, {MSGFLT_REMOVE, TRUE, 0}, {0, FALSE, ERROR_INVALID_PARAMETER}, {3, FALSE, ERROR_INVALID_PARAMETER}};
  for (const auto& c : cases) {
    win::ui::reset_message_filter_changes();
    // The accepted rows expect 0 afterwards, so an error left by an earlier row must not remain.
    SetLastError(0);
    EXPECT_EQ(ChangeWindowMessageFilter(WM_USER + 100, c.action), c.result) << c.action;
    EXPECT_EQ(GetLastError(), c.error) << c.action;
    const auto changes = win::ui::recorded_message_filter_changes();
    // Fatal on a mismatch, because the first entry is read just below.
    ASSERT_EQ(changes.size(), c.result ? 1u : 0u);
    if (c.result) {
      EXPECT_EQ(changes[0].window, nullptr);
      EXPECT_EQ(changes[0].action, c.action);
    }
  }
}

TEST_F(MessageFilters, TheWindowsFilterChecksTheWindowTheActionAndTheRecord) {
  HWND window = ui_test::top(L"filtered");
  // ExtStatus starts at 99 to tell a written status from an untouched one: the accepted record
  // ends at 0, while the one refused for its size of 4 keeps 99.
  CHANGEFILTERSTRUCT good{sizeof(CHANGEFILTERSTRUCT), 99};
  CHANGEFILTERSTRUCT bad{4, 99};
  const struct {
    HWND target;
    DWORD action;
    CHANGEFILTERSTRUCT* record;
    BOOL result;
    DWORD error;
  } cases[] = {
      {window, MSGFLT_ALLOW, nullptr, TRUE, 0},
      {window, MSGFLT_DISALLOW, nullptr, TRUE, 0},
      {window, MSGFLT_RESET, &good, TRUE, 0},
      {window, 3, nullptr, FALSE, ERROR_INVALID_PARAMETER},
      {window, MSGFLT_ALLOW, &bad, FALSE, ERROR_INVALID_PARAMETER},
      {nullptr, MSGFLT_ALLOW, nullptr, FALSE, ERROR_INVALID_WINDOW_HANDLE},
      {reinterpret_cast<HWND>(0x7ff0), MSGFLT_ALLOW, nullptr, FALSE, ERROR_INVALID_WINDOW_HANDLE},
  };
  for (const auto& c : cases) {
    win::ui::reset_message_filter_changes();
    SetLastError(0);
    EXPECT_EQ(ChangeWindowMessageFilterEx(c.target, WM_USER + 100, c.action, c.record), c.result) << c.action;
    EXPECT_EQ(GetLastError(), c.error) << c.action;
    EXPECT_EQ(win::ui::recorded_message_filter_changes().size(), c.result ? 1u : 0u);
  }
  EXPECT_EQ(good.ExtStatus, 0u) << "no isolation: nothing was already allowed or refused";
  EXPECT_EQ(bad.ExtStatus, 99u);
  DestroyWindow(window);
}

TEST_F(MessageFilters, UserLibraryIsBuiltInWithBothFunctions) {
  HMODULE user = LoadLibraryW(L"C:\\Windows\\System32\\USER32.DLL");
  ASSERT_NE(user, nullptr);
  auto* process_wide = reinterpret_cast<BOOL (*)(UINT, DWORD)>(GetProcAddress(user, "ChangeWindowMessageFilter"));
  ASSERT_NE(process_wide, nullptr);
  EXPECT_EQ(process_wide(WM_USER + 1, MSGFLT_ADD), TRUE);
  EXPECT_NE(GetProcAddress(user, "ChangeWindowMessageFilterEx"), nullptr);
  // This program has a MessageBoxW, yet the built-in library does not offer it by name. The error
  // is read before FreeLibrary, which might change it.
  EXPECT_EQ(GetProcAddress(user, "MessageBoxW"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(user));
}

}  // namespace
