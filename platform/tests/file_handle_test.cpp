// File handles: dispositions, share modes between handles and processes, delete-on-close, I/O, times, copy and delete.
#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/files/attributes.h"
#include "platform/files/directories.h"
#include "platform/files/drives.h"
#include "platform/files/file_handle.h"
#include "platform/files/share_access.h"
#include "testing/process/child_process.h"
#include "platform/tests/files_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using qm_test::read_file;
using qm_test::write_file;

class FileHandleTest : public TempFolder {
 protected:
  // folder_ is the Windows spelling of the temporary folder. It can be worked out only after the
  // base SetUp has created host_.
  void SetUp() override {
    TempFolder::SetUp();
    folder_ = win::from_host_path(host_).wstring();
  }

  // The name is appended unchanged, so tests may pass parts with either slash, such as "no/such"
  // or "dir\\sub".
  std::wstring win_path(const std::string& name) const { return folder_ + L"\\" + win::utf8_to_wide(name); }

  // Another process holding the file, made with `content`, with delete-on-close, sharing
  // everything; it has said "open".
  std::unique_ptr<qm_testing::child_process> delete_on_close_holder(const std::string& name, const std::string& content);

  // Needed wherever a second handle joins a delete-on-close one, as that handle counts as holding
  // delete access.
  static constexpr DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

  // The caller owns the handle and must close it. On failure the result is INVALID_HANDLE_VALUE
  // and GetLastError still holds the reason, because nothing else runs after CreateFileW here.
  HANDLE open(const std::string& name, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING, DWORD flags = 0) {
    return CreateFileW(win_path(name).c_str(), access, share, nullptr, disposition, flags, nullptr);
  }

  std::wstring folder_;
};

// One open against a handle that is already open on the same file.
struct share_case {
  const char* name;
  // The first handle stays open while the second is tried, so each pair of access and share is
  // checked against the other.
  DWORD first_access, first_share, second_access, second_share;
  DWORD expected;  // 0 or the error of the second open
};

// gtest finds this by argument lookup and prints the case's name, instead of the raw bytes of the
// struct.
void PrintTo(const share_case& c, std::ostream* out) { *out << c.name; }

class ShareModes : public FileHandleTest, public ::testing::WithParamInterface<share_case> {};

constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE,
                SD = FILE_SHARE_DELETE;

// Sharing is checked both ways: the second open's access must be in the first one's share, and the
// first one's access in the second's share. A writer fails against SR; a reader sharing only SR
// fails against an open writer, although that writer shares reading. Opens for attributes alone
// take no part, so FILE_READ_EA with share 0 stands beside a writer with share 0.
const share_case share_cases[] = {
    {"ReadersSharingRead", R, SR, R, SR, 0},
    {"WriterWhereOnlyReadIsShared", R, SR, W, SR | SW, ERROR_SHARING_VIOLATION},
    {"ReaderNotSharingAnExistingWriter", W, SR | SW, R, SR, ERROR_SHARING_VIOLATION},
    {"ExclusiveHolderBlocksReader", R, 0, R, SR | SW | SD, ERROR_SHARING_VIOLATION},
    {"ReadWriteBothSharing", R | W, SR | SW, R | W, SR | SW, 0},
    {"DeleterBlocksOpenWithoutShareDelete", DELETE, SR | SW, R, SR | SW, ERROR_SHARING_VIOLATION},
    {"DeleteAllowedWithShareDelete", R, SR | SW | SD, DELETE, SR | SW | SD, 0},
    {"AttributeOnlyOpensNeverConflict", FILE_READ_EA, 0, W, 0, 0},
    {"AttributeOpenBesideExclusiveHolder", R | W, 0, FILE_READ_ATTRIBUTES, 0, 0},
};

// The table's case is tried while the first handle is open, and then once more after it closes.
// The second try proves that a refusal came from the first handle and not from the file or the
// arguments.
TEST_P(ShareModes, SecondOpenOfTheSameFile) {
  const share_case& c = GetParam();
  write_file(host("f"), "data");
  HANDLE first = open("f", c.first_access, c.first_share);
  ASSERT_NE(INVALID_HANDLE_VALUE, first) << GetLastError();
  HANDLE second = open("f", c.second_access, c.second_share);
  if (c.expected == 0) {
    EXPECT_NE(INVALID_HANDLE_VALUE, second) << GetLastError();
    CloseHandle(second);
  } else {
    EXPECT_EQ(INVALID_HANDLE_VALUE, second);
    EXPECT_EQ(c.expected, GetLastError());
  }
  // Once the first handle is gone, the second open always succeeds.
  ASSERT_TRUE(CloseHandle(first));
  HANDLE again = open("f", c.second_access, c.second_share);
  EXPECT_NE(INVALID_HANDLE_VALUE, again) << GetLastError();
  CloseHandle(again);
}

// gtest builds the test names from the case names, so these must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ShareModes, ::testing::ValuesIn(share_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Writes access, share and flag values for the helper's command line without a 0x prefix:
// GENERIC_READ becomes "80000000". A 32-bit value needs at most 8 digits and the terminator, so 16
// bytes are enough.
std::string hex(DWORD v) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", v);
  return text;
}

// The file is written before the child starts, because the child opens what is there. Waiting for
// its "open" line means that the child's handle exists when this returns. Any other answer gives
// nullptr, which callers must check before using the child.
std::unique_ptr<qm_testing::child_process> FileHandleTest::delete_on_close_holder(const std::string& name,
                                                                              const std::string& content) {
  write_file(host(name), content);
  auto child = std::make_unique<qm_testing::child_process>(std::vector<std::string>{
      QM_FILE_SHARE_HELPER, win::wide_to_utf8(win_path(name)), hex(GENERIC_READ),
      hex(k_share_all), hex(FILE_FLAG_DELETE_ON_CLOSE)});
  if (child->read_line() != "open") return nullptr;
  return child;
}

TEST_F(FileHandleTest, ShareConflictsReachAcrossProcesses) {
  write_file(host("shared"), "data");
  qm_testing::child_process child({QM_FILE_SHARE_HELPER, win::wide_to_utf8(win_path("shared")), hex(GENERIC_READ),
                                hex(FILE_SHARE_READ), "0"});
  // Without this wait, the opens below could run before the child has its handle and would not be
  // refused.
  ASSERT_EQ("open", child.read_line());

  // The child shares only reading, so a writer is refused even though it offers to share
  // everything the child needs.
  HANDLE writer = open("shared", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_EQ(INVALID_HANDLE_VALUE, writer);
  EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
  HANDLE reader = open("shared", GENERIC_READ, FILE_SHARE_READ);
  EXPECT_NE(INVALID_HANDLE_VALUE, reader) << GetLastError();

  // And the other way round: our reader keeps a writer in the child out.
  qm_testing::child_process second({QM_FILE_SHARE_HELPER, win::wide_to_utf8(win_path("shared")), hex(GENERIC_WRITE),
                                 hex(FILE_SHARE_READ | FILE_SHARE_WRITE), "0"});
  // 32 is ERROR_SHARING_VIOLATION, which the helper prints as a decimal number.
  EXPECT_EQ("error 32", second.read_line());
  CloseHandle(reader);

  // Closing its input tells the child to close the handle and end. The "closed" line and the exit
  // are awaited, so the writer below cannot meet a handle that is still open.
  child.close_stdin();
  EXPECT_EQ("closed", child.read_line());
  EXPECT_EQ(0, child.wait_exit());
  writer = open("shared", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_NE(INVALID_HANDLE_VALUE, writer) << GetLastError();
  CloseHandle(writer);
}

TEST_F(FileHandleTest, AKilledHolderReleasesItsShareMode) {
  write_file(host("held"), "data");
  qm_testing::child_process child({QM_FILE_SHARE_HELPER, win::wide_to_utf8(win_path("held")), hex(GENERIC_READ | GENERIC_WRITE),
                                "0", "0"});
  ASSERT_EQ("open", child.read_line());
  // The child holds the file with share 0, so even a reader that shares reading and writing is
  // refused.
  EXPECT_EQ(INVALID_HANDLE_VALUE, open("held", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
  child.kill_hard();
  // Share 0 makes this the strictest reader: it would fail if the dead process still counted as
  // holding its read and write access.
  HANDLE h = open("held", GENERIC_READ, 0);
  EXPECT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
  CloseHandle(h);
}

TEST_F(FileHandleTest, DeleteOnCloseWaitsForHandlesOfOtherProcesses) {
  auto child = delete_on_close_holder("temp", "data");
  ASSERT_TRUE(child);
  // Opened before the child closes, so that the file has a second holder when its delete comes
  // due. It must share deletion, or the open itself would be refused.
  HANDLE ours = open("temp", GENERIC_READ, k_share_all);
  ASSERT_NE(INVALID_HANDLE_VALUE, ours) << GetLastError();
  child->close_stdin();
  EXPECT_EQ("closed", child->read_line());
  EXPECT_EQ(0, child->wait_exit());
  EXPECT_TRUE(fs::exists(host("temp")));  // our handle still holds it
  // The name still exists on the host, but the delete is pending. New opens get access denied
  // rather than not found, even when they share everything.
  EXPECT_EQ(INVALID_HANDLE_VALUE, open("temp", GENERIC_READ, k_share_all));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  // The last handle carries out the delete, although it was opened without delete-on-close and in
  // a different process.
  CloseHandle(ours);
  EXPECT_FALSE(fs::exists(host("temp")));
}

TEST_F(FileHandleTest, DeleteOnCloseOfAKilledHolderIsCarriedOutByTheNextOpen) {
  // The holder dies without closing: its handle is gone all the same, so the file goes.
  auto child = delete_on_close_holder("temp", "data");
  ASSERT_TRUE(child);
  // The child gets no chance to run its own close, so the file is still there until someone looks
  // at it.
  child->kill_hard();
  // This open finds that the only holder is dead, deletes the file, and then reports it as not
  // found. Contrast the access denied given while another handle keeps the file alive.
  EXPECT_EQ(INVALID_HANDLE_VALUE, open("temp", GENERIC_READ, k_share_all));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  EXPECT_FALSE(fs::exists(host("temp")));
  // A new file under the name is a file of its own.
  HANDLE fresh = open("temp", GENERIC_WRITE, 0, CREATE_NEW);
  // CREATE_NEW succeeds only if the old file is really gone. The file staying after the close
  // shows that the old delete request does not stick to the name.
  ASSERT_NE(INVALID_HANDLE_VALUE, fresh) << GetLastError();
  CloseHandle(fresh);
  EXPECT_TRUE(fs::exists(host("temp")));
}

TEST_F(FileHandleTest, DeleteOnCloseOfAKilledHolderWaitsForTheOtherHandles) {
  auto child = delete_on_close_holder("temp", "data");
  ASSERT_TRUE(child);
  HANDLE ours = open("temp", GENERIC_READ, k_share_all);
  ASSERT_NE(INVALID_HANDLE_VALUE, ours) << GetLastError();
  child->kill_hard();
  // With our handle still open, the dead holder's delete cannot be carried out yet, so the open is
  // refused as pending instead of removing the file.
  EXPECT_EQ(INVALID_HANDLE_VALUE, open("temp", GENERIC_READ, k_share_all));  // pending
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_TRUE(fs::exists(host("temp")));
  // Our close finishes what the killed process had asked for.
  CloseHandle(ours);
  EXPECT_FALSE(fs::exists(host("temp")));
}

TEST_F(FileHandleTest, DeleteOnCloseFollowsRenames) {
  // In this process: the file goes under the name it has when the handle closes.
  HANDLE staging = open("staging", GENERIC_WRITE, k_share_all, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(INVALID_HANDLE_VALUE, staging) << GetLastError();
  // The rename is allowed while the handle is open because that handle shares deletion; a holder
  // that did not would block it.
  ASSERT_TRUE(MoveFileExW(win_path("staging").c_str(), win_path("renamed").c_str(), 0)) << GetLastError();
  CloseHandle(staging);
  // Both names are checked: the old one must not come back, and the new one must have gone at the
  // close.
  EXPECT_FALSE(fs::exists(host("staging")));
  EXPECT_FALSE(fs::exists(host("renamed")));

  // Held by another process that dies after the rename.
  auto child = delete_on_close_holder("other", "data");
  ASSERT_TRUE(child);
  ASSERT_TRUE(MoveFileExW(win_path("other").c_str(), win_path("moved").c_str(), 0)) << GetLastError();
  // The child knew the file only as "other". The open of "moved" must still find its delete
  // request, so the request has to be tied to the file and not to the path.
  child->kill_hard();
  EXPECT_EQ(INVALID_HANDLE_VALUE, open("moved", GENERIC_READ, k_share_all));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  EXPECT_FALSE(fs::exists(host("moved")));
}

// An open looks for a file's delete intents only when the intents it last listed, or a newer
// one another process made since, may concern the file: this process opens and closes the files
// first, so that what it listed then knows of no intent, and another process's delete-on-close,
// carried out at its close or left pending by its death, must still reach it.
TEST_F(FileHandleTest, DeleteIntentsMadeLaterByAnotherProcessAreFound) {
  for (const std::string name : {"closed", "killed", "listed"}) {
    write_file(host(name), "data");
    HANDLE h = open(name, GENERIC_READ, k_share_all);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    CloseHandle(h);
  }
  // Unlike delete_on_close_holder, this does not write the file again; the child has to open the
  // very files that were opened and closed above.
  const auto holder = [&](const std::string& name) {
    return std::make_unique<qm_testing::child_process>(std::vector<std::string>{
        QM_FILE_SHARE_HELPER, win::wide_to_utf8(win_path(name)), hex(GENERIC_READ), hex(k_share_all),
        hex(FILE_FLAG_DELETE_ON_CLOSE)});
  };
  // Taken before the child starts, so that the child's close leaves the delete pending instead of
  // carrying it out.
  HANDLE ours = open("closed", GENERIC_READ, k_share_all);
  ASSERT_NE(INVALID_HANDLE_VALUE, ours) << GetLastError();
  auto closing = holder("closed");
  ASSERT_EQ("open", closing->read_line());
  closing->close_stdin();
  EXPECT_EQ("closed", closing->read_line());
  // Pending while our handle holds the file; gone at our close.
  EXPECT_EQ(INVALID_HANDLE_VALUE, open("closed", GENERIC_READ, k_share_all));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  CloseHandle(ours);
  EXPECT_FALSE(fs::exists(host("closed")));

  auto killed = holder("killed");
  ASSERT_EQ("open", killed->read_line());
  // The second route: no handle of ours is open on this file, so the next open carries out the
  // delete itself and then finds nothing.
  killed->kill_hard();
  EXPECT_EQ(INVALID_HANDLE_VALUE, open("killed", GENERIC_READ, k_share_all));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  EXPECT_FALSE(fs::exists(host("killed")));

  // A file no intent names opens as before, whatever intents were made meanwhile.
  HANDLE listed = open("listed", GENERIC_READ, k_share_all);
  EXPECT_NE(INVALID_HANDLE_VALUE, listed) << GetLastError();
  CloseHandle(listed);
}

TEST_F(FileHandleTest, AnOrphanedDeleteNeverTakesAnotherFile) {
  // The holder dies; the file is then replaced behind the layer's back. The new file under the
  // name (whatever inode it gets) is not the one the delete was meant for.
  auto child = delete_on_close_holder("temp", "old");
  ASSERT_TRUE(child);
  // The killed child leaves a delete request behind for the file with the content "old".
  child->kill_hard();
  // unlink and write_file act on the host directly, so the delete request cannot be updated along
  // the way. The host may reuse the inode number, so that number alone would not tell the two
  // files apart.
  ASSERT_EQ(0, ::unlink(host("temp").c_str()));
  write_file(host("temp"), "new");
  // This open comes across the leftover request, and has to see that it belongs to a different
  // file and leave the new one in place.
  HANDLE h = open("temp", GENERIC_READ, k_share_all);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
  CloseHandle(h);
  EXPECT_EQ("new", read_file(host("temp")));
}

struct disposition_case {
  const char* name;
  bool exists;
  DWORD access, disposition;
  DWORD expected_error;  // of the open, or the last error after a successful one
  // Kept apart from expected_error because a non-zero error does not mean failure: CREATE_ALWAYS
  // over an existing file opens it and still reports ERROR_ALREADY_EXISTS.
  bool opens;
  const char* content_after;  // nullptr: no file afterwards
};

void PrintTo(const disposition_case& c, std::ostream* out) { *out << c.name; }

class Dispositions : public FileHandleTest, public ::testing::WithParamInterface<disposition_case> {};

// CREATE_ALWAYS and OPEN_ALWAYS both report ERROR_ALREADY_EXISTS on success, but the first empties
// the file and the second keeps "old content". CREATE_NEW fails with the different code
// ERROR_FILE_EXISTS. TRUNCATE_EXISTING without write access is refused as a bad parameter, with
// the content untouched.
const disposition_case disposition_cases[] = {
    {"OpenExistingMissing", false, R, OPEN_EXISTING, ERROR_FILE_NOT_FOUND, false, nullptr},
    {"OpenExisting", true, R, OPEN_EXISTING, 0, true, "old content"},
    {"CreateNewOverExisting", true, W, CREATE_NEW, ERROR_FILE_EXISTS, false, "old content"},
    {"CreateNewMissing", false, W, CREATE_NEW, 0, true, ""},
    {"CreateAlwaysOverExisting", true, W, CREATE_ALWAYS, ERROR_ALREADY_EXISTS, true, ""},
    {"CreateAlwaysMissing", false, W, CREATE_ALWAYS, 0, true, ""},
    {"OpenAlwaysExisting", true, W, OPEN_ALWAYS, ERROR_ALREADY_EXISTS, true, "old content"},
    {"OpenAlwaysMissing", false, W, OPEN_ALWAYS, 0, true, ""},
    {"TruncateExisting", true, W, TRUNCATE_EXISTING, 0, true, ""},
    {"TruncateMissing", false, W, TRUNCATE_EXISTING, ERROR_FILE_NOT_FOUND, false, nullptr},
    {"TruncateWithoutWriteAccess", true, R, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER, false, "old content"},
};

TEST_P(Dispositions, OpenOrCreate) {
  const disposition_case& c = GetParam();
  if (c.exists) write_file(host("f"), "old content");
  HANDLE h = open("f", c.access, 0, c.disposition, FILE_ATTRIBUTE_NORMAL);
  // Read at once, before another call can change it. Rows that expect 0 also require a successful
  // open to clear the last error.
  DWORD error = GetLastError();
  EXPECT_EQ(c.opens, h != INVALID_HANDLE_VALUE);
  EXPECT_EQ(c.expected_error, error);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  // An empty string here means that a file with no content must exist, while nullptr means that
  // there must be no file at all.
  if (c.content_after) {
    EXPECT_EQ(c.content_after, read_file(host("f")));
  } else {
    EXPECT_FALSE(fs::exists(host("f")));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Dispositions, ::testing::ValuesIn(disposition_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileHandleTest, MissingFolderAndFolderOpens) {
  // A missing parent folder gives ERROR_PATH_NOT_FOUND; a missing file in an existing folder would
  // give ERROR_FILE_NOT_FOUND. CREATE_NEW does not make the parent either.
  EXPECT_EQ(INVALID_HANDLE_VALUE, open("no/such", GENERIC_READ, 0));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  EXPECT_EQ(INVALID_HANDLE_VALUE, open("no/such", GENERIC_WRITE, 0, CREATE_NEW));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());

  fs::create_directory(host("dir"));
  EXPECT_EQ(INVALID_HANDLE_VALUE, open("dir", GENERIC_READ, FILE_SHARE_READ));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS; the open without it just above was
  // denied.
  HANDLE dir = open("dir", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_NE(INVALID_HANDLE_VALUE, dir) << GetLastError();
  CloseHandle(dir);
  // Folder times are set through a handle with write access.
  dir = open("dir", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(INVALID_HANDLE_VALUE, dir) << GetLastError();
  const FILETIME when = win::filetime_from_unix_ns(1234567890LL * 1000000000);
  EXPECT_TRUE(SetFileTime(dir, nullptr, nullptr, &when));
  DWORD written = 0;
  // The handle has GENERIC_WRITE and has just set a time, yet a folder has no content to write, so
  // WriteFile is denied.
  EXPECT_FALSE(WriteFile(dir, "x", 1, &written, nullptr));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  CloseHandle(dir);
  struct stat st {};
  ASSERT_EQ(0, ::stat(host("dir").c_str(), &st));
  // stat reads the host's own modification time, which shows that SetFileTime reached the folder
  // itself.
  EXPECT_EQ(1234567890, st.st_mtim.tv_sec);

  // A link to nothing is neither opened nor created through.
  fs::create_symlink(host("nowhere"), host("dangling"));
  // OPEN_ALWAYS and CREATE_ALWAYS would normally create a missing file; through a dangling link
  // they must not. CREATE_NEW below fails with a different code because the link itself already
  // occupies the name.
  for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS}) {
    EXPECT_EQ(INVALID_HANDLE_VALUE, open("dangling", GENERIC_WRITE, 0, disposition));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  }
  EXPECT_EQ(INVALID_HANDLE_VALUE, open("dangling", GENERIC_WRITE, 0, CREATE_NEW));
  EXPECT_EQ(ERROR_FILE_EXISTS, GetLastError());
  EXPECT_FALSE(fs::exists(host("nowhere")));
}

TEST_F(FileHandleTest, HiddenAttributeOnCreateAndReadOnlyRefusesWriters) {
  HANDLE h = open("hidden", GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);
  EXPECT_TRUE(GetFileAttributesW(win_path("hidden").c_str()) & FILE_ATTRIBUTE_HIDDEN);
  // Replacing a hidden file needs the hidden attribute asked for again.
  EXPECT_EQ(INVALID_HANDLE_VALUE, open("hidden", GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());

  write_file(host("ro"), "keep");
  ASSERT_TRUE(SetFileAttributesW(win_path("ro").c_str(), FILE_ATTRIBUTE_READONLY));
  // Delete access is refused like write access, so a read-only file cannot be removed through a
  // handle either. A plain reader still opens.
  for (DWORD access : {GENERIC_WRITE, DELETE}) {
    EXPECT_EQ(INVALID_HANDLE_VALUE, open("ro", access, FILE_SHARE_READ));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  }
  HANDLE reader = open("ro", GENERIC_READ, FILE_SHARE_READ);
  EXPECT_NE(INVALID_HANDLE_VALUE, reader);
  CloseHandle(reader);
  EXPECT_EQ("keep", read_file(host("ro")));
}

TEST_F(FileHandleTest, DeleteOnCloseWaitsForTheLastHandle) {
  // This handle does not share deletion, yet its delete-on-close still forces later openers to
  // share it. Sharing is checked in both directions, and the flag counts as delete access.
  HANDLE staging = open("staging", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_NEW,
                        FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(INVALID_HANDLE_VALUE, staging);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(staging, "abc", 3, &written, nullptr));
  // A second open must share deletion with the delete-on-close handle.
  EXPECT_EQ(INVALID_HANDLE_VALUE, open("staging", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
  HANDLE other = open("staging", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_NE(INVALID_HANDLE_VALUE, other) << GetLastError();

  // The delete-on-close handle goes first and leaves the reader as the last holder, so the file
  // stays.
  CloseHandle(staging);
  EXPECT_TRUE(fs::exists(host("staging")));
  // The delete is pending: no new opens.
  EXPECT_EQ(INVALID_HANDLE_VALUE, open("staging", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  char buffer[8] = {};
  DWORD read = 0;
  // A pending delete stops new opens but not handles that are already open; the full content can
  // still be read.
  EXPECT_TRUE(ReadFile(other, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ("abc", std::string(buffer, read));
  CloseHandle(other);
  EXPECT_FALSE(fs::exists(host("staging")));

  // A file recreated under the same name is a new file, untouched by the old delete.
  write_file(host("staging"), "new");
  HANDLE fresh = open("staging", GENERIC_READ, FILE_SHARE_READ);
  EXPECT_NE(INVALID_HANDLE_VALUE, fresh) << GetLastError();
  CloseHandle(fresh);
  EXPECT_EQ("new", read_file(host("staging")));
}

TEST_F(FileHandleTest, DeleteAccessHandleRemovesACreatedFileBesideItsWriter) {
  // The way a discarded open removes the file it created while its own handle is still open.
  HANDLE writer = open("created", GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_NEW);
  ASSERT_NE(INVALID_HANDLE_VALUE, writer);
  // Each side allows just what the other needs: the writer shares deletion, and the deleter asks
  // for DELETE alone and shares writing. Without FILE_SHARE_WRITE here, the writer's existing
  // access would make this open fail.
  HANDLE deleter = open("created", DELETE, FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(INVALID_HANDLE_VALUE, deleter) << GetLastError();
  // The writer closes first, so the delete falls to the deleter, which is then the last handle on
  // the file.
  CloseHandle(writer);
  CloseHandle(deleter);
  EXPECT_FALSE(fs::exists(host("created")));
}

TEST_F(FileHandleTest, ReadWriteSeekAndTruncate) {
  HANDLE h = open("io", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &written, nullptr));
  EXPECT_EQ(11u, written);
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(11, size.QuadPart);

  LARGE_INTEGER to{}, now{};
  to.QuadPart = 5;
  ASSERT_TRUE(SetFilePointerEx(h, to, &now, FILE_BEGIN));
  EXPECT_EQ(5, now.QuadPart);
  // SetEndOfFile cuts at the current position: at 5, "hello world" becomes "hello".
  ASSERT_TRUE(SetEndOfFile(h));
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(5, size.QuadPart);

  to.QuadPart = -2;
  // Two before the end of a 5-byte file is position 3, so the read below returns "lo". It asks for
  // 16 bytes, and the count says how many arrived.
  ASSERT_TRUE(SetFilePointerEx(h, to, &now, FILE_END));
  EXPECT_EQ(3, now.QuadPart);
  char buffer[16] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ("lo", std::string(buffer, read));
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(0u, read);  // end of file is no failure

  to.QuadPart = -10;
  // The reads left the position at 5, so moving back by 10 would give -5. That is refused with an
  // error of its own.
  EXPECT_FALSE(SetFilePointerEx(h, to, &now, FILE_CURRENT));
  EXPECT_EQ(ERROR_NEGATIVE_SEEK, GetLastError());
  // Growing the file with SetEndOfFile past its end.
  to.QuadPart = 1000;
  ASSERT_TRUE(SetFilePointerEx(h, to, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(1000, size.QuadPart);
  CloseHandle(h);

  HANDLE reader = open("io", GENERIC_READ, FILE_SHARE_READ);
  // A handle without write access refuses both the write and the change of size, and does so with
  // access denied, not with a sharing error.
  EXPECT_FALSE(WriteFile(reader, "x", 1, &written, nullptr));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_FALSE(SetEndOfFile(reader));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  CloseHandle(reader);
  // Used after its close on purpose: a stale handle must give ERROR_INVALID_HANDLE rather than
  // read from whatever was opened last.
  EXPECT_FALSE(ReadFile(reader, buffer, 1, &read, nullptr));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST_F(FileHandleTest, CreationTimeIsSettableAndKept) {
  HANDLE h = open("times", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  // 1999-12-31 23:59:59 and 1960-01-01 (before 1970) as FILETIMEs.
  const FILETIME created = win::filetime_from_unix_ns(946684799LL * 1000000000);
  const FILETIME written = win::filetime_from_unix_ns(-315619200LL * 1000000000);
  // The null in the middle leaves the last access time as it is.
  ASSERT_TRUE(SetFileTime(h, &created, nullptr, &written));
  DWORD n = 0;
  // This write comes after SetFileTime so that the last write time has a reason to change while
  // the creation time has none.
  ASSERT_TRUE(WriteFile(h, "more", 4, &n, nullptr));
  CloseHandle(h);
  // Renamed on the host, past the file layer: the creation time has to be stored with the file and
  // not under its path.
  ASSERT_EQ(0, ::rename(host("times").c_str(), host("renamed").c_str()));

  h = open("renamed", GENERIC_READ, FILE_SHARE_READ);
  FILETIME c{}, a{}, w{};
  ASSERT_TRUE(GetFileTime(h, &c, &a, &w));
  EXPECT_EQ(created.dwLowDateTime, c.dwLowDateTime);
  EXPECT_EQ(created.dwHighDateTime, c.dwHighDateTime);
  // The write after SetFileTime moved the last write time on, as on Windows.
  EXPECT_GT(win::unix_ns_from_filetime(w), 0);
  EXPECT_FALSE(SetFileTime(h, &created, nullptr, nullptr));  // no write access
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  CloseHandle(h);

  h = open("renamed", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ);
  // No write follows this time, so the 1960 value must come back exactly. The creation time,
  // passed as null, must still be the one set through the first handle.
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &written));
  ASSERT_TRUE(GetFileTime(h, &c, nullptr, &w));
  EXPECT_EQ(-315619200LL * 1000000000, win::unix_ns_from_filetime(w));
  EXPECT_EQ(created.dwLowDateTime, c.dwLowDateTime);
  CloseHandle(h);
}

TEST_F(FileHandleTest, CopyFile) {
  write_file(host("src"), "source content");
  write_file(host("dst"), "existing target");
  // One billion seconds after 1970 falls in 2001, so the copy's time below can match only if it
  // was taken from the source.
  const FILETIME old_time = win::filetime_from_unix_ns(1000000000LL * 1000000000);
  HANDLE h = open("src", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &old_time));
  CloseHandle(h);

  // Fail-if-exists keeps the target as it was.
  EXPECT_FALSE(CopyFileW(win_path("src").c_str(), win_path("dst").c_str(), TRUE));
  EXPECT_EQ(ERROR_FILE_EXISTS, GetLastError());
  EXPECT_EQ("existing target", read_file(host("dst")));

  // Replacing the target brings over the source's last write time along with its content.
  ASSERT_TRUE(CopyFileW(win_path("src").c_str(), win_path("dst").c_str(), FALSE)) << GetLastError();
  EXPECT_EQ("source content", read_file(host("dst")));
  h = open("dst", GENERIC_READ, FILE_SHARE_READ);
  FILETIME w{};
  ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &w));
  CloseHandle(h);
  EXPECT_EQ(win::unix_ns_from_filetime(old_time), win::unix_ns_from_filetime(w));

  // The same fail-if-exists argument as in the first copy, but now the target is new, so the copy
  // goes through.
  ASSERT_TRUE(CopyFileW(win_path("src").c_str(), win_path("new").c_str(), TRUE));
  EXPECT_EQ("source content", read_file(host("new")));

  // Onto itself: the source is never truncated.
  EXPECT_FALSE(CopyFileW(win_path("src").c_str(), win_path("src").c_str(), FALSE));
  // Source and target are one file, so the copy meets its own open handle. The refusal has to come
  // before the target is emptied, which the content check confirms.
  EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
  EXPECT_EQ("source content", read_file(host("src")));

  EXPECT_FALSE(CopyFileW(win_path("missing").c_str(), win_path("x").c_str(), FALSE));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  // A missing source must be noticed before the target is created; otherwise an empty "x" would be
  // left behind.
  EXPECT_FALSE(fs::exists(host("x")));

  // A read-only source gives a read-only copy; a read-only target is not replaced.
  ASSERT_TRUE(SetFileAttributesW(win_path("src").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CopyFileW(win_path("src").c_str(), win_path("ro-copy").c_str(), TRUE));
  EXPECT_TRUE(GetFileAttributesW(win_path("ro-copy").c_str()) & FILE_ATTRIBUTE_READONLY);
  // Here the source "dst" is not read-only; it is the read-only attribute of the target that
  // blocks the copy.
  EXPECT_FALSE(CopyFileW(win_path("dst").c_str(), win_path("ro-copy").c_str(), FALSE));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_EQ("source content", read_file(host("ro-copy")));

  // A source held exclusively cannot be read.
  HANDLE exclusive = open("dst", GENERIC_READ | GENERIC_WRITE, 0);
  // The handle has share 0, so the copy cannot open its source for reading, and the error is a
  // sharing violation rather than access denied.
  EXPECT_FALSE(CopyFileW(win_path("dst").c_str(), win_path("y").c_str(), FALSE));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
  CloseHandle(exclusive);
}

TEST_F(FileHandleTest, DeleteFileAndRemoveDirectory) {
  EXPECT_FALSE(DeleteFileW(win_path("missing").c_str()));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  EXPECT_FALSE(DeleteFileW(win_path("no/such").c_str()));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());

  write_file(host("ro"), "x");
  ASSERT_TRUE(SetFileAttributesW(win_path("ro").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(DeleteFileW(win_path("ro").c_str()));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_TRUE(fs::exists(host("ro")));

  write_file(host("busy"), "x");
  HANDLE h = open("busy", GENERIC_READ, FILE_SHARE_READ);
  // The open reader does not share deletion, so the file cannot be deleted under it.
  EXPECT_FALSE(DeleteFileW(win_path("busy").c_str()));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
  CloseHandle(h);
  h = open("busy", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
  // With deletion shared, DeleteFileW succeeds while the handle is open. The file is checked after
  // CloseHandle, since the last close may be what removes it.
  EXPECT_TRUE(DeleteFileW(win_path("busy").c_str())) << GetLastError();
  CloseHandle(h);
  EXPECT_FALSE(fs::exists(host("busy")));

  fs::create_directories(host("dir/sub"));
  // Each call refuses the other's kind with a code of its own: DeleteFileW on a folder gives
  // access denied, and RemoveDirectoryW on a file gives ERROR_DIRECTORY.
  EXPECT_FALSE(DeleteFileW(win_path("dir").c_str()));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_FALSE(RemoveDirectoryW(win_path("dir").c_str()));
  EXPECT_EQ(ERROR_DIR_NOT_EMPTY, GetLastError());
  EXPECT_FALSE(RemoveDirectoryW(win_path("ro").c_str()));
  EXPECT_EQ(ERROR_DIRECTORY, GetLastError());
  EXPECT_FALSE(RemoveDirectoryW(win_path("gone").c_str()));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  // The inner folder goes first, because a folder with anything in it is refused, as shown above.
  EXPECT_TRUE(RemoveDirectoryW(win_path("dir\\sub").c_str()));
  EXPECT_TRUE(RemoveDirectoryW(win_path("dir").c_str()));
  EXPECT_FALSE(fs::exists(host("dir")));

  // Links go themselves; their targets stay.
  fs::create_directory(host("target"));
  fs::create_directory_symlink(host("target"), host("dirlink"));
  write_file(host("file"), "x");
  fs::create_symlink(host("file"), host("filelink"));
  // A link to a folder is removed as a folder and a link to a file as a file; the two checks below
  // make sure that neither call followed its link.
  EXPECT_TRUE(RemoveDirectoryW(win_path("dirlink").c_str())) << GetLastError();
  EXPECT_TRUE(DeleteFileW(win_path("filelink").c_str())) << GetLastError();
  EXPECT_TRUE(fs::exists(host("target")));
  EXPECT_TRUE(fs::exists(host("file")));
}

TEST_F(FileHandleTest, DeleteSharingCheckForRenames) {
  write_file(host("moved"), "x");
  // Takes a host path and returns the error directly instead of setting the last error. With no
  // handle open there is nothing to object.
  EXPECT_EQ(ERROR_SUCCESS, win::detail::check_delete_sharing(host("moved")));
  HANDLE h = open("moved", GENERIC_READ, FILE_SHARE_READ);
  // An open handle that does not share deletion blocks a rename, just as it blocks DeleteFileW;
  // once deletion is shared, the check passes again.
  EXPECT_EQ(ERROR_SHARING_VIOLATION, win::detail::check_delete_sharing(host("moved")));
  CloseHandle(h);
  h = open("moved", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
  EXPECT_EQ(ERROR_SUCCESS, win::detail::check_delete_sharing(host("moved")));
  CloseHandle(h);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, win::detail::check_delete_sharing(host("none")));
}

TEST_F(FileHandleTest, DiskFreeSpace) {
  ULARGE_INTEGER caller{}, total{}, free_total{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(folder_.c_str(), &caller, &total, &free_total));
  EXPECT_GT(total.QuadPart, 0u);
  // The figures must be ordered: space free to the caller, at most the free space of the volume,
  // at most its total size. Exact values depend on the machine.
  EXPECT_LE(free_total.QuadPart, total.QuadPart);
  EXPECT_LE(caller.QuadPart, free_total.QuadPart);

  // Stands in for a full disk: the caller's free space reads as 0 until the override is taken away
  // with nullopt. It is not tied to this fixture, so it must be cleared before other tests run.
  win::set_free_space_override(0);
  ASSERT_TRUE(GetDiskFreeSpaceExW(folder_.c_str(), &caller, nullptr, nullptr));
  EXPECT_EQ(0u, caller.QuadPart);
  win::set_free_space_override(std::nullopt);

  EXPECT_FALSE(GetDiskFreeSpaceExW(win_path("no\\such").c_str(), &caller, nullptr, nullptr));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
}

// A nameless file: nothing in its folder shows it while it is written, its time travels with it to
// the name it gets, that name is never taken from another file, and a handle closed unnamed leaves
// nothing. Once named, the file opens as any other.
TEST_F(FileHandleTest, UnnamedFilesAppearOnlyWhenLinked) {
  fs::create_directories(host("d"));
  // directory_iterator gives names in no particular order, so they are sorted before being
  // compared with a fixed list.
  const auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(host("d"))) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  HANDLE made = win::create_unnamed_file(win_path("d").c_str());
  ASSERT_NE(INVALID_HANDLE_VALUE, made) << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(made, "nameless", 8, &written, nullptr));
  FILETIME time{};
  time.dwLowDateTime = 0x12345670;
  time.dwHighDateTime = 0x01d6a000;
  // Set after the write, because a later write would move the last write time on again.
  ASSERT_TRUE(SetFileTime(made, nullptr, nullptr, &time)) << GetLastError();
  EXPECT_TRUE(names().empty());

  // A name in use stays with its file; the new one stays nameless and can take another name.
  write_file(host("d/taken"), "theirs");
  // A failed link must not use up the handle: after two refusals, for a name in use and for a
  // missing folder, the same handle still takes the name "mine".
  EXPECT_FALSE(win::link_unnamed_file(made, win_path("d\\taken").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  EXPECT_EQ("theirs", read_file(host("d/taken")));
  EXPECT_FALSE(win::link_unnamed_file(made, win_path("nowhere\\x").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
  EXPECT_EQ(std::vector<std::string>{"taken"}, names());
  ASSERT_TRUE(win::link_unnamed_file(made, win_path("d\\mine").c_str())) << GetLastError();
  // A file takes a name once. Asking again through the same handle is a bad parameter, and no
  // "again" appears in the folder listing.
  EXPECT_FALSE(win::link_unnamed_file(made, win_path("d\\again").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  CloseHandle(made);
  EXPECT_EQ((std::vector<std::string>{"mine", "taken"}), names());
  EXPECT_EQ("nameless", read_file(host("d/mine")));
  HANDLE reopened = open("d/mine", GENERIC_READ, 0);
  ASSERT_NE(INVALID_HANDLE_VALUE, reopened) << GetLastError();
  FILETIME read_back{};
  ASSERT_TRUE(GetFileTime(reopened, nullptr, nullptr, &read_back));
  // Both halves are compared, so the time must survive linking, closing and reopening to the exact
  // 100 ns unit.
  EXPECT_EQ(time.dwLowDateTime, read_back.dwLowDateTime);
  EXPECT_EQ(time.dwHighDateTime, read_back.dwHighDateTime);
  // Only nameless files are linked.
  EXPECT_FALSE(win::link_unnamed_file(reopened, win_path("d\\other").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  CloseHandle(reopened);

  HANDLE dropped = win::create_unnamed_file(win_path("d").c_str());
  ASSERT_NE(INVALID_HANDLE_VALUE, dropped) << GetLastError();
  ASSERT_TRUE(WriteFile(dropped, "gone", 4, &written, nullptr));
  // The handle is closed without a name ever having been linked, so the file and its content
  // vanish, and the folder lists the same two names as before.
  CloseHandle(dropped);
  EXPECT_EQ((std::vector<std::string>{"mine", "taken"}), names());
  EXPECT_EQ(INVALID_HANDLE_VALUE, win::create_unnamed_file(win_path("missing").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
}

TEST_F(FileHandleTest, HandlesOfOtherKindsAreRefused) {
  // The buffer is null as well, but the error must be about the handle, so the handle has to be
  // checked before the buffer is used.
  EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  LARGE_INTEGER size{};
  EXPECT_FALSE(GetFileSizeEx(nullptr, &size));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

}  // namespace
