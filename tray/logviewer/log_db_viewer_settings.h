// The retention settings of a task's log: keep at most a number of sessions, or delete sessions
// older than a number of days; shown once per task.
#pragma once

#include <string>

#include "syncmanager/logger/binding_log_interfaces.h"
#include "tray/logviewer/logviewer_resources.h"
#include "utils/ui/global_dialog.h"

class CLogDBViewerSettings
    : public Common::UI::CGlobalDialog<
          CLogDBViewerSettings,
          Common::UI::CCustomBackgroundDialog<CLogDBViewerSettings, Common::UI::CUIDialog<CLogDBViewerSettings>>> {
 public:
  using Base = Common::UI::CGlobalDialog<
      CLogDBViewerSettings,
      Common::UI::CCustomBackgroundDialog<CLogDBViewerSettings, Common::UI::CUIDialog<CLogDBViewerSettings>>>;
  enum { IDD = logviewer::IDD_LOG_VIEWER_SETTINGS };
  // Log setting parameters and their modes.
  enum { PARAMETER_MODE = 0, PARAMETER_OLDER_THAN = 1, PARAMETER_MORE_THAN = 2 };
  enum { MODE_BY_AGE = 1, MODE_BY_NUMBER = 2 };
  static constexpr LONGLONG kSecondsPerDay = 86400;

  explicit CLogDBViewerSettings(LPCWSTR task_name);
  ~CLogDBViewerSettings() override;
  CLogDBViewerSettings(const CLogDBViewerSettings&) = delete;
  CLogDBViewerSettings& operator=(const CLogDBViewerSettings&) = delete;

  // Holds a reference on the log whose settings the dialog shows and writes.
  void SetLog(ISyncManagerBindingLog* log);

  BEGIN_MSG_MAP(CLogDBViewerSettings)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDOK, OnOk)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    COMMAND_ID_HANDLER(logviewer::IDC_MODE_MAX_SESSIONS, OnModeClicked)
    COMMAND_ID_HANDLER(logviewer::IDC_MODE_OLDER_THAN, OnModeClicked)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnOk(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
  LRESULT OnModeClicked(WORD, WORD, HWND, BOOL&);
  void UpdateEnabling();
  bool ReadChecked(int edit, UINT& value);

  ISyncManagerBindingLog* log_ = nullptr;
  HICON small_icon_ = nullptr, large_icon_ = nullptr;
};
