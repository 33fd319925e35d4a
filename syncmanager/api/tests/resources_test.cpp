// The sync manager library's string table as its code loads it: by number, with the product macros
// expanded and the namespace name the user gave the drive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/tests/private_environment.h"
#include "platform/windows.h"
#include "syncmanager/api/resource.h"
#include "utils/settings/product_text_macros.h"

namespace {

constexpr wchar_t k_user_name_key[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CLSID\\{5FA947B5-650A-4374-8A9A-5EFA4F126834}";

class sync_manager_strings : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string root = qm_test::private_environment_root("qm-syncapi-strings");
    hive_ = root + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(hive_);
    ::setenv("QUILLMERE_USER_HIVE", (hive_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (hive_ + "/machine.db3").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(hive_); }

  static void name_the_drive(const std::wstring& name) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, k_user_name_key, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                             static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  std::string hive_;
};

TEST_F(sync_manager_strings, open_dialog_warnings_name_the_drive) {
  name_the_drive(L"Team Cloud");
  struct Case {
    UINT id;
    const wchar_t* expected;
  } cases[] = {
      {IDS_ITEM_NOT_SELECTABLE, L"%s\nItem can not be selected for sync or backup."},
      {IDS_ITEM_MUST_BE_CLOUD, L"%s\nItem can not be selected for sync or backup.\nSelected item must be an Team Cloud item."},
      {IDS_ITEM_MUST_NOT_BE_CLOUD,
       L"%s\nItem can not be selected for sync or backup.\nSelected item must not be an Team Cloud item."},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadStringExpanded(c.id), c.expected) << c.id;
}

TEST_F(sync_manager_strings, every_log_text_is_there_and_formats_keep_the_drive_name_as_printed) {
  name_the_drive(L"Team 100% Cloud");
  for (UINT id = IDS_LOG_TYPE; id <= IDS_LOG_RECORDS_FILTER; ++id) EXPECT_NE(LoadStringExpanded(id), L"") << id;
  struct Case {
    UINT id;
    const wchar_t* text;
    const wchar_t* format;
  } cases[] = {
      {IDS_LOG_TYPE, L"Type: %s", L"Type: %s"},
      {IDS_LOG_REMOVED_REMOTE, L"Removed from Team 100% Cloud: %s", L"Removed from Team 100%% Cloud: %s"},
      {IDS_LOG_TOTAL_UPLOADED, L"Total uploaded items: %llu (%s)", L"Total uploaded items: %llu (%s)"},
      {IDS_LOG_VERSION, L"API: 2.0 | APP WIN v%s", L"API: 2.0 | APP WIN v%s"},
      {IDS_LOG_RECORDS_FILTER, L"Log records filter: %s", L"Log records filter: %s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoadStringExpanded(c.id), c.text) << c.id;
    EXPECT_EQ(LoadFormatExpanded(c.id), c.format) << c.id;
  }
}

TEST_F(sync_manager_strings, the_table_is_the_programs_and_missing_numbers_say_so) {
  // Linked as an archive, the library still puts its table into the program: a null module finds it.
  wchar_t buffer[8] = L"x";
  EXPECT_EQ(LoadStringW(nullptr, IDS_ITEM_NOT_SELECTABLE, buffer, 8), 7);
  EXPECT_EQ(std::wstring(buffer), L"%s\nItem");
  SetLastError(0);
  EXPECT_EQ(LoadStringW(nullptr, 1, buffer, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(LoadStringExpanded(1), L"");
}

}  // namespace
