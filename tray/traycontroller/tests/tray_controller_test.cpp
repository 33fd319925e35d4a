// The tray controller driven as a user meets it: through the session's notification area (icons,
// tooltips, balloons, clicks, the taskbar's restart) and the tray menu, on the manual tick clock,
// with the process's client signed in at the emulator and a recording session, user interface and
// sync manager whose answers the tests set.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <functional>
#include <vector>

#include "client/transport/https_client.h"
#include "client/transport/tests/transport_sandbox.h"
#include "client/vfs/entry_points.h"
#include "platform/core/tick_count.h"
#include "platform/ui/notification_area/taskbar.h"
#include "platform/windows.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "testing/ui/driver.h"
#include "testing/ui/menu_tray_driver.h"
#include "tray/app/tray_module.h"
#include "tray/traycontroller/tray_controller.h"
#include "tray/traycontroller/tray_notifications.h"
#include "utils/filesystem/filesystem.h"

namespace {

using namespace std::chrono_literals;

// What the recording objects were asked, in order; read and written under its lock.
std::mutex g_log_lock;
std::vector<std::wstring> g_log;
// Calls are recorded from more than one thread, so each line is appended under the lock; the
// position in the log is the order in which the calls took it.
void note(const std::wstring& line) {
  std::lock_guard<std::mutex> guard(g_log_lock);
  g_log.push_back(line);
}
// Returns a copy, so a test can compare or print the lines while other threads go on appending.
std::vector<std::wstring> log_lines() {
  std::lock_guard<std::mutex> guard(g_log_lock);
  return g_log;
}
// Looks for one whole line in a snapshot of the log, whatever its position or count. Tests poll it
// while another thread is still working and compare `log_lines()` where order or the absence of
// other calls matters.
bool logged(const std::wstring& line) {
  const auto lines = log_lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The answers of the recording objects.
struct answers {
  // Written by the tests and also by the recording session: a successful `Login` or `Logoff`
  // changes it, so a test that needs the user signed in again after a sign-out has to set it once
  // more.
  std::atomic<int> session_state{sessionState_loggedoff};
  // 1 lets the controller read the summary. With 0 it keeps showing what it had, as the test of
  // the failed task checks at its end.
  std::atomic<int> manager_state{1};
  std::mutex summary_lock;
  // Guarded by `summary_lock` because its fields belong together; a reader between two assignments
  // would see a mix of two summaries.
  SYNC_MANAGER_SUMMARY summary{};
  // Logoff waits until released while set.
  std::atomic<bool> slow_logoff{false};
  // Guards `logoff_released`, the condition that `logoff_wake` announces.
  std::mutex logoff_lock;
  std::condition_variable logoff_wake;
  // Goes from false to true and stays there. Each test gets a new `answers`, so one release serves
  // all sign-outs of that test.
  bool logoff_released = false;
  // Set on entry to `Logoff`, before it may wait, so a test can tell that the sign-out is under
  // way without sleeping for a guessed time.
  std::atomic<bool> logoff_running{false};
};
// Lives from the start of SetUp to the end of TearDown. The recording objects use it without a
// null check, so nothing may call them outside that span.
answers* g_answers = nullptr;

// Replaces the whole summary in one locked step. Fields without a parameter go back to zero, so
// nothing carries over from an earlier call.
void set_summary(UINT in_progress, bool save_as, UINT failed, UINT interaction, UINT connection, UINT warnings) {
  std::lock_guard<std::mutex> guard(g_answers->summary_lock);
  g_answers->summary = SYNC_MANAGER_SUMMARY{};
  g_answers->summary.uInProgress = in_progress;
  g_answers->summary.bSaveAsInProgress = save_as ? 1 : 0;
  g_answers->summary.uFailed = failed;
  g_answers->summary.uWaitForUserInteraction = interaction;
  g_answers->summary.uWaitForConnection = connection;
  g_answers->summary.uSucceededWithWarnings = warnings;
}

// Supplies the body for interface methods these tests do not rely on. They still have to be
// overridden for the class to be created, and a call to one gets E_NOTIMPL and leaves no line in
// the log.
#define QM_NOT_USED(...) override { return E_NOTIMPL; }

// Holds no state of its own: answers come from `g_answers` and calls go to the shared log. Several
// instances therefore behave as one session, which matters because the application object makes a
// new one for every request.
class CRecordingSession : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ATL::IDispatchImpl<ISession> {
 public:
  BEGIN_COM_MAP(CRecordingSession)
  COM_INTERFACE_ENTRY(ISession)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(Login)(LONG_PTR window) override {
    // A window handle differs from run to run, so the log only tells whether it was the desktop
    // window. That keeps the expected line constant.
    note(std::wstring(L"Login ") + (window == reinterpret_cast<LONG_PTR>(GetDesktopWindow()) ? L"desktop" : L"other"));
    g_answers->session_state = sessionState_loggedin;
    return S_OK;
  }
  STDMETHOD(Login2)(LONG_PTR, BSTR) QM_NOT_USED()
  STDMETHOD(Relogin)(LONG_PTR) QM_NOT_USED()
  STDMETHOD(LoginSilent)(BSTR, BSTR) QM_NOT_USED()
  STDMETHOD(Logoff)(LONG silent, LONG reboot) override {
    note(L"Logoff " + std::to_wstring(silent) + L" " + std::to_wstring(reboot));
    g_answers->logoff_running = true;
    // With `slow_logoff` set, the calling thread is held here and the session still reports its
    // old state. The wait tests `logoff_released` itself, so a release that came before the wait
    // is not lost and a spurious wake does not end it.
    if (g_answers->slow_logoff) {
      std::unique_lock<std::mutex> lock(g_answers->logoff_lock);
      g_answers->logoff_wake.wait(lock, [] { return g_answers->logoff_released; });
    }
    // The state changes before `logoff_running` is cleared, so whoever sees the sign-out finished
    // also sees the signed-out state.
    g_answers->session_state = sessionState_loggedoff;
    g_answers->logoff_running = false;
    return S_OK;
  }
  STDMETHOD(GetState)(tagSessionState* state) override {
    *state = static_cast<tagSessionState>(g_answers->session_state.load());
    return S_OK;
  }
  STDMETHOD(Autologin)(LONG async) override {
    note(L"Autologin " + std::to_wstring(async));
    return S_OK;
  }
  STDMETHOD(StopAutologin)() override {
    note(L"StopAutologin");
    return S_OK;
  }
  STDMETHOD(ForgotPassword)(LONG_PTR, LPWSTR) QM_NOT_USED()
};

class CRecordingUserInterface : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                public ATL::IDispatchImpl<IUserInterface> {
 public:
  BEGIN_COM_MAP(CRecordingUserInterface)
  COM_INTERFACE_ENTRY(IUserInterface)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(ShowAccountWindow)(tagAccountWindowPages page) override {
    note(L"ShowAccountWindow " + std::to_wstring(page));
    return S_OK;
  }
  STDMETHOD(ShowSyncWindow)(tagSyncWindowSelect select) override {
    note(L"ShowSyncWindow " + std::to_wstring(select));
    return S_OK;
  }
  STDMETHOD(ShowSyncBinding)(ISyncManagerBinding*) QM_NOT_USED()
  STDMETHOD(ShowAboutDialog)() override {
    note(L"ShowAboutDialog");
    return S_OK;
  }
  STDMETHOD(RunUpdate)(LONG_PTR, LONG) QM_NOT_USED()
  STDMETHOD(ShowFolder)(BSTR path, tagUserInterfaceShowFolderMode mode, LONG separate) override {
    // The brackets make an empty path visible in the log; a null path is written the same way, as
    // `[]`.
    note(L"ShowFolder [" + std::wstring(path ? path : L"") + L"] " + std::to_wstring(mode) + L" " +
         std::to_wstring(separate));
    return S_OK;
  }
  STDMETHOD(ShowTrayNotification)(BSTR, BSTR) QM_NOT_USED()
};

// `CreateInstance` hands back an object with a reference count of zero. The `QueryInterface` call
// takes the first reference, which the caller then owns through `out`.
template <class T, class I>
HRESULT make(I** out) {
  ATL::CComObject<T>* made = nullptr;
  const HRESULT hr = ATL::CComObject<T>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  return made->QueryInterface(win::iid_of<I>(), reinterpret_cast<void**>(out));
}

class CRecordingApplication : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                              public ATL::IDispatchImpl<IQMTrayApplication> {
 public:
  BEGIN_COM_MAP(CRecordingApplication)
  COM_INTERFACE_ENTRY(IQMTrayApplication)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(GetSession)(ISession** out) override { return make<CRecordingSession>(out); }
  // Every call makes a new object and gives the caller its only reference, as `GetSession` does.
  STDMETHOD(GetUserInterface)(IUserInterface** out) override { return make<CRecordingUserInterface>(out); }
  STDMETHOD(GetSynchronizer)(ISynchronizer**) QM_NOT_USED()
  STDMETHOD(SetFileAddedInSaveAs)(BSTR) QM_NOT_USED()
  STDMETHOD(CloseApp)(LONG) QM_NOT_USED()
};

class CRecordingSyncManager : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISyncManager {
 public:
  BEGIN_COM_MAP(CRecordingSyncManager)
  COM_INTERFACE_ENTRY(ISyncManager)
  END_COM_MAP()
  STDMETHOD(GetState)(int* state) override {
    *state = g_answers->manager_state;
    return S_OK;
  }
  STDMETHOD(GetSummary)(SYNC_MANAGER_SUMMARY* summary) override {
    // The copy is made under the same lock that `set_summary` holds, so the caller gets one
    // complete summary.
    std::lock_guard<std::mutex> guard(g_answers->summary_lock);
    *summary = g_answers->summary;
    return S_OK;
  }
  STDMETHOD(NotifyEventAll)(int event) override {
    note(L"NotifyEventAll " + std::to_wstring(event));
    return S_OK;
  }
  STDMETHOD(RefreshUI)() override {
    note(L"RefreshUI");
    return S_OK;
  }
  STDMETHOD(Initialize)() QM_NOT_USED()
  STDMETHOD(Uninitialize)(int) QM_NOT_USED()
  STDMETHOD(GetBindings)(IComPtrArray**) QM_NOT_USED()
  STDMETHOD(GetSaveAsBinding)(REFIID, void**) QM_NOT_USED()
  STDMETHOD(GetBindingsByPath)(LPCWSTR, IComPtrArray**) QM_NOT_USED()
  STDMETHOD(GetBindingById)(LPCWSTR, ISyncManagerBinding**) QM_NOT_USED()
  STDMETHOD(IsBindingPath)(LPCWSTR, BOOL*) QM_NOT_USED()
  STDMETHOD(RemoveBinding)(ISyncManagerBinding*) QM_NOT_USED()
  STDMETHOD(OpenBindingLog)(ISyncManagerBinding*) QM_NOT_USED()
  STDMETHOD(GetBindingLogPath)(ISyncManagerBinding*, LPWSTR*) QM_NOT_USED()
  STDMETHOD(PauseAll)(BOOL) QM_NOT_USED()
  STDMETHOD(Reserved)() QM_NOT_USED()
  STDMETHOD(SetCallback)(ISyncManagerCallback*) QM_NOT_USED()
  STDMETHOD(CreateNewBindingWizard)(LPCWSTR, ISyncManagerNewBindingWizard**) QM_NOT_USED()
  STDMETHOD(CreateBackupFromMTPWizard)(LPCWSTR, ISyncManagerBackupFromMTPWizard**) QM_NOT_USED()
  STDMETHOD(CreateEditBindingWizard)(LPCWSTR, ISyncManagerEditBindingWizard**) QM_NOT_USED()
  STDMETHOD(FindGlobalDialog)(LPCWSTR, HWND*) QM_NOT_USED()
  STDMETHOD(ShowSyncManager)(BOOL) QM_NOT_USED()
  STDMETHOD(ShowBinding)(ISyncManagerBinding*) QM_NOT_USED()
  STDMETHOD(SetServiceMode)(BOOL) QM_NOT_USED()
};

// A queued message whose click is recorded.
class CRecordingNotification : public CTrayNotificationBase<CRecordingNotification> {
 public:
  // The title goes into the line so that a test with several notifications can tell which of them
  // was clicked.
  STDMETHOD(OnClick)(POINT, UINT) override {
    note(L"click " + m_title);
    return S_OK;
  }
};

std::wstring text(const std::string& utf8) { return win::utf8_to_wide(utf8); }

// The signed-in account of the process's client, and the process's hives, for the whole suite.
class TrayController : public ::testing::Test {
 protected:
  // The folder and the two hive variables come first, since whatever opens a hive afterwards has
  // to find them. The emulator must be running before `sign_in`, which connects to its address.
  static void SetUpTestSuite() {
    folder_ = new std::string(qm_transport_test::sandbox() + "/tmp/tray-controller-XXXXXX");
    // `mkdtemp` writes the final name over the X characters in place, so it needs the string's own
    // buffer and `*folder_` holds the real path afterwards.
    ASSERT_TRUE(::mkdtemp(folder_->data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (*folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (*folder_ + "/user.db3").c_str(), 1);
    holder_ = new qm_transport_test::session_holder_scope();
    emulator_ = new qm_testing::cloud_emulator();
    // The three accounts lead to different storage lines in the menu: 2048 MB shows as "of 2 GB",
    // a quota of -1 shows no limit, and level 12 shows no limit either although its quota is also
    // 2048.
    for (const auto& [name, quota, level] : {std::tuple{"demo@example.com", std::int64_t{2048}, 1},
                                             std::tuple{"unlimited@example.com", std::int64_t{-1}, 1},
                                             std::tuple{"level12@example.com", std::int64_t{2048}, 12}}) {
      qm_testing::account_settings account;
      account.user_name = name;
      account.password = "tray secret";
      account.max_storage_mb = quota;
      account.level = level;
      emulator_->add_account(account);
    }
    emulator_->start();
    utils::filesystem::create_directories(vfs::get_temp_directory().get());
    // Retries of the client go on at once instead of pausing in real time. TearDownTestSuite takes
    // this sleeper out again.
    vfs_quillmere::transport::https::set_retry_sleeper([](int) {});
    sign_in("demo@example.com");
  }
  // The client signs off and is reset while the emulator still answers, and only then does the
  // emulator stop. The folder goes last because the hives lie in it.
  static void TearDownTestSuite() {
    // A failed sign-off is swallowed so that the remaining cleanup still runs.
    try {
      vfs::quillmere()->logoff();
    } catch (const std::exception&) {
    }
    vfs_quillmere::transport::https::set_retry_sleeper(nullptr);
    vfs_quillmere::transport::https::reset_https_client();
    emulator_->stop();
    delete emulator_;
    delete holder_;
    std::error_code ignored;
    std::filesystem::remove_all(*folder_, ignored);
    delete folder_;
  }
  // Makes `user` the account of the process's client, leaving the current one first. A failure to
  // sign off is ignored, but an exception from `login` reaches the caller. This client is separate
  // from the recorded session state, which the tests set on their own.
  static void sign_in(const std::string& user) {
    try {
      if (vfs::quillmere()->logged_in()) vfs::quillmere()->logoff();
    } catch (const std::exception&) {
    }
    vfs::proxy_settings proxy;
    vfs::connection_settings connection;
    connection.ApiAddress = emulator_->base_address();
    vfs::quillmere()->login(user, "tray secret", proxy, connection, boost::shared_ptr<vfs::login_callback>());
  }

  // Answers, empty log and clock are in place before the controller exists, because its
  // initialization may already ask the recording objects and read the time.
  void SetUp() override {
    g_answers = new answers();
    {
      std::lock_guard<std::mutex> guard(g_log_lock);
      g_log.clear();
    }
    win::reset_message_boxes();
    clock_ = std::make_unique<win::manual_tick_clock>(100000);
    ui_ = std::make_unique<qm_testing::ui::ui_thread>([] { CoInitialize(nullptr); });
    ASSERT_EQ(make<CRecordingApplication>(&application_), S_OK);
    ASSERT_EQ(make<CRecordingSyncManager>(&manager_), S_OK);
    // The controller is made and initialized on the `ui_` thread, because a window belongs to the
    // thread that creates it and its messages are dispatched there. `held_` takes a reference
    // before anything else uses the new object, whose count starts at zero.
    ui_->run([this] {
      ATL::CComObject<CTrayControllerImpl>* made = nullptr;
      // The result of `run` is not looked at here. A failed creation leaves `controller_` null,
      // and the assertion after the call reports it.
      if (FAILED(ATL::CComObject<CTrayControllerImpl>::CreateInstance(&made))) return LRESULT{0};
      controller_ = made;
      held_ = static_cast<ITrayController*>(made);
      made->SetApplication(application_);
      made->SetSyncManager(manager_);
      return static_cast<LRESULT>(made->Initialize());
    });
    ASSERT_TRUE(controller_);
    // Together with id 0 this window identifies the icon in the notification area, so `icon()` and
    // the simulated clicks depend on it.
    window_ = controller_->IconWindow();
    ASSERT_NE(window_, nullptr);
  }
  // A test that stopped at a failed assertion may have left a `Logoff` waiting, so that is
  // released first. The controller then goes on its own thread, the thread and the clock follow,
  // and `g_answers` is deleted last because the recording objects read it until they are gone.
  void TearDown() override {
    g_answers->slow_logoff = false;
    release_logoff();
    ui_->run([this] {
      controller_->Uninitialize();
      controller_ = nullptr;
      held_.Release();
      return LRESULT{0};
    });
    ui_.reset();
    clock_.reset();
    application_.Release();
    manager_.Release();
    delete g_answers;
    g_answers = nullptr;
  }

  // The flag is set under the lock that the waiting `Logoff` uses. Without it the notification
  // could fall between that thread's check and its sleep, and be missed.
  static void release_logoff() {
    std::lock_guard<std::mutex> guard(g_answers->logoff_lock);
    g_answers->logoff_released = true;
    g_answers->logoff_wake.notify_all();
  }

  // The icon of the controller's window as the notification area holds it.
  std::optional<win::ui::notification_icon> icon() const {
    // Looks the icon up afresh on each call and returns a copy, so a result does not change when
    // the controller updates the icon; call it again to see the new state.
    for (const auto& i : win::ui::notification_icons())
      if (i.hwnd == window_ && i.id == 0) return i;
    return std::nullopt;
  }
  // `LoadIconW` returns the same shared handle each time it loads the same resource, which is why
  // `shown_icon` can compare handles to find the id.
  HICON resource_icon(WORD id) const { return LoadIconW(RegisterTrayControllerResources(), MAKEINTRESOURCEW(id)); }
  WORD shown_icon() const {
    // The result is the resource id of the icon on show, 0 when there is none, and 1 when its
    // handle matches no id in the searched range. That range runs up to the fourth frame of the
    // signing-in animation, so a new icon beyond it would come back as 1.
    const auto i = icon();
    if (!i) return 0;
    for (WORD id = IDI_TRAY_OFFLINE; id <= IDI_TRAY_SIGNING_IN + 3; ++id)
      if (i->icon == resource_icon(id)) return id;
    return 1;
  }
  std::wstring tip() const {
    const auto i = icon();
    return i ? i->tip : L"<no icon>";
  }

  // Runs the due timers and posted requests of the window's thread.
  void pump() {
    // The messages are taken on the window's own thread, as `PeekMessageW` sees only the calling
    // thread's queue. The loop ends when the queue is empty instead of waiting for more, so the
    // test regains control.
    ui_->run([] {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      return LRESULT{0};
    });
  }
  // Moving the clock only makes timers due; their handlers run in the `pump` that follows. The
  // step is a single jump, so a test that wants to see each animation frame has to advance by one
  // frame at a time.
  void advance(ULONGLONG milliseconds) {
    clock_->advance(milliseconds);
    pump();
  }
  // One round of the icon state, as the icon-state thread makes them.
  void round() {
    // The update is called on the test's thread, and `pump` then lets the window's thread carry
    // out whatever was posted to it. Without that second step a check could read the icon of the
    // round before.
    ASSERT_EQ(controller_->UpdateTrayIcon(), S_OK);
    pump();
  }
  void expect_flags_again_after(tagSessionState between, const std::function<void()>& check_between);

  static std::string* folder_;
  static qm_transport_test::session_holder_scope* holder_;
  static qm_testing::cloud_emulator* emulator_;
  std::unique_ptr<win::manual_tick_clock> clock_;
  std::unique_ptr<qm_testing::ui::ui_thread> ui_;
  ATL::CComPtr<IQMTrayApplication> application_;
  ATL::CComPtr<ISyncManager> manager_;
  // A plain pointer for methods outside `ITrayController`. It is valid only while `held_` keeps
  // its reference, so TearDown clears it before releasing that.
  CTrayControllerImpl* controller_ = nullptr;
  ATL::CComPtr<ITrayController> held_;
  HWND window_ = nullptr;
};
std::string* TrayController::folder_ = nullptr;
qm_transport_test::session_holder_scope* TrayController::holder_ = nullptr;
qm_testing::cloud_emulator* TrayController::emulator_ = nullptr;

// The drive's display name is the namespace's, which the settings hold.
std::wstring drive() { return GetNamespaceDisplayName(); }
// A macro, so the drive name is read at each use, after the suite has set its hives; a constant of
// this namespace would be filled before that. It is the tooltip of the demo account without any
// flag lines.
#define k_online (drive() + L" Online\nUser: demo@example.com")

TEST_F(TrayController, TheIconFollowsTheSessionFromSignedOutThroughSigningInToSignedIn) {
  // Signed out: the icon is there from the start.
  EXPECT_EQ(shown_icon(), IDI_TRAY_OFFLINE);
  EXPECT_EQ(tip(), L"Quillmere Offline");
  // Signing in: four frames, 500 ms each, then the first again.
  g_answers->session_state = sessionState_login_in_progress;
  round();
  EXPECT_EQ(tip(), L"Logging in to " + drive() + L", please wait.");
  // The animation begins at 144, so the first step leads to 145. The fourth step wraps from 147
  // back to 144, and the fifth shows that the cycle continues after the wrap.
  for (WORD frame : {145, 146, 147, 144, 145}) {
    const WORD before = shown_icon();
    advance(499);
    EXPECT_EQ(shown_icon(), before) << "a frame lasts 500 ms";
    advance(1);
    EXPECT_EQ(shown_icon(), frame);
  }
  // Signed in: the still icon and the user's name; the animation has stopped.
  g_answers->session_state = sessionState_loggedin;
  round();
  EXPECT_EQ(shown_icon(), IDI_TRAY_ONLINE);
  EXPECT_EQ(tip(), k_online);
  // Two frame lengths pass, so an animation timer left running would have changed the icon by now.
  advance(1000);
  EXPECT_EQ(shown_icon(), IDI_TRAY_ONLINE);
  // Signed out again.
  g_answers->session_state = sessionState_loggedoff;
  round();
  EXPECT_EQ(shown_icon(), IDI_TRAY_OFFLINE);
  EXPECT_EQ(tip(), L"Quillmere Offline");
}

TEST_F(TrayController, EveryCombinationOfTheFlagsGivesItsIconsAndItsLinesInOrder) {
  g_answers->session_state = sessionState_loggedin;
  round();
  // The order of this table is the order the tooltip has to keep, whichever of the flags are set.
  const std::pair<UINT, std::wstring> lines[] = {{k_tray_warnings, L"\n-You have warnings"},
                                                 {k_tray_failed, L"\n-You have failed tasks"},
                                                 {k_tray_interaction, L"\n-You have tasks waiting for your interaction"},
                                                 {k_tray_connection, L"\n-You have tasks waiting for connection"}};
  for (int busy = 0; busy < 2; ++busy) {
    // Steps of two cover the sixteen combinations of bits 1 to 4 and leave bit 0 clear; the outer
    // loop varies running tasks instead. When busy, flags 4 gives two tasks in progress and no
    // Save As, while flags 6 gives a Save As and no task in progress.
    for (UINT flags = 0; flags < 32; flags += 2) {
      SCOPED_TRACE("flags " + std::to_string(flags) + (busy ? " busy" : ""));
      // Save As alone counts as busy too.
      set_summary(busy && flags % 4 == 0 ? 2 : 0, busy && flags % 4 != 0, (flags & k_tray_failed) ? 1 : 0,
                  (flags & k_tray_interaction) ? 3 : 0, (flags & k_tray_connection) ? 1 : 0,
                  (flags & k_tray_warnings) ? 1 : 0);
      round();
      std::wstring expected = k_online;
      for (const auto& [flag, line] : lines)
        if (flags & flag) expected += line;
      // The tooltip holds 127 characters at most.
      EXPECT_EQ(tip(), expected.substr(0, 127));
      // A single flag is enough for the attention icons, and which flag it is makes no difference.
      // Running tasks choose between the still icon and the animated set.
      const WORD still = flags ? IDI_TRAY_ATTENTION : IDI_TRAY_ONLINE;
      const WORD frames = flags ? IDI_TRAY_ATTENTION_BUSY : IDI_TRAY_ONLINE_BUSY;
      if (!busy) {
        EXPECT_EQ(shown_icon(), still);
      } else {
        EXPECT_EQ(shown_icon(), frames);
        // The remainder gives frames 1, 2, 3 and 0, so the animation is back at its first picture
        // after 2000 ms. The next combination's check for `frames` starts from there.
        for (WORD frame = 1; frame <= 4; ++frame) {
          advance(500);
          EXPECT_EQ(shown_icon(), frames + frame % 4);
        }
      }
    }
  }
  // This is the tooltip of the last combination, with all four lines. It proves that the cut at
  // 127 was really exercised and that the comparison above did not just match shorter texts.
  const std::wstring all = tip();
  EXPECT_EQ(all.size(), 127u) << "every line together is longer than a tooltip holds";
}

TEST_F(TrayController, AFailedTaskWhileAnotherRunsAndThenAllIdle) {
  g_answers->session_state = sessionState_loggedin;
  set_summary(1, false, 0, 0, 0, 0);
  round();
  EXPECT_EQ(shown_icon(), IDI_TRAY_ONLINE_BUSY);
  set_summary(1, false, 1, 0, 0, 0);
  round();
  EXPECT_EQ(shown_icon(), IDI_TRAY_ATTENTION_BUSY);
  EXPECT_EQ(tip(), k_online + L"\n-You have failed tasks");
  // The attention set keeps moving after the switch from the normal busy icons: 500 ms lead to its
  // second frame.
  advance(500);
  EXPECT_EQ(shown_icon(), IDI_TRAY_ATTENTION_BUSY + 1);
  set_summary(0, false, 1, 0, 0, 0);
  round();
  EXPECT_EQ(shown_icon(), IDI_TRAY_ATTENTION);
  advance(1000);
  EXPECT_EQ(shown_icon(), IDI_TRAY_ATTENTION) << "idle again: no animation";
  // A change in the warnings alone is followed as well.
  set_summary(0, false, 1, 0, 0, 1);
  round();
  EXPECT_EQ(tip(), k_online + L"\n-You have warnings\n-You have failed tasks");
  // Without a ready sync manager the summary is not read.
  g_answers->manager_state = 0;
  set_summary(0, false, 0, 0, 0, 0);
  round();
  EXPECT_EQ(tip(), k_online + L"\n-You have warnings\n-You have failed tasks");
}

// Each of the five flags alone: a summary that sets it, and the icon and lines it shows.
struct flag_row {
  const char* name;
  // The fields follow the parameter order of `set_summary`, without the Save As flag, which these
  // rows leave off.
  UINT in_progress, failed, interaction, connection, warnings;
  WORD icon;
  std::wstring lines;
};
// Running tasks alone add no text to the tooltip, hence the empty lines of the busy row. The
// warnings row uses a count of 2, which shows the same line as a count of 1.
std::vector<flag_row> flag_rows() {
  return {
      {"failed", 0, 1, 0, 0, 0, IDI_TRAY_ATTENTION, L"\n-You have failed tasks"},
      {"warnings", 0, 0, 0, 0, 2, IDI_TRAY_ATTENTION, L"\n-You have warnings"},
      {"interaction", 0, 0, 1, 0, 0, IDI_TRAY_ATTENTION, L"\n-You have tasks waiting for your interaction"},
      {"connection", 0, 0, 0, 1, 0, IDI_TRAY_ATTENTION, L"\n-You have tasks waiting for connection"},
      {"busy", 1, 0, 0, 0, 0, IDI_TRAY_ONLINE_BUSY, L""},
  };
}

// Each row's summary shown signed in, then the session through `between` (whose display the
// check reads) and signed in again: the same summary shows its flags again.
void TrayController::expect_flags_again_after(tagSessionState between, const std::function<void()>& check_between) {
  // The summary is set once per row and stays as it is through all the rounds. If the controller
  // still remembered the old flags after `between`, it would see no change and leave them off the
  // icon, which the second pair of checks would catch.
  for (const auto& r : flag_rows()) {
    SCOPED_TRACE(r.name);
    set_summary(r.in_progress, false, r.failed, r.interaction, r.connection, r.warnings);
    g_answers->session_state = sessionState_loggedin;
    round();
    EXPECT_EQ(shown_icon(), r.icon);
    g_answers->session_state = between;
    round();
    check_between();
    g_answers->session_state = sessionState_loggedin;
    round();
    EXPECT_EQ(shown_icon(), r.icon);
    EXPECT_EQ(tip(), k_online + r.lines);
    // Each row ends signed out, so the next row's first check does not depend on flags left from
    // this one.
    g_answers->session_state = sessionState_loggedoff;
    round();
  }
}

// A sign-out forgets every flag the icon showed: after the next sign-in a summary that still holds
// them shows them again.
TEST_F(TrayController, AfterASignOutAndANewSignInTheSameSummaryShowsItsFlagsAgain) {
  expect_flags_again_after(sessionState_loggedoff, [&] {
    EXPECT_EQ(shown_icon(), IDI_TRAY_OFFLINE);
    EXPECT_EQ(tip(), L"Quillmere Offline");
  });
}

// A renewed sign-in goes from signed in to signing in without a round seeing the signed-out state
// between: the next summary is still compared with nothing shown, so its flags show again.
TEST_F(TrayController, AfterARenewedSignInBetweenTwoRoundsTheSameSummaryShowsItsFlagsAgain) {
  expect_flags_again_after(sessionState_login_in_progress,
                           [&] { EXPECT_EQ(tip(), L"Logging in to " + drive() + L", please wait."); });
}

TEST_F(TrayController, AfterTheTaskbarRestartsTheIconIsBackWithinOneRound) {
  g_answers->session_state = sessionState_loggedin;
  set_summary(0, false, 1, 0, 0, 0);
  round();
  ASSERT_EQ(shown_icon(), IDI_TRAY_ATTENTION);
  win::ui::restart_taskbar();
  ASSERT_FALSE(icon()) << "the restarted taskbar forgot the icon";
  // The icon-state thread's next round, 500 ms on.
  clock_->advance(500);
  ASSERT_TRUE(qm_testing::ui::wait_until([&] { return icon().has_value(); }, 5s));
  EXPECT_EQ(shown_icon(), IDI_TRAY_ATTENTION);
  EXPECT_EQ(tip(), k_online + L"\n-You have failed tasks");
  // The icon that was added again must carry the same callback message, or clicks on it would no
  // longer reach the window's handler.
  EXPECT_EQ(icon()->callback, WM_USER + 1);
}

TEST_F(TrayController, ServerNotificationsAtSignInComeAsBalloonsThreeSecondsApartAndSignOutDropsTheRest) {
  emulator_->clear_notifications();
  // Both texts are longer than a balloon can hold, so the second notification also tests the
  // cutting.
  const std::string long_title(80, 'T'), long_text(300, 'x');
  emulator_->add_notification({0, "First", "one", ""});
  emulator_->add_notification({0, "Second " + long_title, "two " + long_text, ""});
  emulator_->add_notification({0, "Third", "three", ""});
  emulator_->add_notification({0, "Fourth", "four", ""});
  g_answers->session_state = sessionState_loggedin;
  round();
  // The emulator is emptied once the round has run, so the balloons below come from the
  // controller's queue and a later request could not bring them again.
  emulator_->clear_notifications();
  // Gives an empty string both without an icon and without a balloon, so the polling conditions
  // need no check of their own.
  const auto balloon_title = [&] {
    const auto i = icon();
    return i && i->balloon ? i->balloon_title : std::wstring();
  };
  // The notification thread looks at the queue every 500 ms while it is empty: the first balloon
  // comes at once when it had not looked yet, else after its pause. The clock stands still until
  // the thread waits, so that the pause after the balloon counts from its showing.
  if (!qm_testing::ui::wait_until([&] { return balloon_title() == L"First"; }, 1s)) clock_->advance(500);
  ASSERT_TRUE(qm_testing::ui::wait_until([&] { return balloon_title() == L"First"; }, 5s));
  EXPECT_EQ(icon()->balloon_text, L"one");
  EXPECT_EQ(icon()->balloon_flags, NIIF_INFO);
  EXPECT_EQ(icon()->balloon_timeout, 30000u);
  // The showing time is in ticks of the manual clock. Both limits are counted from it, whatever
  // the clock stood at when the balloon appeared.
  const ULONGLONG first_shown = icon()->balloon_shown;
  clock_->set(first_shown + 2999);
  // A short real pause gives the notification thread the chance to show the next balloon too
  // early. The manual clock does not move meanwhile.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(balloon_title(), L"First") << "the next balloon waits 3 s";
  clock_->set(first_shown + 3000);
  ASSERT_TRUE(qm_testing::ui::wait_until([&] { return balloon_title() != L"First"; }, 5s));
  EXPECT_EQ(icon()->balloon_shown, first_shown + 3000);
  // The title has 7 + 80 = 87 characters and is cut to 63, which leaves 56 of the T's. The text
  // has 4 + 300 = 304 and is cut to 255.
  EXPECT_EQ(balloon_title(), text("Second " + long_title).substr(0, 63));
  EXPECT_EQ(icon()->balloon_text, text("two " + long_text).substr(0, 255));
  // The sign-out drops the two not shown yet.
  g_answers->session_state = sessionState_loggedoff;
  round();
  // Two steps of 3 s would be enough for both remaining balloons to appear one after the other, so
  // a queue that survived the sign-out would end with one of them on show.
  clock_->advance(3000);
  std::this_thread::sleep_for(100ms);
  clock_->advance(3000);
  std::this_thread::sleep_for(100ms);
  EXPECT_NE(balloon_title(), L"Third");
  EXPECT_NE(balloon_title(), L"Fourth");
}

TEST_F(TrayController, ABalloonClickRunsThatNotificationsClick) {
  ATL::CComPtr<ITrayNotification> first, second;
  ASSERT_EQ(CreateTrayNotification<CRecordingNotification>(L"Alpha", L"a", &first), S_OK);
  ASSERT_EQ(CreateTrayNotification<CRecordingNotification>(L"Beta", L"b", &second), S_OK);
  ASSERT_EQ(controller_->AddNotification(first), S_OK);
  ASSERT_EQ(controller_->AddNotification(second), S_OK);
  EXPECT_EQ(controller_->AddNotification(nullptr), E_POINTER);
  // The notification thread may already be in its 500 ms pause over an empty queue; this step ends
  // it.
  clock_->advance(500);
  ASSERT_TRUE(qm_testing::ui::wait_until([&] { return icon() && icon()->balloon_title == L"Alpha"; }, 5s));
  clock_->set(icon()->balloon_shown + 3000);
  ASSERT_TRUE(qm_testing::ui::wait_until([&] { return icon() && icon()->balloon_title == L"Beta"; }, 5s));
  // Alpha has already given way to Beta, so the click has to go to the notification on show and
  // not to the first one queued.
  ASSERT_TRUE(qm_testing::ui::click_tray_balloon(window_, 0));
  ASSERT_TRUE(qm_testing::ui::wait_until([] { return logged(L"click Beta"); }, 5s));
  EXPECT_FALSE(logged(L"click Alpha"));
  // A notification shown at once: its caller waits until the balloon goes, here by its click.
  ATL::CComPtr<ITrayNotification> now;
  ASSERT_EQ(CreateTrayNotification<CRecordingNotification>(L"Now", L"n", &now), S_OK);
  std::atomic<bool> returned{false};
  // `ShowNotification` does not return while the balloon is up, so it runs on a thread of its own
  // and the test's thread stays free to click.
  std::thread showing([&] {
    EXPECT_EQ(controller_->ShowNotification(now), S_OK);
    returned = true;
  });
  ASSERT_TRUE(qm_testing::ui::wait_until([&] { return icon() && icon()->balloon_title == L"Now"; }, 5s));
  // The pause gives the call real time to return too early before the flag is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned.load());
  ASSERT_TRUE(qm_testing::ui::click_tray_balloon(window_, 0));
  showing.join();
  EXPECT_TRUE(logged(L"click Now"));
}

TEST_F(TrayController, ASingleClickOpensTheSyncWindowAndADoubleClickTheFolderOnly) {
  g_answers->session_state = sessionState_loggedin;
  round();
  ASSERT_TRUE(qm_testing::ui::click_tray_icon(window_, 0));
  pump();
  advance(499);
  EXPECT_TRUE(log_lines().empty()) << "a second click may still come";
  advance(1);
  EXPECT_EQ(log_lines(), std::vector<std::wstring>{L"ShowSyncWindow 0"});
  {
    std::lock_guard<std::mutex> guard(g_log_lock);
    g_log.clear();
  }
  // Moves well past the first click, so that the next one cannot be taken for the second half of a
  // double click.
  advance(1000);
  ASSERT_TRUE(qm_testing::ui::click_tray_icon(window_, 0));
  pump();
  advance(200);
  ASSERT_TRUE(qm_testing::ui::click_tray_icon(window_, 0));
  pump();
  // Far longer than the 500 ms a single click waits. If the double click had left that wait
  // pending, a `ShowSyncWindow` line would be in the log as well.
  advance(2000);
  EXPECT_EQ(log_lines(), std::vector<std::wstring>{L"ShowFolder [] 0 1"});
}

TEST_F(TrayController, WhileSigningOutClicksDoNothing) {
  g_answers->session_state = sessionState_loggedin;
  g_answers->slow_logoff = true;
  round();
  // `Logout` belongs on the window's thread, and `run` holds its caller until the work is done.
  // The extra thread takes that wait, so the test can act during the sign-out.
  std::thread signing_out([&] { ui_->run([&] { return static_cast<LRESULT>(controller_->Logout(false)); }); });
  ASSERT_TRUE(qm_testing::ui::wait_until([] { return g_answers->logoff_running.load(); }, 5s));
  ASSERT_TRUE(controller_->IsSigningOut());
  // The main thread keeps serving its window while it waits (a message sent to it is answered);
  // a click and a double click that reach the controller meanwhile do nothing.
  EXPECT_TRUE(qm_testing::ui::wait_idle(window_));
  EXPECT_EQ(controller_->OnClick(POINT{}), S_OK);
  EXPECT_EQ(controller_->OnDoubleClick(POINT{}), S_OK);
  release_logoff();
  signing_out.join();
  EXPECT_FALSE(controller_->IsSigningOut());
  // The sign-out is the only call recorded, which shows that neither click was carried out, not
  // even late.
  EXPECT_EQ(log_lines(), std::vector<std::wstring>{L"Logoff 1 1"});
}

// The items of the open tray menu, as "id text" lines (grey items marked).
std::vector<std::wstring> menu_lines(HMENU menu) {
  std::vector<std::wstring> out;
  // `GetMenuItemCount` gives -1 for a handle that is no menu, so the loop is skipped and the
  // result is empty.
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t buffer[128] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_STRING | MIIM_ID | MIIM_STATE | MIIM_FTYPE;
    info.dwTypeData = buffer;
    // The call overwrites `cch` with the length of the text, so the structure and the buffer are
    // set up anew for every item.
    info.cch = 128;
    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    // A separator has no text or useful id, so it is listed as a bare dash.
    if (info.fType & MFT_SEPARATOR) {
      out.push_back(L"-");
      continue;
    }
    out.push_back(std::to_wstring(info.wID) + L" " + buffer + ((info.fState & MFS_GRAYED) ? L" (grey)" : L""));
  }
  return out;
}

// The menu opens on the window's thread some time after the click, so this polls for up to 5 s.
// The result is null if no menu appeared, and callers check it before use.
HMENU open_tray_menu() {
  HMENU menu = nullptr;
  qm_testing::ui::wait_until(
      [&] {
        const auto open = qm_testing::ui::open_menus();
        if (open.empty()) return false;
        // What the driver finds is the popup's window. `MN_GETHMENU` asks that window for the menu
        // it displays.
        menu = reinterpret_cast<HMENU>(SendMessageW(open.front(), MN_GETHMENU, 0, 0));
        return menu != nullptr;
      },
      5s);
  return menu;
}

TEST_F(TrayController, TheMenuSignedOutHasNoLiveLinesAndADismissedMenuChoosesNothing) {
  ASSERT_TRUE(qm_testing::ui::right_click_tray_icon(window_, 0));
  HMENU menu = open_tray_menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu_lines(menu), (std::vector<std::wstring>{
                                  L"32771 Log &In...", L"32772 Log &Out (grey)", L"-", L"32795 Sync and &Backup (grey)",
                                  L"-", L"32779 &Account (grey)", L"32778 Up&grade (grey)", L"32815 &Settings...",
                                  L"32775 Ab&out", L"-", L"32811 C&lose"}));
  // The menu closes without a choice. The waits that follow let the window's thread finish, so a
  // command started by the dismissal would be in the log before it is checked.
  ASSERT_TRUE(qm_testing::ui::click_outside_menu());
  ASSERT_TRUE(qm_testing::ui::wait_until([] { return qm_testing::ui::open_menus().empty(); }, 5s));
  ASSERT_TRUE(qm_testing::ui::wait_idle(window_));
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(TrayController, TheMenuSignedInFillsItsTwoLinesWhileOpenAndKeepsItsTop) {
  struct row {
    const char* account;
    UINT running;
    std::wstring storage;
    std::wstring tasks;
  };
  const row rows[] = {
      {"demo@example.com", 1, L"0 bytes of 2 GB used", L"Running tasks: 1"},
      {"demo@example.com", 0, L"0 bytes of 2 GB used", L"No task is running"},
      {"unlimited@example.com", 0, L"0 bytes used", L"No task is running"},
      {"level12@example.com", 2, L"0 bytes used", L"Running tasks: 2"},
  };
  g_answers->session_state = sessionState_loggedin;
  round();
  for (const row& r : rows) {
    SCOPED_TRACE(r.account);
    // The storage line depends on the account of the process's client, so the real client changes
    // accounts here while the recorded session simply stays signed in.
    sign_in(r.account);
    set_summary(r.running, false, 0, 0, 0, 0);
    ASSERT_TRUE(qm_testing::ui::right_click_tray_icon(window_, 0));
    HMENU menu = open_tray_menu();
    ASSERT_NE(menu, nullptr);
    HWND popup = qm_testing::ui::open_menus().front();
    // The popup's place is taken before the wait for the two lines, to compare it once they are
    // filled in.
    RECT before{};
    GetWindowRect(popup, &before);
    std::vector<std::wstring> lines;
    ASSERT_TRUE(qm_testing::ui::wait_until(
        [&] {
          // The lines are read again on each try because the menu changes while it is open. The
          // size is tested first, so indexes 3 and 6 are not used on a shorter list.
          lines = menu_lines(menu);
          return lines.size() == 14 && lines[3].find(L"Loading") == std::wstring::npos &&
                 lines[6].find(L"Loading") == std::wstring::npos;
        },
        5s))
        << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], L"32771 Log &In... (grey)");
    EXPECT_EQ(lines[1], L"32772 Log &Out");
    EXPECT_EQ(lines[2], L"-");
    EXPECT_EQ(lines[3], L"32793 " + r.storage + L" (grey)");
    EXPECT_EQ(lines[6], L"32794 " + r.tasks + L" (grey)");
    RECT after{};
    GetWindowRect(popup, &after);
    EXPECT_EQ(after.top, before.top);
    ASSERT_TRUE(qm_testing::ui::press_escape_in_menu());
    ASSERT_TRUE(qm_testing::ui::wait_until([] { return qm_testing::ui::open_menus().empty(); }, 5s));
  }
  // The client is shared by the whole suite, and `k_online` names the demo account, so later tests
  // need it signed in again.
  sign_in("demo@example.com");
}

TEST_F(TrayController, SettingsFromTheMenuOpensTheSheetAndOkRefreshesTheSyncManager) {
  g_answers->session_state = sessionState_loggedin;
  round();
  // Cancel and OK each get an emptied log, so a refresh recorded in one pass cannot count for the
  // other.
  for (const int button : {IDCANCEL, IDOK}) {
    SCOPED_TRACE(button);
    {
      std::lock_guard<std::mutex> guard(g_log_lock);
      g_log.clear();
    }
    ASSERT_TRUE(qm_testing::ui::right_click_tray_icon(window_, 0));
    ASSERT_TRUE(qm_testing::ui::choose_menu_item(ID_TRAY_SETTINGS));
    HWND sheet = qm_testing::ui::wait_for_window(L"", L"Quillmere Settings");
    ASSERT_NE(sheet, nullptr);
    qm_testing::ui::wait_idle(sheet);
    qm_testing::ui::click(qm_testing::ui::child(sheet, button));
    ASSERT_TRUE(qm_testing::ui::wait_until([&] { return !::IsWindow(sheet); }, 5s));
    if (button == IDOK) {
      EXPECT_TRUE(qm_testing::ui::wait_until([&] { return logged(L"RefreshUI"); }, 5s));
    } else {
      // Proving that nothing happens needs the window's thread to be done first; otherwise a late
      // refresh would go unnoticed.
      qm_testing::ui::wait_idle(window_);
      EXPECT_FALSE(logged(L"RefreshUI")) << "Cancel refreshes nothing";
    }
  }
}

TEST_F(TrayController, TheMenusCommandsReachTheUserInterface) {
  g_answers->session_state = sessionState_loggedin;
  round();
  const std::pair<UINT, std::wstring> rows[] = {{ID_TRAY_SYNC_WINDOW, L"ShowSyncWindow 0"},
                                                {ID_TRAY_ACCOUNT, L"ShowAccountWindow 0"},
                                                {ID_TRAY_UPGRADE, L"ShowAccountWindow 1"},
                                                {ID_TRAY_ABOUT, L"ShowAboutDialog"}};
  for (const auto& [command, expected] : rows) {
    SCOPED_TRACE(command);
    {
      std::lock_guard<std::mutex> guard(g_log_lock);
      g_log.clear();
    }
    ASSERT_TRUE(qm_testing::ui::right_click_tray_icon(window_, 0));
    ASSERT_TRUE(qm_testing::ui::choose_menu_item(command));
    ASSERT_TRUE(qm_testing::ui::wait_until([&] { return logged(expected); }, 5s));
  }
  // Verbs by name and numbers without a command do nothing.
  CMINVOKECOMMANDINFO info{};
  info.cbSize = sizeof(info);
  // A verb can be a string or a small number stored in the pointer. This one is a real string, the
  // next a number that no command uses, and both are accepted without an effect.
  info.lpVerb = "open";
  EXPECT_EQ(controller_->InvokeCommand(&info), S_OK);
  info.lpVerb = reinterpret_cast<LPCSTR>(ULONG_PTR{12345});
  EXPECT_EQ(controller_->InvokeCommand(&info), S_OK);
  EXPECT_EQ(controller_->InvokeCommand(nullptr), E_INVALIDARG);
  // Log In from the menu signs in and shows the drive's folder, with errors shown.
  g_answers->session_state = sessionState_loggedoff;
  round();
  {
    std::lock_guard<std::mutex> guard(g_log_lock);
    g_log.clear();
  }
  info.lpVerb = reinterpret_cast<LPCSTR>(ULONG_PTR{ID_TRAY_LOGIN});
  // Runs on the window's thread and returns after the command is done, so the log can be compared
  // at once without polling.
  EXPECT_EQ(ui_->run([&] { return static_cast<LRESULT>(controller_->InvokeCommand(&info)); }), S_OK);
  EXPECT_EQ(log_lines(), (std::vector<std::wstring>{L"Login desktop", L"ShowFolder [] 2 1"}));
}

TEST_F(TrayController, SigningOutAsksWhileTasksRunAndOnlyYesSignsOut) {
  g_answers->session_state = sessionState_loggedin;
  set_summary(1, false, 0, 0, 0, 0);
  round();
  CMINVOKECOMMANDINFO info{};
  info.cbSize = sizeof(info);
  info.lpVerb = reinterpret_cast<LPCSTR>(ULONG_PTR{ID_TRAY_LOGOUT});
  // Puts the command's number into the shared `info` and runs the command on the window's thread.
  // The controller's result comes back through the LRESULT and is narrowed to an HRESULT again.
  const auto invoke = [&](UINT command) {
    info.lpVerb = reinterpret_cast<LPCSTR>(ULONG_PTR{command});
    return static_cast<HRESULT>(ui_->run([&] { return static_cast<LRESULT>(controller_->InvokeCommand(&info)); }));
  };
  win::script_message_boxes({IDNO});
  EXPECT_EQ(invoke(ID_TRAY_LOGOUT), E_ABORT);
  EXPECT_TRUE(log_lines().empty());
  EXPECT_EQ(g_answers->session_state.load(), sessionState_loggedin);
  ASSERT_EQ(win::recorded_message_boxes().size(), 1u);
  EXPECT_EQ(win::recorded_message_boxes()[0].text,
            L"One or more sync tasks performed at this time.\nAre you sure you want to stop sync all tasks?");
  EXPECT_EQ(win::recorded_message_boxes()[0].style, UINT{MB_YESNO | MB_ICONEXCLAMATION});
  // Close answered No keeps the tray.
  win::script_message_boxes({IDNO});
  // Looks for a quit message in the same call on the window's thread, since the queue belongs to
  // that thread. A quit would turn the result into S_FALSE, so E_ABORT shows both that the command
  // was refused and that the loop goes on.
  EXPECT_EQ(ui_->run([&] {
              info.lpVerb = reinterpret_cast<LPCSTR>(ULONG_PTR{ID_TRAY_CLOSE});
              const HRESULT hr = controller_->InvokeCommand(&info);
              MSG quit;
              return static_cast<LRESULT>(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) ? S_FALSE : hr);
            }),
            E_ABORT);
  // Yes signs out, with the question's flags.
  win::script_message_boxes({IDYES});
  EXPECT_EQ(invoke(ID_TRAY_LOGOUT), S_OK);
  // The two refusals before left no line, so this is the only sign-out. It is neither silent nor
  // marked as a reboot, unlike the `Logoff 1 1` of a shutdown.
  EXPECT_EQ(log_lines(), std::vector<std::wstring>{L"Logoff 0 0"});
  // No task running: no question.
  g_answers->session_state = sessionState_loggedin;
  set_summary(0, false, 0, 0, 0, 0);
  // Earlier questions stay recorded, so the absence of a new one shows as an unchanged count.
  const std::size_t boxes = win::recorded_message_boxes().size();
  EXPECT_EQ(invoke(ID_TRAY_LOGOUT), S_OK);
  EXPECT_EQ(win::recorded_message_boxes().size(), boxes);
  // Signing in: the automatic sign-in is stopped first.
  g_answers->session_state = sessionState_login_in_progress;
  EXPECT_EQ(invoke(ID_TRAY_LOGOUT), S_OK);
  EXPECT_TRUE(logged(L"StopAutologin"));
  // Close while signed out ends the loop without a question.
  g_answers->session_state = sessionState_loggedoff;
  // Here the quit message must be present: without it the result is E_FAIL. `PM_REMOVE` takes it
  // out of the queue, so it does not end a later loop of this thread.
  EXPECT_EQ(ui_->run([&] {
              info.lpVerb = reinterpret_cast<LPCSTR>(ULONG_PTR{ID_TRAY_CLOSE});
              const HRESULT hr = controller_->InvokeCommand(&info);
              MSG quit;
              return static_cast<LRESULT>(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) ? hr : E_FAIL);
            }),
            S_OK);
  EXPECT_EQ(win::recorded_message_boxes().size(), boxes);
}

TEST_F(TrayController, TheMenuWhileSigningOutShowsItAndDisablesClose) {
  g_answers->session_state = sessionState_loggedin;
  g_answers->slow_logoff = true;
  round();
  std::thread signing_out([&] { ui_->run([&] { return static_cast<LRESULT>(controller_->Logout(false)); }); });
  ASSERT_TRUE(qm_testing::ui::wait_until([] { return g_answers->logoff_running.load(); }, 5s));
  // A call from another thread is answered while the sign-out runs.
  EXPECT_TRUE(qm_testing::ui::wait_idle(window_));
  // The window's thread is still inside `Logout` at this point, so the menu can open only because
  // the waiting controller goes on handling messages.
  ASSERT_TRUE(qm_testing::ui::right_click_tray_icon(window_, 0));
  HMENU menu = open_tray_menu();
  ASSERT_NE(menu, nullptr);
  const auto lines = menu_lines(menu);
  // Close is grey while the sign-out runs, and Settings and About stay available. One progress
  // line takes the place of the storage and task lines.
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"32771 Log &In... (grey)", L"32772 Log &Out (grey)", L"-",
                                              L"32799 Logout in progress... (grey)", L"-",
                                              L"32795 Sync and &Backup (grey)", L"-", L"32779 &Account (grey)",
                                              L"32778 Up&grade (grey)", L"32815 &Settings...", L"32775 Ab&out", L"-",
                                              L"32811 C&lose (grey)"}));
  ASSERT_TRUE(qm_testing::ui::press_escape_in_menu());
  ASSERT_TRUE(qm_testing::ui::wait_until([] { return qm_testing::ui::open_menus().empty(); }, 5s));
  release_logoff();
  signing_out.join();
}

TEST_F(TrayController, PowerEventsReachTheSyncManagerAndTheSessionsEndSignsOutSilently) {
  // Three broadcasts give two lines: the suspend and the automatic resume are passed on, and the
  // second resume message adds nothing.
  win::ui::broadcast_power(PBT_APMSUSPEND);
  win::ui::broadcast_power(PBT_APMRESUMEAUTOMATIC);
  win::ui::broadcast_power(PBT_APMRESUMESUSPEND);
  EXPECT_EQ(log_lines(), (std::vector<std::wstring>{L"NotifyEventAll 0", L"NotifyEventAll 1"}));
  EXPECT_EQ(controller_->OnPowerBroadcast(7), E_NOTIMPL);
  g_answers->session_state = sessionState_loggedin;
  set_summary(1, false, 0, 0, 0, 0);
  round();
  {
    std::lock_guard<std::mutex> guard(g_log_lock);
    g_log.clear();
  }
  // The end of the session: the tray agrees, signs out silently with the reboot flag, asks
  // nothing, and its loop ends. The window's thread runs a loop of its own meanwhile, which tells
  // whether it ended by WM_QUIT.
  std::atomic<bool> looping{false};
  // Starts at a value the loop cannot return: it gives the code of the quit message, or -2 if it
  // ended in another way.
  LRESULT quit_code = -1;
  std::thread main_loop([&] {
    quit_code = ui_->run([&] {
      // Set on the window's thread just before its loop, so the broadcast is not sent until that
      // thread is about to serve messages.
      looping = true;
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      return static_cast<LRESULT>(msg.message == WM_QUIT ? msg.wParam : -2);
    });
  });
  ASSERT_TRUE(qm_testing::ui::wait_until([&] { return looping.load(); }, 5s));
  EXPECT_TRUE(win::ui::broadcast_end_session(0));
  main_loop.join();
  EXPECT_EQ(quit_code, 0);
  EXPECT_EQ(log_lines(), std::vector<std::wstring>{L"Logoff 1 1"});
  // One task is still running, which would bring up the question on a sign-out from the menu; at
  // the end of the session it must not.
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

TEST_F(TrayController, UninitializeSignsOutSilentlyAndRemovesTheIcon) {
  g_answers->session_state = sessionState_loggedin;
  round();
  ASSERT_TRUE(icon());
  // TearDown calls `Uninitialize` once more on the same controller, so the method has to accept a
  // second call after the window is gone.
  ui_->run([this] { return static_cast<LRESULT>(controller_->Uninitialize()); });
  EXPECT_EQ(log_lines(), std::vector<std::wstring>{L"Logoff 1 1"});
  EXPECT_FALSE(icon());
  EXPECT_EQ(controller_->IconWindow(), nullptr);
}

}  // namespace
