// CAboutDlg: the product's name and version, the update check and a problem report about the
// running tray; one in the user's session.
#pragma once

#include "tray/app/resource.h"
#include "utils/ui/controls.h"
#include "utils/ui/global_dialog.h"

class CAboutDlg : public Common::UI::CGlobalDialog<CAboutDlg, Common::UI::CUIDialog<CAboutDlg>> {
 public:
  using Base = Common::UI::CGlobalDialog<CAboutDlg, Common::UI::CUIDialog<CAboutDlg>>;
  enum { IDD = IDD_ABOUT };

  CAboutDlg();
  ~CAboutDlg() override;
  CAboutDlg(const CAboutDlg&) = delete;
  CAboutDlg& operator=(const CAboutDlg&) = delete;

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

  // The program's icon at the system's small and large sizes, and the logo on control 1154.
  HICON m_small_icon = nullptr, m_big_icon = nullptr;
  Common::UI::CStaticImage m_logo;
};
