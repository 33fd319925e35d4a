// The login sheet's sign-in page: the sign-in method, the e-mail with the saved users, the
// password or federation address, the save-password and automatic sign-in choices, and the
// sign-in itself on the page's own login object.
#pragma once

#include <memory>
#include <string>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "signin/dialogs/login_resources.h"
#include "tray/login/session/login_dlg_callback.h"
#include "utils/ui/controls.h"
#include "utils/ui/property_sheet.h"

class CLogin;

// A push button of the sign-in page on which Enter signs in, as it does everywhere else on the page
// (the dialog keys would click the focused button instead).
class CEnterSignsInButton : public ATL::CWindowImpl<CEnterSignsInButton, ATL::CWindow> {
 public:
  BEGIN_MSG_MAP(CEnterSignsInButton)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
  END_MSG_MAP()

  void OnFinalMessage(HWND) override {}

 private:
  LRESULT OnGetDlgCode(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
    LRESULT code = DefWindowProc(message, wParam, lParam);
    const auto* key = reinterpret_cast<const MSG*>(lParam);
    if (key && key->message == WM_KEYDOWN && key->wParam == VK_RETURN) code |= DLGC_WANTALLKEYS;
    return code;
  }
  LRESULT OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (wParam != VK_RETURN) {
      handled = FALSE;
      return 0;
    }
    ::SendMessageW(GetParent(), WM_COMMAND, MAKEWPARAM(IDC_LOG_IN, BN_CLICKED), 0);
    return 0;
  }
};

class CLoginPage : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                   public Common::UI::CPropertyPageBase<CLoginPage>,
                   public Common::UI::CCustomBackgroundDialog<CLoginPage> {
 public:
  enum { IDD = IDD_LOGIN_PAGE };
  using DialogBase = Common::UI::CCustomBackgroundDialog<CLoginPage>;

  CLoginPage();
  ~CLoginPage() override;

  BEGIN_COM_MAP(CLoginPage)
  COM_INTERFACE_ENTRY(IPropertyPage)
  END_COM_MAP()

  BEGIN_MSG_MAP(CLoginPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_USER + 1, OnBusy)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    CHAIN_MSG_MAP(DialogBase)
  END_MSG_MAP()

  void SetMessage(const std::wstring& message) { m_message = message; }
  void SetCallback(ILoginDlgCallback* callback) { m_callback = callback; }

  // Saves the choices and signs in: S_OK signed in, E_ABORT an update was started instead, E_FAIL
  // otherwise (shown to the user, except a cancelled second factor).
  STDMETHOD(Apply)() override;

  CLogin& GetLogin() { return *m_login; }

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnBusy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  void ApplyAutoLoginRule();
  void ApplyMethodLayout();
  void OnUserPicked();
  void Notify(int event);
  HRESULT FailurePath(HRESULT result);
  bool Checked(int id);

  std::wstring m_message;
  ATL::CComPtr<ILoginDlgCallback> m_callback;
  std::unique_ptr<CLogin> m_login;
  Common::UI::CStaticImage m_header;
  Common::UI::CUrlStatic m_forgot;
  CEnterSignsInButton m_buttons[2];
};
