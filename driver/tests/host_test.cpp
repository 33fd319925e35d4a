// The minifilter as a driver service: the service manager starts the Filter Manager's host, which
// loads the driver; a client process connects as the tray would, and a program started with
// QUILLMERE_FLTMGR has its opens, closes, renames and listings put to that client. Also who may
// connect, a client that stops answering, a client killed while opens wait, and the host's crash.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/port_messages.h"
#include "driver/tests/minifilter_test_support.h"
#include "platform/files/dos_devices.h"
#include "platform/files/drives.h"
#include "platform/tests/private_environment.h"
#include "platform/windows.h"
#include "testing/process/child_process.h"

using namespace std::chrono_literals;

namespace {

constexpr wchar_t k_service[] = L"Quillmere_FSMinifilter";
// The registration in SetUp, the client's command line and the program's connect command share
// this text. The load test spells the name out again in its expected log line, so both change
// together.
constexpr char k_port[] = "\\QmHostTestPort";

// Asks first and looks at the clock afterwards, so a condition that already holds succeeds
// whatever the limit. The condition runs again every 2 ms until it is true: one with an effect,
// such as StartServiceW, repeats that effect. A call that blocks is not cut short by the limit.
template <class Condition>
bool await(Condition condition, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A helper's next line. A helper or a host that died fails the test instead of hanging it.
std::string next_line(qm_testing::child_process& process) {
  // The text used on a timeout is no answer of either helper, so the caller's comparison fails and
  // prints it.
  return process.read_line_within(30s).value_or("(no line within 30 s)");
}

// Reads the whole file again on each call, which lets a poll see what another process has appended
// since. A file that does not exist yet gives no lines.
std::vector<std::string> lines_of(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Compares whole lines, not parts of them.
bool contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// A test calls start_driver before start_client, because the client needs the driver's port and
// tries to connect only once. rule() and ask() use client_ and program_ unchecked, so the matching
// start call must come first.
class FilterHost : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = qm_test::private_environment_root("driver_host");
    folder_ = root + "/tmp/host-XXXXXX";
    // mkdtemp writes the real name over the X's inside folder_ itself, so paths built from folder_
    // must come after this line.
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    for (const char* dir : {"/x/cloud", "/x/outside", "/ports"}) std::filesystem::create_directories(folder_ + dir);
    debug_ = folder_ + "/debug.log";
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_FLTMGR_DIR", (folder_ + "/ports").c_str(), 1);
    ::setenv("QUILLMERE_FLTMGR_HOST", QM_FLTMGR_HOST, 1);
    ::setenv("QUILLMERE_FLT_DEBUG_OUTPUT", debug_.c_str(), 1);
    // Every process of the test agrees on the drives, and so on the volumes' device names.
    ::setenv("QUILLMERE_DRIVES", ("C=/;X=" + folder_ + "/x").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
    ::unsetenv("QUILLMERE_SERVICE_MANAGER");
    ::unsetenv("QUILLMERE_FLT_SEND_LIMIT_MS");
    // Stands after QUILLMERE_DRIVES is set and before X: is first looked up, so the device name
    // below belongs to this test's folder.
    win::reset_drives();
    wchar_t device[64];
    ASSERT_NE(0u, QueryDosDeviceW(L"X:", device, 64));
    // Notifications name files by device path, not by drive letter. With this prefix a test
    // expects "message 1 " + folder_name_ + "a.txt" for X:\cloud\a.txt.
    folder_name_ = win::wide_to_utf8(device) + "\\cloud\\";
    manager_ = std::make_unique<win::services::manager>();
    scm_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(nullptr, scm_) << GetLastError();
    // The quotes keep a module path with spaces in one piece.
    const std::wstring image = L"\"" + win::from_host_path(QM_MINIFILTER_MODULE).wstring() + L"\"";
    // Demand start leaves the driver stopped until a test calls start_driver; the test without a
    // running host depends on that.
    service_ = CreateServiceW(scm_, k_service, k_service, SERVICE_ALL_ACCESS, SERVICE_FILE_SYSTEM_DRIVER,
                              SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(nullptr, service_) << GetLastError();
    // Naming the test client as the tray program is what lets it connect. The test program, which
    // is not registered, gets 80070005.
    qm_minifilter_test::register_driver_and_tray(win::utf8_to_wide(k_port), QM_MINIFILTER_TEST_CLIENT);
  }

  // Runs even when an ASSERT in SetUp stopped halfway, hence the null checks. The log is printed
  // before its folder is removed, and the service handles are closed while the manager still
  // exists.
  void TearDown() override {
    if (HasFailure()) for (const auto& line : lines_of(debug_)) std::fprintf(stderr, "debug: %s\n", line.c_str());
    program_.reset();
    client_.reset();
    if (service_) CloseServiceHandle(service_);
    if (scm_) CloseServiceHandle(scm_);
    manager_.reset();
    for (const char* name : {"QUILLMERE_FLTMGR_DIR", "QUILLMERE_FLTMGR_HOST", "QUILLMERE_FLT_DEBUG_OUTPUT",
                             "QUILLMERE_DRIVES", "QUILLMERE_ELEVATED", "QUILLMERE_FLT_SEND_LIMIT_MS"})
      ::unsetenv(name);
    // Follows the unsetenv calls, so that the next test in this process does not keep a drive map
    // pointing into the removed folder.
    win::reset_drives();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // When the query fails the structure stays zeroed. State 0 is no service state, so a poll simply
  // goes on.
  SERVICE_STATUS_PROCESS status() {
    SERVICE_STATUS_PROCESS s{};
    DWORD needed = 0;
    EXPECT_TRUE(QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&s), sizeof(s), &needed));
    return s;
  }

  // StartServiceW can return while the service is still starting, hence the wait. A failed ASSERT
  // in this or another helper leaves only the helper, not the test that called it.
  void start_driver() {
    ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(await([&] { return status().dwCurrentState == SERVICE_RUNNING; }));
  }

  // The client connected with both folders set to X:\cloud\.
  void start_client() {
    client_ = std::make_unique<qm_testing::child_process>(std::vector<std::string>{QM_MINIFILTER_TEST_CLIENT, k_port});
    // rfind from position 0 returns 0 only when the line begins with "connected "; the process id
    // after it varies.
    ASSERT_EQ(0u, next_line(*client_).rfind("connected ", 0));
    client_->write_line("folders " + folder_name_);
    // One result for each of the two folder commands; 00000000 is S_OK.
    ASSERT_EQ("set 00000000 00000000", next_line(*client_));
  }
  // The client stores the rule before it prints "ok", so the next notification of that kind
  // already follows it, and it holds until replaced. Read the pending "message" lines first, or
  // this would take one of them for the "ok".
  void rule(const std::string& text) {
    client_->write_line("answer " + text);
    ASSERT_EQ("ok", next_line(*client_));
  }

  // The variable is set only while the program is started. Left set, it would also be inherited by
  // a client started later.
  void start_program() {
    ::setenv("QUILLMERE_FLTMGR", "1", 1);
    program_ = std::make_unique<qm_testing::child_process>(std::vector<std::string>{QM_MINIFILTER_TEST_PROGRAM});
    ::unsetenv("QUILLMERE_FLTMGR");
  }
  std::string ask(const std::string& line) {
    program_->write_line(line);
    return next_line(*program_);
  }

  // The temporary stream is closed at the end of the statement, so the file is complete when this
  // returns.
  void write_host(const std::string& relative, const std::string& text) { std::ofstream(folder_ + "/x/" + relative) << text; }

  std::string folder_, debug_, folder_name_;
  std::unique_ptr<win::services::manager> manager_;
  SC_HANDLE scm_ = nullptr;
  SC_HANDLE service_ = nullptr;
  std::unique_ptr<qm_testing::child_process> client_, program_;
};

TEST_F(FilterHost, TheDriverServiceLoadsInTheHostAndStopUnloadsIt) {
  start_driver();
  const auto loaded = lines_of(debug_);
  EXPECT_TRUE(contains(loaded, "Port Name (UNICODE_STRING)= \\QmHostTestPort")) << ::testing::PrintToString(loaded);
  EXPECT_TRUE(contains(loaded, "FltStartFiltering - OK"));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_FILE_SYSTEM_DRIVER), status().dwServiceType);
  SERVICE_STATUS stopped{};
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &stopped)) << GetLastError();
  ASSERT_TRUE(await([&] { return status().dwCurrentState == SERVICE_STOPPED; }));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), status().dwWin32ExitCode);
  auto all = lines_of(debug_);
  const std::vector<std::string> tail(all.end() - 3, all.end());
  // The log must end with exactly these lines in this order: the filter is unloaded before
  // DriverUnload begins, and nothing is logged after it.
  EXPECT_EQ((std::vector<std::string>{"QMMinifilterUnload - OK", "DriverUnload", "DriverUnload - OK"}), tail);
  // Once more, once the stopped host has ended.
  ASSERT_TRUE(await([&] { return StartServiceW(service_, 0, nullptr) || GetLastError() != ERROR_SERVICE_ALREADY_RUNNING; }));
  // The wait above also ends when the start fails with some other error; this check shows that the
  // service really runs again.
  EXPECT_TRUE(await([&] { return status().dwCurrentState == SERVICE_RUNNING; }));
}

TEST_F(FilterHost, WithoutARunningHostARoutedProgramsCallsGoOnUnfiltered) {
  write_host("cloud/a.txt", "inside");
  start_program();
  EXPECT_EQ("opened 1 inside", ask("open X:\\cloud\\a.txt"));
  EXPECT_EQ("closed", ask("close 1"));
  EXPECT_EQ("moved 1", ask("move X:\\cloud\\a.txt X:\\cloud\\b.txt"));
  EXPECT_EQ("listed b.txt", ask("list X:\\cloud\\*.txt"));
}

TEST_F(FilterHost, AHostThatCrashesLeavesTheServiceStopped) {
  start_driver();
  const DWORD pid = status().dwProcessId;
  ASSERT_NE(0u, pid);
  // SIGKILL gives the host no chance to report a stop, so the service manager has to notice the
  // end of the process itself.
  ASSERT_EQ(0, ::kill(static_cast<pid_t>(pid), SIGKILL));
  ASSERT_TRUE(await([&] { return status().dwCurrentState == SERVICE_STOPPED; }));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PROCESS_ABORTED), status().dwWin32ExitCode);
}

TEST_F(FilterHost, AProgramsOpensFollowTheClientsVerdicts) {
  write_host("cloud/a.txt", "inside");
  write_host("outside/b.txt", "elsewhere");
  start_driver();
  start_client();
  start_program();
  // Unchanged.
  rule("1 create 0");
  EXPECT_EQ("opened 1 inside", ask("open X:\\cloud\\a.txt"));
  EXPECT_EQ("message 1 " + folder_name_ + "a.txt", next_line(*client_));
  // Another file: the program reads the other file's bytes.
  wchar_t device[64];
  QueryDosDeviceW(L"X:", device, 64);
  rule("1 create 2 " + win::wide_to_utf8(device) + "\\outside\\b.txt");
  // Flag 2 replaces the name, which is given in device form. The client's line still shows a.txt,
  // the name that was asked for.
  EXPECT_EQ("opened 2 elsewhere", ask("open X:\\cloud\\a.txt"));
  EXPECT_EQ("message 1 " + folder_name_ + "a.txt", next_line(*client_));
  // Refused.
  rule("1 create 4");
  // 5 is ERROR_ACCESS_DENIED. A failed open takes no number, so the next handle is 3.
  EXPECT_EQ("failed 5", ask("open X:\\cloud\\a.txt"));
  EXPECT_EQ("message 1 " + folder_name_ + "a.txt", next_line(*client_));
  // Tracked: kind 16 after the open, kind 8 at its last close.
  rule("1 create 9");
  // 9 is 0x8 | 0x1; with neither 0x2 nor 0x4 set, 0x1 decides and the open is followed by kind 16.
  // The answer here has ReportCleanups 1, which asks for the kind 8 message at the close.
  rule("16 track 1 0");
  EXPECT_EQ("tracked 3", ask("track X:\\cloud\\a.txt"));
  EXPECT_EQ("message 1 " + folder_name_ + "a.txt", next_line(*client_));
  EXPECT_EQ("message 16 " + folder_name_ + "a.txt", next_line(*client_));
  EXPECT_EQ("closed", ask("close 3"));
  EXPECT_EQ("message 8 " + folder_name_ + "a.txt", next_line(*client_));
  // Outside the folder nothing is asked.
  EXPECT_EQ("opened 4 elsewhere", ask("open X:\\outside\\b.txt"));
  // The client prints a message before it answers, and the open has already returned, so a short
  // silence is enough.
  EXPECT_EQ(std::nullopt, client_->read_line_within(50ms));
}

// The filter sees the rights an open asks for as the I/O manager hands them on: generic rights
// mapped to the file's own, so a filter's test for reading (FILE_READ_DATA) holds for GENERIC_READ.
TEST_F(FilterHost, AnOpensGenericRightsReachTheFilterAsTheFilesOwn) {
  write_host("cloud/a.txt", "inside");
  start_driver();
  start_client();
  start_program();
  EXPECT_EQ("opened 1 inside", ask("open X:\\cloud\\a.txt"));
  EXPECT_EQ("message 1 " + folder_name_ + "a.txt", next_line(*client_));
  // The client stores the access before printing the message line just read, so the value belongs
  // to this open. The expected sum is 0x20000 + 0x100000 + 0x1 + 0x80 + 0x8 = 0x120089.
  client_->write_line("last-access");
  // FILE_GENERIC_READ: READ_CONTROL, SYNCHRONIZE, FILE_READ_DATA, FILE_READ_ATTRIBUTES, FILE_READ_EA.
  EXPECT_EQ("access 00120089", next_line(*client_));
}

TEST_F(FilterHost, RenamesAndListingsInsideTheFolderReachTheClientFirst) {
  write_host("cloud/a.txt", "a");
  start_driver();
  start_client();
  start_program();
  EXPECT_EQ("moved 1", ask("move X:\\cloud\\a.txt X:\\cloud\\b.txt"));
  EXPECT_EQ("message 11 " + folder_name_ + "a.txt", next_line(*client_));
  // Both messages show the old name, since the client prints FileName; the new one travels in
  // DestinationName.
  EXPECT_EQ("message 12 " + folder_name_ + "a.txt", next_line(*client_));
  // The listing waits for the client, which makes a file meanwhile: it is listed.
  std::filesystem::create_directories(folder_ + "/x/cloud/sub");
  write_host("cloud/sub/one.txt", "1");
  rule("13 touch " + folder_ + "/x/cloud/sub/two.txt");
  EXPECT_EQ("listed one.txt two.txt", ask("list X:\\cloud\\sub\\*.txt"));
  // The folder arrives without a trailing backslash, and the pattern has a field of its own.
  EXPECT_EQ("message 13 " + folder_name_ + "sub", next_line(*client_));
}

TEST_F(FilterHost, OnlyTheTrayProgramConnectsAndOnlyOneAtATime) {
  start_driver();
  start_program();
  // A program that is not the registered tray program.
  EXPECT_EQ("connect 80070005", ask(std::string("connect ") + k_port));
  start_client();
  // The tray program itself, while a client is connected.
  qm_testing::child_process second({QM_MINIFILTER_TEST_CLIENT, k_port});
  // 80070005 is error 5, access denied, as an HRESULT.
  EXPECT_EQ("failed 80070005", next_line(second));
  // The first client goes: the place is free again.
  client_.reset();
  // The host handles the disconnect in its own time; connecting before this log line could still
  // find the place taken.
  ASSERT_TRUE(await([&] { return contains(lines_of(debug_), "QMMinifilterPortDisconnect - OK"); }));
  start_client();
}

TEST_F(FilterHost, AClientThatStopsAnsweringDelaysAnOpenOnlyByTheTimeOut) {
  ::setenv("QUILLMERE_FLT_SEND_LIMIT_MS", "300", 1);
  write_host("cloud/a.txt", "inside");
  start_driver();
  start_client();
  start_program();
  rule("1 hold");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ("opened 1 inside", ask("open X:\\cloud\\a.txt"));
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the open did wait for the held answer, the upper one leaves room
  // for a slow machine.
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 10s);
  EXPECT_EQ("message 1 " + folder_name_ + "a.txt", next_line(*client_));
}

TEST_F(FilterHost, AClientKilledWhileThreeOpensWaitReleasesThemAllAtOnce) {
  write_host("cloud/a.txt", "inside");
  start_driver();
  start_client();
  start_program();
  rule("1 hold");
  program_->write_line("open3 X:\\cloud\\a.txt");
  // Three message lines mean that all three opens have reached the client and are held there
  // before it is killed.
  for (int i = 0; i < 3; ++i) ASSERT_EQ("message 1 " + folder_name_ + "a.txt", next_line(*client_));
  EXPECT_EQ(std::nullopt, program_->read_line_within(50ms));
  client_->kill_hard();
  const auto killed = std::chrono::steady_clock::now();
  // Three zeros: each open succeeded although no reply ever came.
  EXPECT_EQ("opened3 0 0 0", next_line(*program_));
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 5s);
}

}  // namespace
