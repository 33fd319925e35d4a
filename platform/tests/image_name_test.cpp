// The program's image name override: GetModuleFileNameW(NULL) answers the name set in-process or in
// QUILLMERE_IMAGE_NAME, in the program's folder or as a whole path, cut at the buffer as before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/windows.h"

namespace {

// Checks which path the program reports for itself under an overriding name. Each test starts with
// no override and records the real path, then sets names and compares the answers. The override
// outlasts a single call, so it is cleared on both sides of a test.
std::wstring program_path() {
  wchar_t buffer[4096];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 4096);
  return std::wstring(buffer, length);
}

// Keeps the trailing backslash; without one, npos + 1 wraps to 0 and the folder is empty.
std::wstring folder_of(const std::wstring& path) { return path.substr(0, path.rfind(L'\\') + 1); }

class ImageName : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("QUILLMERE_IMAGE_NAME");
    win::reset_image_name();
    // Read only after both overrides are cleared, or it would record a substitute.
    own_ = program_path();
  }
  void TearDown() override {
    win::reset_image_name();
    ::unsetenv("QUILLMERE_IMAGE_NAME");
  }
  std::wstring own_;
};

TEST_F(ImageName, TheProgramAnswersTheNameItStandsFor) {
  ASSERT_NE(own_.find(L"platform_image_name_test"), std::wstring::npos);
  const std::wstring long_path = L"C:\\" + std::wstring(280, L'a') + L"\\explorer.exe";
  // 3 + 280 + 13 characters: fits the buffer of 400 but not MAX_PATH.
  ASSERT_EQ(long_path.size(), 296u);
  struct row {
    std::wstring set;
    std::wstring answered;
  } rows[] = {
      {L"explorer.exe", folder_of(own_) + L"explorer.exe"},
      {L"EXPLORER.EXE", folder_of(own_) + L"EXPLORER.EXE"},
      {long_path, long_path},
      {L"", own_},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.set.begin(), r.set.end()));
    win::set_image_name(r.set);
    wchar_t buffer[400];
    // A nonzero start shows that the call itself sets the success code.
    SetLastError(1);
    const DWORD length = GetModuleFileNameW(nullptr, buffer, 400);
    EXPECT_EQ(std::wstring(buffer, length), r.answered);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(program_path(), r.answered) << "the same through the program's handle";
  }
  // Longer than the buffer: cut to the buffer less one, with 122.
  win::set_image_name(long_path);
  wchar_t small[MAX_PATH];
  // A cut answer returns the buffer's size, 260, though only 259 characters and the terminator are
  // written.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, MAX_PATH), static_cast<DWORD>(MAX_PATH));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::wstring(small), long_path.substr(0, MAX_PATH - 1));
}

TEST_F(ImageName, TheEnvironmentNamesItUnlessSetInProcess) {
  ::setenv("QUILLMERE_IMAGE_NAME", "explorer.exe", 1);
  EXPECT_EQ(program_path(), folder_of(own_) + L"explorer.exe");
  win::set_image_name(L"");
  EXPECT_EQ(program_path(), own_) << "a name set in-process, even none, goes first";
  // The variable is still set, so forgetting the in-process name brings it back.
  win::reset_image_name();
  EXPECT_EQ(program_path(), folder_of(own_) + L"explorer.exe");
}

}  // namespace
