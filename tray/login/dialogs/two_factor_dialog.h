// The two-factor token dialog: the 7-digit token typed by the user, the SMS request with its
// 60-second countdown, and the link to an authenticator app; one at a time in the user's session.
#pragma once

#include <cstdint>
#include <string>

#include "signin/dialogs/login_resources.h"
#include "utils/ui/controls.h"
#include "utils/ui/global_dialog.h"

class C2FATokenDlg
    : public Common::UI::CGlobalDialog<
          C2FATokenDlg, Common::UI::CCustomBackgroundDialog<C2FATokenDlg, Common::UI::CUIDialog<C2FATokenDlg>>> {
 public:
  using Base = Common::UI::CGlobalDialog<
      C2FATokenDlg, Common::UI::CCustomBackgroundDialog<C2FATokenDlg, Common::UI::CUIDialog<C2FATokenDlg>>>;
  enum { IDD = IDD_2FA_TOKEN };
  static constexpr UINT_PTR k_countdown_timer = 1;
  static constexpr UINT k_countdown_period_ms = 500;
  static constexpr std::int64_t k_countdown_seconds = 60;

  // The session id of the sign-in that waits for the token.
  explicit C2FATokenDlg(std::wstring session_id);
  ~C2FATokenDlg() override;
  C2FATokenDlg(const C2FATokenDlg&) = delete;
  C2FATokenDlg& operator=(const C2FATokenDlg&) = delete;

  BEGIN_MSG_MAP(C2FATokenDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(IDOK, 0, OnOk)
    COMMAND_HANDLER(IDCANCEL, 0, OnCancel)
    COMMAND_HANDLER(IDC_2FA_SMS_LINK, 0, OnSmsLink)
    COMMAND_HANDLER(IDC_2FA_APP_LINK, 0, OnAppLink)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  // The accepted token (valid after IDOK).
  const std::wstring& GetToken() const { return m_token; }
  // Whether this object's own dialog ran: a request that found the dialog open elsewhere only
  // waited for that one, whose token it never sees.
  bool WasShown() const { return m_shown; }

  void RequestTokenViaSms();
  // The 60 seconds before the next SMS may be asked for: the link gives its place to the countdown.
  void StartCountdown();
  void UpdateCountdown();

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnOk(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
  LRESULT OnSmsLink(WORD, WORD, HWND, BOOL&);
  LRESULT OnAppLink(WORD, WORD, HWND, BOOL&);
  LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
  RECT ChildRect(int id);

  std::wstring m_session_id;
  std::wstring m_token;
  bool m_shown = false;
  Common::UI::CStaticImage m_logo;
  Common::UI::CStaticEx m_title;
  Common::UI::CUrlStatic m_sms_link;
  Common::UI::CUrlStatic m_app_link;
  Common::UI::CStaticEx m_countdown;
  std::int64_t m_countdown_end = 0;
  HICON m_small_icon = nullptr, m_big_icon = nullptr;
  HICON m_app_icon = nullptr, m_countdown_icon = nullptr;
};
