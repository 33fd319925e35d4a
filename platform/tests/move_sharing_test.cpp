// MoveFileExW and renames through a handle against open handles: a held source or replaced target, or a folder with an open file below it, stays put.
#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/files/directories.h"
#include "platform/files/drives.h"
#include "platform/files/file_handle.h"
#include "platform/files/recycle_bin.h"
#include "testing/process/child_process.h"
#include "platform/tests/files_test_support.h"
#include "platform/tests/scratch_tmpfs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

TEST_F(MoveSharingTest, WriteThroughMovesAndReplacesAsAPlainMove) {
  // The flags a download's move into place uses: the file stands at the target, the old one gone.
  constexpr DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
  write("a", "downloaded");
  write("b", "stale");
  EXPECT_TRUE(MoveFileExW(L"T:\\a", L"T:\\b", flags)) << GetLastError();
  EXPECT_FALSE(std::filesystem::exists(host("a")));
  EXPECT_EQ("downloaded", read("b"));
  write("c", "new");
  EXPECT_TRUE(MoveFileExW(L"T:\\c", L"T:\\d", MOVEFILE_WRITE_THROUGH)) << GetLastError();
  EXPECT_EQ("new", read("d"));
  // Write-through changes nothing of the refusals.
  write("e", "e");
  EXPECT_FALSE(MoveFileExW(L"T:\\e", L"T:\\d", MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(DWORD{ERROR_ALREADY_EXISTS}, GetLastError());
  EXPECT_EQ("new", read("d"));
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

// The host path as the other process, which has no T: drive, names it: on C:, the host root.
std::wstring on_host_drive(const std::string& host_path) {
  std::wstring path = L"C:" + win::utf8_to_wide(host_path);
  for (auto& c : path) c = c == L'/' ? L'\\' : c;
  return path;
}

// Opens below a folder, in this process or another, keep the folder (and every folder above it) in
// place; opens beside it do not.
struct folder_case {
  const char* name;
  const wchar_t* opened;  // relative to T:
  DWORD access, share, flags;
  const wchar_t* moved;
  DWORD expected;  // 0 or the error of MoveFileExW
};

void PrintTo(const folder_case& c, std::ostream* out) { *out << c.name; }

const folder_case folder_cases[] = {
    {"FileDirectlyBelow", L"d\\x", R, SR | SW | SD, 0, L"d", ERROR_ACCESS_DENIED},
    {"FileTwoLevelsBelow", L"d\\sub\\y", R, SR | SW | SD, 0, L"d", ERROR_ACCESS_DENIED},
    {"WriterBelow", L"d\\sub\\y", W, 0, 0, L"d\\sub", ERROR_ACCESS_DENIED},
    {"FolderHandleBelow", L"d\\sub", FILE_LIST_DIRECTORY, SR | SW | SD, FILE_FLAG_BACKUP_SEMANTICS, L"d", ERROR_ACCESS_DENIED},
    {"DeleteOnCloseBelow", L"d\\x", R, SR | SW | SD, FILE_FLAG_DELETE_ON_CLOSE, L"d", ERROR_ACCESS_DENIED},
    {"FileBesideTheFolder", L"other\\z", R, 0, 0, L"d", 0},
    {"FileInASiblingFolder", L"d\\x", R, SR | SW | SD, 0, L"d\\sub", 0},
};

class FolderMoves : public TempDrive, public ::testing::WithParamInterface<folder_case> {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    if (HasFatalFailure()) return;
    make_folder("d/sub");
    make_folder("other");
    write("d/x");
    write("d/sub/y");
    write("other/z");
  }
  // Moves the case's folder to "moved" (and back when that works), answering 0 or the error.
  DWORD try_move() {
    const std::wstring from = std::wstring(L"T:\\") + GetParam().moved;
    if (!MoveFileExW(from.c_str(), L"T:\\moved", 0)) return GetLastError();
    EXPECT_TRUE(MoveFileExW(L"T:\\moved", from.c_str(), 0)) << GetLastError();
    return 0;
  }
};

TEST_P(FolderMoves, InThisProcess) {
  const folder_case& c = GetParam();
  HANDLE h = open_on_t(c.opened, c.access, c.share, c.flags);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
  EXPECT_EQ(c.expected, try_move());
  EXPECT_TRUE(std::filesystem::exists(host("d/sub/y")));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(0u, try_move());  // free once the handle is closed
}

TEST_P(FolderMoves, InAnotherProcess) {
  const folder_case& c = GetParam();
  char hex[3][16];
  std::snprintf(hex[0], sizeof hex[0], "%x", c.access);
  std::snprintf(hex[1], sizeof hex[1], "%x", c.share);
  std::snprintf(hex[2], sizeof hex[2], "%x", c.flags);
  const std::wstring opened = on_host_drive(host_) + L"\\" + c.opened;
  qm_testing::child_process child({QM_FILE_SHARE_HELPER, win::wide_to_utf8(opened), hex[0], hex[1], hex[2]});
  ASSERT_EQ("open", child.read_line());
  EXPECT_EQ(c.expected, try_move());
  child.close_stdin();
  EXPECT_EQ("closed", child.read_line());
  EXPECT_EQ(0, child.wait_exit());
  EXPECT_EQ(0u, try_move());
}

INSTANTIATE_TEST_SUITE_P(Opens, FolderMoves, ::testing::ValuesIn(folder_cases),
                         [](const ::testing::TestParamInfo<folder_case>& info) { return std::string(info.param.name); });

TEST_F(MoveSharingTest, AKilledHolderBelowReleasesTheFolder) {
  make_folder("d");
  write("d/x");
  const std::wstring opened = on_host_drive(host("d/x"));
  qm_testing::child_process child({QM_FILE_SHARE_HELPER, win::wide_to_utf8(opened), "80000000", "0", "0"});
  ASSERT_EQ("open", child.read_line());
  EXPECT_FALSE(MoveFileExW(L"T:\\d", L"T:\\e", 0));
  EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, GetLastError());
  child.kill_hard();
  EXPECT_TRUE(MoveFileExW(L"T:\\d", L"T:\\e", 0)) << GetLastError();
  EXPECT_TRUE(std::filesystem::exists(host("e/x")));
}

// A process keeps the records of folders it no longer pins open without locks. Such a record may be
// removed by another process and made afresh for a new pin; giving the old one back later must leave
// the new one, and the pin on it, in place.
TEST_F(MoveSharingTest, AFolderRecordGivenBackLateSparesTheOneMadeSince) {
  make_folder("d");
  write("d/x");
  HANDLE h = open_on_t(L"d\\x", R, SR | SW | SD);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
  EXPECT_TRUE(CloseHandle(h));
  // Unused now, d's record goes with this move; the other process's pin makes a new one.
  ASSERT_TRUE(MoveFileExW(L"T:\\d", L"T:\\e", 0)) << GetLastError();
  ASSERT_TRUE(MoveFileExW(L"T:\\e", L"T:\\d", 0)) << GetLastError();
  const std::wstring opened = on_host_drive(host("d/x"));
  qm_testing::child_process child({QM_FILE_SHARE_HELPER, win::wide_to_utf8(opened), "80000000", "7", "0"});
  ASSERT_EQ("open", child.read_line());
  // Opens in more folders than this process keeps idle records for push d's out.
  for (int i = 0; i < 80; ++i) {
    const std::string name = "f" + std::to_string(i);
    make_folder(name);
    write(name + "/y");
    HANDLE other = open_on_t(win::utf8_to_wide(name) + L"\\y", R, SR | SW | SD);
    ASSERT_NE(INVALID_HANDLE_VALUE, other) << GetLastError();
    EXPECT_TRUE(CloseHandle(other));
  }
  EXPECT_FALSE(MoveFileExW(L"T:\\d", L"T:\\e", 0));
  EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, GetLastError());
  child.close_stdin();
  EXPECT_EQ("closed", child.read_line());
  EXPECT_EQ(0, child.wait_exit());
  EXPECT_TRUE(MoveFileExW(L"T:\\d", L"T:\\e", 0)) << GetLastError();
}

TEST_F(MoveSharingTest, AFolderWithAnOpenFileBelowIsNotRecycled) {
  make_folder("d");
  write("d/x");
  HANDLE h = open_on_t(L"d\\x", R, SR | SW | SD);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
  const std::string bin = host_ + "-bin";
  ::setenv("QUILLMERE_RECYCLE_BIN", bin.c_str(), 1);
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  const wchar_t items[] = L"T:\\d\0";
  op.pFrom = items;
  op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
  EXPECT_EQ(static_cast<int>(ERROR_ACCESS_DENIED), SHFileOperationW(&op));
  EXPECT_TRUE(std::filesystem::exists(host("d/x")));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(0, SHFileOperationW(&op));
  EXPECT_FALSE(std::filesystem::exists(host("d")));
  std::error_code ignored;
  std::filesystem::remove_all(bin, ignored);
}

// ---- renames through the file's own handle --------------------------------------------------------

// A rename request for `name`, with room for it.
struct rename_request {
  std::vector<std::uint64_t> storage;
  FILE_RENAME_INFO* info = nullptr;
  DWORD size = 0;

  explicit rename_request(const std::wstring& name, bool replace = false) {
    const std::size_t bytes = name.size() * sizeof(WCHAR);
    size = static_cast<DWORD>(offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(WCHAR));
    storage.resize((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::copy(name.begin(), name.end(), info->FileName);
  }
};

// Renames the open file, answering 0 or the error.
DWORD rename_open(HANDLE h, const std::wstring& name, bool replace = false) {
  rename_request request(name, replace);
  if (SetFileInformationByHandle(h, FileRenameInfo, request.info, request.size)) return 0;
  return GetLastError();
}

struct handle_rename_case {
  const char* name;
  DWORD access;
  const wchar_t* new_name;
  bool replace;
  bool other_file;       // "b" exists (and may be replaced)
  DWORD other_share;     // when not ~0, "b" is held open meanwhile with this share mode
  DWORD expected;        // 0 or the error of SetFileInformationByHandle
};

void PrintTo(const handle_rename_case& c, std::ostream* out) { *out << c.name; }

constexpr DWORD k_not_held = ~0u;

const handle_rename_case handle_rename_cases[] = {
    {"BareNameStaysInTheFolder", W | DELETE, L"b", false, false, k_not_held, 0},
    {"FullPath", W | DELETE, L"T:\\b", false, false, k_not_held, 0},
    {"ExistingNameWithoutReplace", W | DELETE, L"b", false, true, k_not_held, ERROR_ALREADY_EXISTS},
    {"ExistingNameHeldWithoutReplace", W | DELETE, L"b", false, true, 0, ERROR_ALREADY_EXISTS},
    {"ExistingNameReplaced", W | DELETE, L"b", true, true, k_not_held, 0},
    {"ReplacedNameHeldSharingDelete", W | DELETE, L"b", true, true, SR | SW | SD, 0},
    {"ReplacedNameHeldWithoutSharingDelete", W | DELETE, L"b", true, true, SR | SW, ERROR_SHARING_VIOLATION},
    {"HandleWithoutDeleteAccess", W, L"b", false, false, k_not_held, ERROR_ACCESS_DENIED},
    {"NameWithAMissingFolder", W | DELETE, L"T:\\missing\\b", false, false, k_not_held, ERROR_PATH_NOT_FOUND},
};

class HandleRenames : public TempDrive, public ::testing::WithParamInterface<handle_rename_case> {};

TEST_P(HandleRenames, RenameTheOpenFileOrLeaveBothAsTheyWere) {
  const handle_rename_case& c = GetParam();
  write("a", "source");
  if (c.other_file) write("b", "other");
  HANDLE other = INVALID_HANDLE_VALUE;
  if (c.other_share != k_not_held) {
    other = open_on_t(L"b", R, c.other_share);
    ASSERT_NE(INVALID_HANDLE_VALUE, other) << GetLastError();
  }
  HANDLE h = open_on_t(L"a", c.access, 0);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
  EXPECT_EQ(c.expected, rename_open(h, c.new_name, c.replace));
  if (c.expected == 0) {
    EXPECT_FALSE(std::filesystem::exists(host("a")));
    EXPECT_EQ("source", read("b"));
    // The handle follows the file: what it writes now lands under the new name.
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "S", 1, &written, nullptr));
  } else {
    EXPECT_EQ("source", read("a"));
    if (c.other_file) {
      EXPECT_EQ("other", read("b"));
    }
  }
  EXPECT_TRUE(CloseHandle(h));
  if (other != INVALID_HANDLE_VALUE) {
    EXPECT_TRUE(CloseHandle(other));
  }
  if (c.expected == 0) {
    EXPECT_EQ("Source", read("b"));
    // Nothing of the rename stays held: the file opens exclusively at once.
    HANDLE exclusive = open_on_t(L"b", R | W | DELETE, 0);
    EXPECT_NE(INVALID_HANDLE_VALUE, exclusive) << GetLastError();
    if (exclusive != INVALID_HANDLE_VALUE) CloseHandle(exclusive);
  }
}

INSTANTIATE_TEST_SUITE_P(Opens, HandleRenames, ::testing::ValuesIn(handle_rename_cases),
                         [](const ::testing::TestParamInfo<handle_rename_case>& info) { return std::string(info.param.name); });

TEST_F(MoveSharingTest, HandleRenameRefusesMalformedRequests) {
  write("a", "source");
  HANDLE h = open_on_t(L"a", W | DELETE, 0);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
  rename_request request(L"b");
  EXPECT_FALSE(SetFileInformationByHandle(h, FileDispositionInfo, request.info, request.size));
  EXPECT_EQ(DWORD{ERROR_INVALID_PARAMETER}, GetLastError());
  EXPECT_FALSE(SetFileInformationByHandle(h, FileRenameInfo, request.info, 4));
  EXPECT_EQ(DWORD{ERROR_INVALID_PARAMETER}, GetLastError());
  request.info->RootDirectory = h;
  EXPECT_FALSE(SetFileInformationByHandle(h, FileRenameInfo, request.info, request.size));
  EXPECT_EQ(DWORD{ERROR_INVALID_PARAMETER}, GetLastError());
  request.info->RootDirectory = nullptr;
  request.info->FileNameLength = 0;
  EXPECT_FALSE(SetFileInformationByHandle(h, FileRenameInfo, request.info, request.size));
  EXPECT_EQ(DWORD{ERROR_INVALID_PARAMETER}, GetLastError());
  EXPECT_FALSE(SetFileInformationByHandle(nullptr, FileRenameInfo, request.info, request.size));
  EXPECT_EQ(DWORD{ERROR_INVALID_HANDLE}, GetLastError());
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ("source", read("a"));
  EXPECT_FALSE(std::filesystem::exists(host("b")));
}

TEST_F(MoveSharingTest, HandleRenameOntoAnotherFileSystemIsRefused) {
  qm_test::scratch_tmpfs other(1u << 20);
  if (other.folder().empty()) GTEST_SKIP() << "no second file system: " << other.why();
  win::scoped_drive drive(L"S:", other.folder());
  write("a", "source");
  HANDLE h = open_on_t(L"a", W | DELETE, 0);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
  EXPECT_EQ(DWORD{ERROR_NOT_SAME_DEVICE}, rename_open(h, L"S:\\b"));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ("source", read("a"));
  EXPECT_FALSE(std::filesystem::exists(other.folder() + "/b"));
}

// The folders above a renamed open file are those of its new name: the old folder moves, the new
// one stays put until the handle is closed.
TEST_F(MoveSharingTest, HandleRenamePinsTheNewFolders) {
  make_folder("d");
  make_folder("e");
  write("d/a", "source");
  HANDLE h = open_on_t(L"d\\a", W | DELETE, 0);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
  EXPECT_EQ(0u, rename_open(h, L"T:\\e\\a"));
  EXPECT_FALSE(MoveFileExW(L"T:\\e", L"T:\\e2", 0));
  EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, GetLastError());
  EXPECT_TRUE(MoveFileExW(L"T:\\d", L"T:\\d2", 0)) << GetLastError();
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_TRUE(MoveFileExW(L"T:\\e", L"T:\\e2", 0)) << GetLastError();
  EXPECT_EQ("source", read("e2/a"));
}

// Another process's open that shares deletion does not stop the rename (it was allowed because it
// shares it), and keeps reaching the file under its new name.
TEST_F(MoveSharingTest, HandleRenameWhileAnotherProcessHoldsTheFile) {
  write("a", "source");
  HANDLE h = open_on_t(L"a", R | DELETE, SR | SW | SD);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
  qm_testing::child_process child({QM_FILE_SHARE_HELPER, win::wide_to_utf8(on_host_drive(host("a"))), "80000000", "7", "0"});
  ASSERT_EQ("open", child.read_line());
  EXPECT_EQ(0u, rename_open(h, L"b"));
  EXPECT_EQ("source", read("b"));
  EXPECT_TRUE(CloseHandle(h));
  // The other process's open still holds the file under its new name: an open that does not share
  // reading is refused until it closes.
  HANDLE unshared = open_on_t(L"b", W, 0);
  EXPECT_EQ(INVALID_HANDLE_VALUE, unshared);
  EXPECT_EQ(DWORD{ERROR_SHARING_VIOLATION}, GetLastError());
  child.close_stdin();
  EXPECT_EQ("closed", child.read_line());
  EXPECT_EQ(0, child.wait_exit());
}

// A delete-on-close whose holder was killed is pending: the rename is refused, and the file goes
// when the last handle closes.
TEST_F(MoveSharingTest, HandleRenameOfAFileWhoseDeletingHolderWasKilled) {
  write("a", "source");
  HANDLE h = open_on_t(L"a", R | DELETE, SR | SW | SD);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
  qm_testing::child_process child(
      {QM_FILE_SHARE_HELPER, win::wide_to_utf8(on_host_drive(host("a"))), "80010000", "7", "4000000"});
  ASSERT_EQ("open", child.read_line());
  child.kill_hard();
  EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, rename_open(h, L"b"));
  EXPECT_EQ("source", read("a"));
  EXPECT_FALSE(std::filesystem::exists(host("b")));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(std::filesystem::exists(host("a")));
}

// The layer's folder move run by another process (a forked child): 0 or its error.
DWORD move_in_another_process(const wchar_t* from, const wchar_t* to) {
  qm_testing::child_process mover([&] { return MoveFileExW(from, to, 0) ? 0 : static_cast<int>(GetLastError()); },
                                  {.input_pipe = false});
  return static_cast<DWORD>(mover.wait_exit());
}

// Once nothing of this process is open below a folder any more it holds the folder no longer, even
// though it keeps what it needs to pin it again quickly; a move by another process that removed
// that folder's record meanwhile is seen when an open below pins the folder again.
TEST_F(MoveSharingTest, AFolderNothingIsOpenBelowMovesInAnotherProcessAndIsPinnedAgainAfter) {
  make_folder("d/a");
  write("d/a/x");
  HANDLE h = open_on_t(L"d\\a\\x", R, SR | SW | SD);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
  EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, move_in_another_process(L"T:\\d", L"T:\\e"));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(0u, move_in_another_process(L"T:\\d", L"T:\\e"));
  h = open_on_t(L"e\\a\\x", R, SR | SW | SD);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
  EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, move_in_another_process(L"T:\\e", L"T:\\d"));
  EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, move_in_another_process(L"T:\\e\\a", L"T:\\e\\b"));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(0u, move_in_another_process(L"T:\\e", L"T:\\d"));
  EXPECT_TRUE(std::filesystem::exists(host("d/a/x")));
}

// A folder moved away behind the layer's back, and another made at its name, by this process or by
// another program: a file opened below the new folder pins the new folder, not the one this process
// had pinned at that name, and the moved one stays pinned by the file still open below it.
struct outside_move_case {
  const char* name;
  bool other_program;
};

class FolderReplacedOutsideTheLayer : public TempDrive, public ::testing::WithParamInterface<outside_move_case> {};

TEST_P(FolderReplacedOutsideTheLayer, TheNewFolderIsPinnedNotTheOld) {
  make_folder("d/a");
  write("d/a/first");
  HANDLE first = open_on_t(L"d\\a\\first", R, SR | SW | SD);
  ASSERT_NE(INVALID_HANDLE_VALUE, first) << GetLastError();
  if (GetParam().other_program) {
    qm_testing::child_process mover({"/bin/mv", host("d/a"), host("d/old")}, {.input_pipe = false});
    ASSERT_EQ(0, mover.wait_exit());
  } else {
    ASSERT_EQ(0, ::rename(host("d/a").c_str(), host("d/old").c_str()));
  }
  make_folder("d/a");
  write("d/a/second");
  HANDLE second = open_on_t(L"d\\a\\second", R, SR | SW | SD);
  ASSERT_NE(INVALID_HANDLE_VALUE, second) << GetLastError();
  EXPECT_FALSE(MoveFileExW(L"T:\\d\\a", L"T:\\d\\z", 0));
  EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, GetLastError());
  EXPECT_FALSE(MoveFileExW(L"T:\\d\\old", L"T:\\d\\z", 0));
  EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, GetLastError());
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_TRUE(MoveFileExW(L"T:\\d\\a", L"T:\\d\\z", 0)) << GetLastError();
  EXPECT_FALSE(MoveFileExW(L"T:\\d\\old", L"T:\\d\\y", 0));
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_TRUE(MoveFileExW(L"T:\\d\\old", L"T:\\d\\y", 0)) << GetLastError();
  EXPECT_TRUE(std::filesystem::exists(host("d/y/first")));
  EXPECT_TRUE(std::filesystem::exists(host("d/z/second")));
}

const outside_move_case outside_move_cases[] = {{"ByThisProcess", false}, {"ByAnotherProgram", true}};

INSTANTIATE_TEST_SUITE_P(Movers, FolderReplacedOutsideTheLayer, ::testing::ValuesIn(outside_move_cases),
                         [](const ::testing::TestParamInfo<outside_move_case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
