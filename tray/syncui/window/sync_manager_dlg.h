// The sync and backup manager window: every task of the sync manager in a tree list with the item
// tasks of running ones below them, a header, the totals and overall progress, a toolbar band and
// the details of the focused task. The tray's sync manager callback owns it and feeds it.
#pragma once

#include <atomic>
#include <boost/thread/mutex.hpp>

#include "platform/atl/atlbase.h"
#include "platform/ui/notification_area/taskbar.h"
#include "syncmanager/api/sync_manager.h"
#include "syncmanager/api/task_object.h"
#include "tray/syncui/sync_progress_pane.h"
#include "tray/syncui/toolbar_panel.h"
#include "tray/syncui/window/sync_manager_resources.h"
#include "tray/treelist/tree_list_ctrl.h"
#include "utils/ui/details_pane.h"
#include "utils/ui/docking_dialog.h"
#include "utils/ui/header_pane.h"

// Messages the callback sends the window: repaint the rows (wParam: refresh the details too,
// lParam: rebuild the rows), update the toolbar, refresh the focused task's details.
constexpr UINT WM_SYNC_MANAGER_REFRESH = WM_USER + 500;
constexpr UINT WM_SYNC_MANAGER_UPDATE_TOOLBAR = WM_USER + 501;
constexpr UINT WM_SYNC_MANAGER_UPDATE_DETAILS = WM_USER + 502;

class CSyncManagerDlg
    : public Common::UI::CDockingDialog<CSyncManagerDlg, Common::UI::CUIDialog<CSyncManagerDlg>> {
 public:
  using Base = Common::UI::CDockingDialog<CSyncManagerDlg, Common::UI::CUIDialog<CSyncManagerDlg>>;
  using RowPtr = CTreeListItemBase::Ptr;
  enum { IDD = sync_window::IDD_SYNC_MANAGER };
  static constexpr int kWidth = 860, kHeight = 540;
  static constexpr UINT_PTR kTotalsTimer = 1, kLoadingTimer = 2, kListTimer = 1;
  static constexpr UINT kTotalsPeriod = 1000, kLoadingPeriod = 100, kListPeriod = 500;
  static constexpr DWORD kListExtendedStyles = LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP | LVS_EX_DOUBLEBUFFER;

  // Holds a reference on the sync manager; reads the speed settings and loads the icons. The
  // window is made later, as a modeless dialog.
  explicit CSyncManagerDlg(ISyncManager* manager);
  ~CSyncManagerDlg() override;
  CSyncManagerDlg(const CSyncManagerDlg&) = delete;
  CSyncManagerDlg& operator=(const CSyncManagerDlg&) = delete;

  BEGIN_MSG_MAP(CSyncManagerDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    MESSAGE_HANDLER(WM_GETMINMAXINFO, OnGetMinMaxInfo)
    MESSAGE_HANDLER(WM_SYNC_MANAGER_REFRESH, OnRefresh)
    MESSAGE_HANDLER(WM_SYNC_MANAGER_UPDATE_TOOLBAR, OnUpdateToolbar)
    MESSAGE_HANDLER(WM_SYNC_MANAGER_UPDATE_DETAILS, OnUpdateDetails)
    MESSAGE_HANDLER(WM_TREELIST_CHECK_SUMMARY, OnCheckSummary)
    MESSAGE_HANDLER(WM_TREELIST_ROW_SELECTED, OnRowSelected)
    MESSAGE_HANDLER(WM_DEVICECHANGE, OnDeviceChange)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    CHAIN_MSG_MAP(Base)
    REFLECT_NOTIFICATIONS()
  END_MSG_MAP()

  void OnFinalMessage(HWND) override {}

  // Row operations; the first four may be called on the engine's threads.
  RowPtr AddBindingRow(ISyncManagerBinding* binding);
  RowPtr AddTaskRow(const RowPtr& binding_row, ISyncManagerBinding* binding, ISyncManagerTask* task);
  RowPtr FindBindingRow(ISyncManagerBinding* binding);
  RowPtr FindTaskRow(ISyncManagerBinding* binding, ISyncManagerTask* task);
  HRESULT SelectBinding(ISyncManagerBinding* binding);
  HRESULT SelectLastAddedRow();
  void OnBindingMessage(ISyncManagerBinding* binding, LPCWSTR text);
  void RefreshSettings();

  HRESULT LoadBindings();
  void UpdateTotals();
  // The focused task's details, or the task count for none.
  void UpdateDetails(const RowPtr& row);
  // The toolbar's buttons for the checked tasks (TRUE: none checked); the toolbars' commands are
  // the window's commands, which come with them.
  void UpdateToolbar(BOOL nothing_checked);
  // FALSE lists hidden tasks too.
  void SetHiddenTasksFilter(BOOL hide);

  // The window's commands, as the toolbars, the drop-down menus, the progress pane and the keys
  // run them; each answers what the command's message answers. Task commands act on the checked
  // task rows.
  HRESULT OnCommandId(int id);
  HRESULT OnStart();
  HRESULT OnStartRestore();
  HRESULT OnStop();
  HRESULT OnPause();
  HRESULT OnResume();
  HRESULT OnViewLog();
  HRESULT OnOpenItem();
  HRESULT OnEdit();
  HRESULT OnNewTask();
  HRESULT OnRestoreFiles();
  HRESULT OnRemove();
  // The focused row's context menu below its second column.
  HRESULT ShowFocusedContextMenu();

  // What the callback shares with the window: its throttling tick and the speed settings, under the
  // refresh lock; the loading flag.
  boost::mutex& refresh_lock() { return refresh_lock_; }
  ULONGLONG& last_refresh_tick() { return last_refresh_tick_; }
  void SetSpeedDisplay(BOOL mode, BOOL bits);
  BOOL IsLoading() const { return loading_; }

  Common::UI::CHeaderPane header_pane;
  Common::UI::CDetailsPane details_pane;
  CSyncProgressPane progress_pane;
  CToolBarPanel toolbar_panel;
  CTreeListCtrl tree_list;

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnGetMinMaxInfo(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnRefresh(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnUpdateToolbar(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnUpdateDetails(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCheckSummary(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnRowSelected(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDeviceChange(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNotify(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnKeyDown(UINT, WPARAM, LPARAM, BOOL&);

  void SetUpToolbars();
  void ShowDropDownMenu(HWND toolbar, int button);
  // The checked rows that are task rows, in the list's order.
  std::vector<boost::shared_ptr<class CTreeListBindingItem>> CheckedTasks();
  // Runs the row operation on every checked task row, then updates the toolbar.
  template <class Operation>
  HRESULT ForEachChecked(Operation operation);
  HRESULT AddTask(bool restore);

  void ReadSpeedSettings(BOOL& mode, BOOL& bits);
  void InvalidateRowsBelowHeader();

  HICON small_icon_ = nullptr, big_icon_ = nullptr;
  ATL::CComPtr<ITaskbarList3> taskbar_;
  HDEVNOTIFY device_notification_ = nullptr;
  RowPtr last_added_;
  boost::mutex last_added_lock_;
  std::atomic<BOOL> loading_{TRUE};
  ISyncManager* manager_ = nullptr;
  ISyncManagerBinding* pending_ = nullptr;
  boost::mutex refresh_lock_;
  ULONGLONG last_refresh_tick_ = 0;
  BOOL speed_mode_ = TRUE;
  BOOL speed_bits_ = TRUE;
};
