// The Sync & Backup Manager page of the settings sheet: how the sync manager window shows transfer
// speeds, and the reset of the task wizard's saved defaults for new tasks.
#pragma once

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "tray/settings/settings_resources.h"
#include "utils/ui/property_sheet.h"

class CSettingsSBMPage : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                         public Common::UI::CCustomBackgroundDialog<CSettingsSBMPage>,
                         public Common::UI::CPropertyPageBase<CSettingsSBMPage> {
 public:
  using Base = Common::UI::CCustomBackgroundDialog<CSettingsSBMPage>;
  enum { IDD = tray_settings::IDD_SBM_PAGE };

  CSettingsSBMPage();

  BEGIN_COM_MAP(CSettingsSBMPage)
    COM_INTERFACE_ENTRY(IPropertyPage)
  END_COM_MAP()

  BEGIN_MSG_MAP(CSettingsSBMPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_STYLECHANGING, OnStyleChanging)
    COMMAND_HANDLER(tray_settings::IDC_RESET_DEFAULTS, 0, OnReset)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  STDMETHOD(Apply)() override;

  // Asks, then deletes the wizard's saved defaults at once, whatever the sheet's OK or Cancel.
  void ResetDefaultTaskOptions();

  HWND tooltip = nullptr;

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnStyleChanging(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnReset(WORD, WORD, HWND, BOOL&);
};
