// The task wizard's window: a single-instance dialog that shows one property page at a time under
// a header pane carrying the page's title, with Back, Next, Finish and Cancel along its bottom.
#pragma once

#include <string>

#include "syncmanager/wizard/task_wizard/task_wizard_resources.h"
#include "syncmanager/wizard/task_wizard/wizard_page.h"
#include "utils/ui/global_dialog.h"
#include "utils/ui/header_pane.h"
#include "utils/ui/property_sheet.h"

class CDialogWizard
    : public Common::UI::CGlobalDialog<CDialogWizard, Common::UI::CPropertySheetBase<CDialogWizard>> {
 public:
  using Base = Common::UI::CGlobalDialog<CDialogWizard, Common::UI::CPropertySheetBase<CDialogWizard>>;
  using SheetBase = Common::UI::CPropertySheetBase<CDialogWizard>;
  enum { IDD = task_wizard::IDD_WIZARD };

  // Pixels of the frame: the header's height, the band below the pages, the buttons.
  static constexpr int k_header_height = 64;
  static constexpr int k_bottom_band = 50;
  static constexpr int k_button_width = 90;
  static constexpr int k_button_height = 23;
  static constexpr int k_button_top_from_bottom = 34;
  static constexpr int k_right_margin = 11;
  static constexpr int k_button_gap = 7;

  Common::UI::CHeaderPane m_header;

  CDialogWizard() : Base(L"SyncTaskWizard") {}
  ~CDialogWizard() override = default;

  // Replaces the single-instance key before the dialog is shown.
  void SetDialogKey(const std::wstring& key) { m_strDialogKey = key; }

  BEGIN_MSG_MAP(CDialogWizard)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    COMMAND_HANDLER(task_wizard::IDC_BACK, BN_CLICKED, OnBack)
    COMMAND_HANDLER(task_wizard::IDC_NEXT, BN_CLICKED, OnNext)
    COMMAND_HANDLER(task_wizard::IDC_FINISH, BN_CLICKED, OnFinish)
    COMMAND_HANDLER(IDCANCEL, BN_CLICKED, OnCancel)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  // Enables the frame's buttons, shows the page and puts its title in the header.
  HRESULT SetActivePage(int index) override;
  // The client rectangle less the header above and the button band below.
  HRESULT GetPageRect(int index, RECT* rect) override;

  // The global dialog's marks, the header pane and the layout.
  LRESULT OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL& handled) {
    UpdateLayout();
    handled = FALSE;
    return 0;
  }
  LRESULT OnBack(WORD, WORD, HWND, BOOL&) { return Navigate(-1); }
  LRESULT OnNext(WORD, WORD, HWND, BOOL&) { return Navigate(+1); }
  LRESULT OnFinish(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&) {
    EndDialog(IDCANCEL);
    return 0;
  }

  void UpdateLayout();
  // Back (-1) or Next (+1) as the current page answers; the handler's result.
  HRESULT Navigate(int step);
};
