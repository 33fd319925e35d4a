// The sign-up page driven in the login sheet against the emulator, the proxy page on this thread
// (its field rules, validation order and save), and the forgotten-password dialog reached from the
// sign-in page.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>

#include "Quillmere_Tray.h"
#include "client/vfs/entry_points.h"
#include "platform/atl/atlsvc.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/ui/image/gdiplus.h"
#include "signin/dialogs/login_resources.h"
#include "testing/ui/driver.h"
#include "tray/login/dialogs/forgot_password_dialog.h"
#include "tray/login/dialogs/proxy_page.h"
#include "tray/login/session/session.h"
#include "tray/login/session/tests/session_test_support.h"
#include "utils/settings/settings_groups.h"
#include "utils/ui/tests/second_request.h"

namespace {

namespace ui = qm_testing::ui;
using namespace std::chrono_literals;
using qm_login_test::wide;

// The tray's application object as the forgotten-password dialog reaches it: real sessions.
class CSessionApplication : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                            public ATL::IDispatchImpl<IQMTrayApplication> {
 public:
  // IDispatch is exposed next to the application interface, so the object can be reached through
  // either of them.
  BEGIN_COM_MAP(CSessionApplication)
  COM_INTERFACE_ENTRY(IQMTrayApplication)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(GetSession)(ISession** session) override { return CreateTraySession(session); }
  // The forgotten-password path needs sessions alone, so the remaining methods refuse with
  // E_NOTIMPL.
  STDMETHOD(GetUserInterface)(IUserInterface**) override { return E_NOTIMPL; }
  STDMETHOD(GetSynchronizer)(ISynchronizer**) override { return E_NOTIMPL; }
  STDMETHOD(SetFileAddedInSaveAs)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(CloseApp)(LONG) override { return E_NOTIMPL; }
};

// Runs the session's blocking Login on a second thread while the test thread acts as the user. A
// test opens the sheet with open_sheet and collects the outcome with result; the rest of the
// fixture makes sure that neither thread nor registration outlives the test.
class LoginPages : public qm_session_test::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(GdiplusStartup(&gdiplus_, &input, nullptr), Gdiplus::Ok);
    win::reset_message_boxes();
    // The state is stored outside the session object, so it is reset before the session is created
    // and again in TearDown.
    CSessionImpl::SetStoredState(sessionState_loggedoff);
    ASSERT_EQ(CreateTraySession(&session_), S_OK);
  }
  void TearDown() override {
    // The future is still valid when result was not reached, for example after a failed ASSERT
    // with the sheet open. The sheet is then cancelled, and the thread is waited for before
    // anything it uses is released.
    if (call_.valid()) {
      if (HWND open = ui::wait_for_window(L"", L"Quillmere login", 100ms)) ::PostMessageW(open, WM_COMMAND, IDCANCEL, 0);
      call_.wait();
    }
    // Both stay zero in tests that did not call serve_application.
    if (cookie_) CoRevokeClassObject(cookie_);
    if (factory_) factory_->Release();
    session_.Release();
    GdiplusShutdown(gdiplus_);
    CSessionImpl::SetStoredState(sessionState_loggedoff);
    SessionFixture::TearDown();
  }
  // Makes the tray's ProgID resolve to CSessionApplication inside this process: the class object
  // is registered under the CLSID, and the registry key leads from the ProgID to that CLSID.
  void serve_application() {
    factory_ = new ATL::CComObjectNoLock<ATL::CComClassFactory>();
    factory_->SetCreator(&ATL::CComCreator<ATL::CComObject<CSessionApplication>>::CreateInstance);
    // The fixture's own reference, given back in TearDown after the class object is revoked.
    factory_->AddRef();
    ASSERT_EQ(CoRegisterClassObject(CLSID_QMTrayApplication, factory_->GetUnknown(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\Quillmere_Tray.Application\\CLSID", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // A GUID in braces has 38 characters, so 39 with the terminator fit into 40.
    wchar_t clsid[40] = {};
    StringFromGUID2(CLSID_QMTrayApplication, clsid, 40);
    // The size is in bytes and includes the terminator: 39 characters times sizeof(wchar_t).
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid),
                   static_cast<DWORD>((std::wcslen(clsid) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  HWND open_sheet() {
    // The lambda captures this local pointer by value, so the thread holds a reference of its own
    // to the session.
    ATL::CComPtr<ISession> session = session_;
    call_ = std::async(std::launch::async, [session] {
      // COM is initialized per thread, so the new thread needs its own call before it uses the
      // session.
      CoInitialize(nullptr);
      const HRESULT hr = session->Login(0);
      CoUninitialize();
      return hr;
    });
    HWND sheet = ui::wait_for_window(L"", L"Quillmere login");
    // The window appears before its page is ready for input; an enabled e-mail field marks the
    // point where typing is possible.
    if (sheet) ui::wait_until([&] { return ui::child(sheet, IDC_EMAIL) && ::IsWindowEnabled(ui::child(sheet, IDC_EMAIL)); });
    return sheet;
  }
  // Takes the HRESULT of Login within 20 seconds. get empties the future, so TearDown then has
  // nothing to cancel; after a timeout the future stays valid and TearDown closes the sheet.
  HRESULT result() {
    if (call_.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the sheet did not end";
      return E_FAIL;
    }
    return call_.get();
  }
  // Replaces the text of a field: the old text is cleared first, because typing adds to what is
  // there. The wait is needed since the field belongs to the sheet's thread.
  static void set_text(HWND control, const std::wstring& text) {
    ::SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    if (!text.empty()) ui::type(control, text);
    ui::wait_until([&] { return ui::text(control) == text; });
  }
  // Asks the client library itself, independently of the session's stored state.
  static bool client_signed_in() { return vfs::quillmere()->logged_in(); }

  ATL::CComPtr<ISession> session_;
  // Valid from open_sheet until result has taken the value; TearDown relies on this.
  std::future<HRESULT> call_;
  ULONG_PTR gdiplus_ = 0;
  ATL::CComObjectNoLock<ATL::CComClassFactory>* factory_ = nullptr;
  DWORD cookie_ = 0;
};

// Goes through three attempts in one sheet: a refused address, an account whose second factor is
// given up, and a full success. The first two must leave the sheet open and usable for the next.
TEST_F(LoginPages, SignUpSendsTheValuesInOrderAndSignsInWithTheNewAccount) {
  HWND sheet = open_sheet();
  ASSERT_TRUE(sheet);
  ui::click(ui::child(sheet, IDC_TAB_SIGNUP));
  // The click is handled on the other thread, so the page's field is polled until it exists and is
  // visible.
  ASSERT_TRUE(ui::wait_until([&] {
    HWND email = ui::child(sheet, IDC_SIGNUP_EMAIL);
    return email && ::IsWindowVisible(email);
  }));
  HWND email = ui::child(sheet, IDC_SIGNUP_EMAIL);
  HWND secret = ui::child(sheet, IDC_SIGNUP_PASSWORD);
  HWND first = ui::child(sheet, IDC_SIGNUP_FIRST_NAME);
  HWND last = ui::child(sheet, IDC_SIGNUP_LAST_NAME);
  HWND sign_up = ui::child(sheet, IDC_SIGN_UP);
  const auto fill = [&](const std::wstring& address) {
    set_text(email, address);
    set_text(secret, L"dan pw");
    set_text(first, L"Dan");
    set_text(last, L"Smith");
  };
  // The tab button belongs to the sheet and the sign-up button to the page; both are enabled again
  // only when the busy state was lowered on both levels.
  const auto wait_idle = [&] {
    return ui::wait_until([&] { return ::IsWindowEnabled(ui::child(sheet, IDC_TAB_LOGIN)) && ::IsWindowEnabled(sign_up); }, 20s);
  };

  // The service refuses an address it knows: its text under the page's caption; the sheet stays.
  fill(L"ann@example.com");
  ui::click(sign_up);
  // The box is recorded, not shown, so its count tells that the attempt has failed.
  ASSERT_TRUE(ui::wait_until([] { return win::recorded_message_boxes().size() == 1; }, 20s));
  ASSERT_TRUE(wait_idle());
  auto box = win::recorded_message_boxes()[0];
  EXPECT_EQ(box.caption, L"Error creating profile");
  EXPECT_NE(box.text.find(L"User already exists"), std::wstring::npos) << win::wide_to_utf8(box.text);

  // A new account whose second factor the user gives up: the account stays, the page says why.
  emulator_.set_new_accounts_second_factor(true);
  fill(L"erin@example.com");
  ui::click(sign_up);
  // The token dialog appears only after the account was created, as the second factor is asked for
  // by the sign-in that follows.
  HWND token = ui::wait_for_window(L"", L"Two-Factor Authentication", 20s);
  ASSERT_TRUE(token);
  ui::press(ui::child(token, IDC_2FA_TOKEN), VK_ESCAPE);
  // Boxes add up over the attempts, so the second failure is the entry at index 1.
  ASSERT_TRUE(ui::wait_until([] { return win::recorded_message_boxes().size() == 2; }, 20s));
  ASSERT_TRUE(wait_idle());
  box = win::recorded_message_boxes()[1];
  EXPECT_EQ(box.text, L"Canceled by user");
  // A failure of the sign-in has the general caption, in contrast to the profile caption of the
  // refused creation above.
  EXPECT_EQ(box.caption, GetNamespaceDisplayName());
  // Creation and sign-in are separate: the account is on the service although nobody is signed in.
  EXPECT_TRUE(emulator_.has_account("erin@example.com"));
  EXPECT_FALSE(client_signed_in());

  // A new account without a second factor signs in and ends the sheet accepted.
  emulator_.set_new_accounts_second_factor(false);
  // Drops the requests of the two earlier attempts, so the search below can find only this
  // account's creation.
  emulator_.clear_requests();
  fill(L"dan@example.com");
  ui::click(sign_up);
  EXPECT_EQ(result(), S_OK);
  EXPECT_TRUE(client_signed_in());
  // Empty until a matching request is found, which tells a missing request from one with wrong
  // values.
  std::optional<qm_testing::logged_request> made;
  for (const auto& r : emulator_.requests())
    if (r.path == "users.json") made = r;
  ASSERT_TRUE(made);
  // Guards the iterator range in the next line.
  ASSERT_GE(made->arg_names.size(), 6u);
  // Only the first six names are compared; further arguments may follow them.
  const std::vector<std::string> order(made->arg_names.begin(), made->arg_names.begin() + 6);
  // The order is part of the check: the password's confirmation comes third and the e-mail after
  // it, matching the order in which Apply passes its values.
  EXPECT_EQ(order, (std::vector<std::string>{"username", "passwd", "verify_passwd", "email", "first_name", "last_name"}));
  EXPECT_EQ(made->args.at("username"), "dan@example.com");
  EXPECT_EQ(made->args.at("email"), "dan@example.com");
  EXPECT_EQ(made->args.at("first_name"), "Dan");
  EXPECT_EQ(made->args.at("last_name"), "Smith");
  // No settings were saved.
  EXPECT_TRUE(ModuleSettings().Login.Login.GetValue().IsEmpty());
}

// The proxy page on this thread under a host window, as the sheet shows it.
class ProxyPage : public LoginPages {
 protected:
  // No sheet and no second thread are needed here; the page is activated directly through
  // IPropertyPage, so its messages are handled synchronously in the test's calls.
  void SetUp() override {
    LoginPages::SetUp();
    host_ = ::CreateWindowExW(0, L"Static", L"host", WS_POPUP, 0, 0, 700, 500, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(host_);
  }
  void TearDown() override {
    // The page's window is a child of the host, so the page is deactivated and released before the
    // host goes.
    if (page_) page_->Deactivate();
    page_.Release();
    ::DestroyWindow(host_);
    LoginPages::TearDown();
  }
  // Creates a fresh page that loads the current settings. It can be called again once the previous
  // page was deactivated and released.
  void open() {
    ATL::CComObject<CLoginProxyPage>* made = nullptr;
    ASSERT_EQ(ATL::CComObject<CLoginProxyPage>::CreateInstance(&made), S_OK);
    // CreateInstance returns an object with a reference count of zero; this query takes the first
    // reference and leaves it in page_.
    made->QueryInterface(win::iid_of<IPropertyPage>(), reinterpret_cast<void**>(&page_));
    // A plain pointer beside page_, used to reach the window handle; it is valid only while page_
    // holds the object.
    object_ = made;
    RECT rect{0, 0, 640, 400};
    ASSERT_EQ(page_->Activate(host_, &rect, TRUE), S_OK);
    ASSERT_EQ(page_->Show(SW_SHOW), S_OK);
  }
  HWND item(int id) { return ::GetDlgItem(object_->m_hWnd, id); }
  void click(int id) { ::SendMessageW(item(id), BM_CLICK, 0, 0); }
  // CB_SETCURSEL does not notify the parent, so the CBN_SELCHANGE a user's choice would cause is
  // sent by hand; without it the field rules would not run.
  void choose_type(int index) {
    ::SendMessageW(item(IDC_PROXY_TYPE), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    ::SendMessageW(object_->m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_PROXY_TYPE, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(item(IDC_PROXY_TYPE)));
  }
  void set(int id, const wchar_t* text) { ::SetWindowTextW(item(id), text); }
  bool enabled(int id) { return ::IsWindowEnabled(item(id)) != FALSE; }
  // Compares with BST_CHECKED, so an indeterminate state would not count as checked.
  bool checked(int id) { return ::SendMessageW(item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

  HWND host_ = nullptr;
  ATL::CComPtr<IPropertyPage> page_;
  // Not owned; page_ holds the reference.
  CLoginProxyPage* object_ = nullptr;
};

// First checks what a page shows for stored values, then how its fields react to clicks and to a
// change of type.
TEST_F(ProxyPage, LoadsTheStoredModeAndAppliesTheFieldRules) {
  struct row {
    DWORD mode;
    int radio;
  };
  // Mode 7 is no known mode and must fall back to the no-proxy button, like mode 0.
  for (const row& r : {row{1, IDC_PROXY_AUTO}, row{2, IDC_PROXY_MANUAL}, row{0, IDC_PROXY_NONE}, row{7, IDC_PROXY_NONE}}) {
    SCOPED_TRACE(r.mode);
    ModuleSettings().Proxy.Mode.SetValue(r.mode);
    ModuleSettings().Proxy.Port.SetValue(3128);
    // Authentication is stored as on, so whether the user name is enabled below depends on the
    // mode alone.
    ModuleSettings().Proxy.Auth.SetValue(1);
    open();
    EXPECT_TRUE(checked(r.radio));
    // The stored port is shown in the modes that do not use it, too.
    EXPECT_EQ(ui::text(item(IDC_PROXY_PORT)), L"3128");
    EXPECT_EQ(enabled(IDC_PROXY_SERVER), r.radio == IDC_PROXY_MANUAL);
    EXPECT_EQ(enabled(IDC_PROXY_USER), r.radio == IDC_PROXY_MANUAL);
    // The next row needs a new page, because the settings are read when a page opens.
    page_->Deactivate();
    page_.Release();
  }
  // The last row left mode 7 behind, so this page starts without a proxy, and the click below is
  // what enables the fields.
  open();
  click(IDC_PROXY_MANUAL);
  EXPECT_TRUE(enabled(IDC_PROXY_TYPE));
  EXPECT_TRUE(enabled(IDC_PROXY_USER));
  // SOCKS clears and disables the authentication; HTTP gives back only its check box.
  for (int socks : {1, 2}) {
    // One or two clicks end with the box checked. In the first round it is checked from the stored
    // value, so the first click clears it and the second sets it; in the second round it starts
    // cleared, and one click is enough.
    click(IDC_PROXY_AUTH);
    if (!checked(IDC_PROXY_AUTH)) click(IDC_PROXY_AUTH);
    // Types 1 and 2 are the SOCKS entries of the list, and 0 is HTTP.
    choose_type(socks);
    EXPECT_FALSE(checked(IDC_PROXY_AUTH));
    EXPECT_FALSE(enabled(IDC_PROXY_AUTH));
    for (int id : {IDC_PROXY_USER_LABEL, IDC_PROXY_USER, IDC_PROXY_PASSWORD_LABEL, IDC_PROXY_PASSWORD})
      EXPECT_FALSE(enabled(id));
    choose_type(0);
    EXPECT_TRUE(enabled(IDC_PROXY_AUTH));
    // The check box comes back enabled but cleared, so the credentials stay disabled until it is
    // clicked.
    EXPECT_FALSE(enabled(IDC_PROXY_USER));
  }
}

// Each manual row fills in one more value than the row before, which moves the first invalid
// control along: type, server, port, user name. The two rows after those are valid.
TEST_F(ProxyPage, ValidationOrderInManualModeOnly) {
  struct row {
    const char* what;
    int mode_radio;
    // Passed to CB_SETCURSEL, where -1 clears the selection.
    int type;  // -1: no entry chosen
    const wchar_t* server;
    const wchar_t* port;
    bool auth;
    const wchar_t* user;
    const wchar_t* secret;
    int invalid;  // the control that gets the focus, 0 when valid
  };
  const row rows[] = {
      {"no proxy with empty fields", IDC_PROXY_NONE, 0, L"", L"", false, L"", L"", 0},
      {"auto-detect with empty fields", IDC_PROXY_AUTO, 0, L"", L"", false, L"", L"", 0},
      {"no type first", IDC_PROXY_MANUAL, -1, L"", L"", true, L"", L"", IDC_PROXY_TYPE},
      {"then the server", IDC_PROXY_MANUAL, 0, L"", L"", true, L"", L"", IDC_PROXY_SERVER},
      {"then the port", IDC_PROXY_MANUAL, 0, L"proxy.example.com", L"", true, L"", L"", IDC_PROXY_PORT},
      {"then the user name", IDC_PROXY_MANUAL, 0, L"proxy.example.com", L"8080", true, L"", L"", IDC_PROXY_USER},
      {"no user name without authentication", IDC_PROXY_MANUAL, 0, L"proxy.example.com", L"8080", false, L"", L"",
       0},
      {"an empty password", IDC_PROXY_MANUAL, 0, L"proxy.example.com", L"8080", true, L"me", L"", 0},
  };
  // One page serves the whole table; rows do not disturb each other, because each sets the mode,
  // the type and all fields anew.
  open();
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Boxes are counted per row, so those of the row before are dropped.
    win::reset_message_boxes();
    click(r.mode_radio);
    ::SendMessageW(item(IDC_PROXY_TYPE), CB_SETCURSEL, static_cast<WPARAM>(r.type), 0);
    set(IDC_PROXY_SERVER, r.server);
    set(IDC_PROXY_PORT, r.port);
    // A click toggles the box, so it is made only when the current state differs from the wanted
    // one.
    if (checked(IDC_PROXY_AUTH) != r.auth) click(IDC_PROXY_AUTH);
    set(IDC_PROXY_USER, r.user);
    set(IDC_PROXY_PASSWORD, r.secret);
    ::SetFocus(item(IDC_PROXY_PASSWORD));
    // The focus was put on the password before this, a control no row expects as invalid, so the
    // focus check below proves that Apply moved it.
    EXPECT_EQ(page_->Apply(), r.invalid ? E_FAIL : S_OK);
    const auto boxes = win::recorded_message_boxes();
    if (r.invalid) {
      EXPECT_EQ(::GetFocus(), item(r.invalid));
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, L"One or more invalid values in proxy settings");
    } else {
      EXPECT_TRUE(boxes.empty());
      // Saved as they are, whatever the mode.
      EXPECT_STREQ(ModuleSettings().Proxy.Server.GetValue().GetString(), r.server);
      // An empty port is stored as 0, and \"8080\" as 8080.
      EXPECT_EQ(ModuleSettings().Proxy.Port.GetValue(), std::wcslen(r.port) ? std::wcstoul(r.port, nullptr, 10) : 0u);
    }
  }
}

TEST_F(ProxyPage, TheValuesAreWrittenAtOnceAndTheNextSignInUsesThem) {
  // The old mode is written and then read, so that it sits in the cache when the page saves.
  // Reading 2 further down then shows that the save replaced the cached 0.
  ModuleSettings().Proxy.Mode.SetValue(0);
  ModuleSettings().Proxy.Mode.GetValue();  // cached for 10 seconds unless a write drops it
  open();
  click(IDC_PROXY_MANUAL);
  choose_type(2);
  set(IDC_PROXY_SERVER, L"socks.example.com");
  set(IDC_PROXY_PORT, L"1080");
  ::SendMessageW(object_->m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_PROXY_SAVE, BN_CLICKED),
                 reinterpret_cast<LPARAM>(item(IDC_PROXY_SAVE)));
  // No box means that the validation passed and the values were written.
  EXPECT_TRUE(win::recorded_message_boxes().empty());
  CProxySettings& stored = ModuleSettings().Proxy;
  EXPECT_EQ(stored.Mode.GetValue(), 2u);
  // The stored type is the index in the list, here 2.
  EXPECT_EQ(stored.Type.GetValue(), 2u);
  EXPECT_EQ(stored.Auth.GetValue(), 0u);
  // The sign-in loads its proxy record from them.
  CLogin next{tray_login_parts{}};
  // Loads from the stored settings on this thread, so the result can be read right after the call.
  next.LoadSettings(0, 1);
  ASSERT_EQ(next.GetLastResult(), S_OK);
  // The numbering of the record differs from that of the stored setting: list index 2 becomes type
  // 3.
  EXPECT_EQ(next.GetProxySettings().type, 3);
  EXPECT_EQ(next.GetProxySettings().server, "socks.example.com");
  EXPECT_EQ(next.GetProxySettings().port, 1080);
}

// The dialog is opened from the sheet's link, refuses once, and then succeeds. A second request
// made meanwhile must share the one dialog and its result.
TEST_F(LoginPages, ForgottenPasswordFromTheSignInPage) {
  // The dialog asks the tray's application object for its session, so the object has to be
  // registered before the sheet opens.
  serve_application();
  HWND sheet = open_sheet();
  ASSERT_TRUE(sheet);
  HWND link = ui::child(sheet, IDC_FORGOT_LINK);
  ::UpdateWindow(link);
  ui::click(link);
  HWND dialog = ui::wait_for_window(L"", L"Forgot password?");
  ASSERT_TRUE(dialog);
  // A second request while it is open opens nothing new: it waits for this one.
  ui_framework_test::second_request second([] {
    // Runs as the competing request; its DoModal returns when the dialog that is already open
    // ends.
    CForgotPasswordDlg again;
    return again.DoModal(nullptr);
  });
  // An empty address goes to the service, whose refusal shows in a box owned by the dialog.
  ui::click(ui::child(dialog, IDOK));
  ASSERT_TRUE(ui::wait_until([] { return win::recorded_message_boxes().size() == 1; }, 20s));
  EXPECT_EQ(win::recorded_message_boxes()[0].owner, dialog);
  // A refusal leaves the dialog open for another try.
  EXPECT_TRUE(::IsWindow(dialog));
  int sent = 0;
  // Adds 1 for a request with an empty user name and 0 for others, so the sum of 1 also shows that
  // the second request sent nothing.
  for (const auto& r : emulator_.requests())
    if (r.path == "users/ForgotPassword.json") sent += r.args.at("username").empty();
  EXPECT_EQ(sent, 1);
  // The known address below only once the request waits for the dialog: a request that found it
  // closing would open one of its own instead.
  ASSERT_TRUE(second.await_waiting(dialog)) << "the open dialog flashes and the request waits for it";
  EXPECT_FALSE(second.ended());
  // A known address closes it, and the waiting request gets its result.
  ui::type(ui::child(dialog, IDC_FORGOT_EMAIL), L"ann@example.com");
  // Typing is handled on another thread; a click before the whole address has arrived would send a
  // part of it.
  ASSERT_TRUE(ui::wait_until([&] { return ui::text(ui::child(dialog, IDC_FORGOT_EMAIL)) == L"ann@example.com"; }));
  ui::click(ui::child(dialog, IDOK));
  EXPECT_TRUE(ui::wait_until([&] { return !::IsWindow(dialog); }, 30s));
  ASSERT_TRUE(ui::wait_until([&] { return second.ended(); }, 30s));
  // The second request ends with the IDOK of the dialog it waited for.
  EXPECT_EQ(second.result(), IDOK);
  // Still the one box of the refusal: neither the success nor the second request adds another.
  EXPECT_EQ(win::recorded_message_boxes().size(), 1u);
}

}  // namespace
