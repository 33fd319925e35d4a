// ShellExecuteW records each call and answers from its script: above 32 success, 32 and below the
// shell's error codes.
#include <gtest/gtest.h>

#include "platform/shell/shell_execute.h"

namespace {

// The records and the script belong to the process, not to the fixture, so they are cleared on
// both sides: before, against leftovers, and after, so that no unused answer reaches another test.
class ShellExecute : public ::testing::Test {
 protected:
  void SetUp() override { win::shell::reset_shell_executes(); }
  void TearDown() override { win::shell::reset_shell_executes(); }
};

// ShellExecuteW returns its status in the form of an HINSTANCE. It is a plain number to compare
// with 32, not a module handle.
INT_PTR answer_of(HINSTANCE instance) { return reinterpret_cast<INT_PTR>(instance); }

TEST_F(ShellExecute, ACallIsRecordedWithEveryArgumentAndSucceeds) {
  // A made-up window handle is enough, because the test only checks that the same value is
  // recorded.
  const HWND owner = reinterpret_cast<HWND>(0x10);
  const INT_PTR answer = answer_of(ShellExecuteW(owner, L"open", L"C:\\Logs\\task_log_1.log", L"-x", L"C:\\Logs", SW_SHOW));
  EXPECT_GT(answer, 32);
  const auto calls = win::shell::recorded_shell_executes();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].owner, owner);
  EXPECT_EQ(calls[0].verb, L"open");
  EXPECT_EQ(calls[0].file, L"C:\\Logs\\task_log_1.log");
  EXPECT_EQ(calls[0].parameters, L"-x");
  EXPECT_EQ(calls[0].directory, L"C:\\Logs");
  EXPECT_EQ(calls[0].show, SW_SHOW);
  EXPECT_EQ(calls[0].answer, answer);
}

TEST_F(ShellExecute, AnswersFollowTheScriptThenSucceed) {
  // The first two calls take these answers in order; 33 is the lowest number that means success.
  win::shell::script_shell_execute({SE_ERR_NOASSOC, 33});
  struct row {
    LPCWSTR verb;
    LPCWSTR file;
    INT_PTR answer;
  };
  // The third call comes after the script has run out and fails for its null file. The fourth has
  // a file and gets the default 42.
  const row table[] = {
      {L"open", L"a.log", SE_ERR_NOASSOC},
      {nullptr, L"b.log", 33},
      {L"open", nullptr, SE_ERR_FNF},
      {L"edit", L"c.log", 42},
  };
  for (const auto& r : table) EXPECT_EQ(answer_of(ShellExecuteW(nullptr, r.verb, r.file, nullptr, nullptr, SW_SHOW)), r.answer);
  const auto calls = win::shell::recorded_shell_executes();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].verb, L"") << "a null verb is recorded empty";
  EXPECT_EQ(calls[2].file, L"") << "a refused call is recorded too";
  win::shell::reset_shell_executes();
  EXPECT_TRUE(win::shell::recorded_shell_executes().empty());
  EXPECT_GT(answer_of(ShellExecuteW(nullptr, L"open", L"d.log", nullptr, nullptr, SW_SHOW)), 32) << "no script is left";
}

}  // namespace
