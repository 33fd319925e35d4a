// The proxy page: loading the proxy settings, the rules that enable its fields, validation and
// the save.
#include "tray/login/dialogs/proxy_page.h"

#include <cwchar>
#include <string>

#include "tray/login/dialogs/login_page_support.h"
#include "utils/settings/settings_groups.h"

using login_pages::WM_LOGIN_BUSY;

namespace {

// Shows the module's stored proxy settings and writes them back after a check. OnInitDialog fills
// the controls, ApplyManualFieldRule decides which of them can be used, and Apply runs Validate
// before it writes anything. The page's Save button calls Apply directly and leaves the sheet
// open, while an IDOK at the sheet reaches the same method through IPropertyPage. Unlike the
// sign-in page, it does its work without a worker.
constexpr int k_manual_controls[] = {IDC_PROXY_TYPE_LABEL, IDC_PROXY_TYPE, IDC_PROXY_SERVER_LABEL, IDC_PROXY_SERVER,
                                     IDC_PROXY_PORT_LABEL, IDC_PROXY_PORT, IDC_PROXY_AUTH};
constexpr int k_credential_controls[] = {IDC_PROXY_USER_LABEL, IDC_PROXY_USER, IDC_PROXY_PASSWORD_LABEL,
                                         IDC_PROXY_PASSWORD};
// The position in this list is the stored Type value: 0 for HTTP, 1 for SOCKS4, 2 for SOCKS5.
// Reordering it would change the meaning of saved settings.
constexpr const wchar_t* k_types[] = {L"HTTP", L"SOCKS4", L"SOCKS5"};

}  // namespace

CLoginProxyPage::CLoginProxyPage() {
  RegisterLoginResources();
  m_nBackgroundMode = 1;
}

bool CLoginProxyPage::Checked(int id) { return IsDlgButtonChecked(id) == BST_CHECKED; }

void CLoginProxyPage::EnableCredentials(bool enable) {
  for (int id : k_credential_controls) ::EnableWindow(GetDlgItem(id), enable ? TRUE : FALSE);
}

// The server fields need the manual mode; the user name and password need both the manual mode and
// the authentication box.
void CLoginProxyPage::ApplyManualFieldRule() {
  const bool manual = Checked(IDC_PROXY_MANUAL);
  for (int id : k_manual_controls) ::EnableWindow(GetDlgItem(id), manual ? TRUE : FALSE);
  EnableCredentials(manual && Checked(IDC_PROXY_AUTH));
}

LRESULT CLoginProxyPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  for (const wchar_t* type : k_types)
    SendDlgItemMessage(IDC_PROXY_TYPE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(type));
  // Gives the page a consistent state, no proxy and the first type, before the stored values are
  // read.
  SendDlgItemMessage(IDC_PROXY_TYPE, CB_SETCURSEL, 0, 0);
  ::CheckRadioButton(m_hWnd, IDC_PROXY_NONE, IDC_PROXY_MANUAL, IDC_PROXY_NONE);
  ApplyManualFieldRule();

  CProxySettings& settings = ModuleSettings().Proxy;
  // Mode 1 is automatic and 2 manual; another value shows as no proxy. Apply writes the same
  // numbers.
  const DWORD mode = settings.Mode.GetValue();
  ::CheckRadioButton(m_hWnd, IDC_PROXY_NONE, IDC_PROXY_MANUAL,
                   mode == 1 ? IDC_PROXY_AUTO : mode == 2 ? IDC_PROXY_MANUAL : IDC_PROXY_NONE);
  // A stored type outside the list leaves nothing selected, which Validate then reports in manual
  // mode.
  SendDlgItemMessage(IDC_PROXY_TYPE, CB_SETCURSEL, settings.Type.GetValue(), 0);
  SetDlgItemText(IDC_PROXY_SERVER, settings.Server.GetValue().GetString());
  // The largest 32-bit value, 4294967295, has ten digits, so it fits with its terminating null.
  wchar_t port[16] = {};
  std::swprintf(port, 16, L"%u", static_cast<unsigned>(settings.Port.GetValue()));
  SetDlgItemText(IDC_PROXY_PORT, port);
  CheckDlgButton(IDC_PROXY_AUTH, settings.Auth.GetValue() ? BST_CHECKED : BST_UNCHECKED);
  SetDlgItemText(IDC_PROXY_USER, settings.UserName.GetValue().GetString());
  SetDlgItemText(IDC_PROXY_PASSWORD, settings.Password.GetValue().GetString());
  // Checking buttons from code sends no BN_CLICKED, so the rule is run again for the loaded
  // values.
  ApplyManualFieldRule();
  return TRUE;
}

LRESULT CLoginProxyPage::OnBusy(UINT, WPARAM wParam, LPARAM, BOOL&) {
  login_pages::EnableChildren(m_hWnd, wParam ? FALSE : TRUE);
  if (!wParam) ApplyManualFieldRule();
  ::SendMessageW(GetParent(), WM_LOGIN_BUSY, wParam, 0);
  return 0;
}

// The style can still be edited before it takes effect. Keeping WS_EX_CONTROLPARENT set lets the
// sheet's Tab key handling go into the page's controls. The message is left unhandled so that its
// normal processing goes on.
LRESULT CLoginProxyPage::OnStyleChanging(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  if (wParam == static_cast<WPARAM>(GWL_EXSTYLE) && lParam)
    reinterpret_cast<STYLESTRUCT*>(lParam)->styleNew |= WS_EX_CONTROLPARENT;
  handled = FALSE;
  return 0;
}

LRESULT CLoginProxyPage::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  const int id = LOWORD(wParam);
  const int code = HIWORD(wParam);
  if ((id == IDC_PROXY_NONE || id == IDC_PROXY_AUTO || id == IDC_PROXY_MANUAL) && code == BN_CLICKED) {
    ApplyManualFieldRule();
  } else if (id == IDC_PROXY_AUTH && code == BN_CLICKED) {
    // The manual mode is not tested here because the box is disabled outside it and cannot be
    // clicked.
    EnableCredentials(Checked(IDC_PROXY_AUTH));
  } else if (id == IDC_PROXY_TYPE && code == CBN_SELCHANGE) {
    if (SendDlgItemMessage(IDC_PROXY_TYPE, CB_GETCURSEL, 0, 0) == 0) {
      ::EnableWindow(GetDlgItem(IDC_PROXY_AUTH), TRUE);
    } else {
      // Clearing the box from code raises no click, so the credential fields are disabled
      // explicitly.
      CheckDlgButton(IDC_PROXY_AUTH, BST_UNCHECKED);
      EnableCredentials(false);
      ::EnableWindow(GetDlgItem(IDC_PROXY_AUTH), FALSE);
    }
  } else if (id == IDC_PROXY_SAVE && code == BN_CLICKED) {
    // The result is not needed, as Apply shows its own errors.
    Apply();
  } else if (id == IDCANCEL && code == BN_CLICKED) {
    ::SendMessageW(GetParent(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  } else {
    handled = FALSE;
  }
  return 0;
}

// Returns the id of the first unacceptable control, after moving the focus to it, or 0 when all is
// well. Outside the manual mode the fields are unused and not checked. An empty password is
// accepted even with authentication on.
int CLoginProxyPage::Validate() {
  if (!Checked(IDC_PROXY_MANUAL)) return 0;
  int invalid = 0;
  const LRESULT type = SendDlgItemMessage(IDC_PROXY_TYPE, CB_GETCURSEL, 0, 0);
  if (type < 0 || type > 2) {
    invalid = IDC_PROXY_TYPE;
  } else if (login_pages::ControlText(m_hWnd, IDC_PROXY_SERVER).empty()) {
    invalid = IDC_PROXY_SERVER;
  } else if (login_pages::ControlText(m_hWnd, IDC_PROXY_PORT).empty()) {
    invalid = IDC_PROXY_PORT;
  } else if (Checked(IDC_PROXY_AUTH) && login_pages::ControlText(m_hWnd, IDC_PROXY_USER).empty()) {
    invalid = IDC_PROXY_USER;
  }
  if (invalid) ::SetFocus(GetDlgItem(invalid));
  return invalid;
}

STDMETHODIMP CLoginProxyPage::Apply() {
  if (!m_hWnd) return S_OK;
  if (Validate()) {
    login_pages::ShowError(m_hWnd, L"One or more invalid values in proxy settings");
    return E_FAIL;
  }
  const DWORD mode = Checked(IDC_PROXY_AUTO) ? 1 : Checked(IDC_PROXY_MANUAL) ? 2 : 0;
  const LRESULT type = SendDlgItemMessage(IDC_PROXY_TYPE, CB_GETCURSEL, 0, 0);
  const std::wstring port_text = login_pages::ControlText(m_hWnd, IDC_PROXY_PORT);
  // The port edit takes digits only; a number past 32 bits is not a port.
  const unsigned long long port = port_text.empty() ? 0 : std::wcstoull(port_text.c_str(), nullptr, 10);
  // 4294967296 is refused here, and so are longer numbers, because wcstoull returns its largest
  // value on overflow.
  if (port > 0xFFFFFFFFull) {
    login_pages::ShowError(m_hWnd, L"Can't save proxy settings");
    return E_FAIL;
  }
  CProxySettings& settings = ModuleSettings().Proxy;
  // The chain stops at the first write that fails. A missing type selection is stored as 0, which
  // can happen only outside the manual mode because Validate refuses it there.
  const bool written = settings.Mode.WriteValue(mode) && settings.Type.WriteValue(type < 0 ? 0 : static_cast<DWORD>(type)) &&
                       settings.Server.WriteValue(ATL::CStringW(login_pages::ControlText(m_hWnd, IDC_PROXY_SERVER).c_str())) &&
                       settings.Port.WriteValue(static_cast<DWORD>(port)) &&
                       settings.Auth.WriteValue(Checked(IDC_PROXY_AUTH) ? 1 : 0) &&
                       settings.UserName.WriteValue(ATL::CStringW(login_pages::ControlText(m_hWnd, IDC_PROXY_USER).c_str())) &&
                       settings.Password.WriteValue(ATL::CStringW(login_pages::ControlText(m_hWnd, IDC_PROXY_PASSWORD).c_str()));
  if (!written) {
    login_pages::ShowError(m_hWnd, L"Can't save proxy settings");
    return E_FAIL;
  }
  return S_OK;
}
