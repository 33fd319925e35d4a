// The forgotten-password dialog: the account's e-mail address, sent to the service through the
// tray's session object; one at a time in the user's session.
#pragma once

#include "signin/dialogs/login_resources.h"
#include "utils/ui/controls.h"
#include "utils/ui/global_dialog.h"

class CForgotPasswordDlg
    : public Common::UI::CGlobalDialog<
          CForgotPasswordDlg,
          Common::UI::CCustomBackgroundDialog<CForgotPasswordDlg, Common::UI::CUIDialog<CForgotPasswordDlg>>> {
 public:
  using Base = Common::UI::CGlobalDialog<
      CForgotPasswordDlg,
      Common::UI::CCustomBackgroundDialog<CForgotPasswordDlg, Common::UI::CUIDialog<CForgotPasswordDlg>>>;
  enum { IDD = IDD_FORGOT_PASSWORD };

  CForgotPasswordDlg();
  ~CForgotPasswordDlg() override;
  CForgotPasswordDlg(const CForgotPasswordDlg&) = delete;
  CForgotPasswordDlg& operator=(const CForgotPasswordDlg&) = delete;

  BEGIN_MSG_MAP(CForgotPasswordDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(IDOK, 0, OnOk)
    COMMAND_HANDLER(IDCANCEL, 0, OnCancel)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnOk(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);

  Common::UI::CStaticImage m_logo;
  HICON m_small_icon = nullptr, m_big_icon = nullptr;
};
