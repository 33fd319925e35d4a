// The Secure Files password: the holder that answers the password remembered on this computer or
// asks the user, the prompt for an existing folder's password (one at a time in the user's
// session) and the dialog that sets a new one.
#pragma once

#include <string>

#include "signin/dialogs/login_resources.h"
#include "utils/ui/controls.h"
#include "utils/ui/global_dialog.h"

// AskPassword's answer when the prompt was already open elsewhere and ended with OK: this request
// only waited for it, and the password typed there is not this request's to read. A prompt open
// elsewhere that ended otherwise answers the cancellation.
constexpr HRESULT k_password_prompt_answered_elsewhere = static_cast<HRESULT>(0x800700AA);  // ERROR_BUSY

class CSecureFolderPasswordBase {
 public:
  virtual ~CSecureFolderPasswordBase() = default;

  // Asks the user; on success *password is task memory and *save tells whether to remember it.
  // The base asks nobody.
  virtual HRESULT AskPassword(HWND owner, BOOL set_new, LPWSTR* password, BOOL* save);

  // The password remembered on this computer (read afresh on every call), or the user's answer
  // when none is remembered or either flag is set; the answer is remembered only when the user
  // asked for it. *password is task memory for the caller to free; cancelling gives 0x800704C7.
  HRESULT QueryPassword(HWND owner, LPWSTR* password, BOOL set_new, BOOL force_ask);
};

class CSecureFolderPassword : public CSecureFolderPasswordBase {
 public:
  // The folder's path as the user sees it: the drive's display name, then the secure folder's
  // name. Throws the client library's failure (no secure folder, no session).
  CSecureFolderPassword();

  HRESULT AskPassword(HWND owner, BOOL set_new, LPWSTR* password, BOOL* save) override;

  const std::wstring& GetPath() const { return m_path; }

 private:
  std::wstring m_path;
  BOOL m_folder = TRUE;
};

// The prompt for the password of an existing folder or file.
class CPasswordDlg : public Common::UI::CGlobalDialog<CPasswordDlg, Common::UI::CUIDialog<CPasswordDlg>> {
 public:
  using Base = Common::UI::CGlobalDialog<CPasswordDlg, Common::UI::CUIDialog<CPasswordDlg>>;
  enum { IDD = IDD_PASSWORD };

  CPasswordDlg(std::wstring path, BOOL folder);

  BEGIN_MSG_MAP(CPasswordDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(IDOK, 0, OnOk)
    COMMAND_HANDLER(IDCANCEL, 0, OnCancel)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  const std::wstring& GetPassword() const { return m_password; }
  BOOL GetTrust() const { return m_trust; }
  // Whether this object's own prompt ran (see C2FATokenDlg::WasShown).
  bool WasShown() const { return m_shown; }

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnOk(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);

  std::wstring m_path;
  BOOL m_folder;
  std::wstring m_password;
  BOOL m_trust = FALSE;
  bool m_shown = false;
};

// A new password typed twice.
class CSetPasswordDlg : public ATL::CAxDialogImpl<CSetPasswordDlg, ATL::CWindow> {
 public:
  enum { IDD = IDD_SET_PASSWORD };

  CSetPasswordDlg();

  BEGIN_MSG_MAP(CSetPasswordDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(IDOK, 0, OnOK)
    COMMAND_HANDLER(IDCANCEL, 0, OnCancel)
  END_MSG_MAP()

  const std::wstring& GetPassword() const { return m_password; }

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnOK(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);

  Common::UI::CStaticEx m_title;
  Common::UI::CStaticEx m_important;
  std::wstring m_password;
};
