// The sync manager window: creation and layout, loading of the task list, the periodic totals and
// taskbar progress, the details of the focused task, the messages of the callback and the tree
// list, and the row operations the callback calls on the engine's threads.
#include "tray/syncui/window/sync_manager_dlg.h"

#include <algorithm>
#include <boost/pointer_cast.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/thread.hpp>
#include <exception>

#include "platform/com/activation.h"
#include "platform/com/namespace_name.h"
#include "platform/com/safearray.h"
#include "platform/com/shell_message_box.h"
#include "platform/ui/gdi/load_image_bitmap.h"
#include "shellutils/progress_dialog.h"
#include "shellutils/shellutils.h"
#include "syncmanager/api/com_ptr_array.h"
#include "tray/app/interprocess_dialog_helper.h"
#include "tray/app/tray_application.h"
#include "tray/syncui/tasks/sync_task_objects.h"
#include "tray/treelist/rows/sync_row_resources.h"
#include "tray/treelist/rows/sync_rows.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/settings/settings_groups.h"
#include "utils/ui/ui_text.h"

using namespace sync_window;

namespace {

constexpr wchar_t kLoadingText[] = L"Loading synchronizations settings. Please wait...";
constexpr wchar_t kEmptyText[] = L"You don't have any sync or backup tasks. Click Add Task to create a task.";
constexpr UINT kSetIcon = 0x0080;
constexpr WPARAM kBigIcon = 1, kSmallIcon = 0;

// The columns: string and width (negative: percent of what the fixed columns leave).
constexpr struct {
  // The fixed columns take 180 + 68 + 68 + 50 = 366 pixels and the percentages add up to 100. In a
  // list 1000 pixels wide 634 remain, of which the name column gets 40 percent, about 253. A
  // changed percentage has to be balanced in another column.
  UINT text;
  int width;
} kColumns[] = {{IDS_COLUMN_NAME, -40}, {IDS_COLUMN_STATE, 180}, {IDS_COLUMN_UPLOADED, 68},
                {IDS_COLUMN_DOWNLOADED, 68}, {IDS_COLUMN_TYPE, 50}, {IDS_COLUMN_FROM, -30},
                {IDS_COLUMN_TO, -30}};

// Loaded without LR_SHARED, so the caller owns the icon and must destroy it; the window's
// destructor does so for both sizes.
HICON LoadWindowIcon(bool big) {
  return static_cast<HICON>(::LoadImageW(SyncManagerModule(), MAKEINTRESOURCEW(IDI_TRAY), IMAGE_ICON,
                                         ::GetSystemMetrics(big ? SM_CXICON : SM_CXSMICON),
                                         ::GetSystemMetrics(big ? SM_CYICON : SM_CYSMICON), 0));
}

// Empty for a null row and for a row of another kind, such as an item task below a sync task.
// Callers use this as their test for a top-level task row.
boost::shared_ptr<CTreeListBindingItem> AsBindingRow(const CTreeListItemBase::Ptr& row) {
  return boost::dynamic_pointer_cast<CTreeListBindingItem>(row);
}

// The speed as the shell utilities write it, or nothing when it does not format.
bool SpeedText(ULONGLONG speed, BOOL bits, std::wstring& text) {
  LPWSTR formatted = nullptr;
  // On failure the caller's text stays as it was, so the caller must look at the result before
  // using it.
  if (FAILED(ShellUtils::SpeedToString(static_cast<LONGLONG>(speed), bits ? 1 : 0, &formatted)) || !formatted)
    return false;
  text = formatted;
  ::CoTaskMemFree(formatted);
  return true;
}

}  // namespace

// Takes its own reference on the manager, which may be null; the methods that can run without one
// test for it. The row resources are registered here, before a row can be made.
CSyncManagerDlg::CSyncManagerDlg(ISyncManager* manager) : manager_(manager) {
  RegisterSyncManagerResources();
  sync_rows::RegisterSyncRowResources();
  if (manager_) manager_->AddRef();
  BOOL mode = TRUE, bits = TRUE;
  ReadSpeedSettings(mode, bits);
  speed_mode_ = mode;
  speed_bits_ = bits;
  small_icon_ = LoadWindowIcon(false);
  big_icon_ = LoadWindowIcon(true);
}

// A pending selection still holds a reference if the window goes away before the task list was
// loaded, so it is released here. The taskbar pointer was already emptied in OnDestroy if the
// window had existed; releasing it again does nothing.
CSyncManagerDlg::~CSyncManagerDlg() {
  if (small_icon_) ::DestroyIcon(small_icon_);
  if (big_icon_) ::DestroyIcon(big_icon_);
  if (pending_) pending_->Release();
  if (manager_) manager_->Release();
  last_added_.reset();
  taskbar_.Release();
}

// Non-zero settings become exactly 1, which lets RefreshSettings compare the old and new values
// directly.
void CSyncManagerDlg::ReadSpeedSettings(BOOL& mode, BOOL& bits) {
  auto& sync = ModuleSettings().Sync;
  mode = sync.SpeedDisplayMode.GetValue() != 0;
  bits = sync.SpeedDisplayBits.GetValue() != 0;
}

// Both values change under one lock, so a reader that copies them under the same lock gets a
// matching pair and not the new mode with the old unit.
void CSyncManagerDlg::SetSpeedDisplay(BOOL mode, BOOL bits) {
  boost::lock_guard<boost::mutex> guard(refresh_lock_);
  speed_mode_ = mode;
  speed_bits_ = bits;
}

// Builds the window in dependent steps: the list and its columns, the panes, the docking, then the
// timers. The tasks themselves are not read here; the loading timer does that once the manager is
// ready. A pane that could not be made is skipped and the window opens without it.
LRESULT CSyncManagerDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  if (big_icon_) SendMessage(kSetIcon, kBigIcon, reinterpret_cast<LPARAM>(big_icon_));
  if (small_icon_) SendMessage(kSetIcon, kSmallIcon, reinterpret_cast<LPARAM>(small_icon_));
  // Emptied before its address is handed out, or an earlier reference would be lost. If the
  // creation fails the pointer stays null and UpdateTotals leaves the taskbar alone.
  taskbar_.Release();
  ::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, win::iid_of<ITaskbarList3>(),
                     reinterpret_cast<void**>(&taskbar_));

  SetWindowPos(nullptr, 0, 0, kWidth, kHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CenterWindow();
  ::SetForegroundWindow(m_hWnd);
  ExpandWindowTextMacros(m_hWnd);

  if (!tree_list.m_hWnd) tree_list.SubclassList(GetDlgItem(IDC_TASK_LIST));
  if (tree_list.m_hWnd) {
    ::SendMessageW(tree_list.m_hWnd, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, kListExtendedStyles);
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i)
      tree_list.InsertColumn(i, LoadStringExpanded(SyncManagerModule(), kColumns[i].text).c_str(), kColumns[i].width);
    tree_list.check_boxes_shown = 1;
    ::InvalidateRect(tree_list.m_hWnd, nullptr, TRUE);
    // Needs the columns inserted above: the check box belongs to the header of the first one.
    if (!tree_list.header.columns.empty()) tree_list.header.columns[0].header_check_box = 1;
    ::SetTimer(tree_list.m_hWnd, kListTimer, kListPeriod, nullptr);
    // Hidden tasks start out filtered. UpdateToolbar reads this state below and offers "show
    // hidden" accordingly.
    tree_list.SetHideFiltered(TRUE);
  }

  // An empty rectangle is enough for the panes, since docking gives them their real place.
  RECT none{0, 0, 0, 0};
  header_pane.Create(m_hWnd, none, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  if (header_pane.m_hWnd) {
    header_pane.ShowWindow(SW_SHOW);
    const std::wstring title = LoadStringExpanded(SyncManagerModule(), IDS_WINDOW_TITLE);
    if (header_pane.m_title.m_hWnd) header_pane.m_title.SetWindowText(title.c_str());
  }

  if (progress_pane.Create(m_hWnd)) {
    progress_pane.ShowWindow(SW_SHOW);
    // The flag must be set before RecalcLayout, which would otherwise keep room for the second
    // line.
    progress_pane.line2_hidden = TRUE;
    if (progress_pane.line2.m_hWnd) progress_pane.line2.ShowWindow(SW_HIDE);
    progress_pane.RecalcLayout();
  }

  if (toolbar_panel.Create(m_hWnd)) SetUpToolbars();

  details_pane.Create(m_hWnd, none, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS);
  if (details_pane.m_hWnd) {
    details_pane.ShowWindow(SW_SHOW);
    details_pane.m_nBackgroundMode = 3;
    details_pane.m_imgBackground.LoadFromResource(SyncManagerModule(), MAKEINTRESOURCEW(IDB_DETAILS_BACKGROUND),
                                                  L"PNG");
  }

  // Docked from top to bottom: 50 + 91 + 32 = 173 for the three upper panes, and 95 for the
  // details at the lower edge. What remains belongs to the list.
  if (header_pane.m_hWnd) DockWindow(header_pane.m_hWnd, 50, DOCK_TOP);
  if (progress_pane.m_hWnd) DockWindow(progress_pane.m_hWnd, 91, DOCK_TOP);
  if (toolbar_panel.m_hWnd) DockWindow(toolbar_panel.m_hWnd, 32, DOCK_TOP);
  if (details_pane.m_hWnd) DockWindow(details_pane.m_hWnd, 95, DOCK_BOTTOM);
  // The list must be named as the client before UpdateLayout runs, so that it is sized to the
  // space between the docked panes.
  m_hWndClient = tree_list.m_hWnd;
  UpdateLayout();

  SetTimer(kTotalsTimer, kTotalsPeriod);
  // From here until OnTimer has loaded the list, SelectBinding only stores its request, because
  // there are no rows to find yet.
  loading_ = TRUE;
  tree_list.SetEmptyText(kLoadingText);
  SetTimer(kLoadingTimer, kLoadingPeriod);

  // Fills the panes at once, without waiting for the first timer tick. With no row the details
  // show the number of tasks, and TRUE hides the buttons that need a checked task.
  UpdateTotals();
  UpdateDetails(nullptr);
  UpdateToolbar(TRUE);

  // Volumes only: the header of a volume's broadcast, 20 bytes, all else zero.
  DEV_BROADCAST_VOLUME filter{};
  filter.dbcv_size = 20;
  filter.dbcv_devicetype = DBT_DEVTYP_VOLUME;
  // Asks for WM_DEVICECHANGE about volumes, which OnDeviceChange answers with a refresh of the
  // list. The handle is kept because OnDestroy has to unregister it.
  device_notification_ = ::RegisterDeviceNotificationW(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  return TRUE;
}

LRESULT CSyncManagerDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  taskbar_.Release();
  if (device_notification_) ::UnregisterDeviceNotification(device_notification_);
  device_notification_ = nullptr;
  {
    // AddBindingRow may store a new row from another thread, so the pointer is cleared under its
    // lock.
    boost::lock_guard<boost::mutex> guard(last_added_lock_);
    last_added_.reset();
  }
  // Left unhandled, so that the message still gets its default processing.
  handled = FALSE;
  return 0;
}

// Serves two timers of the window: one repeats the totals for as long as the window lives, the
// other polls until the manager can deliver its tasks and then stops itself. Other timer ids are
// passed on as unhandled.
LRESULT CSyncManagerDlg::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  if (wParam == kTotalsTimer) {
    if (progress_pane.m_hWnd && ::IsWindow(progress_pane.m_hWnd)) UpdateTotals();
    return 0;
  }
  if (wParam != kLoadingTimer) {
    handled = FALSE;
    return 0;
  }
  int state = 0;
  // Not ready yet or not readable: the timer keeps running and the next tick asks again.
  if (!manager_ || FAILED(manager_->GetState(&state)) || state != 1) return 0;
  // Stopped before the loading begins, so no later tick can load the same rows a second time.
  KillTimer(kLoadingTimer);
  LoadBindings();
  // Must come before the pending selection is carried out; with the flag still set SelectBinding
  // would just store the request again. The flag is cleared even when loading failed part-way.
  loading_ = FALSE;
  if (pending_) {
    ISyncManagerBinding* pending = pending_;
    // The local pointer takes over the reference held by the member, which is released once the
    // selection is done.
    pending_ = nullptr;
    SelectBinding(pending);
    pending->Release();
  }
  tree_list.SetEmptyText(kEmptyText);
  if (tree_list.m_hWnd) ::InvalidateRect(tree_list.m_hWnd, nullptr, TRUE);
  return 0;
}

// Adds a row for each task and below it the rows of its item tasks. The first failed call ends the
// loading: rows added so far stay, but the sort and refresh at the end are not reached. Runs with
// a manager present, as OnTimer has checked.
HRESULT CSyncManagerDlg::LoadBindings() {
  ATL::CComPtr<IComPtrArray> bindings;
  HRESULT hr = manager_->GetBindings(&bindings);
  if (FAILED(hr)) return hr;
  UINT count = 0;
  hr = bindings->GetCount(&count);
  if (FAILED(hr)) return hr;
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncManagerBinding> binding;
    hr = bindings->GetAt(i, win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&binding));
    if (FAILED(hr)) return hr;
    const RowPtr row = AddBindingRow(binding);
    // Without a parent row the item tasks have nowhere to go, so they are skipped and the next
    // task follows.
    if (!row) continue;
    ATL::CComPtr<IComPtrArray> tasks;
    hr = binding->GetTasks(&tasks);
    if (FAILED(hr)) return hr;
    UINT task_count = 0;
    hr = tasks->GetCount(&task_count);
    if (FAILED(hr)) return hr;
    for (UINT j = 0; j < task_count; ++j) {
      ATL::CComPtr<ISyncManagerTask> task;
      hr = tasks->GetAt(j, win::iid_of<ISyncManagerTask>(), reinterpret_cast<void**>(&task));
      if (FAILED(hr)) return hr;
      AddTaskRow(row, binding, task);
    }
  }
  // Sorted and refreshed once after the last insertion, not for each row.
  tree_list.SortByColumn(0, TRUE);
  if (tree_list.m_hWnd) ::SendMessageW(tree_list.m_hWnd, WM_TREELIST_REFRESH, 0, 0);
  return S_OK;
}

// Writes one summary from the manager to four places: the totals line, the progress bar, the
// taskbar button and the Pause All or Resume All button. If the summary cannot be read, all of
// them keep what they showed before.
void CSyncManagerDlg::UpdateTotals() {
  SYNC_MANAGER_SUMMARY summary{};
  if (!manager_ || FAILED(manager_->GetSummary(&summary))) return;
  std::wstring text = sync_rows::FillString(
      IDS_TOTALS, {std::to_wstring(summary.uCount), std::to_wstring(summary.uHidden),
                   std::to_wstring(summary.uInProgress), std::to_wstring(summary.uFailed)});
  BOOL mode = FALSE, bits = FALSE;
  {
    // The settings are copied and the lock is given back before any formatting or window call, so
    // other threads do not wait for those.
    boost::lock_guard<boost::mutex> guard(refresh_lock_);
    mode = speed_mode_;
    bits = speed_bits_;
  }
  const ULONGLONG download = mode ? summary.uTotalAverageDownloadSpeed : summary.uTotalCurrentDownloadSpeed;
  const ULONGLONG upload = mode ? summary.uTotalAverageUploadSpeed : summary.uTotalCurrentUploadSpeed;
  std::wstring speed;
  // A speed that does not format is left out together with its label. Download and upload are
  // independent, so one can appear without the other.
  if (SpeedText(download, bits, speed)) text += (mode ? L"    DL speed (avg): " : L"    DL speed: ") + speed;
  if (SpeedText(upload, bits, speed)) text += (mode ? L"    UL speed (avg): " : L"    UL speed: ") + speed;
  if (progress_pane.line1.m_hWnd) {
    progress_pane.line1.SetWindowText(text.c_str());
    progress_pane.line1.Invalidate();
  }

  HWND bar = progress_pane.GetDlgItem(CSyncProgressPane::IDC_PROGRESS);
  ::SendMessageW(bar, PBM_SETRANGE32, 0, 100);
  ::SendMessageW(bar, PBM_SETPOS, summary.uAverageProgress, 0);
  if (taskbar_) {
    // With 3 tasks in progress, one of them Save As, 2 paused tasks count as all paused, since 2
    // == 3 - 1; without a Save As task all 3 would have to be paused. Zero progress clears the
    // taskbar indicator and puts the bar back to normal.
    if (summary.uAverageProgress != 0) {
      // The Save As task is never paused, so it does not count against all being paused.
      const bool all_paused = summary.uPaused != 0 &&
                              (summary.uPaused == summary.uInProgress ||
                               (summary.bSaveAsInProgress && summary.uPaused == summary.uInProgress - 1));
      ::SendMessageW(bar, PBM_SETSTATE, all_paused ? PBST_PAUSED : PBST_NORMAL, 0);
      ::SendMessageW(bar, PBM_SETPOS, summary.uAverageProgress, 0);
      taskbar_->SetProgressState(m_hWnd, all_paused ? TBPF_PAUSED : TBPF_NORMAL);
      taskbar_->SetProgressValue(m_hWnd, summary.uAverageProgress, 100);
    } else {
      ::SendMessageW(bar, PBM_SETSTATE, PBST_NORMAL, 0);
      ::SendMessageW(bar, PBM_SETPOS, 0, 0);
      taskbar_->SetProgressState(m_hWnd, TBPF_NOPROGRESS);
    }
  }

  const bool pause_all = summary.uEnabled > 1;
  // Both buttons lie on the same spot, so one is hidden whenever the other is shown, and the label
  // below follows the same flag.
  if (HWND pause = progress_pane.GetDlgItem(CSyncProgressPane::IDC_PAUSE))
    ::ShowWindow(pause, pause_all ? SW_SHOW : SW_HIDE);
  if (HWND resume = progress_pane.GetDlgItem(CSyncProgressPane::IDC_RESUME))
    ::ShowWindow(resume, pause_all ? SW_HIDE : SW_SHOW);
  if (progress_pane.button_label.m_hWnd) {
    progress_pane.button_label.SetWindowText(pause_all ? L"Pause All" : L"Resume All");
    progress_pane.button_label.Invalidate();
  }
}

// No row gives the number of tasks, a task row its details, and a row of another kind an empty
// pane. The items are rebuilt from nothing each time, so each way out ends with RebuildTooltips to
// match the tooltips to the new items.
void CSyncManagerDlg::UpdateDetails(const RowPtr& row) {
  if (!details_pane.m_hWnd) return;
  details_pane.RemoveAllItems();
  if (!row) {
    ATL::CComPtr<IComPtrArray> bindings;
    UINT count = 0;
    if (manager_ && SUCCEEDED(manager_->GetBindings(&bindings)) && SUCCEEDED(bindings->GetCount(&count))) {
      // Exactly one task has a sentence of its own; 0 and 2 both go through the text with a number
      // in it.
      const std::wstring line =
          count == 1 ? LoadStringExpanded(SyncManagerModule(), IDS_ONE_TASK) : sync_rows::FillString(IDS_TASKS, {std::to_wstring(count)});
      details_pane.AddItem(line.c_str(), nullptr);
    }
    details_pane.RebuildTooltips();
    return;
  }
  const auto task = AsBindingRow(row);
  if (!task) {
    details_pane.RebuildTooltips();
    return;
  }
  // Read quietly: the details show no box, whatever fails.
  tagSyncManagerBindingState state{};
  // A state that cannot be read counts as not running, which drops the two lines that make sense
  // only during a run. IsRunningState below tests the same four values, so both must be changed
  // together.
  const bool running = SUCCEEDED(task->binding()->GetState(&state)) && state != 0 && state != 1 && state != 6 &&
                       state != 7;
  const struct {
    tagSyncManagerBindingDetails detail;
    UINT label;
  } lines[] = {{syncManagerBindingDetails_name, IDS_DETAIL_NAME},
               {syncManagerBindingDetails_schedule, IDS_DETAIL_SCHEDULE},
               {syncManagerBindingDetails_filters, IDS_DETAIL_FILTERS},
               {syncManagerBindingDetails_last_start, IDS_DETAIL_LAST_START},
               {syncManagerBindingDetails_next_stop, IDS_DETAIL_RUN_UNTIL},
               {syncManagerBindingDetails_next_start, IDS_DETAIL_NEXT_START}};
  for (const auto& line : lines) {
    // The time a run is to stop is shown only while the task is running.
    if (line.detail == syncManagerBindingDetails_next_stop && !running) continue;
    std::wstring value;
    // A detail that cannot be read loses its whole line, label included, and the others still
    // appear.
    if (!task->GetDetails(line.detail, value)) continue;
    const std::wstring label = LoadStringExpanded(SyncManagerModule(), line.label);
    // The last start carries a link with the command ID_VIEW_LOG, which OnCommandId passes to
    // OnViewLog for the focused row.
    if (line.detail == syncManagerBindingDetails_last_start)
      details_pane.AddLinkItem(label.c_str(), value.c_str(), LoadStringExpanded(SyncManagerModule(), IDS_VIEW_LOG).c_str(), ID_VIEW_LOG);
    else
      details_pane.AddItem(value.c_str(), label.c_str());
  }
  std::wstring folder;
  // The folder gets a shortened prefix: "Photos" is shown as "...\Photos".
  if (running && SUCCEEDED(task->GetLastProcessingDir(folder)))
    details_pane.AddItem((L"...\\" + folder).c_str(), L"Current dir");
  details_pane.RebuildTooltips();
}

namespace {

// The buttons that act on checked tasks, hidden together when none is checked. ID_NEW_TASK is left
// out because it needs no task.
constexpr int kTaskButtons[] = {ID_STOP, ID_START, ID_START_BACKUP_DROPDOWN, ID_PAUSE, ID_RESUME, ID_REMOVE, ID_EDIT};

void HideButton(HWND toolbar, int id, bool hide) {
  if (toolbar) ::SendMessageW(toolbar, TB_HIDEBUTTON, static_cast<WPARAM>(id), MAKELPARAM(hide ? TRUE : FALSE, 0));
}
void EnableButton(HWND toolbar, int id, bool enable) {
  if (toolbar) ::SendMessageW(toolbar, TB_ENABLEBUTTON, static_cast<WPARAM>(id), MAKELPARAM(enable ? TRUE : FALSE, 0));
}

bool IsRunningState(tagSyncManagerBindingState state) { return state != 0 && state != 1 && state != 6 && state != 7; }

}  // namespace

// Chooses the buttons that suit all the checked tasks together. Each flag starts as true and is
// cleared by the first task that does not fit, so one unsuitable task is enough to withdraw an
// action. TRUE as the argument skips reading the check marks and hides the task buttons.
void CSyncManagerDlg::UpdateToolbar(BOOL nothing_checked) {
  const HWND left = toolbar_panel.left_toolbar.m_hWnd, right = toolbar_panel.right_toolbar.m_hWnd;
  const bool filtered = tree_list.m_hWnd && tree_list.IsHideFiltered();
  // The two buttons stand for one switch: with the filter on only "show hidden" is visible, with
  // it off only "hide hidden".
  HideButton(right, ID_SHOW_HIDDEN, !filtered);
  HideButton(right, ID_HIDE_HIDDEN, filtered);

  std::list<RowPtr> checked;
  if (!nothing_checked && tree_list.m_hWnd) tree_list.GetCheckedItems(checked);
  if (checked.empty()) {
    for (int id : kTaskButtons) HideButton(left, id, true);
    return;
  }
  // Read quietly: the toolbar follows the engine's events and must not raise a box for each.
  bool restorable = true, all_paused = true, all_running = true, no_save_as = true;
  for (const auto& item : checked) {
    const auto row = AsBindingRow(item);
    if (!row) continue;
    ISyncManagerBinding* task = row->binding();
    tagSyncManagerBindingType type{};
    const bool typed = SUCCEEDED(task->GetType(&type));
    if (restorable) {
      ATL::CComPtr<ISyncManagerBinding> binding;
      if (SUCCEEDED(task->QueryInterface(win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&binding))) &&
          binding) {
        tagSyncManagerBindingResult result{};
        // Restoring needs a backup that has been performed. A type or result that cannot be read
        // rules it out as well.
        if (!typed || type != syncManagerBindingType_backup)
          restorable = false;
        else if (FAILED(binding->GetLastResult(&result)) || result == syncManagerBindingResult_not_performed)
          restorable = false;
      }
    }
    BOOL paused = FALSE;
    // A failed call clears the flag just as a negative answer does, so an unreadable task does not
    // count as paused; the running state below is treated the same way.
    if (FAILED(task->IsPaused(&paused)) || !paused) all_paused = false;
    tagSyncManagerBindingState state{};
    if (FAILED(task->GetState(&state)) || !IsRunningState(state)) all_running = false;
    if (typed && type == syncManagerBindingType_save_as) no_save_as = false;
    // Flags only go from true to false, so once all four are false the remaining rows cannot
    // change the outcome.
    if (!restorable && !all_paused && !all_running && !no_save_as) break;
  }
  // One Save As task among the checked ones withdraws both Remove and Edit.
  HideButton(left, ID_REMOVE, !no_save_as);
  HideButton(left, ID_EDIT, !no_save_as);
  HideButton(left, ID_PAUSE, all_paused);
  HideButton(left, ID_RESUME, !all_paused);
  // Start and its drop-down form exclude each other. Two idle backups with earlier results get the
  // drop-down, which also offers restoring; adding a sync task to them brings back the plain
  // button. If all are running, both give way to Stop.
  HideButton(left, ID_START, all_running || restorable);
  // With all checked tasks paused, Resume stands in for Pause, and Start and Stop are greyed if
  // shown.
  EnableButton(left, ID_START, !all_paused);
  HideButton(left, ID_START_BACKUP_DROPDOWN, all_running || !restorable);
  HideButton(left, ID_STOP, !all_running);
  EnableButton(left, ID_STOP, !all_paused);
}

// The filter changes which rows are listed and which of the two filter buttons applies, so the
// details and the toolbar are brought up to date with it.
void CSyncManagerDlg::SetHiddenTasksFilter(BOOL hide) {
  tree_list.SetHideFiltered(hide);
  UpdateDetails(tree_list.GetFocusedItem());
  UpdateToolbar(FALSE);
}

// Adds the pictures and the buttons in step, one picture per image list and button, so that a
// button's index also finds its pictures. The texts come from strings that have the same number as
// the command.
void CSyncManagerDlg::SetUpToolbars() {
  struct Button {
    int id;
    bool drop_down;
    // The order is normal, hot, disabled, which is not always ascending: the new task button uses
    // 361, 363 and 362.
    UINT normal, hot, disabled;
  };
  static constexpr Button kLeft[] = {
      {ID_NEW_TASK, true, 361, 363, 362},  {ID_STOP, false, 577, 576, 575},   {ID_START, false, 369, 371, 370},
      {ID_START_BACKUP_DROPDOWN, true, 369, 371, 370}, {ID_PAUSE, false, 365, 367, 366},
      {ID_RESUME, false, 573, 572, 571},   {ID_EDIT, false, 379, 378, 377},   {ID_REMOVE, false, 373, 375, 374}};
  static constexpr Button kRight[] = {{ID_SHOW_HIDDEN, false, 605, 604, 603}, {ID_HIDE_HIDDEN, false, 609, 608, 607}};
  const struct {
    Common::UI::CToolBar& toolbar;
    const Button* buttons;
    std::size_t count;
    // The button width. The panel makes the right toolbar its button width plus 5, so 130 here
    // leads to a toolbar 135 wide.
    int width;
  } bars[] = {{toolbar_panel.left_toolbar, kLeft, std::size(kLeft), 110},
              {toolbar_panel.right_toolbar, kRight, std::size(kRight), 130}};
  const HINSTANCE module = SyncManagerModule();
  for (const auto& bar : bars) {
    if (!bar.toolbar.m_hWnd) continue;
    for (std::size_t i = 0; i < bar.count; ++i) {
      const Button& b = bar.buttons[i];
      // A missing picture still takes its place, so each button keeps its own index's pictures.
      const std::pair<HIMAGELIST, UINT> pictures[] = {
          {bar.toolbar.m_hImageList, b.normal}, {bar.toolbar.m_hHotImageList, b.hot}, {bar.toolbar.m_hDisabledImageList, b.disabled}};
      for (const auto& [list, id] : pictures)
        if (list && ImageListAddPng(list, module, id) < 0) ImageListAddPng(list, module, 0);
      UINT flags = Common::UI::CToolBar::BUTTON_IMAGE | Common::UI::CToolBar::BUTTON_TEXT;
      if (b.drop_down) flags |= Common::UI::CToolBar::BUTTON_DROPDOWN;
      bar.toolbar.AddButton(LoadStringExpanded(module, static_cast<UINT>(b.id)).c_str(), b.id, flags);
    }
    ::SendMessageW(bar.toolbar.m_hWnd, TB_SETBUTTONSIZE, 0, MAKELPARAM(bar.width, 16));
  }
  // A spare drop-down button without a picture that is never shown.
  if (HWND right = toolbar_panel.right_toolbar.m_hWnd) {
    toolbar_panel.right_toolbar.AddButton(LoadStringExpanded(module, static_cast<UINT>(ID_HIDE_HIDDEN)).c_str(),
                                          ID_SPARE_DROPDOWN,
                                          Common::UI::CToolBar::BUTTON_TEXT | Common::UI::CToolBar::BUTTON_DROPDOWN);
    HideButton(right, ID_SPARE_DROPDOWN, true);
  }
}

// Opens the menu that belongs to a drop-down button directly below it. The button's rectangle is
// converted to screen coordinates because the menu is placed in those.
void CSyncManagerDlg::ShowDropDownMenu(HWND toolbar, int button) {
  const WORD id = button == ID_START_BACKUP_DROPDOWN ? IDR_BACKUP_START_MENU : button == ID_NEW_TASK ? IDR_NEW_TASK_MENU : 0;
  // Buttons without a menu, the spare drop-down among them, end here.
  if (!id) return;
  HMENU menu = ::LoadMenuW(SyncManagerModule(), MAKEINTRESOURCEW(id));
  HMENU popup = menu ? ::GetSubMenu(menu, 0) : nullptr;
  RECT rect{};
  ::SendMessageW(toolbar, TB_GETRECT, static_cast<WPARAM>(button), reinterpret_cast<LPARAM>(&rect));
  ::MapWindowPoints(toolbar, nullptr, reinterpret_cast<POINT*>(&rect), 2);
  TPMPARAMS params{};
  params.cbSize = sizeof(params);
  // Keeps the menu off the button itself when it has to open in another direction for lack of
  // room.
  params.rcExclude = rect;
  // The choice arrives as an ordinary WM_COMMAND at this window and so goes through OnCommand. The
  // call returns after the menu has closed, and then the menu can be destroyed together with its
  // popup.
  if (popup) ::TrackPopupMenuEx(popup, 0, rect.left, rect.bottom, m_hWnd, &params);
  if (menu) ::DestroyMenu(menu);
}

// A snapshot of the checked task rows, with rows of other kinds left out. The shared pointers keep
// each row alive even if the list drops it while the caller is still working through the result.
std::vector<boost::shared_ptr<CTreeListBindingItem>> CSyncManagerDlg::CheckedTasks() {
  std::list<RowPtr> checked;
  if (tree_list.m_hWnd) tree_list.GetCheckedItems(checked);
  std::vector<boost::shared_ptr<CTreeListBindingItem>> tasks;
  for (const auto& item : checked)
    if (auto row = AsBindingRow(item)) tasks.push_back(std::move(row));
  return tasks;
}

// Runs one operation on each checked task and brings the toolbar up to date once at the end. The
// result is S_OK even if rows failed or none was checked.
template <class Operation>
HRESULT CSyncManagerDlg::ForEachChecked(Operation operation) {
  // Each row shows its own failure; the others still run.
  for (const auto& row : CheckedTasks()) operation(*row);
  UpdateToolbar(FALSE);
  return S_OK;
}

HRESULT CSyncManagerDlg::OnStart() {
  return ForEachChecked([](CTreeListBindingItem& row) { row.StartSync(); });
}
HRESULT CSyncManagerDlg::OnStartRestore() {
  return ForEachChecked([](CTreeListBindingItem& row) { row.StartRestore(); });
}
HRESULT CSyncManagerDlg::OnStop() {
  return ForEachChecked([](CTreeListBindingItem& row) { row.StopSync(FALSE); });
}
HRESULT CSyncManagerDlg::OnPause() {
  return ForEachChecked([](CTreeListBindingItem& row) { row.Pause(TRUE); });
}
// Pausing and resuming are the same row call with opposite arguments.
HRESULT CSyncManagerDlg::OnResume() {
  return ForEachChecked([](CTreeListBindingItem& row) { row.Pause(FALSE); });
}

// Goes by the focused row, not the checked ones, because the details pane with the log link shows
// that row. Without a focused task nothing happens and the result is still S_OK.
HRESULT CSyncManagerDlg::OnViewLog() {
  if (const auto row = AsBindingRow(tree_list.GetFocusedItem())) row->manager()->OpenBindingLog(row->binding());
  return S_OK;
}

// Serves the Enter key and a double-click on the list. A task that waits for the user gets its
// question; in any other state the edit wizard opens. That wizard takes the checked tasks, so the
// focused row only decides which of the two happens.
HRESULT CSyncManagerDlg::OnOpenItem() {
  const auto row = AsBindingRow(tree_list.GetFocusedItem());
  if (!row) return S_OK;
  ATL::CComPtr<ISyncManagerBinding> binding;
  HRESULT hr = row->binding()->QueryInterface(win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&binding));
  if (FAILED(hr)) return hr;
  tagSyncManagerBindingState state{};
  hr = binding->GetState(&state);
  if (FAILED(hr)) return hr;
  if (state == syncManagerBindingState_wait_for_user_interaction)
    binding->DoUserInteraction();
  else
    OnEdit();
  return S_OK;
}

// Collects the checked tasks into one array and hands them to the wizard together. E_FAIL when
// nothing is checked or nothing editable remains; a task that cannot be added stops the whole edit
// before the wizard opens.
HRESULT CSyncManagerDlg::OnEdit() {
  const auto rows = CheckedTasks();
  if (rows.empty()) return E_FAIL;
  ATL::CComObject<CSyncManagerBindingArrayImpl>* array = nullptr;
  HRESULT hr = CSyncManagerBindingArrayImpl::Create(&array);
  if (FAILED(hr)) return hr;
  // The smart pointer keeps the array alive, while the raw pointer stays in use for the class's
  // own Add.
  ATL::CComPtr<IComPtrArray> tasks(array);
  for (const auto& row : rows) {
    tagSyncManagerBindingType type{};
    // Backups of this type are left out of the wizard. If the type cannot be read, the task is
    // kept.
    if (SUCCEEDED(row->binding()->GetType(&type)) && type == syncManagerBindingType_backup_from_mtp) continue;
    ATL::CComPtr<ISyncManagerBinding> binding;
    hr = row->binding()->QueryInterface(win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&binding));
    if (FAILED(hr)) return hr;
    hr = array->Add(binding);
    if (FAILED(hr)) return hr;
  }
  UINT count = 0;
  if (FAILED(tasks->GetCount(&count)) || count == 0) return E_FAIL;
  RunTaskWizard(manager_, 0, tasks, m_hWnd);
  // The wizard may have changed what the details pane shows, so it is read again.
  UpdateDetails(tree_list.GetFocusedItem());
  return S_OK;
}

// Repaints the rows without touching the column header: with a header 24 pixels high the area
// starts at 24 instead of 0. The background is not erased first.
void CSyncManagerDlg::InvalidateRowsBelowHeader() {
  if (!tree_list.m_hWnd) return;
  RECT client{};
  ::GetClientRect(tree_list.m_hWnd, &client);
  if (tree_list.header.m_hWnd) {
    RECT header{};
    ::GetWindowRect(tree_list.header.m_hWnd, &header);
    client.top += header.bottom - header.top;
  }
  ::InvalidateRect(tree_list.m_hWnd, &client, FALSE);
}

// lParam chooses between a full refresh of the list and a mere repaint of its rows; wParam
// separately asks for the details to be read again.
LRESULT CSyncManagerDlg::OnRefresh(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (lParam)
    ::SendMessageW(tree_list.m_hWnd, WM_TREELIST_REFRESH, 0, 0);
  else
    InvalidateRowsBelowHeader();
  if (wParam) UpdateDetails(tree_list.GetFocusedItem());
  return 0;
}

LRESULT CSyncManagerDlg::OnUpdateToolbar(UINT, WPARAM, LPARAM, BOOL&) {
  UpdateToolbar(FALSE);
  return 0;
}

// The receiving end of OnBindingMessage, which posts this message so that the pane is rebuilt on
// the window's own thread.
LRESULT CSyncManagerDlg::OnUpdateDetails(UINT, WPARAM, LPARAM, BOOL&) {
  UpdateDetails(tree_list.GetFocusedItem());
  return 0;
}

// wParam 0 means that no row is checked, which spares UpdateToolbar from asking the list.
LRESULT CSyncManagerDlg::OnCheckSummary(UINT, WPARAM wParam, LPARAM, BOOL&) {
  UpdateToolbar(wParam == 0 ? TRUE : FALSE);
  return 0;
}

// With wParam set, lParam is the index of the selected row. Otherwise only a negative index, no
// row at all, empties the panes; a deselection that still names a row changes nothing, so moving
// from one row to another does not show the empty state in between.
LRESULT CSyncManagerDlg::OnRowSelected(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (wParam) {
    if (const RowPtr row = tree_list.GetItemAt(static_cast<int>(lParam))) {
      UpdateDetails(row);
      UpdateToolbar(FALSE);
    }
  } else if (static_cast<int>(lParam) < 0) {
    UpdateDetails(nullptr);
    UpdateToolbar(TRUE);
  }
  return 0;
}

LRESULT CSyncManagerDlg::OnDeviceChange(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // The refresh is posted, not sent, so the device broadcast is answered without waiting for it.
  if ((wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) && tree_list.m_hWnd)
    ::PostMessageW(tree_list.m_hWnd, WM_TREELIST_REFRESH, 0, 0);
  return 0;
}

LRESULT CSyncManagerDlg::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL&) {
  auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
  if (!info) return E_FAIL;
  // The smallest size is the one the window opens with, so the user can only enlarge it.
  info->ptMinTrackSize.x = kWidth;
  info->ptMinTrackSize.y = kHeight;
  return 0;
}

// Makes and inserts the row of one task, for the initial loading and for tasks added later. An
// empty pointer reports failure, and standard exceptions end here and do not reach the caller. The
// speed settings are copied under their lock, which is released before the row is built.
CSyncManagerDlg::RowPtr CSyncManagerDlg::AddBindingRow(ISyncManagerBinding* binding) {
  try {
    BOOL mode = FALSE, bits = FALSE;
    {
      boost::lock_guard<boost::mutex> guard(refresh_lock_);
      mode = speed_mode_;
      bits = speed_bits_;
    }
    RowPtr row(new CTreeListBindingItem(manager_, binding, mode ? 1 : 0, bits ? 1 : 0));
    if (!tree_list.InsertItem(nullptr, row)) return {};
    // Taken only after the insertion has succeeded, so last_added_ refers to a row that was put
    // into the list.
    boost::lock_guard<boost::mutex> guard(last_added_lock_);
    last_added_ = row;
    return row;
  } catch (const std::exception&) {
    return {};
  }
}

// Adds the row below its parent and leaves last_added_ alone, so SelectLastAddedRow keeps leading
// to a whole task and not to one of its items.
CSyncManagerDlg::RowPtr CSyncManagerDlg::AddTaskRow(const RowPtr& binding_row, ISyncManagerBinding* binding,
                                                    ISyncManagerTask* task) {
  if (!binding_row) return {};
  try {
    BOOL mode = FALSE, bits = FALSE;
    {
      boost::lock_guard<boost::mutex> guard(refresh_lock_);
      mode = speed_mode_;
      bits = speed_bits_;
    }
    RowPtr row(new CTreeListTaskItem(binding, task, mode ? 1 : 0, bits ? 1 : 0));
    return tree_list.InsertChildItem(binding_row, nullptr, row);
  } catch (const std::exception&) {
    return {};
  }
}

// Asks IsEqual instead of comparing pointers, because two objects can stand for the same task.
// Searches the top-level rows in order; a comparison that fails counts as no match.
CSyncManagerDlg::RowPtr CSyncManagerDlg::FindBindingRow(ISyncManagerBinding* binding) {
  std::vector<RowPtr> items;
  if (FAILED(tree_list.GetItems(nullptr, items))) return {};
  for (const auto& item : items) {
    const auto row = AsBindingRow(item);
    BOOL equal = FALSE;
    if (row && SUCCEEDED(row->binding()->IsEqual(binding, &equal)) && equal) return item;
  }
  return {};
}

// Searches only below the row of the task it belongs to, and returns an empty pointer if that row
// is missing.
CSyncManagerDlg::RowPtr CSyncManagerDlg::FindTaskRow(ISyncManagerBinding* binding, ISyncManagerTask* task) {
  const RowPtr parent = FindBindingRow(binding);
  if (!parent) return {};
  std::vector<RowPtr> items;
  if (FAILED(tree_list.GetItems(parent, items))) return {};
  for (const auto& item : items) {
    const auto row = boost::dynamic_pointer_cast<CTreeListTaskItem>(item);
    BOOL same = FALSE;
    if (row && SUCCEEDED(row->task()->IsSameTask(task, &same)) && same) return item;
  }
  return {};
}

// Focuses the row of a task, or remembers the wish while the list is still loading. S_OK during
// loading therefore means accepted, not selected. Afterwards an unknown task gives E_INVALIDARG.
HRESULT CSyncManagerDlg::SelectBinding(ISyncManagerBinding* binding) {
  if (loading_) {
    // The latest request wins: after A and then B only B is selected. The new reference is taken
    // before the old one is released, the same pointer twice changes nothing, and null withdraws
    // the request.
    if (binding != pending_) {
      if (binding) binding->AddRef();
      if (pending_) pending_->Release();
      pending_ = binding;
    }
    return S_OK;
  }
  const RowPtr row = FindBindingRow(binding);
  if (!row) return E_INVALIDARG;
  // A filtered row has no place in the visible list, so the filter is switched off first and the
  // index is asked for afterwards.
  if (row->IsHidden() && tree_list.IsHideFiltered()) SetHiddenTasksFilter(FALSE);
  const int index = tree_list.GetItemIndex(row);
  if (index < 0) return E_INVALIDARG;
  tree_list.SetFocusedRow(index);
  return S_OK;
}

// Copies the pointer under the lock and works on the copy, so the lock is not held during calls
// into the list. E_FAIL if no row was added yet or the window has been destroyed.
HRESULT CSyncManagerDlg::SelectLastAddedRow() {
  RowPtr row;
  {
    boost::lock_guard<boost::mutex> guard(last_added_lock_);
    row = last_added_;
  }
  if (!row) return E_FAIL;
  const int index = tree_list.GetItemIndex(row);
  tree_list.SetFocusedRow(index);
  ::SendMessageW(tree_list.m_hWnd, LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), FALSE);
  return S_OK;
}

// Can be called from the engine's threads, so it posts a message instead of rebuilding the pane
// here. Messages about tasks other than the focused one are dropped, since the pane does not show
// them.
void CSyncManagerDlg::OnBindingMessage(ISyncManagerBinding* binding, LPCWSTR) {
  if (!m_hWnd || !::IsWindow(m_hWnd) || !tree_list.m_hWnd) return;
  const auto row = AsBindingRow(tree_list.GetFocusedItem());
  BOOL equal = FALSE;
  if (row && SUCCEEDED(row->binding()->IsEqual(binding, &equal)) && equal)
    ::PostMessageW(m_hWnd, WM_SYNC_MANAGER_UPDATE_DETAILS, 0, 0);
}

// Reads the speed settings again and passes them to the rows only if one of them has changed.
void CSyncManagerDlg::RefreshSettings() {
  BOOL old_mode = FALSE, old_bits = FALSE;
  {
    boost::lock_guard<boost::mutex> guard(refresh_lock_);
    old_mode = speed_mode_;
    old_bits = speed_bits_;
  }
  BOOL mode = TRUE, bits = TRUE;
  ReadSpeedSettings(mode, bits);
  // Stored before the rows are visited, so a row added in the meantime already starts with the new
  // values.
  SetSpeedDisplay(mode, bits);
  if (mode == old_mode && bits == old_bits) return;
  std::vector<RowPtr> items;
  if (FAILED(tree_list.GetItems(nullptr, items))) return;
  for (const auto& item : items)
    if (const auto row = AsBindingRow(item)) row->SetSpeedDisplay(mode ? 1 : 0, bits ? 1 : 0);
}

namespace {

// Removes the rows' tasks in order until the user cancels, showing k of n; then lets go of the
// dialog and the rows before it signals that it has ended.
void RemoveBindingsWorker(std::vector<CTreeListItemBase::Ptr> rows, IShellUtilsSimpleProgressDialog* progress,
                          HANDLE done) {
  const ULONGLONG total = rows.size();
  progress->SetProgress(0, total);
  ULONGLONG handled = 0;
  for (const auto& item : rows) {
    BOOL cancelled = FALSE;
    // If the question itself fails, that counts as a cancel. Cancelling after 2 of 5 rows leaves
    // the other 3 tasks in place; what was removed stays removed.
    if (FAILED(progress->HasUserCancelled(&cancelled)) || cancelled) break;
    // The engine's removal events take the row out of the list; a failure leaves it there.
    if (const auto row = AsBindingRow(item)) row->manager()->RemoveBinding(row->binding());
    // Counts handled rows, not successful removals, so the bar reaches the end even if a removal
    // failed.
    progress->SetProgress(++handled, total);
  }
  // Gives back the reference OnRemove took for this thread.
  progress->Release();
  rows.clear();
  ::SetEvent(done);
}

// Empties the queue completely: MsgWaitForMultipleObjects wakes for newly arrived input only, so a
// message left behind could wait for the next one or for the timeout.
void DispatchQueuedMessages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace

// Asks the user, then removes the checked tasks on a worker thread while this one keeps handling
// messages. E_FAIL if nothing is checked; answering No is a success without effect.
HRESULT CSyncManagerDlg::OnRemove() {
  std::list<RowPtr> checked;
  if (tree_list.m_hWnd) tree_list.GetCheckedItems(checked);
  if (checked.empty()) return E_FAIL;
  const HINSTANCE module = SyncManagerModule();
  const std::wstring caption = GetNamespaceDisplayName();
  if (ShowShellMessageBox(m_hWnd, LoadStringExpanded(module, IDS_REMOVE_QUESTION).c_str(), caption.c_str(),
                          MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
    return S_OK;
  ATL::CComPtr<IShellUtilsSimpleProgressDialog> progress;
  HRESULT hr = ShellUtils::CreateProgressDialog(win::iid_of<IShellUtilsSimpleProgressDialog>(),
                                                reinterpret_cast<void**>(&progress));
  if (FAILED(hr)) return hr;
  if (FAILED(hr = progress->SetTitle(LoadStringExpanded(module, IDS_REMOVING_TITLE).c_str()))) return hr;
  if (FAILED(hr = progress->SetLine(1, LoadStringExpanded(module, IDS_REMOVING_LINE).c_str(), FALSE))) return hr;
  if (FAILED(hr = progress->Start(m_hWnd, TRUE))) return hr;

  // A manual-reset event, so it stays set once the worker has signalled. If it cannot be made no
  // worker starts, and the progress dialog is just stopped again.
  HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (done) {
    std::vector<RowPtr> rows(checked.begin(), checked.end());
    IShellUtilsSimpleProgressDialog* held = progress;
    // An extra reference for the worker, which releases it at its end. If the thread cannot be
    // started, the handler below releases it instead.
    held->AddRef();
    try {
      boost::thread worker(RemoveBindingsWorker, std::move(rows), held, done);
      // Slices of at most a second, woken by any input, so the window and the progress dialog
      // keep painting and the engine's removal events reach the list meanwhile.
      while (::MsgWaitForMultipleObjects(1, &done, FALSE, 1000, QS_ALLINPUT) != WAIT_OBJECT_0) DispatchQueuedMessages();
      // By now the event is set and the worker has only to return, so this wait is short. Joining
      // without the loop above would have stopped this window's messages for the whole removal.
      worker.join();
    } catch (const std::exception&) {
      // No worker: nothing was removed, the dialog is stopped below and the window stays usable.
      held->Release();
    }
    ::CloseHandle(done);
  }
  if (SUCCEEDED(progress->Stop())) {
    UpdateDetails(tree_list.GetFocusedItem());
    UpdateToolbar(FALSE);
  }
  return S_OK;
}

// Runs the wizard through the tray application object and then shows the sync window with the
// newest task selected. For restoring, the wizard gets an array with one path, the display name of
// the namespace; for a new task the array is null.
HRESULT CSyncManagerDlg::AddTask(bool restore) {
  SAFEARRAY* paths = nullptr;
  if (restore) {
    paths = ::SafeArrayCreateVector(VT_BSTR, 0, 1);
    if (!paths) return E_OUTOFMEMORY;
    BSTR name = ::SysAllocString(GetNamespaceDisplayName().c_str());
    LONG index = 0;
    // SafeArrayPutElement stores a copy of the string, so the local one is freed whether or not
    // the call worked.
    const HRESULT put = ::SafeArrayPutElement(paths, &index, name);
    ::SysFreeString(name);
    if (FAILED(put)) {
      ::SafeArrayDestroy(paths);
      return put;
    }
  }
  HRESULT hr = S_OK;
  // The steps sit in a lambda so that each early return still reaches the SafeArrayDestroy below.
  // Its result leaves through hr, which is captured by reference.
  [&] {
    ATL::CComPtr<IQMTrayApplication> application;
    if (FAILED(hr = CreateTrayApplication(L"Quillmere_Tray.Application", &application))) return;
    ATL::CComPtr<ISynchronizer> synchronizer;
    if (FAILED(hr = application->GetSynchronizer(&synchronizer))) return;
    ATL::CComPtr<IInterprocessDialog> dialog;
    if (FAILED(hr = synchronizer->CreateAddTaskDialog(paths, restore ? TRUE : FALSE,
                                                      restore ? syncTaskTypeSM_backup : static_cast<tagSyncTaskTypeSM>(0),
                                                      &dialog)))
      return;
    // -1 stands for a wizard that was not shown and leads on to the window; 2 ends here with S_OK
    // and opens nothing.
    int result = -1;
    if (dialog) {
      CInterprocessDialogHelper helper(dialog);
      result = helper.DoModal(m_hWnd);
    }
    hr = S_OK;
    if (result == 2) return;
    // Also when the wizard could not be shown: the window opens with the newest task selected.
    ATL::CComPtr<IUserInterface> user_interface;
    if (FAILED(hr = application->GetUserInterface(&user_interface))) return;
    hr = user_interface->ShowSyncWindow(syncWindowSelect_last_added);
  }();
  if (paths) ::SafeArrayDestroy(paths);
  return hr;
}

HRESULT CSyncManagerDlg::OnNewTask() { return AddTask(false); }
HRESULT CSyncManagerDlg::OnRestoreFiles() { return AddTask(true); }

// The keyboard's way to a row's menu: without a mouse position, it is placed at the focused row.
// E_FAIL without such a row.
HRESULT CSyncManagerDlg::ShowFocusedContextMenu() {
  const int row = tree_list.GetFocusedRow();
  const RowPtr item = row >= 0 ? tree_list.GetItemAt(row) : RowPtr();
  if (!item) return E_FAIL;
  // For this message the RECT also carries the question: left says which rectangle is wanted and
  // top which column, here column 1, the state.
  RECT bounds{LVIR_BOUNDS, 1, 0, 0};
  ::SendMessageW(tree_list.m_hWnd, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&bounds));
  POINT corners[2] = {{bounds.left, bounds.top}, {bounds.right, bounds.bottom}};
  for (POINT& corner : corners) ::ClientToScreen(tree_list.m_hWnd, &corner);
  // The left edge of the first corner and the lower edge of the second: the menu opens at the
  // cell's bottom left.
  const POINT at{corners[0].x, corners[1].y};
  return item->ShowContextMenu(&at, 1);
}

// The one place where buttons, menu items and links become actions. The main part of the backup
// drop-down starts a backup just as its first menu command does; only ID_START_RESTORE takes the
// other way.
HRESULT CSyncManagerDlg::OnCommandId(int id) {
  switch (id) {
    case IDOK: return S_OK;  // Enter leaves the window open
    case IDCANCEL: DestroyWindow(); return S_OK;
    case ID_VIEW_LOG: return OnViewLog();
    case ID_PAUSE_ALL: return manager_ ? manager_->PauseAll(TRUE) : E_UNEXPECTED;
    case ID_RESUME_ALL: return manager_ ? manager_->PauseAll(FALSE) : E_UNEXPECTED;
    case ID_NEW_TASK:
    case ID_MENU_NEW_TASK: return OnNewTask();
    case ID_MENU_RESTORE_FILES: return OnRestoreFiles();
    case ID_START:
    case ID_START_BACKUP_DROPDOWN:
    case ID_START_BACKUP: return OnStart();
    case ID_START_RESTORE: return OnStartRestore();
    case ID_STOP: return OnStop();
    case ID_PAUSE: return OnPause();
    case ID_RESUME: return OnResume();
    case ID_EDIT: return OnEdit();
    case ID_REMOVE: return OnRemove();
    case ID_SHOW_HIDDEN:
    // Either button flips the present state, which works because only the one that fits the state
    // is visible.
    case ID_HIDE_HIDDEN: SetHiddenTasksFilter(tree_list.IsHideFiltered() ? FALSE : TRUE); return S_OK;
    default: return E_NOTIMPL;
  }
}

LRESULT CSyncManagerDlg::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  // Must name each command that OnCommandId handles: an id missing here is passed on as unhandled
  // and does not reach its case there.
  static constexpr int kCommands[] = {IDOK, IDCANCEL, ID_VIEW_LOG, ID_PAUSE_ALL, ID_RESUME_ALL, ID_NEW_TASK,
                                      ID_MENU_NEW_TASK, ID_MENU_RESTORE_FILES, ID_START, ID_START_BACKUP_DROPDOWN,
                                      ID_START_BACKUP, ID_START_RESTORE, ID_STOP, ID_PAUSE, ID_RESUME, ID_EDIT,
                                      ID_REMOVE, ID_SHOW_HIDDEN, ID_HIDE_HIDDEN};
  const int id = LOWORD(wParam);
  // Menu commands and button clicks have a high word of 0. Accelerators and other control
  // notifications do not, and are passed on.
  if (HIWORD(wParam) != 0 || std::find(std::begin(kCommands), std::end(kCommands), id) == std::end(kCommands)) {
    handled = FALSE;
    return 0;
  }
  return OnCommandId(id);
}

LRESULT CSyncManagerDlg::OnNotify(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  // Unhandled by default, so that notifications can still be reflected to the controls they come
  // from.
  handled = FALSE;
  if (!header) return 0;
  if (header->code == TBN_DROPDOWN && header->hwndFrom &&
      (header->hwndFrom == toolbar_panel.left_toolbar.m_hWnd || header->hwndFrom == toolbar_panel.right_toolbar.m_hWnd)) {
    // The toolbar panel forwards this notification unchanged, so hwndFrom is still the toolbar
    // that holds the button, and its rectangle can be asked for there.
    handled = TRUE;
    ShowDropDownMenu(header->hwndFrom, reinterpret_cast<const NMTOOLBARW*>(lParam)->iItem);
    return TBDDRET_DEFAULT;
  }
  // The list still gets its reflected double-click (it opens or closes a row's item tasks).
  if (header->code == NM_DBLCLK && header->idFrom == static_cast<UINT_PTR>(IDC_TASK_LIST)) OnOpenItem();
  return 0;
}

// Enter, Delete and the menu key act as opening, removing and the context menu. Other keys stay
// unhandled and keep their usual effect.
LRESULT CSyncManagerDlg::OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  switch (wParam) {
    case VK_RETURN: return OnOpenItem();
    case VK_DELETE: return OnRemove();
    case VK_APPS: return ShowFocusedContextMenu();
    default: handled = FALSE; return 0;
  }
}
