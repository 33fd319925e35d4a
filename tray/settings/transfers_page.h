// The Transfers page of the settings sheet: the largest file the client library copies into its
// upload cache before uploading, as a number and a unit, or every file.
#pragma once

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "tray/settings/settings_resources.h"
#include "utils/ui/property_sheet.h"

class CSettingsTransfersPage : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                               public Common::UI::CCustomBackgroundDialog<CSettingsTransfersPage>,
                               public Common::UI::CPropertyPageBase<CSettingsTransfersPage> {
 public:
  using Base = Common::UI::CCustomBackgroundDialog<CSettingsTransfersPage>;
  enum { IDD = tray_settings::IDD_TRANSFERS_PAGE };
  static constexpr ULONGLONG kCacheAll = 0xFFFFFFFFFFFFFFFFull;
  static constexpr UINT kLargestNumber = 100;

  CSettingsTransfersPage();

  BEGIN_COM_MAP(CSettingsTransfersPage)
    COM_INTERFACE_ENTRY(IPropertyPage)
  END_COM_MAP()

  BEGIN_MSG_MAP(CSettingsTransfersPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_STYLECHANGING, OnStyleChanging)
    COMMAND_HANDLER(tray_settings::IDC_CACHE_SIZE, EN_CHANGE, OnNumberChanged)
    COMMAND_HANDLER(tray_settings::IDC_CACHE_ALL, 0, OnCacheAllClicked)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  STDMETHOD(Apply)() override;

  void LoadSettings();
  HRESULT SaveSettings();
  void UpdateControls();

  HWND tooltip = nullptr;

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnStyleChanging(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNumberChanged(WORD, WORD, HWND, BOOL&);
  LRESULT OnCacheAllClicked(WORD, WORD, HWND, BOOL&);

  // Set while the page itself writes the number, which is not the user's typing.
  bool writing_number_ = false;
};
