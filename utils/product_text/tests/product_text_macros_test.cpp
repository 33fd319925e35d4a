// The product text macros over real registry hives, and string resources expanded with them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/windows.h"
#include "utils/product_text/product_text_macros.h"

namespace {

// Runs the macro functions against registry hives in a temporary folder. For each test the fixture
// makes a fresh folder and points the two hive variables at files in it. A test then writes a
// drive name with set_default, expands a text or loads a string, and compares the result; some
// also count registry reads through reads_of. These strings are the module's own table, and number
// 13 is left out so that the tests can load a missing string.
const win::string_table g_strings{
    {10, L"%APP_NAME% Tray"},
    {11, L"Open %DRIVE_NAME%"},
    {12, L"Plain"},
    {14, L"Removing from %DRIVE_NAME% failed: %s: %s"},
    {15, L"%s is on 100%% of %DRIVE_NAME%"},
};

// The default value of this key takes precedence over that of k_class_key. Both are opened under
// HKEY_CURRENT_USER by set_default.
constexpr wchar_t k_user_key[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CLSID\\{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
constexpr wchar_t k_class_key[] = L"Software\\Classes\\CLSID\\{5FA947B5-650A-4374-8A9A-5EFA4F126834}";

class ProductTextMacros : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/qm-text-macros-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // A failed ASSERT in here ends only this helper, not the test that called it.
  static void set_default(const wchar_t* path, const std::wstring& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, path, &key), ERROR_SUCCESS);
    // The null name selects the key's default value, and the size is in bytes with the terminator
    // counted.
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // Registry value reads that one expansion makes.
  static long reads_of(const std::wstring& text, std::wstring& expanded) {
    // The counter keeps running, so only the difference around the call belongs to this expansion.
    long before = win::registry_value_queries();
    expanded = ExpandAppStringMacros(text);
    return win::registry_value_queries() - before;
  }

  std::string folder_;
};

// A drive name is stored although no case uses it. The lower-case case shows that macros match by
// exact case.
TEST_F(ProductTextMacros, TheProductNameNeedsNoRegistry) {
  set_default(k_user_key, L"My Cloud");
  struct Case {
    const wchar_t* text;
    const wchar_t* expected;
  } cases[] = {
      {L"%APP_NAME% Tray", L"Quillmere Tray"},
      {L"%APP_NAME%%APP_NAME%", L"QuillmereQuillmere"},
      {L"Software\\%APP_NAME%\\Sync", L"Software\\Quillmere\\Sync"},
      {L"no macro", L"no macro"},
      {L"%app_name%", L"%app_name%"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    std::wstring expanded;
    EXPECT_EQ(reads_of(c.text, expanded), 0) << "a text without the drive macro never reads the registry";
    EXPECT_EQ(expanded, c.expected);
  }
}

// The names are added from the weakest source to the strongest, so each step shows the new one
// overriding the last.
TEST_F(ProductTextMacros, TheDriveNameComesFromTheUserThenTheClassThenTheProduct) {
  EXPECT_EQ(ExpandAppStringMacros(L"%DRIVE_NAME%"), L"Quillmere") << "neither registry value is there";
  set_default(k_class_key, L"Registered Drive");
  EXPECT_EQ(ExpandAppStringMacros(L"Open %DRIVE_NAME%"), L"Open Registered Drive");
  set_default(k_user_key, L"My Cloud");
  EXPECT_EQ(ExpandAppStringMacros(L"Open %DRIVE_NAME%"), L"Open My Cloud") << "the user's own name wins";
}

TEST_F(ProductTextMacros, TwoDriveMacrosReadTheNameOnce) {
  set_default(k_class_key, L"Registered Drive");
  std::wstring once;
  long single = reads_of(L"%DRIVE_NAME%", once);
  // Without this check the comparison below would also hold if the counter did not move at all.
  ASSERT_GT(single, 0);
  std::wstring twice;
  EXPECT_EQ(reads_of(L"%DRIVE_NAME% and %DRIVE_NAME%", twice), single);
  EXPECT_EQ(twice, L"Registered Drive and Registered Drive");
}

// The drive name itself contains both macros. It stays intact because the product macro is
// replaced before the name goes in, and the replacement does not search inserted text.
TEST_F(ProductTextMacros, InsertedNamesAreNotExpandedAgain) {
  set_default(k_user_key, L"%APP_NAME% %DRIVE_NAME%");
  EXPECT_EQ(ExpandAppStringMacros(L"[%DRIVE_NAME%] %APP_NAME%"), L"[%APP_NAME% %DRIVE_NAME%] Quillmere");
}

TEST_F(ProductTextMacros, StringResourcesOfThisModuleAreExpanded) {
  set_default(k_user_key, L"My Cloud");
  EXPECT_EQ(LoadStringExpanded(10), L"Quillmere Tray");
  EXPECT_EQ(LoadStringExpanded(11), L"Open My Cloud");
  EXPECT_EQ(LoadStringExpanded(12), L"Plain");
  EXPECT_EQ(LoadStringExpanded(13), L"") << "a number without a string";
  // The same strings named by the module whose tables hold them.
  const HINSTANCE program = ::GetModuleHandleW(nullptr);
  EXPECT_EQ(LoadStringExpanded(program, 11), L"Open My Cloud");
  EXPECT_EQ(LoadStringExpanded(program, 13), L"");
}

TEST_F(ProductTextMacros, TextsForFormattingDoubleThePercentSignsOfTheDriveName) {
  // The name holds a bare percent sign, a %s and a %n, while string 15 has its own %s and %%,
  // which must come through unchanged.
  set_default(k_user_key, L"50% %s%n Drive");
  EXPECT_EQ(LoadFormatExpanded(15), L"%s is on 100%% of 50%% %%s%%n Drive") << "only the inserted name changes";
  EXPECT_EQ(LoadStringExpanded(15), L"%s is on 100%% of 50% %s%n Drive");
  EXPECT_EQ(LoadFormatExpanded(11), L"Open 50%% %%s%%n Drive");
  EXPECT_EQ(LoadFormatExpanded(13), L"");
}

// A drive name is the user's to choose; in a text used as a format each "%" of it is doubled, so
// that printing the format shows the name and reads no argument.
TEST_F(ProductTextMacros, FormatsTakeTheDriveNameWithItsPercentSignsDoubled) {
  struct Case {
    const wchar_t* name;
    const wchar_t* format;
    const char* printed;
  } cases[] = {
      {L"My Cloud", L"Open %DRIVE_NAME%: %s", "Open My Cloud: arg"},
      {L"Cloud %s %n", L"Open %DRIVE_NAME%: %s", "Open Cloud %s %n: arg"},
      {L"100%", L"%DRIVE_NAME%%DRIVE_NAME% %s", "100%100% arg"},
      {L"%APP_NAME% %DRIVE_NAME%", L"[%DRIVE_NAME%] %APP_NAME% %s", "[%APP_NAME% %DRIVE_NAME%] Quillmere arg"},
  };
  for (const auto& c : cases) {
    set_default(k_user_key, c.name);
    const std::wstring format = ExpandAppFormatMacros(c.format);
    // Copying unit by unit is enough here because the texts are plain ASCII.
    const std::string narrow(format.begin(), format.end());
    char printed[256] = {};
    // One argument is passed for the one %s of each format. The name "100%" used twice gives the
    // format "100%%100%% %s", which prints as "100%100% arg".
    std::snprintf(printed, sizeof printed, narrow.c_str(), "arg");
    EXPECT_STREQ(printed, c.printed) << narrow;
  }
  // The name from the last case of the loop is still stored at this point.
  EXPECT_EQ(ExpandAppStringMacros(L"%DRIVE_NAME%"), L"%APP_NAME% %DRIVE_NAME%") << "plain texts take the name as it is";
  set_default(k_user_key, L"50% off");
  EXPECT_EQ(LoadFormatExpanded(14), L"Removing from 50%% off failed: %s: %s");
  EXPECT_EQ(LoadFormatExpanded(13), L"");
}

}  // namespace
