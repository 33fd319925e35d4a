// The event log: sources, records read back whole, failures, the log a source maps to, a writer that dies and an account that may not write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/tests/private_environment.h"
#include "platform/windows.h"

namespace {

class EventLog : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qm_test::private_environment_root("platform_event_log");
    folder_ = root_ + "/tmp/log-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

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
  EXPECT_GT(entries[0].time_generated, 1700000000u);
}

TEST_F(EventLog, RawDataAndNullStringsAreKept) {
  HANDLE h = RegisterEventSourceW(L"", L"Quillmere_Test");
  ASSERT_NE(h, nullptr);
  const BYTE data[] = {0, 1, 2, 0xFF};
  LPCWSTR strings[] = {nullptr, L"b"};
  ASSERT_TRUE(ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 5, nullptr, 2, sizeof(data), strings, const_cast<BYTE*>(data)));
  DeregisterEventSource(h);
  const auto entries = win::event_log::read_entries();
  ASSERT_EQ(entries.size(), 1u);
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

  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  LPCWSTR strings[] = {L"x"};
  EXPECT_FALSE(ReportEventW(mutex, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(DeregisterEventSource(mutex));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(mutex);

  HANDLE h = RegisterEventSourceW(nullptr, L"Quillmere_Test");
  EXPECT_FALSE(ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 2, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(DeregisterEventSource(h));
  EXPECT_FALSE(DeregisterEventSource(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(win::event_log::read_entries().empty());
}

TEST_F(EventLog, SourcesWriteToTheLogTheirKeyNamesAndNeverOutsideTheLogFolder) {
  struct row {
    const wchar_t* log;
    const wchar_t* expected;
  };
  const row rows[] = {
      {L"System", L"System"},
      {L"..", L"Application"},
      {L"../../escape", L"Application"},
      {L"Sub.Log", L"Application"},
  };
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(win::wide_to_utf8(r.log));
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
    EXPECT_EQ(entries.back().source, source);
  }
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
    for (DWORD i = 0;; ++i) {
      HANDLE h = RegisterEventSourceW(nullptr, L"Writer");
      LPCWSTR strings[] = {L"one", L"two", L"three"};
      ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, i, nullptr, 3, 0, strings, nullptr);
      DeregisterEventSource(h);
    }
  }
  // Kill it once it has written a few records, in the middle of whatever it does then.
  for (;;) {
    if (win::event_log::read_entries().size() > 5) break;
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);

  ASSERT_TRUE(report(L"Quillmere_Test", EVENTLOG_INFORMATION_TYPE, 2, {L"after"}));
  const auto entries = win::event_log::read_entries();
  ASSERT_GE(entries.size(), 7u);
  for (std::size_t i = 1; i + 1 < entries.size(); ++i)
    EXPECT_EQ(entries[i].strings, (std::vector<std::wstring>{L"one", L"two", L"three"})) << i;
  EXPECT_EQ(entries.back().strings, std::vector<std::wstring>{L"after"});
}

TEST_F(EventLog, AnotherAccountReadsButCannotWriteTheMachinesLog) {
  ASSERT_TRUE(report(L"Quillmere_Test", EVENTLOG_INFORMATION_TYPE, 1, {L"by the machine"}));
  // The private folders are the owner's only; open the way to the log for the other account.
  for (std::string dir = folder_; dir.size() >= root_.size(); dir = dir.substr(0, dir.rfind('/')))
    ::chmod(dir.c_str(), 0755);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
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
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(win::event_log::read_entries().size(), 1u);
}

}  // namespace
