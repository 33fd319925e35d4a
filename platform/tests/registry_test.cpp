// The registry over SQLite hives: keys, typed values with Windows bytes, elevation, sharing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/tests/child_process.h"
#include "platform/windows.h"

namespace {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm-registry-test-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "0", 1);
  }
  void TearDown() override {
    ::unsetenv("QUILLMERE_ELEVATED");
    std::filesystem::remove_all(folder_);
  }
  HKEY create(HKEY root, const wchar_t* path, REGSAM access = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, disposition),
              ERROR_SUCCESS);
    return key;
  }
  // The bytes the hive file keeps for a value, read from the database itself.
  std::vector<unsigned char> stored_bytes(const std::string& hive, const std::string& value_name) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(hive.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT data FROM reg_values WHERE name = ?", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, value_name.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<unsigned char> bytes;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 0));
      bytes.assign(data, data + sqlite3_column_bytes(stmt, 0));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return bytes;
  }
  std::string folder_;
};

TEST_F(Registry, KeysAreCreatedOnceAndFoundWithoutRegardToCase) {
  DWORD disposition = 0;
  HKEY key = create(HKEY_CURRENT_USER, L"Software\\Quillmere\\Login", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  key = create(HKEY_CURRENT_USER, L"SOFTWARE\\quillmere\\LOGIN", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);
  HKEY opened = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"software\\QUILLMERE", 0, KEY_READ, &opened), ERROR_SUCCESS);
  HKEY child = nullptr;
  EXPECT_EQ(RegOpenKeyExW(opened, L"login", 0, KEY_READ, &child), ERROR_SUCCESS);
  RegCloseKey(child);
  EXPECT_EQ(RegOpenKeyExW(opened, L"Missing", 0, KEY_READ, &child), ERROR_FILE_NOT_FOUND);
  RegCloseKey(opened);
  EXPECT_EQ(RegCloseKey(opened), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, StringsAreKeptAsUtf16WithTheirTerminator) {
  HKEY key = create(HKEY_CURRENT_USER, L"Software\\Test");
  const wchar_t text[] = L"caf\u00e9 \U0001F600";
  ASSERT_EQ(RegSetValueExW(key, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)), ERROR_SUCCESS);
  // Six characters, one of them outside the BMP: seven UTF-16 units and the terminator.
  auto bytes = stored_bytes(folder_ + "/user/user.db3", "Text");
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(bytes[6], 0xE9);
  EXPECT_EQ(bytes[7], 0x00);
  EXPECT_EQ(bytes[10], 0x3D);  // high surrogate D83D, little-endian
  EXPECT_EQ(bytes[11], 0xD8);
  EXPECT_EQ(bytes[14], 0);
  EXPECT_EQ(bytes[15], 0);

  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(key, L"TEXT", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, sizeof(text));
  wchar_t small[4];
  DWORD small_size = sizeof(small);
  EXPECT_EQ(RegQueryValueExW(key, L"Text", nullptr, &type, reinterpret_cast<BYTE*>(small), &small_size), ERROR_MORE_DATA);
  EXPECT_EQ(small_size, sizeof(text));
  wchar_t buffer[40] = {};
  DWORD buffer_size = sizeof(buffer);
  ASSERT_EQ(RegQueryValueExW(key, L"text", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &buffer_size), ERROR_SUCCESS);
  EXPECT_EQ(buffer_size, sizeof(text));
  EXPECT_EQ(std::wstring(buffer), text);
  RegCloseKey(key);
}

TEST_F(Registry, OtherTypesKeepTheirBytes) {
  HKEY key = create(HKEY_CURRENT_USER, L"Software\\Test");
  DWORD dword = 0x12345678;
  ULONGLONG qword = 0x1122334455667788ull;
  const BYTE binary[] = {0, 1, 2, 0, 255};
  const wchar_t multi[] = L"one\0two\0";
  ASSERT_EQ(RegSetValueExW(key, L"D", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"Q", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&qword), 8), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"B", 0, REG_BINARY, binary, sizeof(binary)), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"M", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof(multi)), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(L"default"), 8 * sizeof(wchar_t)),
            ERROR_SUCCESS);
  EXPECT_EQ(stored_bytes(folder_ + "/user/user.db3", "M").size(), 18u);

  struct expected {
    const wchar_t* name;
    DWORD type;
    std::vector<BYTE> bytes;
  };
  auto as_bytes = [](const void* p, std::size_t n) {
    return std::vector<BYTE>(static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n);
  };
  std::vector<expected> cases = {
      {L"D", REG_DWORD, as_bytes(&dword, 4)},
      {L"Q", REG_QWORD, as_bytes(&qword, 8)},
      {L"B", REG_BINARY, as_bytes(binary, sizeof(binary))},
      {L"m", REG_MULTI_SZ, as_bytes(multi, sizeof(multi))},
      {L"", REG_SZ, as_bytes(L"default", 8 * sizeof(wchar_t))},
  };
  for (const auto& c : cases) {
    BYTE buffer[128];
    DWORD type = 0, size = sizeof(buffer);
    ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(std::vector<BYTE>(buffer, buffer + size), c.bytes);
  }
  // Setting a value again replaces its type and data.
  ASSERT_EQ(RegSetValueExW(key, L"d", 0, REG_BINARY, binary, 2), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(key, L"D", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 2u);
  RegCloseKey(key);
}

TEST_F(Registry, DeletedValuesAreMissing) {
  HKEY key = create(HKEY_CURRENT_USER, L"Software\\Test");
  DWORD one = 1;
  RegSetValueExW(key, L"Gone", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
  EXPECT_EQ(RegDeleteValueW(key, L"GONE"), ERROR_SUCCESS);
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExW(key, L"Gone", nullptr, nullptr, reinterpret_cast<BYTE*>(&one), &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(key, L"Gone"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(Registry, AccessRightsOfTheHandleApply) {
  HKEY key = create(HKEY_CURRENT_USER, L"Software\\Test", KEY_READ);
  DWORD one = 1;
  EXPECT_EQ(RegSetValueExW(key, L"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(key, L"V"), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  HKEY write_only = create(HKEY_CURRENT_USER, L"Software\\Test", KEY_SET_VALUE);
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExW(write_only, L"V", nullptr, nullptr, reinterpret_cast<BYTE*>(&one), &size), ERROR_ACCESS_DENIED);
  RegCloseKey(write_only);
}

TEST_F(Registry, MachineHiveWritesNeedElevation) {
  HKEY key = nullptr;
  // Nothing there yet: even a read-only create must make the key, which needs elevation.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\UniquePCID", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/machine/machine.db3"));

  ::setenv("QUILLMERE_ELEVATED", "1", 1);
  key = create(HKEY_LOCAL_MACHINE, L"Software\\UniquePCID");
  const wchar_t id[] = L"0a1b2c3d-0000-4000-8000-000000000000";
  ASSERT_EQ(RegSetValueExW(key, L"PCID", 0, REG_SZ, reinterpret_cast<const BYTE*>(id), sizeof(id)), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(stored_bytes(folder_ + "/machine/machine.db3", "PCID").size(), 74u);

  ::setenv("QUILLMERE_ELEVATED", "0", 1);
  key = create(HKEY_LOCAL_MACHINE, L"Software\\UniquePCID", KEY_READ);
  wchar_t buffer[40];
  DWORD size = sizeof(buffer);
  ASSERT_EQ(RegQueryValueExW(key, L"PCID", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(buffer), id);
  EXPECT_EQ(RegSetValueExW(key, L"PCID", 0, REG_SZ, reinterpret_cast<const BYTE*>(id), sizeof(id)), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  HKEY writable = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\UniquePCID", 0, KEY_ALL_ACCESS, &writable), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Other", 0, nullptr, 0, KEY_READ, nullptr, &writable, nullptr),
            ERROR_ACCESS_DENIED);
  // The user's hive is another store.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\UniquePCID", 0, KEY_READ, &writable), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, SeveralProcessesWriteOneHive) {
  std::vector<std::unique_ptr<qm_test::child_process>> writers;
  for (int i = 0; i < 4; ++i) {
    writers.push_back(std::make_unique<qm_test::child_process>(
        std::vector<std::string>{QM_KERNEL_HELPER, "reg-set", "w" + std::to_string(i), "25"}));
    ASSERT_EQ(writers.back()->read_line(), "ready");
  }
  for (auto& w : writers) w->close_stdin();
  for (auto& w : writers) EXPECT_EQ(w->read_line(), "done");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\QuillmereTest", 0, KEY_READ, &key), ERROR_SUCCESS);
  int found = 0;
  for (int w = 0; w < 4; ++w)
    for (DWORD i = 0; i < 25; ++i) {
      DWORD value = 0, size = 4;
      std::wstring name = L"w" + std::to_wstring(w) + L"_" + std::to_wstring(i);
      if (RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
          value == i)
        ++found;
    }
  EXPECT_EQ(found, 100);
  RegCloseKey(key);
}

TEST_F(Registry, BadArguments) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(0x12340), L"x", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"\\Software", 0, KEY_READ, &key), ERROR_BAD_PATHNAME);
  SetLastError(1234);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Nope", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetLastError(), 1234u);  // results come back as the return value only
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

}  // namespace
