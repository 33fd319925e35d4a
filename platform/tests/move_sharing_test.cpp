// MoveFileExW against open handles: a source or a replaced target held without FILE_SHARE_DELETE stays put.
#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/files/directories.h"
#include "platform/files/file_handle.h"
#include "platform/tests/files_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

HANDLE open_on_t(const std::wstring& name, DWORD access, DWORD share, DWORD flags = 0) {
  return CreateFileW((L"T:\\" + name).c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
}

// One open of the source or of the target while "a" is moved onto "b".
struct move_case {
  const char* name;
  bool hold_target;  // the open is on "b" (which then exists and is replaced) rather than on "a"
  DWORD access, share;
  DWORD expected;  // 0 or the error of MoveFileExW
};

void PrintTo(const move_case& c, std::ostream* out) { *out << c.name; }

constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE,
                SD = FILE_SHARE_DELETE;

const move_case move_cases[] = {
    {"SourceSharedForReadOnly", false, R, SR, ERROR_SHARING_VIOLATION},
    {"SourceSharedForReadAndWrite", false, R | W, SR | SW, ERROR_SHARING_VIOLATION},
    {"SourceExclusive", false, R, 0, ERROR_SHARING_VIOLATION},
    {"SourceSharedForDelete", false, R, SR | SD, 0},
    {"SourceWriterSharingDelete", false, W, SD, 0},
    {"SourceOpenForAttributesOnly", false, FILE_READ_ATTRIBUTES, 0, 0},
    {"TargetSharedForReadOnly", true, R, SR, ERROR_SHARING_VIOLATION},
    {"TargetExclusive", true, R | W, 0, ERROR_SHARING_VIOLATION},
    {"TargetSharedForDelete", true, R, SR | SW | SD, 0},
};

class MoveSharing : public TempDrive, public ::testing::WithParamInterface<move_case> {};

TEST_P(MoveSharing, HeldFilesStayWhereTheyAre) {
  const move_case& c = GetParam();
  write("a", "source");
  write("b", "target");
  HANDLE h = open_on_t(c.hold_target ? L"b" : L"a", c.access, c.share);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();

  SetLastError(0);
  const BOOL moved = MoveFileExW(L"T:\\a", L"T:\\b", MOVEFILE_REPLACE_EXISTING);
  const DWORD error = GetLastError();
  if (c.expected == 0) {
    EXPECT_TRUE(moved) << error;
    EXPECT_FALSE(std::filesystem::exists(host("a")));
    EXPECT_EQ("source", read("b"));
  } else {
    EXPECT_FALSE(moved);
    EXPECT_EQ(c.expected, error);
    EXPECT_EQ("source", read("a"));
    EXPECT_EQ("target", read("b"));
  }
  EXPECT_TRUE(CloseHandle(h));

  // The move's own hold ends with the call: the file at "b" can be opened exclusively at once.
  HANDLE exclusive = open_on_t(L"b", R | W, 0);
  EXPECT_NE(INVALID_HANDLE_VALUE, exclusive) << GetLastError();
  if (exclusive != INVALID_HANDLE_VALUE) CloseHandle(exclusive);
}

INSTANTIATE_TEST_SUITE_P(Opens, MoveSharing, ::testing::ValuesIn(move_cases),
                         [](const ::testing::TestParamInfo<move_case>& info) { return std::string(info.param.name); });

using MoveSharingTest = TempDrive;

TEST_F(MoveSharingTest, PlainRenameOfAHeldSourceFailsAndSucceedsOnceClosed) {
  write("a", "source");
  HANDLE h = open_on_t(L"a", R, SR);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_FALSE(MoveFileExW(L"T:\\a", L"T:\\c", 0));
  EXPECT_EQ(DWORD{ERROR_SHARING_VIOLATION}, GetLastError());
  EXPECT_TRUE(std::filesystem::exists(host("a")));
  EXPECT_FALSE(std::filesystem::exists(host("c")));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_TRUE(MoveFileExW(L"T:\\a", L"T:\\c", 0)) << GetLastError();
  EXPECT_EQ("source", read("c"));
}

TEST_F(MoveSharingTest, ExistingTargetIsReportedBeforeSharing) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target is the error, whoever holds it.
  write("a", "source");
  write("b", "target");
  HANDLE h = open_on_t(L"b", R, 0);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_FALSE(MoveFileExW(L"T:\\a", L"T:\\b", 0));
  EXPECT_EQ(DWORD{ERROR_ALREADY_EXISTS}, GetLastError());
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ("target", read("b"));
}

TEST_F(MoveSharingTest, HeldFolderIsNotRenamed) {
  make_folder("dir");
  HANDLE h = open_on_t(L"dir", R, SR, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
  EXPECT_FALSE(MoveFileExW(L"T:\\dir", L"T:\\renamed", 0));
  EXPECT_EQ(DWORD{ERROR_SHARING_VIOLATION}, GetLastError());
  EXPECT_TRUE(std::filesystem::is_directory(host("dir")));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_TRUE(MoveFileExW(L"T:\\dir", L"T:\\renamed", 0)) << GetLastError();
}

TEST_F(MoveSharingTest, SourceWithPendingDeleteIsDenied) {
  write("a", "source");
  HANDLE keeper = open_on_t(L"a", R, SR | SW | SD);
  ASSERT_NE(INVALID_HANDLE_VALUE, keeper);
  HANDLE deleter = open_on_t(L"a", R | DELETE, SR | SW | SD, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(INVALID_HANDLE_VALUE, deleter) << GetLastError();
  EXPECT_TRUE(CloseHandle(deleter));
  EXPECT_FALSE(MoveFileExW(L"T:\\a", L"T:\\c", 0));
  EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, GetLastError());
  EXPECT_TRUE(CloseHandle(keeper));
  EXPECT_FALSE(std::filesystem::exists(host("a")));
  EXPECT_FALSE(std::filesystem::exists(host("c")));
}

TEST_F(MoveSharingTest, LinkIsRenamedWhileItsTargetIsHeld) {
  write("file", "data");
  std::filesystem::create_symlink(host("file"), host("link"));
  HANDLE h = open_on_t(L"file", R, 0);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_TRUE(MoveFileExW(L"T:\\link", L"T:\\link2", 0)) << GetLastError();
  EXPECT_TRUE(std::filesystem::is_symlink(host("link2")));
  EXPECT_TRUE(CloseHandle(h));
}

}  // namespace
