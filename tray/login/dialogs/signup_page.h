// The login sheet's sign-up page: a new account from an e-mail address, a password and a name,
// then a sign-in with it.
#pragma once

#include <string>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "signin/dialogs/login_resources.h"
#include "utils/ui/controls.h"
#include "utils/ui/property_sheet.h"

class CLoginSignupPage : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                         public Common::UI::CPropertyPageBase<CLoginSignupPage>,
                         public Common::UI::CCustomBackgroundDialog<CLoginSignupPage> {
 public:
  enum { IDD = IDD_SIGNUP_PAGE };
  using DialogBase = Common::UI::CCustomBackgroundDialog<CLoginSignupPage>;

  CLoginSignupPage();

  BEGIN_COM_MAP(CLoginSignupPage)
  COM_INTERFACE_ENTRY(IPropertyPage)
  END_COM_MAP()

  BEGIN_MSG_MAP(CLoginSignupPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_USER + 1, OnBusy)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_STYLECHANGING, OnStyleChanging)
    CHAIN_MSG_MAP(DialogBase)
  END_MSG_MAP()

  // Creates the account and signs in with it: S_OK signed in, E_ABORT an update was started,
  // E_FAIL otherwise (shown to the user). Writes no settings.
  STDMETHOD(Apply)() override;

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnBusy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnStyleChanging(UINT, WPARAM, LPARAM, BOOL&);
  HRESULT End(HRESULT result);

  Common::UI::CStaticImage m_header;
};
