// The event log: sources, records read back whole, failures, the log a source maps to, a writer that dies, an account that may not write, and reading with ReadEventLogW.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/tests/private_environment.h"
#include "platform/windows.h"

namespace {

// Writes events through the Windows calls and reads them back, both with the log's own reader and
// as raw records through ReadEventLogW. Each test gets a fresh folder holding the registry hives
// and the log, so its log starts empty and record numbers start at 1. Some tests fork a child that
// writes, is killed or gives up its rights, and the parent waits for it before checking what the
// log holds. The small helpers before the last two tests read one buffer and pick values out of it
// by byte offset.
class EventLog : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qm_test::private_environment_root("platform_event_log");
    folder_ = root_ + "/tmp/log-XXXXXX";
    // mkdtemp replaces the X's in the string itself, so folder_ holds the real name afterwards,
    // and the hive paths must be built after it.
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Writes one event with the fixed category 3, which a test checks later. The source is opened
  // and closed for each event, and the result is kept until after the closing so that a failed
  // write does not leave the handle open.
  static BOOL report(const wchar_t* source, WORD type, DWORD id, std::vector<LPCWSTR> strings) {
    HANDLE h = RegisterEventSourceW(nullptr, source);
    EXPECT_NE(h, nullptr) << GetLastError();
    const BOOL ok = ReportEventW(h, type, 3, id, nullptr, static_cast<WORD>(strings.size()), 0,
                                 strings.empty() ? nullptr : strings.data(), nullptr);
    EXPECT_TRUE(DeregisterEventSource(h));
    return ok;
  }

  std::string root_;
  std::string folder_;
};

TEST_F(EventLog, RecordsReadBackWholeInWritingOrder) {
  struct row {
    WORD type;
    DWORD id;
    std::vector<LPCWSTR> strings;
  };
  // The rows cover no strings at all, an empty string between others, a line break, quotes and
  // letters beyond ASCII. Each must come back as plain text, unchanged.
  const std::vector<row> rows = {
      {EVENTLOG_INFORMATION_TYPE, 0, {L"Service started/resumed"}},
      {EVENTLOG_ERROR_TYPE, 101, {L"Login failed.\nError: x'); DROP TABLE records; --"}},
      {EVENTLOG_WARNING_TYPE, 7, {}},
      {EVENTLOG_ERROR_TYPE, 104, {L"first", L"", L"\x00e9t\x00e9 \x4e2d"}},
  };
  for (const row& r : rows) ASSERT_TRUE(report(L"Quillmere_Test", r.type, r.id, r.strings)) << GetLastError();

  const auto entries = win::event_log::read_entries(L"Application");
  ASSERT_EQ(entries.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].record_number, i + 1);
    EXPECT_EQ(entries[i].type, rows[i].type);
    EXPECT_EQ(entries[i].event_id, rows[i].id);
    EXPECT_EQ(entries[i].category, 3);
    EXPECT_EQ(entries[i].source, L"Quillmere_Test");
    EXPECT_FALSE(entries[i].computer.empty());
    ASSERT_EQ(entries[i].strings.size(), rows[i].strings.size());
    for (std::size_t s = 0; s < rows[i].strings.size(); ++s) EXPECT_EQ(entries[i].strings[s], rows[i].strings[s]);
  }
  // The time is in seconds since 1970, and the lower bound rules out one that was left unset.
  EXPECT_GT(entries[0].time_generated, 1700000000u);
}

TEST_F(EventLog, RawDataAndNullStringsAreKept) {
  // An empty server name means this machine, as null does.
  HANDLE h = RegisterEventSourceW(L"", L"Quillmere_Test");
  ASSERT_NE(h, nullptr);
  // The data begins with a zero byte, so it survives only if its length is taken from the size
  // given and not from a terminator.
  const BYTE data[] = {0, 1, 2, 0xFF};
  LPCWSTR strings[] = {nullptr, L"b"};
  ASSERT_TRUE(ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 5, nullptr, 2, sizeof(data), strings, const_cast<BYTE*>(data)));
  DeregisterEventSource(h);
  const auto entries = win::event_log::read_entries();
  ASSERT_EQ(entries.size(), 1u);
  // A null string is kept as an empty one, so the strings after it keep their places.
  EXPECT_EQ(entries[0].strings, (std::vector<std::wstring>{L"", L"b"}));
  EXPECT_EQ(entries[0].data, (std::vector<BYTE>{0, 1, 2, 0xFF}));
}

TEST_F(EventLog, FailuresGiveWindowsCodes) {
  SetLastError(0);
  EXPECT_EQ(RegisterEventSourceW(L"\\\\otherhost", L"Quillmere_Test"), nullptr);
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
  EXPECT_EQ(RegisterEventSourceW(nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegisterEventSourceW(nullptr, L""), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // A mutex is a valid handle of the wrong kind, so the calls must check what a handle stands for
  // and not just whether it is open.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  LPCWSTR strings[] = {L"x"};
  EXPECT_FALSE(ReportEventW(mutex, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(DeregisterEventSource(mutex));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(mutex);

  HANDLE h = RegisterEventSourceW(nullptr, L"Quillmere_Test");
  // A count of two strings without an array is refused.
  EXPECT_FALSE(ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 2, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(DeregisterEventSource(h));
  EXPECT_FALSE(DeregisterEventSource(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // None of the refused calls may leave a record behind.
  EXPECT_TRUE(win::event_log::read_entries().empty());
}

TEST_F(EventLog, SourcesWriteToTheLogTheirKeyNamesAndNeverOutsideTheLogFolder) {
  struct row {
    const wchar_t* log;
    const wchar_t* expected;
  };
  // A log name that is not a plain name falls back to Application, both for a path that climbs out
  // of the folder and for a name with a dot in it.
  const row rows[] = {
      {L"System", L"System"},
      {L"..", L"Application"},
      {L"../../escape", L"Application"},
      {L"Sub.Log", L"Application"},
  };
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(win::wide_to_utf8(r.log));
    // Each row has a source of its own, so a key made by an earlier row cannot decide where this
    // one writes.
    const std::wstring source = L"Source" + std::to_wstring(n++);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                              (std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\") + r.log + L"\\" + source)
                                  .c_str(),
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(win::event_log::log_of_source(source), r.expected);
    ASSERT_TRUE(report(source.c_str(), EVENTLOG_INFORMATION_TYPE, 1, {L"x"}));
    const auto entries = win::event_log::read_entries(r.expected);
    ASSERT_FALSE(entries.empty());
    // Application collects the events of several rows, so the newest record is the one to compare.
    EXPECT_EQ(entries.back().source, source);
  }
  // An empty path tells that the name was refused.
  EXPECT_EQ(win::event_log::log_file_path(L"../x"), "");
  // Nothing was written beside the machine hive's folder.
  for (const auto& item : std::filesystem::directory_iterator(folder_))
    EXPECT_TRUE(item.path().filename() == "eventlog" || item.path().filename().string().rfind("machine.db3", 0) == 0 ||
                item.path().filename().string().rfind("user.db3", 0) == 0)
        << item.path();
}

TEST_F(EventLog, AWriterKilledMidwayLeavesOnlyWholeRecords) {
  ASSERT_TRUE(report(L"Quillmere_Test", EVENTLOG_INFORMATION_TYPE, 1, {L"before"}));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child never leaves this loop by itself and ends by the signal alone, so it does not go
    // on into the test's checks.
    for (DWORD i = 0;; ++i) {
      HANDLE h = RegisterEventSourceW(nullptr, L"Writer");
      LPCWSTR strings[] = {L"one", L"two", L"three"};
      ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, i, nullptr, 3, 0, strings, nullptr);
      DeregisterEventSource(h);
    }
  }
  // Kill it once it has written a few records, in the middle of whatever it does then.
  for (;;) {
    // More than five entries means the first record and at least five of the child's. With the one
    // written at the end that makes at least seven, the number asked for below.
    if (win::event_log::read_entries().size() > 5) break;
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);

  // The child is dead and reaped by now, so this is the last record. It also shows that the log
  // can still be written after a writer died.
  ASSERT_TRUE(report(L"Quillmere_Test", EVENTLOG_INFORMATION_TYPE, 2, {L"after"}));
  const auto entries = win::event_log::read_entries();
  ASSERT_GE(entries.size(), 7u);
  // The first and last records are the parent's own. Each one between them must have its three
  // strings, since a record cut short by the kill may not show up.
  for (std::size_t i = 1; i + 1 < entries.size(); ++i)
    EXPECT_EQ(entries[i].strings, (std::vector<std::wstring>{L"one", L"two", L"three"})) << i;
  EXPECT_EQ(entries.back().strings, std::vector<std::wstring>{L"after"});
}

TEST_F(EventLog, AnotherAccountReadsButCannotWriteTheMachinesLog) {
  // Written before the fork, so the other account has a record to read.
  ASSERT_TRUE(report(L"Quillmere_Test", EVENTLOG_INFORMATION_TYPE, 1, {L"by the machine"}));
  // The private folders are the owner's only; open the way to the log for the other account.
  for (std::string dir = folder_; dir.size() >= root_.size(); dir = dir.substr(0, dir.rfind('/')))
    ::chmod(dir.c_str(), 0755);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because without the rights of the old user it could no longer be
    // changed. Each step has its own exit code, which tells the parent where the child failed: 10
    // for the account, 11 for reading, 12 for a write that succeeded, 13 for a wrong error. _exit
    // leaves without running the parent's clean-up in the child.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    const auto entries = win::event_log::read_entries();
    if (entries.size() != 1 || entries[0].strings.at(0) != L"by the machine") ::_exit(11);
    HANDLE h = RegisterEventSourceW(nullptr, L"Intruder");
    LPCWSTR strings[] = {L"forged"};
    if (ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr)) ::_exit(12);
    ::_exit(GetLastError() == ERROR_ACCESS_DENIED ? 0 : 13);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::chmod(root_.c_str(), 0700);
  // The exit code means something only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(win::event_log::read_entries().size(), 1u);
}

// Reads once into a buffer of that size: the call's result, its error, the bytes read and needed.
struct read_result {
  BOOL ok;
  DWORD error, read, needed;
  std::vector<BYTE> bytes;
};
// The buffer is filled with 0xCD first, so bytes the call did not write are not mistaken for
// zeros. The error is cleared before the call and read straight after it, before another call can
// change it. Reading is sequential, so repeated calls on one handle go on where the last
// successful one stopped.
read_result read_once(HANDLE log, DWORD size) {
  read_result r{};
  r.bytes.assign(size, 0xCD);
  SetLastError(0);
  r.ok = ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, r.bytes.data(), size, &r.read,
                       &r.needed);
  r.error = GetLastError();
  return r;
}
// Copying the bytes out avoids reading through a pointer that may not be aligned for the type.
DWORD dword_at(const std::vector<BYTE>& bytes, std::size_t offset) {
  DWORD value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}
WORD word_at(const std::vector<BYTE>& bytes, std::size_t offset) {
  WORD value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}
// Reads up to the terminator, so the offset must be the start of a terminated string inside the
// buffer.
std::wstring text_at(const std::vector<BYTE>& bytes, std::size_t offset) {
  return reinterpret_cast<const wchar_t*>(bytes.data() + offset);
}

TEST_F(EventLog, ReadEventLogLaysRecordsOutAtTheirOffsets) {
  HANDLE source = RegisterEventSourceW(nullptr, L"Quillmere_Test");
  const BYTE data[] = {9, 8, 7};
  LPCWSTR strings[] = {L"first", L"second"};
  ASSERT_TRUE(ReportEventW(source, EVENTLOG_WARNING_TYPE, 5, 1234, nullptr, 2, sizeof(data), strings,
                           const_cast<BYTE*>(data)));
  DeregisterEventSource(source);
  const auto written = win::event_log::read_entries();
  ASSERT_EQ(written.size(), 1u);

  HANDLE log = OpenEventLogW(nullptr, L"Application");
  ASSERT_NE(log, nullptr) << GetLastError();
  read_result r = read_once(log, 4096);
  ASSERT_TRUE(r.ok) << r.error;
  const DWORD length = dword_at(r.bytes, 0);
  // The log holds one record, so the bytes read are exactly its length, which is padded to a
  // multiple of 4.
  EXPECT_EQ(r.read, length);
  EXPECT_EQ(length % 4, 0u);
  EXPECT_EQ(dword_at(r.bytes, 4), 0x654C664Cu) << "'LfLe'";
  EXPECT_EQ(dword_at(r.bytes, 8), 1u);
  EXPECT_EQ(dword_at(r.bytes, 12), written[0].time_generated);
  EXPECT_EQ(dword_at(r.bytes, 16), written[0].time_generated);
  EXPECT_EQ(dword_at(r.bytes, 20), 1234u);
  EXPECT_EQ(word_at(r.bytes, 24), EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(word_at(r.bytes, 26), 2);
  EXPECT_EQ(word_at(r.bytes, 28), 5);
  // The fixed part of a record takes 56 bytes, and the source name follows it at once. The
  // computer's name comes after the source's 14 characters and its terminator.
  EXPECT_EQ(text_at(r.bytes, 56), L"Quillmere_Test");
  EXPECT_EQ(text_at(r.bytes, 56 + (14 + 1) * sizeof(wchar_t)), written[0].computer);
  // The strings do not follow at a fixed distance, so their start is read from the record.
  const DWORD strings_at = dword_at(r.bytes, 36);
  EXPECT_EQ(text_at(r.bytes, strings_at), L"first");
  EXPECT_EQ(text_at(r.bytes, strings_at + 6 * sizeof(wchar_t)), L"second");
  EXPECT_EQ(dword_at(r.bytes, 48), 3u);
  const DWORD data_at = dword_at(r.bytes, 52);
  // "first" takes 6 places with its terminator and "second" 7, so the data begins 13 characters
  // after the strings.
  EXPECT_EQ(data_at, strings_at + 13 * sizeof(wchar_t));
  EXPECT_EQ(std::vector<BYTE>(r.bytes.begin() + data_at, r.bytes.begin() + data_at + 3), (std::vector<BYTE>{9, 8, 7}));
  // The repeated length lets a reader step backwards from the end of a record to its start.
  EXPECT_EQ(dword_at(r.bytes, length - 4), length) << "the length again at the end";

  // The same handle has already passed the one record, so a second read finds the end.
  r = read_once(log, 4096);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ERROR_HANDLE_EOF);
  EXPECT_TRUE(CloseEventLog(log));
}

TEST_F(EventLog, ReadEventLogGivesWholeRecordsTheSizeNeededAndTheEnd) {
  // The four events differ in a single digit, so their records have the same size and the buffers
  // below can be counted in records.
  for (LPCWSTR text : {L"1", L"2", L"3", L"4"}) ASSERT_TRUE(report(L"A", EVENTLOG_INFORMATION_TYPE, 1, {text}));
  // An unknown log name reads Application.
  HANDLE log = OpenEventLogW(nullptr, L"Quillmere_SyncService");
  ASSERT_NE(log, nullptr);
  const std::size_t one = win::event_log::build_record(win::event_log::read_entries()[0]).size();
  struct row {
    DWORD size;
    BOOL ok;
    DWORD error;
    DWORD read;    // records
    DWORD needed;  // bytes
  };
  // The rows share one handle and run in order. The first two are too small and do not move the
  // position, room for two and a half records gives two whole ones, the next read gives the other
  // two, and the last finds the end.
  const row rows[] = {
      {static_cast<DWORD>(one - 1), FALSE, ERROR_INSUFFICIENT_BUFFER, 0, static_cast<DWORD>(one)},
      {0, FALSE, ERROR_INSUFFICIENT_BUFFER, 0, static_cast<DWORD>(one)},
      {static_cast<DWORD>(one * 2 + one / 2), TRUE, 0, 2, 0},
      {static_cast<DWORD>(one * 2), TRUE, 0, 2, 0},
      {static_cast<DWORD>(one * 2), FALSE, ERROR_HANDLE_EOF, 0, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.size);
    const read_result got = read_once(log, r.size);
    EXPECT_EQ(got.ok, r.ok);
    // After a success the last error says nothing, so it is compared for failed reads alone.
    if (!r.ok) {
      EXPECT_EQ(got.error, r.error);
    }
    EXPECT_EQ(got.read, r.read * one);
    EXPECT_EQ(got.needed, r.needed);
  }

  // Records another process writes meanwhile are read next.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens a source of its own and reports success through its exit code, which the
    // parent checks before reading on.
    HANDLE h = RegisterEventSourceW(nullptr, L"A");
    LPCWSTR strings[] = {L"5"};
    ::_exit(ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The handle has already reported the end once and must still find the new record. The buffer
  // has room for two, but there is just one, number 5.
  const read_result later = read_once(log, static_cast<DWORD>(one * 2));
  ASSERT_TRUE(later.ok);
  EXPECT_EQ(later.read, one);
  EXPECT_EQ(dword_at(later.bytes, 8), 5u);
  EXPECT_TRUE(CloseEventLog(log));

  SetLastError(0);
  EXPECT_EQ(OpenEventLogW(L"\\\\otherhost", L"Application"), nullptr);
  EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
  EXPECT_EQ(OpenEventLogW(nullptr, L""), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HANDLE other = OpenEventLogW(nullptr, L"Application");
  DWORD read = 0, needed = 0;
  BYTE buffer[8];
  // A backwards read is refused as an invalid parameter. The buffer is too small as well, so the
  // error shows that the flags are judged before the size.
  EXPECT_FALSE(ReadEventLogW(other, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer, 8, &read, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(CloseEventLog(other));
  // A closed handle is no longer accepted, so closing it again fails.
  EXPECT_FALSE(CloseEventLog(other));
}

}  // namespace
