// The tray binding and the session wrapper against the scripted tray (qm_fake_tray), a second
// process serving the tray's application object.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/pending_cloud_client.h"
#include "platform/com/class_entries.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/com/safearray.h"
#include "platform/core/text.h"
#include "platform/kernel/events.h"
#include "platform/kernel/sync.h"
#include "platform/files/drives.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell_execute.h"
#include "platform/shell/shell_execute_ex.h"
#include "platform/tests/private_environment.h"
#include "platform/ui/core/window.h"
#include "platform/ui/messages.h"
#include "platform/ui/queue/queue.h"
#include "traybinding/tray_binding.h"
#include "shellext/namespace/quillmere_module.h"
#include "shellext/namespace/session_wrapper.h"
#include "testing/process/child_process.h"

namespace {

// The HRESULT form of Win32 error 740 (0x2E4), what activation returns when a server has to run
// elevated. The cast is needed because the literal is unsigned and does not fit the signed
// HRESULT.
constexpr HRESULT k_elevation_required = static_cast<HRESULT>(0x800702E4);
const std::wstring k_tray_clsid = L"{E82D2FC3-59E6-4F42-8E07-F28FF480A027}";

// Writes the default value of a key under HKEY_CURRENT_USER: the value name is null, and the key
// is created when absent. The byte count includes the terminating null. ASSERT_EQ in a void helper
// leaves just the helper, so after a failure here the calling test is marked failed but runs on.
void set_text(const std::wstring& key, const std::wstring& value, DWORD type = REG_SZ) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(h, nullptr, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

// Counts activations of the tray's class and refuses the first `refusals` of them as an elevated
// server would.
struct refusals {
  std::atomic<int> calls{0};
  std::atomic<int> left{0};
  // The hook captures this, so the object has to outlive the activations made while the hook is
  // set. The fixture's TearDown removes the hook.
  void install(int count) {
    left = count;
    win::com::set_activation_refusal_hook([this](REFCLSID) {
      ++calls;
      // fetch_sub returns the value before the decrement. With install(2) the activations see 2, 1
      // and 0: two are refused and the third is let through. Later ones see negative numbers and
      // pass too.
      return left.fetch_sub(1) > 0 ? k_elevation_required : S_OK;
    });
  }
};

// Gives a test its own folder, registry hives, tray registration and COM apartment. The hooks,
// recorders and registry are reached through free or static functions that outlive the fixture
// object, so SetUp clears the recorders and TearDown takes the hooks out again.
class TrayBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = qm_test::private_environment_root("shellext_tray_binding");
    // mkdtemp replaces the XXXXXX in place, so from the next line on folder_ holds the real name,
    // and the hive, script and record paths can be built from it.
    folder_ = root + "/tmp/tray-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    // Kept as a member because tests compare it with the file that was started and write it back
    // after registering another value.
    server_path_ = win::from_host_path(QM_FAKE_TRAY).wstring();
    // Two steps lead to the server: the program name gives the class id, and the class id's
    // LocalServer32 gives the path that GetTrayLocalServerPath reads.
    set_text(L"Software\\Classes\\Quillmere_Tray.Application\\CLSID", k_tray_clsid);
    set_text(L"Software\\Classes\\CLSID\\" + k_tray_clsid + L"\\LocalServer32", server_path_);
    win::shell::reset_shell_executes();
    win::reset_message_boxes();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  }
  void TearDown() override {
    // The tray goes before its folder, which holds the script it was given and the record it
    // writes. CoUninitialize pairs with the CoInitializeEx of SetUp and runs on the same thread.
    tray_.reset();
    win::com::set_activation_refusal_hook(nullptr);
    CSessionWrapper::SetWait(nullptr);
    CQuillmereModule::set_client_source(nullptr);
    CoUninitialize();
    // The error_code overload keeps a folder that cannot be removed from throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Starts the scripted tray and waits until it serves.
  void start_tray(const std::string& script) {
    // A tray still held from an earlier call is dropped before the next one starts, so a test can
    // run several scripts one after the other. The number in the file names gives each tray its
    // own record: after a second start, calls() reads record2 and no longer sees what the first
    // tray received.
    tray_.reset();
    ++trays_;
    script_ = folder_ + "/script" + std::to_string(trays_);
    record_ = folder_ + "/record" + std::to_string(trays_);
    // The temporary stream closes at the end of the statement, so the whole script is on disk
    // before the process that reads it is created.
    std::ofstream(script_) << script;
    tray_ = std::make_unique<qm_testing::child_process>(
        std::vector<std::string>{QM_FAKE_TRAY, "--script", script_, "--record", record_});
    // Going on before the ready line could let a test activate the class while nobody serves it
    // yet. The wait is capped at ten seconds so that a tray that fails to come up fails the test
    // instead of hanging it.
    const auto ready = tray_->read_line_within(std::chrono::seconds(10));
    ASSERT_TRUE(ready && ready->rfind("ready", 0) == 0) << tray_->status();
  }
  // The calls the tray received, one per line.
  std::vector<std::string> calls(const std::string& prefix = "") const {
    // The record is read from the start at each call, so the result is a snapshot and a caller may
    // poll it while the tray is writing. Lines beginning with "started" are dropped whatever the
    // prefix; an empty prefix lets the others through. A record that cannot be opened gives an
    // empty list.
    std::vector<std::string> lines;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0 && line.rfind("started", 0) != 0) lines.push_back(line);
    return lines;
  }

  std::string folder_, script_, record_;
  std::wstring server_path_;
  int trays_ = 0;
  std::unique_ptr<qm_testing::child_process> tray_;
};

// ---- GetTrayApplication ------------------------------------------------------------------------

TEST_F(TrayBinding, ARunningTrayAnswersTheFirstAttemptWithoutStartingAnything) {
  start_tray("state 1\n");
  refusals hook;
  // With a count of 0 the hook refuses nothing and serves as a counter.
  hook.install(0);
  ATL::CComPtr<IQMTrayApplication> app;
  ASSERT_EQ(GetTrayApplication(&app), S_OK);
  ASSERT_TRUE(app);
  EXPECT_EQ(hook.calls, 1);
  EXPECT_TRUE(win::shell::recorded_shell_execute_exs().empty());
  ATL::CComPtr<ISession> session;
  ASSERT_EQ(app->GetSession(&session), S_OK);
  // Starts at the opposite of the expected state, so the check below passes only if GetState wrote
  // the value.
  tagSessionState state = sessionState_loggedoff;
  EXPECT_EQ(session->GetState(&state), S_OK);
  EXPECT_EQ(state, sessionState_loggedin);
  EXPECT_EQ(GetTrayApplication(nullptr), E_POINTER);
}

TEST_F(TrayBinding, AnElevatedTrayIsStartedOnceThenAskedAgain) {
  start_tray("state 1\n");
  refusals hook;
  // The tray is already running, so these refusals alone put it out of reach. Activations one and
  // two fail, the start is requested, and the third succeeds.
  hook.install(2);
  ATL::CComPtr<IQMTrayApplication> app;
  ASSERT_EQ(GetTrayApplication(&app), S_OK);
  EXPECT_TRUE(app);
  EXPECT_EQ(hook.calls, 3) << "the first attempt, the one under the lock, one after the start";
  const auto started = win::shell::recorded_shell_execute_exs();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].file, server_path_);
  EXPECT_EQ(started[0].mask, 0u);
  // An empty verb asks for the default action, not for an elevation verb such as runas.
  EXPECT_TRUE(started[0].verb.empty());
  EXPECT_TRUE(started[0].parameters.empty());
  EXPECT_EQ(started[0].owner, nullptr);
  EXPECT_EQ(started[0].show, SW_SHOWNORMAL);
}

TEST_F(TrayBinding, ATrayThatStaysOutOfReachIsAskedTwentyTimesAfterItsStart) {
  refusals hook;
  // Far more refusals than there are attempts, so it is the retry limit that ends the call.
  hook.install(1000);
  ATL::CComPtr<IQMTrayApplication> app;
  EXPECT_EQ(GetTrayApplication(&app), k_elevation_required);
  EXPECT_FALSE(app);
  // 1 first attempt + 1 under the lock + 20 after the start = 22. The last refusal is handed to
  // the caller as the result, and the out pointer stays empty.
  EXPECT_EQ(hook.calls, 22);
  EXPECT_EQ(win::shell::recorded_shell_execute_exs().size(), 1u);
}

TEST_F(TrayBinding, TheServerPathMustBeAPlainTextAndItsStartMustSucceed) {
  refusals hook;
  hook.install(1000);
  // An expandable text is not taken.
  set_text(L"Software\\Classes\\CLSID\\" + k_tray_clsid + L"\\LocalServer32", L"%ProgramFiles%\\tray.exe",
           REG_EXPAND_SZ);
  ATL::CComPtr<IQMTrayApplication> app;
  EXPECT_EQ(GetTrayApplication(&app), E_FAIL);
  // The first attempt and the one under the lock. The path is needed before anything can be
  // started, so a value of the wrong type ends the call here and no start is recorded.
  EXPECT_EQ(hook.calls, 2);
  EXPECT_TRUE(win::shell::recorded_shell_execute_exs().empty());

  // A start that fails ends it with the start's error and no further attempt.
  set_text(L"Software\\Classes\\CLSID\\" + k_tray_clsid + L"\\LocalServer32", server_path_);
  hook.calls = 0;
  // 2 is ERROR_FILE_NOT_FOUND, which comes back as an HRESULT. The hook still has 998 refusals
  // left, so the activations before the start fail as they did above.
  win::shell::script_shell_execute({2});
  EXPECT_EQ(GetTrayApplication(&app), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(hook.calls, 2);
  // A failed start is recorded as well. The first half of the test recorded none, so the total is
  // 1.
  EXPECT_EQ(win::shell::recorded_shell_execute_exs().size(), 1u);
  ATL::CStringW path;
  ASSERT_EQ(GetTrayLocalServerPath(path), S_OK);
  EXPECT_EQ(std::wstring(path.GetString()), server_path_);
}

TEST_F(TrayBinding, TwoThreadsFailingAtOnceStartTheTrayOnce) {
  start_tray("state 1\n");
  // Refused until the tray has been started; both threads meet their first refusal together.
  std::mutex lock;
  // Together with first_refusals this forms a meeting point. Without it one thread could finish
  // the whole start before the other made its first attempt, and the race would go untested.
  std::condition_variable both;
  int first_refusals = 0;
  std::atomic<int> calls{0};
  win::com::set_activation_refusal_hook([&](REFCLSID) -> HRESULT {
    ++calls;
    // One flag per thread, so the branch below is taken on a thread's first activation. Both
    // workers are new threads and begin with false.
    thread_local bool met = false;
    if (!met) {
      met = true;
      std::unique_lock guard(lock);
      ++first_refusals;
      both.notify_all();
      // The first thread to arrive sleeps here with the mutex released until the second has raised
      // the count to 2. The time limit keeps the test from hanging if the second one never comes;
      // the check of first_refusals then fails.
      both.wait_for(guard, std::chrono::seconds(10), [&] { return first_refusals == 2; });
      return k_elevation_required;
    }
    // From the second attempt on, the answer depends on the recorded start. The thread that gets
    // the lock first is refused and starts the tray; the other then finds one record, is let
    // through under the lock and starts nothing.
    return win::shell::recorded_shell_execute_exs().empty() ? k_elevation_required : S_OK;
  });
  // Neither success nor an answer the hook gives, so a thread that never stored its result shows
  // up in the checks.
  HRESULT results[2] = {E_UNEXPECTED, E_UNEXPECTED};
  std::vector<std::thread> threads;
  for (HRESULT& result : results) {
    threads.emplace_back([&result] {
      // COM is initialized per thread, so the apartment opened by SetUp does not cover the
      // workers. The inner scope releases the interface pointer before CoUninitialize closes the
      // apartment it belongs to.
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      {
        ATL::CComPtr<IQMTrayApplication> app;
        result = GetTrayApplication(&app);
      }
      CoUninitialize();
    });
  }
  // The joins come before the results are read, and they also keep the locals that the hook and
  // the threads hold by reference alive long enough.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(results[0], S_OK);
  EXPECT_EQ(results[1], S_OK);
  EXPECT_EQ(first_refusals, 2);
  EXPECT_EQ(win::shell::recorded_shell_execute_exs().size(), 1u);
}

// The scripted tray serves what later callers need: tasks by path, dialogs whose event the test
// signals, and the user interface, each call recorded.
TEST_F(TrayBinding, TheScriptedTrayServesTasksDialogsAndItsUserInterface) {
  // A task line gives the type and then the last result, so item 0 is type 3 with result 0.
  // dialog_result is the number GetDialogResult hands out later.
  start_tray("task 3 0\ntask 2 1\ndialog_result 6\n");
  ATL::CComPtr<IQMTrayApplication> app;
  ASSERT_EQ(GetTrayApplication(&app), S_OK);
  ATL::CComPtr<ISynchronizer> synchronizer;
  ASSERT_EQ(app->GetSynchronizer(&synchronizer), S_OK);
  ATL::CComBSTR path(L"C:\\Users\\pat\\Documents");
  ATL::CComPtr<ISyncTasksArray> tasks;
  ASSERT_EQ(synchronizer->GetSyncTasksByPath(path, &tasks), S_OK);
  ULONG count = 0;
  ASSERT_EQ(tasks->GetCount(&count), S_OK);
  ASSERT_EQ(count, 2u);
  ATL::CComPtr<ISyncTask> task;
  ASSERT_EQ(tasks->GetItemAt(0, &task), S_OK);
  tagSyncTaskType type{};
  tagSyncTaskLastResult last{};
  EXPECT_EQ(task->GetType(&type), S_OK);
  EXPECT_EQ(task->GetLastResult(&last), S_OK);
  EXPECT_EQ(static_cast<int>(type), 3);
  EXPECT_EQ(static_cast<int>(last), 0);
  EXPECT_EQ(calls("ISynchronizer::GetSyncTasksByPath"),
            std::vector<std::string>{"ISynchronizer::GetSyncTasksByPath C:\\Users\\pat\\Documents -> 0x00000000"});

  // A dialog: its event is signalled when the test says so.
  SAFEARRAY* paths = SafeArrayCreateVector(VT_BSTR, 0, 1);
  ASSERT_NE(paths, nullptr);
  LONG index = 0;
  // SafeArrayPutElement stores a copy of the BSTR, so path keeps its own string, and
  // SafeArrayDestroy below frees the copy along with the array.
  ASSERT_EQ(SafeArrayPutElement(paths, &index, path.m_str), S_OK);
  ATL::CComPtr<IInterprocessDialog> dialog;
  EXPECT_EQ(synchronizer->CreateAddTaskDialog(paths, 1, static_cast<tagSyncTaskTypeSM>(0), &dialog), S_OK);
  SafeArrayDestroy(paths);
  ASSERT_TRUE(dialog);
  LONG_PTR event = 0;
  EXPECT_EQ(dialog->ShowDialog(0, &event), E_INVALIDARG) << "the owner must be a window";
  ASSERT_EQ(dialog->ShowDialog(reinterpret_cast<LONG_PTR>(GetDesktopWindow()), &event), S_OK);
  const auto events = calls("event ");
  // One line after two ShowDialog calls: the call refused for its missing owner created no event.
  ASSERT_EQ(events.size(), 1u);
  // The record line is "event " followed by the event's name, so cutting six characters leaves the
  // name. SYNCHRONIZE is the right that waiting needs.
  HANDLE closed = OpenEventW(SYNCHRONIZE, FALSE, win::utf8_to_wide(events[0].substr(6)).c_str());
  ASSERT_NE(closed, nullptr);
  // A timeout of zero only polls: the event must still be unsignalled at this point, or the later
  // wait would prove nothing.
  EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_TIMEOUT);
  tray_->write_line("signal");
  // The answer line shows that the tray has dealt with the command before the event is waited for.
  ASSERT_EQ(tray_->read_line_within(std::chrono::seconds(10)), std::optional<std::string>("signalled"));
  EXPECT_EQ(WaitForSingleObject(closed, 5000), WAIT_OBJECT_0);
  CloseHandle(closed);
  int result = 0;
  EXPECT_EQ(dialog->GetDialogResult(&result), S_OK);
  EXPECT_EQ(result, 6);
  EXPECT_EQ(calls("ISynchronizer::CreateAddTaskDialog"),
            std::vector<std::string>{"ISynchronizer::CreateAddTaskDialog C:\\Users\\pat\\Documents 1 0 -> 0x00000000"});

  ATL::CComPtr<IUserInterface> ui;
  ASSERT_EQ(app->GetUserInterface(&ui), S_OK);
  EXPECT_EQ(ui->ShowSyncWindow(static_cast<tagSyncWindowSelect>(0)), S_OK);
  EXPECT_EQ(calls("IUserInterface::"), std::vector<std::string>{"IUserInterface::ShowSyncWindow 0 -> 0x00000000"});
}

// ---- CSessionWrapper ---------------------------------------------------------------------------

std::atomic<int> g_waits{0};
// Takes the place of the real pause between two state queries. It returns at once, so the rows
// below cost no real time, and it checks that a pause of one second is asked for. Returning true
// lets the wrapper carry on waiting.
bool counting_wait(DWORD milliseconds) {
  EXPECT_EQ(milliseconds, 1000u);
  ++g_waits;
  return true;
}

TEST_F(TrayBinding, LoginWaitsForARunningSignInAndThenAsksTheTray) {
  struct row {
    const char* states;
    HRESULT expected;
    int waits;
    std::size_t logins;
  };
  // The states are those the tray reports to successive queries. For "4 4 1" the wrapper reads 4
  // and waits, reads 4 and waits, then reads 1 and calls Login: two waits, one login. "4 0" and
  // "0" both end on 0, but only the first has waited, and that is what turns the result into
  // E_ABORT without a Login.
  const row rows[] = {
      {"1", S_OK, 0, 1},      // signed in: Login is still asked, at once
      {"4 4 1", S_OK, 2, 1},  // a sign-in that succeeds is waited for
      {"4 0", E_ABORT, 1, 0}, // one that ends signed out is not repeated
      {"0", S_OK, 0, 1},      // signed out without waiting: the tray shows its sign-in
      {"2", S_OK, 0, 1},      // the sign-in dialog open: the tray's Login deals with it
  };
  CSessionWrapper::SetWait(&counting_wait);
  // The record shows the owner window as a decimal number, so the desktop's handle is put in the
  // same form.
  const std::string desktop = std::to_string(reinterpret_cast<LONG_PTR>(GetDesktopWindow()));
  for (const row& r : rows) {
    start_tray(std::string("state ") + r.states + "\n");
    // The waits are counted per row. The logins need no reset, since the new tray writes a new
    // record.
    g_waits = 0;
    EXPECT_EQ(CSessionWrapper::Login(), r.expected) << r.states;
    EXPECT_EQ(g_waits, r.waits) << r.states;
    const auto logins = calls("ISession::Login ");
    ASSERT_EQ(logins.size(), r.logins) << r.states;
    // The guard is for the "4 0" row, whose list is empty and has no element 0.
    if (!logins.empty()) { EXPECT_EQ(logins[0], "ISession::Login " + desktop + " -> 0x00000000"); }
  }
  // The tray's own answer is the result.
  start_tray("state 1\nresult ISession::Login 0x80004004\n");
  // 0x80004004 is E_ABORT. The state is 1, so there is no wait that could produce this code, and
  // it can only be Login's own answer passed through.
  EXPECT_EQ(CSessionWrapper::Login(), E_ABORT);
}

TEST_F(TrayBinding, LogoffAsksOnlyWhileSyncRunsAndNoKeepsTheSession) {
  const std::string desktop = std::to_string(reinterpret_cast<LONG_PTR>(GetDesktopWindow()));
  // No sync: no question.
  start_tray("sync 0\n");
  EXPECT_EQ(CSessionWrapper::Logoff(), S_OK);
  EXPECT_TRUE(win::recorded_message_boxes().empty());
  EXPECT_EQ(calls("ISession::Logoff"), std::vector<std::string>{"ISession::Logoff 0 0 -> 0x00000000"});

  // Sync running, Yes: the question, then the sign-out.
  start_tray("sync 1\n");
  win::script_message_boxes({IDYES});
  EXPECT_EQ(CSessionWrapper::Logoff(), S_OK);
  auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  // MB_YESNO (0x04) together with MB_ICONQUESTION (0x20).
  EXPECT_EQ(boxes[0].style, 0x24u);
  EXPECT_EQ(boxes[0].owner, GetDesktopWindow());
  EXPECT_EQ(boxes[0].text, L"One or more sync tasks performed at this time.\nAre you sure you want to stop sync all tasks?");
  EXPECT_EQ(boxes[0].caption, GetNamespaceDisplayName());
  EXPECT_EQ(calls("ISession::Logoff").size(), 1u);

  // Sync running, No: E_ABORT and the session stays.
  start_tray("sync 1\n");
  // Removes the box recorded in the Yes case, so the count of 1 below belongs to this question
  // alone.
  win::reset_message_boxes();
  win::script_message_boxes({IDNO});
  EXPECT_EQ(CSessionWrapper::Logoff(), E_ABORT);
  EXPECT_EQ(win::recorded_message_boxes().size(), 1u);
  EXPECT_TRUE(calls("ISession::Logoff").empty());
  // The question comes before the session is fetched: after No the tray has not even been asked
  // for it.
  EXPECT_TRUE(calls("IQMTrayApplication::GetSession").empty());

  // Relogin goes through the tray's session with the desktop as owner.
  start_tray("state 1\n");
  EXPECT_EQ(CSessionWrapper::Relogin(), S_OK);
  EXPECT_EQ(calls("ISession::Relogin"), std::vector<std::string>{"ISession::Relogin " + desktop + " -> 0x00000000"});
}

// Replaces just the sign-in query of the base client; the module gets it through
// make_scripted_client.
class scripted_client : public vfs::pending_cloud_client {
 public:
  // Static because the module obtains its client from the factory, so the test has no instance on
  // which to set the answer.
  static inline int answer = 0;  // 1 signed in, 0 not, -1 throws
  bool logged_in() override {
    if (answer < 0) throw std::runtime_error("session store unreadable");
    return answer == 1;
  }
};
boost::shared_ptr<vfs::client> make_scripted_client() { return boost::shared_ptr<vfs::client>(new scripted_client()); }

TEST_F(TrayBinding, IsLoggedInAsksTheClientAndLeavesTheOutValueOnAnException) {
  CQuillmereModule::set_client_source(&make_scripted_client);
  for (int answer : {1, 0}) {
    scripted_client::answer = answer;
    // 7 is neither TRUE nor FALSE, so a call that leaves the variable alone cannot pass for an
    // answer.
    BOOL logged_in = 7;
    EXPECT_EQ(CSessionWrapper::IsLoggedIn(&logged_in), S_OK);
    EXPECT_EQ(logged_in, answer);
  }
  scripted_client::answer = -1;
  BOOL logged_in = 7;
  EXPECT_EQ(CSessionWrapper::IsLoggedIn(&logged_in), E_FAIL);
  // The exception becomes E_FAIL, and the caller's variable keeps what it held, so callers must
  // look at the HRESULT before they use the value.
  EXPECT_EQ(logged_in, 7);
}

// The host's window thread stays alive while a sign-in runs in the tray, and a tray that goes away
// ends the wait with the failure.
std::atomic<int> g_window_messages{0};
// Answers one private message with a value that a default answer would not give. The rest has to
// go to DefWindowProcW, which also handles the messages sent while the window is being created.
LRESULT counting_procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP + 7) {
    ++g_window_messages;
    return 42;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(TrayBinding, LoginWaitsWithTheThreadsWindowsServedAndEndsWhenTheTrayDies) {
  // The only state is 4, a sign-in in progress, so Login keeps waiting until the other thread ends
  // the tray. No wait function is set, so the wrapper's own wait runs.
  start_tray("state 4\n");
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &counting_procedure;
  wc.lpszClassName = L"QuillmereTestHostWindow";
  RegisterClassExW(&wc);
  // Created on the thread that calls Login below, so that thread is the one that must handle
  // messages for this window.
  HWND window = CreateWindowExW(0, L"QuillmereTestHostWindow", L"host", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                nullptr);
  ASSERT_NE(window, nullptr);
  g_window_messages = 0;
  std::atomic<LRESULT> answered{0};
  std::thread other([&] {
    // Once the wrapper is waiting, a message sent to the host's window must be answered.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A GetState line in the record shows that the wrapper has begun asking. The deadline ends the
    // loop if that never happens.
    while (calls("ISession::GetState").empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // SendMessageW to a window of another thread returns only after that thread has handled the
    // message. It would stay blocked here if Login waited without serving messages. The tray is
    // killed after the answer, so the answer must have come while it was still alive.
    answered = SendMessageW(window, WM_APP + 7, 0, 0);
    tray_->kill_hard();
  });
  const auto started = std::chrono::steady_clock::now();
  const HRESULT hr = CSessionWrapper::Login();
  other.join();
  EXPECT_TRUE(FAILED(hr));
  // E_ABORT stands for a sign-in that ended or a wait that was broken off. A lost tray has to stay
  // distinguishable from that.
  EXPECT_NE(hr, E_ABORT);
  EXPECT_EQ(answered, 42);
  EXPECT_EQ(g_window_messages, 1);
  EXPECT_TRUE(calls("ISession::Login ").empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  DestroyWindow(window);
}

// A quit that comes while a sign-in in the tray is waited for: the thread is going away, so the
// wait ends at once (no sign-in asked) and leaves the quit, once, for the thread's own loop.
TEST_F(TrayBinding, AQuitDuringTheWaitEndsTheSignInAndIsLeftForTheThreadsLoopOnce) {
  start_tray("state 4\n");
  CSessionWrapper::SetWait(nullptr);
  // A wait that never ends is ended by the tray going away.
  std::promise<void> returned;
  // Watches over the call below: if Login has not returned within five seconds, the tray is killed
  // so that the test can finish. Setting the promise releases the thread without a kill.
  std::thread guard([&, ended = returned.get_future()] {
    if (ended.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) tray_->kill_hard();
  });
  // Posted before Login is called, so the quit is already pending when the wait begins. The 7 is
  // the exit code that must come back as wParam.
  PostQuitMessage(7);
  const auto started = std::chrono::steady_clock::now();
  const HRESULT hr = CSessionWrapper::Login();
  const auto took = std::chrono::steady_clock::now() - started;
  returned.set_value();
  guard.join();
  EXPECT_EQ(hr, E_ABORT);
  // Well below the guard's five seconds, so a return caused by killing the tray does not pass.
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_LE(calls("ISession::GetState").size(), 2u) << "the tray was asked in a loop";
  EXPECT_TRUE(calls("ISession::Login ").empty());
  int quits = 0;
  MSG msg;
  // Empties the thread's queue. A quit swallowed by the wait would give 0 here, and one posted
  // again too often would give 2.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    if (msg.message == WM_QUIT) {
      ++quits;
      EXPECT_EQ(msg.wParam, 7u);
    }
  EXPECT_EQ(quits, 1);
}

}  // namespace
