// The settings sheet: the user's pages chosen from a list on its left, one sheet in the user's
// session whichever process opens it.
#pragma once

#include "platform/atl/atlbase.h"
#include "tray/settings/settings_resources.h"
#include "utils/ui/global_dialog.h"
#include "utils/ui/property_sheet.h"

class CSettingsDlg
    : public Common::UI::CGlobalDialog<CSettingsDlg, Common::UI::CPropertySheetBase<CSettingsDlg>> {
 public:
  using Base = Common::UI::CGlobalDialog<CSettingsDlg, Common::UI::CPropertySheetBase<CSettingsDlg>>;
  enum { IDD = tray_settings::IDD_SETTINGS_SHEET };

  CSettingsDlg();
  ~CSettingsDlg() override;
  CSettingsDlg(const CSettingsDlg&) = delete;
  CSettingsDlg& operator=(const CSettingsDlg&) = delete;

  BEGIN_MSG_MAP(CSettingsDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(IDOK, 0, OnOK)
    COMMAND_HANDLER(IDCANCEL, 0, OnCancel)
    COMMAND_HANDLER(tray_settings::IDC_PAGE_LIST, LBN_SELCHANGE, OnSelectPage)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  // Right of the page list and below the top margin, down to the buttons.
  HRESULT GetPageRect(int index, RECT* rect) override;

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnOK(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
  LRESULT OnSelectPage(WORD, WORD, HWND, BOOL&);
  void CreatePages();

  HICON m_small_icon = nullptr, m_big_icon = nullptr;
};
