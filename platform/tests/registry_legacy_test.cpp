// RegOpenKeyW and RegCreateKeyW with the rights the caller may have, SHDeleteKeyW, and the count of value reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/windows.h"

namespace {

// Runs the older registry calls, which take no access rights, against hives in a temporary folder
// made for the test. SetUp points both hive variables there, raises elevation just long enough to
// write one machine key, then drops it, so test bodies start as a plain user. A test that needs
// another machine key raises elevation itself and lowers it again. The tests then check which
// rights a key opened this way really carries by writing through it.
class RegistryLegacy : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the six X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/qm-registry-legacy-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, L"Software\\Existing", &key), ERROR_SUCCESS);
    set(key, L"name", L"machine");
    RegCloseKey(key);
    ::setenv("QUILLMERE_ELEVATED", "0", 1);
  }
  void TearDown() override {
    ::unsetenv("QUILLMERE_ELEVATED");
    std::filesystem::remove_all(folder_);
  }
  static LSTATUS set(HKEY key, const wchar_t* name, const wchar_t* text) {
    // The size is in bytes and includes the terminator: "machine" is 7 characters, so 8 times the
    // size of wchar_t.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t)));
  }
  // Any failure to open for reading counts as absent, a refused access as well as a missing key.
  static bool exists(HKEY root, const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }

  std::string folder_;
};

TEST_F(RegistryLegacy, TheUsersKeysOpenWithEveryRight) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\Quillmere\\Sync", &key), ERROR_SUCCESS);
  EXPECT_EQ(set(key, L"value", L"x"), ERROR_SUCCESS);
  RegCloseKey(key);
  // Opened afresh, the key must carry write rights too: the set and the delete below would fail on
  // a read-only handle.
  ASSERT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, L"Software\\Quillmere\\Sync", &key), ERROR_SUCCESS);
  EXPECT_EQ(set(key, L"value", L"y"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, L"value"), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, L"Software\\Missing", &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryLegacy, WithoutElevationTheMachinesKeysOpenForReadingOnly) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, L"Software\\Existing", &key), ERROR_SUCCESS);
  wchar_t text[32];
  // Goes in as the room in the buffer, in bytes, and comes back as the size of the value.
  DWORD size = sizeof(text);
  EXPECT_EQ(RegQueryValueExW(key, L"name", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  EXPECT_STREQ(text, L"machine");
  // The open itself succeeds with fewer rights; the refusal comes at the first write.
  EXPECT_EQ(set(key, L"name", L"changed"), ERROR_ACCESS_DENIED);
  RegCloseKey(key);

  ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, L"Software\\Existing", &key), ERROR_SUCCESS) << "an existing key opens";
  EXPECT_EQ(set(key, L"name", L"changed"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(key, L"name"), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  EXPECT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, L"Software\\New", &key), ERROR_ACCESS_DENIED);
  // The refused call must not have left the key behind.
  EXPECT_FALSE(exists(HKEY_LOCAL_MACHINE, L"Software\\New"));
  EXPECT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\Existing"), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, L"Software\\Existing"));
}

TEST_F(RegistryLegacy, SHDeleteKeyRemovesTheWholeTree) {
  HKEY key = nullptr;
  // Creates the missing parents too, so Tree gets two branches, A with B below it, and C.
  ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\Tree\\A\\B", &key), ERROR_SUCCESS);
  set(key, L"deep", L"value");
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\Tree\\C", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // The lower-case path finds the key, as key names ignore case.
  EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, L"software\\tree"), ERROR_SUCCESS);
  EXPECT_FALSE(exists(HKEY_CURRENT_USER, L"Software\\Tree"));
  EXPECT_TRUE(exists(HKEY_CURRENT_USER, L"Software"));
  EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Tree"), ERROR_FILE_NOT_FOUND);
  // An empty or null path would mean the root key itself, so it is refused.
  EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, L""), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(exists(HKEY_CURRENT_USER, L"Software")) << "the root key is never emptied";
}

TEST_F(RegistryLegacy, ClassesRootIsTheUsersClassesOverTheMachines) {
  ::setenv("QUILLMERE_ELEVATED", "1", 1);
  HKEY key = nullptr;
  // .txt is put in both hives and .log in the machine's alone, so the reads below show which hive
  // wins and which one fills in.
  ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.txt", &key), ERROR_SUCCESS);
  set(key, nullptr, L"machine");
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.log", &key), ERROR_SUCCESS);
  set(key, nullptr, L"machine");
  RegCloseKey(key);
  ::setenv("QUILLMERE_ELEVATED", "0", 1);
  ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\Classes\\.txt", &key), ERROR_SUCCESS);
  set(key, nullptr, L"user");
  RegCloseKey(key);

  // Reads the default value (null name) of a class. A key that does not open gives a marker text,
  // so it cannot be mistaken for an empty value.
  auto read = [](const wchar_t* path) {
    HKEY opened = nullptr;
    if (RegOpenKeyW(HKEY_CLASSES_ROOT, path, &opened) != ERROR_SUCCESS) return std::wstring(L"<missing>");
    wchar_t text[32] = {};
    DWORD size = sizeof(text);
    RegQueryValueExW(opened, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(opened);
    return std::wstring(text);
  };
  EXPECT_EQ(read(L".txt"), L"user");
  EXPECT_EQ(read(L".LOG"), L"machine");
  EXPECT_EQ(read(L".doc"), L"<missing>");
  HKEY machine_class = nullptr;
  // The open fails and machine_class stays null, so there is nothing to close.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L".log", 0, KEY_SET_VALUE, &machine_class), ERROR_ACCESS_DENIED)
      << "the machine's classes stay the machine's";
}

TEST_F(RegistryLegacy, ValueReadsAreCounted) {
  // Other tests in the same process may have read values before, so the difference is checked, not
  // the count itself.
  long before = win::registry_value_queries();
  DWORD size = 0;
  // The value does not exist, and the attempt counts all the same.
  RegQueryValueExW(HKEY_CURRENT_USER, L"nothing", nullptr, nullptr, nullptr, &size);
  RegQueryValueExW(HKEY_CURRENT_USER, L"nothing", nullptr, nullptr, nullptr, &size);
  EXPECT_EQ(win::registry_value_queries() - before, 2);
}

}  // namespace
