// Copies and moves between file systems: every extended attribute whole, the target's share modes
// and attributes checked before anything is written, nothing left beside the target.
#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/files/attributes.h"
#include "platform/files/directories.h"
#include "platform/files/file_handle.h"
#include "platform/tests/files_test_support.h"
#include "platform/tests/scratch_tmpfs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <set>
#include <string>

namespace {
namespace fs = std::filesystem;
using qm_test::read_file;
using qm_test::write_file;

// The names are compared as an exact set, so a leftover temporary file beside a target fails a
// test just as a missing file does.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The first getxattr call has no buffer and only reports the size; the second fills a string of
// that size. A failed lookup gives "<missing>", which keeps an absent attribute apart from one
// with an empty value.
std::string xattr_of(const std::string& host, const char* name) {
  ssize_t size = ::getxattr(host.c_str(), name, nullptr, 0);
  if (size < 0) return "<missing>";
  std::string value(static_cast<std::size_t>(size), '\0');
  ::getxattr(host.c_str(), name, value.data(), value.size());
  return value;
}

// T: on the test's own file system, S: on a tmpfs.
class CopyAcrossFileSystems : public TempDrive {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so the failure has to be
    // asked for here before going on.
    if (HasFatalFailure()) return;
    // 16u << 20 is 16 MiB. The test of a copy that does not fit relies on this being smaller than
    // its 20 MiB source.
    tmpfs_ = std::make_unique<qm_test::scratch_tmpfs>(16u << 20);
    // GTEST_SKIP returns from SetUp with other_ still null. TearDown runs all the same, and
    // resetting a null pointer does nothing.
    if (tmpfs_->folder().empty()) GTEST_SKIP() << "no second file system: " << tmpfs_->why();
    other_ = std::make_unique<win::scoped_drive>(L"S:", tmpfs_->folder());
  }
  // Reverse order of SetUp: the drive S: goes before the tmpfs whose folder it was given, and both
  // go before the base fixture's own cleanup.
  void TearDown() override {
    other_.reset();
    tmpfs_.reset();
    TempDrive::TearDown();
  }
  std::string scratch(const std::string& name) const { return tmpfs_->folder() + "/" + name; }

  std::unique_ptr<qm_test::scratch_tmpfs> tmpfs_;
  std::unique_ptr<win::scoped_drive> other_;
};

TEST_F(CopyAcrossFileSystems, MovesCarryEveryExtendedAttributeWholeWithModeAndTimes) {
  write("f.bin", "moved content");
  const std::string big(4000, 'x');
  ASSERT_EQ(0, ::setxattr(host("f.bin").c_str(), "user.big", big.data(), big.size(), 0));
  ASSERT_EQ(0, ::setxattr(host("f.bin").c_str(), "user.small", "s", 1, 0));
  ASSERT_TRUE(SetFileAttributesW(L"T:\\f.bin", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_EQ(0, ::chmod(host("f.bin").c_str(), 0640));
  // utimensat takes the access time first and the modification time second. The 7 ns in the second
  // is finer than the 100 ns unit of a FILETIME, so it would be lost if the move carried times
  // through one.
  struct timespec times[2] = {{1000000000, 5}, {1100000000, 7}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, host("f.bin").c_str(), times, 0));

  // The two drives are different file systems, where a plain rename cannot work;
  // MOVEFILE_COPY_ALLOWED permits copying and then deleting the source.
  ASSERT_TRUE(MoveFileExW(L"T:\\f.bin", L"S:\\f.bin", MOVEFILE_COPY_ALLOWED)) << GetLastError();
  EXPECT_FALSE(fs::exists(host("f.bin")));
  EXPECT_EQ("moved content", read_file(scratch("f.bin")));
  EXPECT_EQ(big, xattr_of(scratch("f.bin"), "user.big"));
  EXPECT_EQ("s", xattr_of(scratch("f.bin"), "user.small"));
  EXPECT_TRUE(GetFileAttributesW(L"S:\\f.bin") & FILE_ATTRIBUTE_HIDDEN);
  struct stat st {};
  ASSERT_EQ(0, ::stat(scratch("f.bin").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_EQ(1100000000, st.st_mtim.tv_sec);
  EXPECT_EQ(7, st.st_mtim.tv_nsec);
  EXPECT_EQ(names_in(tmpfs_->folder()), (std::set<std::string>{"f.bin"}));
}

TEST_F(CopyAcrossFileSystems, AMoveOntoAnExistingTargetReplacesItOnlyWhenAsked) {
  write("a.bin", "new");
  write_file(scratch("a.bin"), "old");
  // Without MOVEFILE_REPLACE_EXISTING the move must fail with both files untouched, so both
  // contents are read back before the second attempt.
  EXPECT_FALSE(MoveFileExW(L"T:\\a.bin", L"S:\\a.bin", MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  EXPECT_EQ("old", read_file(scratch("a.bin")));
  EXPECT_EQ("new", read("a.bin"));
  ASSERT_TRUE(MoveFileExW(L"T:\\a.bin", L"S:\\a.bin", MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ("new", read_file(scratch("a.bin")));
  EXPECT_FALSE(fs::exists(host("a.bin")));
  // Into a folder that does not exist: 3, and the source stays.
  write("b.bin", "b");
  EXPECT_FALSE(MoveFileExW(L"T:\\b.bin", L"S:\\no\\b.bin", MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  EXPECT_EQ("b", read("b.bin"));
  EXPECT_EQ(names_in(tmpfs_->folder()), (std::set<std::string>{"a.bin"}));
}

TEST_F(CopyAcrossFileSystems, ACopyChecksTheTargetsOpensAndAttributesBeforeWriting) {
  write("src", "source");
  write_file(scratch("dst"), "target");
  // Open elsewhere, even sharing everything: the copy's own unshared open is refused.
  HANDLE open = CreateFileW(L"S:\\dst", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
  // The target's open handle shares reading, writing and deleting, yet the copy is refused because
  // it wants the file to itself. After the close, the old content shows that the refusal came
  // before any write.
  EXPECT_FALSE(CopyFileW(L"T:\\src", L"S:\\dst", FALSE));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
  CloseHandle(open);
  EXPECT_EQ("target", read_file(scratch("dst")));
  // A hidden target is replaced only by a hidden copy.
  ASSERT_TRUE(SetFileAttributesW(L"S:\\dst", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_FALSE(CopyFileW(L"T:\\src", L"S:\\dst", FALSE));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_EQ("target", read_file(scratch("dst")));
  ASSERT_TRUE(SetFileAttributesW(L"T:\\src", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  // The source is now hidden as well, which lets the hidden target be replaced. The copy takes
  // hidden and read-only from the source and gains the archive attribute, which the source was not
  // given.
  ASSERT_TRUE(CopyFileW(L"T:\\src", L"S:\\dst", FALSE)) << GetLastError();
  EXPECT_EQ("source", read_file(scratch("dst")));
  EXPECT_EQ(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesW(L"S:\\dst"));
  EXPECT_EQ(names_in(tmpfs_->folder()), (std::set<std::string>{"dst"}));
}

TEST_F(CopyAcrossFileSystems, AReplacedTargetKeepsItsCreationTimeAndPermissions) {
  write("src", "new");
  write_file(scratch("dst"), "old");
  ASSERT_EQ(0, ::chmod(scratch("dst").c_str(), 0604));
  // FILE_WRITE_ATTRIBUTES is enough access for SetFileTime; the content is not opened for writing.
  HANDLE h = CreateFileW(L"S:\\dst", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // 900000000 seconds after 1970 falls in 1998, far from the time of the test run, so a creation
  // time made afresh by the copy would show. The product, 9e17 ns, fits a signed 64-bit integer.
  const FILETIME created = win::filetime_from_unix_ns(900000000LL * 1000000000);
  ASSERT_TRUE(SetFileTime(h, &created, nullptr, nullptr));
  CloseHandle(h);
  ASSERT_TRUE(CopyFileW(L"T:\\src", L"S:\\dst", FALSE)) << GetLastError();
  EXPECT_EQ("new", read_file(scratch("dst")));
  h = CreateFileW(L"S:\\dst", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME c{};
  ASSERT_TRUE(GetFileTime(h, &c, nullptr, nullptr));
  CloseHandle(h);
  EXPECT_EQ(win::unix_ns_from_filetime(created), win::unix_ns_from_filetime(c));
  struct stat st {};
  ASSERT_EQ(0, ::stat(scratch("dst").c_str(), &st));
  // The target keeps its own mode, 0604, rather than taking that of the source. This differs from
  // a move to a new name, where the source's mode travels along.
  EXPECT_EQ(0604u, st.st_mode & 07777);
}

TEST_F(CopyAcrossFileSystems, ACopyThatDoesNotFitLeavesTheTargetAndNothingElse) {
  write_file(scratch("dst"), "old target");
  write("big", std::string(20u << 20, 'b'));  // larger than S:
  EXPECT_FALSE(CopyFileW(L"T:\\big", L"S:\\dst", FALSE));
  EXPECT_EQ(ERROR_DISK_FULL, GetLastError());
  EXPECT_EQ("old target", read_file(scratch("dst")));
  // The same shortage during a move must also leave the source whole, since deleting it may only
  // follow a finished copy. Its size is checked below as 20u << 20, or 20971520 bytes.
  EXPECT_FALSE(MoveFileExW(L"T:\\big", L"S:\\dst", MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ERROR_DISK_FULL, GetLastError());
  EXPECT_EQ("old target", read_file(scratch("dst")));
  EXPECT_EQ(20u << 20, fs::file_size(host("big")));
  EXPECT_EQ(names_in(tmpfs_->folder()), (std::set<std::string>{"dst"}));
}

}  // namespace
