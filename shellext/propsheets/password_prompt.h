// The extension's prompt for a secure folder's password: a new password is typed twice in the
// set-password dialog; an existing one in the folder prompt, which is one dialog across every
// process of the session.
#pragma once

#include <string>

#include "signin/dialogs/secure_folder_password.h"
#include "utils/ui/global_dialog.h"

namespace propsheets {

enum : int {
  IDD_FOLDER_PASSWORD = 860,
  IDC_FOLDER_PASSWORD = 861,
  IDC_FOLDER_TRUST = 948,
};

// The key that makes the prompt single across processes; the tray's prompt shares it.
inline constexpr wchar_t k_password_dialog_key[] = L"Quillmere_PasswordDlg";

class CPasswordDlg : public Common::UI::CGlobalDialog<CPasswordDlg, Common::UI::CUIDialog<CPasswordDlg>> {
 public:
  using Base = Common::UI::CGlobalDialog<CPasswordDlg, Common::UI::CUIDialog<CPasswordDlg>>;
  enum { IDD = IDD_FOLDER_PASSWORD };

  CPasswordDlg();

  BEGIN_MSG_MAP(CPasswordDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(IDOK, BN_CLICKED, OnOk)
    COMMAND_HANDLER(IDCANCEL, BN_CLICKED, OnCancel)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  const std::wstring& GetPassword() const { return m_password; }
  int GetTrust() const { return m_trust; }
  // Whether this object's own dialog ran (not one open elsewhere that it waited for).
  bool WasShown() const { return m_shown; }

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnOk(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);

  std::wstring m_password;
  int m_trust = 0;
  bool m_shown = false;
};

// The prompt operation: a new password (dialog 850) or the folder's (dialog 860). *password is
// task memory; *trust (when asked for) is 1 when the user trusts this computer. Cancelling, or a
// prompt open elsewhere that ended without a remembered password, gives 0x800704C7; a request
// that waited for another prompt answers the password that prompt remembered.
HRESULT PromptPassword(HWND owner, BOOL set_new, LPWSTR* password, int* trust);

// The extension's password holder: the query of the base over this prompt.
class CSecureFolderPassword : public CSecureFolderPasswordBase {
 public:
  HRESULT AskPassword(HWND owner, BOOL set_new, LPWSTR* password, BOOL* save) override;
};

}  // namespace propsheets
