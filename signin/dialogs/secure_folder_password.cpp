// The Secure Files password: the query over the remembered password, the holder's path and its
// prompts.
#include "signin/dialogs/secure_folder_password.h"

#include <vector>

#include "client/vfs/entry_points.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/core/wide_format.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/settings/settings_groups.h"

namespace {

constexpr HRESULT k_cancelled = static_cast<HRESULT>(0x800704C7);  // HRESULT_FROM_WIN32(ERROR_CANCELLED)

std::wstring DialogText(HWND dialog, int id) {
  HWND control = ::GetDlgItem(dialog, id);
  std::vector<wchar_t> text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
  ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
  return text.data();
}

void ShowError(HWND owner, UINT id) {
  const std::wstring text = LoadLoginStringExpanded(id);
  const std::wstring caption = GetNamespaceDisplayName();
  ShowShellMessageBox(owner, text.c_str(), caption.c_str(), MB_ICONERROR | MB_OK);
}

}  // namespace

HRESULT CSecureFolderPasswordBase::AskPassword(HWND, BOOL, LPWSTR* password, BOOL* save) {
  if (password) *password = nullptr;
  if (save) *save = FALSE;
  return E_NOTIMPL;
}

HRESULT CSecureFolderPasswordBase::QueryPassword(HWND owner, LPWSTR* password, BOOL set_new, BOOL force_ask) {
  if (!password) return E_POINTER;
  *password = nullptr;
  CSecureRegistryString& key = ModuleSettings().Key;
  ATL::CStringW stored = key.GetValue();
  if (!stored.IsEmpty() && !set_new && !force_ask) return SHStrDupW(stored.GetString(), password);
  for (;;) {
    LPWSTR answer = nullptr;
    BOOL save = FALSE;
    const HRESULT hr = AskPassword(owner, set_new, &answer, &save);
    if (hr == k_password_prompt_answered_elsewhere) {
      // The other prompt may have remembered its password: that one is the answer. Otherwise
      // this request asks for itself.
      CoTaskMemFree(answer);
      stored = key.GetValue();
      if (!stored.IsEmpty()) return SHStrDupW(stored.GetString(), password);
      continue;
    }
    if (FAILED(hr)) {
      CoTaskMemFree(answer);
      return hr;
    }
    const ATL::CStringW text(answer ? answer : L"");
    CoTaskMemFree(answer);
    if (save) key.SetValue(text);
    return SHStrDupW(text.GetString(), password);
  }
}

CSecureFolderPassword::CSecureFolderPassword() {
  RegisterPasswordDialogResources();
  m_path = GetNamespaceDisplayName();
  boost::shared_ptr<vfs::directory> folder = vfs::quillmere()->get_encrypted_directory();
  const std::wstring name = folder ? folder->get_name().get() : std::wstring(L"Secure Files");
  if (!m_path.empty() && m_path.back() != L'\\' && m_path.back() != L'/' && m_path.back() != L':') m_path += L'\\';
  m_path += name;
  m_folder = TRUE;
}

HRESULT CSecureFolderPassword::AskPassword(HWND owner, BOOL set_new, LPWSTR* password, BOOL* save) {
  if (!password || !save) return E_POINTER;
  *password = nullptr;
  *save = FALSE;
  if (set_new) {
    CSetPasswordDlg dialog;
    if (dialog.DoModal(owner) != IDOK) return k_cancelled;
    // A new password is never remembered by the query.
    return SHStrDupW(dialog.GetPassword().c_str(), password);
  }
  CPasswordDlg dialog(m_path, m_folder);
  const INT_PTR result = dialog.DoModal(owner);
  // A prompt open elsewhere was only waited for: its OK typed no password here (the query looks
  // for a remembered one), and any other end of it cancels this request as well.
  if (!dialog.WasShown()) return result == IDOK ? k_password_prompt_answered_elsewhere : k_cancelled;
  if (result != IDOK) return k_cancelled;
  *save = dialog.GetTrust();
  return SHStrDupW(dialog.GetPassword().c_str(), password);
}

CPasswordDlg::CPasswordDlg(std::wstring path, BOOL folder)
    : Base(L"Quillmere_PasswordDlg"), m_path(std::move(path)), m_folder(folder) {
  RegisterPasswordDialogResources();
}

LRESULT CPasswordDlg::OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  Base::OnInitDialog(message, wParam, lParam, handled);
  handled = TRUE;
  m_shown = true;
  CenterWindow(GetParent());
  PostMessage(Common::UI::WM_UI_BRING_TO_FRONT, 0, 0);
  const std::wstring format = LoadLoginFormatExpanded(m_folder ? IDS_FOLDER_NEEDS_PASSWORD : IDS_FILE_NEEDS_PASSWORD);
  wchar_t text[1024] = {};
  _snwprintf_s(text, 1024, _TRUNCATE, format.c_str(), m_path.c_str());
  SetDlgItemText(IDC_PASSWORD_REQUEST, text);
  return TRUE;
}

LRESULT CPasswordDlg::OnOk(WORD, WORD, HWND, BOOL&) {
  m_password = DialogText(m_hWnd, IDC_PASSWORD);
  m_trust = IsDlgButtonChecked(IDC_TRUST_COMPUTER) == BST_CHECKED;
  // A query waiting on this prompt, in this process or another, reads the remembered password as
  // soon as the prompt has closed: it has to be there by then.
  if (m_trust) ModuleSettings().Key.SetValue(ATL::CStringW(m_password.c_str()));
  EndDialog(IDOK);
  return 0;
}

LRESULT CPasswordDlg::OnCancel(WORD, WORD, HWND, BOOL&) {
  EndDialog(IDCANCEL);
  return 0;
}

CSetPasswordDlg::CSetPasswordDlg() { RegisterPasswordDialogResources(); }

LRESULT CSetPasswordDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  for (auto* text : {&m_title, &m_important}) {
    text->m_bBold = TRUE;
    text->CreateControlFont();
  }
  m_title.SubclassWindow(GetDlgItem(IDC_SET_PASSWORD_TITLE));
  m_important.SubclassWindow(GetDlgItem(IDC_SET_PASSWORD_IMPORTANT));
  CenterWindow(GetParent());
  return TRUE;
}

LRESULT CSetPasswordDlg::OnOK(WORD, WORD, HWND, BOOL&) {
  const std::wstring first = DialogText(m_hWnd, IDC_NEW_PASSWORD);
  const std::wstring second = DialogText(m_hWnd, IDC_CONFIRM_PASSWORD);
  if (first != second) {
    ShowError(m_hWnd, IDS_PASSWORDS_DIFFER);
    return 0;
  }
  if (first.empty()) {
    ShowError(m_hWnd, IDS_PASSWORD_EMPTY);
    return 0;
  }
  m_password = first;
  EndDialog(IDOK);
  return 0;
}

LRESULT CSetPasswordDlg::OnCancel(WORD, WORD, HWND, BOOL&) {
  EndDialog(IDCANCEL);
  return 0;
}
