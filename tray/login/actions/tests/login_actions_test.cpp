// The tray's sign-in and sign-out actions against the cloud emulator, with the real sync manager over
// the user's own folders, the scripted driver in a second process, a recording tray controller and
// the shell's change record:
// namespace key and notifications, the engine's start and stop, the driver's commands, boxes,
// the welcome, and the temporary folder's clean-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/shell/notify/change_notify.h"
#include "platform/shell/shell_item.h"
#include "syncmanager/api/manager/sync_manager_object.h"
#include "syncmanager/api/manager/tests/sync_manager_test_support.h"
#include "tray/login/actions/login.h"
#include "signin/tests/login_test_support.h"
#include "tray/login/session/session.h"
#include "tray/minifilter/minifilter_client.h"
#include "tray/minifilter/tests/minifilter_test_support.h"
#include "tray/traycontroller/tray_controller.h"
#include "tray/traycontroller/tray_notifications.h"
#include "utils/filesystem/copy_remove.h"

namespace {

using qm_login_test::wide;

// One record for the sync manager and the tray controller below, in call order. Tests compare the
// whole vector, which checks the order and also that nothing else was called.
std::vector<std::wstring> g_log;

// The process's real sync manager with its start and stop recorded on the way through; for the
// failing case it can answer a failure without starting.
class CObservedSyncManager : public CSyncManagerImpl {
 public:
  // A failing value makes Initialize return it after the call is logged, without reaching the real
  // engine, whose state then stays at 0.
  HRESULT initialize_failure = S_OK;
  STDMETHOD(Initialize)() override {
    g_log.push_back(L"Initialize");
    return FAILED(initialize_failure) ? initialize_failure : CSyncManagerImpl::Initialize();
  }
  STDMETHOD(Uninitialize)(int reason) override {
    // Logged before the call is passed on. The stop in TearDown lands here too, with reason 0, and
    // the next SetUp clears it.
    g_log.push_back(L"Uninitialize " + std::to_wstring(reason));
    return CSyncManagerImpl::Uninitialize(reason);
  }
};

// Records the notifications it is given, with their texts.
class CRecordingTrayController : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ITrayController {
 public:
  BEGIN_COM_MAP(CRecordingTrayController)
  COM_INTERFACE_ENTRY(ITrayController)
  END_COM_MAP()
  STDMETHOD(Initialize)() override { return S_OK; }
  STDMETHOD(Uninitialize)() override { return S_OK; }
  STDMETHOD(UpdateTrayIcon)() override { return S_OK; }
  // What AddNotification answers after recording.
  static inline HRESULT add_result = S_OK;
  STDMETHOD(AddNotification)(ITrayNotification* notification) override {
    // add_result is static, so it outlives the controller and the test: whoever changes it has to
    // put S_OK back.
    if (FAILED(add_result)) {
      g_log.push_back(L"AddNotification refused");
      return add_result;
    }
    // The getters hand over strings that are freed here with CoTaskMemFree. The notification
    // itself is not kept, only its texts.
    LPWSTR title = nullptr, text = nullptr;
    notification->GetTitle(&title);
    notification->GetText(&text);
    g_log.push_back(std::wstring(L"AddNotification ") + title + L" | " + text);
    CoTaskMemFree(title);
    CoTaskMemFree(text);
    return S_OK;
  }
  STDMETHOD(ShowNotification)(ITrayNotification*) override { return E_NOTIMPL; }
};

// Creates a COM object and returns it by interface. CreateInstance leaves the reference count at
// zero, and QueryInterface takes the first reference. The pointer in made_out owns nothing and is
// good only while some interface pointer still holds the object.
template <class T, class I>
ATL::CComPtr<I> make(T** made_out = nullptr) {
  ATL::CComObject<T>* made = nullptr;
  EXPECT_EQ(ATL::CComObject<T>::CreateInstance(&made), S_OK);
  ATL::CComPtr<I> held;
  made->QueryInterface(win::iid_of<I>(), reinterpret_cast<void**>(&held));
  if (made_out) *made_out = made;
  return held;
}

bool namespace_key(std::wstring& name) {
  // The null value name reads the key's default value, the one RegisterExplorerNamespace writes.
  // False also stands for a key that is not there, which the sign-out tests rely on.
  return win::read_value_text(HKEY_CURRENT_USER, tray_login::k_namespace_key, nullptr, name);
}

int count_events(LONG event) {
  int n = 0;
  // The comparison adds 1 for a match and 0 otherwise. The count runs from the last reset of the
  // record, so a test that looks at the sign-out alone resets it first.
  for (const auto& call : win::shell::recorded_change_notifications()) n += call.event == event;
  return n;
}

// Gives each test a signed-out user, a real sync manager, a recording controller and a minifilter
// client, gathered in parts_. Tests build CLogin from parts_, so the running tray module is not
// consulted. The scripted driver is left to the tests, since one of them needs it absent.
class LoginActions : public qm_login_test::EmulatedSignIn {
 protected:
  void SetUp() override {
    EmulatedSignIn::SetUp();
    std::filesystem::create_directories(folder_ + "/filter");
    ::setenv("QUILLMERE_FLTMGR_DIR", (folder_ + "/filter").c_str(), 1);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // The log, the boxes and the shell's record are global to the process and would otherwise
    // still hold the previous test's entries.
    g_log.clear();
    win::reset_message_boxes();
    win::shell::reset_change_notifications();
    // The shell extension's namespace, as Explorer would find it below the computer folder.
    win::shell::register_namespace(win::guid_from_text("5FA947B5-650A-4374-8A9A-5EFA4F126834"),
                                   [](const std::wstring& rest, win::shell::namespace_item& item) {
                                     // Only the namespace root itself resolves; a path below it is
                                     // answered as not found.
                                     if (!rest.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
                                     item.editing_name = L"Quillmere Drive";
                                     item.attributes = SFGAO_FOLDER;
                                     return S_OK;
                                   });
    // Each test starts the engine from empty task and settings folders.
    CSyncManager::ReleaseInstance();
    // parts_ holds the reference; sync_manager_ is a plain pointer to the same object, kept so
    // that a test can set initialize_failure.
    parts_.sync_manager = make<CObservedSyncManager, ISyncManager>(&sync_manager_);
    parts_.sync_manager->SetCallback(&engine_events_);
    parts_.controller = make<CRecordingTrayController, ITrayController>();
    // Made last because the client is constructed over the sync manager.
    parts_.minifilter = std::make_shared<CQMMinifilterClient>(parts_.sync_manager);
  }
  void TearDown() override {
    // The client stops before the engine it was built over. The callback is taken away only after
    // the engine's stop, so the stop is still recorded, and before engine_events_ goes away with
    // the fixture.
    if (parts_.minifilter) parts_.minifilter->Stop();
    if (parts_.sync_manager) {
      parts_.sync_manager->Uninitialize(0);
      parts_.sync_manager->SetCallback(nullptr);
    }
    // Done before the base class's TearDown, while the user is still signed in. A folder that
    // cannot be removed does not fail the test.
    if (vfs::quillmere()->logged_in()) {
      std::error_code ignored;
      std::filesystem::remove_all(win::host_path(CSyncManager::GetUserSettingsDirectory()), ignored);
    }
    // Releases the COM references before CoUninitialize runs below.
    parts_ = {};
    CSyncManager::ReleaseInstance();
    win::shell::register_namespace(win::guid_from_text("5FA947B5-650A-4374-8A9A-5EFA4F126834"), nullptr);
    ::unsetenv("QUILLMERE_FLTMGR_DIR");
    CoUninitialize();
    EmulatedSignIn::TearDown();
  }

  // Runs the whole sign-in, with the pre-login and post-login actions, and gives back its final
  // result.
  HRESULT sign_in(CLogin& login) {
    login.LoadSettings(0, 1);
    login.SetLogin(wide(user));
    login.SetPassword(wide(password));
    login.Login(0);
    return login.GetLastResult();
  }
  std::vector<std::wstring> boxes() const {
    std::vector<std::wstring> out;
    for (const auto& box : win::recorded_message_boxes()) out.push_back(box.text);
    return out;
  }

  // The engine has finished its start (it starts on a thread of its own) and says it is ready.
  bool engine_ready(int starts) {
    // Starting at -1 keeps an unanswered GetState from passing as ready. The starts argument
    // counts OnInitialized over the whole test, not since the last sign-in, so a second start
    // waits for 2.
    int state = -1;
    return engine_events_.await("OnInitialized", starts) && SUCCEEDED(parts_.sync_manager->GetState(&state)) &&
           state == 1;
  }
  int engine_state() {
    // Comes back as -1 if the manager does not fill it in, which differs from 0 (stopped) and 1
    // (ready).
    int state = -1;
    parts_.sync_manager->GetState(&state);
    return state;
  }

  manager_test::recording_callback engine_events_;
  tray_login_parts parts_;
  CObservedSyncManager* sync_manager_ = nullptr;
};

TEST_F(LoginActions, SignInAnnouncesTheDriveStartsTheEngineAndTheDriverAndWelcomesOnce) {
  // Has to exist before the sign-in, because OnPostLogin connects to the driver during it;
  // otherwise a box would appear and the check for no boxes would fail.
  qm_minifilter_test::scripted_driver driver;
  CLogin login(parts_);
  ASSERT_EQ(sign_in(login), S_OK) << utils::wstring_to_utf8(login.GetErrorMessage().GetString());

  std::wstring name;
  ASSERT_TRUE(namespace_key(name));
  EXPECT_EQ(name, L"Quillmere Drive");
  // The update comes from writing the namespace key after the sign-in, the removed and added pair
  // from the refresh before it. A count of 2 would mean that an action ran twice.
  EXPECT_EQ(count_events(SHCNE_UPDATEITEM), 1);
  EXPECT_EQ(count_events(SHCNE_DRIVEREMOVED), 1);
  EXPECT_EQ(count_events(SHCNE_DRIVEADD), 1);
  const auto calls = win::shell::recorded_change_notifications();
  for (const auto& call : calls) {
    if (call.event == SHCNE_UPDATEITEM) {
      EXPECT_EQ(call.flags, SHCNF_PATHW | SHCNF_FLUSHNOWAIT);
    }
    if (call.event == SHCNE_DRIVEREMOVED || call.event == SHCNE_DRIVEADD) {
      EXPECT_EQ(call.flags, SHCNF_IDLIST | SHCNF_FLUSH | SHCNF_NOTIFYRECURSIVE);
    }
  }
  EXPECT_EQ(driver.commands().size(), 2u) << "the Save As folder, then the root";
  const std::wstring welcome =
      L"AddNotification Quillmere Drive | Thank you for choosing Quillmere. Click here to open the Sync and Backup "
      L"manager, where you can schedule a new backup or synchronization task.";
  // The order matters: the engine is started before the welcome is handed to the controller.
  EXPECT_EQ(g_log, (std::vector<std::wstring>{L"Initialize", welcome}));
  EXPECT_EQ(CLoginSettings().FirstLogin.GetValue(), 0u);
  EXPECT_TRUE(boxes().empty());
  // The engine starts on its own thread, so the Save As task may be asked for only once it has
  // reported ready.
  ASSERT_TRUE(engine_ready(1));
  ATL::CComPtr<ISyncManagerSaveAsBinding> save_as;
  EXPECT_EQ(parts_.sync_manager->GetSaveAsBinding(win::iid_of<ISyncManagerSaveAsBinding>(),
                                                  reinterpret_cast<void**>(&save_as)),
            S_OK)
      << "the started engine has the user's Save As task";

  // The next sign-in of the same user welcomes nobody.
  login.Logoff(0);
  ASSERT_EQ(login.GetLastResult(), S_OK) << utils::wstring_to_utf8(login.GetErrorMessage().GetString());
  // Drops the sign-out's "Uninitialize 3", so the comparison below sees the second sign-in alone.
  g_log.clear();
  EXPECT_EQ(engine_state(), 0);
  ASSERT_EQ(sign_in(login), S_OK);
  // FirstLogin is 0 by now, so OnPostLogin returns without making a welcome.
  EXPECT_EQ(g_log, (std::vector<std::wstring>{L"Initialize"}));
  EXPECT_TRUE(engine_ready(2)) << "the engine starts again";
}

TEST_F(LoginActions, WithoutTheDriverTheBoxShowsItsCodeAndTheSignInGoesOn) {
  // No scripted driver exists in this test, so the client's start fails. The code in the box,
  // 80070002, is the HRESULT form of Win32 error 2, file not found.
  CLogin login(parts_);
  EXPECT_EQ(sign_in(login), S_OK);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0],
            L"Error occurred while trying to connect to Quillmere filesystem minifilter driver.\nError code: 80070002");
  EXPECT_EQ(win::recorded_message_boxes()[0].caption, L"Quillmere Drive");
  EXPECT_EQ(win::recorded_message_boxes()[0].style, MB_OK) << "a plain box";
  EXPECT_TRUE(vfs::quillmere()->logged_in());
  EXPECT_TRUE(engine_ready(1)) << "the engine runs without the driver";
}

TEST_F(LoginActions, AnEngineThatDoesNotStartFailsTheSignIn) {
  qm_minifilter_test::scripted_driver driver;
  // The box shows this code as 8000FFFF, while the caller gets the plain E_FAIL that OnPostLogin
  // returns for a failed start.
  sync_manager_->initialize_failure = E_UNEXPECTED;
  CLogin login(parts_);
  EXPECT_EQ(sign_in(login), E_FAIL);
  EXPECT_EQ(std::wstring(login.GetErrorMessage().GetString()), L"One or more post-login actions failed.");
  EXPECT_EQ(boxes(), (std::vector<std::wstring>{L"Error occurred while trying to start Sync Manager.\nError code: 8000FFFF"}));
  EXPECT_EQ(g_log, (std::vector<std::wstring>{L"Initialize"})) << "neither the driver nor the welcome";
  // The sign-in ended before the welcome, so the first sign-in is still due.
  EXPECT_EQ(CLoginSettings().FirstLogin.GetValue(), 1u);
  EXPECT_EQ(engine_state(), 0);
}

// A welcome the controller refuses fails the sign-in, whatever the refusal, and the welcome stays
// due for the next sign-in.
TEST_F(LoginActions, ARefusedWelcomeFailsTheSignInAndStaysDue) {
  qm_minifilter_test::scripted_driver driver;
  int starts = 0;
  // OnPostLogin returns the controller's own code, and the sign-in turns both codes into the same
  // E_FAIL and message. The second round also shows that the welcome is offered again after a
  // refusal.
  for (HRESULT refusal : {E_NOTIMPL, E_OUTOFMEMORY}) {
    SCOPED_TRACE(refusal);
    CRecordingTrayController::add_result = refusal;
    g_log.clear();
    CLogin login(parts_);
    EXPECT_EQ(sign_in(login), E_FAIL);
    EXPECT_EQ(std::wstring(login.GetErrorMessage().GetString()), L"One or more post-login actions failed.");
    EXPECT_EQ(g_log, (std::vector<std::wstring>{L"Initialize", L"AddNotification refused"}));
    EXPECT_EQ(CLoginSettings().FirstLogin.GetValue(), 1u);
    // Restored before the ASSERT below, which would leave the test on failure and carry the
    // refusal into later tests.
    CRecordingTrayController::add_result = S_OK;
    // The client library's session stays; its owner signs out again.
    ASSERT_TRUE(engine_ready(++starts));
    // Signs out so that the next round starts from a fresh sign-in; starts goes from 1 to 2 with
    // the engine's second start.
    login.Logoff(0);
  }
}

TEST_F(LoginActions, SignOutStopsTheEngineWithItsReasonAndRemovesTheDrive) {
  for (BOOL reboot : {FALSE, TRUE}) {
    SCOPED_TRACE(reboot);
    qm_minifilter_test::scripted_driver driver;
    CLogin login(parts_);
    ASSERT_EQ(sign_in(login), S_OK);
    // FALSE and TRUE count as 0 and 1, so the first round waits for one start and the second for
    // two.
    ASSERT_TRUE(engine_ready(1 + reboot));
    g_log.clear();
    // From here the record holds only the sign-out: one update from removing the key and one
    // removed event from the refresh.
    win::shell::reset_change_notifications();
    login.SetReboot(reboot);
    login.Logoff(0);
    EXPECT_EQ(login.GetLastResult(), S_OK);
    EXPECT_EQ(g_log, (std::vector<std::wstring>{reboot ? L"Uninitialize 4" : L"Uninitialize 3"}));
    EXPECT_EQ(engine_state(), 0) << "the engine has stopped";
    EXPECT_EQ(engine_events_.lifecycle_calls().back(), "OnUninitialized");
    std::wstring name;
    EXPECT_FALSE(namespace_key(name));
    EXPECT_EQ(count_events(SHCNE_UPDATEITEM), 1);
    EXPECT_EQ(count_events(SHCNE_DRIVEREMOVED), 1);
    std::string status;
    // Sent after the sign-out has stopped the client: no answer and a status other than zero show
    // that nobody is listening any more.
    EXPECT_TRUE(driver.send(qm_minifilter_test::driver_message(7, 2064), &status).empty());
    EXPECT_NE(status, "00000000") << "the client has let go of the port";
    // Removing entries that are gone already answers the missing key.
    EXPECT_EQ(CLogin::RemoveExplorerNamespaceEntries(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  }
}

// The session's sign-out over these actions, for an account whose drive has no name: its
// namespace entry was never written, so the sign-out finds nothing to remove, and it did happen.
TEST_F(LoginActions, TheSessionsSignOutOfAnAccountWithoutADriveNameIsDoneAndShowsNothing) {
  qm_testing::account_settings nameless;
  nameless.user_name = "nameless@example.com";
  nameless.password = "nameless secret";
  nameless.drive_name = "";
  emulator_.add_account(nameless);
  qm_minifilter_test::scripted_driver driver;
  // The session makes its login object through MakeLogin, so the factory is the way to give it
  // this fixture's parts. It captures the fixture and has to be taken out again before the test
  // ends.
  SetLoginFactory([this] { return std::make_unique<CLogin>(parts_); });
  ATL::CComPtr<ISession> session;
  ASSERT_EQ(CreateTraySession(&session), S_OK);
  ASSERT_EQ(session->LoginSilent(ATL::CComBSTR(L"nameless@example.com"), ATL::CComBSTR(L"nameless secret")), S_OK);
  std::wstring name;
  EXPECT_FALSE(namespace_key(name)) << "an empty drive name is not written";
  ASSERT_TRUE(engine_ready(1));
  win::reset_message_boxes();
  g_log.clear();
  // The first round uses the sign-in made above. The second finds the user signed out, signs in
  // again and waits for the engine's second start.
  for (LONG silent : {0, 1}) {
    SCOPED_TRACE(silent);
    if (!vfs::quillmere()->logged_in()) {
      ASSERT_EQ(session->LoginSilent(ATL::CComBSTR(L"nameless@example.com"), ATL::CComBSTR(L"nameless secret")), S_OK);
      ASSERT_TRUE(engine_ready(2));
    }
    // Only the sign-out's boxes count here.
    win::reset_message_boxes();
    // Removing the key answers ERROR_FILE_NOT_FOUND here, and OnPostLogoff does not count that as
    // a failure, so both the silent and the ordinary sign-out give S_OK.
    EXPECT_EQ(session->Logoff(silent, 0), S_OK);
    EXPECT_TRUE(boxes().empty()) << (boxes().empty() ? "" : utils::wstring_to_utf8(boxes()[0]));
    EXPECT_EQ(CSessionImpl::StoredState(), sessionState_loggedoff);
    EXPECT_FALSE(vfs::quillmere()->logged_in());
    EXPECT_EQ(engine_state(), 0) << "the engine has stopped";
    win::reset_message_boxes();
  }
  // Brings back the default factory, whose CLogin objects use the tray module, before the fixture
  // captured above is destroyed.
  SetLoginFactory(nullptr);
  session.Release();
  // The stored state outlives the session object, so it is left as signed out for later tests.
  CSessionImpl::SetStoredState(sessionState_loggedoff);
}

TEST_F(LoginActions, TheTemporaryFolderKeepsTheLoggerTheSaveAsFolderRecentPlaylistsAndOtherFiles) {
  // A fixed time for both the clock and the file times makes the ages exact to the second, however
  // long the test takes to run.
  constexpr std::int64_t now = 1784037600;
  tray_login::set_clock([] { return now; });
  const win::path temp = vfs::get_temp_directory().get();
  const std::filesystem::path host = win::host_path(temp);
  struct row {
    const char* name;
    bool folder;
    std::int64_t age;  // seconds before now; files only
    bool kept;
  };
  // The ages 259199, 259200 and 259201 stand on both sides of the three-day limit, and only the
  // last is removed. "SA2" shows that the whole folder name is compared, "Logger" and "exact.M3U"
  // that case does not matter, and "tmp.~qmtmp.txt" that only the last extension counts.
  const row rows[] = {
      {"old session", true, 0, false},        {"Logger", true, 0, true},
      {"sa", true, 0, true},                  {"SA2", true, 0, false},
      {"upload.~QMTMP", false, 10, false},    {"list.m3u", false, 259201, false},
      {"exact.M3U", false, 259200, true},     {"young.m3u", false, 259199, true},
      {"notes.txt", false, 999999, true},     {"tmp.~qmtmp.txt", false, 10, true},
  };
  for (const row& r : rows) {
    if (r.folder) {
      // The nested folder and file make sure that the removal has to take a whole tree, not just
      // an empty folder.
      std::filesystem::create_directories(host / r.name / "inner");
      std::ofstream(host / r.name / "inner" / "f.bin") << "x";
    } else {
      std::ofstream(host / r.name) << "x";
      // Set after the stream has closed, since writing the file would give it the present time
      // again.
      utils::filesystem::set_file_modification_time(temp / win::path(utils::utf8_to_wstring(r.name)), now - r.age);
    }
  }
  EXPECT_EQ(CLogin::CleanTempFolder(), S_OK);
  for (const row& r : rows) EXPECT_EQ(std::filesystem::exists(host / r.name), r.kept) << r.name;
  // Puts the system's clock back, because the replacement is global to the process.
  tray_login::set_clock(nullptr);
}

}  // namespace
