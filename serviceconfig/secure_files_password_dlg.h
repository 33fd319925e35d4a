// The 'Secure Files' password dialog: stores, keeps or removes the password of the account's
// protected folder that the sync service uses.
#pragma once

#include "serviceconfig/resource.h"
#include "utils/ui/ui_window.h"

class CSecureFilesPasswordDlg : public Common::UI::CUIDialog<CSecureFilesPasswordDlg> {
 public:
  enum { IDD = IDD_SECURE_FILES_PASSWORD };
  using Base = Common::UI::CUIDialog<CSecureFilesPasswordDlg>;

  BEGIN_MSG_MAP(CSecureFilesPasswordDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDOK, OnSave)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSave(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
};
