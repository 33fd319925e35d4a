// The forgotten-password dialog: its opening and the request through the session object, which
// shows the service's refusal itself.
#include "tray/login/dialogs/forgot_password_dialog.h"

#include <string>

#include "Quillmere_Tray.h"
#include "platform/atl/atlbase.h"
#include "tray/app/tray_application.h"
#include "tray/login/dialogs/login_page_support.h"
#include "utils/ui/ui_text.h"

namespace {
// Asks for an account's e-mail address and hands it to the session object's ForgotPassword call.
// The constructor loads the icons before a window exists, OnInitDialog lends them to the window,
// and the destructor destroys them. OnOk closes the dialog only when the request succeeded, so
// after a failure the typed address is still there to correct; OnCancel closes it without a
// request.
constexpr UINT kSetIcon = 0x0080;
}  // namespace

CForgotPasswordDlg::CForgotPasswordDlg() : Base(L"Quillmere_ForgotPassword") {
  RegisterLoginResources();
  m_small_icon = LoadLoginIcon(IDI_TRAY, false);
  m_big_icon = LoadLoginIcon(IDI_TRAY, true);
}

CForgotPasswordDlg::~CForgotPasswordDlg() {
  for (HICON icon : {m_small_icon, m_big_icon})
    if (icon) ::DestroyIcon(icon);
}

LRESULT CForgotPasswordDlg::OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  Base::OnInitDialog(message, wParam, lParam, handled);
  handled = TRUE;
  // WM_SETICON does not take ownership of the icon, which is why the destructor still destroys
  // both.
  if (m_big_icon) SendMessage(kSetIcon, 1, reinterpret_cast<LPARAM>(m_big_icon));
  if (m_small_icon) SendMessage(kSetIcon, 0, reinterpret_cast<LPARAM>(m_small_icon));
  CenterWindow(GetParent());
  ExpandWindowTextMacros(m_hWnd);
  if (SUCCEEDED(m_imgBackground.LoadFromResource(LoginModule(), MAKEINTRESOURCEW(IDB_2FA_BACKGROUND), L"PNG")))
    m_nBackgroundMode = 3;
  m_logo.SubclassWindow(GetDlgItem(IDC_FORGOT_LOGO));
  if (SUCCEEDED(m_logo.m_image.LoadFromResource(LoginModule(), MAKEINTRESOURCEW(IDB_2FA_LOGO), L"PNG")))
    m_logo.Invalidate();
  // Posted rather than sent, so it is handled after this handler has returned.
  PostMessage(Common::UI::WM_UI_BRING_TO_FRONT, 0, 0);
  return TRUE;
}

LRESULT CForgotPasswordDlg::OnOk(WORD, WORD, HWND, BOOL&) {
  ATL::CComPtr<IQMTrayApplication> application;
  ATL::CComPtr<ISession> session;
  // Each test guards the next: application is used only once its creation succeeded.
  if (FAILED(CreateTrayApplication(L"Quillmere_Tray.Application", &application)) ||
      FAILED(application->GetSession(&session)) || !session)
    return 0;
  std::wstring email = login_pages::ControlText(m_hWnd, IDC_FORGOT_EMAIL);
  // Sent as typed: the service decides what an address is.
  if (SUCCEEDED(session->ForgotPassword(reinterpret_cast<LONG_PTR>(m_hWnd), email.data()))) EndDialog(IDOK);
  return 0;
}

LRESULT CForgotPasswordDlg::OnCancel(WORD, WORD, HWND, BOOL&) {
  EndDialog(IDCANCEL);
  return 0;
}
