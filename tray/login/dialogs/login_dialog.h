// The login sheet: three pages (sign-in, sign-up, proxy) chosen by three tab buttons at its top,
// one at a time in the user's session.
#pragma once

#include <string>

#include "platform/atl/atlbase.h"
#include "signin/dialogs/login_resources.h"
#include "tray/login/session/login_dlg_callback.h"
#include "utils/ui/controls.h"
#include "utils/ui/global_dialog.h"
#include "utils/ui/property_sheet.h"

class CLoginDlg
    : public Common::UI::CGlobalDialog<CLoginDlg, Common::UI::CPropertySheetBase<CLoginDlg>> {
 public:
  using Base = Common::UI::CGlobalDialog<CLoginDlg, Common::UI::CPropertySheetBase<CLoginDlg>>;
  enum { IDD = IDD_LOGIN_SHEET };

  // The session's callback (may be null) and the message of the sign-in page (may be empty).
  CLoginDlg(ILoginDlgCallback* callback, std::wstring message);
  ~CLoginDlg() override;
  CLoginDlg(const CLoginDlg&) = delete;
  CLoginDlg& operator=(const CLoginDlg&) = delete;

  BEGIN_MSG_MAP(CLoginDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_USER + 1, OnBusy)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  // From the left edge of the client area and the bottom of the "Log In" tab to the client
  // area's right and bottom edges.
  HRESULT GetPageRect(int index, RECT* rect) override;
  static bool IsEnterKeyMessage(const MSG& message) {
    return message.message == WM_KEYDOWN && message.wParam == VK_RETURN;
  }
  bool IsBusy() const { return m_busy != 0; }

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnBusy(UINT, WPARAM, LPARAM, BOOL&);
  void ChooseTab(int index);

  std::wstring m_message;
  ATL::CComPtr<ILoginDlgCallback> m_callback;
  Common::UI::CImageCheckButton m_tabs[3];
  int m_busy = 0;
  HICON m_small_icon = nullptr, m_big_icon = nullptr;
};
