// The Proxy server page of the settings sheet: no proxy, the detected one, or one entered by hand
// with its type, server, port and optional credentials.
#pragma once

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "tray/settings/settings_resources.h"
#include "utils/ui/property_sheet.h"

// Routes one settings page's dialog messages to its handlers. The three mode buttons share a click
// handler, the credentials check box has its own, and what the map leaves unhandled goes on to the
// background dialog base. The sheet holds the page through IPropertyPage, whose Apply the page
// overrides.
class CSettingsProxyPage : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                           public Common::UI::CCustomBackgroundDialog<CSettingsProxyPage>,
                           public Common::UI::CPropertyPageBase<CSettingsProxyPage> {
 public:
  using Base = Common::UI::CCustomBackgroundDialog<CSettingsProxyPage>;
  enum { IDD = tray_settings::IDD_PROXY_PAGE };

  CSettingsProxyPage();

  // MakePage in the sheet queries for this interface; without the entry page creation would fail
  // and CreatePages would add no pages.
  BEGIN_COM_MAP(CSettingsProxyPage)
    COM_INTERFACE_ENTRY(IPropertyPage)
  END_COM_MAP()

  BEGIN_MSG_MAP(CSettingsProxyPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_STYLECHANGING, OnStyleChanging)
    COMMAND_HANDLER(tray_settings::IDC_PROXY_NONE, 0, OnModeClicked)
    COMMAND_HANDLER(tray_settings::IDC_PROXY_AUTO, 0, OnModeClicked)
    COMMAND_HANDLER(tray_settings::IDC_PROXY_MANUAL, 0, OnModeClicked)
    COMMAND_HANDLER(tray_settings::IDC_PROXY_AUTH, 0, OnAuthClicked)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  STDMETHOD(Apply)() override;

  void LoadSettings();
  void SaveSettings();
  void UpdateControls();
  void EnableAuthControls(BOOL enable);

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnStyleChanging(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnModeClicked(WORD, WORD, HWND, BOOL&);
  LRESULT OnAuthClicked(WORD, WORD, HWND, BOOL&);
  bool Checked(int id) const;
  std::wstring Text(int id) const;
};
