// The report dialog driven as a user drives it, against the emulator (the cloud client's session,
// the support report it receives, the update server) and the scripted tray (the sign-in); and the
// settings text and archives it builds, read back with libzip.
#include <dirent.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/transport/https_client.h"
#include "client/transport/tests/transport_sandbox.h"
#include "client/vfs/entry_points.h"
#include "client/vfs/model.h"
#include "platform/com/shell_message_box.h"
#include "platform/files/drives.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell_execute.h"
#include "platform/windows.h"
#include "reporter/report_dialog.h"
#include "reporter/session/session_wrapper.h"
#include "reporter/start_up.h"
#include "reporter/tests/report_test_support.h"
#include "shellutils/progress_dialog.h"
#include "shellutils/shellutils.h"
#include "utils/settings/settings_groups.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "testing/process/child_process.h"
#include "testing/ui/driver.h"
#include "utils/update/update.h"
#include "utils/filesystem/unique_temp_file.h"
#include "platform/shell/shell_execute_ex.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

namespace {

namespace ui = qm_testing::ui;
using namespace qm_reporter_test;
using namespace std::chrono_literals;

// Writes the value straight into the user hive and creates the key if it is missing, so a test can
// store numbers the settings classes would not write themselves. A failed ASSERT leaves only this
// helper: the failure is recorded, but the calling test goes on.
void set_number(const std::wstring& key, const wchar_t* name, DWORD value) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)), ERROR_SUCCESS);
  RegCloseKey(h);
}
// Stores the bytes as REG_BINARY with exactly bytes.size() bytes, so no terminator is added. As in
// set_number, a failed ASSERT does not stop the caller.
void set_binary(const std::wstring& key, const wchar_t* name, const std::string& bytes) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(h, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                           static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

// Adds a failure that does not end the test, so every box of a loop is printed before a later
// ASSERT on the count stops it. Caption and text are turned into UTF-8 because the failure stream
// takes narrow text.
#define ADD_TRACE_BOX(box) \
  ADD_FAILURE() << "box: " << utils::wstring_to_utf8((box).caption) << ": " << utils::wstring_to_utf8((box).text)

// Takes a host path; a Windows path from the program has to go through win::host_path first.
std::string read_bytes(const std::string& host) { return qm_transport_test::read_file(host); }

// The tray's sign-in and sign-out reach the session every process of the user shares: here the
// test's own client signs in to the emulator when the scripted tray answers the sign-in with success.
class tray_session : public CSessionWrapper {
 public:
  explicit tray_session(std::string api) : api_(std::move(api)) {}
  // The scripted tray decides first through the base class. The client in this process signs in
  // only when that answer is a success, so a refusal leaves both sides signed out, and the caller
  // gets the tray's own HRESULT.
  HRESULT Login(HWND owner, LPCWSTR text) override {
    const HRESULT hr = CSessionWrapper::Login(owner, text);
    if (SUCCEEDED(hr)) {
      vfs::proxy_settings proxy;
      vfs::connection_settings connection;
      connection.ApiAddress = api_;
      vfs::quillmere()->login(k_user, k_password, proxy, connection, boost::shared_ptr<vfs::login_callback>());
    }
    return hr;
  }
  // Mirrors Login: the client's session ends only after the tray has accepted the sign-out, which
  // is what lets a test check signed_in() after a send.
  HRESULT Logoff() override {
    const HRESULT hr = CSessionWrapper::Logoff();
    if (SUCCEEDED(hr)) vfs::quillmere()->logoff();
    return hr;
  }

 private:
  // Base address of the emulator; it becomes the ApiAddress of the sign-in, so the client talks to
  // the same emulator the test inspects.
  std::string api_;
};

// Gives each test its own folder, registry hives, emulator and message box record. The hooks on
// CDialogReporter and CSessionWrapper are static and so outlive a test: SetUp installs them and
// TearDown has to clear them again. A test chooses its own start state by calling sign_in(),
// make_settings_folder() and register_tray() before show().
class ReportDialog : public ::testing::Test {
 protected:
  // Runs before the first fixture object is built, so the sandbox exists before the emulator
  // member is constructed.
  static void SetUpTestSuite() { qm_transport_test::sandbox(); }

  void SetUp() override {
    folder_ = qm_transport_test::sandbox() + "/tmp/dialog-XXXXXX";
    // mkdtemp replaces the XXXXXX inside folder_'s own buffer, so from here on folder_ holds the
    // real name; the hive paths below depend on that.
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    // Tests compare the complete list of Quillmere_ files, and a leftover file would also push new
    // names to " (1)". The folder is therefore emptied before the test as well as after it.
    clear_temp_reports();
    win::reset_message_boxes();
    win::shell::reset_shell_executes();
    // Covers the test's own thread only; show() initializes COM again on the dialog's thread.
    // TearDown holds the matching CoUninitialize.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    holder_ = std::make_unique<qm_transport_test::session_holder_scope>();
    qm_testing::account_settings account;
    account.user_name = k_user;
    account.password = k_password;
    emulator_.add_account(account);
    emulator_.start();
    utils::filesystem::create_directories(vfs::get_temp_directory().get());
    // The replacement returns at once, so repeated requests cost a test no waiting time.
    vfs_quillmere::transport::https::set_retry_sleeper([](int) {});
    // Has to be set before a dialog is shown, since the dialog starts its version check by itself.
    // Two tests replace it with an address of their own.
    CDialogReporter::SetVersionAddress(emulator_.base_address() + "/qm_update.php?fnc=version&os=Win64");
    const std::string api = emulator_.base_address();
    // Each call makes a new tray_session. The address is captured by value because the factory is
    // called after SetUp has returned.
    CDialogReporter::SetSessionFactory([api] { return std::make_unique<tray_session>(api); });
    CSessionWrapper::SetWait([](DWORD) { return true; });
    // Clicking the new-version link ends here, so no installer is fetched or started. The lambda
    // holds the fixture's this pointer, which is why TearDown must clear it before the fixture
    // goes.
    CDialogReporter::SetUpdateRoutine([this](HWND owner) {
      updates_.push_back(owner);
      return true;
    });
  }
  // The order matters: first the hooks that refer to the test's objects, then the version checks
  // that may still run, then the session and the tray, and last the HTTPS client and the emulator
  // they talked to.
  void TearDown() override {
    CDialogReporter::SetSendObserver(nullptr);
    CDialogReporter::SetUpdateRoutine(nullptr);
    CDialogReporter::SetSessionFactory(nullptr);
    CSessionWrapper::SetWait(nullptr);
    // A version check the dialog left behind ends with the emulator's waits.
    emulator_.release_waits();
    // Checks run on after their dialog has closed, so the count must reach zero before the client
    // and the emulator are taken away. EXPECT rather than ASSERT lets the rest of the cleanup run
    // even if a check hangs.
    EXPECT_TRUE(ui::wait_until([] { return CDialogReporter::RunningVersionChecks() == 0; }, 10s));
    // An exception from the sign-out is dropped so that the steps below still run.
    try {
      vfs::quillmere()->logoff();
    } catch (const std::exception&) {
    }
    tray_.reset();
    vfs_quillmere::transport::https::set_retry_sleeper(nullptr);
    vfs_quillmere::transport::https::reset_https_client();
    emulator_.stop();
    holder_.reset();
    CoUninitialize();
    clear_temp_reports();
    // The error_code overloads report a failed removal through this variable instead of throwing
    // out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  static std::string temp_folder() { return qm_transport_test::sandbox() + "/tmp"; }
  // Returns the names whose start is "Quillmere_", sorted because a directory iterator gives no
  // fixed order. The underscore counts: the "Quillmere" folder of the installer test and the
  // dialog-XXXXXX folders are not listed.
  static std::vector<std::string> temp_reports() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(temp_folder()))
      if (e.path().filename().string().rfind("Quillmere_", 0) == 0) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Works on the finished list of names, so nothing is deleted while the directory is still being
  // iterated.
  static void clear_temp_reports() {
    std::error_code ignored;
    for (const auto& name : temp_reports()) std::filesystem::remove(temp_folder() + "/" + name, ignored);
  }

  // Signs in directly through the client, past the tray. A test that starts this way can therefore
  // expect no sign-in among the tray's recorded calls.
  void sign_in() {
    vfs::proxy_settings proxy;
    vfs::connection_settings connection;
    connection.ApiAddress = emulator_.base_address();
    vfs::quillmere()->login(k_user, k_password, proxy, connection, boost::shared_ptr<vfs::login_callback>());
  }
  bool signed_in() { return vfs::quillmere()->logged_in(); }

  // The user's settings folder with the sync database and, when asked, task logs of both kinds.
  std::string make_settings_folder(bool with_logs) {
    // The folder belongs to the signed-in user, so the callers run sign_in() first.
    const std::string settings = win::host_path(vfs::quillmere()->get_user_settings_directory().get());
    std::filesystem::create_directories(settings + "/settings");
    std::ofstream(settings + "/settings/sync_db.db3", std::ios::binary) << "sync database";
    std::error_code ignored;
    // Removes logs an earlier test may have left in the same folder; without this, with_logs ==
    // false would not guarantee a folder without task logs.
    for (const char* name : {"task_log_1.log", "task_log_1.db3", "task_log_2.log"})
      std::filesystem::remove(settings + "/" + name, ignored);
    if (with_logs) {
      std::ofstream(settings + "/task_log_1.log") << "first log";
      std::ofstream(settings + "/task_log_1.db3") << "first db";
      std::ofstream(settings + "/task_log_2.log") << "second log";
    }
    // A decoy that is written in both cases: the tests that list the log archive's entries would
    // fail if the search took every .log file.
    std::ofstream(settings + "/other.log") << "not a task log";
    return settings;
  }

  // Starts the tray with its script and waits until it is ready, which has to happen before
  // show(). In the scripts used here "state 1" goes with an existing session and "state 0" with
  // none; a "result" line sets what a named call returns.
  void register_tray(const std::string& script) {
    tray_ = std::make_unique<scripted_tray>(QM_FAKE_TRAY, folder_, script);
    ASSERT_TRUE(tray_->ready());
  }
  // Gives an empty list when the test registered no tray, so callers need no null check.
  std::vector<std::string> session_calls() const { return tray_ ? tray_->session_calls() : std::vector<std::string>{}; }

  // Shows the dialog on a thread of its own, as the program does.
  struct running {
    std::unique_ptr<CDialogReporter> dialog;
    std::future<INT_PTR> result;
    std::thread thread;
    HWND hwnd = nullptr;
    // The join runs before the members are destroyed, so the dialog object outlives the thread
    // that is using it. The dialog has to be closed by then, because the thread ends only after
    // DoModal has returned.
    ~running() {
      if (thread.joinable()) thread.join();
    }
  };
  // Adds the given files before the thread starts, then returns once the window exists. The bool
  // of each pair is the handed-over flag: with true the dialog deletes the file when it is done,
  // with false the file stays the user's. Gathering is still under way on return, so tests wait
  // for settled() next.
  std::unique_ptr<running> show(bool crash, const std::vector<std::pair<std::wstring, bool>>& given = {}) {
    auto r = std::make_unique<running>();
    r->dialog = std::make_unique<CDialogReporter>(crash);
    for (const auto& [path, handed_over] : given) r->dialog->AddAttachment(Given, path, handed_over);
    std::promise<INT_PTR> done;
    r->result = done.get_future();
    CDialogReporter* dialog = r->dialog.get();
    // The promise can only be moved, and set_value changes it, hence the init capture and the
    // mutable lambda. The window is created on this thread, which then also runs its message loop.
    r->thread = std::thread([dialog, done = std::move(done)]() mutable {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      // The result is published before COM is closed down, so ended() may return while the thread
      // still has a little to do; the join in ~running() covers that rest.
      done.set_value(dialog->DoModal(nullptr));
      CoUninitialize();
    });
    EXPECT_TRUE(ui::wait_until([dialog] { return dialog->m_hWnd != nullptr && ::IsWindow(dialog->m_hWnd); }, 10s));
    r->hwnd = dialog->m_hWnd;
    return r;
  }
  // Reads the future, which can be done once per shown dialog. After 20 seconds it returns -100,
  // which is neither IDOK nor IDCANCEL, so the caller's comparison fails too instead of the test
  // hanging here.
  static INT_PTR ended(running& r) {
    if (r.result.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the dialog did not end";
      return -100;
    }
    return r.result.get();
  }
  // Reads one cell through the list view's message. The buffer starts zeroed, so a cell that is
  // not there reads as empty text; longer texts are cut to fit 512 characters including the
  // terminator.
  static std::wstring item_text(HWND list, int row, int column) {
    wchar_t buffer[512] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = 512;
    ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return buffer;
  }
  // Joins both columns as "name | size", for example "Quillmere_settings.txt | " followed by its
  // formatted size, so that one comparison checks names, sizes and order.
  static std::vector<std::wstring> rows(HWND dialog) {
    const HWND list = ui::child(dialog, IDC_ATTACHMENTS);
    std::vector<std::wstring> out;
    const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) out.push_back(item_text(list, i, 0) + L" | " + item_text(list, i, 1));
    return out;
  }
  // The gathering is over once the version check has answered and the controls are enabled again.
  static bool settled(HWND dialog) {
    // Both final texts count as an answer; "Checking for new version..." matches neither. The
    // newer-version text is compared by its start only, so anything after that sentence is left
    // open.
    const std::wstring state = ui::text(ui::child(dialog, IDC_VERSION_STATE));
    const bool answered = state == L"Current version of Quillmere is up to date" ||
                          state.rfind(L"Attention! The new version of Quillmere is available.", 0) == 0;
    return answered && ::IsWindowEnabled(ui::child(dialog, IDC_SEND_REPORT));
  }

  std::string folder_;
  std::unique_ptr<qm_transport_test::session_holder_scope> holder_;
  qm_testing::cloud_emulator emulator_;
  std::unique_ptr<scripted_tray> tray_;
  // One entry for each run of the replaced update routine: the window it was given as owner.
  std::vector<HWND> updates_;
};

// Formats the expected size with the shell helper instead of fixed text, so the tests follow its
// rounding and units. The helper allocates the string, and CoTaskMemFree releases it here; a null
// result becomes an empty text.
std::wstring size_text(std::int64_t size) {
  LPWSTR text = nullptr;
  ShellUtils::SizeToString(size, 0, 4, 1, &text);
  std::wstring out = text ? text : L"";
  CoTaskMemFree(text);
  return out;
}

// The full path of a user with a session: both gathered files are listed, the check box takes the
// archive out and back, a double click opens the text, and cancelling removes the files without
// sending.
TEST_F(ReportDialog, SignedInUserModeListsTheGatheredFilesAndTheBoxTogglesTheArchive) {
  sign_in();
  make_settings_folder(true);
  register_tray("state 1\n");
  auto r = show(false);
  ASSERT_TRUE(ui::wait_until([&] { return settled(r->hwnd); }, 15s)) << ui::dump(r->hwnd);
  EXPECT_EQ(ui::text(r->hwnd), L"Quillmere Support Center");
  EXPECT_EQ(ui::text(ui::child(r->hwnd, IDC_USER_NAME)), utils::utf8_to_wstring(k_user));
  EXPECT_EQ(ui::text(ui::child(r->hwnd, IDC_INTRODUCTION)).rfind(L"We want to make Quillmere better.", 0), 0u);
  EXPECT_EQ(ui::text(ui::child(r->hwnd, IDC_VERSION_STATE)), L"Current version of Quillmere is up to date");
  EXPECT_FALSE(::IsWindowVisible(ui::child(r->hwnd, IDC_NEW_VERSION_LINK)));
  EXPECT_TRUE(::IsWindowEnabled(ui::child(r->hwnd, IDC_INCLUDE_LOGS)));
  EXPECT_TRUE(session_calls().empty()) << "no sign-in when a session exists";

  // Columns: 80 % and 20 % of the client width without a scroll bar, whole pixels.
  const HWND list = ui::child(r->hwnd, IDC_ATTACHMENTS);
  RECT client{};
  ::GetClientRect(list, &client);
  const double width = client.right - client.left - ::GetSystemMetrics(SM_CXVSCROLL);
  // Each width is cut to whole pixels by itself, so the two need not add up to the full width: 333
  // pixels give 266 and 66, one less than 333.
  EXPECT_EQ(::SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0), static_cast<int>(width * 0.8));
  EXPECT_EQ(::SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0), static_cast<int>(width * 0.2));

  const auto files = temp_reports();
  ASSERT_EQ(files, (std::vector<std::string>{"Quillmere_settings.txt", "Quillmere_sync_logs_and_settings.zip"}));
  // The sizes are taken while the dialog is open, because its temporary files are deleted when it
  // closes.
  const auto text_size = std::filesystem::file_size(temp_folder() + "/Quillmere_settings.txt");
  const auto zip_size = std::filesystem::file_size(temp_folder() + "/Quillmere_sync_logs_and_settings.zip");
  const std::vector<std::wstring> both = {L"Quillmere_settings.txt | " + size_text(static_cast<std::int64_t>(text_size)),
                                          L"Quillmere_sync_logs_and_settings.zip | " +
                                              size_text(static_cast<std::int64_t>(zip_size))};
  EXPECT_EQ(rows(r->hwnd), both);

  ui::click(ui::child(r->hwnd, IDC_INCLUDE_LOGS));
  // The click is handled on the dialog's thread, so the list is polled until it has changed before
  // the exact rows are compared.
  EXPECT_TRUE(ui::wait_until([&] { return rows(r->hwnd).size() == 1; })) << ::testing::PrintToString(rows(r->hwnd));
  EXPECT_EQ(rows(r->hwnd), std::vector<std::wstring>{both[0]});
  ui::click(ui::child(r->hwnd, IDC_INCLUDE_LOGS));
  EXPECT_TRUE(ui::wait_until([&] { return rows(r->hwnd).size() == 2; }));
  // Equal to the first listing, including the size and the place of the archive.
  EXPECT_EQ(rows(r->hwnd), both);

  // A double click on the settings text opens it with the program of ".txt".
  RECT row{};
  // LVM_GETITEMRECT reads from the left field which part of the row is wanted, so it must be set
  // before the message is sent.
  row.left = LVIR_BOUNDS;
  ::SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
  // Five pixels from the left edge and half way down row 0 is a point inside the settings text's
  // row.
  ui::double_click_at(list, POINT{row.left + 5, (row.top + row.bottom) / 2});
  ASSERT_TRUE(ui::wait_until([] { return !win::shell::recorded_shell_executes().empty(); }));
  const auto opened = win::shell::recorded_shell_executes().front();
  EXPECT_EQ(opened.verb, L"open");
  EXPECT_EQ(opened.owner, r->hwnd);
  EXPECT_EQ(opened.show, SW_SHOWNORMAL);
  EXPECT_EQ(win::host_path(win::path(opened.file)), temp_folder() + "/Quillmere_settings.txt");

  ui::click(ui::child(r->hwnd, IDCANCEL));
  EXPECT_EQ(ended(*r), IDCANCEL);
  EXPECT_TRUE(temp_reports().empty()) << "what the dialog made goes with it";
  EXPECT_TRUE(emulator_.support_messages().empty());
}

// The tray answers the sign-in with 0x80004004, which is E_ABORT, as when a user dismisses it. The
// dialog then ends with IDCANCEL on its own, without a message box.
TEST_F(ReportDialog, ASignInRefusedAtStartClosesTheDialogAndKeepsWhatTheUserGave) {
  register_tray("state 0\nresult ISession::Login2 0x80004004\n");
  const std::string typed = folder_ + "/notes.txt";
  std::ofstream(typed) << "mine";
  // The file is passed with handed_over == false, which is why it must still exist after the
  // dialog has ended.
  auto r = show(false, {{win::from_host_path(typed).wstring(), false}});
  EXPECT_EQ(ended(*r), IDCANCEL);
  EXPECT_TRUE(std::filesystem::exists(typed));
  EXPECT_TRUE(temp_reports().empty());
  const auto calls = session_calls();
  // Exactly two calls reach the tray; the second is the sign-in, carrying the text shown to the
  // user.
  ASSERT_EQ(calls.size(), 2u) << ::testing::PrintToString(calls);
  EXPECT_NE(calls[1].find("ISession::Login2"), std::string::npos);
  EXPECT_NE(calls[1].find("Please login to your Quillmere account to send a report to Quillmere Support."),
            std::string::npos);
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

// A sign-in made when the dialog opens belongs to the user and outlives the send, in contrast to
// one made only for sending. The missing settings folder also shows that a report still goes out
// when the log archive cannot be made.
TEST_F(ReportDialog, SignedInThroughTheTrayAtStartStaysSignedInAfterSending) {
  // An account whose settings folder holds nothing yet.
  sign_in();
  // The path is that of the signed-in user, so the folder is removed between the sign-in and the
  // sign-out.
  std::filesystem::remove_all(win::host_path(vfs::quillmere()->get_user_settings_directory().get()));
  vfs::quillmere()->logoff();
  register_tray("state 0\n");
  // Answers the one box that the failed log archive shows; it has to be scripted before the dialog
  // starts gathering.
  win::script_message_boxes({IDOK});
  auto r = show(false);
  ASSERT_TRUE(ui::wait_until([&] { return settled(r->hwnd); }, 15s)) << ui::dump(r->hwnd);
  EXPECT_TRUE(signed_in());
  // The settings text is not listed either, although it has been written and is part of the report
  // checked below.
  EXPECT_TRUE(rows(r->hwnd).empty()) << "a failed log archive leaves the list as it was";
  EXPECT_EQ(ui::text(ui::child(r->hwnd, IDC_USER_NAME)), utils::utf8_to_wstring(k_user));
  ::SendMessageW(ui::child(r->hwnd, IDC_DESCRIPTION), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(L"It stopped.\r\nThen it started again."));
  ui::click(ui::child(r->hwnd, IDC_SEND_REPORT));
  EXPECT_EQ(ended(*r), IDOK);
  EXPECT_TRUE(signed_in()) << "a sign-in made at the start is kept";
  const auto calls = session_calls();
  for (const auto& call : calls) EXPECT_EQ(call.find("Logoff"), std::string::npos) << call;
  const auto sent = emulator_.support_messages();
  ASSERT_EQ(sent.size(), 1u);
  // User mode sends type "0"; the crash test expects "1".
  EXPECT_EQ(sent[0].type, "0");
  EXPECT_EQ(sent[0].message, "It stopped.\r\nThen it started again.");
  const auto entries = unzip(sent[0].attachment);
  // This account has no settings folder yet: the log archive failed with one box and is not sent.
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Read error: No such file or directory");
  EXPECT_EQ(names(entries), (std::vector<std::string>{"Quillmere_settings.txt", "Quillmere_report_description.txt"}));
  // The whole file is compared, byte order mark included, so the line order and the CRLF line ends
  // are fixed as well.
  EXPECT_EQ(entry(entries, "Quillmere_report_description.txt"),
            utf16le(L"Report type: USERSREPORT\r\nUser name: reporter@example.com\r\nDescription:\r\nIt stopped.\r\n"
                    L"Then it started again."));
  EXPECT_TRUE(temp_reports().empty());
}

TEST_F(ReportDialog, SignedInOnlyForSendingIsSignedOutAgain) {
  // The sign-in at the start is refused by... nothing: the session check itself fails, so no
  // sign-in is tried then; at "Send report" the session is missing and the tray signs in.
  register_tray("state 0\n");
  // The counter lives outside the session objects because the factory may make several of them,
  // and it is atomic because the dialog uses them on its own thread.
  std::atomic<int> checks{0};
  const std::string api = emulator_.base_address();
  class first_check_fails : public tray_session {
   public:
    first_check_fails(std::string api, std::atomic<int>& checks) : tray_session(std::move(api)), checks_(checks) {}
    HRESULT IsLoggedIn(BOOL* logged_in) override {
      // The old value is tested, so the very first check fails with E_FAIL and each later one asks
      // the tray. A failed check is not the same as "not signed in": the dialog stays open and
      // does not ask for a sign-in.
      if (checks_++ == 0) return E_FAIL;
      return tray_session::IsLoggedIn(logged_in);
    }

   private:
    std::atomic<int>& checks_;
  };
  // Replaces the fixture's factory and so must come before show(). The counter is captured by
  // reference and the address by value.
  CDialogReporter::SetSessionFactory([api, &checks] { return std::make_unique<first_check_fails>(api, checks); });
  auto r = show(false);
  ASSERT_TRUE(ui::wait_until([&] { return settled(r->hwnd); }, 15s)) << ui::dump(r->hwnd);
  EXPECT_FALSE(signed_in());
  EXPECT_EQ(ui::text(ui::child(r->hwnd, IDC_USER_NAME)), L"Not logged in");
  EXPECT_EQ(rows(r->hwnd).size(), 0u) << "no session: no log archive, nothing listed";
  ui::click(ui::child(r->hwnd, IDC_SEND_REPORT));
  EXPECT_EQ(ended(*r), IDOK);
  EXPECT_FALSE(signed_in()) << "the sign-in made for the sending is undone";
  const auto calls = session_calls();
  ASSERT_FALSE(calls.empty());
  // The sign-out has to be the last call the tray received, after everything that belongs to the
  // sending.
  EXPECT_NE(calls.back().find("ISession::Logoff 0 0"), std::string::npos) << ::testing::PrintToString(calls);
  const auto sent = emulator_.support_messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(names(unzip(sent[0].attachment)),
            (std::vector<std::string>{"Quillmere_settings.txt", "Quillmere_report_description.txt"}));
  // utf16le() puts a two-byte order mark in front. A text searched for in the middle of a file has
  // none there, so substr(2) cuts it off.
  EXPECT_NE(entry(unzip(sent[0].attachment), "Quillmere_report_description.txt").find(utf16le(L"User name: Not logged in").substr(2)),
            std::string::npos);
}

// Follows crash files from the parameter file through the command line, the list and the sent
// archive to their deletion. In crash mode the user cannot leave the log archive out.
TEST_F(ReportDialog, CrashModeFromAParameterFileAlwaysSendsTheArchiveAndDeletesTheHandedOverFiles) {
  sign_in();
  make_settings_folder(true);
  register_tray("state 1\n");
  const std::string dump = folder_ + "/Quillmere_Tray_exe_77.dmp", info = folder_ + "/Quillmere_Tray_exe_77.info.txt";
  std::ofstream(dump) << "dump bytes";
  std::ofstream(info) << "exception report";
  const std::string ini = folder_ + "/Quillmere_Tray_exe_77.ini";
  // One "fileN=" line for each file, counted from 0, with Windows paths as the reporter expects
  // them.
  std::ofstream(ini) << "file0=" << win::from_host_path(dump).string() << "\nfile1=" << win::from_host_path(info).string()
                     << "\n";
  const reporter_start start = ReadReporterCommandLine(L"\"Quillmere_Reporter.exe\" --crash --ini \"" +
                                                       win::from_host_path(ini).wstring() + L"\"");
  ASSERT_TRUE(start.crash);
  ASSERT_EQ(start.attachments.size(), 2u);
  std::vector<std::pair<std::wstring, bool>> given;
  // attachments and handed_over run in parallel: entry i of one belongs to entry i of the other.
  for (std::size_t i = 0; i < start.attachments.size(); ++i) given.emplace_back(start.attachments[i], start.handed_over[i]);
  auto r = show(true, given);
  ASSERT_TRUE(ui::wait_until([&] { return settled(r->hwnd); }, 15s)) << ui::dump(r->hwnd);
  EXPECT_FALSE(::IsWindowEnabled(ui::child(r->hwnd, IDC_INCLUDE_LOGS)));
  EXPECT_EQ(::SendMessageW(ui::child(r->hwnd, IDC_INCLUDE_LOGS), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(ui::text(ui::child(r->hwnd, IDC_INTRODUCTION)).rfind(L"Quillmere Drive Tray has encounter a problem", 0), 0u);
  // Four rows: the two handed-over files, the settings text and the log archive. The description
  // comes in only when the report is sent, which makes the five entries checked below.
  EXPECT_EQ(rows(r->hwnd).size(), 4u);
  ui::click(ui::child(r->hwnd, IDC_SEND_REPORT));
  EXPECT_EQ(ended(*r), IDOK);
  const auto sent = emulator_.support_messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, "1");
  const auto entries = unzip(sent[0].attachment);
  EXPECT_EQ(names(entries), (std::vector<std::string>{"Quillmere_Tray_exe_77.dmp", "Quillmere_Tray_exe_77.info.txt",
                                                      "Quillmere_settings.txt", "Quillmere_sync_logs_and_settings.zip",
                                                      "Quillmere_report_description.txt"}));
  EXPECT_EQ(entry(entries, "Quillmere_Tray_exe_77.dmp"), "dump bytes");
  // The log archive is an entry of the report archive, so it is taken out as bytes and opened as
  // an archive of its own.
  const auto logs = unzip(entry(entries, "Quillmere_sync_logs_and_settings.zip"));
  const auto log_names = names(logs);
  // The database, two .log files and one .db3 file; other.log, which lies in the same folder, must
  // not be among them.
  ASSERT_EQ(log_names.size(), 4u);
  EXPECT_EQ(log_names[0], "sync_db.db3");
  EXPECT_EQ(std::vector<std::string>(log_names.begin() + 1, log_names.begin() + 3),
            (std::vector<std::string>{"task_log_1.log", "task_log_2.log"}))
      << "the .log files before the .db3 ones";
  EXPECT_EQ(log_names[3], "task_log_1.db3");
  EXPECT_EQ(entry(logs, "sync_db.db3"), "sync database");
  EXPECT_NE(entry(entries, "Quillmere_report_description.txt").find(utf16le(L"Report type: APPCRASH").substr(2)),
            std::string::npos);
  // Both files came through the parameter file and count as handed over, so they are gone after
  // the report, unlike a path the user typed.
  EXPECT_FALSE(std::filesystem::exists(dump));
  EXPECT_FALSE(std::filesystem::exists(info));
  EXPECT_TRUE(temp_reports().empty());
}

// No task logs is not an error: the archive is still made, holding the database alone, and no box
// has to be answered.
TEST_F(ReportDialog, AUserWithoutTaskLogsSendsTheDatabaseAlone) {
  sign_in();
  make_settings_folder(false);
  register_tray("state 1\n");
  auto r = show(false);
  ASSERT_TRUE(ui::wait_until([&] { return settled(r->hwnd); }, 15s)) << ui::dump(r->hwnd);
  ui::click(ui::child(r->hwnd, IDC_SEND_REPORT));
  EXPECT_EQ(ended(*r), IDOK);
  const auto sent = emulator_.support_messages();
  ASSERT_EQ(sent.size(), 1u);
  const auto entries = unzip(sent[0].attachment);
  EXPECT_EQ(names(unzip(entry(entries, "Quillmere_sync_logs_and_settings.zip"))), std::vector<std::string>{"sync_db.db3"});
}

// Takes the calling thread's right to read any folder away for its life: a folder without read
// permission then refuses a listing, even for root.
class folder_reading_limited {
 public:
  // Does nothing for an ordinary user, whom the folder's permission bits already bind. If either
  // system call fails, changed_ stays false and the rights stay as they were, so the user of this
  // class has to test whether the limit took effect.
  folder_reading_limited() {
    if (::geteuid() != 0) return;
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    // The zeroed pid in header_ means the calling thread. Version 3 of the interface fills two
    // structures, one for each 32 capability bits, hence the arrays of two.
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct limited[2] = {saved_[0], saved_[1]};
    // Both capabilities have numbers below 32 (1 and 2), so they sit in the first structure and
    // the cleared mask is 2 | 4 = 6. Only the effective set is reduced; the permitted set keeps
    // them, and that is what allows the destructor to switch them on again.
    limited[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    changed_ = ::syscall(SYS_capset, &header_, limited) == 0;
  }
  // Must run on the thread that built the object, because capabilities belong to a thread and the
  // zero pid again means the caller.
  ~folder_reading_limited() {
    if (changed_) ::syscall(SYS_capset, &header_, saved_);
  }
  // Not copyable, so that exactly one object restores the saved rights, at the end of its scope.
  folder_reading_limited(const folder_reading_limited&) = delete;
  folder_reading_limited& operator=(const folder_reading_limited&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool changed_ = false;
};

// A failed search for the task logs removes the archive it was filling: nothing with the user's
// database is left in the temporary folder.
TEST_F(ReportDialog, AFailedLogSearchLeavesNoArchiveBehind) {
  sign_in();
  const std::string settings = make_settings_folder(true);
  register_tray("state 1\n");
  auto r = show(false);
  ASSERT_TRUE(ui::wait_until([&] { return settled(r->hwnd); }, 15s)) << ui::dump(r->hwnd);
  // Taken after the gathering has finished, so it holds the dialog's own two files; the failed
  // second archive must add nothing to them.
  const auto before = temp_reports();
  // Passable but not listable: the database is still read, the search for the logs fails.
  std::filesystem::permissions(settings, std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec);
  HRESULT hr = S_OK;
  std::wstring made;
  bool listable = true;
  {
    folder_reading_limited limited;
    // Tries the listing itself, because the limit may not have worked for this account. Only when
    // the folder really refuses is the archive attempted.
    DIR* listing = ::opendir(settings.c_str());
    listable = listing != nullptr;
    if (listing) ::closedir(listing);
    // Called directly on this thread rather than through the window, because the lowered rights
    // apply to this thread alone.
    if (!listable) hr = r->dialog->ZipLogsAndSettings(made);
  }
  // Restored before any check that could leave the test, so that the folder can be listed and
  // removed again.
  std::filesystem::permissions(settings, std::filesystem::perms::owner_all);
  const auto after_failure = temp_reports();
  // The dialog is closed before the possible skip: GTEST_SKIP returns from the test, and
  // ~running() would then wait for a dialog that nobody ends.
  ui::click(ui::child(r->hwnd, IDCANCEL));
  EXPECT_EQ(ended(*r), IDCANCEL);
  if (listable) GTEST_SKIP() << "this account lists folders whatever their permissions";
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  // On failure the out parameter stays empty, so a caller is never given the path of a removed
  // archive.
  EXPECT_TRUE(made.empty());
  EXPECT_EQ(after_failure, before) << "the failed archive is not left behind";
}

// Two files of the same name show that the folder decides, not the name: the tray's report in the
// temporary folder is handed over and deleted, while the user's file elsewhere is kept.
TEST_F(ReportDialog, ATypedPathIsKeptAndTheTraysProcessReportIsDeleted) {
  sign_in();
  make_settings_folder(false);
  register_tray("state 1\n");
  const std::string typed = folder_ + "/Quillmere_Tray_exe.info (2).txt";  // the report's name, elsewhere
  std::ofstream(typed) << "mine";
  EXPECT_FALSE(IsTrayProcessReport(win::from_host_path(typed).wstring()));
  const std::string report = temp_folder() + "/Quillmere_Tray_exe.info (2).txt";
  std::ofstream(report) << "process report";
  const reporter_start start =
      ReadReporterCommandLine(L"Quillmere_Reporter.exe \"" + win::from_host_path(report).wstring() + L"\"");
  // The command line reader has marked the single path as handed over, because it names the tray's
  // process report in the temporary folder.
  ASSERT_EQ(start.handed_over, std::vector<bool>{true});
  auto r = show(false, {{win::from_host_path(typed).wstring(), false}, {start.attachments[0], true}});
  ASSERT_TRUE(ui::wait_until([&] { return settled(r->hwnd); }, 15s)) << ui::dump(r->hwnd);
  // Two given files of one name: the archive fails, one box, nothing sent.
  win::script_message_boxes({IDOK});
  ui::click(ui::child(r->hwnd, IDC_SEND_REPORT));
  // The dialog ends with IDOK although nothing was sent; the error box is the only sign of the
  // failure.
  EXPECT_EQ(ended(*r), IDOK);
  EXPECT_TRUE(emulator_.support_messages().empty());
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, GetNamespaceDisplayName());
  EXPECT_EQ(boxes[0].style & MB_ICONERROR, static_cast<UINT>(MB_ICONERROR));
  EXPECT_TRUE(std::filesystem::exists(typed));
  EXPECT_FALSE(std::filesystem::exists(report));
  // The process report's name also starts with "Quillmere_", so this covers it together with the
  // dialog's own files and the unfinished archive.
  EXPECT_TRUE(temp_reports().empty()) << ::testing::PrintToString(temp_reports());
}

// After a failed send the archive stays for the user, while the settings text and the log archive
// are still removed. The next report must not overwrite it, so its archive takes the next free
// name.
TEST_F(ReportDialog, AFailedSendKeepsTheArchiveAndTheNextOneIsNumbered) {
  sign_in();
  make_settings_folder(false);
  register_tray("state 1\n");
  qm_testing::fault f;
  f.kind = qm_testing::fault_kind::service_error;
  f.path = "users/SendSupportMessage.json";
  f.http_status = 500;
  f.message = "Support is out";
  emulator_.add_fault(f);
  // For the single box that reports the refused send.
  win::script_message_boxes({IDOK});
  auto r = show(false);
  ASSERT_TRUE(ui::wait_until([&] { return settled(r->hwnd); }, 15s)) << ui::dump(r->hwnd);
  ui::click(ui::child(r->hwnd, IDC_SEND_REPORT));
  EXPECT_EQ(ended(*r), IDOK);
  EXPECT_EQ(win::recorded_message_boxes().size(), 1u);
  EXPECT_EQ(temp_reports(), std::vector<std::string>{"Quillmere_report_attachments.zip"});

  win::reset_message_boxes();
  auto second = show(false);
  ASSERT_TRUE(ui::wait_until([&] { return settled(second->hwnd); }, 15s));
  std::vector<std::string> made_while_sending;
  // The numbered archive exists only between zipping and the end of the send, so the listing has
  // to be taken from inside the sending, at its "zipped" point.
  CDialogReporter::SetSendObserver([&](const char* point, IShellUtilsSimpleProgressDialog*) {
    if (std::string(point) == "zipped") made_while_sending = temp_reports();
  });
  ui::click(ui::child(second->hwnd, IDC_SEND_REPORT));
  EXPECT_EQ(ended(*second), IDOK);
  EXPECT_NE(std::find(made_while_sending.begin(), made_while_sending.end(), "Quillmere_report_attachments (1).zip"),
            made_while_sending.end())
      << ::testing::PrintToString(made_while_sending);
  // One message in all: the refused send left none, and the second one went through.
  ASSERT_EQ(emulator_.support_messages().size(), 1u);
  // Only the archive of the first, failed send remains; " (1)" was removed after its successful
  // send.
  EXPECT_EQ(temp_reports(), std::vector<std::string>{"Quillmere_report_attachments.zip"});
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

// The user cancels the progress dialog at one of the sender's points.
void cancel_progress(IShellUtilsSimpleProgressDialog* progress) {
  HWND window = nullptr;
  ASSERT_TRUE(SUCCEEDED(progress->GetWindow(&window)));
  ui::click(ui::child(window, IDCANCEL));
  // Returns only once the progress dialog itself reports the cancellation. The sender waits in the
  // observer meanwhile; going back earlier could let it pass its next check before the click has
  // been handled.
  ASSERT_TRUE(ui::wait_until([progress] {
    BOOL cancelled = FALSE;
    return SUCCEEDED(progress->HasUserCancelled(&cancelled)) && cancelled;
  }));
}

// Cancels at two points, before anything is written and after the report archive exists. Either
// way nothing is sent and nothing stays behind, whereas a failed send keeps its archive.
TEST_F(ReportDialog, CancellingTheSendingBeforeTheWorkerOrAfterZippingSendsNothing) {
  sign_in();
  make_settings_folder(false);
  register_tray("state 1\n");
  for (const char* at : {"start", "zipped"}) {
    auto r = show(false);
    ASSERT_TRUE(ui::wait_until([&] { return settled(r->hwnd); }, 15s)) << ui::dump(r->hwnd);
    std::vector<std::string> seen;
    CDialogReporter::SetSendObserver([&](const char* point, IShellUtilsSimpleProgressDialog* progress) {
      // Turning one side into std::string makes this compare the text, not the two pointers.
      if (std::string(point) != at) return;
      cancel_progress(progress);
      // Listed right after the cancellation and before the sender goes on to clean up.
      seen = temp_reports();
    });
    ui::click(ui::child(r->hwnd, IDC_SEND_REPORT));
    // Cancelling the sending ends the report dialog with IDOK too; IDCANCEL is for leaving the
    // dialog itself.
    EXPECT_EQ(ended(*r), IDOK) << at;
    // The observer refers to variables of this pass of the loop, so it is removed before they go
    // out of scope.
    CDialogReporter::SetSendObserver(nullptr);
    if (std::string(at) == "start")
      EXPECT_EQ(seen, (std::vector<std::string>{"Quillmere_settings.txt", "Quillmere_sync_logs_and_settings.zip"}))
          << "nothing written yet";
    else
      EXPECT_NE(std::find(seen.begin(), seen.end(), "Quillmere_report_attachments.zip"), seen.end());
    EXPECT_TRUE(emulator_.support_messages().empty()) << at;
    EXPECT_TRUE(temp_reports().empty()) << at << ::testing::PrintToString(temp_reports());
  }
}

// The new-version link only starts the update routine: it passes the dialog as owner and leaves it
// open.
TEST_F(ReportDialog, ANewerVersionShowsTheLinkWhichRunsTheUpdateWhileTheDialogStays) {
  sign_in();
  make_settings_folder(false);
  register_tray("state 1\n");
  // The published version is set when an emulator is made: a second one answers a newer one.
  qm_testing::emulator_options newer;
  newer.latest_version = "1.7.32.0";
  qm_testing::cloud_emulator update_server(newer);
  update_server.start();
  CDialogReporter::SetVersionAddress(update_server.base_address() + "/qm_update.php?fnc=version&os=Win64");
  auto r = show(false);
  ASSERT_TRUE(ui::wait_until([&] { return settled(r->hwnd); }, 15s)) << ui::dump(r->hwnd);
  EXPECT_EQ(ui::text(ui::child(r->hwnd, IDC_VERSION_STATE)).rfind(L"Attention! The new version of Quillmere is available.", 0),
            0u);
  const HWND link = ui::child(r->hwnd, IDC_NEW_VERSION_LINK);
  EXPECT_TRUE(::IsWindowVisible(link));
  ui::click_at(link, POINT{4, 4});  // on the link's text, which starts at the left
  ASSERT_TRUE(ui::wait_until([&] { return updates_.size() == 1; }));
  EXPECT_EQ(updates_[0], r->hwnd);
  EXPECT_TRUE(::IsWindow(r->hwnd));
  // A wait of zero only asks whether DoModal has returned; timeout means the dialog is still
  // running.
  EXPECT_EQ(r->result.wait_for(0s), std::future_status::timeout) << "the dialog stays open";
  ui::click(ui::child(r->hwnd, IDCANCEL));
  EXPECT_EQ(ended(*r), IDCANCEL);
  // The check also works on an object that never had a window. It answers true against the newer
  // server and, after the address is switched back, false against the fixture's emulator.
  EXPECT_TRUE(CDialogReporter(false).CheckNewVersion());
  CDialogReporter::SetVersionAddress(emulator_.base_address() + "/qm_update.php?fnc=version&os=Win64");
  EXPECT_FALSE(CDialogReporter(false).CheckNewVersion());
  EXPECT_TRUE(win::recorded_message_boxes().empty());
  update_server.stop();
}

// A failed check is treated as no new version: after one error box the dialog settles in its usual
// state and does not show the link.
TEST_F(ReportDialog, AnUnreachableUpdateServerShowsItsErrorThenUpToDate) {
  sign_in();
  register_tray("state 1\n");
  make_settings_folder(false);
  win::script_message_boxes({IDOK});
  // The address points at port 1 of this machine, where no server is expected to listen, so the
  // connection fails quickly.
  CDialogReporter::SetVersionAddress("http://127.0.0.1:1/qm_update.php?fnc=version&os=Win64");
  auto r = show(false);
  ASSERT_TRUE(ui::wait_until([&] { return settled(r->hwnd); }, 15s)) << ui::dump(r->hwnd);
  EXPECT_EQ(ui::text(ui::child(r->hwnd, IDC_VERSION_STATE)), L"Current version of Quillmere is up to date");
  const auto boxes = win::recorded_message_boxes();
  // Prints the boxes only when their number is wrong, before the ASSERT below ends the test.
  if (boxes.size() != 1)
    for (const auto& box : boxes) ADD_TRACE_BOX(box);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.rfind(L"Error occurred while downloading the file: ", 0), 0u) << utils::wstring_to_utf8(boxes[0].text);
  // The owner is the desktop and not the dialog, in keeping with a check that can outlive the
  // dialog's window.
  EXPECT_EQ(boxes[0].owner, ::GetDesktopWindow());
  EXPECT_FALSE(::IsWindowVisible(ui::child(r->hwnd, IDC_NEW_VERSION_LINK)));
  ui::click(ui::child(r->hwnd, IDCANCEL));
  EXPECT_EQ(ended(*r), IDCANCEL);
  // Asked directly, the check shows the same box and answers no new version.
  win::script_message_boxes({IDOK});
  EXPECT_FALSE(CDialogReporter(false).CheckNewVersion());
  // The record is not reset between the two checks, so it now holds both boxes and the second can
  // be compared with the first.
  ASSERT_EQ(win::recorded_message_boxes().size(), 2u);
  EXPECT_EQ(win::recorded_message_boxes()[1].text, boxes[0].text);
}

// The dialog must be able to close, and its object to be destroyed, while the check is still
// waiting for an answer. The check then has to end on its own, without a box.
TEST_F(ReportDialog, ClosingWhileTheCheckStallsLeavesTheCheckBehindWithoutTouchingTheDialog) {
  sign_in();
  make_settings_folder(false);
  register_tray("state 1\n");
  qm_testing::fault f;
  f.kind = qm_testing::fault_kind::stall;
  f.path = "qm_update.php";
  f.method = "GET";
  // Much longer than the waits and the 5 second limit below, so the check cannot finish by itself
  // while the dialog is being closed.
  f.wait = std::chrono::milliseconds(30000);
  f.after_bytes = 0;
  emulator_.clear_faults();
  emulator_.add_fault(f);
  auto r = show(false);
  // settled() cannot be used here, since it needs the answer that is being held back. Instead,
  // "Send report" must be enabled while the version line still says that it is checking.
  ASSERT_TRUE(ui::wait_until([&] {
    return ::IsWindowEnabled(ui::child(r->hwnd, IDC_SEND_REPORT)) &&
           ui::text(ui::child(r->hwnd, IDC_VERSION_STATE)) == L"Checking for new version...";
  }, 15s)) << ui::dump(r->hwnd);
  EXPECT_EQ(CDialogReporter::RunningVersionChecks(), 1);
  const auto closing = std::chrono::steady_clock::now();
  ui::click(ui::child(r->hwnd, IDCANCEL));
  EXPECT_EQ(ended(*r), IDCANCEL);
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 5s) << "the dialog never waits for the check";
  // Joins the thread and destroys the dialog before the stalled answer is released, so the check
  // is certain to finish with no dialog left.
  r.reset();  // the dialog object is gone too
  emulator_.release_waits();
  EXPECT_TRUE(ui::wait_until([] { return CDialogReporter::RunningVersionChecks() == 0; }, 10s));
  for (const auto& box : win::recorded_message_boxes()) ADD_TRACE_BOX(box);
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

// Runs the real update routine with a replaced download. The proxy stored in the registry must
// reach both the download and the installer's arguments, and the installer file is gone
// afterwards.
TEST_F(ReportDialog, TheInstallerRunFetchesTheInstallerStartsItWithVersionAndProxyAndWaitsPumping) {
  const std::wstring proxy = L"SOFTWARE\\Quillmere\\Proxy";
  // Through the settings the run reads, so that numbers an earlier test read are not kept for
  // their ten seconds.
  CProxySettings& settings = ModuleSettings().Proxy;
  settings.Mode.SetValue(2);
  // The stored type counts one lower than vfs::proxy_settings::type: 1 here arrives as 2 in the
  // download and is written as socks4 in the arguments.
  settings.Type.SetValue(1);
  set_text(HKEY_CURRENT_USER, proxy, L"Server", L"socks.example.com");
  settings.Port.SetValue(1080);
  settings.Auth.SetValue(1);
  // User name and password are written through the secure string class and not as plain text,
  // because that is the form in which these two values are read back.
  CSecureRegistryString(proxy.c_str(), L"UserName", L"").SetValue(L"pu");
  CSecureRegistryString(proxy.c_str(), L"Password", L"").SetValue(L"pw");
  // An older installer that is still there is replaced.
  std::filesystem::create_directories(temp_folder() + "/Quillmere");
  std::ofstream(temp_folder() + "/Quillmere/setup.exe") << "old";
  SetInstallerAddress(emulator_.base_address() + "/setup.exe");
  std::vector<std::string> fetched;
  std::string content_at_start;
  // A window belongs to the thread that creates it. The owner is therefore created, used by
  // CUpdate and destroyed on this one thread, which can handle its messages while the installer is
  // waited for.
  ui::ui_thread owner_thread;
  HWND owner = reinterpret_cast<HWND>(owner_thread.run([] {
    return reinterpret_cast<LRESULT>(::CreateWindowExW(0, L"Static", L"owner", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10,
                                                       nullptr, nullptr, nullptr, nullptr));
  }));
  const LRESULT ran = owner_thread.run([&] {
    return static_cast<LRESULT>(CUpdate(owner, update_progress(),
                                        [&](const vfs::proxy_settings& p, const std::string& url, const std::wstring& file) {
                                          // Records the address, the proxy server and the proxy
                                          // type, so one string shows what the download was given.
                                          fetched.push_back(url + " " + p.server + " " + std::to_string(p.type));
                                          std::ofstream(win::host_path(win::path(file))) << "installer";
                                          // Read back at once, because the file no longer exists
                                          // when CUpdate returns. "installer" instead of "old"
                                          // shows that the earlier file was replaced.
                                          content_at_start = read_bytes(win::host_path(win::path(file)));
                                        }));
  });
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(fetched, std::vector<std::string>{emulator_.base_address() + "/setup.exe socks.example.com 2"});
  EXPECT_EQ(content_at_start, "installer");
  const auto started = win::shell::recorded_shell_execute_exs();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].verb, L"open");
  EXPECT_EQ(started[0].owner, owner);
  EXPECT_EQ(started[0].show, SW_SHOWNORMAL);
  // SEE_MASK_NOCLOSEPROCESS makes the shell return the process handle, without which there would
  // be nothing to wait on; the second flag keeps the shell from showing its own error box.
  EXPECT_EQ(started[0].mask, SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI);
  EXPECT_EQ(win::host_path(win::path(started[0].file)), temp_folder() + "/Quillmere/setup.exe");
  EXPECT_EQ(started[0].parameters,
            L"-update 1.7.31.2 -proxy_type socks4 -proxy_server socks.example.com -proxy_port 1080 -proxy_username pu "
            L"-proxy_password pw");
  // An owner left disabled after the run would be a window the user can no longer use.
  EXPECT_TRUE(::IsWindowEnabled(owner));
  EXPECT_FALSE(std::filesystem::exists(temp_folder() + "/Quillmere/setup.exe")) << "recycled after the run";

  // A failing download starts nothing.
  win::shell::reset_shell_executes();
  // The exception does not leave CUpdate: it comes back as false, and no process is started. The
  // run also accepts a null owner.
  EXPECT_FALSE(CUpdate(nullptr, update_progress(), [](const vfs::proxy_settings&, const std::string&, const std::wstring&) {
    throw std::runtime_error("Error occurred while downloading the file: Couldn't connect to server");
  }));
  EXPECT_TRUE(win::shell::recorded_shell_execute_exs().empty());
  // DestroyWindow works only on the thread that created the window.
  owner_thread.run([owner] { return static_cast<LRESULT>(::DestroyWindow(owner)); });
}

TEST_F(ReportDialog, UniqueTemporaryFilesCountFromOneBeforeTheLastDotOrAfterTheName) {
  // Number 0 is the first try and leaves the name as it is; numbers from 1 on add " (n)".
  EXPECT_EQ(UniqueTempFileName(L"a.b.txt", 0), L"a.b.txt");
  EXPECT_EQ(UniqueTempFileName(L"a.b.txt", 1), L"a.b (1).txt");
  EXPECT_EQ(UniqueTempFileName(L"README", 12), L"README (12)");
  // The last dot is the first character here, so the number lands in front of the whole name.
  EXPECT_EQ(UniqueTempFileName(L".hidden", 2), L" (2).hidden");
  std::wstring path = L"untouched";
  // An empty name is refused before anything is created, and the caller's path keeps its old
  // value.
  EXPECT_EQ(CreateUniqueTempFile(nullptr, L"", path), E_INVALIDARG);
  EXPECT_EQ(path, L"untouched");
  std::vector<std::string> made;
  // Each call creates its file, so the next call finds the name taken and counts on: no number,
  // then (1), then (2). This relies on SetUp having emptied the folder.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(CreateUniqueTempFile(nullptr, L"Quillmere_notes", path), S_OK);
    made.push_back(std::filesystem::path(win::host_path(win::path(path))).filename().string());
    EXPECT_EQ(std::filesystem::file_size(win::host_path(win::path(path))), 0u);
  }
  EXPECT_EQ(made, (std::vector<std::string>{"Quillmere_notes", "Quillmere_notes (1)", "Quillmere_notes (2)"}));
  // A folder it cannot write to: one box on the owner, E_FAIL.
  ::setenv("TMPDIR", (folder_ + "/missing").c_str(), 1);
  win::script_message_boxes({IDOK});
  // EXPECT and not ASSERT, so TMPDIR is set back below even if this fails; the variable applies to
  // the whole process and would mislead later tests.
  EXPECT_EQ(CreateUniqueTempFile(nullptr, L"Quillmere_notes", path), E_FAIL);
  ::setenv("TMPDIR", temp_folder().c_str(), 1);
  EXPECT_EQ(win::recorded_message_boxes().size(), 1u);
}

// Needs no fixture, since the arguments depend only on the version and the proxy passed in.
// Without a proxy, the type "none" is the only proxy argument.
TEST(InstallerArguments, NameTheProxyOnlyWhenThereIsOne) {
  vfs::proxy_settings none;
  EXPECT_EQ(InstallerArguments("1.7.31.2", none), L"-update 1.7.31.2 -proxy_type none");
  vfs::proxy_settings http;
  http.type = 1;
  http.server = "p";
  http.port = 8080;
  EXPECT_EQ(InstallerArguments("1.7.31.2", http), L"-update 1.7.31.2 -proxy_type http -proxy_server p -proxy_port 8080");
  // The same object goes on, so server and port from above remain. With a password but no user
  // name, only the password argument is added: each part is judged by itself.
  http.type = 3;
  http.password = "only";
  EXPECT_EQ(InstallerArguments("1.7.31.2", http),
            L"-update 1.7.31.2 -proxy_type socks5 -proxy_server p -proxy_port 8080 -proxy_password only");
}

// The dialog's states rendered as the screen would show them, into the build's picture folder:
// user and crash mode, each with the version found current and with the new-version link.
TEST_F(ReportDialog, RendersUserAndCrashModeWithAndWithoutTheNewVersionLink) {
  const std::string pictures = QM_PICTURES_DIR;
  std::filesystem::create_directories(pictures);
  std::map<std::string, std::uintmax_t> sizes;
  // One thread owns all four windows; creating, showing and destroying them has to happen there.
  ui::ui_thread thread;
  for (const bool crash : {false, true})
    for (const bool newer : {false, true}) {
      const std::string name = std::string("reporter_") + (crash ? "crash" : "user") + "_mode" + (newer ? "_new_version" : "");
      std::vector<std::wstring> made;
      // Filler files of fixed sizes keep the size column the same in each run. All three are
      // written in both modes, but the dump is attached only in crash mode.
      for (const auto& [file, size] : std::vector<std::pair<std::string, std::size_t>>{
               {"Quillmere_Tray_exe_4711.dmp", 412000}, {"Quillmere_settings.txt", 1418},
               {"Quillmere_sync_logs_and_settings.zip", 96500}}) {
        std::ofstream(folder_ + "/" + file, std::ios::binary) << std::string(size, 'x');
        made.push_back(win::from_host_path(folder_ + "/" + file).wstring());
      }
      // Lives on this thread's stack while its window belongs to the other thread, so the window
      // has to be destroyed before the loop body ends.
      CDialogReporter dialog(crash);
      if (crash) dialog.AddAttachment(Given, made[0]);
      dialog.AddAttachment(SettingsText, made[1]);
      dialog.AddAttachment(LogArchive, made[2]);
      const HWND hwnd = reinterpret_cast<HWND>(thread.run([&] {
        if (!dialog.Create(nullptr)) return LRESULT(0);
        // The gathered state, without a sign-in or a server.
        MSG deferred;
        // Takes the deferred start message out of the queue before it can be handled. Otherwise
        // the dialog would begin its sign-in and gathering and overwrite the fixed texts below.
        while (::PeekMessageW(&deferred, dialog, WM_REPORTER_DEFERRED_INIT, WM_REPORTER_DEFERRED_INIT, PM_REMOVE)) {
        }
        ::SetDlgItemTextW(dialog, IDC_USER_NAME, L"jane.doe@example.com");
        ::SetDlgItemTextW(dialog, IDC_DESCRIPTION, L"The sync stopped after I renamed a folder.\r\nIt shows an error since.");
        ::SendMessageW(dialog, WM_REPORTER_VERSION_RESULT, newer ? 1 : 0, 0);
        // The attachments were added before the window existed, so the list is filled explicitly
        // here.
        dialog.RefreshAttachmentList();
        ::ShowWindow(dialog, SW_SHOW);
        return reinterpret_cast<LRESULT>(dialog.m_hWnd);
      }));
      ASSERT_TRUE(hwnd) << name;
      EXPECT_EQ(rows(hwnd).size(), crash ? 3u : 2u) << name;
      EXPECT_EQ(::IsWindowVisible(ui::child(hwnd, IDC_NEW_VERSION_LINK)) != FALSE, newer) << name;
      const std::string file = pictures + "/" + name + ".png";
      ASSERT_TRUE(ui::screenshot(hwnd, file)) << name;
      sizes[name] = std::filesystem::file_size(file);
      // Runs while dialog is still in scope, on the thread that created the window.
      thread.run([&] { return static_cast<LRESULT>(::DestroyWindow(dialog)); });
    }
  // The map is keyed by picture name, so four entries also prove that the four names differ and
  // none was overwritten.
  EXPECT_EQ(sizes.size(), 4u);
  // A lower bound only: it catches an empty or broken picture file, not a wrong drawing.
  for (const auto& [name, size] : sizes) EXPECT_GT(size, 1000u) << name;
}

// The settings text, from tables of registry states.
class ReportSettingsText : public ReportDialog {};

// Builds the complete expected text with the general and stream settings at their defaults; only
// the logging value, the proxy part and the end vary. A tail begins with its own line break, which
// gives the blank line after the proxy part.
std::wstring defaults_text(const std::wstring& logging, const std::wstring& proxy, const std::wstring& tail) {
  return L"General settings: \r\nLogin method: Base\r\nAutologin: Disabled\r\nSave password: Disabled\r\nTrust this "
         L"computer: Disabled\r\nTray notifications: Enabled\r\nAutomatic launch: Disabled\r\nRun as administrator: "
         L"Disabled\r\nHide root folder: Disabled\r\nTemp folder path: \r\n\r\nStream settings: \r\nAudio file types: "
         L".mp3;.wma;.aif;.aiff;.wav;.aac;.flac;.m3u\r\nAudio stream player: wmplayer.exe\r\nVideo file types: "
         L".asf;.avi;.wmv;.mpg;.mpeg;.mp4;.mkv;.m3u\r\nVideo stream player: wmplayer.exe\r\n'Stream' is default "
         L"action: Enabled\r\n\r\nLogging settings: \r\nLogging http requests: " +
         logging + L"\r\n\r\nProxy server settings: \r\nProxy mode: " + proxy + L"\r\n" + tail;
}

TEST_F(ReportSettingsText, RegistryStatesGiveTheirExactText) {
  const std::wstring client = L"SOFTWARE\\Quillmere\\Client", proxy = L"SOFTWARE\\Quillmere\\Proxy";
  const std::wstring api_tail =
      L"\r\nUpload method: Upload_file_chunk2\r\nAPI address: https://api.quillmere.com/api\r\nAPI partner id: Quillmere";
  // Each row holds a label, the registry writes and the full text they must give. Whole texts are
  // compared, so a line too many fails just like a missing one.
  const struct {
    const char* what;
    std::function<void()> set;
    std::wstring expected;
  } rows[] = {
      {"all defaults", [] {}, defaults_text(L"Disabled", L"No Proxy", api_tail)},
      {"manual proxy of type 7: HTTP",
       [&] {
         set_number(proxy, L"Mode", 2);
         // 7 is not a known type; the expected text shows that it falls back to HTTP.
         set_number(proxy, L"Type", 7);
         set_text(HKEY_CURRENT_USER, proxy, L"Server", L"proxy.example.com");
         set_number(proxy, L"Port", 3128);
         set_number(proxy, L"Auth", 1);
       },
       defaults_text(L"Disabled",
                     L"Manual\r\nProxy type: HTTP\r\nProxy server: proxy.example.com\r\nPort: 3128\r\nProxy "
                     L"authentification: Enabled",
                     api_tail)},
      {"SOCKS5 and autodetect",
       [&] {
         // Server, port and authentification are left unset on purpose: a manual proxy still
         // prints all of its lines, with an empty server, port 0 and "Disabled".
         set_number(proxy, L"Mode", 2);
         set_number(proxy, L"Type", 2);
       },
       defaults_text(L"Disabled",
                     L"Manual\r\nProxy type: SOCKS5\r\nProxy server: \r\nPort: 0\r\nProxy authentification: Disabled",
                     api_tail)},
      {"autodetect", [&] { set_number(proxy, L"Mode", 1); }, defaults_text(L"Disabled", L"Autodetect", api_tail)},
      {"request log on with a path",
       [&] {
         set_number(client, L"HttpClientLog", 1);
         set_text(HKEY_CURRENT_USER, client, L"HttpClientLogPath", L"D:\\logs\\http.log");
       },
       defaults_text(L"Enabled\r\nHttp log path: D:\\logs\\http.log", L"No Proxy", api_tail)},
      {"host verification off, upload method 0, empty address and partner",
       [&] {
         // Shows lines that depend on a value: "Verify host" appears only when the check is
         // switched off, while the upload method, address and partner lines disappear altogether.
         set_number(client, L"DisableVerifyHost", 1);
         set_number(client, L"UploadMethod", 0);
         set_text(HKEY_CURRENT_USER, client, L"ApiAddress", L"");
         set_text(HKEY_CURRENT_USER, client, L"ApiPartnerId", L"");
       },
       defaults_text(L"Disabled", L"No Proxy", L"\r\nVerify host: Disabled")},
      {"the tray runs as administrator, starts with Windows, the computer is trusted",
       [&] {
         wchar_t module[MAX_PATH] = {};
         const DWORD length = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
         std::wstring tray(module, length);
         // The + 1 keeps the separator, so the tray's path is the folder of the running program
         // plus Quillmere_Tray.exe: "C:\a\test.exe" becomes "C:\a\Quillmere_Tray.exe".
         tray = tray.substr(0, tray.find_last_of(L"\\/") + 1) + L"Quillmere_Tray.exe";
         set_text(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers",
                  tray.c_str(), L"~ RUNASADMIN");
         // The reporter's own executable is not what counts.
         set_text(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers",
                  std::wstring(module, length).c_str(), L"~ RUNASADMIN");
         set_text(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Quillmere Tray",
                  L"\"C:\\Program Files\\Quillmere\\Quillmere_Tray.exe\"");
         // That this value exists is what makes the text say "Trust this computer: Enabled"; its
         // content must not appear.
         CSecureRegistryString key(L"SOFTWARE\\Quillmere", L"Key", L"");
         key.SetValue(L"secure folder password 42");
       },
       []() {
         std::wstring t = defaults_text(L"Disabled", L"No Proxy",
                                        L"\r\nUpload method: Upload_file_chunk2\r\nAPI address: "
                                        L"https://api.quillmere.com/api\r\nAPI partner id: Quillmere");
         for (const wchar_t* item : {L"Trust this computer: ", L"Automatic launch: ", L"Run as administrator: "}) {
           const auto at = t.find(item) + std::wcslen(item);
           // Replaces the eight letters of "Disabled" with the seven of "Enabled". The text
           // becomes one shorter each time, which is why every item is searched for anew.
           t.replace(at, 8, L"Enabled");
         }
         return t;
       }()},
      {"only the reporter's own executable runs as administrator",
       [&] {
         wchar_t module[MAX_PATH] = {};
         const DWORD length = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
         set_text(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers",
                  std::wstring(module, length).c_str(), L"~ RUNASADMIN");
       },
       defaults_text(L"Disabled", L"No Proxy", api_tail)},
  };
  for (const auto& row : rows) {
    // Both trees are cleared before each row, so no row inherits values from the one before it and
    // "all defaults" really starts with nothing set.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\Quillmere");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft");
    row.set();
    // Compared as UTF-8, so that a difference is printed as readable text.
    EXPECT_EQ(utils::wstring_to_utf8(CDialogReporter::BuildSettingsText()), utils::wstring_to_utf8(row.expected))
        << row.what;
  }
}

// Fills the places that hold credentials with recognizable words, in secured, plain and binary
// form, and then searches the written file for them. A new setting that would print one of these
// values fails here.
TEST_F(ReportSettingsText, NoStoredSecretReachesTheFileWhateverTheRegistryHolds) {
  const std::wstring login = L"SOFTWARE\\Quillmere\\Login", proxy = L"SOFTWARE\\Quillmere\\Proxy";
  CSecureRegistryString(login.c_str(), L"Login", L"").SetValue(L"secret-user@example.com");
  CSecureRegistryString(proxy.c_str(), L"UserName", L"").SetValue(L"proxy-secret-user");
  CSecureRegistryString(proxy.c_str(), L"Password", L"").SetValue(L"proxy-secret-password");
  CSecureRegistryString(L"SOFTWARE\\Quillmere", L"Key", L"").SetValue(L"secret-key");
  set_text(HKEY_CURRENT_USER, login, L"Password", L"secret-plain-password");
  set_binary(login, L"UsersInfo", "secret-map");
  set_number(proxy, L"Mode", 2);
  set_number(proxy, L"Auth", 1);
  CDialogReporter dialog(false);
  std::wstring path;
  ASSERT_EQ(dialog.WriteSettingsText(path), S_OK);
  const std::string bytes = read_bytes(win::host_path(win::path(path)));
  // ASSERT, because substr and the comparisons below need at least the byte order mark.
  ASSERT_GE(bytes.size(), 2u);
  // The bytes FF FE mark the file as UTF-16 little endian.
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  // The file holds exactly what BuildSettingsText() returns, so the text tests of that method also
  // speak for the file.
  EXPECT_EQ(bytes, utf16le(CDialogReporter::BuildSettingsText()));
  for (const wchar_t* secret : {L"secret", L"proxy-secret", L"secret-key", L"secret-user"})
    EXPECT_EQ(bytes.find(utf16le(secret).substr(2)), std::string::npos) << utils::wstring_to_utf8(secret);
  // The stored key is allowed to show in one way only, as this switched-on line.
  EXPECT_NE(bytes.find(utf16le(L"Trust this computer: Enabled").substr(2)), std::string::npos);
  // WriteSettingsText() adds the file to the dialog's attachments itself; the caller must not add
  // it a second time.
  ASSERT_EQ(dialog.Attachments().size(), 1u);
  EXPECT_EQ(dialog.Attachments()[0].kind, SettingsText);
  std::filesystem::remove(win::host_path(win::path(path)));
}

}  // namespace
