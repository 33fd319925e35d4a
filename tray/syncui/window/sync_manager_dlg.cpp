// The sync manager window: creation and layout, loading of the task list, the periodic totals and
// taskbar progress, the details of the focused task, the messages of the callback and the tree
// list, and the row operations the callback calls on the engine's threads.
#include "tray/syncui/window/sync_manager_dlg.h"

#include <boost/pointer_cast.hpp>
#include <boost/thread/lock_guard.hpp>
#include <exception>

#include "platform/com/activation.h"
#include "platform/ui/gdi/load_image_bitmap.h"
#include "shellutils/shellutils.h"
#include "syncmanager/api/com_ptr_array.h"
#include "tray/treelist/rows/sync_row_resources.h"
#include "tray/treelist/rows/sync_rows.h"
#include "utils/settings/product_text_macros.h"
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
  UINT text;
  int width;
} kColumns[] = {{IDS_COLUMN_NAME, -40}, {IDS_COLUMN_STATE, 180}, {IDS_COLUMN_UPLOADED, 68},
                {IDS_COLUMN_DOWNLOADED, 68}, {IDS_COLUMN_TYPE, 50}, {IDS_COLUMN_FROM, -30},
                {IDS_COLUMN_TO, -30}};

HICON LoadWindowIcon(bool big) {
  return static_cast<HICON>(::LoadImageW(SyncManagerModule(), MAKEINTRESOURCEW(IDI_TRAY), IMAGE_ICON,
                                         ::GetSystemMetrics(big ? SM_CXICON : SM_CXSMICON),
                                         ::GetSystemMetrics(big ? SM_CYICON : SM_CYSMICON), 0));
}

boost::shared_ptr<CTreeListBindingItem> AsBindingRow(const CTreeListItemBase::Ptr& row) {
  return boost::dynamic_pointer_cast<CTreeListBindingItem>(row);
}

// The speed as the shell utilities write it, or nothing when it does not format.
bool SpeedText(ULONGLONG speed, BOOL bits, std::wstring& text) {
  LPWSTR formatted = nullptr;
  if (FAILED(ShellUtils::SpeedToString(static_cast<LONGLONG>(speed), bits ? 1 : 0, &formatted)) || !formatted)
    return false;
  text = formatted;
  ::CoTaskMemFree(formatted);
  return true;
}

}  // namespace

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

CSyncManagerDlg::~CSyncManagerDlg() {
  if (small_icon_) ::DestroyIcon(small_icon_);
  if (big_icon_) ::DestroyIcon(big_icon_);
  if (pending_) pending_->Release();
  if (manager_) manager_->Release();
  last_added_.reset();
  taskbar_.Release();
}

void CSyncManagerDlg::ReadSpeedSettings(BOOL& mode, BOOL& bits) {
  auto& sync = ModuleSettings().Sync;
  mode = sync.SpeedDisplayMode.GetValue() != 0;
  bits = sync.SpeedDisplayBits.GetValue() != 0;
}

void CSyncManagerDlg::SetSpeedDisplay(BOOL mode, BOOL bits) {
  boost::lock_guard<boost::mutex> guard(refresh_lock_);
  speed_mode_ = mode;
  speed_bits_ = bits;
}

LRESULT CSyncManagerDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  if (big_icon_) SendMessage(kSetIcon, kBigIcon, reinterpret_cast<LPARAM>(big_icon_));
  if (small_icon_) SendMessage(kSetIcon, kSmallIcon, reinterpret_cast<LPARAM>(small_icon_));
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
    if (!tree_list.header.columns.empty()) tree_list.header.columns[0].header_check_box = 1;
    ::SetTimer(tree_list.m_hWnd, kListTimer, kListPeriod, nullptr);
    tree_list.SetHideFiltered(TRUE);
  }

  RECT none{0, 0, 0, 0};
  header_pane.Create(m_hWnd, none, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  if (header_pane.m_hWnd) {
    header_pane.ShowWindow(SW_SHOW);
    const std::wstring title = LoadStringExpanded(SyncManagerModule(), IDS_WINDOW_TITLE);
    if (header_pane.m_title.m_hWnd) header_pane.m_title.SetWindowText(title.c_str());
  }

  if (progress_pane.Create(m_hWnd)) {
    progress_pane.ShowWindow(SW_SHOW);
    progress_pane.line2_hidden = TRUE;
    if (progress_pane.line2.m_hWnd) progress_pane.line2.ShowWindow(SW_HIDE);
    progress_pane.RecalcLayout();
  }

  toolbar_panel.Create(m_hWnd);

  details_pane.Create(m_hWnd, none, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS);
  if (details_pane.m_hWnd) {
    details_pane.ShowWindow(SW_SHOW);
    details_pane.m_nBackgroundMode = 3;
    details_pane.m_imgBackground.LoadFromResource(SyncManagerModule(), MAKEINTRESOURCEW(IDB_DETAILS_BACKGROUND),
                                                  L"PNG");
  }

  if (header_pane.m_hWnd) DockWindow(header_pane.m_hWnd, 50, DOCK_TOP);
  if (progress_pane.m_hWnd) DockWindow(progress_pane.m_hWnd, 91, DOCK_TOP);
  if (toolbar_panel.m_hWnd) DockWindow(toolbar_panel.m_hWnd, 32, DOCK_TOP);
  if (details_pane.m_hWnd) DockWindow(details_pane.m_hWnd, 95, DOCK_BOTTOM);
  m_hWndClient = tree_list.m_hWnd;
  UpdateLayout();

  SetTimer(kTotalsTimer, kTotalsPeriod);
  loading_ = TRUE;
  tree_list.SetEmptyText(kLoadingText);
  SetTimer(kLoadingTimer, kLoadingPeriod);

  UpdateTotals();
  UpdateDetails(nullptr);
  UpdateToolbar(TRUE);

  // Volumes only: the header of a volume's broadcast, 20 bytes, all else zero.
  DEV_BROADCAST_VOLUME filter{};
  filter.dbcv_size = 20;
  filter.dbcv_devicetype = DBT_DEVTYP_VOLUME;
  device_notification_ = ::RegisterDeviceNotificationW(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  return TRUE;
}

LRESULT CSyncManagerDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  taskbar_.Release();
  if (device_notification_) ::UnregisterDeviceNotification(device_notification_);
  device_notification_ = nullptr;
  {
    boost::lock_guard<boost::mutex> guard(last_added_lock_);
    last_added_.reset();
  }
  handled = FALSE;
  return 0;
}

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
  if (!manager_ || FAILED(manager_->GetState(&state)) || state != 1) return 0;
  KillTimer(kLoadingTimer);
  LoadBindings();
  loading_ = FALSE;
  if (pending_) {
    ISyncManagerBinding* pending = pending_;
    pending_ = nullptr;
    SelectBinding(pending);
    pending->Release();
  }
  tree_list.SetEmptyText(kEmptyText);
  if (tree_list.m_hWnd) ::InvalidateRect(tree_list.m_hWnd, nullptr, TRUE);
  return 0;
}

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
  tree_list.SortByColumn(0, TRUE);
  if (tree_list.m_hWnd) ::SendMessageW(tree_list.m_hWnd, WM_TREELIST_REFRESH, 0, 0);
  return S_OK;
}

void CSyncManagerDlg::UpdateTotals() {
  SYNC_MANAGER_SUMMARY summary{};
  if (!manager_ || FAILED(manager_->GetSummary(&summary))) return;
  std::wstring text = sync_rows::FillString(
      IDS_TOTALS, {std::to_wstring(summary.uCount), std::to_wstring(summary.uHidden),
                   std::to_wstring(summary.uInProgress), std::to_wstring(summary.uFailed)});
  BOOL mode = FALSE, bits = FALSE;
  {
    boost::lock_guard<boost::mutex> guard(refresh_lock_);
    mode = speed_mode_;
    bits = speed_bits_;
  }
  const ULONGLONG download = mode ? summary.uTotalAverageDownloadSpeed : summary.uTotalCurrentDownloadSpeed;
  const ULONGLONG upload = mode ? summary.uTotalAverageUploadSpeed : summary.uTotalCurrentUploadSpeed;
  std::wstring speed;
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
  if (HWND pause = progress_pane.GetDlgItem(CSyncProgressPane::IDC_PAUSE))
    ::ShowWindow(pause, pause_all ? SW_SHOW : SW_HIDE);
  if (HWND resume = progress_pane.GetDlgItem(CSyncProgressPane::IDC_RESUME))
    ::ShowWindow(resume, pause_all ? SW_HIDE : SW_SHOW);
  if (progress_pane.button_label.m_hWnd) {
    progress_pane.button_label.SetWindowText(pause_all ? L"Pause All" : L"Resume All");
    progress_pane.button_label.Invalidate();
  }
}

void CSyncManagerDlg::UpdateDetails(const RowPtr& row) {
  if (!details_pane.m_hWnd) return;
  details_pane.RemoveAllItems();
  if (!row) {
    ATL::CComPtr<IComPtrArray> bindings;
    UINT count = 0;
    if (manager_ && SUCCEEDED(manager_->GetBindings(&bindings)) && SUCCEEDED(bindings->GetCount(&count))) {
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
    if (line.detail == syncManagerBindingDetails_next_stop && !running) continue;
    std::wstring value;
    if (!task->GetDetails(line.detail, value)) continue;
    const std::wstring label = LoadStringExpanded(SyncManagerModule(), line.label);
    if (line.detail == syncManagerBindingDetails_last_start)
      details_pane.AddLinkItem(label.c_str(), value.c_str(), LoadStringExpanded(SyncManagerModule(), IDS_VIEW_LOG).c_str(), ID_VIEW_LOG);
    else
      details_pane.AddItem(value.c_str(), label.c_str());
  }
  std::wstring folder;
  if (running && SUCCEEDED(task->GetLastProcessingDir(folder)))
    details_pane.AddItem((L"...\\" + folder).c_str(), L"Current dir");
  details_pane.RebuildTooltips();
}

void CSyncManagerDlg::UpdateToolbar(BOOL) {
  // The buttons and their rule arrive with the window's commands; until then the toolbars stay
  // empty and there is nothing to show or hide.
}

void CSyncManagerDlg::SetHiddenTasksFilter(BOOL hide) {
  tree_list.SetHideFiltered(hide);
  UpdateToolbar(FALSE);
}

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

LRESULT CSyncManagerDlg::OnUpdateDetails(UINT, WPARAM, LPARAM, BOOL&) {
  UpdateDetails(tree_list.GetFocusedItem());
  return 0;
}

LRESULT CSyncManagerDlg::OnCheckSummary(UINT, WPARAM wParam, LPARAM, BOOL&) {
  UpdateToolbar(wParam == 0 ? TRUE : FALSE);
  return 0;
}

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
  if ((wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) && tree_list.m_hWnd)
    ::PostMessageW(tree_list.m_hWnd, WM_TREELIST_REFRESH, 0, 0);
  return 0;
}

LRESULT CSyncManagerDlg::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL&) {
  auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
  if (!info) return E_FAIL;
  info->ptMinTrackSize.x = kWidth;
  info->ptMinTrackSize.y = kHeight;
  return 0;
}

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
    boost::lock_guard<boost::mutex> guard(last_added_lock_);
    last_added_ = row;
    return row;
  } catch (const std::exception&) {
    return {};
  }
}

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

HRESULT CSyncManagerDlg::SelectBinding(ISyncManagerBinding* binding) {
  if (loading_) {
    if (binding != pending_) {
      if (binding) binding->AddRef();
      if (pending_) pending_->Release();
      pending_ = binding;
    }
    return S_OK;
  }
  const RowPtr row = FindBindingRow(binding);
  if (!row) return E_INVALIDARG;
  if (row->IsHidden() && tree_list.IsHideFiltered()) SetHiddenTasksFilter(FALSE);
  const int index = tree_list.GetItemIndex(row);
  if (index < 0) return E_INVALIDARG;
  tree_list.SetFocusedRow(index);
  return S_OK;
}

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

void CSyncManagerDlg::OnBindingMessage(ISyncManagerBinding* binding, LPCWSTR) {
  if (!m_hWnd || !::IsWindow(m_hWnd) || !tree_list.m_hWnd) return;
  const auto row = AsBindingRow(tree_list.GetFocusedItem());
  BOOL equal = FALSE;
  if (row && SUCCEEDED(row->binding()->IsEqual(binding, &equal)) && equal)
    ::PostMessageW(m_hWnd, WM_SYNC_MANAGER_UPDATE_DETAILS, 0, 0);
}

void CSyncManagerDlg::RefreshSettings() {
  BOOL old_mode = FALSE, old_bits = FALSE;
  {
    boost::lock_guard<boost::mutex> guard(refresh_lock_);
    old_mode = speed_mode_;
    old_bits = speed_bits_;
  }
  BOOL mode = TRUE, bits = TRUE;
  ReadSpeedSettings(mode, bits);
  SetSpeedDisplay(mode, bits);
  if (mode == old_mode && bits == old_bits) return;
  std::vector<RowPtr> items;
  if (FAILED(tree_list.GetItems(nullptr, items))) return;
  for (const auto& item : items)
    if (const auto row = AsBindingRow(item)) row->SetSpeedDisplay(mode ? 1 : 0, bits ? 1 : 0);
}
