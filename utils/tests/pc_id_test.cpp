// The machine identifier: made once under elevation, then read unchanged by every process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "testing/process/child_process.h"
#include "platform/windows.h"
#include "utils/exceptions.h"
#include "utils/pc_id.h"

namespace {

// Runs the machine identifier code against registry hives kept as database files in a new
// temporary folder. SetUp names both hives and turns elevation on through environment variables,
// and the tests change these between runs, so a setting has to be made before the helper that
// should see it starts. Agreement between two runs shows that the value came from the stored hive.
class MachineId : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm-pcid-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array and not
    // a string literal.
    folder_ = ::mkdtemp(pattern);
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
  }
  void TearDown() override {
    ::unsetenv("QUILLMERE_ELEVATED");
    std::filesystem::remove_all(folder_);
  }
  // Runs the helper in a fresh process (its own cache) and returns its line.
  std::string run(const char* command) {
    qm_testing::child_process child({QM_INTERPROCESS_HELPER, command});
    return child.read_line();
  }
  // The size is in bytes and includes the terminator, which callers get from sizeof on the array.
  // A failed ASSERT here leaves only this function; the test itself goes on.
  void write_value(const wchar_t* text, std::size_t bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\UniquePCID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, L"PCID", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(bytes)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  std::string folder_;
};

const std::regex uuid_text("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");

TEST_F(MachineId, IsMadeOnceAndThenStableInEveryProcess) {
  std::string made = run("pcid-init");
  EXPECT_TRUE(std::regex_match(made, uuid_text)) << made;
  EXPECT_EQ(made.size(), 36u);
  EXPECT_EQ(run("pcid-init"), made);  // a second init keeps it
  ::setenv("QUILLMERE_ELEVATED", "0", 1);
  EXPECT_EQ(run("pcid-get"), made);  // reading needs no elevation
  // Without elevation init still succeeds, because the value already exists.
  EXPECT_EQ(run("pcid-init"), made);
  // The stored value is the text with its terminator: 37 UTF-16 units.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\UniquePCID", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(key, L"PCID", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 37 * sizeof(wchar_t));
  RegCloseKey(key);
}

TEST_F(MachineId, WithoutElevationNoneCanBeMade) {
  ::setenv("QUILLMERE_ELEVATED", "0", 1);
  EXPECT_EQ(run("pcid-init"), "error ::RegCreateKeyEx() failed: call returned error");
  // Reading also fails at creating the key, since nothing has been stored yet.
  EXPECT_EQ(run("pcid-get"), "error ::RegCreateKeyEx() failed: call returned error");
}

TEST_F(MachineId, AHandWrittenValueIsReturnedUnchanged) {
  // Braces and capitals would not match uuid_text, so getting them back shows that init does not
  // check or rewrite a stored value.
  const wchar_t text[] = L"{0A1B2C3D-AAAA-BBBB-CCCC-0123456789AB}";
  write_value(text, sizeof(text));
  EXPECT_EQ(run("pcid-init"), "{0A1B2C3D-AAAA-BBBB-CCCC-0123456789AB}");
}

TEST_F(MachineId, AValueTooLongForTheBufferIsReplaced) {
  const wchar_t text[] = L"0123456789012345678901234567890123456789";  // 40 characters
  write_value(text, sizeof(text));
  // The 40 characters need 41 units with the terminator, one more than fits. This read has to come
  // before init, which overwrites the value.
  EXPECT_EQ(run("pcid-get"), "error ::RegQueryValueEx() failed: call returned error");
  std::string made = run("pcid-init");
  EXPECT_TRUE(std::regex_match(made, uuid_text)) << made;
  // 39 characters still fit with their terminator.
  const wchar_t fits[] = L"012345678901234567890123456789012345678";
  write_value(fits, sizeof(fits));
  EXPECT_EQ(run("pcid-get"), "012345678901234567890123456789012345678");
}

TEST_F(MachineId, OnceReadItStaysForTheLifeOfTheProcess) {
  std::string made = run("pcid-init");
  EXPECT_EQ(run("pcid-cache"), made + " " + made);
  // Shows that the store really was altered during the previous run, so the repeated identifier
  // there came from memory.
  EXPECT_EQ(run("pcid-get"), "changed");
}

TEST_F(MachineId, GeneratedIdentifiersAreNewUuids) {
  auto& manager = utils::pc_id_manager_impl::instance();
  std::wstring a = manager.generate_pc_id(), b = manager.generate_pc_id();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 36u);
}

}  // namespace
