// The device-backup wizard's "ImportFlags" value in a private user hive.
#include "syncmanager/shared/backup_import_settings.h"

#include <gtest/gtest.h>

#include "utils/settings/settings_groups.h"
#include "utils/settings/tests/settings_test_support.h"

namespace {

constexpr wchar_t k_backup_key[] = L"SOFTWARE\\Quillmere\\MTPBackup";
// Spelled out in full instead of being joined from the parts, so that a change in how the writer
// builds its key shows up here.
constexpr wchar_t k_task_7[] = L"SOFTWARE\\Quillmere\\MTPBackup\\7";

class ImportFlagsTest : public qm_test::SettingsTest {
 protected:
  // What the wizard reads: a DWORD settings value of the task's key, default 0.
  static DWORD read_flags(const wchar_t* key) {
    // A new settings object for each read, separate from the one the writer used.
    CRegistryDword flags(key, L"ImportFlags", 0);
    return flags.GetValue();
  }
};

TEST_F(ImportFlagsTest, WrittenFlagsReadBackAsTheTasksDword) {
  // The combinations are 0x1 | 0x4 = 5, 0x2 | 0x8 = 10, all four bits = 15, and 0. They are
  // written over one another in the same key, so the last round also shows that 0 replaces 15.
  for (DWORD flags : {MTP_IMPORT_IMAGES | MTP_IMPORT_VIDEO, MTP_IMPORT_AUDIO | MTP_IMPORT_DOCUMENTS, DWORD{0xF}, DWORD{0}}) {
    SCOPED_TRACE(flags);
    SetMTPBackupImportFlags(L"7", flags);
    EXPECT_EQ(flags, read_flags(k_task_7));
    DWORD type = 0;
    std::vector<BYTE> data;
    // The raw value is fetched because read_flags answers 0 for a missing value as well, and could
    // not tell a stored 0 from none.
    ASSERT_TRUE(get_raw(k_task_7, L"ImportFlags", type, data));  // 0 is stored, never deleted
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
    EXPECT_EQ(4u, data.size());
  }
}

TEST_F(ImportFlagsTest, OnlyTheTasksOwnValueChanges) {
  set_text(k_backup_key, L"LastBindingId", L"5");
  set_dword(L"SOFTWARE\\Quillmere\\MTPBackup\\5", L"ImportFlags", MTP_IMPORT_AUDIO);
  // The same settings object is asked before and after the writes, so a change to the neighbouring
  // value would show.
  CRegistryString& last = ModuleSettings().LastBindingId;
  EXPECT_EQ(L"5", std::wstring(last.GetValue()));

  SetMTPBackupImportFlags(L"7", MTP_IMPORT_IMAGES);
  SetMTPBackupImportFlags(nullptr, MTP_IMPORT_VIDEO);  // no task: nothing written anywhere

  EXPECT_EQ(L"5", std::wstring(last.GetValue()));
  EXPECT_EQ(MTP_IMPORT_AUDIO, read_flags(L"SOFTWARE\\Quillmere\\MTPBackup\\5"));
  EXPECT_EQ(MTP_IMPORT_IMAGES, read_flags(k_task_7));
  // The parent key is where a write with an empty identifier in place of null would have been
  // aimed.
  EXPECT_FALSE(value_exists(k_backup_key, L"ImportFlags"));
}

TEST_F(ImportFlagsTest, NullIdentifierWritesNothing) {
  SetMTPBackupImportFlags(nullptr, 0xF);
  // Not even an empty key may be left behind, so the null check has to come before the settings
  // object is used.
  EXPECT_TRUE(hive_is_empty());
}

TEST_F(ImportFlagsTest, ARemovedTaskReadsAsZero) {
  SetMTPBackupImportFlags(L"7", MTP_IMPORT_DOCUMENTS);
  ASSERT_TRUE(key_exists(k_task_7));
  HKEY backup = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, k_backup_key, 0, KEY_ALL_ACCESS, &backup));
  // Deletes the task's subkey with everything below it, while the MTPBackup key itself stays.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(backup, L"7"));
  RegCloseKey(backup);
  EXPECT_FALSE(key_exists(k_task_7));
  // With the key gone, the 0 comes from the default given to the settings object in read_flags.
  EXPECT_EQ(0u, read_flags(k_task_7));
}

}  // namespace
