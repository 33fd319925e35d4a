// The sign-up page: the account's creation with the values in the service's order, then the
// sign-in of the new account on a login object of its own.
#include "tray/login/dialogs/signup_page.h"

#include <exception>
#include <memory>
#include <mutex>

#include "client/vfs/entry_points.h"
#include "tray/login/actions/login.h"
#include "tray/login/dialogs/login_page_support.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"

using login_pages::WM_LOGIN_BUSY;

// Turns the four typed fields into an account on the service and then signs in with it. The page's
// buttons do no work themselves: they are passed to the parent sheet as IDOK or IDCANCEL, and the
// work is done when Apply is called. Apply loads the settings, creates the account and signs in,
// in that order, on one login object that lives for that call. A busy message brackets the work,
// so an exit after it was raised has to go through End.
CLoginSignupPage::CLoginSignupPage() {
  RegisterLoginResources();
  m_nBackgroundMode = 1;
}

// Returning TRUE leaves the initial focus to the dialog manager.
LRESULT CLoginSignupPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  m_header.SubclassWindow(GetDlgItem(IDC_PAGE_HEADER));
  // The header must be subclassed before this, as Invalidate needs its window; a failed load
  // leaves the page usable without the picture.
  if (SUCCEEDED(m_header.m_image.LoadFromResource(LoginModule(), MAKEINTRESOURCEW(IDB_SIGNUP_HEADER), L"PNG")))
    m_header.Invalidate();
  return TRUE;
}

// Nonzero wParam disables the page's controls and zero enables them; the same value goes on to the
// sheet, so page and sheet change state together.
LRESULT CLoginSignupPage::OnBusy(UINT, WPARAM wParam, LPARAM, BOOL&) {
  login_pages::EnableChildren(m_hWnd, wParam ? FALSE : TRUE);
  ::SendMessageW(GetParent(), WM_LOGIN_BUSY, wParam, 0);
  return 0;
}

LRESULT CLoginSignupPage::OnStyleChanging(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  // Keeps WS_EX_CONTROLPARENT in whatever extended style is being set, so Tab can move into the
  // page's controls. Other style changes pass untouched.
  if (wParam == static_cast<WPARAM>(GWL_EXSTYLE) && lParam)
    reinterpret_cast<STYLESTRUCT*>(lParam)->styleNew |= WS_EX_CONTROLPARENT;
  handled = FALSE;
  return 0;
}

LRESULT CLoginSignupPage::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  const int id = LOWORD(wParam);
  // Sign-up becomes IDOK for the sheet, cancel stays IDCANCEL; other commands are left unhandled
  // for the rest of the message map.
  if (HIWORD(wParam) == BN_CLICKED && (id == IDC_SIGN_UP || id == IDCANCEL)) {
    ::SendMessageW(GetParent(), WM_COMMAND, MAKEWPARAM(id == IDC_SIGN_UP ? IDOK : IDCANCEL, BN_CLICKED), 0);
    return 0;
  }
  handled = FALSE;
  return 0;
}

// Lowers the busy state and passes the result through, so that a return statement can do both.
HRESULT CLoginSignupPage::End(HRESULT result) {
  SendMessage(WM_LOGIN_BUSY, 0, 0);
  return result;
}

STDMETHODIMP CLoginSignupPage::Apply() {
  // Without a window there are no fields to read, and the page does not hold up its caller.
  if (!m_hWnd) return S_OK;
  const std::wstring email = login_pages::ControlText(m_hWnd, IDC_SIGNUP_EMAIL);
  const std::wstring password = login_pages::ControlText(m_hWnd, IDC_SIGNUP_PASSWORD);
  const std::wstring first_name = login_pages::ControlText(m_hWnd, IDC_SIGNUP_FIRST_NAME);
  const std::wstring last_name = login_pages::ControlText(m_hWnd, IDC_SIGNUP_LAST_NAME);
  // The fields were copied above; from here on the controls are disabled until End.
  SendMessage(WM_LOGIN_BUSY, 1, 0);
  const std::wstring profile_caption = LoadLoginStringExpanded(IDS_ERROR_CREATING_PROFILE);

  std::unique_ptr<CLogin> login = MakeLogin();
  login->LoadSettings(1, 1);
  // Loading has to finish first, because the proxy given to new_profile comes from it. When the
  // wait is broken off, the worker is still waited for before the login object is destroyed.
  if (!login_pages::WaitForWorker(*login, m_hWnd)) {
    login->WaitForWorker();
    return End(E_FAIL);
  }
  if (FAILED(login->GetLastResult())) {
    login_pages::ShowError(m_hWnd, login->GetErrorMessage().GetString(), profile_caption);
    return End(E_FAIL);
  }
  // Failures of the creation arrive as exceptions and are turned into a box and E_FAIL here, so
  // they do not leave this COM method.
  try {
    vfs::connection_settings connection;
    LoadClientSettings(connection);
    const vfs::proxy_settings proxy = login->GetProxySettings();
    const std::string mail = utils::wstring_to_utf8(email);
    const std::string secret = utils::wstring_to_utf8(password);
    // The address serves as both user name and e-mail, and the password is sent twice, the second
    // time as its confirmation.
    vfs::quillmere()->new_profile(mail, secret, secret, mail, utils::wstring_to_utf8(first_name),
                                  utils::wstring_to_utf8(last_name), proxy, connection);
  } catch (const std::exception& e) {
    login_pages::ShowError(m_hWnd, utils::utf8_to_wstring(e.what()), profile_caption);
    return End(E_FAIL);
  }

  login->SetLogin(ATL::CStringW(email.c_str()));
  login->SetPassword(ATL::CStringW(password.c_str()));
  // The account exists from here on; a failed or cancelled sign-in does not take it back.
  login->Login(1);
  if (!login_pages::WaitForWorker(*login, m_hWnd)) {
    login->WaitForWorker();
    return End(E_FAIL);
  }
  const HRESULT hr = login->GetLastResult();
  if (SUCCEEDED(hr)) return End(S_OK);
  // This one result leads to the update offer, whose own result becomes the result of Apply.
  if (hr == static_cast<HRESULT>(0x80070666)) return End(login_pages::OfferUpdate(m_hWnd));
  // Without a caption argument the box does not carry the profile error title, since the creation
  // itself succeeded.
  login_pages::ShowError(m_hWnd, login->GetErrorMessage().GetString());
  return End(E_FAIL);
}
