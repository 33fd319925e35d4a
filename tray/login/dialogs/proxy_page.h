// The login sheet's proxy page: no proxy, the system's, or a manual HTTP, SOCKS4 or SOCKS5 proxy
// with optional credentials, written to the proxy settings at once.
#pragma once

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "signin/dialogs/login_resources.h"
#include "utils/ui/property_sheet.h"

class CLoginProxyPage : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                        public Common::UI::CPropertyPageBase<CLoginProxyPage>,
                        public Common::UI::CCustomBackgroundDialog<CLoginProxyPage> {
 public:
  enum { IDD = IDD_PROXY_PAGE };
  using DialogBase = Common::UI::CCustomBackgroundDialog<CLoginProxyPage>;

  CLoginProxyPage();

  BEGIN_COM_MAP(CLoginProxyPage)
  COM_INTERFACE_ENTRY(IPropertyPage)
  END_COM_MAP()

  BEGIN_MSG_MAP(CLoginProxyPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_USER + 1, OnBusy)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_STYLECHANGING, OnStyleChanging)
    CHAIN_MSG_MAP(DialogBase)
  END_MSG_MAP()

  // Validates (manual mode only) and writes all seven values: S_OK, or E_FAIL after a box.
  STDMETHOD(Apply)() override;

  // The first invalid control of manual mode (focused), 0 when the values are valid.
  int Validate();

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnBusy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnStyleChanging(UINT, WPARAM, LPARAM, BOOL&);
  void ApplyManualFieldRule();
  void EnableCredentials(bool enable);
  bool Checked(int id);
};
