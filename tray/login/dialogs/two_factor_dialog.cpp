// The two-factor token dialog: layout at its opening, the token's check, the SMS request and its
// countdown.
#include "tray/login/dialogs/two_factor_dialog.h"

#include <cstdio>
#include <exception>

#include "client/vfs/entry_points.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/shell/shell_execute.h"
#include "tray/login/actions/login.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"
#include "utils/ui/ui_text.h"

namespace {

// Runs one token prompt from opening to answer. The constructor loads the icons, OnInitDialog
// attaches the control objects and places the controls, and OnOk or OnCancel ends the dialog with
// the result its caller gets. The SMS link and the countdown share one spot: a successful request
// hides the link, and the timer brings it back once the clock reaches m_countdown_end.
constexpr UINT kSetIcon = 0x0080;
constexpr WPARAM kBigIcon = 1, kSmallIcon = 0;

}  // namespace

// The icons belong to this object rather than to the window and are loaded before the window
// exists. Each may be null after a failed load, so every later use checks its handle first.
C2FATokenDlg::C2FATokenDlg(std::wstring session_id)
    : Base(L"Quillmere_2FATokenDlg"), m_session_id(std::move(session_id)) {
  RegisterLoginResources();
  m_small_icon = LoadLoginIcon(IDI_TRAY, false);
  m_big_icon = LoadLoginIcon(IDI_TRAY, true);
  m_app_icon = LoadLoginIcon(IDI_2FA_APP, false);
  m_countdown_icon = LoadLoginIcon(IDI_2FA_COUNTDOWN, false);
}

C2FATokenDlg::~C2FATokenDlg() {
  for (HICON icon : {m_small_icon, m_big_icon, m_app_icon, m_countdown_icon})
    if (icon) ::DestroyIcon(icon);
}

// GetWindowRect gives screen coordinates, while SetWindowPos places a child in its parent's client
// coordinates. MapWindowPoints converts the rectangle in place, treating it as two points.
RECT C2FATokenDlg::ChildRect(int id) {
  RECT rect{};
  HWND child = GetDlgItem(id);
  ::GetWindowRect(child, &rect);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

LRESULT C2FATokenDlg::OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  Base::OnInitDialog(message, wParam, lParam, handled);
  handled = TRUE;
  m_shown = true;
  if (m_big_icon) SendMessage(kSetIcon, kBigIcon, reinterpret_cast<LPARAM>(m_big_icon));
  if (m_small_icon) SendMessage(kSetIcon, kSmallIcon, reinterpret_cast<LPARAM>(m_small_icon));
  CenterWindow(GetParent());
  ExpandWindowTextMacros(m_hWnd);

  if (SUCCEEDED(m_imgBackground.LoadFromResource(LoginModule(), MAKEINTRESOURCEW(IDB_2FA_BACKGROUND), L"PNG")))
    m_nBackgroundMode = 3;

  // Attached before the image is loaded, because Invalidate needs the window handle.
  m_logo.SubclassWindow(GetDlgItem(IDC_2FA_LOGO));
  if (SUCCEEDED(m_logo.m_image.LoadFromResource(LoginModule(), MAKEINTRESOURCEW(IDB_2FA_LOGO), L"PNG")))
    m_logo.Invalidate();
  m_title.m_nHeight = 20;
  m_title.CreateControlFont();
  m_title.SubclassWindow(GetDlgItem(IDC_2FA_TITLE));
  m_sms_link.SubclassWindow(GetDlgItem(IDC_2FA_SMS_LINK));
  m_app_link.SubclassWindow(GetDlgItem(IDC_2FA_APP_LINK));
  m_countdown.SubclassWindow(GetDlgItem(IDC_2FA_COUNTDOWN));
  if (m_app_icon) SendDlgItemMessage(IDC_2FA_APP_ICON, STM_SETICON, reinterpret_cast<WPARAM>(m_app_icon), 0);
  if (m_countdown_icon)
    SendDlgItemMessage(IDC_2FA_COUNTDOWN_ICON, STM_SETICON, reinterpret_cast<WPARAM>(m_countdown_icon), 0);

  // A 16-pixel icon 18 pixels left of its text, centred on it; the countdown takes the SMS link's
  // place while it runs.
  const RECT app = ChildRect(IDC_2FA_APP_LINK);
  ::SetWindowPos(GetDlgItem(IDC_2FA_APP_ICON), nullptr, app.left - 18, app.top + (app.bottom - app.top - 16) / 2, 16,
                 16, SWP_NOZORDER | SWP_NOACTIVATE);
  const RECT sms = ChildRect(IDC_2FA_SMS_LINK);
  const RECT countdown = ChildRect(IDC_2FA_COUNTDOWN);
  // The countdown keeps its own left edge, width and height and takes only its top from the link.
  // With sms.top 100 and a height of 20, the icon's top is 100 + (20 - 16) / 2 = 102.
  const int countdown_height = countdown.bottom - countdown.top;
  ::SetWindowPos(GetDlgItem(IDC_2FA_COUNTDOWN), nullptr, countdown.left, sms.top, countdown.right - countdown.left,
                 countdown_height, SWP_NOZORDER | SWP_NOACTIVATE);
  ::SetWindowPos(GetDlgItem(IDC_2FA_COUNTDOWN_ICON), nullptr, countdown.left - 18,
                 sms.top + (countdown_height - 16) / 2, 16, 16, SWP_NOZORDER | SWP_NOACTIVATE);

  HWND edit = GetDlgItem(IDC_2FA_TOKEN);
  ::SendMessageW(edit, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(L"7-digits token"));
  ::SendMessageW(edit, EM_SETLIMITTEXT, 7, 0);
  // Posted, not sent, so it is handled only after this initialization has returned.
  PostMessage(Common::UI::WM_UI_BRING_TO_FRONT, 0, 0);
  return TRUE;
}

// Only the length is checked here: six characters bring up the balloon and keep the dialog open,
// seven end it. m_token is overwritten even by a refused entry, so it counts as a token only after
// IDOK.
LRESULT C2FATokenDlg::OnOk(WORD, WORD, HWND, BOOL&) {
  wchar_t text[64] = {};
  GetDlgItemText(IDC_2FA_TOKEN, text, 64);
  m_token = text;
  if (m_token.size() == 7) {
    EndDialog(IDOK);
    return 0;
  }
  HWND edit = GetDlgItem(IDC_2FA_TOKEN);
  EDITBALLOONTIP tip{sizeof(EDITBALLOONTIP), L"Invalid token", L"Enter the 7-digit token here", TTI_ERROR};
  ::SendMessageW(edit, EM_SHOWBALLOONTIP, 0, reinterpret_cast<LPARAM>(&tip));
  ::SetFocus(edit);
  return 0;
}

LRESULT C2FATokenDlg::OnCancel(WORD, WORD, HWND, BOOL&) {
  EndDialog(IDCANCEL);
  return 0;
}

LRESULT C2FATokenDlg::OnSmsLink(WORD, WORD, HWND, BOOL&) {
  RequestTokenViaSms();
  return 0;
}

LRESULT C2FATokenDlg::OnAppLink(WORD, WORD, HWND, BOOL&) {
  ::ShellExecuteW(m_hWnd, L"open", k_authenticator_app_page, nullptr, nullptr, SW_SHOWNORMAL);
  return 0;
}

LRESULT C2FATokenDlg::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  // Clearing handled passes other timers on to the base class's message map.
  if (wParam != k_countdown_timer) {
    handled = FALSE;
    return 0;
  }
  UpdateCountdown();
  return 0;
}

// The request runs on the dialog's own thread, so the dialog does not respond until it returns.
// Settings are read anew for each request.
void C2FATokenDlg::RequestTokenViaSms() {
  try {
    vfs::connection_settings connection;
    vfs::proxy_settings proxy;
    LoadClientSettings(connection);
    LoadProxySettings(proxy);
    vfs::quillmere()->request_authy_token_via_sms(utils::wstring_to_utf8(m_session_id), proxy, connection);
  } catch (const std::exception& e) {
    const std::wstring text = utils::utf8_to_wstring(e.what());
    const std::wstring caption = GetNamespaceDisplayName();
    ShowShellMessageBox(m_hWnd, text.c_str(), caption.c_str(), MB_ICONERROR | MB_OK);
    // Leaving before StartCountdown keeps the link visible, so the user can try again at once.
    return;
  }
  StartCountdown();
}

void C2FATokenDlg::StartCountdown() {
  // The end is kept as a point in time rather than as a count of ticks, so late or merged WM_TIMER
  // messages cannot lengthen the wait.
  m_countdown_end = tray_login::now_seconds() + k_countdown_seconds;
  // Sets the text before the control is shown, so no stale value appears.
  UpdateCountdown();
  ::ShowWindow(GetDlgItem(IDC_2FA_SMS_LINK), SW_HIDE);
  ::ShowWindow(GetDlgItem(IDC_2FA_COUNTDOWN), SW_SHOW);
  ::ShowWindow(GetDlgItem(IDC_2FA_COUNTDOWN_ICON), SW_SHOW);
  SetTimer(k_countdown_timer, k_countdown_period_ms);
}

// Recomputes the remainder from the clock on each call. With an end of 1060, a time of 1059 shows
// "01 seconds", and 1060 stops the timer and swaps the link back in.
void C2FATokenDlg::UpdateCountdown() {
  const std::int64_t now = tray_login::now_seconds();
  if (now >= m_countdown_end) {
    KillTimer(k_countdown_timer);
    ::ShowWindow(GetDlgItem(IDC_2FA_COUNTDOWN), SW_HIDE);
    ::ShowWindow(GetDlgItem(IDC_2FA_COUNTDOWN_ICON), SW_HIDE);
    ::ShowWindow(GetDlgItem(IDC_2FA_SMS_LINK), SW_SHOW);
    return;
  }
  wchar_t text[32] = {};
  std::swprintf(text, 32, L"%02d seconds", static_cast<int>(m_countdown_end - now));
  SetDlgItemText(IDC_2FA_COUNTDOWN, text);
}
