// The extension's secure folder password prompt and the holder that asks through it.
#include "shellext/propsheets/password_prompt.h"

#include <vector>

#include "platform/ui/resources/dialog_template.h"
#include "platform/ui/resources/resources.h"
#include "utils/settings/settings_groups.h"

namespace propsheets {

namespace {

constexpr HRESULT k_cancelled = static_cast<HRESULT>(0x800704C7);  // HRESULT_FROM_WIN32(ERROR_CANCELLED)

win::ui::dialog_template password_dialog() {
  win::ui::dialog_template d;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  d.cx = 216;
  d.cy = 98;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  d.caption = L"Password required";
  const DWORD child = WS_CHILD | WS_VISIBLE;
  d.controls = {
      {0xFFFF, L"Static", L"This folder requires a password.", 7, 7, 202, 10, child, 0, 0, {}},
      {0xFFFF, L"Static", L"Password:", 7, 31, 50, 8, child, 0, 0, {}},
      {IDC_FOLDER_PASSWORD, L"Edit", L"", 60, 29, 149, 14, child | WS_TABSTOP | WS_BORDER | ES_PASSWORD | ES_AUTOHSCROLL, 0,
       0, {}},
      {IDC_FOLDER_TRUST, L"Button", L"Trust this computer", 60, 50, 149, 10, child | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, {}},
      {IDOK, L"Button", L"OK", 105, 77, 50, 14, child | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, {}},
      {IDCANCEL, L"Button", L"Cancel", 159, 77, 50, 14, child | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, {}},
  };
  return d;
}

// Registered when a prompt is made, from the file of the dialog's code, so that the template is
// found in the module that holds it (and in no program that only links it).
void register_resources() {
  static const win::resource_table resources{win::ui::dialog_resource(IDD_FOLDER_PASSWORD, password_dialog())};
}

std::wstring control_text(HWND dialog, int id) {
  HWND control = ::GetDlgItem(dialog, id);
  std::vector<wchar_t> text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
  ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
  return text.data();
}

}  // namespace

CPasswordDlg::CPasswordDlg() : Base(k_password_dialog_key) { register_resources(); }

LRESULT CPasswordDlg::OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  Base::OnInitDialog(message, wParam, lParam, handled);
  handled = TRUE;
  m_shown = true;
  CenterWindow(GetParent());
  PostMessage(Common::UI::WM_UI_BRING_TO_FRONT, 0, 0);
  return TRUE;
}

LRESULT CPasswordDlg::OnOk(WORD, WORD, HWND, BOOL&) {
  m_password = control_text(m_hWnd, IDC_FOLDER_PASSWORD);
  m_trust = IsDlgButtonChecked(IDC_FOLDER_TRUST) == BST_CHECKED ? 1 : 0;
  // A request waiting for this prompt, here or in another process, reads the remembered password
  // as soon as the prompt is gone: it has to be there by then.
  if (m_trust) ModuleSettings().Key.SetValue(ATL::CStringW(m_password.c_str()));
  EndDialog(IDOK);
  return 0;
}

LRESULT CPasswordDlg::OnCancel(WORD, WORD, HWND, BOOL&) {
  EndDialog(IDCANCEL);
  return 0;
}

HRESULT PromptPassword(HWND owner, BOOL set_new, LPWSTR* password, int* trust) {
  if (!password) return E_POINTER;
  *password = nullptr;
  if (trust) *trust = 0;
  if (set_new) {
    CSetPasswordDlg dialog;
    if (dialog.DoModal(owner) != IDOK) return k_cancelled;
    return SHStrDupW(dialog.GetPassword().c_str(), password);
  }
  CPasswordDlg dialog;
  const INT_PTR result = dialog.DoModal(owner);
  if (!dialog.WasShown()) {
    // This request only waited for a prompt open elsewhere: what was typed there is not its to
    // read, only what that prompt remembered.
    if (result != IDOK) return k_cancelled;
    const ATL::CStringW stored = ModuleSettings().Key.GetValue();
    if (stored.IsEmpty()) return k_cancelled;
    return SHStrDupW(stored.GetString(), password);
  }
  if (result != IDOK) return k_cancelled;
  if (trust) *trust = dialog.GetTrust();
  return SHStrDupW(dialog.GetPassword().c_str(), password);
}

HRESULT CSecureFolderPassword::AskPassword(HWND owner, BOOL set_new, LPWSTR* password, BOOL* save) {
  if (!password || !save) return E_POINTER;
  int trust = 0;
  const HRESULT hr = PromptPassword(owner, set_new, password, &trust);
  *save = trust ? TRUE : FALSE;
  return hr;
}

}  // namespace propsheets
