// The session holder and the per-user object names, with holders in other processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "client/vfs/object_names.h"
#include "client/vfs/session_holder.h"
#include "testing/process/child_process.h"
#include "platform/windows.h"
#include "utils/exceptions.h"
#include "utils/interprocess/named_shared_memory.h"
#include "utils/text_conversion.h"

namespace {

const char* const test_sid = "S-1-5-21-1004336348-1177238915-682003330-1001";

// A folder of kernel objects for this test program alone, and a fixed user SID.
const bool environment_ready = [] {
  // An array and not a pointer to a literal, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/qm-session-test-XXXXXX";
  // Static, so the exit handler can use it without a capture. The handler is registered after the
  // string is constructed and therefore runs before it is destroyed.
  static std::string folder = ::mkdtemp(pattern);
  ::setenv("QUILLMERE_KERNEL_OBJECTS", folder.c_str(), 1);
  ::setenv("QUILLMERE_USER_SID", test_sid, 1);
  std::atexit([] { std::filesystem::remove_all(folder); });
  // Fixes this process's names to test_sid before a test runs. Later changes of the variable
  // affect only the helpers started afterwards.
  vfs::ensure_object_names();
  return true;
}();

qm_testing::child_process helper(std::vector<std::string> args) {
  // The helper's program path goes in front, so the callers list only the command and its
  // arguments.
  args.insert(args.begin(), QM_SESSION_HELPER);
  return qm_testing::child_process(std::move(args));
}

std::string narrow(const std::wstring& w) { return utils::wstring_to_utf8(w); }

// The block's bytes as this process sees them (opened read-only).
std::string block_bytes(const std::wstring& name, unsigned size) {
  utils::interprocess::named_shared_memory block(name, size, true, true);
  // Built with an explicit size, so the zero bytes are kept and comparisons cover the whole block.
  return std::string(static_cast<const char*>(block.get_buffer()), size);
}

// Stops the holder when a test leaves its scope, also through a failed ASSERT. Without it the next
// start in this process would be refused.
struct holder_guard {
  ~holder_guard() { vfs::stop_session_holder(); }
};

TEST(SessionHolder, CreatesTheBlocksWithTheirSizesAndZeros) {
  vfs::start_session_holder(win::path(L"C:\\Temp"));
  holder_guard stop;
  struct block {
    const std::wstring& name;
    unsigned size;
  };
  for (const block& b : {block{vfs::session_block_name, 2176}, block{vfs::transfer_block_name, 1024},
                         block{vfs::user_settings_block_name, 2048}}) {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, b.name.c_str());
    ASSERT_NE(mapping, nullptr) << narrow(b.name);
    const void* whole = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, b.size);
    EXPECT_NE(whole, nullptr) << narrow(b.name);
    // The size must be exact: for the session block a view of 2176 bytes maps and one of 2177 does
    // not.
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, b.size + 1), nullptr) << narrow(b.name);
    UnmapViewOfFile(whole);
    CloseHandle(mapping);
  }
  EXPECT_EQ(block_bytes(vfs::session_block_name, 2176), std::string(2176, '\0'));
  EXPECT_EQ(block_bytes(vfs::transfer_block_name, 1024), std::string(1024, '\0'));
  // Both mutexes exist.
  HANDLE m1 = OpenMutexW(SYNCHRONIZE, FALSE, vfs::session_block_mutex_name.c_str());
  HANDLE m2 = OpenMutexW(SYNCHRONIZE, FALSE, vfs::transfer_block_mutex_name.c_str());
  EXPECT_NE(m1, nullptr);
  EXPECT_NE(m2, nullptr);
  CloseHandle(m1);
  CloseHandle(m2);
}

TEST(SessionHolder, UserSettingsBlockHoldsBothDirectoriesAndOtherProcessesReadIt) {
  vfs::start_session_holder(win::path(L"C:\\Users\\me\\Temp"));
  holder_guard stop;
  std::string bytes = block_bytes(vfs::user_settings_block_name, 2048);
  std::string settings = bytes.c_str();
  // The second text begins one byte after the terminator of the first, the same layout
  // get_temp_directory relies on.
  std::string temp = bytes.c_str() + settings.size() + 1;
  EXPECT_TRUE(settings.ends_with("\\Quillmere")) << settings;
  EXPECT_EQ(temp, "C:\\Users\\me\\Temp\\Quillmere");
  // Skips both texts and their two terminators. Here temp has 26 characters, so the search starts
  // at the settings length plus 28, and everything from there on must still be zero.
  EXPECT_EQ(bytes.find_first_not_of('\0', settings.size() + temp.size() + 2), std::string::npos);
  EXPECT_EQ(vfs::get_temp_directory().get().wstring(), L"C:\\Users\\me\\Temp\\Quillmere");
  // The helper starts no holder of its own, so the path it prints comes from the block of this
  // process.
  auto reader = helper({"temp"});
  EXPECT_EQ(reader.read_line(), "C:\\Users\\me\\Temp\\Quillmere");
}

TEST(SessionHolder, TemporaryRootDefaultsAndDriveRoots) {
  // Declared outside the scopes so that the holder's answer can be compared with the fallback once
  // the guard has stopped the holder.
  std::wstring system_temp;
  {
    vfs::start_session_holder(win::path());
    holder_guard stop;
    system_temp = vfs::get_temp_directory().get().wstring();
    EXPECT_TRUE(system_temp.ends_with(L"\\Quillmere")) << narrow(system_temp);
  }
  // Without a holder the same folder comes from the system.
  EXPECT_EQ(vfs::get_temp_directory().get().wstring(), system_temp);
  {
    // A drive without a backslash: start_session_holder has to add it before joining.
    vfs::start_session_holder(win::path(L"D:"));
    holder_guard stop;
    EXPECT_EQ(vfs::get_temp_directory().get().wstring(), L"D:\\Quillmere");
  }
}

TEST(SessionHolder, TextsUpToTheBlockSizeFitAndOneByteMoreDoesNot) {
  std::size_t settings_length;
  {
    // The settings directory depends on the machine, so its length is measured with a first holder
    // and not assumed.
    vfs::start_session_holder(win::path(L"C:\\x"));
    holder_guard stop;
    settings_length = std::strlen(block_bytes(vfs::user_settings_block_name, 2048).c_str());
  }
  const std::size_t suffix = std::strlen("\\Quillmere");
  std::size_t temp_length = 2048 - 3 - settings_length;  // the largest that fits
  // The root is 3 characters of "C:\" plus the filler, and the holder appends 10 more. With 40
  // bytes of settings, temp_length is 2005 and the filler 1992: 3 + 1992 + 10 = 2005.
  std::wstring root = L"C:\\" + std::wstring(temp_length - suffix - 3, L'a');
  {
    vfs::start_session_holder(win::path(root));
    holder_guard stop;
    EXPECT_EQ(vfs::get_temp_directory().get().wstring().size(), temp_length);
  }
  try {
    // One more character makes the sum 2049, just over the block size, so the start must throw.
    vfs::start_session_holder(win::path(root + L"a"));
    vfs::stop_session_holder();
    FAIL() << "one byte too many was accepted";
  } catch (const std::exception& e) {
    // The size check runs after the mutex and blocks are created, so the failed start still holds
    // them and they must be released before the next test.
    vfs::stop_session_holder();
    EXPECT_STREQ(e.what(), "Can't create interprocess storage for system settings: Too large data");
  }
}

TEST(SessionHolder, ASecondHolderIsRefusedAndTheFirstStays) {
  vfs::start_session_holder(win::path(L"C:\\Temp"));
  holder_guard stop;
  // The refusal comes from the first step of the start, before anything in the holder is replaced,
  // so the first holder's blocks and directory remain.
  EXPECT_THROW(vfs::start_session_holder(win::path(L"C:\\Other")), utils::item_already_exists_exception);
  EXPECT_EQ(vfs::get_temp_directory().get().wstring(), L"C:\\Temp\\Quillmere");
  auto second = helper({"hold", "C:\\Other"});
  std::string line = second.read_line();
  // rfind with position 0 tests for a prefix, which leaves room for further text after the
  // message.
  EXPECT_EQ(line.rfind("error already_exists ::CreateMutexW(NULL, FALSE, name): Local item already exists.", 0), 0u)
      << line;
  EXPECT_NO_THROW(vfs::check_session_holder());
}

TEST(SessionHolder, CheckFindsAHolderOfThisUserInAnotherProcess) {
  // Relies on the tests before this one having stopped their holders.
  EXPECT_THROW(vfs::check_session_holder(), utils::item_not_found_exception);
  auto holder = helper({"hold", "C:\\Temp"});
  // Waits until the helper's objects exist; checking earlier would race with its start.
  ASSERT_EQ(holder.read_line(), "started");
  EXPECT_NO_THROW(vfs::check_session_holder());
  EXPECT_THROW(vfs::start_session_holder(win::path()), utils::item_already_exists_exception);
  // Has nothing to release after the refused start, and does not touch the objects of the helper.
  vfs::stop_session_holder();
  // Another user of the machine has objects of its own.
  ::setenv("QUILLMERE_USER_SID", "S-1-5-21-1-2-3-1002", 1);
  // The helper takes its SID from the environment it is started with, so the variable can be set
  // back straight after.
  auto other_user = helper({"check"});
  ::setenv("QUILLMERE_USER_SID", test_sid, 1);
  EXPECT_EQ(other_user.read_line().rfind("error not_found", 0), 0u);
  // Ends the helper's wait, upon which it stops its holder and exits with 0. The exit is awaited
  // before the objects are expected to be gone.
  holder.close_stdin();
  EXPECT_EQ(holder.wait_exit(), 0);
  EXPECT_THROW(vfs::check_session_holder(), utils::item_not_found_exception);
}

TEST(SessionHolder, ABlockWrittenByOneProcessIsReadByAnotherAndAKilledHolderLeavesNone) {
  auto holder = helper({"hold-and-write", "C:\\Temp"});
  ASSERT_EQ(holder.read_line(), "started");
  auto reader = helper({"read-session"});
  EXPECT_EQ(reader.read_line(), "text session of the helper");
  // The reader must have exited before the kill, since a handle still open in it would keep the
  // session block alive.
  EXPECT_EQ(reader.wait_exit(), 0);
  // c_str() cuts the 2176 bytes at the first zero, leaving only the text.
  EXPECT_EQ(block_bytes(vfs::session_block_name, 2176).c_str(), std::string("session of the helper"));
  // The helper gets no chance to run stop_session_holder; its objects go because the system closes
  // the handles of a dead process.
  holder.kill_hard();
  EXPECT_THROW(vfs::check_session_holder(), utils::item_not_found_exception);
  for (const std::wstring* name : {&vfs::session_block_name, &vfs::transfer_block_name, &vfs::user_settings_block_name}) {
    // Cleared first, so that the code checked below comes from this call and not from an earlier
    // one.
    SetLastError(0);
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, name->c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
  // Without a holder, the temporary directory falls back to the system's.
  EXPECT_TRUE(vfs::get_temp_directory().get().wstring().ends_with(L"\\Quillmere"));
  // The fallback must give the system's folder, not the one the killed holder had written.
  EXPECT_NE(vfs::get_temp_directory().get().wstring(), L"C:\\Temp\\Quillmere");
}

TEST(SessionHolder, TheMutexOfAKilledHolderIsAcquiredAsAbandoned) {
  auto holder = helper({"hold-and-lock", "C:\\Temp"});
  ASSERT_EQ(holder.read_line(), "started");
  // Opened before the kill: this handle keeps the mutex in existence after its owner dies, so that
  // it can be found abandoned.
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, vfs::session_block_mutex_name.c_str());
  ASSERT_NE(mutex, nullptr);
  holder.kill_hard();
  // WAIT_ABANDONED also makes this thread the owner, which is why the mutex is released next.
  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_ABANDONED);
  ReleaseMutex(mutex);
  // The mutex still exists through the handle here, but the check looks for the blocks, and those
  // are gone.
  EXPECT_THROW(vfs::check_session_holder(), utils::item_not_found_exception);
  // Has to come before the next start: while this handle is open the name exists, and create_only
  // would refuse the new holder.
  CloseHandle(mutex);
  // The next holder starts cleanly.
  vfs::start_session_holder(win::path(L"C:\\Temp"));
  holder_guard stop;
  // Zeros throughout show that nothing of the text the killed helper wrote is carried over.
  EXPECT_EQ(block_bytes(vfs::session_block_name, 2176), std::string(2176, '\0'));
}

TEST(SessionHolder, StopWithoutStartIsHarmless) {
  // Covers the stop with nothing held; the second call shows that repeating it changes nothing.
  EXPECT_NO_THROW(vfs::stop_session_holder());
  EXPECT_NO_THROW(vfs::stop_session_holder());
}

}  // namespace
