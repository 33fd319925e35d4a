// The General page of the settings sheet: automatic launch, tray notifications, the trusted
// computer's stored password, running the tray as administrator, the hidden root folder and the
// client library's temporary folder.
#pragma once

#include <string>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "tray/settings/settings_resources.h"
#include "utils/ui/property_sheet.h"

// True when the user's compatibility layer of the tray executable is a text holding "RUNASADMIN".
BOOL IsRunAsAdminLayerSet();
// Starts the tray executable elevated ("runas") with "/EnableElevation" or "/DisableElevation"; the
// started tray changes the layer itself. FALSE when it could not be started.
BOOL StartElevatedSelf(BOOL enable);

namespace tray_settings {

// The tray executable's full path, as the Run value and the layer name it.
std::wstring TrayProgramPath();
// The temporary folder as the page shows it: the product word appended unless it is already the
// last element.
std::wstring WithProductFolder(const std::wstring& folder);

}  // namespace tray_settings

class CSettingsGeneralPage : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                             public Common::UI::CCustomBackgroundDialog<CSettingsGeneralPage>,
                             public Common::UI::CPropertyPageBase<CSettingsGeneralPage> {
 public:
  using Base = Common::UI::CCustomBackgroundDialog<CSettingsGeneralPage>;
  enum { IDD = tray_settings::IDD_GENERAL_PAGE };

  CSettingsGeneralPage();

  BEGIN_COM_MAP(CSettingsGeneralPage)
    COM_INTERFACE_ENTRY(IPropertyPage)
  END_COM_MAP()

  BEGIN_MSG_MAP(CSettingsGeneralPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_STYLECHANGING, OnStyleChanging)
    COMMAND_HANDLER(tray_settings::IDC_TEMP_DEFAULT, 0, OnDefaultFolder)
    COMMAND_HANDLER(tray_settings::IDC_TEMP_BROWSE, 0, OnBrowseFolder)
    COMMAND_HANDLER(tray_settings::IDC_RUN_AS_ADMIN, 0, OnRunAsAdminClicked)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  STDMETHOD(Apply)() override;

  void LoadSettings();
  HRESULT SaveSettings();

  HWND tooltip = nullptr;

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnStyleChanging(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDefaultFolder(WORD, WORD, HWND, BOOL&);
  LRESULT OnBrowseFolder(WORD, WORD, HWND, BOOL&);
  LRESULT OnRunAsAdminClicked(WORD, WORD, HWND, BOOL&);
  void UpdateAutoLaunch();
  void ShowSaveError(const std::wstring& reason);
};
