// Folder listings with patterns and statuses, links, and the drive listing of "/".
#include "utils/filesystem/directory_iterator.h"

#include "platform/files/attributes.h"
#include "platform/files/drives.h"
#include "platform/files/volumes.h"
#include "platform/tests/files_test_support.h"
#include "utils/exceptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace bfs = boost::filesystem;
using utils::filesystem::directory_iterator;

// Fixture for tests that build a tree in a host folder and list it through the mapped drive T:.
// Names given to the helpers are relative to that folder and use forward slashes, while the
// listings use Windows paths.
class DirectoryIteratorTest : public TempDrive {
 protected:
  // Creates the parent folders first, so a nested name such as "deep/b.txt" needs no separate
  // folder() call.
  void file(const std::string& name, const std::string& content = "x") {
    fs::create_directories(fs::path(host(name)).parent_path());
    write(name, content);
  }
  void folder(const std::string& name) { make_folder(name); }

  // Walks from the first match to the default-constructed iterator, which serves as the end. Names
  // are kept in the order delivered, so comparing the result checks the order as well as the
  // selection.
  static std::vector<std::wstring> names(const win::path& folder, const win::path& pattern) {
    std::vector<std::wstring> result;
    for (directory_iterator it(folder, pattern), end; it != end; ++it) result.push_back(it->path().filename().wstring());
    return result;
  }
};

struct pattern_case {
  const char* name;
  const wchar_t* pattern;
  std::vector<std::wstring> expected;
};

// googletest finds this overload by argument-dependent lookup and prints the case name; without it
// a failure would show the struct as raw bytes.
void PrintTo(const pattern_case& c, std::ostream* out) { *out << c.name; }

class Patterns : public DirectoryIteratorTest, public ::testing::WithParamInterface<pattern_case> {};

// The files are created as b, A, c but expected as A, b, c, so the listing must be sorted without
// regard to case. No expected list holds inner.txt, which shows that subfolders are not entered.
TEST_P(Patterns, ListsTheMatchingEntriesWithoutDotAndDotDot) {
  file("b.txt");
  file("A.txt");
  file("c");
  folder("sub");
  file("sub/inner.txt");
  EXPECT_EQ(GetParam().expected, names(L"T:\\", GetParam().pattern));
  // The same listing of a folder below the root, where the system lists "." and ".." first.
  file("deep/b.txt");
  file("deep/A.txt");
  file("deep/c");
  folder("deep/sub");
  EXPECT_EQ(GetParam().expected, names(L"T:\\deep", GetParam().pattern));
}

// "?" stands for exactly one character here, so it selects "c" but not "sub". The case names
// become part of the test names, so they may hold only letters, digits and underscores and must be
// unique.
INSTANTIATE_TEST_SUITE_P(Table, Patterns,
                         ::testing::Values(pattern_case{"All", L"*", {L"A.txt", L"b.txt", L"c", L"sub"}},
                                           pattern_case{"Extension", L"*.txt", {L"A.txt", L"b.txt"}},
                                           pattern_case{"OneCharacter", L"?", {L"c"}},
                                           pattern_case{"WildcardsIgnoreCase", L"*.TXT", {L"A.txt", L"b.txt"}},
                                           pattern_case{"NothingMatches", L"nomatch*", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectoryIteratorTest, EmptyAndMissingFolders) {
  folder("empty");
  // An existing folder without entries gives the end iterator at once; only a folder that is
  // missing throws.
  EXPECT_TRUE(directory_iterator(L"T:\\empty", L"*") == directory_iterator());

  file("one/only.txt");
  directory_iterator it(L"T:\\one", L"*");
  ASSERT_TRUE(it != directory_iterator());
  EXPECT_EQ(win::path(L"T:\\one\\only.txt"), it->path());
  EXPECT_TRUE(++it == directory_iterator());

  try {
    directory_iterator missing(L"T:\\missing", L"*");
    FAIL() << "a missing folder must throw";
  } catch (const utils::item_not_found_exception& e) {
    EXPECT_STREQ("Find first file: Local path not found.", e.what());
  }
}

TEST_F(DirectoryIteratorTest, DriveWithoutMedium) {
  folder("card");
  // The host folder behind E: exists, so the failure below comes from the drive's state and not
  // from a missing path.
  win::scoped_drive reader(L"E:", host("card"), win::drive_options{true, true});
  try {
    directory_iterator it(L"E:\\", L"*");
    FAIL() << "a drive without medium cannot be listed";
  } catch (const utils::system_error_exception& e) {
    // The text is compared whole, including the line break that ends the system's message.
    EXPECT_STREQ("The device is not ready.\r\n", e.what());
  }
}

TEST_F(DirectoryIteratorTest, PathsKeepTheFolderAsGiven) {
  file("a/x.txt");
  file("a/y.txt");
  std::vector<win::path> paths;
  for (auto& entry : directory_iterator(L"T:\\a", L"*")) paths.push_back(entry.path());
  EXPECT_EQ((std::vector<win::path>{L"T:\\a\\x.txt", L"T:\\a\\y.txt"}), paths);

  // Post-increment hands out the entry it stepped over.
  directory_iterator it(L"T:\\a", L"*");
  // The copy must keep its own entry: if it shared its position with the original, both would show
  // y.txt after the step.
  auto before = it++;
  EXPECT_EQ(win::path(L"T:\\a\\x.txt"), before->path());
  EXPECT_EQ(win::path(L"T:\\a\\y.txt"), it->path());
}

// Expected values for one entry. A symlink_type of status_error marks an entry that is not a link,
// and the test then expects the link status to have unknown permissions too.
struct status_case {
  const char* name;
  bfs::file_type type, symlink_type;
  unsigned perms;
};

TEST_F(DirectoryIteratorTest, StatusesFromTheListing) {
  folder("target");
  file("target/inside.txt");
  file("notes.txt");
  file("setup.EXE");
  file("locked.txt");
  file("locked.cmd");
  // Names around the edge of the program rule: only the last extension counts, in any case, and it
  // must match whole. So ".bat" and "run.Com" qualify, while "run.exe.txt", "exe" and "run.exe2"
  // do not.
  for (const char* name : {".bat", "run.Com", "run.exe.txt", "exe", "run.exe2"}) file(name);
  ASSERT_TRUE(SetFileAttributesW(L"T:\\locked.txt", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesW(L"T:\\locked.cmd", FILE_ATTRIBUTE_READONLY));
  fs::create_directory_symlink(host("target"), host("dirlink"));
  fs::create_symlink(host("notes.txt"), host("filelink"));
  // "gone" is never created, so this link has no target; it is still expected to be listed, as a
  // regular file.
  fs::create_symlink(host("gone"), host("dangling"));

  // Permissions start at 0666, a program extension adds 0111, and the read-only attribute takes
  // away 0222. For locked.cmd that is 0777 without 0222, which gives 0555. Folders get no execute
  // bits.
  const std::map<std::wstring, status_case> expected = {
      {L"target", {"folder", bfs::directory_file, bfs::status_error, 0666}},
      {L"notes.txt", {"text", bfs::regular_file, bfs::status_error, 0666}},
      {L"setup.EXE", {"program", bfs::regular_file, bfs::status_error, 0777}},
      {L"locked.txt", {"read-only text", bfs::regular_file, bfs::status_error, 0444}},
      {L"locked.cmd", {"read-only script", bfs::regular_file, bfs::status_error, 0555}},
      {L".bat", {"script named by its extension alone", bfs::regular_file, bfs::status_error, 0777}},
      {L"run.Com", {"program, extension in mixed case", bfs::regular_file, bfs::status_error, 0777}},
      {L"run.exe.txt", {"text after a program's extension", bfs::regular_file, bfs::status_error, 0666}},
      {L"exe", {"no extension", bfs::regular_file, bfs::status_error, 0666}},
      {L"run.exe2", {"longer extension", bfs::regular_file, bfs::status_error, 0666}},
      {L"dirlink", {"link to folder", bfs::directory_file, bfs::symlink_file, 0666}},
      {L"filelink", {"link to file", bfs::regular_file, bfs::symlink_file, 0666}},
      {L"dangling", {"dangling link", bfs::regular_file, bfs::symlink_file, 0666}},
  };
  std::size_t seen = 0;
  for (auto& entry : directory_iterator(L"T:\\", L"*")) {
    auto found = expected.find(entry.path().filename().wstring());
    // Must be an ASSERT, since the next line dereferences the result. It also rejects any
    // unexpected name, such as inside.txt from the subfolder.
    ASSERT_NE(found, expected.end()) << entry.path();
    const status_case& c = found->second;
    EXPECT_EQ(c.type, entry.status().type()) << c.name;
    EXPECT_EQ(c.perms, static_cast<unsigned>(entry.status().permissions())) << c.name;
    EXPECT_EQ(c.symlink_type, entry.symlink_status().type()) << c.name;
    if (c.symlink_type == bfs::status_error) {
      EXPECT_EQ(bfs::perms_not_known, entry.symlink_status().permissions()) << c.name;
    }
    ++seen;
  }
  // The loop checks only what was delivered; the count reveals entries that never came.
  EXPECT_EQ(expected.size(), seen);
}

// Lists "/" and checks that every drive appears as a folder with unknown permissions. The checks
// are EXPECTs because an ASSERT cannot be used in a function that returns a value.
std::vector<std::wstring> drive_listing() {
  std::vector<std::wstring> result;
  for (auto& entry : directory_iterator(L"/", L"*")) {
    EXPECT_EQ(bfs::directory_file, entry.status().type());
    EXPECT_EQ(bfs::directory_file, entry.symlink_status().type());
    EXPECT_EQ(bfs::perms_not_known, entry.status().permissions());
    result.push_back(entry.path().wstring());
  }
  return result;
}

TEST_F(DirectoryIteratorTest, RootListsTheDrives) {
  folder("d");
  folder("card");
  // The scoped mappings last until the end of the test, so D: and E: are still present when the
  // drives are listed again.
  win::scoped_drive d(L"D:", host("d"));
  win::scoped_drive reader(L"E:", host("card"), win::drive_options{true, true});
  win::scoped_unmounted_volume unmounted(L"{11111111-2222-4333-8444-555555555555}");
  // T: and D: are listed; the card reader without a card and the volume without a drive are not.
  auto drives = drive_listing();
  EXPECT_EQ((std::vector<std::wstring>{L"C:\\", L"D:\\", L"T:\\"}), drives);

  // The first volume is taken without the medium test.
  folder("a");
  // A: gets the same options as E:, yet it is expected in the second listing because it comes
  // first. E: stays out.
  win::scoped_drive first(L"A:", host("a"), win::drive_options{true, true});
  drives = drive_listing();
  EXPECT_EQ((std::vector<std::wstring>{L"A:\\", L"C:\\", L"D:\\", L"T:\\"}), drives);
}

}  // namespace
