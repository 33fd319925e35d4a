// The registry over SQLite hives: keys, typed values with Windows bytes, elevation, sharing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/process/child_process.h"
#include "platform/windows.h"

namespace {

// Runs the registry calls in this process against hive files in a fresh temporary folder, and
// cross-checks them through raw SQLite and helper processes. The fixture names the hive paths in
// the environment before a test's first call. The hives themselves appear on demand, so a test can
// also plant its own file there first. Tests take handles from create, set and query values
// through them, and read stored_bytes where the kept form matters. The contention tests share
// hammer, whose children must reach the same hive as this process. Elevation is an environment
// variable too, which one test flips midway, so each test starts from "0".
class Registry : public ::testing::Test {
 protected:
  // Neither the "user" nor the "machine" folder is made here: the registry has to create them with
  // the hive. Tests that plant a hive file make the folder themselves.
  void SetUp() override {
    // A writable array, because mkdtemp replaces the six X characters in place and returns the
    // same pointer.
    char pattern[] = "/tmp/qm-registry-test-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "0", 1);
  }
  void TearDown() override {
    ::unsetenv("QUILLMERE_ELEVATED");
    // Removing the whole folder also takes any side files SQLite keeps next to a hive, such as its
    // write-ahead log.
    std::filesystem::remove_all(folder_);
  }
  // Opens the key or makes it with every missing key on its path. The caller owns the handle and
  // closes it. The check is an EXPECT because gtest's ASSERT macros return without a value and so
  // cannot stand in a function that returns one.
  HKEY create(HKEY root, const wchar_t* path, REGSAM access = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, disposition),
              ERROR_SUCCESS);
    return key;
  }
  // The bytes the hive file keeps for a value, read from the database itself.
  std::vector<unsigned char> stored_bytes(const std::string& hive, const std::string& value_name) {
    sqlite3* db = nullptr;
    // Read-only, so that looking at a hive can neither create nor change it. A missing file, a
    // missing value and a value without data all end as an empty vector, which is why callers
    // check the size.
    sqlite3_open_v2(hive.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    // Looks for the name as it was spelled when set, not for its folded form, and does not ask for
    // the key. The value name must therefore be unique in the hive and passed in the same case.
    sqlite3_prepare_v2(db, "SELECT data FROM reg_values WHERE name = ?", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, value_name.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<unsigned char> bytes;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      // SQLite owns this memory and may free it at the next step or finalize, so the bytes are
      // copied before the statement goes.
      auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 0));
      bytes.assign(data, data + sqlite3_column_bytes(stmt, 0));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return bytes;
  }
  // Starts writers that each set `count` values, all at once, and checks every value afterwards.
  void hammer(int writers, int count) {
    std::vector<std::unique_ptr<qm_testing::child_process>> children;
    for (int i = 0; i < writers; ++i) {
      // The first argument after the command is the prefix of the value names and the second the
      // number of values: writer 2 of count 25 sets w2_0 to w2_24.
      children.push_back(std::make_unique<qm_testing::child_process>(
          std::vector<std::string>{QM_KERNEL_HELPER, "reg-set", "w" + std::to_string(i), std::to_string(count)}));
      // Each child reports once it is up and then waits on its standard input, so the time taken
      // to start processes does not spread the writers out.
      ASSERT_EQ(children.back()->read_line(), "ready");
    }
    // The end of its input is a child's signal to start. Closing all of them in one tight loop
    // makes the writers overlap.
    for (auto& c : children) c->close_stdin();
    // All writers must have finished before the values are counted; a child that is done early
    // just has its line waiting to be read.
    for (auto& c : children) EXPECT_EQ(c->read_line(), "done");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\QuillmereTest", 0, KEY_READ, &key), ERROR_SUCCESS);
    int found = 0;
    for (int w = 0; w < writers; ++w)
      for (DWORD i = 0; i < static_cast<DWORD>(count); ++i) {
        // Both are set afresh for every name, since a query overwrites the size. For i = 0 the
        // starting value already matches, so there the returned status alone proves the write.
        DWORD value = 0, size = 4;
        std::wstring name = L"w" + std::to_wstring(w) + L"_" + std::to_wstring(i);
        // Hits are counted instead of asserted one by one, so a failure shows in a single number
        // how many writes were lost.
        if (RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) ==
                ERROR_SUCCESS &&
            value == i)
          ++found;
      }
    // For hammer(4, 25) this is 100 values, w0_0 to w3_24, each holding its own index.
    EXPECT_EQ(found, writers * count);
    RegCloseKey(key);
  }
  // The temporary folder of the running test; both hive paths are built from it.
  std::string folder_;
};

TEST_F(Registry, KeysAreCreatedOnceAndFoundWithoutRegardToCase) {
  DWORD disposition = 0;
  // One call makes the three keys of the path. The disposition speaks of the last one, and the
  // parents are opened on their own further down.
  HKEY key = create(HKEY_CURRENT_USER, L"Software\\Quillmere\\Login", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  // The same path in other letter cases must lead to the existing key, so the disposition changes
  // from created to opened.
  key = create(HKEY_CURRENT_USER, L"SOFTWARE\\quillmere\\LOGIN", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);
  HKEY opened = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"software\\QUILLMERE", 0, KEY_READ, &opened), ERROR_SUCCESS);
  HKEY child = nullptr;
  // The path is relative to the opened key, so a handle works as a root just like the predefined
  // ones.
  EXPECT_EQ(RegOpenKeyExW(opened, L"login", 0, KEY_READ, &child), ERROR_SUCCESS);
  RegCloseKey(child);
  EXPECT_EQ(RegOpenKeyExW(opened, L"Missing", 0, KEY_READ, &child), ERROR_FILE_NOT_FOUND);
  RegCloseKey(opened);
  // A closed handle must be recognised as dead, not closed a second time.
  EXPECT_EQ(RegCloseKey(opened), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, StringsAreKeptAsUtf16WithTheirTerminator) {
  HKEY key = create(HKEY_CURRENT_USER, L"Software\\Test");
  // With the four-byte wchar_t of Linux the emoji is a single element, so the array has seven
  // elements with its terminator, 28 bytes, while the hive keeps 16.
  const wchar_t text[] = L"caf\u00e9 \U0001F600";
  ASSERT_EQ(RegSetValueExW(key, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)), ERROR_SUCCESS);
  // Six characters, one of them outside the BMP: seven UTF-16 units and the terminator.
  auto bytes = stored_bytes(folder_ + "/user/user.db3", "Text");
  // Eight UTF-16 units of two bytes each.
  ASSERT_EQ(bytes.size(), 16u);
  // The é is the fourth unit, at offset 3 * 2 = 6, and U+00E9 is stored low byte first. The
  // emoji's pair starts at unit 5, offset 10, and the terminator is unit 7, offset 14.
  EXPECT_EQ(bytes[6], 0xE9);
  EXPECT_EQ(bytes[7], 0x00);
  EXPECT_EQ(bytes[10], 0x3D);  // high surrogate D83D, little-endian
  EXPECT_EQ(bytes[11], 0xD8);
  EXPECT_EQ(bytes[14], 0);
  EXPECT_EQ(bytes[15], 0);

  DWORD type = 0, size = 0;
  // Without a data buffer the query reports only type and size, which is how a caller learns how
  // much to allocate.
  ASSERT_EQ(RegQueryValueExW(key, L"TEXT", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // The size is that of the caller's wide string, not of the UTF-16 bytes in the hive: the
  // conversion must not show through the API.
  EXPECT_EQ(size, sizeof(text));
  // Four elements cannot hold the seven of the text. The call must refuse and put the needed size
  // in small_size.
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
  // The literal adds its own terminator to the two written out, giving the empty string that ends
  // a REG_MULTI_SZ list: nine elements in all.
  const wchar_t multi[] = L"one\0two\0";
  ASSERT_EQ(RegSetValueExW(key, L"D", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"Q", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&qword), 8), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"B", 0, REG_BINARY, binary, sizeof(binary)), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"M", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof(multi)), ERROR_SUCCESS);
  // A null name sets the key's default value. The table below reads it back under the empty name,
  // so both must mean the same value.
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(L"default"), 8 * sizeof(wchar_t)),
            ERROR_SUCCESS);
  // Nine units of two bytes: string lists are converted to UTF-16 like single strings.
  EXPECT_EQ(stored_bytes(folder_ + "/user/user.db3", "M").size(), 18u);

  // What a query of each name has to return, in the bytes the caller sees.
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
  // The buffer is larger than any case needs, and the query cuts size down to the real length.
  // Comparing vectors therefore checks the length as well as the content.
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
  // The two bytes of the new binary value, not the four of the DWORD it replaced; the lower-case
  // "d" addressed the same value.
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
  // Deleting a value that is already gone is reported, not passed over as a success.
  EXPECT_EQ(RegDeleteValueW(key, L"Gone"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(Registry, AccessRightsOfTheHandleApply) {
  // The key does not exist yet, and a read-only request still makes it: in the user's hive the
  // requested rights limit the handle, not the creation.
  HKEY key = create(HKEY_CURRENT_USER, L"Software\\Test", KEY_READ);
  DWORD one = 1;
  EXPECT_EQ(RegSetValueExW(key, L"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_ACCESS_DENIED);
  // No value V was ever stored, yet the answer is "denied" and not "not found", so the rights are
  // checked before the value is looked up.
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
  // A refused create must not leave an empty machine hive behind.
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/machine/machine.db3"));

  ::setenv("QUILLMERE_ELEVATED", "1", 1);
  // The variable was changed within this process, so the registry has to look at it again and
  // cannot keep the answer from the first call.
  key = create(HKEY_LOCAL_MACHINE, L"Software\\UniquePCID");
  const wchar_t id[] = L"0a1b2c3d-0000-4000-8000-000000000000";
  ASSERT_EQ(RegSetValueExW(key, L"PCID", 0, REG_SZ, reinterpret_cast<const BYTE*>(id), sizeof(id)), ERROR_SUCCESS);
  RegCloseKey(key);
  // The identifier has 36 characters; with the terminator that is 37 units, or 74 bytes.
  EXPECT_EQ(stored_bytes(folder_ + "/machine/machine.db3", "PCID").size(), 74u);

  ::setenv("QUILLMERE_ELEVATED", "0", 1);
  // Now that the key exists, a create with read access only opens it, and that needs no elevation.
  key = create(HKEY_LOCAL_MACHINE, L"Software\\UniquePCID", KEY_READ);
  wchar_t buffer[40];
  DWORD size = sizeof(buffer);
  ASSERT_EQ(RegQueryValueExW(key, L"PCID", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(buffer), id);
  EXPECT_EQ(RegSetValueExW(key, L"PCID", 0, REG_SZ, reinterpret_cast<const BYTE*>(id), sizeof(id)), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  HKEY writable = nullptr;
  // Asking for write rights fails at the open itself, before any write is tried.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\UniquePCID", 0, KEY_ALL_ACCESS, &writable), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Other", 0, nullptr, 0, KEY_READ, nullptr, &writable, nullptr),
            ERROR_ACCESS_DENIED);
  // The user's hive is another store.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\UniquePCID", 0, KEY_READ, &writable), ERROR_FILE_NOT_FOUND);
}

// A quick form of the contention tests below: four writers with 25 values each.
TEST_F(Registry, SeveralProcessesWriteOneHive) { hammer(4, 25); }

TEST_F(Registry, BadArguments) {
  HKEY key = nullptr;
  // A number that is neither a predefined root nor a handle given out by the registry.
  EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(0x12340), L"x", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"\\Software", 0, KEY_READ, &key), ERROR_BAD_PATHNAME);
  // A marker value, so that the check after the failing open shows whether the call touched the
  // thread's last error.
  SetLastError(1234);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Nope", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetLastError(), 1234u);  // results come back as the return value only
  // A predefined root may be closed like any other handle.
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

}  // namespace

namespace {

// Names as a registry stores them: upper-cased through one fixed table in every process.
class RegistryNames : public Registry {};

TEST_F(RegistryNames, AKeyMadeUnderAnotherLocaleIsFoundUnderThisOne) {
  // This process never sets a locale (it keeps "C"); the helper takes its locale from LC_ALL as
  // programs that call setlocale(LC_ALL, "") do.
  int tried = 0;
  for (const char* locale : {"C.UTF-8", "tr_TR.UTF-8", "C"}) {
    ::setenv("LC_ALL", locale, 1);
    // The locale's name is part of the path, so each round makes its own key and cannot find one
    // from an earlier round. LC_ALL is set only around the start of the helper.
    qm_testing::child_process maker({QM_KERNEL_HELPER, "reg-set-in-locale",
                                  std::string("Software\\Caf\u00e9\\") + locale + "\\\u00ff\u0131", "N\u00e4me"});
    ::unsetenv("LC_ALL");
    std::string said = maker.read_line();
    EXPECT_EQ(maker.wait_exit(), 0) << locale;
    // A locale that is not installed is skipped; the count at the end makes sure that enough
    // rounds were really run.
    if (said == "no-locale") continue;
    ++tried;
    ASSERT_EQ(said.rfind("made in", 0), 0u) << locale << ": " << said;
    // Either case of every letter finds it.
    std::wstring place = win::utf8_to_wide(locale);
    // The second spelling is the difficult one: ÿ (U+00FF) has its capital outside Latin-1, at
    // U+0178, and the dotless ı (U+0131) becomes a plain I. Turkish rules for i and ı must not
    // change the outcome.
    for (const std::wstring& path : {L"software\\caf\u00e9\\" + place + L"\\\u00ff\u0131",
                                     L"SOFTWARE\\CAF\u00c9\\" + place + L"\\\u0178I"}) {
      HKEY key = nullptr;
      ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS) << said;
      for (const wchar_t* name : {L"n\u00e4me", L"N\u00c4ME"}) {
        wchar_t text[16] = {};
        DWORD size = sizeof(text);
        EXPECT_EQ(RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS)
            << said;
        EXPECT_STREQ(text, L"made");
      }
      RegCloseKey(key);
    }
  }
  // At least two locales must have been tried, otherwise nothing was compared across locales.
  EXPECT_GE(tried, 2);
}

TEST_F(RegistryNames, AHiveWrittenWithLocaleFoldedNamesIsFoldedAgain) {
  // The first layout folded only ASCII in the "C" locale: "Café" was kept as "CAFé".
  std::string hive = folder_ + "/user/user.db3";
  // SQLite creates a missing database file but not the folder it lies in.
  std::filesystem::create_directories(folder_ + "/user");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(hive.c_str(), &db), SQLITE_OK);
  // Plants a key and a value whose folded names keep the é in lower case. The value has type 4,
  // REG_DWORD, and its bytes 07 00 00 00 are 7 in little-endian order.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE reg_keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL, "
                         "folded TEXT NOT NULL, UNIQUE(parent, folded));"
                         "CREATE TABLE reg_values(key INTEGER NOT NULL, name TEXT NOT NULL, folded TEXT NOT NULL, "
                         "type INTEGER NOT NULL, data BLOB, PRIMARY KEY(key, folded));"
                         "INSERT INTO reg_keys VALUES(1, 0, 'Caf\xc3\xa9', 'CAF\xc3\xa9');"
                         "INSERT INTO reg_values VALUES(1, '\xc3\xa9t\xc3\xa9', '\xc3\xa9T\xc3\xa9', 4, x'07000000');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  HKEY key = nullptr;
  // The É of this path folds to itself and would never match the planted "CAFé", so the open
  // succeeds only if the stored names were folded anew. The value below needs the same.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"caf\u00c9", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD value = 0, size = sizeof(value);
  EXPECT_EQ(RegQueryValueExW(key, L"\u00c9T\u00c9", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 7u);
  RegCloseKey(key);
}

// Several processes writing one hive at once: every write lands, however long a writer waits.
class RegistryContention : public Registry {};

// 10,000 writes in all, each of which must be found afterwards.
TEST_F(RegistryContention, TwoProcessesLoseNoWrite) { hammer(2, 5000); }

TEST_F(RegistryContention, EightProcessesLoseNoWrite) { hammer(8, 1000); }

// A writer kept waiting longer than any fixed time-out (ten seconds once) still writes, and
// reports no corruption meanwhile.
TEST_F(RegistryContention, AWriterWaitsForALongTransactionInsteadOfFailing) {
  // Creates the hive before the writer starts, so that the lock below is taken on the file and
  // layout the writer will use.
  HKEY key = create(HKEY_CURRENT_USER, L"Software\\QuillmereTest");
  RegCloseKey(key);
  qm_testing::child_process writer({QM_KERNEL_HELPER, "reg-set", "late", "1"});
  ASSERT_EQ(writer.read_line(), "ready");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder_ + "/user/user.db3").c_str(), &db), SQLITE_OK);
  // IMMEDIATE takes the write lock at once. A plain BEGIN would wait for the first write and block
  // nobody.
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The writer is let go only when the lock is held; in the other order it could finish before
  // having to wait.
  writer.close_stdin();
  std::this_thread::sleep_for(std::chrono::milliseconds(10500));
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(writer.read_line(), "done");
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\QuillmereTest", 0, KEY_READ, &key), ERROR_SUCCESS);
  // Starts at 1 because the value expected from the writer is 0, so an untouched variable cannot
  // pass for a result.
  DWORD value = 1, size = 4;
  EXPECT_EQ(RegQueryValueExW(key, L"late_0", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 0u);
  RegCloseKey(key);
}

TEST_F(Registry, HivesUseAWriteAheadLog) {
  HKEY key = create(HKEY_CURRENT_USER, L"Software\\Test");
  RegCloseKey(key);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((folder_ + "/user/user.db3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(Registry, ADamagedHiveIsReportedAsCorrupt) {
  std::filesystem::create_directories(folder_ + "/user");
  // 4096 bytes without SQLite's file header. The temporary stream closes at the end of the
  // statement, so the content is on file before the registry opens it.
  std::ofstream(folder_ + "/user/user.db3", std::ios::binary) << std::string(4096, 'x');
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_REGISTRY_CORRUPT);
}

// Enumeration and deletion of whole trees.
class RegistryTrees : public Registry {
 protected:
  // A failed ASSERT leaves only this helper; the calling test goes on.
  void set_dword(HKEY key, const wchar_t* name, DWORD value) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
  }
  // Walks the index upwards until the registry reports the end. The length is set again for each
  // name because the call replaces the capacity, which counts the terminator, with the name's
  // length, which does not.
  std::vector<std::wstring> sub_keys(HKEY key) {
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD chars = 256;
      LSTATUS status = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(status, ERROR_SUCCESS);
      // Leaves the loop on any other error too, since an error that came back for every index
      // would keep it running for ever.
      if (status != ERROR_SUCCESS) break;
      EXPECT_EQ(chars, std::wcslen(name));
      names.push_back(name);
    }
    return names;
  }
};

TEST_F(RegistryTrees, SubKeysComeInTheOrderOfTheirUpperCasedNames) {
  HKEY root = create(HKEY_CURRENT_USER, L"Software\\Tree");
  // The last path makes two keys, but only "gamma" is a direct child of the root and appears in
  // the list.
  for (const wchar_t* name : {L"beta", L"Alpha", L"_under", L"\u00e9clair", L"Zulu", L"gamma\\deeper"})
    RegCloseKey(create(root, name));
  // The underscore (0x5F) sorts after "Z" (0x5A) but before "a" (0x61), so its place after "Zulu"
  // shows that upper-cased names are compared, while the names come back as they were spelled.
  EXPECT_EQ(sub_keys(root), (std::vector<std::wstring>{L"Alpha", L"beta", L"gamma", L"Zulu", L"_under", L"\u00e9clair"}));

  wchar_t small[5];
  DWORD chars = 5;  // "Alpha" needs six with its terminator
  EXPECT_EQ(RegEnumKeyExW(root, 0, small, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(chars, 5u);
  chars = 6;
  // Filled beforehand, so that the empty class name is seen to be written by the call.
  wchar_t key_class[4] = L"xyz";
  DWORD class_chars = 4;
  FILETIME written{1, 1};
  wchar_t exact[6];
  EXPECT_EQ(RegEnumKeyExW(root, 0, exact, &chars, nullptr, key_class, &class_chars, &written), ERROR_SUCCESS);
  EXPECT_STREQ(exact, L"Alpha");
  EXPECT_EQ(chars, 5u);
  EXPECT_STREQ(key_class, L"");
  EXPECT_EQ(class_chars, 0u);
  chars = 6;
  // The six keys have the indexes 0 to 5, so 6 is the first one past the end.
  EXPECT_EQ(RegEnumKeyExW(root, 6, exact, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  HKEY values_only = nullptr;
  // The right to query values does not include the right to list sub-keys.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Tree", 0, KEY_QUERY_VALUE, &values_only), ERROR_SUCCESS);
  chars = 6;
  EXPECT_EQ(RegEnumKeyExW(values_only, 0, exact, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(values_only);
  RegCloseKey(root);
}

TEST_F(RegistryTrees, ValuesComeInTheOrderTheyWereFirstSet) {
  HKEY key = create(HKEY_CURRENT_USER, L"Software\\Values");
  set_dword(key, L"Zeta", 1);
  const wchar_t text[] = L"some text";
  ASSERT_EQ(RegSetValueExW(key, L"alpha", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)), ERROR_SUCCESS);
  set_dword(key, L"", 3);
  set_dword(key, L"ZETA", 4);  // a new value for the first name keeps its place

  struct row {
    const wchar_t* name;
    DWORD type;
    DWORD size;
  };
  // Setting "ZETA" changed the spelling and the data of the first value but not its position. The
  // default value takes its place in the order under an empty name.
  const row rows[] = {{L"ZETA", REG_DWORD, 4}, {L"alpha", REG_SZ, sizeof(text)}, {L"", REG_DWORD, 4}};
  DWORD index = 0;
  for (const auto& r : rows) {
    wchar_t name[32];
    DWORD chars = 32, type = 0;
    BYTE data[64];
    DWORD size = sizeof(data);
    ASSERT_EQ(RegEnumValueW(key, index, name, &chars, nullptr, &type, data, &size), ERROR_SUCCESS) << index;
    EXPECT_STREQ(name, r.name);
    EXPECT_EQ(chars, std::wcslen(r.name));
    EXPECT_EQ(type, r.type);
    EXPECT_EQ(size, r.size);
    ++index;
  }
  wchar_t name[32];
  DWORD chars = 32;
  EXPECT_EQ(RegEnumValueW(key, 3, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  // The size alone, a data buffer too small, a name buffer too small.
  DWORD size = 0;
  chars = 32;
  ASSERT_EQ(RegEnumValueW(key, 1, name, &chars, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, sizeof(text));
  BYTE small[4];
  size = sizeof(small);
  chars = 32;
  // The name fits here and only the data does not; the size then tells how much is needed.
  EXPECT_EQ(RegEnumValueW(key, 1, name, &chars, nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof(text));
  chars = 5;  // "alpha" needs six
  size = 64;
  BYTE data[64];
  EXPECT_EQ(RegEnumValueW(key, 1, name, &chars, nullptr, nullptr, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(chars, 5u);
  RegCloseKey(key);

  HKEY no_query = create(HKEY_CURRENT_USER, L"Software\\Values", KEY_SET_VALUE);
  chars = 32;
  EXPECT_EQ(RegEnumValueW(no_query, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(no_query);
}

TEST_F(RegistryTrees, DeletingATreeTakesEverythingBelowIt) {
  HKEY root = create(HKEY_CURRENT_USER, L"Software\\Doomed");
  set_dword(root, L"top", 1);
  // Makes the whole chain a, b and c, and keeps a handle to its far end for the checks after the
  // deletion.
  HKEY deep = create(root, L"a\\b\\c");
  set_dword(deep, L"deep", 2);
  RegCloseKey(create(root, L"a\\sibling"));
  RegCloseKey(create(HKEY_CURRENT_USER, L"Software\\Kept"));

  // The name is matched without regard to case, and everything below "a" goes, the sibling
  // included. The root's own value "top" stays.
  ASSERT_EQ(RegDeleteTreeW(root, L"A"), ERROR_SUCCESS);
  EXPECT_TRUE(sub_keys(root).empty());
  DWORD value = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(root, L"top", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  // A handle to a deleted key stays a deleted key, even once new keys are made.
  RegCloseKey(create(root, L"a\\b\\c"));
  RegCloseKey(create(HKEY_CURRENT_USER, L"Software\\New"));
  // The path a\b\c exists again, but the handle belongs to the key that was deleted. If a new key
  // could take over the old one's identity in the hive, this write would land in it.
  EXPECT_EQ(RegSetValueExW(deep, L"again", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_KEY_DELETED);
  wchar_t name[32];
  DWORD chars = 32;
  EXPECT_EQ(RegEnumKeyExW(deep, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  RegCloseKey(deep);
  EXPECT_EQ(RegDeleteTreeW(root, L"missing"), ERROR_FILE_NOT_FOUND);

  // Without a sub-key the key stays, emptied.
  ASSERT_EQ(RegDeleteTreeW(root, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(sub_keys(root).empty());
  // Emptying a key removes its own values as well as its sub-keys, while the handle to it stays
  // usable.
  EXPECT_EQ(RegQueryValueExW(root, L"top", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_FILE_NOT_FOUND);
  RegCloseKey(root);
  HKEY kept = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Kept", 0, KEY_READ, &kept), ERROR_SUCCESS);
  RegCloseKey(kept);

  HKEY read_only = create(HKEY_CURRENT_USER, L"Software", KEY_READ);
  EXPECT_EQ(RegDeleteTreeW(read_only, L"Kept"), ERROR_ACCESS_DENIED);
  RegCloseKey(read_only);
  // No key was made in the machine hive in this test, so the missing elevation is reported ahead
  // of the missing key.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software"), ERROR_ACCESS_DENIED);
}

}  // namespace
