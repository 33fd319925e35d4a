// The registry exports over real hive files, and the program file of a process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "testing/process/child_process.h"
#include "platform/tests/com_test_support.h"
#include "shellutils/shellutils.h"

namespace {

// Win32 error 2 wrapped as an HRESULT: 0x8007 sets the failure bit and the Win32 facility, and the
// low half keeps the code. The value exports are compared with this form, while DeleteRegKey is
// compared with the bare 2 and 5.
constexpr HRESULT k_not_found = static_cast<HRESULT>(0x80070002);
constexpr HRESULT k_denied = static_cast<HRESULT>(0x80070005);

// Each test gets its own folder with a user and a machine hive path inside it, handed over through
// environment variables, and starts without elevation. Values written by one test are therefore
// not there for the next.
class RegistryExports : public ComBalance {
 protected:
  void SetUp() override {
    ComBalance::SetUp();
    char pattern[] = "/tmp/qm-shellutils-registry-XXXXXX";
    // mkdtemp writes the unique letters into the pattern itself, so the pattern has to be a
    // writable array and not a string literal.
    folder_ = ::mkdtemp(pattern);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "0", 1);
  }
  // This also runs after an ASSERT has ended a test early, so an elevation of 1 left behind by the
  // machine hive test is cleared here.
  void TearDown() override {
    ::unsetenv("QUILLMERE_ELEVATED");
    std::filesystem::remove_all(folder_);
    ComBalance::TearDown();
  }
  // The size is in bytes and includes the terminator, which is why one is added before
  // multiplying: "someone" is stored as 8 characters, not 7.
  static HRESULT set_text(HKEY root, LPCWSTR sub_key, LPCWSTR name, const std::wstring& text) {
    return ShellUtils::SetRegValue(root, sub_key, name, REG_SZ, text.c_str(),
                                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  // Looks at the hive through the registry API instead of the exports under test. Opening, unlike
  // creating, leaves a missing key missing. The value count is written only when the key exists
  // and a pointer was passed.
  static bool key_exists(HKEY root, LPCWSTR path, DWORD* values = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    if (values) {
      *values = 0;
      wchar_t name[64];
      DWORD chars = 64;
      // The running count doubles as the index of the next value, so the loop ends at the first
      // index that has none.
      while (RegEnumValueW(key, *values, name, &chars, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        ++*values;
        // RegEnumValueW replaces the capacity with the length of the name it found. Without the
        // reset, a longer name after a short one would fail with ERROR_MORE_DATA and end the count
        // early.
        chars = 64;
      }
    }
    RegCloseKey(key);
    return true;
  }

  std::string folder_;
};

TEST_F(RegistryExports, ValuesAreWrittenReadAndDeleted) {
  ASSERT_EQ(set_text(HKEY_CURRENT_USER, L"Software\\Quillmere\\Login", L"User", L"someone"), S_OK);
  DWORD type = 0, size = 0;
  ASSERT_EQ(ShellUtils::GetRegValue(HKEY_CURRENT_USER, L"Software\\Quillmere\\Login", L"User", &type, nullptr, &size),
            S_OK)
      << "a null buffer asks for the size";
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 8 * sizeof(wchar_t));
  wchar_t text[16] = {};
  // The size still holds the byte count from the query above, which is exactly the room the value
  // needs. The changed case of key and value name shows that lookups ignore case.
  ASSERT_EQ(ShellUtils::GetRegValue(HKEY_CURRENT_USER, L"software\\quillmere\\login", L"USER", &type, text, &size), S_OK);
  EXPECT_STREQ(text, L"someone");
  // Four bytes cannot hold the eight stored characters, so the read has to fail instead of cutting
  // the text.
  DWORD small = 4;
  EXPECT_EQ(ShellUtils::GetRegValue(HKEY_CURRENT_USER, L"Software\\Quillmere\\Login", L"User", &type, text, &small),
            HRESULT_FROM_WIN32(ERROR_MORE_DATA));

  DWORD number = 42;
  ASSERT_EQ(ShellUtils::SetRegValue(HKEY_CURRENT_USER, nullptr, L"AtTheRoot", REG_DWORD, &number, sizeof(number)), S_OK);
  DWORD read = 0;
  size = sizeof(read);
  ASSERT_EQ(ShellUtils::GetRegValue(HKEY_CURRENT_USER, nullptr, L"AtTheRoot", nullptr, &read, &size), S_OK);
  EXPECT_EQ(read, 42u) << "a null sub-key writes directly under the root";

  EXPECT_EQ(ShellUtils::DeleteRegValue(HKEY_CURRENT_USER, L"Software\\Quillmere\\Login", L"User"), S_OK);
  EXPECT_EQ(ShellUtils::GetRegValue(HKEY_CURRENT_USER, L"Software\\Quillmere\\Login", L"User", &type, nullptr, &size),
            k_not_found);
  // The key still exists and only the value is gone, yet the answer is the same as for a missing
  // key.
  EXPECT_EQ(ShellUtils::DeleteRegValue(HKEY_CURRENT_USER, L"Software\\Quillmere\\Login", L"User"), k_not_found);
  EXPECT_EQ(ShellUtils::GetRegValue(HKEY_CURRENT_USER, L"Software\\Missing", L"User", &type, nullptr, &size),
            k_not_found);
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, L"Software\\Missing")) << "reading makes no key";
}

TEST_F(RegistryExports, ClassesRootReadsBothHives) {
  // Only the user hive is written. A null value name means the key's default value, and the same
  // CLSID path is then found through the merged classes root.
  ASSERT_EQ(set_text(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\{5FA947B5-650A-4374-8A9A-5EFA4F126834}", nullptr,
                     L"Cloud Drive"),
            S_OK);
  wchar_t text[32] = {};
  DWORD size = sizeof(text);
  EXPECT_EQ(ShellUtils::GetRegValue(HKEY_CLASSES_ROOT, L"CLSID\\{5FA947B5-650A-4374-8A9A-5EFA4F126834}", nullptr,
                                    nullptr, text, &size),
            S_OK);
  EXPECT_STREQ(text, L"Cloud Drive");
}

// Pins a side effect: the delete reports that nothing was found but leaves the key behind, because
// it creates the key on the way. The count starts at 99 so that a zero must come from the
// enumeration.
TEST_F(RegistryExports, DeletingAValueUnderAMissingKeyLeavesTheKeyEmpty) {
  EXPECT_EQ(ShellUtils::DeleteRegValue(HKEY_CURRENT_USER, L"Software\\Quillmere\\Never", L"Value"), k_not_found);
  DWORD values = 99;
  EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, L"Software\\Quillmere\\Never", &values));
  EXPECT_EQ(values, 0u);
}

// The whole subtree goes, including Deep, while the parent stays. The second delete answers a bare
// 2, which has no failure bit: a caller testing with SUCCEEDED would take it for success, so
// compare with S_OK.
TEST_F(RegistryExports, DeleteRegKeyAnswersThePlainCode) {
  ASSERT_EQ(set_text(HKEY_CURRENT_USER, L"Software\\Quillmere\\Sync\\Deep", L"x", L"y"), S_OK);
  EXPECT_EQ(ShellUtils::DeleteRegKey(HKEY_CURRENT_USER, L"Software\\Quillmere\\Sync"), S_OK);
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, L"Software\\Quillmere\\Sync"));
  EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, L"Software\\Quillmere"));
  EXPECT_EQ(ShellUtils::DeleteRegKey(HKEY_CURRENT_USER, L"Software\\Quillmere\\Sync"), 2);
}

TEST_F(RegistryExports, TheMachineHiveNeedsElevationToChange) {
  DWORD number = 1;
  EXPECT_EQ(ShellUtils::SetRegValue(HKEY_LOCAL_MACHINE, L"Software\\QuillmereSyncService", L"Port", REG_DWORD, &number,
                                    sizeof(number)),
            k_denied);
  ::setenv("QUILLMERE_ELEVATED", "1", 1);
  ASSERT_EQ(ShellUtils::SetRegValue(HKEY_LOCAL_MACHINE, L"Software\\QuillmereSyncService", L"Port", REG_DWORD,
                                    &number, sizeof(number)),
            S_OK);
  ::setenv("QUILLMERE_ELEVATED", "0", 1);
  DWORD read = 0, size = sizeof(read);
  EXPECT_EQ(ShellUtils::GetRegValue(HKEY_LOCAL_MACHINE, L"Software\\QuillmereSyncService", L"Port", nullptr, &read,
                                    &size),
            S_OK)
      << "reading needs no elevation";
  EXPECT_EQ(read, 1u);
  // The value exists by now, so this denial covers overwriting as well as the creation refused at
  // the start.
  number = 2;
  EXPECT_EQ(ShellUtils::SetRegValue(HKEY_LOCAL_MACHINE, L"Software\\QuillmereSyncService", L"Port", REG_DWORD, &number,
                                    sizeof(number)),
            k_denied);
  EXPECT_EQ(ShellUtils::DeleteRegValue(HKEY_LOCAL_MACHINE, L"Software\\QuillmereSyncService", L"Port"), k_denied);
  EXPECT_EQ(ShellUtils::DeleteRegKey(HKEY_LOCAL_MACHINE, L"Software\\QuillmereSyncService"), 5);
  EXPECT_TRUE(key_exists(HKEY_LOCAL_MACHINE, L"Software\\QuillmereSyncService"));
}

class ProcessFileName : public ComBalance {};

TEST_F(ProcessFileName, OwnProcessIsTheProgram) {
  wchar_t own[4096];
  DWORD length = GetModuleFileNameW(nullptr, own, 4096);
  ASSERT_GT(length, 0u);
  LPWSTR path = nullptr;
  ASSERT_EQ(ShellUtils::GetProcessFileName(GetCurrentProcessId(), &path), S_OK);
  // The returned length leaves out the terminator, so the expected string is built from exactly
  // that many characters.
  EXPECT_EQ(std::wstring(path), std::wstring(own, length));
  CoTaskMemFree(path);
  EXPECT_EQ(ShellUtils::GetProcessFileName(GetCurrentProcessId(), nullptr), E_POINTER);
}

TEST_F(ProcessFileName, UnknownProcessesAreAnInvalidArgument) {
  // The marker address shows that a failed call leaves the output pointer untouched, so callers
  // must set it to null themselves before freeing it unconditionally.
  LPWSTR path = reinterpret_cast<LPWSTR>(0x1);
  EXPECT_EQ(ShellUtils::GetProcessFileName(0, &path), E_INVALIDARG);
  EXPECT_EQ(ShellUtils::GetProcessFileName(0x7FFFFFF0, &path), E_INVALIDARG);
  EXPECT_EQ(path, reinterpret_cast<LPWSTR>(0x1));
}

TEST_F(ProcessFileName, LongPathsAreNotCut) {
  char pattern[] = "/tmp/qm-shellutils-process-XXXXXX";
  std::string root = ::mkdtemp(pattern);
  std::string folder = root;
  // Six folders of 51 characters each, slash included, add 306 to the path. That passes the
  // classic MAX_PATH of 260 while each single name stays short enough for the file system.
  for (int i = 0; i < 6; ++i) folder += "/" + std::string(50, static_cast<char>('k' + i));
  std::filesystem::create_directories(folder);
  std::string program = folder + "/cat";
  std::filesystem::copy_file("/bin/cat", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  std::wstring expected = win::from_host_path(program).native();
  ASSERT_GT(expected.size(), 300u);
  {
    qm_testing::child_process child({program});
    std::wstring found;
    // The child may not be running the copied program yet when it is first asked, so the question
    // is repeated up to 2000 times. A failed try leaves the path null, which CoTaskMemFree
    // accepts.
    for (int tries = 0; tries < 2000 && found != expected; ++tries) {
      LPWSTR path = nullptr;
      if (ShellUtils::GetProcessFileName(static_cast<DWORD>(child.pid()), &path) == S_OK) found = path;
      CoTaskMemFree(path);
      if (found != expected) std::this_thread::yield();
    }
    EXPECT_EQ(found, expected);
    // cat reads until its input ends, so closing the pipe is what lets it exit. The wait comes
    // before the folder holding its program is removed.
    child.close_stdin();
    child.wait_exit();
  }
  std::filesystem::remove_all(root);
}

}  // namespace
