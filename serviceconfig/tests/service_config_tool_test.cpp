// The configuration tool driven as an administrator would: its settings dialog against the
// platform's service manager and stub service, its event log viewer, its Secure Files password
// dialog, "/Remove", and the steps behind the URL for browsers and the picked account.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/command_line.h"
#include "platform/shell/object_picker.h"
#include "platform/tests/private_environment.h"
#include "platform/windows.h"
#include "serviceconfig/resource.h"
#include "serviceconfig/service_config_tool.h"
#include "servicecontroller/service_store.h"
#include "servicecontroller/servicecontroller.h"
#include "testing/ui/driver.h"
#include "utils/filesystem/filesystem.h"

namespace {

using namespace std::chrono_literals;
namespace driver = qm_testing::ui;

// HRESULTs that wrap Win32 errors: the low 16 bits are the error code, so 0x424 is 1060 (the
// service does not exist) and 0x5B4 is 1460 (timeout).
constexpr HRESULT k_not_installed = static_cast<HRESULT>(0x80070424);
constexpr HRESULT k_timeout = static_cast<HRESULT>(0x800705B4);
const wchar_t k_store[] = L"SOFTWARE\\QuillmereSyncService";

// Private hives, an embedded service manager and the stub service beside the test program as the
// sync service; the tool runs on a thread of its own as its program's entry runs it.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string root = qm_test::private_environment_root("serviceconfig");
    folder_ = root + "/tmp/tool-XXXXXX";
    // mkdtemp replaces the six X characters in place, so from here on folder_ holds the real
    // directory name, and every path built from it belongs to this test alone.
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_ELEVATED", "1", 1);
    ::unsetenv("QUILLMERE_SERVICE_MANAGER");
    ::unsetenv("QM_STUB_SERVICE_OPTIONS");
    // Made only after the environment is set, so that the manager and whatever it starts see this
    // test's hives, and no option left by an earlier test.
    manager_ = std::make_unique<win::services::manager>();
    win::reset_message_boxes();
    win::shell::reset_object_pickers();
    // Process-wide setting, remembered here because a test may shorten it. TearDown puts it back
    // for the tests that follow.
    floor_ = service_config::GetServiceWaitFloor();
  }
  void TearDown() override {
    // Still joinable only when a test ended before close_tool, for example at a failed ASSERT. The
    // thread has to be joined, because destroying a joinable std::thread terminates the whole
    // program.
    if (runner_.joinable()) {
      if (dialog_ && IsWindow(dialog_)) PostMessageW(dialog_, WM_COMMAND, IDCANCEL, 0);
      runner_.join();
    }
    // The command line was set by pointer to command_, which dies with this fixture, so the
    // pointer is withdrawn first.
    win::set_command_line(nullptr);
    service_config::SetServiceWaitFloor(floor_);
    // The manager goes before the folder is deleted, since the hive files named in SetUp lie in
    // that folder.
    manager_.reset();
    ::unsetenv("QM_STUB_SERVICE_OPTIONS");
    // The error_code overload reports a failed removal instead of throwing, so leftovers cannot
    // fail a test.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Starts the program's entry with these arguments.
  void start_tool(const std::wstring& arguments) {
    // Kept in a member, not a local, because only its address is handed over and the tool's thread
    // may read it after this function returned. The arguments follow one space and are otherwise
    // untouched, so the trailing blank of "/Remove " reaches the tool.
    command_ = L"\"C:\\Program Files\\Quillmere\\Quillmere_SyncServiceConfig.exe\"" +
               (arguments.empty() ? L"" : L" " + arguments);
    win::set_command_line(&command_);
    // Reset before the thread starts. After that only the runner writes it, so tests read it after
    // join, which makes the write visible to them.
    exit_code_ = -1;
    runner_ = std::thread([this] { exit_code_ = service_config::RunSyncServiceConfig(); });
  }
  HWND open_tool(const std::wstring& arguments = L"") {
    start_tool(arguments);
    dialog_ = driver::wait_for_window(L"", L"Sync Service settings", 10s);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. A caller that depends on the window has to check for null itself.
    EXPECT_NE(dialog_, nullptr);
    return dialog_;
  }
  int close_tool() {
    driver::click(item(IDCANCEL));
    runner_.join();
    // Forgets the destroyed window, so that nothing later posts to a stale handle. With runner_
    // joined as well, TearDown has nothing left to close and a test can call open_tool again.
    dialog_ = nullptr;
    return exit_code_;
  }
  HWND item(int id) { return driver::child(dialog_, id); }
  // Clicks a link near one end of its text, once it is drawn: a link learns where its text is
  // when it paints, as the user sees it.
  void click_link(int id, bool right_aligned) {
    HWND link = item(id);
    UpdateWindow(link);
    RECT client{};
    GetClientRect(link, &client);
    // Aims 4 pixels inside the chosen edge at half the height. In a control 200 wide and 20 high
    // that is (196, 10) for the right end and (4, 10) for the left.
    driver::click_at(link, POINT{right_aligned ? client.right - 4 : 4, (client.top + client.bottom) / 2});
  }
  std::wstring field(int id) { return driver::text(item(id)); }
  // The field's text replaced as a user does: focus, select everything, type.
  void replace(HWND control, const std::wstring& text) {
    ASSERT_TRUE(driver::focus(control));
    // A range from 0 to -1 selects the whole text, so the first key typed replaces it.
    SendMessageW(control, EM_SETSEL, 0, -1);
    // Typing an empty string sends no key and would leave the selected text in place, so clearing
    // a field takes the Delete key.
    if (text.empty())
      driver::press(control, VK_DELETE);
    else
      driver::type(control, text);
    // Typed keys are posted input: the field holds the text once its thread took them all.
    EXPECT_TRUE(driver::wait_until([&] { return driver::text(control) == text; }, 5s)) << win::wide_to_utf8(text);
  }
  // Clicks "Save and start server" and waits until its job has ended: the progress dialog disabled
  // the main one (or the job already showed its error), and the main one is enabled again.
  void save_and_start() {
    // Counted before the click, so that boxes recorded by earlier steps of the same test are not
    // taken for this job's error.
    const std::size_t boxes = win::recorded_message_boxes().size();
    driver::click(item(IDC_SAVE_AND_START));
    // Waiting for the disabled state first matters: the click may not have been handled yet, and a
    // dialog that is still enabled would look like a finished job to the next wait. A job that
    // fails at once may never be seen disabled, hence the second condition.
    ASSERT_TRUE(driver::wait_until(
        [&] { return !IsWindowEnabled(dialog_) || win::recorded_message_boxes().size() > boxes; }, 10s))
        << "no progress dialog";
    ASSERT_TRUE(driver::wait_until([&] { return IsWindowEnabled(dialog_) != FALSE; }, 60s)) << "the job never ended";
  }
  // Asks the service manager itself, not the dialog, what is configured. "(missing)" comes back
  // when the service cannot be opened, and also when the query fails, so tests use it to tell that
  // the service is gone.
  static std::wstring scm_text(const wchar_t* which) {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(scm, L"Quillmere_SyncService", SERVICE_QUERY_CONFIG);
    std::wstring out = L"(missing)";
    if (service) {
      // QueryServiceConfigW needs at most 8 KB. The structure's string pointers point into this
      // same buffer, so the text is copied into out before the buffer goes away.
      std::vector<BYTE> buffer(8192);
      DWORD needed = 0;
      auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
      if (QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed)) {
        const std::wstring name = which;
        if (name == L"path") out = config->lpBinaryPathName;
        if (name == L"account") out = config->lpServiceStartName;
        if (name == L"start") out = std::to_wstring(config->dwStartType);
      }
      CloseServiceHandle(service);
    }
    CloseServiceHandle(scm);
    return out;
  }
  // Reads the stored bytes directly, without the settings classes, so a test can see the form in
  // which a value was written. The first query gets the size, the second the data; false means
  // that the key or the value is absent or could not be read.
  static bool raw_value(const wchar_t* path, const wchar_t* name, DWORD& type, std::vector<BYTE>& data) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    bool found = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    if (found) {
      data.resize(size);
      found = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return found;
  }
  // Compares byte by byte, so the text is found at any offset, even one that is not a multiple of
  // the character size. It looks for the wide form of the text.
  static bool holds_text(const std::vector<BYTE>& data, const std::wstring& text) {
    const auto* bytes = reinterpret_cast<const BYTE*>(text.data());
    return std::search(data.begin(), data.end(), bytes, bytes + text.size() * sizeof(wchar_t)) != data.end();
  }
  // The prefix is 11 characters long and something has to follow it. The size test comes first
  // because begin() + 11 would otherwise run past the end of a short value.
  static bool protected_blob(const std::vector<BYTE>& data) {
    return data.size() > 11 && std::string(data.begin(), data.begin() + 11) == "qmprotect:1";
  }
  void install_stub() {
    // Puts the path in quotes, as the first test expects the tool itself to do. Without them a
    // directory name with a space would make the service's command line ambiguous.
    const std::wstring path = (utils::filesystem::get_app_directory() / win::path(L"Quillmere_SyncService.exe")).wstring();
    ASSERT_EQ(SyncServiceController::InstallSyncService((L"\"" + path + L"\"").c_str()), S_OK);
  }

  std::string folder_;
  std::unique_ptr<win::services::manager> manager_;
  std::wstring command_;
  std::thread runner_;
  int exit_code_ = -1;
  HWND dialog_ = nullptr;
  DWORD floor_ = 0;
};

TEST_F(ToolTest, DefaultsThenSaveAndStartInstallsConfiguresStartsAndStops) {
  // Pending states held until the one-second state display has shown them, however loaded the
  // machine: each ends when the test opens its gate.
  const std::string started = folder_ + "/start-gate", stopped = folder_ + "/stop-gate";
  // Set before the tool opens, so that a service started later can inherit it. The 60 seconds are
  // only an upper limit, as the gates are meant to end both pending states much sooner.
  const std::string options = "--start-ms=60000 --start-gate=" + started + " --stop-ms=60000 --stop-gate=" + stopped;
  ::setenv("QM_STUB_SERVICE_OPTIONS", options.c_str(), 1);
  open_tool();
  // With nothing stored yet, these are the tool's built-in defaults. The last of them is already
  // derived: port 53333 is put into the address to make the URL for browsers.
  EXPECT_EQ(field(IDC_ACCOUNT), L".\\LocalService");
  EXPECT_EQ(field(IDC_ACCOUNT_PASSWORD), PasswordPlaceholder);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, IDC_START_AUTOMATIC), BST_CHECKED);
  EXPECT_EQ(field(IDC_HTTP_ADDRESS), L"http://localhost/quillmere");
  EXPECT_EQ(field(IDC_HTTP_PORT), L"53333");
  EXPECT_EQ(field(IDC_BROWSER_URL), L"http://localhost:53333/quillmere");
  EXPECT_FALSE(IsWindowEnabled(item(IDC_STOP_SERVICE)));
  // The state text is filled in by a timer, so it is waited for instead of read at once. A service
  // that is not installed yet also shows as "Stopped".
  EXPECT_TRUE(driver::wait_until([&] { return field(IDC_SERVICE_STATE) == L"Stopped"; }, 5s));

  replace(item(IDC_CLOUD_USER), L"demo@example.com");
  replace(item(IDC_CLOUD_PASSWORD), L"cloud-secret");
  // Clicked directly rather than through save_and_start, which waits for the job to end. This job
  // cannot end before the start gate opens, and the gate opens only further down.
  driver::click(item(IDC_SAVE_AND_START));
  // The bounds cover saving the settings and installing the service too, which a machine busy
  // writing to its disk can stretch to many seconds.
  EXPECT_TRUE(driver::wait_until([&] { return field(IDC_SERVICE_STATE) == L"Starting"; }, 60s)) << "state on the timer";
  // Creating the file opens the gate. This happens only after "Starting" was seen, so the pending
  // state cannot slip by between two ticks of the display.
  std::ofstream(started).put('\n');
  EXPECT_TRUE(driver::wait_until([&] { return field(IDC_SERVICE_STATE) == L"Running"; }, 30s));
  // "Running" on the display does not yet mean that the job is over, so the test also waits until
  // the main dialog and its Stop button are enabled.
  EXPECT_TRUE(driver::wait_until([&] { return IsWindowEnabled(dialog_) && IsWindowEnabled(item(IDC_STOP_SERVICE)); }, 30s));
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(win::recorded_message_boxes().empty()) << win::wide_to_utf8(win::recorded_message_boxes().front().text);

  const std::wstring beside = (utils::filesystem::get_app_directory() / win::path(L"Quillmere_SyncService.exe")).wstring();
  EXPECT_EQ(scm_text(L"path"), L"\"" + beside + L"\"");
  // The dialog showed ".\LocalService", but the service manager has to get the account under its
  // full name.
  EXPECT_EQ(scm_text(L"account"), L"NT AUTHORITY\\LocalService");
  EXPECT_EQ(scm_text(L"start"), std::to_wstring(SERVICE_AUTO_START));
  CSyncServiceHttpSettings http;
  EXPECT_EQ(std::wstring(http.HttpAddress.GetValue()), L"http://localhost/quillmere");
  EXPECT_EQ(http.HttpPort.GetValue(), 53333u);
  CSyncServiceLoginSettings login;
  EXPECT_EQ(std::wstring(login.UserName.GetValue()), L"demo@example.com");
  EXPECT_EQ(std::wstring(login.Password.GetValue()), L"cloud-secret");
  DWORD type = 0;
  std::vector<BYTE> raw;
  // The settings object above returned the plain password. Reading the raw value shows that the
  // registry itself holds it only in protected form.
  ASSERT_TRUE(raw_value(L"SOFTWARE\\QuillmereSyncService\\Login", L"Password", type, raw));
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_TRUE(protected_blob(raw));
  EXPECT_FALSE(holds_text(raw, L"cloud-secret")) << "never stored in the clear";

  driver::click(item(IDC_STOP_SERVICE));
  // Both conditions are tested in the same poll, so the button has to be disabled while "Stopping"
  // is on display, not merely at some other moment.
  EXPECT_TRUE(driver::wait_until(
      [&] { return field(IDC_SERVICE_STATE) == L"Stopping" && !IsWindowEnabled(item(IDC_STOP_SERVICE)); }, 30s));
  std::ofstream(stopped).put('\n');
  EXPECT_TRUE(driver::wait_until([&] { return field(IDC_SERVICE_STATE) == L"Stopped"; }, 30s));
  EXPECT_TRUE(driver::wait_until([&] { return IsWindowEnabled(dialog_) != FALSE; }, 30s));
  EXPECT_FALSE(IsWindowEnabled(item(IDC_STOP_SERVICE)));
  EXPECT_TRUE(win::recorded_message_boxes().empty());
  EXPECT_EQ(close_tool(), 0);
}

TEST_F(ToolTest, AServiceThatNeverRunsEndsInTheTimeOutErrorAfterTheBoundedWait) {
  ::setenv("QM_STUB_SERVICE_OPTIONS", "--start-ms=120000 --start-hint=200", 1);
  // The service hints at 200 ms but would need 120 seconds to start. The floor of 1500 ms
  // outweighs that short hint, so the tool gives up after at least 1.5 seconds, and long before
  // the service would run.
  service_config::SetServiceWaitFloor(1500);
  // The answer is prepared in advance, because the error box opens on the tool's thread while the
  // test is waiting in save_and_start.
  win::script_message_boxes({IDOK});
  open_tool();
  const auto before = std::chrono::steady_clock::now();
  save_and_start();
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, 1500ms);
  // The measured time also covers saving and installing, so the upper bound is generous, yet still
  // far below the 120 seconds that an unbounded wait would take.
  EXPECT_LT(waited, 20s);
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, service_config::ErrorText(k_timeout));
  EXPECT_EQ(boxes[0].caption, L"Quillmere Sync Service Config");
  // The mask 0xF0 keeps only the icon bits of the style, so the buttons and other flags do not
  // affect the comparison.
  EXPECT_EQ(boxes[0].style & 0xF0u, static_cast<UINT>(MB_ICONERROR));
  // The time-out ends only the tool's waiting. The service is left as it is and still reports that
  // it is starting.
  EXPECT_EQ(field(IDC_SERVICE_STATE), L"Starting");
  close_tool();
}

// A job's end is seen even while messages keep coming as fast as the dialog handles them, as
// state queries slower than their one-second timer make them on a busy machine: the dialog comes
// back meanwhile. The dialog's ticks are counted so that one always waits in its queue, and no
// more pile up than it handles.
std::atomic<long> g_ticks_handled{0};
// The dialog's own procedure, kept in a global because a window procedure is a plain function and
// cannot capture anything.
WNDPROC g_dialog_proc = nullptr;
// Counts a tick only after the dialog's own procedure has returned, so the count means ticks
// handled, not ticks received. The dialog's thread raises it while the ticking thread and the test
// read it, hence the atomic.
LRESULT CountingTicks(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  const LRESULT result = CallWindowProcW(g_dialog_proc, hwnd, message, wparam, lparam);
  if (message == WM_TIMER && wparam == 1) ++g_ticks_handled;
  return result;
}

TEST_F(ToolTest, AJobEndsWhileItsDialogsMessagesNeverRunOut) {
  ::setenv("QM_STUB_SERVICE_OPTIONS", "--start-ms=300", 1);
  open_tool();
  g_ticks_handled = 0;
  g_dialog_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(dialog_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingTicks)));
  ASSERT_NE(g_dialog_proc, nullptr);
  driver::click(item(IDC_SAVE_AND_START));
  const bool began = driver::wait_until([&] { return !IsWindowEnabled(dialog_); }, 10s);
  // Posted messages come before input, so the ticks begin once the click has been taken.
  std::atomic<bool> ticking{true};
  std::thread ticks([&] {
    long posted = 0;
    while (ticking) {
      // Posts only while fewer than two ticks are outstanding. With 5 posted and 3 handled it
      // holds back; once the fourth is handled it posts a sixth. One is thus waiting while another
      // is handled, and the queue does not grow.
      if (posted - g_ticks_handled < 2 && PostMessageW(dialog_, WM_TIMER, 1, 0)) ++posted;  // a query each
      std::this_thread::yield();
    }
  });
  // The result is kept in a variable and checked after join. An ASSERT here would leave the
  // function with ticks still joinable, which terminates the program. If the job never began there
  // is nothing to wait for.
  const bool ended = began && driver::wait_until([&] { return IsWindowEnabled(dialog_) != FALSE; }, 20s);
  ticking = false;
  ticks.join();
  EXPECT_TRUE(began) << "no progress dialog";
  EXPECT_TRUE(ended) << "the job's end waited for the messages to stop";
  // Guards the test itself: had no tick been handled, the dialog would not have been busy and the
  // checks above would prove nothing.
  EXPECT_GT(g_ticks_handled.load(), 0);
  // Tells two failures apart: a job that was only held up by the messages ends now, while one that
  // hangs fails here as well.
  EXPECT_TRUE(driver::wait_until([&] { return IsWindowEnabled(dialog_) != FALSE; }, 30s)) << "once the ticks stopped";
  EXPECT_TRUE(driver::wait_until([&] { return field(IDC_SERVICE_STATE) == L"Running"; }, 30s));
  EXPECT_TRUE(win::recorded_message_boxes().empty());
  close_tool();
}

TEST_F(ToolTest, RemoveOnlyAsTheWholeCommandLine) {
  // The rows run in order and share one service manager. The first finds no service, the second
  // installs and removes one, the third installs it again and the rest find it still there.
  // "/Remove" counts only in this exact case, with nothing after it, not even a blank.
  struct row {
    const wchar_t* arguments;
    bool installed;
    int exit_code;
    bool window;
  };
  const row rows[] = {
      {L"/Remove", false, static_cast<int>(k_not_installed), false},
      {L"/Remove", true, 0, false},
      {L"/remove", true, 0, true},
      {L"/Remove ", true, 0, true},
      {L"/Remove now", true, 0, true},
      {L"", true, 0, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(win::wide_to_utf8(r.arguments));
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE existing = OpenServiceW(scm, L"Quillmere_SyncService", SERVICE_QUERY_STATUS);
    // Closed at once, because a service marked for deletion stays until its last handle is closed.
    // After this line the value serves only as a flag that the service was there.
    if (existing) CloseServiceHandle(existing);
    CloseServiceHandle(scm);
    if (r.installed && !existing) install_stub();
    if (!r.window) {
      // Uses start_tool rather than open_tool, since no window is expected; the program ends by
      // itself and join is enough.
      start_tool(r.arguments);
      runner_.join();
      EXPECT_EQ(exit_code_, r.exit_code);
      EXPECT_EQ(scm_text(L"path"), L"(missing)");
      continue;
    }
    open_tool(r.arguments);
    ASSERT_NE(dialog_, nullptr);
    EXPECT_EQ(close_tool(), 0);
    EXPECT_NE(scm_text(L"path"), L"(missing)") << "the service stays";
  }
}

TEST_F(ToolTest, PickedAccountsAreNormalisedAndThePasswordEmptied) {
  struct row {
    const wchar_t* name;
    const wchar_t* path;
    const wchar_t* account;
  };
  // A path with a domain gives DOMAIN\name, whether or not a computer stands between them, so
  // CORP/PC7/alice becomes CORP\alice. WORKGROUP in either case means a local account and gives
  // ".\", as does a path that is not WinNT. The three built-in accounts lose both their authority
  // and their blanks.
  const row rows[] = {
      {L"alice", L"WinNT://CORP/PC7/alice", L"CORP\\alice"},
      {L"bob", L"WinNT://WORKGROUP/PC7/bob", L".\\bob"},
      {L"carol", L"WinNT://workgroup/PC7/carol", L".\\carol"},
      {L"dave", L"WinNT://CORP/dave", L"CORP\\dave"},
      {L"LOCAL SERVICE", L"WinNT://NT AUTHORITY/LOCAL SERVICE", L"LocalService"},
      {L"NETWORK SERVICE", L"WinNT://NT AUTHORITY/NETWORK SERVICE", L"NetworkService"},
      {L"Local System", L"WinNT://NT AUTHORITY/Local System", L"LocalSystem"},
      {L"erin", L"LDAP://CN=erin,DC=corp", L".\\erin"},
  };
  open_tool();
  for (const row& r : rows) {
    SCOPED_TRACE(win::wide_to_utf8(r.path));
    // Fills the field anew for each row; otherwise it would still be empty from the row before and
    // the check for an emptied password would pass by itself.
    replace(item(IDC_ACCOUNT_PASSWORD), L"typed");
    win::shell::script_object_picker({{false, {{r.name, r.path, L"user", L""}}}});
    driver::click(item(IDC_BROWSE_ACCOUNT));
    EXPECT_TRUE(driver::wait_until([&] { return field(IDC_ACCOUNT) == r.account; }, 5s)) << win::wide_to_utf8(field(IDC_ACCOUNT));
    EXPECT_EQ(field(IDC_ACCOUNT_PASSWORD), L"");
  }
  // A cancelled picker changes nothing.
  replace(item(IDC_ACCOUNT_PASSWORD), L"kept");
  driver::click(item(IDC_BROWSE_ACCOUNT));
  // Eight rows plus this one make nine pickers. Nothing visible changes after a cancel, so the
  // recorded call is the only sign that the click arrived.
  ASSERT_TRUE(driver::wait_until([] { return win::shell::recorded_object_pickers().size() == 9; }, 5s));
  // The picker is recorded before the dialog has necessarily dealt with its result, so the fields
  // are read only once the dialog is idle.
  EXPECT_TRUE(driver::wait_idle(dialog_));
  EXPECT_EQ(field(IDC_ACCOUNT), L".\\erin");
  EXPECT_EQ(field(IDC_ACCOUNT_PASSWORD), L"kept");
  const auto shown = win::shell::recorded_object_pickers();
  ASSERT_EQ(shown[0].scopes.size(), 1u);
  EXPECT_EQ(shown[0].owner, dialog_);
  EXPECT_EQ(shown[0].options, 0u) << "one account";
  EXPECT_EQ(shown[0].scopes[0].flType, 0x37Fu);
  EXPECT_EQ(shown[0].scopes[0].flScope, DSOP_SCOPE_FLAG_WANT_PROVIDER_WINNT);
  EXPECT_EQ(shown[0].scopes[0].FilterFlags.Uplevel.flBothModes, DSOP_FILTER_USERS);
  EXPECT_EQ(shown[0].scopes[0].FilterFlags.flDownlevel, 0x800C0001u);
  close_tool();
}

TEST_F(ToolTest, SavingMapsServiceAccountsKeepsAnUntouchedPlaceholderAndCutsThePort) {
  install_stub();
  struct row {
    const wchar_t* account;  // null: leave the field
    const wchar_t* password; // null: leave the placeholder
    const wchar_t* port;
    const wchar_t* stored_account;
    DWORD stored_port;
  };
  // Ports keep only their low 16 bits: 65536 becomes 0, and 70000 - 65536 = 4464. The third row
  // leaves the account alone and so expects NetworkService, which the second row stored; the order
  // of the rows matters. Account names are matched without regard to case, with or without ".\".
  const row rows[] = {
      {L".\\LocalService", L"typed", L"53333", L"NT AUTHORITY\\LocalService", 53333},
      {L"networkservice", L"typed", L"65536", L"NT AUTHORITY\\NetworkService", 0},
      {nullptr, nullptr, L"70000", L"NT AUTHORITY\\NetworkService", 4464},
      {L"LocalService", nullptr, L"8080", L"NT AUTHORITY\\LocalService", 8080},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(win::wide_to_utf8(r.port));
    // Opened anew for each row, so the fields are loaded from what the previous row stored, and
    // the passwords have to appear as placeholders again.
    open_tool();
    EXPECT_EQ(field(IDC_ACCOUNT_PASSWORD), PasswordPlaceholder);
    EXPECT_EQ(field(IDC_CLOUD_PASSWORD), PasswordPlaceholder);
    if (r.account) replace(item(IDC_ACCOUNT), r.account);
    if (r.password) replace(item(IDC_ACCOUNT_PASSWORD), r.password);
    replace(item(IDC_HTTP_PORT), r.port);
    save_and_start();
    for (const auto& box : win::recorded_message_boxes()) ADD_FAILURE() << win::wide_to_utf8(box.text);
    EXPECT_EQ(scm_text(L"account"), r.stored_account);
    CSyncServiceHttpSettings http;
    EXPECT_EQ(http.HttpPort.GetValue(), r.stored_port);
    close_tool();
  }
  // An empty account is refused before anything is written.
  open_tool();
  replace(item(IDC_ACCOUNT), L"");
  win::script_message_boxes({IDOK});
  save_and_start();
  const auto boxes = win::recorded_message_boxes();
  // Recorded boxes add up over the whole test, so exactly one also confirms that none of the four
  // saves above showed an error.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, service_config::ErrorText(E_INVALIDARG));
  close_tool();
}

TEST_F(ToolTest, TheUrlForBrowsersFollowsAddressAndPort) {
  open_tool();
  replace(item(IDC_HTTP_ADDRESS), L"https://sync.example.com:8443/a/b?x=1&y=2");
  // The port in the address, 8443, gives way to the one in the port field, and everything from the
  // question mark on is dropped.
  EXPECT_EQ(field(IDC_BROWSER_URL), L"https://sync.example.com:53333/a/b");
  replace(item(IDC_HTTP_PORT), L"8080");
  EXPECT_EQ(field(IDC_BROWSER_URL), L"https://sync.example.com:8080/a/b");
  replace(item(IDC_HTTP_ADDRESS), L"no address here");
  // An address in which no http or https URL is found leaves scheme, host and path empty, so only
  // the separators and the port remain.
  EXPECT_EQ(field(IDC_BROWSER_URL), L"://:8080");
  close_tool();

  struct row {
    const wchar_t* address;
    int port;
    const wchar_t* url;
  };
  // Calls the function directly, with no dialog open. Text before the URL is skipped, a missing
  // path adds no slash, port 0 is written out like any other, and ftp is not recognised.
  for (const row& r : {row{L"http://localhost/quillmere", 53333, L"http://localhost:53333/quillmere"},
                       row{L"see http://host:1/p?q", 2, L"http://host:2/p"},
                       row{L"http://host", 0, L"http://host:0"},
                       row{L"ftp://host/x", 5, L"://:5"}})
    EXPECT_EQ(service_config::BuildBrowserUrl(r.address, r.port), r.url) << win::wide_to_utf8(r.address);
  // A code without a known message falls back to its eight hexadecimal digits.
  EXPECT_EQ(service_config::ErrorText(static_cast<HRESULT>(0xA0001234)), L"Unknown error A0001234");
}

// Writes one record as a source does.
void report(const wchar_t* source, WORD type, std::vector<LPCWSTR> strings) {
  // The source name is passed on exactly as given, which lets the caller write records under names
  // that differ only in case or length.
  HANDLE h = RegisterEventSourceW(nullptr, source);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(ReportEventW(h, type, 0, 101, nullptr, static_cast<WORD>(strings.size()), 0,
                           strings.empty() ? nullptr : strings.data(), nullptr));
  DeregisterEventSource(h);
}

TEST_F(ToolTest, TheEventLogViewerListsTheServicesRecordsNewestFirst) {
  // Seven records are written and five should be listed. The source name has to match exactly, so
  // the lower-case one and the longer one stay out.
  report(L"Quillmere_SyncService", EVENTLOG_INFORMATION_TYPE, {L"A"});
  report(L"quillmere_syncservice", EVENTLOG_ERROR_TYPE, {L"lower case"});
  report(L"Quillmere_SyncService", EVENTLOG_ERROR_TYPE, {L"B"});
  report(L"Quillmere_SyncServiceX", EVENTLOG_ERROR_TYPE, {L"longer name"});
  report(L"Quillmere_SyncService", EVENTLOG_WARNING_TYPE, {L"C", L"second string"});
  report(L"Quillmere_SyncService", EVENTLOG_AUDIT_SUCCESS, {L"audit success"});
  report(L"Quillmere_SyncService", EVENTLOG_AUDIT_FAILURE, {L"audit failure"});
  open_tool();
  click_link(IDC_VIEW_EVENT_LOG, true);
  HWND viewer = driver::wait_for_window(L"", L"Event Log", 10s);
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(driver::wait_idle(viewer));
  HWND list = driver::child(viewer, IDC_EVENT_LIST);
  const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  struct shown {
    std::wstring message;
    int image;
  };
  std::vector<shown> rows;
  for (int i = 0; i < count; ++i) {
    wchar_t text[256] = {};
    LVITEMW lv{};
    lv.mask = LVIF_TEXT | LVIF_IMAGE;
    lv.iItem = i;
    // Column 1 holds the message. LVM_GETITEMTEXTW copies it into the buffer given here, cut to
    // cchTextMax.
    lv.iSubItem = 1;
    lv.pszText = text;
    lv.cchTextMax = 256;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&lv));
    // The icon belongs to the item and not to the message column, so it takes a request of its own
    // with subitem 0.
    LVITEMW image{};
    image.mask = LVIF_IMAGE;
    image.iItem = i;
    SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&image));
    rows.push_back({text, image.iImage});
    wchar_t when[128] = {};
    LVITEMW first{};
    first.pszText = when;
    first.cchTextMax = 128;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&first));
    // Column 0 is only checked for having some text, since its content changes from run to run.
    EXPECT_NE(std::wstring(when), L"") << i;
  }
  ASSERT_EQ(rows.size(), 5u);
  // Newest first is the reverse of the order of writing. Image 1 marks errors and 2 warnings;
  // information and both kinds of audit record share image 0.
  EXPECT_EQ(rows[0].message, L"audit failure");
  EXPECT_EQ(rows[0].image, 0);
  EXPECT_EQ(rows[1].message, L"audit success");
  EXPECT_EQ(rows[1].image, 0);
  EXPECT_EQ(rows[2].message, L"C") << "only the first string";
  EXPECT_EQ(rows[2].image, 2);
  EXPECT_EQ(rows[3].message, L"B");
  EXPECT_EQ(rows[3].image, 1);
  EXPECT_EQ(rows[4].message, L"A");
  EXPECT_EQ(rows[4].image, 0);
  // The columns share the list's width without a scroll bar's.
  RECT client{};
  GetClientRect(list, &client);
  const double width = client.right - GetSystemMetrics(SM_CXVSCROLL);
  // Each share is cut to whole pixels: with 383 usable pixels, 153.2 becomes 153 and 229.8 becomes
  // 229, so the columns together never exceed the width.
  EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0), static_cast<LRESULT>(width * 0.4));
  EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0), static_cast<LRESULT>(width * 0.6));
  driver::click(driver::child(viewer, IDCANCEL));
  ASSERT_TRUE(driver::wait_until([&] { return !IsWindow(viewer); }, 5s));
  close_tool();
}

TEST_F(ToolTest, TheSecureFilesPasswordIsStoredProtectedKeptOrRemoved) {
  auto open_password = [&] {
    click_link(IDC_SECURE_FILES_LINK, false);
    HWND box = driver::wait_for_window(L"", L"Secure Files password", 10s);
    // The && keeps wait_idle from being called with a null window when the dialog did not appear.
    EXPECT_TRUE(box && driver::wait_idle(box));
    return box;
  };
  auto save = [&](HWND box) {
    driver::click(driver::child(box, IDOK));
    // The click alone does not show that the dialog has handled it, so callers look at the
    // registry only after the box is gone.
    EXPECT_TRUE(driver::wait_until([&] { return !IsWindow(box); }, 5s));
  };
  DWORD type = 0;
  std::vector<BYTE> first, again;
  open_tool();

  // Nothing stored: an empty field, and Save deletes a value that does not exist.
  HWND box = open_password();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(driver::text(driver::child(box, IDC_SECURE_FILES_PASSWORD)), L"");
  save(box);
  EXPECT_FALSE(raw_value(k_store, L"Key", type, first));

  // A typed password is stored protected.
  box = open_password();
  driver::type(driver::child(box, IDC_SECURE_FILES_PASSWORD), L"folder-secret");
  save(box);
  ASSERT_TRUE(raw_value(k_store, L"Key", type, first));
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_TRUE(protected_blob(first));
  EXPECT_FALSE(holds_text(first, L"folder-secret"));
  CSyncServiceKeySetting key;
  // The settings class gives back the plain text, so the stored value is protected yet still
  // usable.
  EXPECT_EQ(std::wstring(key.Key.GetValue()), L"folder-secret");

  // The placeholder shows it; Save without editing writes nothing.
  box = open_password();
  EXPECT_EQ(driver::text(driver::child(box, IDC_SECURE_FILES_PASSWORD)), PasswordPlaceholder);
  save(box);
  ASSERT_TRUE(raw_value(k_store, L"Key", type, again));
  // Compares every byte. This would catch the placeholder itself being saved as the password.
  EXPECT_EQ(again, first);

  // An emptied field removes it; the next opening is empty.
  box = open_password();
  replace(driver::child(box, IDC_SECURE_FILES_PASSWORD), L"");
  save(box);
  EXPECT_FALSE(raw_value(k_store, L"Key", type, again));
  box = open_password();
  EXPECT_EQ(driver::text(driver::child(box, IDC_SECURE_FILES_PASSWORD)), L"");
  driver::click(driver::child(box, IDCANCEL));
  EXPECT_TRUE(driver::wait_until([&] { return !IsWindow(box); }, 5s));
  close_tool();
}

// The progress dialog's texts name the service once: its name already holds the product's.
TEST(ToolTexts, TheProgressTextsNameTheServiceOnce) {
  const struct {
    UINT id;
    const wchar_t* text;
  } cases[] = {
      {IDS_STARTING_TITLE, L"Starting Quillmere Sync Service."},
      {IDS_STARTING_LINE, L"Starting Quillmere Sync Service."},
      {IDS_STOPPING_TITLE, L"Stopping Quillmere Sync Service."},
      {IDS_STOPPING_LINE, L"Stopping Quillmere Sync Service."},
  };
  for (const auto& c : cases) {
    const wchar_t* text = nullptr;
    // With a buffer size of 0, LoadStringW copies nothing and stores a pointer to the resource's
    // own text instead. That text need not end in a null, so the returned length decides where it
    // stops.
    const int length = LoadStringW(nullptr, c.id, reinterpret_cast<LPWSTR>(&text), 0);
    // A string that is not found leaves a null pointer and length 0, which gives an empty string
    // and a plain mismatch. The max keeps a negative length from turning into a huge size.
    EXPECT_EQ(std::wstring(text ? text : L"", static_cast<std::size_t>(std::max(length, 0))), c.text) << c.id;
  }
}

}  // namespace
