// The 'Secure Files' password dialog.
#include "serviceconfig/secure_files_password_dlg.h"

#include <algorithm>
#include <string>

#include "serviceconfig/service_config_tool.h"
#include "servicecontroller/service_store.h"

// Lets the user change the stored password without ever showing it: a non-empty one appears only
// as the placeholder. On saving, an empty field deletes the value, an untouched placeholder leaves
// it alone and other text replaces it.
LRESULT CSecureFilesPasswordDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CenterWindow();
  CSyncServiceKeySetting store;
  if (!store.Key.GetValue().IsEmpty()) ::SetDlgItemTextW(m_hWnd, IDC_SECURE_FILES_PASSWORD, PasswordPlaceholder);
  return TRUE;
}

LRESULT CSecureFilesPasswordDlg::OnSave(WORD, WORD, HWND, BOOL&) {
  HWND field = GetDlgItem(IDC_SECURE_FILES_PASSWORD);
  const int length = ::GetWindowTextLengthW(field);
  // One extra character makes room for the terminator GetWindowTextW writes; the resize then trims
  // the string to the characters copied.
  std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(field, text.data(), length + 1)));
  CSyncServiceKeySetting store;
  // Failed writes and deletes close the dialog as a success does.
  if (text.empty()) {
    store.Key.DeleteValue();
  } else if (text != PasswordPlaceholder) {
    store.Key.SetValue(ATL::CStringW(text.c_str()));
  }
  EndDialog(IDOK);
  return 0;
}

LRESULT CSecureFilesPasswordDlg::OnCancel(WORD, WORD, HWND, BOOL&) {
  EndDialog(IDCANCEL);
  return 0;
}
