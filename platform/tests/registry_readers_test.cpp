// Reader lists on machine keys: who opens a guarded key, where its values are kept, and what another account sees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/process/child_process.h"
#include "platform/tests/private_environment.h"
#include "platform/windows.h"

namespace {

// Checks the list of accounts that may read a machine key: who gets through it, which file the
// values go to and who may set it. The test process writes the keys and sets the list, then starts
// a helper program under another account id to see what that account reads. Both must use the same
// hive, which is named by an environment variable set before the helper starts. The hive files are
// also searched as raw bytes, since reading through the registry would not show where a value is
// stored.
const std::wstring k_guarded = L"SOFTWARE\\Guarded";
// Distinctive enough that finding it in a file's bytes means the value was written there.
constexpr const char* k_secret = "secret-text-7f3a";

class RegistryReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string root = qm_test::private_environment_root("platform_registry_readers");
    folder_ = root + "/tmp/hive-XXXXXX";
    // The X characters are replaced inside folder_ itself, so the hive paths must be built after
    // this call.
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    hive_ = folder_ + "/machine.db3";
    ::setenv("QUILLMERE_MACHINE_HIVE", hive_.c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code does not throw when the folder cannot be removed.
    std::filesystem::remove_all(folder_, ignored);
  }

  // Creates the key if it is missing and opens it otherwise. A failed ASSERT here leaves this
  // helper but not the test that called it.
  void set_text(const std::wstring& path, const wchar_t* name, const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::wstring wide = win::utf8_to_wide(text);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                             static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void guard(const std::vector<std::wstring>& readers) {
    HKEY key = nullptr;
    // The key is opened, not created, so it must exist before it can be guarded. Full access
    // includes WRITE_DAC, which setting the list needs.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, k_guarded.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ASSERT_EQ(win::set_key_readers(key, readers), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // What a process of another identity reads, through the helper program.
  static std::string read_as(const std::string& sid, const char* elevated, const std::string& key, const char* value) {
    // env sets the account and elevation for the child alone; this process keeps its own. The line
    // that comes back is "value" with the text, or "open" with the error code.
    qm_testing::child_process child({"/usr/bin/env", "QUILLMERE_USER_SID=" + sid, std::string("QUILLMERE_ELEVATED=") + elevated,
                                  QM_KERNEL_HELPER, "reg-get", key, value});
    std::string line = child.read_line();
    child.wait_exit();
    return line;
  }
  bool file_holds(const std::string& file, const std::string& needle) {
    std::ifstream in(file, std::ios::binary);
    // A file that does not exist reads as empty, so false can also mean there is no such file.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string utf16;
    // Builds the text as little-endian UTF-16, where an ASCII character is followed by a zero
    // byte: "ab" becomes 61 00 62 00. Both this and the plain form are searched for.
    for (char c : needle) {
      utf16 += c;
      utf16 += '\0';
    }
    return bytes.find(utf16) != std::string::npos || bytes.find(needle) != std::string::npos;
  }

  std::string folder_;
  std::string hive_;
};

TEST_F(RegistryReaders, OnlyListedAccountsAndElevatedCallersReadAGuardedKey) {
  set_text(k_guarded, L"Public", "before");
  set_text(k_guarded + L"\\Login", L"Password", k_secret);
  // The list is set on the parent alone; the rows for Login show that it covers the key below as
  // well.
  guard({L"S-1-5-18", L"S-1-5-32-544", L"S-1-5-21-1-2-3-4242"});
  // The listed account reads both keys, a stranger gets error 5 (access denied) at the open, and
  // the same stranger gets through once elevated.
  struct reader {
    const char* sid;
    const char* elevated;
    const char* key;
    std::string seen;
  } readers[] = {
      {"S-1-5-21-1-2-3-4242", "0", "SOFTWARE\\Guarded\\Login", std::string("value ") + k_secret},
      {"S-1-5-21-1-2-3-4242", "0", "SOFTWARE\\Guarded", "value before"},
      {"S-1-5-21-9-9-9-1000", "0", "SOFTWARE\\Guarded\\Login", "open 5"},
      {"S-1-5-21-9-9-9-1000", "0", "SOFTWARE\\Guarded", "open 5"},
      {"S-1-5-21-9-9-9-1000", "1", "SOFTWARE\\Guarded\\Login", std::string("value ") + k_secret},
  };
  // Public lies on the guarded key and Password on Login, so the value name follows from the key.
  // The std::string makes this a comparison of text, not of pointers.
  for (const auto& r : readers)
    EXPECT_EQ(read_as(r.sid, r.elevated, r.key, r.key == std::string("SOFTWARE\\Guarded") ? "Public" : "Password"), r.seen)
        << r.sid << " elevated " << r.elevated << " " << r.key;
  HKEY key = nullptr;
  std::optional<std::vector<std::wstring>> list;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (k_guarded + L"\\Login").c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  ASSERT_EQ(win::get_key_readers(key, list), ERROR_SUCCESS);
  ASSERT_TRUE(list.has_value()) << "a sub-key falls under its parent's list";
  EXPECT_EQ(list->size(), 3u);
  RegCloseKey(key);
}

TEST_F(RegistryReaders, GuardedValuesLeaveTheWorldReadableHiveFile) {
  set_text(k_guarded + L"\\Login", L"Password", k_secret);
  guard({L"S-1-5-18"});
  // Begins with the same secret, so one search finds the earlier and the later value alike.
  set_text(k_guarded, L"Later", std::string(k_secret) + "-later");
  // Written after the list and before it: neither is in the hive file or its log.
  EXPECT_FALSE(file_holds(hive_, k_secret));
  EXPECT_FALSE(file_holds(hive_ + "-wal", k_secret));
  // A recent write may still be in the log and not yet in the main file, so either place will do.
  EXPECT_TRUE(file_holds(hive_ + ".private", k_secret) || file_holds(hive_ + ".private-wal", k_secret));
  struct stat st{};
  ASSERT_EQ(::stat((hive_ + ".private").c_str(), &st), 0);
  // The mask drops the file type and leaves the permissions: read and write for the owner, nothing
  // for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Deleting the tree takes the private values along.
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, k_guarded.c_str()), ERROR_SUCCESS);
  // Same path as before, so a list left over from the deleted key would block the read below.
  set_text(k_guarded, L"Fresh", "open");
  EXPECT_EQ(read_as("S-1-5-21-9-9-9-1000", "0", "SOFTWARE\\Guarded", "Fresh"), "value open")
      << "a key made again is not guarded";
}

TEST_F(RegistryReaders, SettingAListNeedsElevationAndAMachineKey) {
  set_text(k_guarded, L"Public", "x");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, k_guarded.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(win::set_key_readers(key, {L"S-1-5-18"}), ERROR_ACCESS_DENIED) << "a read-only handle has no WRITE_DAC";
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, k_guarded.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  {
    win::scoped_elevation plain_user(false);
    // The handle was opened with full access before elevation was dropped, so the refusal shows
    // that the caller is checked at this call too, not just at the open.
    EXPECT_EQ(win::set_key_readers(key, {L"S-1-5-18"}), ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(win::set_key_readers(key, {L"S-1-5;18"}), ERROR_INVALID_PARAMETER);
  // A predefined root is refused even though it is the machine's.
  EXPECT_EQ(win::set_key_readers(HKEY_LOCAL_MACHINE, {L"S-1-5-18"}), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
  HKEY user = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Mine", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &user, nullptr),
            ERROR_SUCCESS);
  // This handle has full access, so what is refused is the key being the user's.
  EXPECT_EQ(win::set_key_readers(user, {L"S-1-5-18"}), ERROR_INVALID_PARAMETER);
  RegCloseKey(user);
}

}  // namespace
