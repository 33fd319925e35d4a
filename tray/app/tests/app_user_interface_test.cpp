// The user-interface object: opening a cloud folder through the desktop's namespace (parsed, the
// root explored, an item opened by its menu's default verb, the sign-in waited for, the hidden root,
// the error boxes), the sync manager window and plain notifications.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "client/transport/tests/transport_sandbox.h"
#include "client/vfs/entry_points.h"
#include "platform/core/text.h"
#include "platform/shell/context_menu.h"
#include "platform/shell/shell_execute.h"
#include "platform/shell/shell_execute_ex.h"
#include "platform/shell/shell_folder.h"
#include "platform/shell/shell_item.h"
#include "platform/ui/messages.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "tray/app/tests/scripted_sync_manager.h"
#include "tray/app/tray_module.h"
#include "tray/app/user_interface.h"
#include "utils/filesystem/filesystem.h"
#include "tray/traycontroller/tray_controller.h"
#include "tray/traycontroller/tray_notifications.h"
#include "utils/settings/settings_groups.h"
#include "utils/settings/tests/settings_test_support.h"

namespace {

// The same GUID stands in braces as the last part of kRoot. SetUp registers the namespace under
// this class, so the two must change together or parsing kRoot no longer reaches the test's
// callback.
constexpr CLSID k_cloud_class = win::guid_from_text("5FA947B5-650A-4374-8A9A-5EFA4F126834");
constexpr wchar_t kRoot[] = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";

// Polls a condition another thread changes, with a bound far above what a passing run takes.
template <class Condition>
bool wait_for(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    // At the deadline the condition is read once more, so a change that lands during the last
    // sleep still counts. A timeout only returns false; the caller has to assert on it or check
    // the outcome afterwards.
    if (std::chrono::steady_clock::now() > end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The session: its state, and a sign-in that moves it as the test says.
class CScriptedSession : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ATL::IDispatchImpl<ISession> {
 public:
  BEGIN_COM_MAP(CScriptedSession)
  COM_INTERFACE_ENTRY(ISession)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  static inline std::atomic<int> state{sessionState_loggedin};
  // The state that Login leaves behind: loggedoff plays a cancelled sheet, login_in_progress a
  // sign-in that completes later. These members are static because the module makes the session
  // object itself and a test has no pointer to it, and atomic because a test's thread and the code
  // under test use them at the same time.
  static inline std::atomic<int> after_login{sessionState_loggedin};
  static inline std::atomic<int> logins{0};
  STDMETHOD(Login)(LONG_PTR) override {
    ++logins;
    // Login answers S_OK whatever state it leaves, so a caller learns of a cancel only by asking
    // for the state afterwards.
    state = after_login.load();
    return S_OK;
  }
  STDMETHOD(Login2)(LONG_PTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(Relogin)(LONG_PTR) override { return E_NOTIMPL; }
  STDMETHOD(LoginSilent)(BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(Logoff)(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(GetState)(tagSessionState* out) override {
    *out = static_cast<tagSessionState>(state.load());
    return S_OK;
  }
  STDMETHOD(Autologin)(LONG) override { return E_NOTIMPL; }
  STDMETHOD(StopAutologin)() override { return E_NOTIMPL; }
  STDMETHOD(ForgotPassword)(LONG_PTR, LPWSTR) override { return E_NOTIMPL; }
};

// Stands in for the tray controller and keeps each added notification as "title|text", so a test
// can compare plain strings.
class CNotificationList : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ITrayController {
 public:
  BEGIN_COM_MAP(CNotificationList)
  COM_INTERFACE_ENTRY(ITrayController)
  END_COM_MAP()
  STDMETHOD(Initialize)() override { return S_OK; }
  STDMETHOD(Uninitialize)() override { return S_OK; }
  STDMETHOD(UpdateTrayIcon)() override { return S_OK; }
  STDMETHOD(AddNotification)(ITrayNotification* notification) override {
    // Both getters hand over strings that this method owns and frees with CoTaskMemFree, after
    // they are copied into the list. An empty title still gives a line, such as "|Backup done".
    LPWSTR title = nullptr, text = nullptr;
    notification->GetTitle(&title);
    notification->GetText(&text);
    added.push_back(std::wstring(title) + L"|" + text);
    CoTaskMemFree(title);
    CoTaskMemFree(text);
    return S_OK;
  }
  STDMETHOD(ShowNotification)(ITrayNotification*) override { return E_NOTIMPL; }
  std::vector<std::wstring> added;
};

// Starts from the default parts and replaces just the creation of the session, so the rest of the
// module is put together as usual.
tray_module_parts SessionParts() {
  tray_module_parts parts = tray_module_parts::defaults();
  parts.create_session = [](ISession** out) -> HRESULT {
    // CreateInstance returns an object with a reference count of zero. The QueryInterface below
    // takes the first reference, which passes to the caller through out.
    ATL::CComObject<CScriptedSession>* made = nullptr;
    ATL::CComObject<CScriptedSession>::CreateInstance(&made);
    return made->QueryInterface(win::iid_of<ISession>(), reinterpret_cast<void**>(out));
  };
  return parts;
}

class UserInterface : public qm_test::SettingsTest {
 protected:
  // A member of the fixture, and gtest builds a new fixture for each test, so the module's lock
  // count and tray controller do not carry over from one test to the next.
  CQuillmere_TrayModule module{SessionParts()};
  // Static so that the namespace callback can read it without a capture. It is read at each parse
  // of the root, so a test can change it after SetUp has registered the callback.
  static inline SFGAOF root_attributes = SFGAO_FOLDER;

  void SetUp() override {
    qm_test::SettingsTest::SetUp();
    CoInitialize(nullptr);  // as the tray's threads are
    win::reset_message_boxes();
    win::shell::reset_shell_executes();
    win::shell::reset_folder_openings();
    // The scripted session's statics outlive a test, so they are put back here; otherwise a test
    // that ends signed out would make the next one start with a sign-in.
    CScriptedSession::state = sessionState_loggedin;
    CScriptedSession::after_login = sessionState_loggedin;
    CScriptedSession::logins = 0;
    // The pause runs while ShowFolder waits for a sign-in. An empty one adds no delay, and a test
    // can put in its own to learn that the wait has begun.
    CUserInterface::SetSessionPause([] {});
    root_attributes = SFGAO_FOLDER;
    // Answers for names below the cloud class. The text after the class's own part arrives in
    // rest: empty for the root, "\Photos" for a folder in it.
    win::shell::register_namespace(k_cloud_class, [](const std::wstring& rest, win::shell::namespace_item& out) {
      if (rest.empty()) {
        out = {L"Quillmere", root_attributes};
        return S_OK;
      }
      // Just these two folders exist. Any other name fails as file not found, which is 0x80070002
      // in the error box that the parse failure test expects.
      if (rest != L"\\Photos" && rest != L"\\Photos\\2026") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      // The display name is the part after the last backslash, so "\Photos\2026" is shown as
      // "2026".
      out = {rest.substr(rest.find_last_of(L'\\') + 1), SFGAO_FOLDER};
      return S_OK;
    });
  }
  void TearDown() override {
    // The interface objects are released while COM is still initialized and the module still
    // exists, so this must stay ahead of CoUninitialize.
    held_.clear();
    CUserInterface::SetSessionPause(nullptr);
    win::shell::register_namespace(k_cloud_class, nullptr);
    CoUninitialize();
    qm_test::SettingsTest::TearDown();
  }

  // A new object, held until the test ends.
  ATL::CComObject<CUserInterface>& MakeInterface() {
    ATL::CComObject<CUserInterface>* made = nullptr;
    ATL::CComObject<CUserInterface>::CreateInstance(&made);
    // The object starts with a reference count of zero, and this pointer takes the first
    // reference. The returned C++ reference is valid until held_ is cleared.
    held_.push_back(ATL::CComPtr<IUserInterface>(made));
    return *made;
  }
  std::vector<ATL::CComPtr<IUserInterface>> held_;

  // What the opening did: explored names and opened folders.
  static std::vector<std::wstring> opened() {
    // Lists the explored names first and the opened folders after them, whatever order they
    // happened in. Records add up until they are reset, so a loop over cases that open something
    // must reset both kinds before each case.
    std::vector<std::wstring> lines;
    for (const auto& call : win::shell::recorded_shell_execute_exs()) {
      // The mask and show values are checked here, so each test that calls opened() also checks
      // how the shell was called.
      EXPECT_EQ(call.mask, 0x440u);
      EXPECT_EQ(call.show, SW_SHOWNORMAL);
      lines.push_back(call.verb + L" " + call.file);
    }
    for (const auto& opening : win::shell::recorded_folder_openings()) lines.push_back(L"open " + opening.folder);
    return lines;
  }
  static std::vector<std::wstring> boxes() {
    // Each box becomes "style caption: text" with the style in decimal, for example "48 Quillmere:
    // ...", so one string comparison covers all three.
    std::vector<std::wstring> lines;
    for (const auto& box : win::recorded_message_boxes())
      lines.push_back(std::to_wstring(box.style) + L" " + box.caption + L": " + box.text);
    return lines;
  }
};

struct show_folder_case {
  const char* name;
  const wchar_t* path;  // null for none
  HRESULT result;
  std::vector<std::wstring> opened;
};

// A null and an empty path both explore the root. Otherwise the leading slashes of either kind are
// dropped and one backslash joins the rest to the root: "/Photos\2026" becomes the root followed
// by "\Photos\2026".
TEST_F(UserInterface, ShowFolderExploresTheRootOrRunsTheItemsDefaultVerb) {
  const std::wstring root = kRoot;
  const std::vector<show_folder_case> cases = {
      {"no path", nullptr, S_OK, {L"explore " + root}},
      {"an empty path", L"", S_OK, {L"explore " + root}},
      {"a folder", L"Photos", S_OK, {L"open " + root + L"\\Photos"}},
      {"leading slashes", L"\\\\//\\Photos", S_OK, {L"open " + root + L"\\Photos"}},
      {"a deeper folder", L"/Photos\\2026", S_OK, {L"open " + root + L"\\Photos\\2026"}},
  };
  for (const auto& c : cases) {
    win::shell::reset_shell_executes();
    win::shell::reset_folder_openings();
    ATL::CComObject<CUserInterface>& ui = MakeInterface();
    ATL::CComBSTR path(c.path);
    // Null is passed as null and L"" as an empty BSTR, so the two inputs are tested apart.
    EXPECT_EQ(ui.ShowFolder(c.path ? path.m_str : nullptr, userInterfaceShowFolderMode_show_error, FALSE), c.result)
        << c.name;
    EXPECT_EQ(opened(), c.opened) << c.name;
  }
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(CScriptedSession::logins, 0);
}

TEST_F(UserInterface, ASeparateThreadAnswersAtOnceAndOpensTheFolderThere) {
  ATL::CComObject<CUserInterface>& ui = MakeInterface();
  ATL::CComBSTR path(L"Photos");
  // The sign-in is still under way when the call returns; the thread waits for it.
  CScriptedSession::state = sessionState_login_in_progress;
  // Static so that the pause can set it without a capture. It is set to false on the next line
  // because the value would otherwise survive a repeated run of the test in the same process.
  static std::atomic<bool> waiting;
  waiting = false;
  CUserInterface::SetSessionPause([] { waiting = true; });
  // Taken after the interface object is made, so the lock which that object holds is already in
  // the base count and the difference is the thread's alone.
  const LONG locks = ATL::_pAtlModule->GetLockCount();
  EXPECT_EQ(ui.ShowFolder(path, userInterfaceShowFolderMode_none, TRUE), S_OK);
  // On a loaded machine the waiting thread's start and its looks at the session can lag by
  // seconds: the bounds are far from what a passing run takes.
  ASSERT_TRUE(wait_for([] { return waiting.load(); })) << "the thread waits for the sign-in";
  EXPECT_TRUE(opened().empty());
  // The waiting thread holds the module, so the module cannot end under it: its own hold besides
  // the objects it holds while it waits, its progress window's and the session's. (Counted before
  // the thread waits, those may not be made yet.)
  EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), locks + 3);
  CScriptedSession::state = sessionState_loggedin;
  // Waits for both facts, because the opening is recorded before the thread lets the module go.
  // The result is not used: after a timeout the two expectations below show which part is missing.
  wait_for([&] { return !win::shell::recorded_folder_openings().empty() && ATL::_pAtlModule->GetLockCount() == locks; });
  EXPECT_EQ(opened(), std::vector<std::wstring>{L"open " + std::wstring(kRoot) + L"\\Photos"});
  EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), locks) << "the thread lets the module go when it ends";
}

TEST_F(UserInterface, SignedOutTheSignInComesFirstAndItsCancelOpensNothing) {
  ATL::CComObject<CUserInterface>& ui = MakeInterface();
  ATL::CComBSTR path(L"Photos");
  CScriptedSession::state = sessionState_loggedoff;
  CScriptedSession::after_login = sessionState_loggedoff;  // the user cancels the sheet
  // The scripted Login succeeds but leaves the state signed out, and ShowFolder turns that into
  // E_ABORT.
  EXPECT_EQ(ui.ShowFolder(path, userInterfaceShowFolderMode_none, FALSE), E_ABORT);
  EXPECT_EQ(CScriptedSession::logins, 1);
  EXPECT_TRUE(opened().empty());
  // Signing in (in progress, then in) opens the folder.
  CScriptedSession::after_login = sessionState_login_in_progress;
  // This thread changes the state only after it has seen login_in_progress, which Login sets.
  // Signing in earlier could let ShowFolder find a signed-in session and skip Login, and the count
  // of two below would fail.
  std::thread finish([] {
    while (CScriptedSession::state != sessionState_login_in_progress) std::this_thread::yield();
    // Leaves the session in progress for a moment, so that ShowFolder has time to meet that state
    // and wait in it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CScriptedSession::state = sessionState_loggedin;
  });
  EXPECT_EQ(ui.ShowFolder(path, userInterfaceShowFolderMode_none, FALSE), S_OK);
  finish.join();
  // One sign-in from the cancelled call and one from this call; waiting through the progress state
  // starts no further one.
  EXPECT_EQ(CScriptedSession::logins, 2);
  EXPECT_EQ(opened(), std::vector<std::wstring>{L"open " + std::wstring(kRoot) + L"\\Photos"});
}

// The root is hidden in one of two ways: by the user's setting when by_setting is true, otherwise
// by the non-enumerated attribute that the namespace reports for it.
struct hidden_case {
  const char* name;
  bool by_setting;
  int mode;
  bool warned;
};

// A hidden root counts as success: ShowFolder returns S_OK in each row although nothing opens.
// Mode 3, which lies above the named modes, warns just as none does.
TEST_F(UserInterface, AHiddenRootIsNotOpenedAndWarnsOnlyOutsideTheQuietModes) {
  const std::vector<hidden_case> cases = {
      {"setting, none", true, userInterfaceShowFolderMode_none, true},
      {"setting, silent", true, userInterfaceShowFolderMode_silent, false},
      {"setting, show_error", true, userInterfaceShowFolderMode_show_error, false},
      {"setting, above 2", true, 3, true},
      {"flag, none", false, userInterfaceShowFolderMode_none, true},
      {"flag, silent", false, userInterfaceShowFolderMode_silent, false},
  };
  const std::wstring warning =
      L"48 Quillmere: Quillmere root folder is hidden and cannot be shown.\nTo hide/unhide the root folder open "
      L"Quillmere tray menu > Settings > General.";
  for (const auto& c : cases) {
    win::reset_message_boxes();
    SetHideRootSetting(c.by_setting ? TRUE : FALSE);
    // Exactly one cause is active in each row, so neither check can pass on the strength of the
    // other.
    root_attributes = c.by_setting ? SFGAO_FOLDER : SFGAO_FOLDER | SFGAO_NONENUMERATED;
    ATL::CComObject<CUserInterface>& ui = MakeInterface();
    EXPECT_EQ(ui.ShowFolder(nullptr, static_cast<tagUserInterfaceShowFolderMode>(c.mode), FALSE), S_OK) << c.name;
    EXPECT_TRUE(opened().empty()) << c.name;
    EXPECT_EQ(boxes(), c.warned ? std::vector<std::wstring>{warning} : std::vector<std::wstring>{}) << c.name;
  }
}

TEST_F(UserInterface, AParseFailureShowsItsErrorOutsideTheSilentMode) {
  ATL::CComObject<CUserInterface>& ui = MakeInterface();
  ATL::CComBSTR path(L"Missing");
  // The silent mode holds back the box alone; the caller gets the same error code as in the other
  // mode.
  EXPECT_EQ(ui.ShowFolder(path, userInterfaceShowFolderMode_silent, FALSE), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(ui.ShowFolder(path, userInterfaceShowFolderMode_none, FALSE), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(boxes(), std::vector<std::wstring>{L"16 Quillmere: Error 0x80070002 occured in 'ShowFolder : "
                                                L"SHGetDesktopFolder'. Please contact Quillmere support."});
  // The root explored with a failing shell: its own text, with the name.
  win::reset_message_boxes();
  // Makes the next shell call fail with code 2. The box shows that code as 0x00000002, while
  // ShowFolder itself returns E_FAIL.
  win::shell::script_shell_execute({2});
  EXPECT_EQ(ui.ShowFolder(nullptr, userInterfaceShowFolderMode_show_error, FALSE), E_FAIL);
  EXPECT_EQ(boxes(), std::vector<std::wstring>{L"16 Quillmere: Error 0x00000002 occured in 'ShowFolder : ShellExecute' "
                                                L"DisplaName = " + std::wstring(kRoot) +
                                                L"'. Please contact Quillmere support."});
  // A failed call is recorded too. The records have not been reset since SetUp, so a size of one
  // also shows that the two parse failures above started nothing.
  EXPECT_TRUE(opened().size() == 1) << "the failed call is the only one";
  EXPECT_TRUE(win::shell::recorded_folder_openings().empty());
}

TEST_F(UserInterface, TheSyncWindowAndNotificationsGoToTheirOwners) {
  // Lives on the test's stack, so it must outlast the interface object that is given its address.
  struct showing_manager : tray_test::sync_manager {
    std::vector<BOOL> shown;
    STDMETHOD(ShowSyncManager)(BOOL select) override {
      shown.push_back(select);
      // ShowSyncWindow is still expected to return S_OK, which shows that the manager's failure
      // does not reach the caller.
      return E_UNEXPECTED;  // not reported
    }
  } manager;
  ATL::CComObject<CNotificationList>* controller = nullptr;
  ATL::CComObject<CNotificationList>::CreateInstance(&controller);
  // The module's smart pointer takes the first reference and keeps the controller alive. The raw
  // pointer is good until the Release at the end, so the list is read before that.
  module.m_spTrayController = controller;
  ATL::CComObject<CUserInterface>& ui = MakeInterface();
  ui.SetSyncManager(&manager);
  EXPECT_EQ(ui.ShowSyncWindow(syncWindowSelect_first), S_OK);
  EXPECT_EQ(ui.ShowSyncWindow(syncWindowSelect_last_added), S_OK);
  EXPECT_EQ(ui.ShowSyncWindow(syncWindowSelect_none), S_OK);
  // The manager receives TRUE for last_added alone.
  EXPECT_EQ(manager.shown, (std::vector<BOOL>{FALSE, TRUE, FALSE})) << "first is shown like none";
  EXPECT_EQ(ui.ShowTrayNotification(nullptr, ATL::CComBSTR(L"text")), E_INVALIDARG);
  EXPECT_EQ(ui.ShowTrayNotification(ATL::CComBSTR(L"title"), nullptr), E_INVALIDARG);
  ATL::CComBSTR empty(L"");
  EXPECT_EQ(ui.ShowTrayNotification(empty, ATL::CComBSTR(L"Backup done")), S_OK);
  // One entry after three calls: a null title or text is refused before anything is added, while
  // an empty title is accepted.
  EXPECT_EQ(controller->added, std::vector<std::wstring>{L"|Backup done"});
  held_.clear();  // before the manager on this stack
  module.m_spTrayController.Release();
}

// The account pages on the real object, signed in at the emulator: the upgrade page asks the
// service for link type 0 and every other page for 1; only an http or https address goes to the
// shell, so a path or a program that the service names is never started.
TEST_F(UserInterface, AccountPagesAskForTheirLinkTypeAndOpenOnlyWebAddresses) {
  qm_transport_test::session_holder_scope holder;
  qm_testing::cloud_emulator emulator;
  qm_testing::account_settings account;
  account.user_name = "ann@example.com";
  account.password = "account secret";
  emulator.add_account(account);
  emulator.start();
  utils::filesystem::create_directories(vfs::get_temp_directory().get());
  vfs::proxy_settings proxy;
  vfs::connection_settings connection;
  // Points the client at the emulator, which is started first because its address is needed here.
  connection.ApiAddress = emulator.base_address();
  vfs::quillmere()->login("ann@example.com", "account secret", proxy, connection, boost::shared_ptr<vfs::login_callback>());
  ATL::CComObject<CUserInterface>& user_interface = MakeInterface();
  const struct {
    const char* name;
    tagAccountWindowPages page;
    const char* link;  // what the service answers for the type asked
    const char* type;
    HRESULT result;
  } rows[] = {
      {"upgrade, https", qmAccountPage_upgrade, "https://example.com/upgrade", "0", S_OK},
      {"info, http", qmAccountPage_info, "http://example.com/info", "1", S_OK},
      {"settings, capital scheme", qmAccountPage_settings, "HTTPS://example.com/settings", "1", S_OK},
      {"a program", qmAccountPage_info, "C:\\Windows\\System32\\calc.exe", "1", E_FAIL},
      {"a file address", qmAccountPage_upgrade, "file:///C:/Windows/System32/calc.exe", "0", E_FAIL},
      {"a scheme alone", qmAccountPage_info, "https://", "1", E_FAIL},
      {"a scheme inside", qmAccountPage_info, "run https://example.com", "1", E_FAIL},
      {"nothing", qmAccountPage_upgrade, "", "0", E_FAIL},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The link is stored under the expected type alone, and the recorded request shows which type
    // the page really asked for.
    emulator.set_account_link(std::stoll(r.type), r.link);
    // Drops the requests of the login and of earlier rows, so the list compared below holds this
    // call's alone.
    emulator.clear_requests();
    win::shell::reset_shell_executes();
    EXPECT_EQ(user_interface.ShowAccountWindow(r.page), r.result);
    std::vector<std::string> types;
    for (const auto& request : emulator.requests())
      if (request.path == "users/link.json") types.push_back(request.args.at("type"));
    // Comparing the whole list also proves that the page asked exactly once, even when the link
    // was then refused.
    EXPECT_EQ(types, std::vector<std::string>{r.type});
    const auto opened = win::shell::recorded_shell_executes();
    if (r.result == S_OK) {
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0].verb, L"open");
      EXPECT_EQ(opened[0].file, win::utf8_to_wide(r.link));
      EXPECT_EQ(opened[0].show, SW_SHOWNORMAL);
    } else {
      EXPECT_TRUE(opened.empty());
    }
  }
  // Signed out, the service is not asked and nothing opens.
  vfs::quillmere()->logoff();
  win::shell::reset_shell_executes();
  EXPECT_EQ(user_interface.ShowAccountWindow(qmAccountPage_info), E_FAIL);
  EXPECT_TRUE(win::shell::recorded_shell_executes().empty());
  emulator.stop();
}

}  // namespace
