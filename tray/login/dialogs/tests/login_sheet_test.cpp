// The login sheet and its pages driven as a user, with the session object behind the sheet and the
// cloud emulator behind the client: signing in with the choices stored, the saved users, the
// federation layout, the busy tab buttons, Enter, the second factor, the update prompt, the
// sign-up and the proxy page.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "Quillmere_Tray.h"
#include "client/vfs/entry_points.h"
#include "platform/atl/atlsvc.h"
#include "platform/com/shell_message_box.h"
#include "platform/ui/image/gdiplus.h"
#include "testing/ui/driver.h"
#include "testing/process/child_process.h"
#include "tray/login/dialogs/login_dialog.h"
#include "signin/dialogs/login_resources.h"
#include "tray/login/dialogs/proxy_page.h"
#include "tray/login/session/session.h"
#include "tray/login/session/tests/session_test_support.h"
#include "utils/settings/settings_groups.h"

namespace {

namespace ui = qm_testing::ui;
using namespace std::chrono_literals;
using qm_login_test::wide;
using qm_session_test::login_script;

// Drives the login sheet as a user would while the session's Login call blocks on a second thread
// until the sheet ends. The fixture serves a test application object under the tray's ProgID, so
// the update path reaches a recording user interface and not a real updater. open_sheet starts the
// call and result collects its HRESULT; TearDown cancels a sheet whose result was not taken. This
// vector is shared by the recorder objects and is emptied in SetUp.
std::vector<std::wstring> g_update_calls;

// Records update requests and refuses the other calls with E_NOTIMPL.
class CRecordingUserInterface : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                public ATL::IDispatchImpl<IUserInterface> {
 public:
  BEGIN_COM_MAP(CRecordingUserInterface)
  COM_INTERFACE_ENTRY(IUserInterface)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(ShowAccountWindow)(tagAccountWindowPages) override { return E_NOTIMPL; }
  STDMETHOD(ShowSyncWindow)(tagSyncWindowSelect) override { return E_NOTIMPL; }
  STDMETHOD(ShowSyncBinding)(ISyncManagerBinding*) override { return E_NOTIMPL; }
  STDMETHOD(ShowAboutDialog)() override { return E_NOTIMPL; }
  STDMETHOD(RunUpdate)(LONG_PTR hWnd, LONG bConfirm) override {
    // The window is recorded as 1 or 0, since its handle differs from run to run; \"RunUpdate 1
    // 0\" means an owner window and no confirmation.
    g_update_calls.push_back(L"RunUpdate " + std::to_wstring(hWnd != 0) + L" " + std::to_wstring(bConfirm));
    return S_OK;
  }
  STDMETHOD(ShowFolder)(BSTR, tagUserInterfaceShowFolderMode, LONG) override { return E_NOTIMPL; }
  STDMETHOD(ShowTrayNotification)(BSTR, BSTR) override { return E_NOTIMPL; }
};

// The tray's application object as the pages reach it by its ProgID: real sessions, a recording
// user interface.
class CTestApplication : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                         public ATL::IDispatchImpl<IQMTrayApplication> {
 public:
  BEGIN_COM_MAP(CTestApplication)
  COM_INTERFACE_ENTRY(IQMTrayApplication)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(GetSession)(ISession** session) override { return CreateTraySession(session); }
  // Makes a new recorder per call, which is why the calls are kept in a global and not in the
  // object.
  STDMETHOD(GetUserInterface)(IUserInterface** out) override {
    ATL::CComObject<CRecordingUserInterface>* made = nullptr;
    ATL::CComObject<CRecordingUserInterface>::CreateInstance(&made);
    // The new object starts without references; this query gives the caller the first one.
    return made->QueryInterface(win::iid_of<IUserInterface>(), reinterpret_cast<void**>(out));
  }
  STDMETHOD(GetSynchronizer)(ISynchronizer**) override { return E_NOTIMPL; }
  STDMETHOD(SetFileAddedInSaveAs)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(CloseApp)(LONG) override { return E_NOTIMPL; }
};

// Owns what a sheet needs around it: GDI+, the registered application object, the session and the
// thread that runs Login.
class LoginSheet : public qm_session_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(GdiplusStartup(&gdiplus_, &input, nullptr), Gdiplus::Ok);
    // The factory lives until TearDown releases the reference added below.
    factory_ = new ATL::CComObjectNoLock<ATL::CComClassFactory>();
    factory_->SetCreator(&ATL::CComCreator<ATL::CComObject<CTestApplication>>::CreateInstance);
    factory_->AddRef();
    ASSERT_EQ(CoRegisterClassObject(CLSID_QMTrayApplication, factory_->GetUnknown(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
    // COM finds the CLSID of a ProgID through this key, and the class object registered above then
    // answers for the CLSID.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\Quillmere_Tray.Application\\CLSID", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    wchar_t clsid[40] = {};
    StringFromGUID2(CLSID_QMTrayApplication, clsid, 40);
    // The terminator counts towards the byte size: 38 characters of the GUID plus one, times
    // sizeof(wchar_t).
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid),
                   static_cast<DWORD>((std::wcslen(clsid) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    g_update_calls.clear();
    win::reset_message_boxes();
    // Stored state outlives a session object, so it is set before the session is created.
    CSessionImpl::SetStoredState(sessionState_loggedoff);
    ASSERT_EQ(CreateTraySession(&session_), S_OK);
  }
  void TearDown() override {
    // Still valid when a test stopped before result. The open sheet is cancelled, and the thread
    // is waited for before the session and the factory it uses are released.
    if (call_.valid()) {
      if (HWND open = ui::wait_for_window(L"", L"Quillmere login", 100ms)) ::PostMessageW(open, WM_COMMAND, IDCANCEL, 0);
      call_.wait();
    }
    session_.Release();
    CoRevokeClassObject(cookie_);
    factory_->Release();
    GdiplusShutdown(gdiplus_);
    CSessionImpl::SetStoredState(sessionState_loggedoff);
    SessionFixture::TearDown();
  }

  // The session's Login on a thread of its own; the sheet it shows.
  HWND open_sheet(const wchar_t* message = nullptr) {
    ATL::CComPtr<ISession> session = session_;
    // The text is copied, so the thread does not depend on the caller's pointer.
    std::wstring text = message ? message : L"";
    // Kept apart from the text, so that a null message calls Login while an empty one would call
    // Login2.
    const bool with_message = message != nullptr;
    call_ = std::async(std::launch::async, [session, text, with_message] {
      CoInitialize(nullptr);
      ATL::CComBSTR held(text.c_str());
      // Blocks this thread until the sheet ends, and its HRESULT becomes the value of the future.
      const HRESULT hr = with_message ? session->Login2(0, held) : session->Login(0);
      CoUninitialize();
      return hr;
    });
    HWND sheet = ui::wait_for_window(L"", L"Quillmere login");
    // The sign-in page is there once its settings were loaded.
    if (sheet) ui::wait_until([&] { return ui::child(sheet, IDC_EMAIL) && ::IsWindowEnabled(ui::child(sheet, IDC_EMAIL)); });
    return sheet;
  }
  // A timeout is reported as a failure and leaves the future valid, so TearDown still closes the
  // sheet; a successful get empties it.
  HRESULT result(std::chrono::seconds limit = 20s) {
    if (call_.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the sheet did not end";
      return E_FAIL;
    }
    return call_.get();
  }
  // A page is found through a control it contains, as its window is the direct parent of that
  // control.
  static HWND page_of(HWND sheet, int control) { return ::GetParent(ui::child(sheet, control)); }
  // Limits the search to one page, which matters for an id such as IDCANCEL that more than one
  // page uses.
  static HWND in_page(HWND sheet, int page_control, int id) { return ui::child(page_of(sheet, page_control), id); }
  // Typing has to go to the edit inside the combo box; a combo without a child window is used
  // itself.
  static HWND combo_edit(HWND combo) {
    HWND edit = ::GetWindow(combo, GW_CHILD);
    return edit ? edit : combo;
  }
  static bool checked(HWND button) { return ::SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }
  // Tests the window's own style bit, in contrast to IsWindowVisible, which also depends on its
  // parents being visible.
  static bool visible(HWND window) { return (::GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0; }
  static RECT place(HWND window) {
    RECT rect{};
    ::GetWindowRect(window, &rect);
    return rect;
  }
  static bool client_signed_in() { return vfs::quillmere()->logged_in(); }
  // The password is typed last, so its complete arrival means that the name was handled as well.
  static void type_credentials(HWND sheet, const char* name, const char* secret) {
    ui::type(combo_edit(ui::child(sheet, IDC_EMAIL)), wide(name).GetString());
    ui::type(ui::child(sheet, IDC_LOGIN_PASSWORD), wide(secret).GetString());
    ui::wait_until([&] { return ui::text(ui::child(sheet, IDC_LOGIN_PASSWORD)) == wide(secret).GetString(); });
  }
  // Forgets the list held in memory first, so the answer reflects what the sheet's sign-in has
  // stored.
  std::wstring stored_password_of(const char* name) {
    auto& users = ModuleSettings().Login.UsersInfo;
    users.Forget();
    for (POSITION pos = users.GetStartPosition(); pos;) {
      auto* pair = users.GetNext(pos);
      if (pair->m_key == wide(name)) return pair->m_value.GetString();
    }
    // Tells a user without an entry from one whose saved password is empty.
    return L"<none>";
  }

  ATL::CComPtr<ISession> session_;
  std::future<HRESULT> call_;
  ULONG_PTR gdiplus_ = 0;
  ATL::CComObjectNoLock<ATL::CComClassFactory>* factory_ = nullptr;
  DWORD cookie_ = 0;
};

// The complete good path: message, layout, page changes, the two check boxes, and then what the
// sign-in leaves in the settings and in the session's state.
TEST_F(LoginSheet, SigningInStoresTheChoicesAndEndsTheSheetAccepted) {
  HWND sheet = open_sheet(L"Your session has expired");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(ui::text(ui::child(sheet, IDC_SHORT_MESSAGE)), L"Your session has expired");
  EXPECT_EQ(CSessionImpl::StoredState(), sessionState_login_dlg_opened);
  // The tab buttons across the top; the page below them.
  const RECT tab = place(ui::child(sheet, IDC_TAB_LOGIN));
  const RECT page = place(page_of(sheet, IDC_EMAIL));
  // The page begins where the tab buttons end, and the tab buttons touch each other.
  EXPECT_EQ(page.top, tab.bottom);
  EXPECT_EQ(place(ui::child(sheet, IDC_TAB_SIGNUP)).left, tab.right);

  type_credentials(sheet, user, password);
  // Another page and back: the sign-in page was hidden, not destroyed.
  ui::click(ui::child(sheet, IDC_TAB_PROXY));
  // Pages are shown on the sheet's thread, so the change is waited for; the opposite page is then
  // checked without a wait.
  ASSERT_TRUE(ui::wait_until([&] { return ::IsWindowVisible(page_of(sheet, IDC_PROXY_SERVER)); }));
  EXPECT_FALSE(::IsWindowVisible(page_of(sheet, IDC_EMAIL)));
  ui::click(ui::child(sheet, IDC_TAB_LOGIN));
  ASSERT_TRUE(ui::wait_until([&] { return ::IsWindowVisible(page_of(sheet, IDC_EMAIL)); }));
  EXPECT_FALSE(::IsWindowVisible(page_of(sheet, IDC_PROXY_SERVER)));
  // The typed values must still be there, as a page created anew would have lost them.
  EXPECT_EQ(ui::text(ui::child(sheet, IDC_EMAIL)), wide(user).GetString());
  EXPECT_EQ(ui::text(ui::child(sheet, IDC_LOGIN_PASSWORD)), wide(password).GetString());
  HWND save = ui::child(sheet, IDC_SAVE_PASSWORD);
  ui::click(save);
  ASSERT_TRUE(ui::wait_until([&] { return checked(save); }));
  ui::click(ui::child(sheet, IDC_AUTO_LOGIN));
  // Automatic sign-in needs the saved password, so choosing it locks the save box in its checked
  // state.
  EXPECT_TRUE(ui::wait_until([&] { return !::IsWindowEnabled(save); }));
  EXPECT_TRUE(checked(save));
  ui::click(in_page(sheet, IDC_EMAIL, IDC_LOG_IN));
  // Login returns after the sheet has ended, so the stored values below can be read without
  // polling.
  EXPECT_EQ(result(), S_OK);
  EXPECT_TRUE(client_signed_in());
  EXPECT_EQ(CSessionImpl::StoredState(), sessionState_loggedin);
  EXPECT_STREQ(ModuleSettings().Login.Login.GetValue().GetString(), wide(user).GetString());
  EXPECT_EQ(stored_password_of(user), wide(password).GetString());
  EXPECT_EQ(ModuleSettings().Login.AutoLogin.GetValue(), 1u);
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

// Starts with two saved users, of whom the one stored last is preselected with the password filled
// in.
TEST_F(LoginSheet, PickingASavedUserFillsThePasswordOnlyWhileItIsSaved) {
  store_credentials(guarded_user, guarded_password, TRUE, FALSE);
  store_credentials(user, password, TRUE, FALSE, true);
  HWND sheet = open_sheet();
  ASSERT_TRUE(sheet);
  HWND email = ui::child(sheet, IDC_EMAIL);
  HWND secret = ui::child(sheet, IDC_LOGIN_PASSWORD);
  EXPECT_EQ(ui::text(secret), wide(password).GetString());
  // The list is sorted: ann before bob.
  ASSERT_EQ(::SendMessageW(email, CB_GETCOUNT, 0, 0), 2);
  // Index 1 is the second user of the sorted list, whose own password must replace the first one.
  ASSERT_TRUE(ui::select(email, 1));
  EXPECT_TRUE(ui::wait_until([&] { return ui::text(secret) == wide(guarded_password).GetString(); }));
  // With the box cleared, picking a user empties the password field, even though a password is
  // stored for that user.
  ui::click(ui::child(sheet, IDC_SAVE_PASSWORD));
  ASSERT_TRUE(ui::wait_until([&] { return !checked(ui::child(sheet, IDC_SAVE_PASSWORD)); }));
  ASSERT_TRUE(ui::select(email, 0));
  EXPECT_TRUE(ui::wait_until([&] { return ui::text(secret).empty(); }));
  ui::click(in_page(sheet, IDC_EMAIL, IDCANCEL));
  // A cancelled sheet is reported as E_ABORT, and the stored state returns to logged off.
  EXPECT_EQ(result(), E_ABORT);
  EXPECT_EQ(CSessionImpl::StoredState(), sessionState_loggedoff);
}

// The stored method 1 selects the federation layout; the read-only setting must hold both before
// the sign-in and after the page is enabled again.
TEST_F(LoginSheet, FederationLayoutAndAReadOnlyAddressAfterAFailedSignIn) {
  ModuleSettings().Login.LoginMethod.SetValue(1);
  ModuleSettings().Login.ADFSURI.SetValue(L"https://sso.example.com/adfs");
  ModuleSettings().Login.ADFSURIReadOnly.SetValue(1);
  HWND sheet = open_sheet();
  ASSERT_TRUE(sheet);
  HWND address = ui::child(sheet, IDC_FEDERATION_URI);
  EXPECT_TRUE(visible(address));
  EXPECT_FALSE(::IsWindowEnabled(address));
  EXPECT_EQ(ui::text(address), L"https://sso.example.com/adfs");
  // The address takes the place of the e-mail field, and its label that of the e-mail label, so
  // the coordinates are compared.
  EXPECT_EQ(place(address).left, place(ui::child(sheet, IDC_EMAIL)).left);
  EXPECT_EQ(place(address).top, place(ui::child(sheet, IDC_EMAIL)).top);
  EXPECT_EQ(place(ui::child(sheet, IDC_FEDERATION_LABEL)).top, place(ui::child(sheet, IDC_EMAIL_LABEL)).top);
  for (int id : {IDC_EMAIL, IDC_EMAIL_LABEL, IDC_PASSWORD_LABEL, IDC_LOGIN_PASSWORD, IDC_SAVE_PASSWORD})
    EXPECT_FALSE(visible(ui::child(sheet, id))) << id;

  // The sign-in waits in its first action: the page and the tab buttons are disabled meanwhile.
  std::atomic<bool> hold{true};
  login_script script;
  script.before_sign_in = [&] {
    while (hold) std::this_thread::sleep_for(1ms);
  };
  set_script(script);
  ui::click(in_page(sheet, IDC_EMAIL, IDC_LOG_IN));
  // Wait for this state before checking the controls, since the click is handled on another
  // thread.
  EXPECT_TRUE(ui::wait_until([&] { return CSessionImpl::StoredState() == sessionState_login_in_progress; }));
  for (int id : {IDC_TAB_LOGIN, IDC_TAB_SIGNUP, IDC_TAB_PROXY}) EXPECT_FALSE(::IsWindowEnabled(ui::child(sheet, id)));
  EXPECT_FALSE(::IsWindowEnabled(ui::child(sheet, IDC_AUTO_LOGIN)));
  // Lets the sign-in go on to its failure.
  hold = false;
  // The address names no identity provider of the service: the failure is shown, the page signs
  // out and is enabled again, all but the read-only address.
  EXPECT_TRUE(ui::wait_until([&] { return ::IsWindowEnabled(ui::child(sheet, IDC_TAB_PROXY)); }, 20s));
  // Compare with the next line: enabling the page again must not enable an address that the
  // settings make read-only.
  EXPECT_TRUE(::IsWindowEnabled(ui::child(sheet, IDC_AUTO_LOGIN)));
  EXPECT_FALSE(::IsWindowEnabled(address));
  EXPECT_EQ(win::recorded_message_boxes().size(), 1u);
  // The failed attempt signs out exactly once.
  EXPECT_EQ(log_.count(L"pre-logoff"), 1);
  EXPECT_EQ(CSessionImpl::StoredState(), sessionState_loggedoff);
  EXPECT_TRUE(::IsWindow(sheet));
  ui::click(in_page(sheet, IDC_EMAIL, IDCANCEL));
  EXPECT_EQ(result(), E_ABORT);
}

// The Enter key means sign in wherever the focus is, so even on Cancel it must not cancel the
// sheet.
TEST_F(LoginSheet, EnterOnAnyControlSignsIn) {
  // The password edit, the check boxes and the push buttons (Cancel included).
  for (int id : {IDC_LOGIN_PASSWORD, IDC_SAVE_PASSWORD, IDCANCEL, IDC_LOG_IN}) {
    SCOPED_TRACE(id);
    // A new sheet per control is possible because result has taken the value of the previous call.
    HWND sheet = open_sheet();
    ASSERT_TRUE(sheet);
    type_credentials(sheet, user, password);
    HWND control = in_page(sheet, IDC_EMAIL, id);
    // The key goes to the control with the focus, so a failed focus change would make the round
    // meaningless.
    ASSERT_TRUE(ui::focus(control));
    ui::press(control, VK_RETURN);
    EXPECT_EQ(result(), S_OK);
    EXPECT_TRUE(client_signed_in());
    // The next round must start signed out, or its check of the client would pass without a
    // sign-in.
    vfs::quillmere()->logoff();
    CSessionImpl::SetStoredState(sessionState_loggedoff);
  }
}

// Uses one sheet for both outcomes: giving up the token leaves it open and usable, and the correct
// token then ends it.
TEST_F(LoginSheet, ASecondFactorIsAskedForAndItsCancellationSignsOutQuietly) {
  qm_testing::account_settings guarded;
  guarded.user_name = "carol@example.com";
  guarded.password = "seven digits";
  // This account needs a token besides its password, and the emulator accepts the one set below.
  guarded.second_factor = true;
  guarded.token = "1234567";
  emulator_.add_account(guarded);
  HWND sheet = open_sheet();
  ASSERT_TRUE(sheet);
  type_credentials(sheet, "carol@example.com", "seven digits");
  ui::click(in_page(sheet, IDC_EMAIL, IDC_LOG_IN));
  HWND token = ui::wait_for_window(L"", L"Two-Factor Authentication");
  ASSERT_TRUE(token);
  // The user gives up with Esc.
  ui::press(ui::child(token, IDC_2FA_TOKEN), VK_ESCAPE);
  // An enabled tab button shows that the cancelled attempt is over, so the checks after it do not
  // run too early.
  EXPECT_TRUE(ui::wait_until([&] { return ::IsWindowEnabled(ui::child(sheet, IDC_TAB_SIGNUP)); }, 20s));
  EXPECT_TRUE(win::recorded_message_boxes().empty()) << "no message for a cancelled second factor";
  EXPECT_EQ(log_.count(L"pre-logoff"), 1);
  EXPECT_FALSE(client_signed_in());
  EXPECT_TRUE(::IsWindow(sheet));

  // Again, now with the token: the sheet ends accepted.
  ui::click(in_page(sheet, IDC_EMAIL, IDC_LOG_IN));
  token = ui::wait_for_window(L"", L"Two-Factor Authentication");
  ASSERT_TRUE(token);
  HWND edit = ui::child(token, IDC_2FA_TOKEN);
  ui::type(edit, L"1234567");
  // The whole token has to be in the field before OK sends it.
  ASSERT_TRUE(ui::wait_until([&] { return ui::text(edit) == L"1234567"; }));
  ui::click(ui::child(token, IDOK));
  EXPECT_EQ(result(), S_OK);
  EXPECT_TRUE(client_signed_in());
}

// The second request comes from a separate process, so the sheet must be found across processes
// and not just within this one.
TEST_F(LoginSheet, ASecondLoginFromAnotherProcessBringsTheSheetForwardAndTakesItsResult) {
  HWND sheet = open_sheet();
  ASSERT_TRUE(sheet);
  // Flashes recorded before the peer starts must not count as its effect.
  const std::size_t flashes_before = win::ui::recorded_flashes().size();
  qm_testing::child_options options;
  options.input_pipe = false;
  // Started without arguments, the peer asks for a login sheet of its own and prints the HRESULT
  // it gets.
  qm_testing::child_process peer({QM_LOGIN_PEER}, options);
  // The open sheet flashes its caption for the request; no second sheet opens.
  ASSERT_TRUE(ui::wait_until(
      [&] {
        const auto flashes = win::ui::recorded_flashes();
        // Looks only at flashes added since the start of the peer, and only at caption flashes of
        // this sheet.
        for (std::size_t i = flashes_before; i < flashes.size(); ++i)
          if (flashes[i].hwnd == sheet && (flashes[i].flags & FLASHW_CAPTION)) return true;
        return false;
      },
      20s));
  EXPECT_FALSE(peer.ended()) << "the second request waits for the sheet";
  type_credentials(sheet, user, password);
  ui::click(in_page(sheet, IDC_EMAIL, IDC_LOG_IN));
  EXPECT_EQ(result(), S_OK);
  const auto line = peer.read_line_within(20s);
  ASSERT_TRUE(line);
  // The peer prints the value as eight hex digits, so S_OK reads as 00000000: it received the
  // result of the sheet it did not open.
  EXPECT_EQ(*line, "result 00000000");
  EXPECT_EQ(peer.wait_exit_within(20s), 0);
}

// The same required update is offered twice in one sheet, first declined and then accepted.
TEST_F(LoginSheet, UpdateRequiredOffersTheUpdate) {
  login_script script;
  // Makes the scripted sign-in report that the client is too old.
  script.update_required = true;
  set_script(script);
  HWND sheet = open_sheet();
  ASSERT_TRUE(sheet);
  type_credentials(sheet, user, password);
  // Cancel keeps the sheet.
  win::script_message_boxes({IDCANCEL});
  ui::click(in_page(sheet, IDC_EMAIL, IDC_LOG_IN));
  EXPECT_TRUE(ui::wait_until([&] { return win::recorded_message_boxes().size() == 1; }, 20s));
  // The box is recorded before the page leaves its busy state, so the enabled tab button is waited
  // for separately.
  EXPECT_TRUE(ui::wait_until([&] { return ::IsWindowEnabled(ui::child(sheet, IDC_TAB_SIGNUP)); }, 20s));
  EXPECT_TRUE(::IsWindow(sheet));
  // Declining must not reach the user interface object at all.
  EXPECT_TRUE(g_update_calls.empty());
  const auto first = win::recorded_message_boxes()[0];
  EXPECT_EQ(first.text, L"Your version of Quillmere is out of date.\nClick OK to start update process.");
  // The mask 0xF0 picks the icon bits out of the style, leaving the buttons and other flags aside.
  EXPECT_EQ(first.style & 0xF0u, static_cast<UINT>(MB_ICONEXCLAMATION));
  // OK starts the update without a further question and ends the sheet as cancelled.
  win::script_message_boxes({IDOK});
  ui::click(in_page(sheet, IDC_EMAIL, IDC_LOG_IN));
  // Starting the update ends the sheet like a cancellation, as nobody was signed in.
  EXPECT_EQ(result(), E_ABORT);
  // One call, with the sheet's side giving an owner window and a confirm flag of 0, because the
  // user has already agreed in the box.
  EXPECT_EQ(g_update_calls, (std::vector<std::wstring>{L"RunUpdate 1 0"}));
  EXPECT_FALSE(client_signed_in());
}

}  // namespace
