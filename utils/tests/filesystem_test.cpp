// File-system functions: path forms, classification, special folders, attributes, sizes, times, renames.
#include "utils/filesystem/filesystem.h"

#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/files/attributes.h"
#include "platform/files/drives.h"
#include "platform/files/file_handle.h"
#include "platform/tests/files_test_support.h"
#include "utils/exceptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/capability.h>
#include <regex>
#include <limits>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = utils::filesystem;
using win::path;

namespace {

// Fixture for the tests that touch the disk. What `write` and `host` create under `host_` is what
// the tests then reach as T:\.
class FileSystem : public TempDrive {
 protected:
  void TearDown() override {
    // A test takes every permission from "locked"; it gets them back so the folder can go.
    std::error_code ignored;
    // This must come before the base teardown, which could not clear a folder it may not enter.
    // The overload with an error code keeps quiet for the tests that never made "locked".
    std::filesystem::permissions(host_ + "/locked", std::filesystem::perms::owner_all, ignored);
    TempDrive::TearDown();
  }
};

// Returns the message as text, so a failed EXPECT_EQ shows what was really thrown. The handler for
// E has to stand first, since the one for std::exception would also catch E. A class derived from
// E passes as E.
template <class E>
std::string what_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("wrong class: ") + e.what();
  }
  return "no exception";
}

// Runs `body` in a child process that has no capability to bypass permission checks (so that a
// folder without permissions denies access even to root). Returns the child's exit code.
int run_without_privileges(const std::function<int()>& body) {
  // The capabilities are dropped in a fork, so the test process keeps its own. Failures that gtest
  // records in the child stay in the child's memory, so the body must report through its exit
  // code.
  pid_t child = ::fork();
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the capability call takes two structs of 32 bits each. All zeros clear the
    // effective, permitted and inheritable sets.
    __user_cap_data_struct data[2] = {};
    // `_exit` skips the exit handlers and stream buffers inherited from the parent, which would
    // otherwise run or be flushed twice. 90 marks a failed capset, apart from the codes the bodies
    // return.
    if (::syscall(SYS_capset, &header, data) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // 99 stands for a child that did not exit by itself, for example one killed by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

}  // namespace

// Slashes become backslashes before the prefix is chosen, so //srv/share/x gets the UNC form too.
// A path that already has a prefix stays as it is, and an empty one yields the bare prefix.
TEST(PathForms, LongPathForms) {
  struct row {
    const wchar_t* input;
    const wchar_t* long_form;
  } rows[] = {
      {L"C:\\a/b", L"\\\\?\\C:\\a\\b"},
      {L"\\\\srv\\share\\x", L"\\\\?\\UNC\\srv\\share\\x"},
      {L"\\\\?\\C:\\x", L"\\\\?\\C:\\x"},
      {L"\\\\?\\UNC\\srv\\share", L"\\\\?\\UNC\\srv\\share"},
      {L"//srv/share/x", L"\\\\?\\UNC\\srv\\share\\x"},
      {L"relative\\x", L"\\\\?\\relative\\x"},
      {L"", L"\\\\?\\"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.long_form, fs::make_long_path(r.input).native()) << path(r.input).string();

  struct back_row {
    const wchar_t* input;
    const wchar_t* plain;
  } back[] = {
      {L"\\\\?\\UNC\\srv\\share", L"\\\\srv\\share"},
      {L"\\\\?\\C:\\x", L"C:\\x"},
      {L"C:\\x", L"C:\\x"},
      {L"\\\\srv\\share", L"\\\\srv\\share"},
      {L"", L""},
  };
  // Removing the UNC prefix has to put back the two leading backslashes of the share. Paths
  // without a prefix pass through unchanged.
  for (const auto& r : back) EXPECT_EQ(r.plain, fs::remove_long_path_prefix(r.input).native()) << path(r.input).string();
}

TEST(PathForms, Utf8Conversions) {
  // The final "e" is a literal of its own because it is a hex digit: written directly after \x9F
  // it would be read as part of that escape.
  EXPECT_EQ(L"C:\\dir\\Gr\u00FC\u00DFe", fs::utf8_to_path("C:/dir/Gr\xC3\xBC\xC3\x9F" "e").native());
  EXPECT_EQ("C:\\dir\\Gr\xC3\xBC\xC3\x9F" "e", fs::path_to_utf8(L"C:\\dir\\Gr\u00FC\u00DFe"));
  // The byte FF cannot occur in UTF-8. It turns into the replacement character and does not make
  // the conversion throw.
  EXPECT_EQ(L"\\a\\\uFFFD", fs::utf8_to_path("/a/\xFF").native());
}

// A drive is enough to be local, but a server name needs a share as well. Paths that start with a
// single slash are cloud paths and so not local.
TEST(PathForms, LocalPaths) {
  struct row {
    const wchar_t* input;
    bool local;
  } rows[] = {
      {L"C:\\", true},
      {L"c:", true},
      {L"C:\\dir\\file", true},
      {L"/", false},
      {L"/My Folder", false},
      {L"\\\\server\\share\\dir", true},
      {L"\\\\server\\share", true},
      {L"\\\\server", false},
      {L"\\\\?\\Volume{0a1b2c3d-0000-1111-2222-333344445555}\\", true},
      {L"\\\\?\\Volume{0a1b2c3d-0000-1111-2222-333344445555}\\dir", true},
      {L"relative", false},
      {L"", false},
  };
  for (const auto& r : rows) EXPECT_EQ(r.local, fs::is_local_path(r.input)) << path(r.input).string();
}

// The prefix with "Volume{" takes 11 characters, the GUID 36 and the brace one, so the closing
// backslash is the 49th. The fourth row also has 49 characters but its GUID is a digit short, and
// the fifth is longer still without naming a volume: length alone does not decide.
TEST(PathForms, VolumeGuidPaths) {
  struct row {
    const wchar_t* input;
    bool volume;
  } rows[] = {
      {L"\\\\?\\Volume{0a1b2c3d-0000-1111-2222-333344445555}\\", true},
      {L"\\\\?\\Volume{0a1b2c3d-0000-1111-2222-333344445555}\\x", true},
      {L"\\\\?\\Volume{0a1b2c3d-0000-1111-2222-333344445555}", false},  // 48 characters
      {L"\\\\?\\Volume{0a1b2c3d-0000-1111-2222-33334444555}\\x", false},
      {L"\\\\?\\C:\\0a1b2c3d-0000-1111-2222-333344445555-0123456789", false},
      {L"", false},
  };
  for (const auto& r : rows) EXPECT_EQ(r.volume, fs::is_volume_guid_path(r.input)) << path(r.input).string();
}

// A root is a path with nothing above it: a drive, a share or a single relative name, with or
// without a trailing backslash. The empty path is not a root.
TEST(PathForms, RootPaths) {
  struct row {
    const wchar_t* input;
    bool root;
  } rows[] = {
      {L"", false},
      {L"C:\\", true},
      {L"C:", true},
      {L"name", true},
      {L"name\\", true},
      {L"C:\\dir", false},
      {L"C:\\dir\\", false},
      {L"\\\\server\\share", true},
      {L"\\\\server\\share\\", true},
      {L"\\\\server\\share\\dir", false},
      {L"\\\\?\\C:\\", true},
      {L"/", true},
  };
  for (const auto& r : rows) EXPECT_EQ(r.root, fs::is_root_path(r.input)) << path(r.input).string();
}

// The relation is strict, so a path is not below itself. Whole components are compared: C:\Dat is
// a textual prefix of C:\Data\Docs but not its parent. An empty parent contains every non-empty
// path tried here.
TEST(PathForms, DepthAndSubPaths) {
  struct row {
    const wchar_t* parent;
    const wchar_t* child;
    bool sub;
  } rows[] = {
      {L"C:\\Data", L"C:\\Data\\Docs", true},
      {L"C:\\Data", L"C:\\Data\\Docs\\a.txt", true},
      {L"C:\\", L"C:\\Data", true},
      {L"C:\\Data", L"C:\\Data", false},
      {L"C:\\Data\\Docs", L"C:\\Data", false},
      {L"C:\\Dat", L"C:\\Data\\Docs", false},
      {L"C:\\Data", L"D:\\Data\\Docs", false},
      {L"Cloud\\x", L"Cloud\\x\\Docs", true},
      {L"Cloud\\y", L"Cloud\\x\\Docs", false},
      {L"", L"Cloud", true},
      {L"", L"", false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(r.sub, fs::is_sub_path(r.parent, r.child)) << path(r.parent).string() << " / " << path(r.child).string();
  EXPECT_EQ(0u, fs::get_path_depth(L""));
  EXPECT_EQ(1u, fs::get_path_depth(L"Docs"));
  EXPECT_EQ(4u, fs::get_path_depth(L"C:\\Data\\Docs")) << "the drive and its root directory count one each";
  EXPECT_EQ(2u, fs::get_path_depth(L"C:\\"));
  // A relative path has no drive or root directory to count, so only its three names remain.
  EXPECT_EQ(3u, fs::get_path_depth(L"Cloud\\x\\Docs"));
}

// The dot before the extension is added only when the caller left it out, and an empty extension
// leaves no trailing dot.
TEST(PathForms, UniqueTempNames) {
  std::regex form("[0-9a-f]{8}\\.[0-9a-f]{8}\\.tmp");
  EXPECT_TRUE(std::regex_match(fs::unique_temp_name("tmp").string(), form));
  EXPECT_TRUE(std::regex_match(fs::unique_temp_name(".tmp").string(), form));
  EXPECT_TRUE(std::regex_match(fs::unique_temp_name("").string(), std::regex("[0-9a-f]{8}\\.[0-9a-f]{8}")));
  EXPECT_TRUE(std::regex_match(fs::unique_temp_name("db3").string(), std::regex("[0-9a-f]{8}\\.[0-9a-f]{8}\\.db3")));
  EXPECT_NE(fs::unique_temp_name("tmp"), fs::unique_temp_name("tmp"));
}

TEST(PathForms, RetryDelaysCoverThreeToSeven) {
  std::set<int> seen;
  // With five equally likely values, the chance that 400 draws miss one is about 10^-38. Comparing
  // whole sets also catches a value outside 3 to 7.
  for (int i = 0; i < 400; ++i) seen.insert(utils::random_retry_delay());
  EXPECT_EQ((std::set<int>{3, 4, 5, 6, 7}), seen);
}

TEST(PathForms, FileTimeConversion) {
  EXPECT_EQ(0, fs::filetime_to_seconds(fs::seconds_to_filetime(0)));
  EXPECT_EQ(-315619200, fs::filetime_to_seconds(fs::seconds_to_filetime(-315619200)));
  FILETIME epoch = fs::seconds_to_filetime(0);
  // A FILETIME counts units of 100 ns from 1601. The Unix epoch lies 11644473600 seconds later,
  // and times 10,000,000 that is the number expected here.
  EXPECT_EQ(116444736000000000ULL, (static_cast<std::uint64_t>(epoch.dwHighDateTime) << 32) | epoch.dwLowDateTime);
  // 1601 and 9999 both ways; seconds beyond a FILETIME's range give its ends.
  EXPECT_EQ(-11644473600, fs::filetime_to_seconds(fs::seconds_to_filetime(-11644473600)));
  EXPECT_EQ(253402300799, fs::filetime_to_seconds(fs::seconds_to_filetime(253402300799)));
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
  auto units = [](const FILETIME& t) { return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  // One second before 1601 would be negative, so it is held at 0. The largest input would overflow
  // when multiplied, and is held at the highest signed 64-bit value.
  EXPECT_EQ(0u, units(fs::seconds_to_filetime(-11644473601)));
  EXPECT_EQ(0x7FFFFFFFFFFFFFFFULL, units(fs::seconds_to_filetime(std::numeric_limits<std::int64_t>::max())));
}

TEST_F(FileSystem, SizesAndTimes) {
  write("f.bin", std::string(123456, 'x'));
  std::filesystem::create_directory(host("dir"));
  struct timespec times[2] = {{-86400 * 365, 0}, {-315619200, 0}};  // access in 1969, write in 1960
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, host("f.bin").c_str(), times, 0));
  EXPECT_EQ(123456, fs::get_file_size(L"T:\\f.bin"));
  EXPECT_EQ(-315619200, fs::get_file_modification_time(L"T:\\f.bin"));
  EXPECT_EQ(-86400 * 365, fs::get_file_access_time(L"T:\\f.bin"));
  std::int64_t now = std::time(nullptr);
  // Creation times come from the host's clock, hence the tolerance of a minute. The file was given
  // a write time in 1960, so the next check also shows that its creation time is not taken from
  // the write time.
  EXPECT_NEAR(static_cast<double>(now), static_cast<double>(fs::get_directory_creation_time(L"T:\\dir")), 60.0);
  EXPECT_NEAR(static_cast<double>(now), static_cast<double>(fs::get_file_creation_time(L"T:\\f.bin")), 60.0);
  HANDLE file = CreateFileW(L"T:\\f.bin", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  FILETIME created = fs::seconds_to_filetime(-631152000);  // 1950-01-01
  // Null pointers leave the access and write times alone; only the creation time is set.
  ASSERT_TRUE(SetFileTime(file, &created, nullptr, nullptr));
  CloseHandle(file);
  EXPECT_EQ(-631152000, fs::get_file_creation_time(L"T:\\f.bin"));
  EXPECT_EQ("Get file size: Local item not found.",
            what_of<utils::item_not_found_exception>([] { fs::get_file_size(L"T:\\missing"); }));
  // Here the folder is missing, not just the file, and the message says "path" in place of "item".
  EXPECT_EQ("Get file modification time: Local path not found.",
            what_of<utils::item_not_found_exception>([] { fs::get_file_modification_time(L"T:\\no\\f"); }));
}

TEST_F(FileSystem, Attributes) {
  write("f");
  std::filesystem::create_directory(host("dir"));
  EXPECT_TRUE(fs::is_directory(L"T:\\dir"));
  EXPECT_FALSE(fs::is_directory(L"T:\\f"));
  EXPECT_FALSE(fs::is_hidden(L"T:\\f"));
  fs::set_hidden(L"T:\\f", true);
  fs::set_system(L"T:\\f", true);
  fs::set_readonly(L"T:\\f", true);
  EXPECT_TRUE(fs::is_hidden(L"T:\\f"));
  EXPECT_TRUE(fs::is_system(L"T:\\f"));
  EXPECT_TRUE(fs::is_readonly(L"T:\\f"));
  // Clearing one attribute must keep the others: read-only is still set afterwards.
  fs::set_hidden(L"T:\\f", false);
  EXPECT_FALSE(fs::is_hidden(L"T:\\f"));
  EXPECT_TRUE(fs::is_readonly(L"T:\\f"));
  ASSERT_EQ(0, ::symlink(host("dir").c_str(), host("link").c_str()));
  EXPECT_TRUE(fs::is_reparse_point(L"T:\\link"));
  // The setter first reads the present attributes to change one bit, so on a missing item the
  // message names the read.
  EXPECT_EQ("Get attributes of file system object: Local item not found.",
            what_of<utils::item_not_found_exception>([] { fs::set_hidden(L"T:\\missing", true); }));
}

TEST_F(FileSystem, AttributesOfAFileHeldOpenExclusively) {
  write("held");
  // Share mode 0 refuses other opens for reading or writing. Attribute queries must still get
  // through while this handle is open.
  HANDLE file = CreateFileW(L"T:\\held", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  EXPECT_FALSE(fs::is_directory(L"T:\\held"));
  EXPECT_TRUE(fs::exists(L"T:\\held"));
  CloseHandle(file);
}

TEST_F(FileSystem, Exists) {
  write("f");
  EXPECT_TRUE(fs::exists(L"T:\\f"));
  EXPECT_TRUE(fs::exists(L"T:\\"));
  // A missing file, a missing folder and an unmapped drive all answer false. An unknown server, at
  // the end of the test, throws instead.
  EXPECT_FALSE(fs::exists(L"T:\\missing"));
  EXPECT_FALSE(fs::exists(L"T:\\missing\\x"));
  EXPECT_FALSE(fs::exists(L"Q:\\x"));
  EXPECT_THROW(fs::exists(L""), utils::system_error_exception);  // "\\?\" alone is no valid name
  EXPECT_FALSE(fs::exists(L"/My Folder"));
  {
    win::scoped_drive no_root(L"C:", host_);
    win::unmap_drive(L"C:");
    EXPECT_TRUE(fs::exists(L"/"));  // the cloud root, without asking the disk
  }
  EXPECT_THROW(fs::exists(L"\\\\nobody\\share\\x"), utils::system_error_exception);
}

TEST_F(FileSystem, ExistsPassesAccessDenied) {
  std::filesystem::create_directory(host("locked"));
  write("locked/f");
  ::chmod(host("locked").c_str(), 0);
  // Exit codes: 0 is the expected exception and text, 2 the right class with another text, 3
  // another exception, 4 a normal return. A plain false from `exists` would therefore show up as
  // 4.
  int code = run_without_privileges([] {
    try {
      fs::exists(L"T:\\locked\\f");
    } catch (const utils::access_denied_exception& e) {
      return std::string(e.what()) == "Get attributes of file system object: Access to local item is denied. " ? 0 : 2;
    } catch (...) {
      return 3;
    }
    return 4;
  });
  EXPECT_EQ(0, code);
}

// The result tells whether something was created: false means the directory was there already, as
// the drive root is. A file as the last component counts as an existing item, while a file in the
// middle makes the path not found.
TEST_F(FileSystem, CreateDirectories) {
  write("file");
  EXPECT_TRUE(fs::create_directories(L"T:\\a\\b\\c"));
  EXPECT_TRUE(std::filesystem::is_directory(host("a/b/c")));
  EXPECT_FALSE(fs::create_directories(L"T:\\a\\b\\c"));
  EXPECT_FALSE(fs::create_directories(L"T:\\a\\b"));
  EXPECT_TRUE(fs::create_directories(L"T:\\a\\d\\"));
  EXPECT_FALSE(fs::create_directories(L"T:\\"));
  EXPECT_EQ("Create directory: Local item already exists.",
            what_of<utils::item_already_exists_exception>([] { fs::create_directories(L"T:\\file"); }));
  EXPECT_EQ("Create directory: Local path not found.",
            what_of<utils::item_not_found_exception>([] { fs::create_directories(L"T:\\file\\sub"); }));
  EXPECT_EQ("Create directory: Local path not found.",
            what_of<utils::item_not_found_exception>([] { fs::create_directories(L"Q:\\x"); }));
  EXPECT_EQ("Create directory: Local path not found.",
            what_of<utils::item_not_found_exception>([] { fs::create_directories(L""); }));
}

// Mode 0500 lets the child look into the folder but not add to it, so it is the creation itself
// that is denied.
TEST_F(FileSystem, CreateDirectoriesReportsAccessDenied) {
  std::filesystem::create_directory(host("locked"));
  ::chmod(host("locked").c_str(), 0500);
  int code = run_without_privileges([] {
    try {
      fs::create_directories(L"T:\\locked\\new");
    } catch (const utils::access_denied_exception& e) {
      return std::string(e.what()) == "Create directory: Access to local item is denied. " ? 0 : 2;
    } catch (...) {
      return 3;
    }
    return 4;  // returned normally: the failure was swallowed
  });
  EXPECT_EQ(0, code);
}

TEST_F(FileSystem, Rename) {
  write("a", "A");
  write("b", "B");
  EXPECT_EQ("Move file: Local item already exists.",
            what_of<utils::item_already_exists_exception>([] { fs::rename(L"T:\\a", L"T:\\b", false); }));
  // The last argument permits replacing the target. The refused call above must have left "a" in
  // place, since this one moves it.
  fs::rename(L"T:\\a", L"T:\\b", true);
  EXPECT_FALSE(fs::exists(L"T:\\a"));
  fs::rename(L"T:\\b", L"T:\\c", false);
  EXPECT_TRUE(fs::exists(L"T:\\c"));
  EXPECT_EQ("Move file: Local item not found.",
            what_of<utils::item_not_found_exception>([] { fs::rename(L"T:\\missing", L"T:\\x", false); }));
}

TEST_F(FileSystem, GetFilename) {
  write("Name.txt");
  EXPECT_EQ(L"Name.txt", fs::get_filename(L"T:\\Name.txt").native());
  // A drive root has no file name, so the drive itself is returned. Names are looked up on disk,
  // which is why missing items throw below.
  EXPECT_EQ(L"T:", fs::get_filename(L"T:\\").native());
  EXPECT_EQ("item not found", what_of<utils::item_not_found_exception>([] { fs::get_filename(L"T:\\missing"); }));
  EXPECT_EQ("item not found", what_of<utils::item_not_found_exception>([] { fs::get_filename(L"Q:\\"); }));
  EXPECT_EQ(L"T:\\Name.txt", fs::shortpath_to_longpath(L"T:\\Name.txt").native());
  {
    // The same host folder is mapped as a share, to check that the result keeps the plain \\srv
    // form without a long-path prefix.
    win::scoped_drive share(L"\\\\srv\\data", host_);
    EXPECT_EQ(L"\\\\srv\\data\\Name.txt", fs::shortpath_to_longpath(L"\\\\srv\\data\\Name.txt").native());
  }
  EXPECT_EQ("Can't convert short path to long path: ::GetLongPathNameW() returned 0",
            what_of<utils::utils_exception>([] { fs::shortpath_to_longpath(L"T:\\missing"); }));
}

TEST_F(FileSystem, SpecialFolders) {
  ::setenv("XDG_DATA_HOME", host("data").c_str(), 1);
  ::setenv("TMPDIR", host("tmp").c_str(), 1);
  std::filesystem::create_directory(host("tmp"));
  // The variables hold host paths, and the results come back as T: paths because that folder is
  // mapped there.
  EXPECT_EQ(L"T:\\data\\Quillmere", fs::get_settings_directory(L"Quillmere").native());
  EXPECT_EQ(L"T:\\tmp\\Quillmere", fs::get_temp_directory(L"Quillmere").native());
  // With no name to append, the temp folder keeps its trailing backslash.
  EXPECT_EQ(L"T:\\tmp\\", fs::get_temp_directory(path()).native());
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("TMPDIR");
  // This link names the running executable. The expected folder depends on it alone, whatever name
  // is passed in.
  std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(win::from_host_path(program), fs::get_app_directory(L"ignored"));
}
