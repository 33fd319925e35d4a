// CAboutDlg: the product's name and version, the update check and a problem report about the
// running tray; one in the user's session.
#pragma once

#include "tray/app/resource.h"
#include "utils/ui/global_dialog.h"

class CAboutDlg : public Common::UI::CGlobalDialog<CAboutDlg, Common::UI::CUIDialog<CAboutDlg>> {
 public:
  using Base = Common::UI::CGlobalDialog<CAboutDlg, Common::UI::CUIDialog<CAboutDlg>>;
  enum { IDD = IDD_ABOUT };

  CAboutDlg();

  BEGIN_MSG_MAP(CAboutDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDC_ABOUT_CHECK_UPDATES, OnCheckForUpdates)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    COMMAND_ID_HANDLER(IDC_ABOUT_SEND_REPORT, OnSendReport)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCheckForUpdates(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
  LRESULT OnSendReport(WORD, WORD, HWND, BOOL&);
};
