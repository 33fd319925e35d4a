// Copy, remove, recycle and truncate: results, step texts of failures, and nothing lost when they fail.
#include "utils/filesystem/copy_remove.h"

#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/files/attributes.h"
#include "platform/files/drives.h"
#include "platform/files/file_handle.h"
#include "platform/files/recycle_bin.h"
#include "platform/tests/files_test_support.h"
#include "utils/exceptions.h"

#include <boost/filesystem/exception.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
namespace ufs = utils::filesystem;

// Tests copying, removing, recycling and truncating on a simulated drive W: that is backed by a
// temporary folder of the host. Each test gets a new folder, passes W: paths to the operations and
// then looks at the result through host paths, so the code under test does not judge itself.
// expect_throw checks class and text of a failure, and the tests then verify that the files
// involved are still intact. The recycle bin folder and its forced failure are set outside the
// fixture object, so TearDown has to undo both.
class CopyRemoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm-copy-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array.
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    host_ = pattern;
    fs::create_directories(host_ + "/bin");
    fs::create_directories(host_ + "/w");
    ::setenv("QUILLMERE_RECYCLE_BIN", (host_ + "/bin").c_str(), 1);
    drive_ = std::make_unique<win::scoped_drive>(L"W:", host_ + "/w");
  }
  void TearDown() override {
    // Cleared here as well, because a test that stops early would otherwise leave the forced
    // failure to the next one.
    win::set_recycle_bin_failure(0);
    // The drive goes before the folder that backs it is deleted.
    drive_.reset();
    ::unsetenv("QUILLMERE_RECYCLE_BIN");
    std::error_code ec;
    fs::remove_all(host_, ec);
  }

  std::string host(const std::string& name) const { return host_ + "/w/" + name; }
  void file(const std::string& name, const std::string& content) {
    fs::create_directories(fs::path(host(name)).parent_path());
    qm_test::write_file(host(name), content);
  }
  std::string content(const std::string& name) const { return qm_test::read_file(host(name)); }
  // symlink_status does not follow links, so a link whose target is gone still counts as existing.
  bool exists(const std::string& name) const { return fs::exists(fs::symlink_status(host(name))); }

  // Every file below a folder with its content, for before-and-after comparisons.
  std::map<std::string, std::string> tree(const std::string& name) const {
    std::map<std::string, std::string> result;
    for (auto& entry : fs::recursive_directory_iterator(host(name))) {
      // Paths are kept relative to the folder with a leading slash, such as "/sub/b.txt", so a
      // copy and its source give equal maps.
      std::string relative = entry.path().string().substr(host(name).size());
      result[relative] = entry.is_regular_file() ? content(name + relative) : "<dir>";
    }
    return result;
  }

  std::string host_;
  std::unique_ptr<win::scoped_drive> drive_;
};

// The class and text an operation throws.
template <class E>
void expect_throw(const std::function<void()>& operation, const std::string& text) {
  // The first handler also accepts classes derived from E. If the operation returns normally, a
  // failure is recorded and the test goes on.
  try {
    operation();
    ADD_FAILURE() << "expected a failure with \"" << text << "\"";
  } catch (const E& e) {
    EXPECT_EQ(text, e.what());
  } catch (const std::exception& e) {
    ADD_FAILURE() << "wrong exception: " << e.what();
  }
}

const std::string k_exists = ": Local item already exists.";
// The space at the end belongs to the text and has to match.
const std::string k_denied = ": Access to local item is denied. ";

TEST_F(CopyRemoveTest, CopyFileOntoNewAndExistingTargets) {
  file("src.txt", "new content");
  file("dst.txt", "old content");

  expect_throw<utils::item_already_exists_exception>([&] { ufs::copy(L"W:\\src.txt", L"W:\\dst.txt", false, false); },
                                                     "Copy file" + k_exists);
  EXPECT_EQ("old content", content("dst.txt"));

  ufs::copy(L"W:\\src.txt", L"W:\\dst.txt", true, false);
  EXPECT_EQ("new content", content("dst.txt"));
  ufs::copy(L"W:\\src.txt", L"W:\\fresh.txt", false, false);
  EXPECT_EQ("new content", content("fresh.txt"));
  EXPECT_EQ("new content", content("src.txt"));

  // The attributes of the source are read first, so a missing source fails at that step and not at
  // the copy.
  expect_throw<utils::item_not_found_exception>([&] { ufs::copy(L"W:\\missing", L"W:\\x", true, false); },
                                                "Get attributes of file system object: Local item not found.");
}

TEST_F(CopyRemoveTest, CopyDirectoryRecursiveFlatAndMerging) {
  file("src/a.txt", "a");
  file("src/sub/b.txt", "b");
  file("src/sub/deeper/c.txt", "c");

  ufs::copy(L"W:\\src", L"W:\\all", false, true);
  EXPECT_EQ(tree("src"), tree("all"));

  ufs::copy_directory(L"W:\\src", L"W:\\flat", false, false);
  // Without recursion the subfolder is not even created empty, as it would then appear as "<dir>".
  EXPECT_EQ((std::map<std::string, std::string>{{"/a.txt", "a"}}), tree("flat"));

  // Onto an existing folder: refused without overwrite, merged with it.
  expect_throw<utils::item_already_exists_exception>(
      [&] { ufs::copy_directory(L"W:\\src", L"W:\\flat", false, true); }, "Create destination directory" + k_exists);
  // Changed so that the merge has something to overwrite; own.txt exists only in the target and
  // must survive.
  file("flat/a.txt", "changed");
  file("flat/own.txt", "own");
  ufs::copy_directory(L"W:\\src", L"W:\\flat", true, true);
  auto merged = tree("flat");
  // operator[] gives an empty text for an absent file, so a lost file fails the comparison.
  EXPECT_EQ("a", merged["/a.txt"]);
  EXPECT_EQ("own", merged["/own.txt"]);
  EXPECT_EQ("c", merged["/sub/deeper/c.txt"]);
}

TEST_F(CopyRemoveTest, AFailedCopyLeavesTheSourceIntact) {
  file("src/1.txt", "one");
  file("src/2.txt", "two");
  file("dst/2.txt", "target two");
  const auto before = tree("src");
  // The mark is on the target, so the copy is refused at 2.txt even though overwriting is
  // requested.
  ASSERT_TRUE(SetFileAttributesW(L"W:\\dst\\2.txt", FILE_ATTRIBUTE_READONLY));

  expect_throw<utils::access_denied_exception>([&] { ufs::copy_directory(L"W:\\src", L"W:\\dst", true, true); },
                                               "Copy file" + k_denied);
  EXPECT_EQ(before, tree("src"));
  EXPECT_EQ("target two", content("dst/2.txt"));
  EXPECT_EQ("one", content("dst/1.txt"));  // what was copied before the failure stays

  // A source held exclusively: the copy fails, the source is untouched and no partial target stays.
  HANDLE held = CreateFileW(L"W:\\src\\1.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // The share mode of 0 keeps the file closed to others until CloseHandle. Had this open failed,
  // the copy below would meet no obstacle.
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  expect_throw<utils::item_locked_exception>(
      [&] { ufs::copy(L"W:\\src\\1.txt", L"W:\\other.txt", false, false); },
      "Copy file: Local item locked. The process cannot access the file because it is being used by another process.");
  CloseHandle(held);
  EXPECT_FALSE(exists("other.txt"));
  EXPECT_EQ(before, tree("src"));
}

TEST_F(CopyRemoveTest, LinksToFoldersAreCopiedAsFolders) {
  file("outside/x.txt", "x");
  fs::create_directories(host("src"));
  fs::create_directory_symlink(host("outside"), host("src/link"));
  ufs::copy_directory(L"W:\\src", L"W:\\dst", false, true);
  // is_symlink looks at the entry itself and so tells a real folder from a link, through which
  // x.txt would be readable just the same.
  EXPECT_FALSE(fs::is_symlink(host("dst/link")));
  EXPECT_EQ("x", content("dst/link/x.txt"));
}

TEST_F(CopyRemoveTest, RemoveFilesFoldersAndLinks) {
  file("f.txt", "f");
  ufs::remove(L"W:\\f.txt", false);
  EXPECT_FALSE(exists("f.txt"));

  file("tree/a.txt", "a");
  file("tree/sub/b.txt", "b");
  file("outside/keep.txt", "keep");
  // The link lies inside a subfolder and points out of the tree, so a walk that followed it would
  // delete keep.txt.
  fs::create_directory_symlink(host("outside"), host("tree/sub/link"));
  ufs::remove(L"W:\\tree", false);
  EXPECT_FALSE(exists("tree"));
  EXPECT_EQ("keep", content("outside/keep.txt"));  // a link inside is removed, never followed

  fs::create_directory_symlink(host("outside"), host("dirlink"));
  // Here the link is the item to remove itself, not something met during a walk.
  ufs::remove(L"W:\\dirlink", false);
  EXPECT_FALSE(exists("dirlink"));
  EXPECT_EQ("keep", content("outside/keep.txt"));

  expect_throw<utils::item_not_found_exception>([&] { ufs::remove(L"W:\\missing", false); },
                                                "Get attributes of file system object: Local item not found.");
}

TEST_F(CopyRemoveTest, RemovingReadOnlyItemsFailsAndSaysWhich) {
  file("ro.txt", "ro");
  ASSERT_TRUE(SetFileAttributesW(L"W:\\ro.txt", FILE_ATTRIBUTE_READONLY));
  expect_throw<utils::access_denied_exception>([&] { ufs::remove(L"W:\\ro.txt", false); }, "Remove file" + k_denied);
  EXPECT_EQ("ro", content("ro.txt"));

  file("tree/a/1.txt", "1");
  file("tree/b/locked.txt", "locked");
  // The walk may remove other items before it reaches this file, so the checks afterwards cover
  // only the file that stopped it.
  ASSERT_TRUE(SetFileAttributesW(L"W:\\tree\\b\\locked.txt", FILE_ATTRIBUTE_READONLY));
  expect_throw<utils::access_denied_exception>([&] { ufs::remove(L"W:\\tree", false); }, "Remove file" + k_denied);
  EXPECT_EQ("locked", content("tree/b/locked.txt"));

  // The tree walk names the item that stopped it.
  try {
    // Called directly, the walk throws the boost error with code and path. Through remove, above,
    // the same obstacle arrives as access_denied_exception with a step name and no path.
    ufs::remove_directory_recursive(L"W:\\tree");
    FAIL() << "the read-only file must stop the removal";
  } catch (const boost::filesystem::filesystem_error& e) {
    EXPECT_EQ(static_cast<int>(ERROR_ACCESS_DENIED), e.code().value());
    EXPECT_EQ("W:\\tree\\b\\locked.txt", e.path1().string());
  }
  EXPECT_TRUE(exists("tree/b/locked.txt"));
}

TEST_F(CopyRemoveTest, RecycleBinSuccessAndFailures) {
  file("doc.txt", "doc");
  file("dir/inner.txt", "inner");
  ufs::remove(L"W:\\doc.txt", true);
  ufs::remove_to_recycle_bin(L"W:\\dir");
  EXPECT_FALSE(exists("doc.txt"));
  EXPECT_FALSE(exists("dir"));
  std::size_t recycled = 0;
  for (auto& entry : fs::directory_iterator(win::recycle_folder(L"W:\\")))
    if (entry.path().filename().string().rfind("$R", 0) == 0) ++recycled;
  EXPECT_EQ(2u, recycled);

  // With the recycle bin a missing item gives the default text of the class, not the step text
  // that plain removal gives.
  expect_throw<utils::item_not_found_exception>([&] { ufs::remove(L"W:\\missing", true); }, "item not found");

  file("stays.txt", "stays");
  // An access error gets the general text and a cancel, below, its own. Both arrive as
  // system_error_exception, so only the text tells them apart.
  win::set_recycle_bin_failure(ERROR_ACCESS_DENIED);
  expect_throw<utils::system_error_exception>([&] { ufs::remove(L"W:\\stays.txt", true); },
                                              "Placing file system object to the recycle bin failed: call returned error");
  win::set_recycle_bin_failure(ERROR_CANCELLED);
  expect_throw<utils::system_error_exception>([&] { ufs::remove_to_recycle_bin(L"W:\\stays.txt"); },
                                              "Operation cancelled by user: call returned error");
  win::set_recycle_bin_failure(0);
  EXPECT_EQ("stays", content("stays.txt"));
}

std::int64_t last_write_seconds(const std::string& host) {
  // Zeroed first, so a failed stat gives 0 and not a random value.
  struct stat st {};
  ::stat(host.c_str(), &st);
  return st.st_mtim.tv_sec;
}

TEST_F(CopyRemoveTest, TruncateAndModificationTime) {
  file("t.txt", "0123456789");
  const std::int64_t before = last_write_seconds(host("t.txt"));
  ufs::truncate_file(L"W:\\t.txt", 4, 0);
  EXPECT_EQ("0123", content("t.txt"));
  // Only whole seconds are compared and both writes may fall within the same one, so equality has
  // to pass.
  EXPECT_GE(last_write_seconds(host("t.txt")), before);  // a time of 0 leaves the time to the system

  ufs::truncate_file(L"W:\\t.txt", 6, 1000000000);
  // The file grows from 4 to 6 bytes and is filled with zeros; the explicit length keeps the two
  // NULs in the expected text.
  EXPECT_EQ(std::string("0123\0\0", 6), content("t.txt"));
  EXPECT_EQ(1000000000, last_write_seconds(host("t.txt")));

  ufs::truncate_file(L"W:\\new.bin", 3, 0);  // a missing file is created
  EXPECT_EQ(std::string(3, '\0'), content("new.bin"));

  // Times count seconds from the Unix epoch and may be negative: -86400 is one day before it.
  ufs::set_file_modification_time(L"W:\\new.bin", -86400);
  EXPECT_EQ(-86400, last_write_seconds(host("new.bin")));
  // Setting the time needs an existing file, unlike truncate_file, and must not leave a new one
  // behind.
  expect_throw<utils::item_not_found_exception>([&] { ufs::set_file_modification_time(L"W:\\none", 5); },
                                                "Open file: Local item not found.");
  EXPECT_FALSE(exists("none"));

  // FILE_SHARE_READ lets others read but not write, so the open inside truncate_file is refused.
  HANDLE held = CreateFileW(L"W:\\t.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  expect_throw<utils::item_locked_exception>(
      [&] { ufs::truncate_file(L"W:\\t.txt", 0, 0); },
      "Open file: Local item locked. The process cannot access the file because it is being used by another process.");
  CloseHandle(held);
  // Still the 6 bytes from the extension above, so the refused call cut nothing off.
  EXPECT_EQ(6u, content("t.txt").size());
}

}  // namespace
