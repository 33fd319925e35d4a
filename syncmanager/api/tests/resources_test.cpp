// The sync manager library's string table as its code loads it: by number, with the product macros
// expanded and the namespace name the user gave the drive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/windows.h"
#include "syncmanager/api/resource.h"
#include "syncmanager/api/tests/properties_test_support.h"
#include "utils/product_text/product_text_macros.h"

namespace {

// Loads strings by resource number and compares them with complete expected texts. A test that
// expects a drive name writes it with name_the_drive before loading, because the loaders put the
// registry's name into the text. The fixture gives each test its own hive folder and deletes it
// afterwards, so a name set by one test does not reach the next.
class sync_manager_strings : public ::testing::Test {
 protected:
  void SetUp() override { hive_ = qm_test::use_private_hives("qm-syncapi-strings"); }
  void TearDown() override { std::filesystem::remove_all(hive_); }

  std::string hive_;
};

TEST_F(sync_manager_strings, open_dialog_warnings_name_the_drive) {
  qm_test::name_the_drive(L"Team Cloud");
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

// The percent sign in the name tells the two loaders apart. LoadFormatExpanded doubles it to
// "100%%", so a printf-style call prints one sign, while the table's own %s stays a placeholder.
// LoadStringExpanded returns the name as typed.
TEST_F(sync_manager_strings, every_log_text_is_there_and_formats_keep_the_drive_name_as_printed) {
  qm_test::name_the_drive(L"Team 100% Cloud");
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
  // The text is cut to fit: of 8 wide characters one holds the terminator, leaving 7 for "%s", the
  // line break and "Item". The return value does not count the terminator.
  EXPECT_EQ(LoadStringW(nullptr, IDS_ITEM_NOT_SELECTABLE, buffer, 8), 7);
  EXPECT_EQ(std::wstring(buffer), L"%s\nItem");
  SetLastError(0);
  EXPECT_EQ(LoadStringW(nullptr, 1, buffer, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(LoadStringExpanded(1), L"");
}

}  // namespace
