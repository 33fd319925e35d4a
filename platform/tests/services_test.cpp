// The service manager: the database, starting and stopping real service programs, crashes, deletion, access without elevation, the dispatcher outside a manager.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/services/service_profiles.h"
#include "platform/services/wire.h"
#include "testing/process/child_process.h"
#include "platform/tests/other_account.h"
#include "platform/tests/private_environment.h"
#include "platform/tests/process_usage.h"
#include "platform/windows.h"

namespace {

using namespace std::chrono_literals;

// QM_STUB_SERVICE comes from the build as a narrow string. It is widened here because the service
// functions take wide command lines; `image` puts the quotes and arguments around it. The
// dispatcher test runs the same program directly, with the narrow form.
const std::wstring k_stub = win::utf8_to_wide(QM_STUB_SERVICE);

// Polls until the condition holds or the time is up; the manager's state changes in other
// processes, so there is nothing to wait on in this one.
template <class Condition>
bool await(Condition condition, std::chrono::milliseconds limit = 10s) {
  // The condition is tested before the clock, so it runs at least once even with a zero limit, and
  // once more after the last sleep. A condition that comes true during that sleep still counts as
  // success.
  auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Gives each test a folder, two hives and a service manager of its own, so a test can count
// services and reuse names without meeting another test's. The manager is an object in this
// process, while the services it starts are separate processes. Tests work through `scm_`, which
// has full access, and handles made by `create` and `open` are closed in TearDown.
class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string root = qm_test::private_environment_root("platform_services");
    // mkdtemp replaces the six X characters in place, so `folder_` holds the template until the
    // call below and the real path afterwards. The paths built from it must therefore come later.
    folder_ = root + "/tmp/svc-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::unsetenv("QUILLMERE_SERVICE_MANAGER");
    // The hive variables are set before this point so that the manager and the client calls that
    // follow work on this test's database.
    manager_ = std::make_unique<win::services::manager>();
    scm_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm_, nullptr) << GetLastError();
  }
  // Handles go first, then the connection to the manager, then the manager, and the folder last,
  // when nothing works in it any more. This also runs after a SetUp that failed halfway, hence the
  // test for a null `scm_`. A test that closes handles itself must take them out of `opened_` and
  // null `scm_`, or they are closed twice here.
  void TearDown() override {
    for (SC_HANDLE h : opened_) CloseServiceHandle(h);
    if (scm_) CloseServiceHandle(scm_);
    manager_.reset();  // kills what is still running
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The quotes keep a program path with spaces in one piece. With the path /b/my stub and the
  // arguments --x the result is "/b/my stub" --x. Empty arguments leave one trailing space after
  // the closing quote.
  std::wstring image(const std::wstring& args) { return L"\"" + k_stub + L"\" " + args; }

  // Uses the name as display name too. The dependency list needs two terminators: the one written
  // in the literal ends the single entry, and the literal's own ends the list. A failure gives
  // null, is not recorded, and leaves the last error for the caller, as nothing else is called in
  // between.
  SC_HANDLE create(const wchar_t* name, const std::wstring& args, DWORD start = SERVICE_DEMAND_START,
                   const wchar_t* account = nullptr) {
    SC_HANDLE h = CreateServiceW(scm_, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, start,
                                 SERVICE_ERROR_NORMAL, image(args).c_str(), nullptr, nullptr, L"RPCSS\0", account,
                                 nullptr);
    if (h) opened_.push_back(h);
    return h;
  }
  // Without a manager handle of its own the call goes through `scm_`. The result is closed by
  // TearDown, so a test that wants to give it up earlier has to use `close`, not
  // CloseServiceHandle.
  SC_HANDLE open(const wchar_t* name, DWORD access, SC_HANDLE scm = nullptr) {
    SC_HANDLE h = OpenServiceW(scm ? scm : scm_, name, access);
    if (h) opened_.push_back(h);
    return h;
  }
  // Takes the handle off the list before closing it, so that TearDown does not close it a second
  // time.
  void close(SC_HANDLE h) {
    std::erase(opened_, h);
    CloseServiceHandle(h);
  }
  // A failed query is recorded as a test failure but does not end the test, since ASSERT macros
  // cannot be used in a function that returns a value. The caller then gets a zeroed structure,
  // whose state 0 equals none of the SERVICE_ states.
  static SERVICE_STATUS_PROCESS status(SC_HANDLE h) {
    SERVICE_STATUS_PROCESS s{};
    DWORD needed = 0;
    EXPECT_TRUE(QueryServiceStatusEx(h, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&s), sizeof(s), &needed))
        << GetLastError();
    return s;
  }
  // Asks afresh at every poll, so a state that passes between two polls goes unseen. Use it for
  // states that last until the test does something, such as RUNNING before a stop.
  static bool await_state(SC_HANDLE h, DWORD state) {
    return await([&] { return status(h).dwCurrentState == state; });
  }
  // Waits for the stub to make its report, then splits each line at the first space. The line
  // "args StubOne first second word" gives the key args with the rest, spaces included, as its
  // value. A line with no space becomes a key with an empty value, and a key that is absent reads
  // as empty too, so a comparison with it fails instead of throwing.
  std::map<std::string, std::string> read_report(const std::string& file) {
    EXPECT_TRUE(await([&] { return std::filesystem::exists(file); }));
    std::map<std::string, std::string> facts;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      auto space = line.find(' ');
      facts[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return facts;
  }

  std::string folder_;
  std::unique_ptr<win::services::manager> manager_;
  SC_HANDLE scm_ = nullptr;
  // Holds open handles that TearDown has to close. Null is never put in: the code that adds a
  // handle checks it first.
  std::vector<SC_HANDLE> opened_;
};

// A service that comes after more active services than one 5600-byte answer holds still knows it
// is one: IsServiceProcess goes on with the resume handle.
TEST_F(Services, AServiceBeyondTheFirstAnswerOfTheEnumerationKnowsItIsOne) {
  // Makes the entries large. "Filler0" with the padding and a terminator is 108 characters and is
  // stored twice, as name and as display name. With a four-byte wchar_t that is 864 bytes, so the
  // strings of seven fillers alone take 6048 bytes, more than the 5600 offered below.
  const std::wstring padding(100, L'x');
  std::vector<SC_HANDLE> fillers;
  for (int i = 0; i < 7; ++i) {
    const std::wstring name = L"Filler" + std::to_wstring(i) + padding;
    SC_HANDLE filler = create(name.c_str(), L"");
    ASSERT_NE(filler, nullptr) << GetLastError();
    ASSERT_TRUE(StartServiceW(filler, 0, nullptr)) << GetLastError();
    fillers.push_back(filler);
  }
  std::string report = folder_ + "/last";
  // Created last and with a name that sorts after the fillers, so it stands at the end of the list
  // whether that goes by creation or by name.
  const std::wstring last = L"Zlast" + padding;
  SC_HANDLE service = create(last.c_str(), L"--report=" + win::utf8_to_wide(report));
  ASSERT_NE(service, nullptr) << GetLastError();
  // The first answer does not reach it.
  alignas(ENUM_SERVICE_STATUS_PROCESSW) BYTE buffer[5600];
  // A resume handle of 0 asks for the list from its beginning. This test does not go on from it;
  // that is left to IsServiceProcess, in the stub and in the last check.
  DWORD needed = 0, returned = 0, resume = 0;
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  ASSERT_FALSE(EnumServicesStatusExW(scm_, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE, buffer, sizeof(buffer),
                                     &needed, &returned, &resume, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  // Eight services have been started, seven fillers and the last one, so a count below 8 shows
  // that this answer was cut off.
  EXPECT_LT(returned, 8u);
  auto facts = read_report(report);
  EXPECT_EQ(facts["service"], "yes");
  EXPECT_EQ(IsServiceProcess(), S_FALSE) << "the test itself is no service, after reading every answer";
}

// Creates driver entries without starting them; the file they name plays no part. The tag handed
// back at creation is compared with the one in the stored configuration, so a tag that was
// reported but not saved would be noticed.
TEST_F(Services, DriversKeepTheirLoadOrderGroupAndGetTheNextTagOfIt) {
  struct row {
    const wchar_t* name;
    const wchar_t* group;
    DWORD expected_tag;
  };
  // Tags count within a group, whatever the spelling of its name.
  const row rows[] = {{L"FilterOne", L"FSFilter Activity Monitor", 1},
                      {L"FilterTwo", L"FSFilter Activity Monitor", 2},
                      {L"Other", L"FSFilter Bottom", 1},
                      {L"FilterThree", L"fsfilter activity monitor", 3}};
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.name, r.name + std::wcslen(r.name)));
    // Starts at a value that none of the rows expects, so a call that leaves the tag unwritten
    // cannot pass.
    DWORD tag = 0xFFFF;
    SC_HANDLE h = CreateServiceW(scm_, r.name, r.name, SERVICE_ALL_ACCESS, SERVICE_FILE_SYSTEM_DRIVER,
                                 SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, L"C:\\drivers\\f.sys", r.group, &tag,
                                 L"FltMgr\0", nullptr, nullptr);
    ASSERT_NE(h, nullptr) << GetLastError();
    opened_.push_back(h);
    EXPECT_EQ(tag, r.expected_tag);
    DWORD needed = 0;
    // The first call has no buffer and is made for the size it writes to `needed`. The strings of
    // the structure lie in the same buffer behind it, which is why sizeof the structure would not
    // be enough.
    QueryServiceConfigW(h, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigW(h, config, needed, &needed)) << GetLastError();
    // The group has to come back in the spelling it was given. FilterThree shares the count of the
    // first two rows and gets tag 3, yet its group still reads in lower case.
    EXPECT_EQ(std::wstring(config->lpLoadOrderGroup), r.group);
    EXPECT_EQ(config->dwTagId, r.expected_tag);
    // The field is a list with a terminator after each entry. Building a wstring from it stops at
    // the first terminator, so this compares the first entry.
    EXPECT_EQ(std::wstring(config->lpDependencies), L"FltMgr");
    EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_FILE_SYSTEM_DRIVER));
  }
  // A tag needs a group and a driver; a group alone is kept without one.
  DWORD tag = 0;
  EXPECT_EQ(CreateServiceW(scm_, L"NoGroup", nullptr, SERVICE_ALL_ACCESS, SERVICE_FILE_SYSTEM_DRIVER,
                           SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, L"C:\\f.sys", nullptr, &tag, nullptr, nullptr,
                           nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CreateServiceW(scm_, L"Program", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image(L"").c_str(), L"Group", &tag, nullptr,
                           nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Passing null for the tag is what sets this call apart from the refused one above: the same
  // kind of service and the same group are accepted when no tag is asked for, and the stored tag
  // reads 0.
  SC_HANDLE untagged = CreateServiceW(scm_, L"Untagged", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                      SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image(L"").c_str(), L"Group",
                                      nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(untagged, nullptr) << GetLastError();
  opened_.push_back(untagged);
  DWORD needed = 0;
  QueryServiceConfigW(untagged, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  ASSERT_TRUE(QueryServiceConfigW(untagged, config, needed, &needed));
  EXPECT_EQ(std::wstring(config->lpLoadOrderGroup), L"Group");
  EXPECT_EQ(config->dwTagId, 0u);
}

// Services run in the services' session whatever the session of the program that started their
// manager: a user's program that finds no manager starts one, and the services it starts must not
// meet that user's session objects (the session holder's mutex, windows, COM classes).
TEST_F(Services, AServiceRunsInTheServicesSessionWhoeverStartedItsManager) {
  // The destructor takes the variable away again even when a failed ASSERT returns early, so later
  // tests in this process do not run with it. As the manager lives in this process, the variable
  // is in its environment when the service starts.
  struct session_scope {
    session_scope() { ::setenv("QUILLMERE_SESSION", "1", 1); }
    ~session_scope() { ::unsetenv("QUILLMERE_SESSION"); }
  } in_the_users_session;
  std::string report = folder_ + "/report";
  SC_HANDLE service = create(L"StubSession", L"--report=" + win::utf8_to_wide(report));
  ASSERT_NE(service, nullptr) << GetLastError();
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  auto facts = read_report(report);
  EXPECT_EQ(facts["session"], "0");
  SERVICE_STATUS stopped{};
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &stopped)) << GetLastError();
  EXPECT_TRUE(await_state(service, SERVICE_STOPPED));
}

// Follows one service through a whole life: stopped, started with arguments, listed while active,
// stopped, and asked to stop once more. What the manager says about it is checked against what the
// program reports of itself.
TEST_F(Services, StartRunsTheProgramWithItsArgumentsAndStopEndsIt) {
  std::string report = folder_ + "/report";
  SC_HANDLE service = create(L"StubOne", L"--report=" + win::utf8_to_wide(report));
  ASSERT_NE(service, nullptr) << GetLastError();
  EXPECT_EQ(status(service).dwCurrentState, SERVICE_STOPPED);
  // The second argument holds a space to show that it arrives as given and is not cut into two.
  // The stub joins its arguments with spaces, so the report shows three of them as "StubOne first
  // second word".
  LPCWSTR args[] = {L"first", L"second word"};
  ASSERT_TRUE(StartServiceW(service, 2, args)) << GetLastError();
  auto facts = read_report(report);
  ASSERT_TRUE(await_state(service, SERVICE_RUNNING));
  SERVICE_STATUS_PROCESS running = status(service);
  // The process id in the report is written by the program itself, so equality shows that the
  // manager tracks the process that really runs the service.
  EXPECT_EQ(std::to_string(running.dwProcessId), facts["pid"]);
  EXPECT_EQ(facts["args"], "StubOne first second word") << "the service's name comes first";
  EXPECT_EQ(facts["service"], "yes") << "IsServiceProcess answers from the enumeration";
  EXPECT_EQ(facts["sid"], "S-1-5-18") << "no account given: LocalSystem";
  EXPECT_EQ(facts["elevated"], "1");
  EXPECT_EQ(IsServiceProcess(), S_FALSE) << "the test itself is no service";

  // Enumeration lists it with its process.
  std::vector<BYTE> buffer(4096);
  DWORD needed = 0, returned = 0, resume = 0;
  ASSERT_TRUE(EnumServicesStatusExW(scm_, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), &needed, &returned, &resume, nullptr));
  // Only active services are asked for and the database is this test's own, so exactly one entry
  // is expected.
  ASSERT_EQ(returned, 1u);
  auto* entry = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
  EXPECT_STREQ(entry->lpServiceName, L"StubOne");
  EXPECT_EQ(entry->ServiceStatusProcess.dwProcessId, running.dwProcessId);

  SERVICE_STATUS stop{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &stop)) << GetLastError();
  EXPECT_EQ(stop.dwCurrentState, SERVICE_STOPPED) << "the handler stopped at once";
  SERVICE_STATUS_PROCESS stopped = status(service);
  EXPECT_EQ(stopped.dwProcessId, 0u);
  EXPECT_EQ(stopped.dwWin32ExitCode, 0u);
  // A fresh zeroed structure, because `stop` already holds a status and could not show whether the
  // failing call wrote one. A refusal by a service that is running does fill it in, as other tests
  // here check.
  SERVICE_STATUS again{};
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &again));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(again.dwCurrentState, 0u) << "no status for a service that is not running";
}

// Drives the stub through three ways of stopping by its command line and compares the immediate
// answer to the stop with the final state. The wait hint is compared as passed on by the manager;
// it does not decide how long the stop takes.
TEST_F(Services, ServicesEndAsScripted) {
  struct scripted {
    const wchar_t* name;
    const wchar_t* args;
    DWORD state_after_control;  // what ControlService hands back
    DWORD wait_hint;
    DWORD exit_code;            // once STOPPED
  } cases[] = {
      {L"SlowStop", L"--stop-ms=300 --wait-hint=0", SERVICE_STOP_PENDING, 0, 0},
      {L"HintedStop", L"--stop-ms=200 --wait-hint=5000", SERVICE_STOP_PENDING, 5000, 0},
      {L"FailingStop", L"--exit-code=1066", SERVICE_STOPPED, 0, 1066},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win::wide_to_utf8(c.name));
    SC_HANDLE service = create(c.name, c.args);
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(await_state(service, SERVICE_RUNNING));
    SERVICE_STATUS reply{};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &reply)) << GetLastError();
    EXPECT_EQ(reply.dwCurrentState, c.state_after_control);
    EXPECT_EQ(reply.dwWaitHint, c.wait_hint);
    if (reply.dwCurrentState == SERVICE_STOP_PENDING) {
      // This second stop has to arrive while the first is pending, so the delay in the table is
      // also the time this check has. A stub that stops faster would turn the expected error into
      // another one.
      SERVICE_STATUS second{};
      EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &second)) << "a pending stop takes no second one";
      EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
      EXPECT_EQ(second.dwCurrentState, SERVICE_STOP_PENDING) << "the refusal still carries the status";
    }
    // The exit code belongs to the final STOPPED status, so it is read only after that state has
    // been seen.
    ASSERT_TRUE(await_state(service, SERVICE_STOPPED));
    EXPECT_EQ(status(service).dwWin32ExitCode, c.exit_code);
  }
}

// A ServiceMain that reports STOPPED itself still finishes before its program ends (on Windows the
// program's end would stop it; here the program's exit handlers would run under it).
TEST_F(Services, AServiceMainThatReportsStoppedFinishesBeforeItsProgramEnds) {
  // The stub makes this file when its ServiceMain comes to its end. The file, not the service's
  // state, is the evidence here, because STOPPED is reported while ServiceMain still has work to
  // do.
  const std::string ended = folder_ + "/main-ended";
  SC_HANDLE service = create(L"StopsInMain", L"--stop-in-main=" + win::utf8_to_wide(ended));
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(await_state(service, SERVICE_RUNNING));
  SERVICE_STATUS reply{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &reply)) << GetLastError();
  ASSERT_TRUE(await_state(service, SERVICE_STOPPED));
  EXPECT_EQ(status(service).dwWin32ExitCode, 0u);
  // A separate wait is needed, as STOPPED can be seen before the file exists. Five seconds replace
  // the usual ten.
  EXPECT_TRUE(await([&] { return std::filesystem::exists(ended); }, 5s)) << "ServiceMain was cut short";
}

// The stub ends its process after 50 ms without reporting STOPPED. The manager has to notice the
// end by itself, set the state and supply an error as exit code, since the service gave none.
TEST_F(Services, AProgramThatEndsWithoutStoppingHasCrashed) {
  SC_HANDLE service = create(L"Crasher", L"--crash-after=50");
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr));
  ASSERT_TRUE(await([&] {
    // State and exit code are taken from one query, so they belong together. Two calls of `status`
    // could straddle a change.
    auto s = status(service);
    return s.dwCurrentState == SERVICE_STOPPED && s.dwWin32ExitCode != 0;
  }));
  EXPECT_EQ(status(service).dwWin32ExitCode, ERROR_PROCESS_ABORTED);
  EXPECT_EQ(status(service).dwProcessId, 0u);
  // It can be started again after its crash.
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
}

// The last run's connection may close after its process was reaped (here a child of it holds the
// connection on): a start in between is a new run that connects and runs, not one that inherits the
// old connection and never hears from its own program.
TEST_F(Services, AStartRightAfterAStopRunsWhileTheLastRunsConnectionIsStillOpen) {
  SC_HANDLE service = create(L"Lingerer", L"--linger-ms=4000");
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(await_state(service, SERVICE_RUNNING));
  SERVICE_STATUS stop{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &stop)) << GetLastError();
  // Set to the one error that the loop below tries again after, so that the variable has a meaning
  // before the first attempt.
  DWORD start_error = ERROR_SERVICE_ALREADY_RUNNING;
  // The condition does the work here: it starts the service until the manager accepts.
  // ERROR_SERVICE_ALREADY_RUNNING means the last run is not yet cleared away and is worth another
  // try. Success or another error ends the loop, so no second start follows a successful one, and
  // the check below tells the two apart.
  ASSERT_TRUE(await([&] {
    start_error = StartServiceW(service, 0, nullptr) ? 0 : GetLastError();
    return start_error != ERROR_SERVICE_ALREADY_RUNNING;
  }));
  ASSERT_EQ(start_error, 0u);
  EXPECT_TRUE(await_state(service, SERVICE_RUNNING)) << "state " << status(service).dwCurrentState;
  EXPECT_NE(status(service).dwProcessId, 0u);
  // The new run must also answer controls. A STOPPED reply shows that the manager talks to the new
  // program, although the child of the old one is meant to hold its connection for 4000 ms.
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &stop)) << GetLastError();
  EXPECT_EQ(stop.dwCurrentState, SERVICE_STOPPED);
}

TEST_F(Services, AServiceThatNeverStopsStaysPendingUntilItsManagerGoes) {
  SC_HANDLE service = create(L"Stuck", L"--never-stop --wait-hint=100");
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr));
  ASSERT_TRUE(await_state(service, SERVICE_RUNNING));
  // Kept now because the process id cannot be asked for once the manager is gone.
  DWORD pid = status(service).dwProcessId;
  SERVICE_STATUS reply{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &reply));
  EXPECT_EQ(reply.dwCurrentState, SERVICE_STOP_PENDING);
  EXPECT_EQ(status(service).dwCurrentState, SERVICE_STOP_PENDING);
  // The manager's end takes its services along.
  for (SC_HANDLE h : opened_) CloseServiceHandle(h);
  opened_.clear();
  CloseServiceHandle(scm_);
  scm_ = nullptr;
  manager_.reset();
  // Signal 0 delivers nothing and only asks whether the process exists. A process that has ended
  // but was not yet reaped still counts as existing, so success means that it was reaped too.
  EXPECT_TRUE(await([&] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }));
}

// Deletion first only marks the service. The test then removes what holds it back one by one: the
// deleter's handle, the running program and the first handle. The entry must last until the final
// one is gone.
TEST_F(Services, DeletionWaitsForTheStopAndTheLastHandle) {
  SC_HANDLE service = create(L"Doomed", L"--stop-ms=100");
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr));
  ASSERT_TRUE(await_state(service, SERVICE_RUNNING));
  // A second handle with just the rights it needs. Deleting through it and then closing it shows
  // that the entry lives on because of the other handle and the running program.
  SC_HANDLE deleter = open(L"Doomed", DELETE | SERVICE_STOP);
  ASSERT_NE(deleter, nullptr);
  ASSERT_TRUE(DeleteService(deleter));
  EXPECT_FALSE(DeleteService(deleter));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  close(deleter);
  EXPECT_EQ(OpenServiceW(scm_, L"Doomed", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  // A marked service still occupies its name, so it can be neither opened nor created anew. The
  // failed `create` adds nothing to `opened_`.
  EXPECT_EQ(create(L"Doomed", L""), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(status(service).dwCurrentState, SERVICE_RUNNING) << "still running";

  SERVICE_STATUS reply{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &reply));
  ASSERT_TRUE(await_state(service, SERVICE_STOPPED));
  // The database entry is looked up in the registry, since a marked service can no longer be
  // opened by name.
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\Doomed", 0, KEY_READ, &key),
            ERROR_SUCCESS)
      << "a handle is still open";
  RegCloseKey(key);
  close(service);
  // Closing the last handle lets the manager remove the entry, which may take a moment, hence the
  // poll. Each key that does open is closed at once, so the polling leaves no key open.
  EXPECT_TRUE(await([&] {
    HKEY k = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\Doomed", 0, KEY_READ, &k);
    if (rc == ERROR_SUCCESS) RegCloseKey(k);
    return rc == ERROR_FILE_NOT_FOUND;
  }));
  EXPECT_EQ(OpenServiceW(scm_, L"Doomed", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

// Three services supply the situations: one stopped, one disabled, and one running that takes no
// stop. The calls in the table leave them as they are, so the rows do not depend on each other.
TEST_F(Services, FailuresGiveWindowsCodes) {
  SC_HANDLE plain = create(L"Plain", L"");
  SC_HANDLE disabled = create(L"Off", L"", SERVICE_DISABLED);
  SC_HANDLE deaf = create(L"Deaf", L"--no-stop");
  ASSERT_TRUE(plain && disabled && deaf);
  ASSERT_TRUE(StartServiceW(deaf, 0, nullptr));
  ASSERT_TRUE(await_state(deaf, SERVICE_RUNNING));
  SERVICE_STATUS s{};
  // Each call fails, and the last error right after it is the code Windows gives.
  struct failure {
    const char* what;
    std::function<bool()> call;
    DWORD code;
  } cases[] = {
      {"open unknown", [&] { return OpenServiceW(scm_, L"Nobody", SERVICE_QUERY_STATUS) != nullptr; },
       ERROR_SERVICE_DOES_NOT_EXIST},
      {"create existing, other case", [&] { return create(L"PLAIN", L"") != nullptr; }, ERROR_SERVICE_EXISTS},
      {"create with unknown account",
       [&] { return create(L"Ghost", L"", SERVICE_DEMAND_START, L".\\no-such-account-here") != nullptr; },
       ERROR_INVALID_SERVICE_ACCOUNT},
      {"start disabled", [&] { return StartServiceW(disabled, 0, nullptr) != FALSE; }, ERROR_SERVICE_DISABLED},
      {"start running", [&] { return StartServiceW(deaf, 0, nullptr) != FALSE; }, ERROR_SERVICE_ALREADY_RUNNING},
      {"stop stopped", [&] { return ControlService(plain, SERVICE_CONTROL_STOP, &s) != FALSE; },
       ERROR_SERVICE_NOT_ACTIVE},
      {"control 0", [&] { return ControlService(plain, 0, &s) != FALSE; }, ERROR_INVALID_SERVICE_CONTROL},
      {"stop refused", [&] { return ControlService(deaf, SERVICE_CONTROL_STOP, &s) != FALSE; },
       ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {"status of a manager handle", [&] { return QueryServiceStatus(scm_, &s) != FALSE; }, ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    // Without this reset, a call that failed without setting an error could pass on the code left
    // by the row before it.
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), c.code) << c.what;
  }
  // The calls in the table share `s`, so it is cleared to be sure that the status read below comes
  // from this call.
  s = {};
  EXPECT_FALSE(ControlService(deaf, SERVICE_CONTROL_STOP, &s));
  EXPECT_EQ(s.dwCurrentState, SERVICE_RUNNING) << "a refused control still reports the status";
}

TEST_F(Services, ConfigurationReadsBackAndNullsChangeNothing) {
  SC_HANDLE service = create(L"Configured", L"--x");
  ASSERT_NE(service, nullptr);
  DWORD needed = 0;
  // Asking without a buffer fails by design and delivers the size, which includes the strings
  // behind the structure.
  EXPECT_FALSE(QueryServiceConfigW(service, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  ASSERT_TRUE(QueryServiceConfigW(service, config, needed, &needed));
  EXPECT_EQ(config->dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(config->dwStartType, SERVICE_DEMAND_START);
  EXPECT_EQ(config->dwErrorControl, SERVICE_ERROR_NORMAL);
  EXPECT_EQ(std::wstring(config->lpBinaryPathName), image(L"--x"));
  EXPECT_STREQ(config->lpServiceStartName, L"LocalSystem");
  EXPECT_STREQ(config->lpDisplayName, L"Configured");
  EXPECT_STREQ(config->lpDependencies, L"RPCSS");

  DWORD description_size = 0;
  // Even with no description set a size is asked for, because the structure itself has to fit. The
  // absent text then comes back as a null pointer.
  EXPECT_FALSE(QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &description_size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> description_buffer(description_size);
  ASSERT_TRUE(QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, description_buffer.data(), description_size,
                                   &description_size));
  EXPECT_EQ(reinterpret_cast<SERVICE_DESCRIPTIONW*>(description_buffer.data())->lpDescription, nullptr);

  // SERVICE_NO_CHANGE keeps a number and null keeps a string, so this changes just the start type
  // and the account. The program path and the display name are read back below to show that they
  // survived.
  ASSERT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr, nullptr,
                                   nullptr, nullptr, L"nobody", L"", nullptr));
  // Combines valid changes with an account that does not exist. The call must be refused as a
  // whole: later the start type is still SERVICE_AUTO_START, not SERVICE_DISABLED, and the display
  // name is not Renamed.
  EXPECT_FALSE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr, nullptr,
                                    nullptr, nullptr, L"no-such-account-here", L"", L"Renamed"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_ACCOUNT);
  SERVICE_DESCRIPTIONW text{const_cast<LPWSTR>(L"What it does")};
  ASSERT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &text));

  std::vector<BYTE> after(1024);
  // `config` has to be pointed at the new buffer, or the checks would read the values fetched
  // before the changes.
  config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(after.data());
  ASSERT_TRUE(QueryServiceConfigW(service, config, 1024, &needed));
  EXPECT_EQ(config->dwStartType, SERVICE_AUTO_START);
  EXPECT_STREQ(config->lpServiceStartName, L"nobody");
  EXPECT_STREQ(config->lpDisplayName, L"Configured") << "the refused change left the name";
  EXPECT_EQ(std::wstring(config->lpBinaryPathName), image(L"--x"));
  // Reuses the buffer that `config` and its strings point into, so `config` must not be read after
  // this call.
  ASSERT_TRUE(QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, after.data(), 1024, &needed));
  EXPECT_STREQ(reinterpret_cast<SERVICE_DESCRIPTIONW*>(after.data())->lpDescription, L"What it does");
}

// Depends on the host having an account called nobody. The dot before the backslash stands for the
// local machine, so the name resolves to the same account as the plain one.
TEST_F(Services, TheAccountPicksTheServicesIdentity) {
  std::string report = folder_ + "/as-nobody";
  SC_HANDLE service = create(L"AsNobody", L"--report=" + win::utf8_to_wide(report), SERVICE_DEMAND_START, L".\\nobody");
  ASSERT_NE(service, nullptr) << GetLastError();
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  auto facts = read_report(report);
  EXPECT_EQ(facts["sid"], win::wide_to_utf8(*win::sid_of_account_name(L"nobody")));
  EXPECT_EQ(facts["elevated"], "0");
  // Whoever configures the service finds the hive it reads.
  EXPECT_EQ(facts["hive"], win::services::account_hive_path(*win::sid_of_account_name(L"nobody")));
  // Spells out where the hive lies, so a change that moved both the lookup function and the
  // service to another place would still be noticed.
  EXPECT_EQ(facts["hive"], folder_ + "/profiles/" + facts["sid"] + "/user.db3");
}

// A terminal's Ctrl-C goes to the process group of the program that hosts the manager; a service
// must not get it, nor inherit the signals that program's threads block.
TEST_F(Services, AServiceRunsInAProcessGroupOfItsOwnWithNoSignalBlocked) {
  // The manager from SetUp was made with the usual signal mask, so it is replaced by one made
  // while the two signals are blocked. Threads inherit the mask of the thread that creates them,
  // which gives the new manager's threads the state to be tested.
  manager_.reset();
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
  manager_ = std::make_unique<win::services::manager>();
  // Restores this thread's mask at once, so that the test program itself can be interrupted again.
  // Threads created in between keep the blocked signals.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // This handle was opened through the manager that is gone, so a new one is needed before a
  // service can be created.
  CloseServiceHandle(scm_);
  scm_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm_, nullptr) << GetLastError();

  std::string report = folder_ + "/group";
  SC_HANDLE service = create(L"Grouped", L"--report=" + win::utf8_to_wide(report));
  ASSERT_NE(service, nullptr) << GetLastError();
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  auto facts = read_report(report);
  const pid_t pid = static_cast<pid_t>(std::stol(facts["pid"]));
  // A process group's id is the process id of its leader, so equality means that the service leads
  // a group of its own.
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_NE(::getpgid(pid), ::getpgrp());
  // This local variable hides the fixture's `status` method for the rest of the test.
  std::ifstream status("/proc/" + facts["pid"] + "/status");
  std::string line, mask;
  while (std::getline(status, line))
    if (line.rfind("SigBlk:", 0) == 0) mask = line.substr(7);
  // An empty mask would pass the next check without proving anything, so the line must have been
  // found first.
  ASSERT_FALSE(mask.empty());
  // What follows "SigBlk:" is a tab and a hexadecimal mask in which signal n is bit n-1. Inherited
  // blocks of SIGINT (2) and SIGTERM (15) would show as 4002 at the end; a mask with no signal has
  // nothing but zeros.
  EXPECT_EQ(mask.find_first_not_of("\t 0"), std::string::npos) << mask;
  SERVICE_STATUS stop{};
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &stop)) << GetLastError();
}

TEST_F(Services, AServiceInheritsNoDescriptorOfTheProgramThatHostsItsManager) {
  // A service is no part of the program that hosts the manager: a socket or pipe that program
  // holds without close-on-exec must not stay open in the service, where it would keep a
  // connection the host closed alive.
  int ends[2];
  // Plain pipe() sets no close-on-exec, which makes these the kind of descriptor that would pass
  // into a started program unless something closes it on the way.
  ASSERT_EQ(::pipe(ends), 0);
  struct stat held {};
  ASSERT_EQ(::fstat(ends[0], &held), 0);
  // Linux shows a pipe under /proc/<pid>/fd as a link with this text. Both ends have the same
  // inode, so one name finds either of them.
  const std::string pipe_name = "pipe:[" + std::to_string(held.st_ino) + "]";

  std::string report = folder_ + "/descriptors";
  SC_HANDLE service = create(L"Descriptors", L"--report=" + win::utf8_to_wide(report));
  ASSERT_NE(service, nullptr) << GetLastError();
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  const std::string pid = read_report(report)["pid"];
  ASSERT_FALSE(pid.empty());
  std::vector<std::string> shared;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd", error)) {
    std::error_code ignored;
    // A descriptor may be closed between the listing and this read. The error is dropped, the path
    // is then empty, and it matches nothing.
    if (std::filesystem::read_symlink(entry.path(), ignored).string() == pipe_name)
      shared.push_back(entry.path().filename().string());
  }
  // If the folder could not be opened the loop ran zero times and `shared` is empty, which would
  // look like success. This check catches that.
  EXPECT_FALSE(error) << error.message();
  // The message is evaluated only when the check fails, so `front()` is not called on an empty
  // list.
  EXPECT_TRUE(shared.empty()) << "the service holds the host's pipe as descriptor " << shared.front();
  SERVICE_STATUS stop{};
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &stop)) << GetLastError();
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST_F(Services, WithoutElevationOnlyQueryingListingAndStartingAreGranted) {
  ASSERT_NE(create(L"Guarded", L"--stop-ms=0"), nullptr);
  // The service is created before this line because creating needs elevation. From here to the end
  // of the test new handles are judged as those of a plain user, while `scm_` keeps the rights it
  // was opened with.
  win::scoped_elevation plain_user(false);
  EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Asks for the rights by name, as SC_MANAGER_ALL_ACCESS has just been refused. Creating is not
  // among them, which the CreateServiceW call further down relies on.
  SC_HANDLE reader = OpenSCManagerW(nullptr, nullptr, READ_CONTROL | SC_MANAGER_QUERY_LOCK_STATUS | SC_MANAGER_ENUMERATE_SERVICE);
  ASSERT_NE(reader, nullptr) << GetLastError();
  struct right {
    DWORD access;
    bool granted;
  } rights[] = {
      {READ_CONTROL | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_START, true},
      {SERVICE_INTERROGATE | SERVICE_ENUMERATE_DEPENDENTS, true},
      {SERVICE_STOP, false},
      {SERVICE_CHANGE_CONFIG, false},
      {DELETE, false},
      {SERVICE_ALL_ACCESS, false},
  };
  // Opening succeeds or fails as a whole, so one right that is not granted is enough to refuse a
  // request. The granted handles are closed here because they are not in `opened_`.
  for (const auto& r : rights) {
    SC_HANDLE h = OpenServiceW(reader, L"Guarded", r.access);
    EXPECT_EQ(h != nullptr, r.granted) << std::hex << r.access;
    if (!h) {
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    if (h) CloseServiceHandle(h);
  }
  SC_HANDLE service = OpenServiceW(reader, L"Guarded", 0x20015);
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(await_state(service, SERVICE_RUNNING));
  SERVICE_STATUS s{};
  // The service is running and could be stopped, so the refusal comes from the rights of the
  // handle, not from the state. The same holds for the deletion below.
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &s)) << "the handle has no right to stop";
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteService(service));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateServiceW(reader, L"Mine", L"Mine", SERVICE_QUERY_STATUS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image(L"").c_str(), nullptr, nullptr, nullptr,
                           nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  std::vector<BYTE> buffer(2048);
  DWORD needed = 0, returned = 0, resume = 0;
  EXPECT_TRUE(EnumServicesStatusExW(reader, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(),
                                    2048, &needed, &returned, &resume, nullptr));
  EXPECT_EQ(returned, 1u);
  // These two handles did not come from `create` or `open`, so TearDown knows nothing of them. The
  // service itself is left running and ends with the manager.
  CloseServiceHandle(service);
  CloseServiceHandle(reader);
}

TEST_F(Services, EnumerationHandsOutWhatFitsAndResumes) {
  for (const wchar_t* name : {L"Alpha", L"Bravo", L"Charlie"}) ASSERT_NE(create(name, L""), nullptr);
  DWORD needed = 0, returned = 0, resume = 0;
  // With no room at all the call returns no entries but reports the bytes the whole list needs.
  // `resume` stays at the beginning, so the next call starts with Alpha.
  EXPECT_FALSE(EnumServicesStatusExW(scm_, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &needed,
                                     &returned, &resume, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(returned, 0u);
  // Saved because the following call writes `needed` again.
  DWORD all = needed;
  // Room for exactly one entry: "Alpha" has five letters and a terminator, six characters, and is
  // stored as service name and as display name.
  std::size_t one = sizeof(ENUM_SERVICE_STATUS_PROCESSW) + (6 + 6) * sizeof(wchar_t);
  std::vector<BYTE> small(one);
  EXPECT_FALSE(EnumServicesStatusExW(scm_, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, small.data(),
                                     static_cast<DWORD>(small.size()), &needed, &returned, &resume, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  ASSERT_EQ(returned, 1u);
  EXPECT_STREQ(reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(small.data())->lpServiceName, L"Alpha");
  // The resume handle counts the entries already handed out, so 1 makes the next call begin with
  // the second service.
  EXPECT_EQ(resume, 1u);
  std::vector<BYTE> rest(all);
  // The buffer would hold all three entries, but the call goes on from `resume` and returns the
  // remaining two. That shows that the position, not the space, decides what comes.
  ASSERT_TRUE(EnumServicesStatusExW(scm_, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, rest.data(), all,
                                    &needed, &returned, &resume, nullptr));
  ASSERT_EQ(returned, 2u);
  auto* entries = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(rest.data());
  EXPECT_STREQ(entries[0].lpServiceName, L"Bravo");
  EXPECT_STREQ(entries[1].lpServiceName, L"Charlie");
  EXPECT_EQ(entries[1].ServiceStatusProcess.dwCurrentState, SERVICE_STOPPED);
}

// The command-line tool over the same manager: each command a process of its own.
TEST_F(Services, TheToolCreatesStartsQueriesStopsAndDeletes) {
  // Runs the tool once and hands back its exit code with the first line it printed. The line is
  // empty if the tool printed nothing.
  auto run = [](std::vector<std::string> args) {
    args.insert(args.begin(), QM_SERVICE_TOOL);
    qm_testing::child_process tool(args);
    std::string line = tool.read_line();
    int code = tool.wait_exit();
    return std::make_pair(code, line);
  };
  const std::string command = "\"" + win::wide_to_utf8(k_stub) + "\" --stop-ms=0";
  // The steps build on each other and must stay in this order: the second create fails because the
  // first succeeded, and the last query fails because of the delete before it. Code 1 stands for a
  // refused operation, 2 for a command the tool does not know.
  struct step {
    std::vector<std::string> args;
    int code;
    std::string first_word;  // of the first line printed on stdout
  } steps[] = {
      {{"create", "ByTool", command, "--display", "Made by the tool"}, 0, ""},
      {{"create", "ByTool", command}, 1, ""},
      {{"query", "ByTool"}, 0, "STOPPED"},
      {{"start", "ByTool", "an-argument"}, 0, ""},
      {{"query", "ByTool"}, 0, "RUNNING"},
      {{"stop", "ByTool"}, 0, "STOPPED"},
      {{"delete", "ByTool"}, 0, ""},
      {{"query", "ByTool"}, 1, ""},
      {{"bogus"}, 2, ""},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.args[0]);
    // The start command can return before the service is RUNNING, and the tool's query looks just
    // once. The test therefore waits through a handle of its own and closes it again, so that it
    // does not hold up the later deletion.
    if (s.first_word == "RUNNING") {
      SC_HANDLE h = open(L"ByTool", SERVICE_QUERY_STATUS);
      ASSERT_TRUE(await_state(h, SERVICE_RUNNING));
      close(h);
    }
    auto [code, line] = run(s.args);
    EXPECT_EQ(code, s.code);
    // If the line has no space, find gives npos and the whole line is compared, which also covers
    // an empty one.
    EXPECT_EQ(line.substr(0, line.find(' ')), s.first_word);
  }
}

TEST(ServiceDispatcher, OutsideAManagerItFailsWith1063) {
  // Called for the environment it sets up; the returned path is not needed here.
  qm_test::private_environment_root("platform_services");
  ::unsetenv("QUILLMERE_SCM_ENDPOINT");
  // Starts the service program directly, as a user might from a shell. With no manager to connect
  // to, it prints the dispatcher's error and ends with code 3.
  qm_testing::child_process stub({QM_STUB_SERVICE});
  EXPECT_EQ(stub.read_line(), "dispatcher 1063");
  EXPECT_EQ(stub.wait_exit(), 3);
  // The table takes pointers to writable text, so the name cannot be a literal. The row of nulls
  // marks the end of the table.
  static wchar_t name[] = L"x";
  SERVICE_TABLE_ENTRYW table[] = {{name, [](DWORD, LPWSTR*) {}}, {nullptr, nullptr}};
  EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
  EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  EXPECT_EQ(RegisterServiceCtrlHandlerW(L"x", [](DWORD) {}), nullptr);
}

// A client with no manager serving starts one beside itself, which ends once idle.
TEST(ServiceManagerOnDemand, OpeningStartsAManagerThatEndsWhenIdle) {
  std::string root = qm_test::private_environment_root("platform_services");
  std::string folder = root + "/tmp/demand-XXXXXX";
  ASSERT_TRUE(::mkdtemp(folder.data()));
  ::setenv("QUILLMERE_MACHINE_HIVE", (folder + "/machine.db3").c_str(), 1);
  ::setenv("QUILLMERE_SERVICE_MANAGER_PROGRAM", QM_SERVICE_TOOL, 1);
  ::setenv("QUILLMERE_SERVICE_MANAGER_IDLE_MS", "100", 1);
  std::string endpoint = win::services::endpoint_path();
  // Has to come before OpenSCManagerW, which does start a manager. The missing endpoint file then
  // shows that asking left none behind.
  EXPECT_EQ(IsServiceProcess(), S_FALSE) << "asking starts nothing";
  EXPECT_FALSE(std::filesystem::exists(endpoint));
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr) << GetLastError();
  EXPECT_TRUE(std::filesystem::exists(endpoint));
  SC_HANDLE service = CreateServiceW(scm, L"OnDemand", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"/bin/true", nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr) << GetLastError();
  // Both handles are closed before the wait, so that this process does not keep the manager in
  // use.
  CloseServiceHandle(service);
  CloseServiceHandle(scm);
  // The endpoint file stands for the manager: its disappearance is taken as the end. The limit is
  // the usual 10 s, against the 100 ms of idling set above.
  EXPECT_TRUE(await([&] { return !std::filesystem::exists(endpoint); })) << "the idle manager ended";
  ::unsetenv("QUILLMERE_SERVICE_MANAGER_IDLE_MS");
  ::unsetenv("QUILLMERE_SERVICE_MANAGER_PROGRAM");
}

// Lets another account reach the sockets below `folder` (passing through, not listing) up to the
// test program's own folder.
void open_passage(const std::string& folder) {
  const std::string root = qm_test::private_environment_root("platform_services");
  // Cuts off one path component per turn. With the root /r and the folder /r/tmp/svc it changes
  // /r/tmp/svc, /r/tmp and /r, then stops because the rest is shorter than the root. Only lengths
  // are compared, so `folder` must lie below the root. Mode 0711 lets others pass through without
  // reading the listing.
  for (std::string at = folder; at.size() >= root.size(); at = at.substr(0, at.rfind('/'))) ::chmod(at.c_str(), 0711);
}

// Another account may look at a service but neither start, stop nor delete it; the manager's own
// account (root here) still does all of it.
TEST_F(Services, AnotherAccountLooksButNeitherStartsStopsNorDeletes) {
  std::string why;
  const auto other = qm_test::other_account(&why);
  if (!other) GTEST_SKIP() << why;
  ASSERT_NE(create(L"Owned", L"--stop-ms=0"), nullptr);
  open_passage(folder_);
  const std::string endpoint = win::services::endpoint_path();
  // The tool runs as the other account with just the environment given here. The endpoint has to
  // be named in it, so that the tool talks to this test's manager.
  auto tool = [&](const std::string& command) {
    return qm_test::run_as(*other, {QM_SERVICE_TOOL, command, "Owned"},
                           {"QUILLMERE_SERVICE_MANAGER=" + endpoint, "PATH=/usr/bin:/bin", "HOME=/"}, folder_);
  };
  struct row {
    const char* command;
    int code;
    const char* out;  // the start of the first line printed
    const char* err;  // a text the errors hold
  };
  const row before_start[] = {
      {"query", 0, "STOPPED", ""},
      {"start", 1, "", "OpenService failed: 5 "},
      {"stop", 1, "", "OpenService failed: 5 "},
      {"delete", 1, "", "OpenService failed: 5 "},
  };
  // A first line is compared by its beginning, an error by a text somewhere in it. Empty text in a
  // row matches anything, so such a row makes no claim about that output.
  auto check = [&](const row& r) {
    SCOPED_TRACE(r.command);
    const auto ran = tool(r.command);
    EXPECT_EQ(ran.code, r.code) << ran.out << ran.err;
    EXPECT_EQ(ran.out.rfind(r.out, 0), 0u) << ran.out;
    EXPECT_NE(ran.err.find(r.err), std::string::npos) << ran.err;
  };
  for (const row& r : before_start) check(r);
  SC_HANDLE service = open(L"Owned", SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr) << GetLastError();
  EXPECT_EQ(status(service).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << "the other account started nothing";
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(await_state(service, SERVICE_RUNNING));
  // The query comes last to show that the refused stop and delete before it left the service
  // running.
  const row while_running[] = {
      {"stop", 1, "", "OpenService failed: 5 "},
      {"delete", 1, "", "OpenService failed: 5 "},
      {"query", 0, "RUNNING", ""},
  };
  for (const row& r : while_running) check(r);
  SERVICE_STATUS s{};
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &s)) << GetLastError();
  EXPECT_TRUE(await_state(service, SERVICE_STOPPED));
}

// A manager program serving an endpoint of its own, flooded by connections of this process.
class ServiceManagerFloods : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = qm_test::private_environment_root("platform_services");
    folder_ = root + "/tmp/flood-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    endpoint_ = folder_ + "/flooded.scm";
    ::setenv("QUILLMERE_SERVICE_MANAGER", endpoint_.c_str(), 1);
    // A message (and a new connection's first one) has 1 s.
    ::setenv("QUILLMERE_SERVICE_MANAGER_FRAME_TIMEOUT_MS", "1000", 1);
    // The output goes to files, so no pipe can fill up and stall the manager while the test is
    // busy. One test reads manager.err afterwards.
    qm_testing::child_options options;
    options.input_pipe = false;
    options.output_file = folder_ + "/manager.out";
    options.error_file = folder_ + "/manager.err";
    // The child takes its environment at its start, so the time limit can be unset right after.
    // The idle limit of 600000 ms is ten minutes, long enough that the manager does not end by
    // itself during a test.
    manager_ = std::make_unique<qm_testing::child_process>(
        std::vector<std::string>{QM_SERVICE_TOOL, "serve", "--endpoint", endpoint_, "--idle-ms", "600000"}, options);
    ::unsetenv("QUILLMERE_SERVICE_MANAGER_FRAME_TIMEOUT_MS");
    ASSERT_TRUE(qm_test::await_condition(
        [&] {
          // A connection that succeeds shows that the manager is listening. It is closed at once,
          // as it serves no other purpose.
          const int fd = win::services::wire::connect_to(endpoint_);
          if (fd >= 0) ::close(fd);
          return fd >= 0;
        },
        std::chrono::seconds(10)));
    // A request that reads the database first, so what stays open for it counts as the start.
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(scm, nullptr) << GetLastError();
    EXPECT_EQ(OpenServiceW(scm, L"Missing", SERVICE_QUERY_STATUS), nullptr);
    CloseServiceHandle(scm);
    // The probes' connections have gone.
    ASSERT_TRUE(qm_test::await_condition([&] { return (start_ = usage()).threads <= 2 + qm_test::k_tool_threads; },
                                         std::chrono::seconds(10)));
  }
  void TearDown() override {
    // A test that failed halfway may leave connections open. They are closed before the manager is
    // asked to stop within five seconds.
    for (int fd : flood_) ::close(fd);
    if (manager_) manager_->stop(std::chrono::seconds(5));
    ::unsetenv("QUILLMERE_SERVICE_MANAGER");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  qm_test::process_usage usage() const { return qm_test::usage_of(manager_->pid()); }

  // Opens `count` connections, each sending `bytes`.
  void flood(int count, const std::string& bytes) {
    // One deadline for the whole flood, not a new one per connection, so a manager that has
    // stopped accepting cannot hold the test for long.
    const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < count; ++i) {
      const int fd = qm_test::connect_within(endpoint_, by);
      ASSERT_GE(fd, 0) << i;
      // Recorded before anything is sent, so that it is closed later whatever happens to the send.
      flood_.push_back(fd);
      // A connection turned away may be closed before its bytes go.
      if (!bytes.empty()) {
        // The manager may have closed its end already. MSG_NOSIGNAL turns that into an error
        // return; without it SIGPIPE would end the test program. The result does not matter here.
        [[maybe_unused]] const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      }
    }
  }

  // Closes the flood and expects the manager to fall back to its figures at rest. This also frees
  // the connections, so a test can go on with another flood afterwards.
  void expect_back_to_start() {
    for (int fd : flood_) ::close(fd);
    flood_.clear();
    // Declared outside the condition, so the messages below show the last measurement and not a
    // new one.
    qm_test::process_usage now;
    EXPECT_TRUE(qm_test::await_condition(
        [&] {
          now = usage();
          return now.threads <= start_.threads && now.descriptors <= start_.descriptors;
        },
        std::chrono::seconds(15)))
        << "before " << qm_test::describe(start_) << ", after " << qm_test::describe(now);
    if (qm_test::k_memory_measurable) {
      // Memory gets 16 MiB of slack (the figures are in KiB), because an allocator need not give
      // freed memory back to the system.
      EXPECT_LE(now.resident_kib, start_.resident_kib + 16 * 1024)
          << "before " << qm_test::describe(start_) << ", after " << qm_test::describe(now);
    }
    // And it serves.
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    EXPECT_NE(scm, nullptr) << GetLastError();
    if (scm) CloseServiceHandle(scm);
  }

  std::string folder_, endpoint_;
  std::unique_ptr<qm_testing::child_process> manager_;
  // The manager's figures at rest. SetUp takes them inside its waiting condition, so the value
  // kept is the measurement that ended the wait.
  qm_test::process_usage start_;
  std::vector<int> flood_;
};

// Writes the lowest byte first: 4096 is 0x1000 and becomes 00 10 00 00.
std::string u32_bytes(std::uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

// Connections that send a message's head claiming a large field, or nothing at all, reserve
// nothing and are closed once their time is up.
TEST_F(ServiceManagerFloods, SilentAndHalfSentMessagesHoldNothingAndTimeOut) {
  struct row {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"a head claiming 4096 fields, the first of 1 MiB", u32_bytes(4096) + u32_bytes(1u << 20)},
      {"nothing at all", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // 64 is as many connections as one account may hold, so none of these is turned away and each
    // has to run into the time limit.
    flood(64, r.bytes);
    ASSERT_TRUE(qm_test::await_condition(
        [&] { return std::all_of(flood_.begin(), flood_.end(), [](int fd) { return qm_test::peer_has_read_all(fd); }); },
        std::chrono::seconds(10)));
    // Measured after the manager has read what was sent, as a measurement taken earlier would miss
    // the memory those heads might cost.
    const auto during = usage();
    if (qm_test::k_memory_measurable) {
      EXPECT_LT(during.resident_kib, start_.resident_kib + 24 * 1024)
          << "before " << qm_test::describe(start_) << ", during " << qm_test::describe(during);
    }
    EXPECT_TRUE(qm_test::await_condition(
        [&] { return std::all_of(flood_.begin(), flood_.end(), [](int fd) { return qm_test::closed_by_peer_now(fd); }); },
        std::chrono::seconds(10)));
    // Needed between the rows as well: the next 64 connections fit into the share only once these
    // are gone.
    expect_back_to_start();
  }
}

// Clients that greet and then hold their connection: one account gets at most 64 at once, the
// rest are told the manager is too busy (OpenSCManagerW fails with 1723), and another account is
// still served meanwhile.
TEST_F(ServiceManagerFloods, EachAccountHoldsAtMostItsShareOfConnections) {
  std::string hello;
  {
    // Captures the greeting as raw bytes by sending it through a local socket pair. `flood` needs
    // a plain string, and this way the encoding stays that of the wire code and is not repeated
    // here.
    int pair[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    ASSERT_TRUE(win::services::wire::send(pair[0], {"hello", "0"}));
    char bytes[64];
    const ssize_t n = ::recv(pair[1], bytes, sizeof bytes, 0);
    ASSERT_GT(n, 0);
    hello.assign(bytes, static_cast<std::size_t>(n));
    ::close(pair[0]);
    ::close(pair[1]);
  }
  flood(200, hello);
  int served = 0, busy = 0;
  long most_threads = 0;
  // Reads one reply per connection and leaves it open, so the places taken stay taken while the
  // rest are counted.
  for (int fd : flood_) {
    win::services::wire::message reply;
    ASSERT_TRUE(win::services::wire::receive(fd, reply));
    ASSERT_FALSE(reply.empty());
    if (reply[0] == "0") ++served;
    if (reply[0] == std::to_string(RPC_S_SERVER_TOO_BUSY)) ++busy;
    // Sampled on each turn, because a single look could miss the peak.
    most_threads = std::max(most_threads, usage().threads);
  }
  EXPECT_EQ(served, 64);
  EXPECT_EQ(busy, 200 - 64);
  // Allows one thread for each connection served; those turned away must not add any that last.
  EXPECT_LE(most_threads, start_.threads + 64);
  // The 64 connections are still open, so the ordinary client function of the same account has to
  // be refused too.
  EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_TOO_BUSY));
  std::string why;
  if (const auto other = qm_test::other_account(&why)) {
    open_passage(folder_);
    const auto ran = qm_test::run_as(*other, {QM_SERVICE_TOOL, "query", "Missing"},
                                     {"QUILLMERE_SERVICE_MANAGER=" + endpoint_, "PATH=/usr/bin:/bin", "HOME=/"}, folder_);
    EXPECT_EQ(ran.code, 1);
    // Error 1060 says that the service does not exist. To give that answer the manager must have
    // let the connection in and looked into its database.
    EXPECT_NE(ran.err.find("OpenService failed: 1060 "), std::string::npos) << "served: " << ran.err;
  } else {
    // Printed instead of skipping the test, because the checks on this account's share hold
    // without a second account.
    std::printf("another account's share not tried: %s\n", why.c_str());
  }
  std::ifstream notes(folder_ + "/manager.err");
  std::string note;
  std::getline(notes, note);
  EXPECT_NE(note.find("refused a connection"), std::string::npos) << note;
  expect_back_to_start();
}

// Running out of descriptors in a flood delays accepting but never ends it: once the flood has
// gone, a new client is answered under the same limit.
TEST_F(ServiceManagerFloods, AcceptingGoesOnAfterRunningOutOfDescriptors) {
  rlimit before{};
  ASSERT_EQ(0, ::prlimit(manager_->pid(), RLIMIT_NOFILE, nullptr, &before));
  rlimit low = before;
  // Leaves room for twelve more descriptors than at rest. Just the soft limit is lowered; the hard
  // one stays, so the old value can be set again at the end.
  low.rlim_cur = static_cast<rlim_t>(start_.descriptors + 12);
  ASSERT_EQ(0, ::prlimit(manager_->pid(), RLIMIT_NOFILE, &low, nullptr));
  const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Forty connections are far more than the twelve free descriptors can take. Connecting can still
  // succeed, since the system queues a connection before the manager accepts it.
  for (int i = 0; i < 40; ++i) {
    const int fd = qm_test::connect_within(endpoint_, by);
    if (fd < 0) break;  // the queue is full
    flood_.push_back(fd);
  }
  // Makes sure that the limit was really reached; otherwise the rest of the test would prove
  // nothing.
  EXPECT_TRUE(qm_test::await_condition([&] { return usage().descriptors >= static_cast<long>(low.rlim_cur); },
                                       std::chrono::seconds(10)));
  for (int fd : flood_) ::close(fd);
  flood_.clear();
  // Success here may mean no more than a place in the queue. That the manager accepts again is
  // shown only by the reply to the greeting sent next.
  const int fd = qm_test::connect_within(endpoint_, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(win::services::wire::send(fd, {"hello", "0"}));
  // Waits at most 10 s for an answer, so that `receive` is not entered when none has come and the
  // test cannot hang there.
  pollfd p{fd, POLLIN, 0};
  const bool answered = ::poll(&p, 1, 10000) > 0;
  win::services::wire::message reply;
  if (answered) {
    EXPECT_TRUE(win::services::wire::receive(fd, reply));
  }
  ::close(fd);
  ASSERT_EQ(0, ::prlimit(manager_->pid(), RLIMIT_NOFILE, &before, nullptr));
  ASSERT_TRUE(answered) << "the manager no longer takes connections in";
  EXPECT_EQ(reply, win::services::wire::message{"0"});
}

// An endpoint whose path is longer than a socket address holds is served, and reaching it leaves
// no descriptor behind in the client.
TEST(ServiceManagerEndpoint, AnEndpointOnALongPathIsServedWithoutLeavingDescriptors) {
  const std::string root = qm_test::private_environment_root("platform_services");
  std::string folder = root + "/tmp/deep-XXXXXX";
  ASSERT_TRUE(::mkdtemp(folder.data()));
  // The folder name alone has 110 characters, more than the 108 bytes of sun_path on Linux, so the
  // endpoint is too long wherever the root lies. The size check below guards this assumption.
  const std::string deep = folder + "/" + std::string(110, 'd');
  ASSERT_EQ(0, ::mkdir(deep.c_str(), 0700));
  ::setenv("QUILLMERE_MACHINE_HIVE", (folder + "/machine.db3").c_str(), 1);
  const std::string endpoint = deep + "/manager.scm";
  ASSERT_GT(endpoint.size(), sizeof(sockaddr_un::sun_path));
  ::setenv("QUILLMERE_SERVICE_MANAGER", endpoint.c_str(), 1);
  {
    // Declared before the macro, because a variable declared inside it would be gone when it ends.
    // The surrounding block destroys the manager before its folder is removed.
    std::unique_ptr<win::services::manager> manager;
    ASSERT_NO_THROW(manager = std::make_unique<win::services::manager>(endpoint));
    // Counts the descriptors of this process, which here hosts both the client and the manager.
    const auto descriptors = [] { return qm_test::usage_of(::getpid()).descriptors; };
    // One round before counting, so that whatever is opened once and kept is part of the starting
    // figure.
    SC_HANDLE first = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(first, nullptr) << GetLastError();
    CloseServiceHandle(first);
    const long before = descriptors();
    // Ten rounds make a leak plain: one descriptor left per connection would raise the count by
    // ten.
    for (int i = 0; i < 10; ++i) {
      SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
      ASSERT_NE(scm, nullptr) << GetLastError();
      CloseServiceHandle(scm);
    }
    // The manager's ends of those connections close once its threads have seen them go.
    long now = 0;
    EXPECT_TRUE(qm_test::await_condition([&] { return (now = descriptors()) <= before; }, std::chrono::seconds(10)))
        << now << " descriptors, " << before << " before";
  }
  ::unsetenv("QUILLMERE_SERVICE_MANAGER");
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
