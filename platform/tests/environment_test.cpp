// ExpandEnvironmentStringsW: references, names without case, the temporary folder, sizes and failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/tests/private_environment.h"
#include "platform/windows.h"

namespace {

// Checks how references between percent signs are replaced, which size is returned and which
// errors are set. SetUp gives the process a private environment with a plain variable, a variable
// whose value is itself a reference, and a name that is surely undefined. The tests on the text go
// through one helper that makes the usual pair of calls, first for the size and then for the text,
// while those on sizes and failures call the function directly.
class ExpandEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    qm_test::private_environment_root("qm-environment-test");
    ::setenv("QM_TEST_FOLDER", "D:\\data", 1);
    ::setenv("QM_TEST_PERCENT", "%QM_TEST_FOLDER%", 1);
    ::unsetenv("QM_TEST_UNDEFINED");
  }

  std::wstring temp_folder() {
    wchar_t buffer[MAX_PATH + 1];
    // The length returned leaves out the terminator, so the string is built from it directly.
    DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    std::wstring folder(buffer, length);
    folder.pop_back();  // its last "\"
    return folder;
  }

  // Asks for the size without a buffer and then expands into a buffer of just that size, so a
  // count one too small would fail here.
  std::wstring expand(const std::wstring& text) {
    DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    EXPECT_GT(needed, 0u);
    std::vector<wchar_t> buffer(needed);
    EXPECT_EQ(ExpandEnvironmentStringsW(text.c_str(), buffer.data(), needed), needed);
    EXPECT_EQ(buffer[needed - 1], L'\0') << "the count includes the terminator";
    return buffer.data();
  }
};

// An undefined name stays as written, and its closing percent sign may open the next reference:
// after the undefined name in the seventh row, the same sign starts QM_TEST_FOLDER. A value is not
// expanded again, so QM_TEST_PERCENT gives its reference as plain text.
TEST_F(ExpandEnvironment, ReferencesAreReplacedAsWindowsDoes) {
  struct Case {
    std::wstring text;
    std::wstring expected;
  } cases[] = {
      {L"", L""},
      {L"plain text", L"plain text"},
      {L"%QM_TEST_FOLDER%\\file.txt", L"D:\\data\\file.txt"},
      {L"%qm_test_folder%", L"D:\\data"},
      {L"%Qm_Test_Folder%%QM_TEST_FOLDER%", L"D:\\dataD:\\data"},
      {L"%QM_TEST_UNDEFINED%\\x", L"%QM_TEST_UNDEFINED%\\x"},
      {L"%QM_TEST_UNDEFINED%QM_TEST_FOLDER%", L"%QM_TEST_UNDEFINEDD:\\data"},
      {L"100%", L"100%"},
      {L"50% of %QM_TEST_FOLDER", L"50% of %QM_TEST_FOLDER"},
      {L"%%", L"%%"},
      {L"%QM_TEST_PERCENT%", L"%QM_TEST_FOLDER%"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand(c.text), c.expected) << "text: " << std::string(c.text.begin(), c.text.end());
}

TEST_F(ExpandEnvironment, TempAndTmpAreTheUsersTemporaryFolder) {
  ::setenv("TEMP", "/somewhere/else", 1);
  // TEMP points elsewhere at this moment, and the result must still be the folder GetTempPathW
  // gives.
  EXPECT_EQ(expand(L"%TEMP%\\Quillmere\\Logger\\qmd_http_requests.log"),
            temp_folder() + L"\\Quillmere\\Logger\\qmd_http_requests.log");
  EXPECT_EQ(expand(L"%tmp%"), temp_folder());
  ::unsetenv("TEMP");
}

TEST_F(ExpandEnvironment, AShortBufferGetsTheSizeAndNoText) {
  wchar_t buffer[8];
  std::wmemcpy(buffer, L"unused", 7);
  // The result has 16 characters, so 17 are needed and 8 are given. The text already in the buffer
  // stays as it was.
  DWORD needed = ExpandEnvironmentStringsW(L"%QM_TEST_FOLDER%\\file.txt", buffer, 8);
  EXPECT_EQ(needed, std::wcslen(L"D:\\data\\file.txt") + 1);
  EXPECT_STREQ(buffer, L"unused");
}

TEST_F(ExpandEnvironment, FailuresReturnZeroWithTheError) {
  SetLastError(0);
  EXPECT_EQ(ExpandEnvironmentStringsW(nullptr, nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  std::wstring huge(40000, L'x');
  EXPECT_EQ(ExpandEnvironmentStringsW(huge.c_str(), nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  // The count with the terminator is 32767, which is still accepted.
  std::wstring fits(32766, L'x');
  EXPECT_EQ(ExpandEnvironmentStringsW(fits.c_str(), nullptr, 0), 32767u);
}

}  // namespace
