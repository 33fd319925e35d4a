// The sign-in page: its opening with the stored choices, the method layout, the saved users, the
// automatic sign-in rule, and Apply's load, save and sign-in with their failures.
#include "tray/login/dialogs/login_page.h"

#include <vector>

#include "tray/login/actions/login.h"
#include "tray/login/dialogs/forgot_password_dialog.h"
#include "tray/login/dialogs/login_page_support.h"

using login_pages::WM_LOGIN_BUSY;

namespace {

// Runs a sign-in on the page's own CLogin object, whose load, save, login and logoff work on a
// worker while the page pumps messages. Each step has the same shape: start it, wait for the
// worker, then read GetLastResult. The Log In button does not call Apply itself; it sends IDOK to
// the sheet, which calls Apply on the active page. Busy messages bracket the work, and OnBusy
// disables the controls and passes the state on to the sheet. Once Apply has gone busy, a failure
// leaves through FailurePath, which logs off and ends the busy state.
constexpr int k_account_controls[] = {IDC_EMAIL, IDC_EMAIL_LABEL, IDC_PASSWORD_LABEL, IDC_LOGIN_PASSWORD,
                                      IDC_SAVE_PASSWORD};

RECT ChildRect(HWND page, int id) {
  RECT rect{};
  ::GetWindowRect(::GetDlgItem(page, id), &rect);
  ::MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

void MoveTo(HWND page, int id, const RECT& place) {
  ::SetWindowPos(::GetDlgItem(page, id), nullptr, place.left, place.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

CLoginPage::CLoginPage() : m_login(MakeLogin()) {
  RegisterLoginResources();
  m_nBackgroundMode = 1;
}

// The waits elsewhere can end early on WM_QUIT with the worker still running, so it is joined here
// before m_login is destroyed.
CLoginPage::~CLoginPage() { m_login->WaitForWorker(); }

bool CLoginPage::Checked(int id) { return IsDlgButtonChecked(id) == BST_CHECKED; }

LRESULT CLoginPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  m_header.SubclassWindow(GetDlgItem(IDC_PAGE_HEADER));
  if (SUCCEEDED(m_header.m_image.LoadFromResource(LoginModule(), MAKEINTRESOURCEW(IDB_LOGIN_HEADER), L"PNG")))
    m_header.Invalidate();
  SetDlgItemText(IDC_SHORT_MESSAGE, m_message.c_str());
  // The order matters: index 0 is the account method and index 1 federation, which is what
  // ApplyMethodLayout and Apply test for.
  for (UINT id : {IDS_ACCOUNT_LOGIN, IDS_FEDERATION_LOGIN})
    SendDlgItemMessage(IDC_LOGIN_METHOD, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(LoadLoginStringExpanded(id).c_str()));
  m_forgot.SubclassWindow(GetDlgItem(IDC_FORGOT_LINK));
  m_buttons[0].SubclassWindow(GetDlgItem(IDC_LOG_IN));
  m_buttons[1].SubclassWindow(GetDlgItem(IDCANCEL));

  // The wait below dispatches messages, so the controls are disabled first to keep the user from
  // acting on a half-loaded page.
  SendMessage(WM_LOGIN_BUSY, 1, 0);
  m_login->LoadSettings(1, 0);
  const bool loaded = login_pages::WaitForWorker(*m_login, m_hWnd) && SUCCEEDED(m_login->GetLastResult());
  if (!loaded) {
    login_pages::ShowError(m_hWnd, m_login->GetErrorMessage().GetString());
    SendMessage(WM_LOGIN_BUSY, 0, 0);
    return TRUE;
  }
  SendMessage(WM_LOGIN_BUSY, 0, 0);

  std::vector<std::pair<ATL::CStringW, ATL::CStringW>> users;
  // Only the names are used here; OnUserPicked asks for the list again when it needs a password.
  m_login->GetSavedUsers(users, 0);
  for (const auto& user : users)
    SendDlgItemMessage(IDC_EMAIL, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(user.first.GetString()));
  SetDlgItemText(IDC_EMAIL, m_login->GetLogin().GetString());
  SetDlgItemText(IDC_LOGIN_PASSWORD, m_login->GetPassword().GetString());
  SetDlgItemText(IDC_FEDERATION_URI, m_login->GetADFSURI().GetString());
  if (m_login->GetADFSURIReadOnly()) ::EnableWindow(GetDlgItem(IDC_FEDERATION_URI), FALSE);
  CheckDlgButton(IDC_AUTO_LOGIN, m_login->GetAutoLogin() ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(IDC_SAVE_PASSWORD, m_login->GetSavePassword() ? BST_CHECKED : BST_UNCHECKED);
  ApplyAutoLoginRule();
  // CB_SETCURSEL sends no CBN_SELCHANGE, so the layout has to be applied by hand afterwards.
  SendDlgItemMessage(IDC_LOGIN_METHOD, CB_SETCURSEL, m_login->GetADFSLogin() ? 1 : 0, 0);
  ApplyMethodLayout();
  m_login->SetOwnerWindow(m_hWnd);
  return TRUE;
}

// Automatic sign-in needs a stored password, so it checks the save box and locks it. Turning it
// off unlocks the box but leaves it checked.
void CLoginPage::ApplyAutoLoginRule() {
  if (Checked(IDC_AUTO_LOGIN)) {
    CheckDlgButton(IDC_SAVE_PASSWORD, BST_CHECKED);
    ::EnableWindow(GetDlgItem(IDC_SAVE_PASSWORD), FALSE);
  } else {
    ::EnableWindow(GetDlgItem(IDC_SAVE_PASSWORD), TRUE);
  }
}

void CLoginPage::ApplyMethodLayout() {
  const bool federation = SendDlgItemMessage(IDC_LOGIN_METHOD, CB_GETCURSEL, 0, 0) == 1;
  if (!federation) {
    for (int id : {IDC_FEDERATION_URI, IDC_FEDERATION_LABEL}) ::ShowWindow(GetDlgItem(id), SW_HIDE);
    for (int id : k_account_controls) ::ShowWindow(GetDlgItem(id), SW_SHOW);
    return;
  }
  // The federation controls take over the top left corners of the e-mail controls and keep their
  // own size. The e-mail controls themselves are never moved, so switching back and forth gives
  // the same places each time.
  MoveTo(m_hWnd, IDC_FEDERATION_LABEL, ChildRect(m_hWnd, IDC_EMAIL_LABEL));
  MoveTo(m_hWnd, IDC_FEDERATION_URI, ChildRect(m_hWnd, IDC_EMAIL));
  for (int id : k_account_controls) ::ShowWindow(GetDlgItem(id), SW_HIDE);
  for (int id : {IDC_FEDERATION_URI, IDC_FEDERATION_LABEL}) ::ShowWindow(GetDlgItem(id), SW_SHOW);
}

void CLoginPage::OnUserPicked() {
  HWND list = GetDlgItem(IDC_EMAIL);
  const LRESULT index = ::SendMessageW(list, CB_GETCURSEL, 0, 0);
  // Cleared before anything can return early, so the previous user's password never stays beside
  // the newly picked name.
  SetDlgItemText(IDC_LOGIN_PASSWORD, L"");
  if (index < 0 || !Checked(IDC_SAVE_PASSWORD)) return;
  const LRESULT length = ::SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length < 0) return;
  // CB_GETLBTEXTLEN leaves out the terminating null that CB_GETLBTEXT writes: a name of 10
  // characters needs a buffer of 11, cut back to 10 afterwards so that the comparison below can
  // match.
  std::wstring picked(static_cast<std::size_t>(length) + 1, L'\0');
  ::SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(picked.data()));
  picked.resize(static_cast<std::size_t>(length));
  std::vector<std::pair<ATL::CStringW, ATL::CStringW>> users;
  if (FAILED(m_login->GetSavedUsers(users, 1))) return;
  for (const auto& [name, password] : users) {
    if (std::wstring(name.GetString()) != picked) continue;
    SetDlgItemText(IDC_LOGIN_PASSWORD, password.GetString());
    return;
  }
}

LRESULT CLoginPage::OnBusy(UINT, WPARAM wParam, LPARAM, BOOL&) {
  login_pages::EnableChildren(m_hWnd, wParam ? FALSE : TRUE);
  // Enabling every child also enables the controls that other rules keep disabled, so those rules
  // are applied again.
  if (!wParam) {
    ApplyAutoLoginRule();
    if (m_login->GetADFSURIReadOnly()) ::EnableWindow(GetDlgItem(IDC_FEDERATION_URI), FALSE);
  }
  ::SendMessageW(GetParent(), WM_LOGIN_BUSY, wParam, 0);
  return 0;
}

LRESULT CLoginPage::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  const int id = LOWORD(wParam);
  const int code = HIWORD(wParam);
  if (id == IDC_LOGIN_METHOD && code == CBN_SELCHANGE) {
    ApplyMethodLayout();
  } else if (id == IDC_EMAIL && code == CBN_SELCHANGE) {
    OnUserPicked();
  } else if (id == IDC_AUTO_LOGIN && code == BN_CLICKED) {
    ApplyAutoLoginRule();
  } else if (id == IDC_FORGOT_LINK) {
    CForgotPasswordDlg dialog;
    dialog.DoModal(::GetActiveWindow());
  } else if (id == IDC_LOG_IN && code == BN_CLICKED) {
    ::SendMessageW(GetParent(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  } else if (id == IDCANCEL && code == BN_CLICKED) {
    ::SendMessageW(GetParent(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  } else {
    handled = FALSE;
  }
  return 0;
}

// Apply reports 1 before the login starts and 2 when it succeeded; FailurePath reports 3. A failed
// load or save gives a 3 with no 1 before it.
void CLoginPage::Notify(int event) {
  if (m_callback) m_callback->OnLoginStateChanged(event);
}

// The result passes through unchanged. The page turns idle only after the logoff has finished, so
// a new attempt cannot overlap it.
HRESULT CLoginPage::FailurePath(HRESULT result) {
  // A sign-in that got part of the way (its post-login actions failed) does not stay signed in.
  m_login->Logoff(1);
  login_pages::WaitForWorker(*m_login, m_hWnd);
  Notify(3);
  SendMessage(WM_LOGIN_BUSY, 0, 0);
  return result;
}

STDMETHODIMP CLoginPage::Apply() {
  // A page whose window does not exist has nothing to apply and counts as a success.
  if (!m_hWnd) return S_OK;
  const std::wstring email = login_pages::ControlText(m_hWnd, IDC_EMAIL);
  const std::wstring password = login_pages::ControlText(m_hWnd, IDC_LOGIN_PASSWORD);
  const std::wstring federation_uri = login_pages::ControlText(m_hWnd, IDC_FEDERATION_URI);
  SendMessage(WM_LOGIN_BUSY, 1, 0);

  // Settings are loaded afresh and the page's choices set over them before the save. The fields of
  // the method not chosen are left as loaded, and a read-only federation address is never
  // replaced.
  m_login->LoadSettings(1, 1);
  if (!login_pages::WaitForWorker(*m_login, m_hWnd)) return FailurePath(E_FAIL);
  if (FAILED(m_login->GetLastResult())) {
    login_pages::ShowError(m_hWnd, m_login->GetErrorMessage().GetString());
    return FailurePath(E_FAIL);
  }
  m_login->SetAutoLogin(Checked(IDC_AUTO_LOGIN) ? TRUE : FALSE);
  const bool federation = SendDlgItemMessage(IDC_LOGIN_METHOD, CB_GETCURSEL, 0, 0) == 1;
  m_login->SetADFSLogin(federation ? TRUE : FALSE);
  if (!federation) {
    m_login->SetLogin(ATL::CStringW(email.c_str()));
    m_login->SetPassword(ATL::CStringW(password.c_str()));
    m_login->SetSavePassword(Checked(IDC_SAVE_PASSWORD) ? TRUE : FALSE);
  } else if (!m_login->GetADFSURIReadOnly()) {
    m_login->SetADFSURI(ATL::CStringW(federation_uri.c_str()));
  }
  m_login->SaveSettings();
  if (!login_pages::WaitForWorker(*m_login, m_hWnd)) return FailurePath(E_FAIL);
  if (FAILED(m_login->GetLastResult())) {
    login_pages::ShowError(m_hWnd, m_login->GetErrorMessage().GetString());
    return FailurePath(E_FAIL);
  }

  Notify(1);
  m_login->Login(1);
  if (!login_pages::WaitForWorker(*m_login, m_hWnd)) return FailurePath(E_FAIL);
  const HRESULT hr = m_login->GetLastResult();
  if (SUCCEEDED(hr)) {
    Notify(2);
    SendMessage(WM_LOGIN_BUSY, 0, 0);
    return S_OK;
  }
  // The argument is evaluated first, so the update question is answered before the logoff. An
  // E_ABORT from OfferUpdate reaches the sheet and closes it.
  if (hr == static_cast<HRESULT>(0x80070666)) return FailurePath(login_pages::OfferUpdate(m_hWnd));
  // E_ABORT from the login itself is a cancelled second factor: no box is shown, and it is
  // returned as E_FAIL because the sheet would close on E_ABORT.
  if (hr != E_ABORT) login_pages::ShowError(m_hWnd, m_login->GetErrorMessage().GetString());
  return FailurePath(E_FAIL);
}
