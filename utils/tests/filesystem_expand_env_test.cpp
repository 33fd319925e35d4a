// path_expand_env_strings: variables in paths, long results and failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/windows.h"
#include "utils/exceptions.h"
#include "utils/filesystem/filesystem.h"

namespace {

// The system returns the temp path with a closing backslash and a length that excludes the
// terminator. Dropping one character lets callers append "\\Quillmere" without doubling the
// separator.
std::wstring temp_folder() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  return std::wstring(buffer, length - 1);
}

TEST(PathExpandEnvStrings, VariablesAreReplacedAndTheRestKept) {
  ::setenv("QM_TEST_DATA", "D:\\Data", 1);
  ::unsetenv("QM_TEST_NOT_SET");
  // An unset variable keeps its percent signs, and the lower-case %qm_test_data% must find
  // QM_TEST_DATA, as Windows ignores case in variable names.
  struct Case {
    std::wstring in;
    std::wstring expected;
  } cases[] = {
      {L"%TEMP%\\Quillmere\\Logger\\qmd_http_requests.log", temp_folder() + L"\\Quillmere\\Logger\\qmd_http_requests.log"},
      {L"", L""},
      {L"%QM_TEST_NOT_SET%\\file", L"%QM_TEST_NOT_SET%\\file"},
      {L"%qm_test_data%\\x.log", L"D:\\Data\\x.log"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utils::filesystem::path_expand_env_strings(win::path(c.in)).native(), c.expected);
}

TEST(PathExpandEnvStrings, LongExpansionsComeBackWhole) {
  std::wstring long_value(300, L'x');
  ::setenv("QM_TEST_LONG", std::string(long_value.begin(), long_value.end()).c_str(), 1);
  // The result has 3 + 300 + 4 = 307 characters, more than MAX_PATH (260), so it must not be cut
  // at that size.
  auto expanded = utils::filesystem::path_expand_env_strings(win::path(L"C:\\%QM_TEST_LONG%\\end"));
  EXPECT_EQ(expanded.native(), L"C:\\" + long_value + L"\\end");
  // With its terminator this text takes 260 characters, exactly MAX_PATH.
  std::wstring exact(259, L'y');
  EXPECT_EQ(utils::filesystem::path_expand_env_strings(win::path(exact)).native(), exact)
      << "a text that just fills the first buffer";
}

TEST(PathExpandEnvStrings, AFailedExpansionThrows) {
  ::setenv("QM_TEST_HUGE", std::string(20000, 'z').c_str(), 1);
  try {
    // The input is only 28 characters long, but it expands to 2 × 20000 = 40000. One variable
    // alone would stay below the limit of 32767.
    utils::filesystem::path_expand_env_strings(win::path(L"%QM_TEST_HUGE%%QM_TEST_HUGE%"));
    FAIL() << "an expansion beyond 32767 characters fails";
  } catch (const utils::system_error_exception& e) {
    EXPECT_STREQ(e.what(), "The filename or extension is too long.\r\n");
  }
}

}  // namespace
