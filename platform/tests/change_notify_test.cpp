// Folder change notification: records, subtrees, renames, moves in and out, overflow, cancellation, closing.
#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/files/change_notify.h"
#include "platform/files/file_handle.h"
#include "platform/kernel/apc.h"
#include "platform/tests/files_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using record = std::pair<DWORD, std::wstring>;

constexpr DWORD k_filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                           FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;

// Walks the chain of variable-length records that one read left in the buffer and copies them out,
// so the buffer can be reused afterwards. Zero bytes gives an empty list, and the buffer is not
// looked at.
std::vector<record> parse(const BYTE* buffer, DWORD bytes) {
  std::vector<record> out;
  // The condition on bytes guards the first record alone, since bytes does not change in the loop;
  // a NextEntryOffset of zero ends the walk.
  for (DWORD at = 0; bytes != 0;) {
    const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + at);
    EXPECT_EQ(info->FileNameLength % sizeof(WCHAR), 0u);
    // FileNameLength counts bytes and the name has no terminator, so the length is divided by the
    // character size and passed explicitly.
    out.emplace_back(info->Action, std::wstring(info->FileName, info->FileNameLength / sizeof(WCHAR)));
    if (info->NextEntryOffset == 0) break;
    EXPECT_EQ(info->NextEntryOffset % sizeof(DWORD), 0u);
    at += info->NextEntryOffset;
    EXPECT_LT(at, bytes);
  }
  return out;
}

// One folder handle with reads whose completion routine collects what they bring.
struct folder_watch {
  OVERLAPPED overlapped{};  // first, so the routine finds the watch at the OVERLAPPED's address
  HANDLE handle = INVALID_HANDLE_VALUE;
  // DWORD elements give the buffer the alignment the records need. 8192 of them make 32768 bytes,
  // the value of length below; a test may lower length but must not raise it past the buffer.
  std::vector<DWORD> buffer = std::vector<DWORD>(8192);
  DWORD length = 32768;
  BOOL subtree = TRUE;
  DWORD filter = k_filter;
  // When set, the routine starts the next read itself after a completion that brought data. Tests
  // that need changes to pile up between reads clear it.
  bool rearm = true;
  std::vector<record> records;
  std::vector<std::pair<DWORD, DWORD>> completions;  // error, bytes
  std::thread::id routine_thread;

  explicit folder_watch(const std::wstring& folder) {
    // Opening a folder rather than a file takes FILE_FLAG_BACKUP_SEMANTICS, and the overlapped
    // flag lets reads finish through the completion routine.
    handle = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  }
  // Closing the handle aborts a pending read, which queues its routine to the thread that asked.
  // The watch must therefore be destroyed on that thread: the alertable sleep runs the routine
  // there while its OVERLAPPED and buffer are still alive.
  ~folder_watch() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    SleepEx(0, TRUE);  // the cancelled read's routine, while this object still exists
  }

  BOOL read() {
    return ReadDirectoryChangesW(handle, buffer.data(), length, subtree, filter, nullptr, &overlapped, &routine);
  }

  // Runs inside an alertable wait of the reading thread, so it and the test body share the vectors
  // without a lock.
  static void routine(DWORD error, DWORD bytes, LPOVERLAPPED overlapped) {
    auto* self = reinterpret_cast<folder_watch*>(overlapped);
    self->routine_thread = std::this_thread::get_id();
    self->completions.emplace_back(error, bytes);
    // The records are copied out before the next read starts, because that read fills the same
    // buffer.
    auto got = parse(reinterpret_cast<BYTE*>(self->buffer.data()), bytes);
    self->records.insert(self->records.end(), got.begin(), got.end());
    // Zero bytes goes with an aborted read, an overflow or a removed folder. Not reading again in
    // those cases lets the destructor finish with no new read pending, and lets tests examine the
    // error as the last completion.
    if (self->rearm && bytes != 0) self->read();
  }

  // Waits alertably until the condition holds (false after 10 s).
  bool wait_for(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // The sleep returns as soon as a routine has run, so the condition is checked again at once;
      // otherwise it is checked about every 20 ms. A plain sleep would not let routines run at
      // all.
      SleepEx(20, TRUE);
    }
    return true;
  }

  std::size_t count(DWORD action, const std::wstring& name) const {
    return std::count(records.begin(), records.end(), record{action, name});
  }
  bool has(DWORD action, const std::wstring& name) const { return count(action, name) > 0; }
  // Records accumulate over the life of the watch, so a record that came earlier satisfies this
  // immediately. To wait for a repeat of the same record, compare counts instead.
  bool wait_for_record(DWORD action, const std::wstring& name) {
    return wait_for([&] { return has(action, name); });
  }
};

class ChangeNotifyTest : public TempDrive {
 protected:
  // The base class goes first, since the folders are made on the drive it prepares.
  void SetUp() override {
    TempDrive::SetUp();
    make_folder("watched");
    make_folder("outside");
  }
  std::string in(const std::string& relative) const { return host("watched/" + relative); }
};

TEST_F(ChangeNotifyTest, CreatesChangesRenamesAndRemovalsOfTheSubtree) {
  folder_watch watch(L"T:\\watched");
  ASSERT_TRUE(watch.read());

  fs::create_directory(in("sub"));
  // Waiting after each step keeps the changes apart, so that the next one acts on a state the
  // watch has already reported.
  ASSERT_TRUE(watch.wait_for_record(FILE_ACTION_ADDED, L"sub"));
  write("watched/sub/a.txt", "first");
  ASSERT_TRUE(watch.wait_for_record(FILE_ACTION_ADDED, L"sub\\a.txt"));
  ASSERT_TRUE(watch.wait_for_record(FILE_ACTION_MODIFIED, L"sub\\a.txt"));

  fs::rename(in("sub/a.txt"), in("sub/b.txt"));
  ASSERT_TRUE(watch.wait_for_record(FILE_ACTION_RENAMED_NEW_NAME, L"sub\\b.txt"));
  auto old_name = std::find(watch.records.begin(), watch.records.end(), record{FILE_ACTION_RENAMED_OLD_NAME, L"sub\\a.txt"});
  ASSERT_NE(old_name, watch.records.end());
  // The two halves of a rename must be neighbours, old name first, since a reader has nothing but
  // their order to pair them by.
  EXPECT_EQ(*(old_name + 1), (record{FILE_ACTION_RENAMED_NEW_NAME, L"sub\\b.txt"}));

  fs::remove(in("sub/b.txt"));
  ASSERT_TRUE(watch.wait_for_record(FILE_ACTION_REMOVED, L"sub\\b.txt"));

  // A renamed folder's content is reported under its new name.
  fs::rename(in("sub"), in("renamed"));
  ASSERT_TRUE(watch.wait_for_record(FILE_ACTION_RENAMED_NEW_NAME, L"renamed"));
  EXPECT_TRUE(watch.has(FILE_ACTION_RENAMED_OLD_NAME, L"sub"));
  write("watched/renamed/c.txt");
  ASSERT_TRUE(watch.wait_for_record(FILE_ACTION_ADDED, L"renamed\\c.txt"));
  EXPECT_FALSE(watch.has(FILE_ACTION_ADDED, L"sub\\c.txt"));

  // Completion routines ran on the thread that asked, inside its alertable waits.
  EXPECT_EQ(watch.routine_thread, std::this_thread::get_id());
  for (auto& [error, bytes] : watch.completions) EXPECT_EQ(error, ERROR_SUCCESS);
}

TEST_F(ChangeNotifyTest, ContentOfANewFolderIsReportedOnceEvenWhenMadeBeforeItsWatch) {
  folder_watch watch(L"T:\\watched");
  ASSERT_TRUE(watch.read());
  fs::create_directories(in("deep/a/b"));
  write("watched/deep/a/b/f.txt");
  write("watched/deep/g.txt");
  ASSERT_TRUE(watch.wait_for_record(FILE_ACTION_ADDED, L"deep\\a\\b\\f.txt"));
  ASSERT_TRUE(watch.wait_for_record(FILE_ACTION_ADDED, L"deep\\g.txt"));
  // The sentinel is made last, so once its record is in, a second report of the earlier names
  // should have arrived too. Without it the counts could be taken before a duplicate shows up.
  write("watched/sentinel");
  ASSERT_TRUE(watch.wait_for_record(FILE_ACTION_ADDED, L"sentinel"));
  for (const wchar_t* name : {L"deep", L"deep\\a", L"deep\\a\\b", L"deep\\a\\b\\f.txt", L"deep\\g.txt"})
    EXPECT_EQ(watch.count(FILE_ACTION_ADDED, name), 1u) << name;
}

TEST_F(ChangeNotifyTest, MovesAcrossTheWatchedFolderAreAdditionsAndRemovals) {
  write("outside/in.txt");
  make_folder("outside/folder");
  write("outside/folder/inner.txt");
  folder_watch watch(L"T:\\watched");
  ASSERT_TRUE(watch.read());

  fs::rename(host("outside/in.txt"), in("in.txt"));
  ASSERT_TRUE(watch.wait_for_record(FILE_ACTION_ADDED, L"in.txt"));
  fs::rename(host("outside/folder"), in("folder"));
  ASSERT_TRUE(watch.wait_for_record(FILE_ACTION_ADDED, L"folder"));
  // A folder moved in is watched from then on.
  write("watched/folder/later.txt");
  ASSERT_TRUE(watch.wait_for_record(FILE_ACTION_ADDED, L"folder\\later.txt"));
  // Moving a folder in gives one addition for the folder itself; what it already contained is not
  // listed.
  EXPECT_FALSE(watch.has(FILE_ACTION_ADDED, L"folder\\inner.txt"));

  fs::rename(in("in.txt"), host("outside/in.txt"));
  ASSERT_TRUE(watch.wait_for_record(FILE_ACTION_REMOVED, L"in.txt"));
  fs::rename(in("folder"), host("outside/folder"));
  ASSERT_TRUE(watch.wait_for_record(FILE_ACTION_REMOVED, L"folder"));
  // Nothing is reported any more from the folder that left.
  write("outside/folder/after.txt");
  // Absence cannot be waited for, so a later change that must be reported marks the point at which
  // a record for after.txt would have been seen.
  write("watched/sentinel");
  ASSERT_TRUE(watch.wait_for_record(FILE_ACTION_ADDED, L"sentinel"));
  for (auto& [action, name] : watch.records) EXPECT_EQ(name.find(L"after.txt"), std::wstring::npos);

  // Between two folders of the tree a move is a removal and an addition.
  make_folder("watched/x");
  make_folder("watched/y");
  write("watched/x/m.txt");
  // The file has to be reported in x before it moves; otherwise the move could come before x is
  // being watched, and no removal would be recorded.
  ASSERT_TRUE(watch.wait_for_record(FILE_ACTION_ADDED, L"x\\m.txt"));
  fs::rename(in("x/m.txt"), in("y/m.txt"));
  ASSERT_TRUE(watch.wait_for_record(FILE_ACTION_ADDED, L"y\\m.txt"));
  EXPECT_TRUE(watch.has(FILE_ACTION_REMOVED, L"x\\m.txt"));
}

TEST_F(ChangeNotifyTest, WithoutSubtreeOrDirectoryNamesThoseChangesStayUnreported) {
  make_folder("watched/sub");
  folder_watch watch(L"T:\\watched");
  // Both settings are passed with each read, so they are changed before the first one.
  watch.subtree = FALSE;
  watch.filter = FILE_NOTIFY_CHANGE_FILE_NAME;
  ASSERT_TRUE(watch.read());
  write("watched/sub/deeper.txt");
  fs::create_directory(in("folder"));
  // The change that must be reported comes after the two that must not, so a wrongly reported one
  // would already be in records when the wait ends.
  write("watched/top.txt");
  ASSERT_TRUE(watch.wait_for_record(FILE_ACTION_ADDED, L"top.txt"));
  // The file name filter leaves out the write that followed the creation too.
  EXPECT_EQ(watch.records, (std::vector<record>{{FILE_ACTION_ADDED, L"top.txt"}}));
}

TEST_F(ChangeNotifyTest, CompletionWaitsForAnAlertableWait) {
  folder_watch watch(L"T:\\watched");
  ASSERT_TRUE(watch.read());
  write("watched/a");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls with a sleep that is not alertable: the completion gets queued to this thread, but its
  // routine cannot run yet.
  while (win::pending_apc_count() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(win::pending_apc_count(), 1u);
  // A SleepEx that is not alertable leaves the routine queued; the alertable one below runs it and
  // says so with WAIT_IO_COMPLETION.
  SleepEx(0, FALSE);
  EXPECT_TRUE(watch.completions.empty());
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  ASSERT_EQ(watch.completions.size(), 1u);
  EXPECT_TRUE(watch.has(FILE_ACTION_ADDED, L"a"));
}

TEST_F(ChangeNotifyTest, MoreChangesThanTheBufferHoldsCompleteWithZeroBytes) {
  folder_watch watch(L"T:\\watched");
  watch.length = 256;  // the first read sizes the store of changes between reads
  watch.rearm = false;
  ASSERT_TRUE(watch.read());
  write("watched/first");
  ASSERT_TRUE(watch.wait_for_record(FILE_ACTION_ADDED, L"first"));
  // A record for "burst0.txt" takes 12 bytes plus 4 for each of its 10 characters, 52 in all, so
  // 256 bytes hold four of them, far fewer than the 50 files made here.
  for (int i = 0; i < 50; ++i) write("watched/burst" + std::to_string(i) + ".txt");
  // Reads may still bring a few records before the rest arrives; the store then overflows.
  ASSERT_TRUE(watch.wait_for([&] {
    // back() is valid because the read that brought "first" has already completed. The result of
    // read() is ignored below: it is refused while an earlier read is still pending.
    auto& last = watch.completions.back();
    if (last.second == 0) return true;
    watch.read();
    return false;
  }));
  // This error with zero bytes tells the caller that changes were lost and that it has to list the
  // folder again to catch up.
  EXPECT_EQ(watch.completions.back(), (std::pair<DWORD, DWORD>{ERROR_NOTIFY_ENUM_DIR, 0}));
  // 51 files were made, each worth at least an addition, so fewer records than that confirms that
  // some were dropped.
  EXPECT_LT(watch.records.size(), 51u);
  // The watch goes on afresh. The end of the burst may overflow the store once more, taking a
  // change made meanwhile with it: each read gets a change of its own.
  std::size_t seen = watch.completions.size();
  ASSERT_TRUE(watch.read());
  write("watched/after" + std::to_string(seen));
  // Each completion, whether it brought records or an overflow, leads to a new read and a new
  // file. The completion count makes the names distinct: after seen goes from 3 to 4, the next
  // file is after4.
  ASSERT_TRUE(watch.wait_for([&] {
    if (watch.completions.size() > seen) {
      seen = watch.completions.size();
      watch.read();
      write("watched/after" + std::to_string(seen));
    }
    return std::any_of(watch.records.begin(), watch.records.end(),
                       [](const record& r) { return r.second.rfind(L"after", 0) == 0; });
  }));
}

TEST_F(ChangeNotifyTest, ABufferTooSmallForTheWaitingChangesCompletesWithZeroBytes) {
  folder_watch watch(L"T:\\watched");
  watch.rearm = false;
  ASSERT_TRUE(watch.read());
  write("watched/first");
  ASSERT_TRUE(watch.wait_for_record(FILE_ACTION_ADDED, L"first"));
  // Less than any record of a name of 5 characters or more (12 bytes and 4 a character), so that
  // a late modification record of "first", still waiting, does not fit either.
  watch.length = 28;
  // No read is pending at this point, so the change is kept until the read below, which finds its
  // buffer too small for it.
  write("watched/second");
  ASSERT_TRUE(watch.read());
  ASSERT_TRUE(watch.wait_for([&] { return watch.completions.size() == 2; }));
  EXPECT_EQ(watch.completions[1], (std::pair<DWORD, DWORD>{ERROR_NOTIFY_ENUM_DIR, 0}));
}

TEST_F(ChangeNotifyTest, CancelAndCloseCompleteThePendingReadAsAborted) {
  {
    folder_watch watch(L"T:\\watched");
    ASSERT_TRUE(watch.read());
    // A second read while one is pending is refused.
    SetLastError(0);
    // The pending read still owns the OVERLAPPED and the buffer. The refusal is immediate and
    // queues no completion, as the single completion checked further down shows.
    EXPECT_FALSE(watch.read());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Another thread's CancelIo leaves this thread's read alone.
    std::thread([&] { EXPECT_TRUE(CancelIo(watch.handle)); }).join();
    // CancelIo covers the calling thread's own reads. From the other thread it succeeds with
    // nothing to cancel, so no routine has been queued here.
    EXPECT_EQ(win::pending_apc_count(), 0u);
    EXPECT_TRUE(CancelIo(watch.handle));
    // Cancelling queues the routine but does not call it; the completion appears after the
    // alertable sleep.
    EXPECT_TRUE(watch.completions.empty());
    EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(watch.completions, (std::vector<std::pair<DWORD, DWORD>>{{ERROR_OPERATION_ABORTED, 0}}));
  }
  folder_watch watch(L"T:\\watched");
  ASSERT_TRUE(watch.read());
  ASSERT_TRUE(CloseHandle(watch.handle));
  // Keeps the destructor from closing the same handle a second time.
  watch.handle = INVALID_HANDLE_VALUE;
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(watch.completions, (std::vector<std::pair<DWORD, DWORD>>{{ERROR_OPERATION_ABORTED, 0}}));
}

TEST_F(ChangeNotifyTest, RemovingTheWatchedFolderEndsTheWatch) {
  folder_watch watch(L"T:\\watched");
  watch.rearm = false;
  ASSERT_TRUE(watch.read());
  fs::remove_all(in(""));
  ASSERT_TRUE(watch.wait_for([&] { return !watch.completions.empty(); }));
  EXPECT_EQ(watch.completions.back(), (std::pair<DWORD, DWORD>{ERROR_ACCESS_DENIED, 0}));
  SetLastError(0);
  // Once the folder is gone, a new read on the still open handle fails at once with the same
  // error, rather than through the completion routine.
  EXPECT_FALSE(watch.read());
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(ChangeNotifyTest, WithoutOverlappedTheCallWaitsForTheChanges) {
  HANDLE folder = CreateFileW(L"T:\\watched", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  std::vector<DWORD> buffer(1024);
  // The watch starts with the first read: one begun and cancelled here makes it exist before the
  // file does, whichever thread runs first, so the waiting read below always has its change.
  OVERLAPPED overlapped{};
  auto ignored = [](DWORD, DWORD, LPOVERLAPPED) {};
  ASSERT_TRUE(ReadDirectoryChangesW(folder, buffer.data(), 4096, TRUE, FILE_NOTIFY_CHANGE_FILE_NAME, nullptr,
                                    &overlapped, ignored));
  ASSERT_TRUE(CancelIo(folder));
  // Runs the cancelled read's routine now, so that it does not stay queued with a pointer to the
  // local OVERLAPPED.
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  // The change has to come from a second thread, because this one blocks in the read below until
  // something is reported.
  std::thread writer([&] { write("watched/sync.txt"); });
  DWORD bytes = 0;
  ASSERT_TRUE(ReadDirectoryChangesW(folder, buffer.data(), 4096, TRUE, FILE_NOTIFY_CHANGE_FILE_NAME, &bytes, nullptr,
                                    nullptr));
  writer.join();
  EXPECT_EQ(parse(reinterpret_cast<BYTE*>(buffer.data()), bytes),
            (std::vector<record>{{FILE_ACTION_ADDED, L"sync.txt"}}));
  // "sync.txt" has 8 characters and no terminator is counted. With 4-byte characters that is 12 +
  // 32 = 44 bytes.
  EXPECT_EQ(bytes, offsetof(FILE_NOTIFY_INFORMATION, FileName) + 8 * sizeof(WCHAR));
  CloseHandle(folder);
}

TEST_F(ChangeNotifyTest, BadCallsAreRefused) {
  write("file.txt");
  DWORD buffer[64];
  OVERLAPPED overlapped{};
  auto routine = [](DWORD, DWORD, LPOVERLAPPED) {};
  HANDLE file = CreateFileW(L"T:\\file.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  SetLastError(0);
  // An open handle is not enough: it must belong to a folder. After the close, the same call fails
  // with the invalid handle error instead.
  EXPECT_FALSE(ReadDirectoryChangesW(file, buffer, sizeof buffer, TRUE, k_filter, nullptr, &overlapped, routine));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(file);
  EXPECT_FALSE(ReadDirectoryChangesW(file, buffer, sizeof buffer, TRUE, k_filter, nullptr, &overlapped, routine));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  HANDLE folder = CreateFileW(L"T:\\watched", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  // A filter has to name at least one kind of change; the call after it shows that a bit outside
  // the known flags is refused as well.
  EXPECT_FALSE(ReadDirectoryChangesW(folder, buffer, sizeof buffer, TRUE, 0, nullptr, &overlapped, routine));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(ReadDirectoryChangesW(folder, buffer, sizeof buffer, TRUE, 0x1000, nullptr, &overlapped, routine));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(CancelIo(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CancelIo(folder));  // nothing pending
  CloseHandle(folder);
}

}  // namespace

namespace {

TEST_F(ChangeNotifyTest, ASetCreationTimeIsAModificationForTheCreationFilter) {
  // The file exists before the watch begins, so its own creation cannot appear among the records.
  write("watched/timed.txt");
  folder_watch watch(L"T:\\watched");
  watch.filter = FILE_NOTIFY_CHANGE_CREATION;
  ASSERT_TRUE(watch.read());
  HANDLE file = CreateFileW(L"T:\\watched\\timed.txt", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // 86400 * 365 seconds in nanoseconds is one year after the Unix epoch, the start of 1971. The LL
  // suffix keeps the product from overflowing a 32-bit int.
  FILETIME created = win::filetime_from_unix_ns(1000000000LL * 86400 * 365);
  ASSERT_TRUE(SetFileTime(file, &created, nullptr, nullptr));
  CloseHandle(file);
  ASSERT_TRUE(watch.wait_for_record(FILE_ACTION_MODIFIED, L"timed.txt"));
  // Names are not asked for: a new file stays unreported.
  write("watched/new.txt");
  HANDLE again = CreateFileW(L"T:\\watched\\timed.txt", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  // Sets the same time again: the act of setting it is reported, even though the value does not
  // change. It follows the making of new.txt, so its record also marks the point by which that
  // file would have been reported.
  ASSERT_TRUE(SetFileTime(again, &created, nullptr, nullptr));
  CloseHandle(again);
  ASSERT_TRUE(watch.wait_for([&] { return watch.completions.size() >= 2; }));
  // Comparing the whole list, rather than looking for one record, is what proves that new.txt was
  // left out.
  EXPECT_EQ(watch.records, (std::vector<record>{{FILE_ACTION_MODIFIED, L"timed.txt"}, {FILE_ACTION_MODIFIED, L"timed.txt"}}));
}

}  // namespace
