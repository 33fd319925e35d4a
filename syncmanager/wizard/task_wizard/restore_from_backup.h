// The restore dialog of a backup task: where the backup is, where it goes back to, and optionally
// the time window of the uploads to restore; shown once across the user's processes. Linking the
// wizard installs it as the binding objects' restore dialog.
#pragma once

#include <string>

#include "syncmanager/api/binding_interfaces.h"
#include "syncmanager/wizard/task_wizard/step_pages.h"
#include "utils/ui/global_dialog.h"

namespace task_wizard {

constexpr WORD IDD_RESTORE_FROM_BACKUP = 116;
constexpr int IDC_RESTORE_TASK_NAME = 1060;
constexpr int IDC_RESTORE_FROM = 1061;
constexpr int IDC_RESTORE_TO = 1062;
constexpr int IDC_RESTORE_BROWSE = 1064;
constexpr int IDC_RESTORE_EARLIEST_TIME = 1065;
constexpr int IDC_RESTORE_LATEST_TIME = 1066;
constexpr int IDC_RESTORE_EARLIEST_DATE = 1067;
constexpr int IDC_RESTORE_LATEST_DATE = 1068;
constexpr int IDC_RESTORE_VERSIONS = 1069;
constexpr int IDC_RESTORE_EARLIEST_LABEL = 1070;
constexpr int IDC_RESTORE_LATEST_LABEL = 1071;
constexpr int IDC_RESTORE_TIME_WINDOW = 1058;

// The date one month before: the previous month (January goes to December of the year before),
// the last day of a month to the last day of the previous one, any other day kept but not past
// the previous month's length. A date outside the years 1400 to 9999 or with a month or day out
// of range is left as it is (false).
bool MonthBefore(SYSTEMTIME& date);

// Puts the restore dialog in the binding objects' place (done once when a program links it).
void InstallRestoreDialog();

}  // namespace task_wizard

class CRestoreFromBackupWizard
    : public Common::UI::CGlobalDialog<CRestoreFromBackupWizard,
                                       Common::UI::CCustomBackgroundDialog<CRestoreFromBackupWizard>> {
 public:
  using Base =
      Common::UI::CGlobalDialog<CRestoreFromBackupWizard, Common::UI::CCustomBackgroundDialog<CRestoreFromBackupWizard>>;
  enum { IDD = task_wizard::IDD_RESTORE_FROM_BACKUP };

  CRestoreFromBackupWizard(const std::wstring& key, ISyncManagerBinding* task);
  ~CRestoreFromBackupWizard() override;
  CRestoreFromBackupWizard(const CRestoreFromBackupWizard&) = delete;
  CRestoreFromBackupWizard& operator=(const CRestoreFromBackupWizard&) = delete;

  BEGIN_MSG_MAP(CRestoreFromBackupWizard)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    COMMAND_ID_HANDLER(IDOK, OnOk)
    COMMAND_HANDLER(task_wizard::IDC_RESTORE_BROWSE, BN_CLICKED, OnBrowse)
    COMMAND_HANDLER(task_wizard::IDC_RESTORE_TIME_WINDOW, BN_CLICKED, OnTimeWindow)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  void InitControls();
  void UpdateTimeWindowControls();
  // S_OK, or E_FAIL after telling the user what is wrong.
  HRESULT ValidateInput();
  // Seconds since 1970 of the earliest or the latest date and time, read as local time.
  LONGLONG GetWindowTime(bool earliest);

  LRESULT OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
  LRESULT OnOk(WORD, WORD, HWND, BOOL&);
  LRESULT OnBrowse(WORD, WORD, HWND, BOOL&);
  LRESULT OnTimeWindow(WORD, WORD, HWND, BOOL&);

  HICON m_hBigIcon = nullptr;
  HICON m_hSmallIcon = nullptr;
  ATL::CComPtr<ISyncManagerBinding> m_spTask;
  // The results, kept as made unless OK ends the dialog.
  std::wstring m_strDestination;
  LONGLONG m_llEarliest = 0;
  LONGLONG m_llLatest = 0;
  int m_bConsiderVersions = FALSE;
};
