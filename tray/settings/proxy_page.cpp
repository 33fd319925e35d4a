// The Proxy server page: the mode's radio buttons, the manual fields enabled with manual mode, the
// checks in the order of the fields, and every value saved as it stands.
#include "tray/settings/proxy_page.h"

#include <climits>
#include <cwchar>
#include <string>
#include <vector>

#include "tray/settings/settings_page_common.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/settings/settings_groups.h"

using namespace tray_settings;

namespace {

// Enabled only in manual mode. The authentication box is among them, so it cannot be clicked in
// the other modes, which OnAuthClicked relies on.
constexpr int kManualControls[] = {IDC_PROXY_TYPE_LABEL, IDC_PROXY_TYPE, IDC_PROXY_SERVER_LABEL, IDC_PROXY_SERVER,
                                   IDC_PROXY_PORT_LABEL, IDC_PROXY_PORT, IDC_PROXY_AUTH};
// These need both manual mode and the authentication box, so they are switched separately from the
// list above.
constexpr int kAuthControls[] = {IDC_PROXY_USER_LABEL, IDC_PROXY_USER, IDC_PROXY_PASSWORD_LABEL, IDC_PROXY_PASSWORD};
// The position in this table is the stored proxy type, so the order must not change.
constexpr const wchar_t* kTypes[] = {L"HTTP", L"SOCKS4", L"SOCKS5"};

// The leading decimal digits (after an optional sign) as a 32-bit signed number, held to its range.
int LeadingNumber(const std::wstring& text) {
  // Digits beyond the range of long long are held at its limits, so the two tests below also catch
  // very long input. "80a" gives 80, "99999999999" gives 2147483647, and text without a leading
  // number gives 0.
  const long long value = std::wcstoll(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

CSettingsProxyPage::CSettingsProxyPage() {
  RegisterSettingsResources();
  m_dwTitleID = IDS_PROXY_TITLE;
}

bool CSettingsProxyPage::Checked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED; }

std::wstring CSettingsProxyPage::Text(int id) const {
  HWND control = ::GetDlgItem(m_hWnd, id);
  // One character more than the length, for the terminating null; an empty control gives an empty
  // string.
  std::vector<wchar_t> text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1);
  ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
  return text.data();
}

LRESULT CSettingsProxyPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  HWND type = GetDlgItem(IDC_PROXY_TYPE);
  // Inserting at a given index keeps the entries in table order, so that the selected index can be
  // saved as the type.
  for (int i = 0; i < 3; ++i)
    ::SendMessageW(type, CB_INSERTSTRING, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(kTypes[i]));
  ::SendMessageW(type, CB_SETCURSEL, 0, 0);
  ::CheckRadioButton(m_hWnd, IDC_PROXY_NONE, IDC_PROXY_MANUAL, IDC_PROXY_NONE);
  // The page first gets a consistent default state, no proxy with the manual fields disabled, and
  // LoadSettings then replaces it with the stored values.
  UpdateControls();
  LoadSettings();
  return TRUE;
}

LRESULT CSettingsProxyPage::OnStyleChanging(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  KeepControlParent(wParam, lParam);
  // Left unhandled so that the message also reaches the base class's map and the default
  // processing.
  handled = FALSE;
  return 0;
}

void CSettingsProxyPage::LoadSettings() {
  CProxySettings& settings = ModuleSettings().Proxy;
  // Mode 1 is automatic and 2 is manual; each other value shows as no proxy. SaveSettings writes
  // the same numbers back.
  const DWORD mode = settings.Mode.GetValue();
  ::CheckRadioButton(m_hWnd, IDC_PROXY_NONE, IDC_PROXY_MANUAL,
                     mode == 1 ? IDC_PROXY_AUTO : mode == 2 ? IDC_PROXY_MANUAL : IDC_PROXY_NONE);
  // A stored type above 2 has no entry in the list, so the selection is cleared, and Apply then
  // asks for a type in manual mode.
  const DWORD type = settings.Type.GetValue();
  ::SendMessageW(GetDlgItem(IDC_PROXY_TYPE), CB_SETCURSEL, type <= 2 ? static_cast<WPARAM>(type) : static_cast<WPARAM>(-1),
                 0);
  ::SetDlgItemTextW(m_hWnd, IDC_PROXY_SERVER, settings.Server.GetValue().GetString());
  // The largest 32-bit number has ten digits, so 16 characters hold it with its null.
  wchar_t port[16] = {};
  std::swprintf(port, 16, L"%u", static_cast<unsigned>(settings.Port.GetValue()));
  ::SetDlgItemTextW(m_hWnd, IDC_PROXY_PORT, port);
  ::CheckDlgButton(m_hWnd, IDC_PROXY_AUTH, settings.Auth.GetValue() ? BST_CHECKED : BST_UNCHECKED);
  ::SetDlgItemTextW(m_hWnd, IDC_PROXY_USER, settings.UserName.GetValue().GetString());
  ::SetDlgItemTextW(m_hWnd, IDC_PROXY_PASSWORD, settings.Password.GetValue().GetString());
  // Comes last because it reads the mode and authentication boxes set above.
  UpdateControls();
}

void CSettingsProxyPage::UpdateControls() {
  const bool manual = Checked(IDC_PROXY_MANUAL);
  for (int id : kManualControls) ::EnableWindow(GetDlgItem(id), manual ? TRUE : FALSE);
  // A checked authentication box alone is not enough: outside manual mode the user and password
  // fields stay disabled.
  EnableAuthControls(manual && Checked(IDC_PROXY_AUTH) ? TRUE : FALSE);
}

void CSettingsProxyPage::EnableAuthControls(BOOL enable) {
  for (int id : kAuthControls) ::EnableWindow(GetDlgItem(id), enable);
}

LRESULT CSettingsProxyPage::OnModeClicked(WORD, WORD, HWND, BOOL&) {
  UpdateControls();
  return 0;
}

LRESULT CSettingsProxyPage::OnAuthClicked(WORD, WORD, HWND, BOOL&) {
  EnableAuthControls(Checked(IDC_PROXY_AUTH) ? TRUE : FALSE);
  return 0;
}

STDMETHODIMP CSettingsProxyPage::Apply() {
  if (!m_hWnd) return S_OK;
  // Only manual mode is checked, as the other modes do not use the fields. The first faulty field
  // in page order gets the focus, and nothing is saved. An empty password is accepted.
  if (Checked(IDC_PROXY_MANUAL)) {
    int faulty = 0;
    if (::SendMessageW(GetDlgItem(IDC_PROXY_TYPE), CB_GETCURSEL, 0, 0) < 0)
      faulty = IDC_PROXY_TYPE;
    else if (Text(IDC_PROXY_SERVER).empty())
      faulty = IDC_PROXY_SERVER;
    else if (Text(IDC_PROXY_PORT).empty())
      faulty = IDC_PROXY_PORT;
    else if (Checked(IDC_PROXY_AUTH) && Text(IDC_PROXY_USER).empty())
      faulty = IDC_PROXY_USER;
    if (faulty) {
      ::SetFocus(GetDlgItem(faulty));
      ShowInvalidValuesMessage(m_hWnd, LoadStringExpanded(SettingsModule(), IDS_PROXY_TITLE));
      return E_FAIL;
    }
  }
  SaveSettings();
  return S_OK;
}

void CSettingsProxyPage::SaveSettings() {
  CProxySettings& settings = ModuleSettings().Proxy;
  settings.Mode.WriteValue(Checked(IDC_PROXY_AUTO) ? 1 : Checked(IDC_PROXY_MANUAL) ? 2 : 0);
  // Without a selection the list returns -1, stored as 4294967295, which LoadSettings shows as no
  // selection again. Apply lets this through only outside manual mode.
  settings.Type.WriteValue(static_cast<DWORD>(::SendMessageW(GetDlgItem(IDC_PROXY_TYPE), CB_GETCURSEL, 0, 0)));
  // The manual fields are written in every mode, so switching to another mode and back does not
  // lose them.
  settings.Server.WriteValue(ATL::CStringW(Text(IDC_PROXY_SERVER).c_str()));
  settings.Port.WriteValue(static_cast<DWORD>(LeadingNumber(Text(IDC_PROXY_PORT))));
  settings.Auth.WriteValue(Checked(IDC_PROXY_AUTH) ? 1 : 0);
  settings.UserName.WriteValue(ATL::CStringW(Text(IDC_PROXY_USER).c_str()));
  settings.Password.WriteValue(ATL::CStringW(Text(IDC_PROXY_PASSWORD).c_str()));
}
