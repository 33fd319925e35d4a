// The Logging page of the settings sheet: the client library's log of HTTP requests and its file,
// and whether sync and backup tasks log into a text file or a database.
#pragma once

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "tray/settings/settings_resources.h"
#include "utils/ui/property_sheet.h"

class CSettingsLoggingPage : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                             public Common::UI::CCustomBackgroundDialog<CSettingsLoggingPage>,
                             public Common::UI::CPropertyPageBase<CSettingsLoggingPage> {
 public:
  using Base = Common::UI::CCustomBackgroundDialog<CSettingsLoggingPage>;
  enum { IDD = tray_settings::IDD_LOGGING_PAGE };

  CSettingsLoggingPage();

  BEGIN_COM_MAP(CSettingsLoggingPage)
    COM_INTERFACE_ENTRY(IPropertyPage)
  END_COM_MAP()

  BEGIN_MSG_MAP(CSettingsLoggingPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_STYLECHANGING, OnStyleChanging)
    COMMAND_HANDLER(tray_settings::IDC_HTTP_LOG, 0, OnLogClicked)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  STDMETHOD(Apply)() override;

  void LoadSettings();
  void SaveSettings();
  void UpdateControls();

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnStyleChanging(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLogClicked(WORD, WORD, HWND, BOOL&);
};
