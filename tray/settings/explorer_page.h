// The Stream page of the settings sheet: the audio and video file types that offer the "Stream"
// action, the player of each kind chosen among the applications common to all its types, and
// whether "Stream" is the default action.
#pragma once

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "shellutils/shellutils.h"
#include "tray/settings/settings_resources.h"
#include "utils/ui/property_sheet.h"

// The handlers every type of the list (split at "," ";" and " ", empty pieces skipped) is
// associated with; S_FALSE and no set when the types share no application;
// HRESULT_FROM_WIN32(ERROR_NOT_FOUND) for a list without a type; the look-up's failure for a type
// the system does not know.
HRESULT FindCommonStreamHandlers(const std::wstring& types, IShellUtilsFileAssociations** handlers);
// Fills the list with the common handlers' display names, selecting the last whose name contains
// the stored application (an empty one matches every handler), and hands out the set the entries
// came from; null when the filling stopped early or the types share no application.
HRESULT FillStreamPlayerCombo(const std::wstring& types, const std::wstring& application, HWND list,
                              IShellUtilsFileAssociations** handlers);

class CSettingsExplorerPage : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                              public Common::UI::CCustomBackgroundDialog<CSettingsExplorerPage>,
                              public Common::UI::CPropertyPageBase<CSettingsExplorerPage> {
 public:
  using Base = Common::UI::CCustomBackgroundDialog<CSettingsExplorerPage>;
  enum { IDD = tray_settings::IDD_EXPLORER_PAGE };

  CSettingsExplorerPage();

  BEGIN_COM_MAP(CSettingsExplorerPage)
    COM_INTERFACE_ENTRY(IPropertyPage)
  END_COM_MAP()

  BEGIN_MSG_MAP(CSettingsExplorerPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_STYLECHANGING, OnStyleChanging)
    COMMAND_HANDLER(tray_settings::IDC_AUDIO_TYPES, EN_CHANGE, OnTypesChanged)
    COMMAND_HANDLER(tray_settings::IDC_VIDEO_TYPES, EN_CHANGE, OnTypesChanged)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  STDMETHOD(Apply)() override;

  void LoadSettings();
  void SaveSettings();

  HWND tooltip = nullptr;
  // The sets the two lists were filled from, in the order of their entries.
  ATL::CComPtr<IShellUtilsFileAssociations> audio_handlers, video_handlers;
  bool loaded = false;

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnStyleChanging(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnTypesChanged(WORD, WORD, HWND, BOOL&);
};
