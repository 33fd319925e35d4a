// The dialog that asks for the number of item operations one sync task may run at the same time;
// shown once in the user's session.
#pragma once

#include <string>

#include "tray/settings/settings_resources.h"
#include "utils/ui/global_dialog.h"

class CSetMaxSimultaneousOperations
    : public Common::UI::CGlobalDialog<CSetMaxSimultaneousOperations,
                                       Common::UI::CUIDialog<CSetMaxSimultaneousOperations>> {
 public:
  using Base =
      Common::UI::CGlobalDialog<CSetMaxSimultaneousOperations, Common::UI::CUIDialog<CSetMaxSimultaneousOperations>>;
  enum { IDD = tray_settings::IDD_SET_MAX_SIM_OPS };
  static constexpr UINT kMinimum = 1;
  static constexpr UINT kMaximum = 100;

  CSetMaxSimultaneousOperations();
  ~CSetMaxSimultaneousOperations() override;
  CSetMaxSimultaneousOperations(const CSetMaxSimultaneousOperations&) = delete;
  CSetMaxSimultaneousOperations& operator=(const CSetMaxSimultaneousOperations&) = delete;

  BEGIN_MSG_MAP(CSetMaxSimultaneousOperations)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(IDOK, 0, OnOk)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  // The task's name, shown; the count, shown at start and, after IDOK, the one chosen (1 to 100).
  std::wstring m_strTaskName;
  UINT m_uCount = 1;

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnOk(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);

  HICON small_icon_ = nullptr, large_icon_ = nullptr;
};
