// Scenes of the sync manager window over a scripted sync manager (loading, no tasks, tasks in every
// state with the item tasks of a running one), its menus (a task's context menu in several states,
// the New Task and Start drop-down menus), the maximum simultaneous operations dialog and the
// Transfers settings page.
#include <memory>
#include <vector>

#include "platform/ui/image/gdiplus.h"
#include "testing/ui/gallery/scenes.h"
#include "tray/app/tests/scripted_sync_manager.h"
#include "tray/settings/max_operations_dialog.h"
#include "tray/settings/transfers_page.h"
#include "tray/syncui/window/sync_manager_dlg.h"

namespace {

using qm_testing::ui::capture;
using tray_test::item_task;
using tray_test::task;

// GDI+ runs for the scene's life, as in the tray program, so the panes' pictures load.
struct gdiplus_session {
  // Filled by the startup call and handed back at shutdown, so the two calls stay paired through
  // the object's life.
  ULONG_PTR token = 0;
  gdiplus_session() {
    Gdiplus::GdiplusStartupInput input;
    GdiplusStartup(&token, &input, nullptr);
  }
  ~gdiplus_session() { GdiplusShutdown(token); }
};

// Dispatches until the queue is empty and never waits for a message. WM_PAINT keeps coming back
// while a window has an invalid area, so pending painting is finished when this returns.
void pump() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

// The manager is handed raw pointers while the vector owns the tasks. Holding them by unique_ptr
// keeps their addresses fixed when the vector grows, so both the manager's entries and the
// pointers returned by add stay valid while the scene lives.
struct scene_tasks {
  tray_test::sync_manager manager;
  std::vector<std::unique_ptr<task>> tasks;

  task* add(const wchar_t* id, const wchar_t* name, int type, int state, int result, UINT progress = 0) {
    auto t = std::make_unique<task>(id, type);
    t->state = state;
    t->last_result = result;
    t->hidden = FALSE;
    // Only state 8 sets the paused flag here, so the flag and the state agree in these scenes.
    t->paused = state == 8;
    t->source = L"C:\\Users\\Ann";
    t->item_name = name;
    t->destination = L"\\Quillmere\\Laptop";
    // The state is the index, 0 to 10: state 3 reads "In Progress" and state 8 "Paused". The check
    // below turns a higher state into "Waiting..." instead of reading past the end; a negative one
    // is not covered.
    static const wchar_t* const state_texts[] = {L"Disabled", L"Idle", L"Starting", L"In Progress", L"Stopping",
                                                 L"Disabling", L"Stopped", L"Failed", L"Paused",
                                                 L"Waiting for user interaction...", L"Waiting for connection..."};
    t->details[syncManagerBindingDetails_name] = {S_OK, name};
    t->details[syncManagerBindingDetails_state] = {S_OK, state <= 10 ? state_texts[state] : L"Waiting..."};
    t->details[syncManagerBindingDetails_type] = {S_OK, type == syncManagerBindingType_backup ? L"Backup" : L"Sync"};
    t->details[syncManagerBindingDetails_schedule] = {S_OK, L"Every day at 10:00"};
    t->details[syncManagerBindingDetails_filters] = {S_OK, L"*.tmp excluded"};
    t->details[syncManagerBindingDetails_last_start] = {S_OK, L"7/14/2026 10:00 AM"};
    t->details[syncManagerBindingDetails_next_start] = {S_OK, L"7/15/2026 10:00 AM"};
    t->details[syncManagerBindingDetails_next_stop] = {S_OK, L"7/14/2026 12:00 PM"};
    t->last_dir = L"Pictures\\2026";
    t->max_threads = 3;
    SYNC_MANAGER_BINDING_PROGRESS_INFO info{};
    info.uProgress = progress;
    // 700 MB uploaded for every task. Only a running one (state 3) also gets 50 MB downloaded and
    // current speeds of 2.5 MB/s up and 512 KB/s down; the averages copy the current speeds.
    info.uLastSyncUploadedBytes = 734003200;
    info.uLastSyncDownloadedBytes = state == 3 ? 52428800 : 0;
    info.uCurrentUploadSpeed = state == 3 ? 2621440 : 0;
    info.uCurrentDownloadSpeed = state == 3 ? 524288 : 0;
    info.uAverageUploadSpeed = info.uCurrentUploadSpeed;
    info.uAverageDownloadSpeed = info.uCurrentDownloadSpeed;
    t->progress = info;
    // The raw pointer has to be taken before the move below, which leaves t empty; the return
    // value is read from the vector for the same reason.
    manager.tasks.push_back(t.get());
    tasks.push_back(std::move(t));
    return tasks.back().get();
  }

  void every_state() {
    task* running = add(L"1", L"Pictures", syncManagerBindingType_backup, 3, 1, 46);
    // Five items with different status and action pairs, so the expanded running task shows varied
    // rows.
    const struct {
      const wchar_t* path;
      int status, action;
    } items[] = {{L"2026\\beach.jpg", 0, 2}, {L"2026\\video.mp4", 7, 2}, {L"2026\\old.png", 5, 4},
                 {L"2026\\Trips", 0, 6}, {L"2026\\cache.bin", 9, 3}};
    for (const auto& i : items) {
      auto item = std::make_unique<item_task>(i.path);
      item->status = i.status;
      item->action = i.action;
      // The 35 is set apart from the byte counts below, 3 MB of 9 MB, and is not worked out from
      // them.
      for (auto& p : item->progress) p = 35;
      item->done = 3145728;
      item->total = 9437184;
      item->speed = 1048576;
      item->average_speed = 1048576;
      running->items.push_back(std::move(item));
    }
    add(L"2", L"Documents", syncManagerBindingType_sync, 1, 1);
    add(L"3", L"Music", syncManagerBindingType_sync, 8, 1, 70);
    add(L"4", L"Projects", syncManagerBindingType_backup, 7, 4);
    add(L"5", L"Videos", syncManagerBindingType_sync, 10, 1);
    add(L"6", L"Mail", syncManagerBindingType_sync, 1, 5);
    add(L"7", L"Archive", syncManagerBindingType_backup, 1, 7);
    add(L"8", L"Save As", syncManagerBindingType_save_as, 1, 1);
    // The summary is scripted by hand and add does not touch it: 8 matches the eight tasks above,
    // but another task would leave it unchanged. The total speeds repeat those of the one running
    // task.
    manager.summary.uCount = 8;
    manager.summary.uHidden = 1;
    manager.summary.uInProgress = 3;
    manager.summary.uFailed = 1;
    manager.summary.uAverageProgress = 39;
    manager.summary.uEnabled = 7;
    manager.summary.uPaused = 1;
    manager.summary.uTotalAverageUploadSpeed = 2621440;
    manager.summary.uTotalAverageDownloadSpeed = 524288;
  }
};

enum class window_state { loading, empty, tasks };

void show_window(const capture& take, window_state state) {
  // The order of these locals matters: they are destroyed in reverse, so the dialog goes before
  // the manager it points to, and GDI+ shuts down last, after the pictures' users are gone.
  gdiplus_session gdiplus;
  scene_tasks scene;
  if (state == window_state::tasks) scene.every_state();
  // State 2 keeps the window in its loading view; 1 stands for a loaded manager, with or without
  // tasks.
  scene.manager.state = state == window_state::loading ? 2 : 1;
  CSyncManagerDlg dialog(&scene.manager);
  HWND window = dialog.Create(nullptr);
  if (!window) return;
  ::ShowWindow(window, SW_SHOW);
  // The loading poll, at once rather than after its 100 ms.
  ::SendMessageW(window, WM_TIMER, CSyncManagerDlg::kLoadingTimer, 0);
  if (state == window_state::tasks) {
    {
      // The lock covers only the change to the rows. The inner block releases it before the
      // refresh is sent, so the list's work does not run under a lock held here.
      boost::recursive_mutex::scoped_lock guard(dialog.tree_list.root->lock);
      for (auto& row : dialog.tree_list.root->children) row->expanded = 1;
    }
    ::SendMessageW(dialog.tree_list.m_hWnd, WM_TREELIST_REFRESH, 0, 0);
    dialog.tree_list.SetFocusedRow(0);
  }
  dialog.UpdateTotals();
  // Painting has to be finished before the picture is taken.
  pump();
  take(window);
  ::DestroyWindow(window);
  // Clears what the destroyed window left in the queue, so that it does not reach the next scene.
  pump();
}

// The menus over the window with every task: a task's menu at the row (by the task's name), or a
// toolbar drop-down menu by its button.
void show_menu(const capture& take, const wchar_t* task_name, int drop_down_button) {
  gdiplus_session gdiplus;
  scene_tasks scene;
  scene.every_state();
  // The device backup is added only for the menu scenes, so the window scenes keep their eight
  // rows.
  scene.add(L"9", L"Phone", syncManagerBindingType_backup_from_mtp, 1, 1);
  scene.manager.state = 1;
  CSyncManagerDlg dialog(&scene.manager);
  HWND window = dialog.Create(nullptr);
  if (!window) return;
  ::ShowWindow(window, SW_SHOW);
  ::SendMessageW(window, WM_TIMER, CSyncManagerDlg::kLoadingTimer, 0);
  // With the filter off, hidden tasks have rows too and can be found by name below.
  dialog.SetHiddenTasksFilter(FALSE);
  pump();
  if (task_name) {
    std::vector<CTreeListItemBase::Ptr> items;
    dialog.tree_list.GetItems(nullptr, items);
    for (const auto& item : items) {
      const std::wstring text(item->GetText(0));
      // A hidden task's row ends in a star, so "Archive" has to match "Archive*" as well. If no
      // row matches, the scene ends without a picture.
      if (text != task_name && text != std::wstring(task_name) + L"*") continue;
      // LVM_GETITEMRECT reads the wanted part from the left field before it overwrites the
      // rectangle.
      RECT cell{LVIR_BOUNDS, 0, 0, 0};
      const int row = dialog.tree_list.GetItemIndex(item);
      ::SendMessageW(dialog.tree_list.m_hWnd, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
      // 40 pixels into the row at its lower edge, in the list's client coordinates; a menu needs
      // screen coordinates, hence the conversion below.
      POINT at{cell.left + 40, cell.bottom};
      ::ClientToScreen(dialog.tree_list.m_hWnd, &at);
      // An open menu runs its own message loop and holds up the caller, so the call that opens it
      // is passed in for the helper to make.
      qm_testing::ui::take_open_menu(take, [&] { item->ShowContextMenu(&at, 0); });
      break;
    }
  } else {
    // Imitates the notification a toolbar sends when a drop-down arrow is pressed. It is sent and
    // not posted, because the structure lives on this stack frame.
    NMTOOLBARW drop{};
    drop.hdr.hwndFrom = dialog.toolbar_panel.left_toolbar.m_hWnd;
    drop.hdr.code = TBN_DROPDOWN;
    drop.iItem = drop_down_button;
    qm_testing::ui::take_open_menu(take, [&] { ::SendMessageW(window, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&drop)); });
  }
  ::DestroyWindow(window);
  pump();
}

void show_max_operations(const capture& take) {
  CSetMaxSimultaneousOperations dialog;
  dialog.m_strTaskName = L"Pictures";
  dialog.m_uCount = 4;
  // Has to be installed before DoModal, which does not return until the dialog ends. The handler
  // takes the picture and then ends the dialog, so the scene needs no input.
  win::ui::add_dialog_idle_handler([&take](HWND shown) {
    take(shown);
    ::EndDialog(shown, IDCANCEL);
    return true;
  });
  dialog.DoModal(nullptr);
}

void show_transfers_page(const capture& take) {
  HWND host = ::CreateWindowExW(0, L"Static", L"Transfers", WS_POPUP | WS_VISIBLE, 0, 0, 420, 260, nullptr, nullptr,
                                nullptr, nullptr);
  ATL::CComObject<CSettingsTransfersPage>* made = nullptr;
  if (FAILED(ATL::CComObject<CSettingsTransfersPage>::CreateInstance(&made))) return;
  // CreateInstance leaves the count at zero; this pointer takes the first reference and releases
  // the page when the function returns.
  ATL::CComPtr<IPropertyPage> page(made);
  RECT r{10, 10, 410, 250};
  if (SUCCEEDED(page->Activate(host, &r, TRUE))) {
    page->Show(SW_SHOW);
    pump();
    take(host);
    // The page is deactivated while its host window still exists, since the host is the parent it
    // was activated in.
    page->Deactivate();
  }
  ::DestroyWindow(host);
}

// These constants are built at program start, which only registers a name and a function; the
// scene's body runs when the gallery calls it.
const qm_testing::ui::scene_registration loading_scene(
    "sync_manager-loading", [](const capture& take) { show_window(take, window_state::loading); });
const qm_testing::ui::scene_registration empty_scene(
    "sync_manager-no_tasks", [](const capture& take) { show_window(take, window_state::empty); });
const qm_testing::ui::scene_registration tasks_scene(
    "sync_manager-tasks_in_every_state", [](const capture& take) { show_window(take, window_state::tasks); });
const qm_testing::ui::scene_registration idle_task_menu(
    "sync_manager-task_menu-idle_sync", [](const capture& take) { show_menu(take, L"Documents", 0); });
const qm_testing::ui::scene_registration running_task_menu(
    "sync_manager-task_menu-running_backup", [](const capture& take) { show_menu(take, L"Pictures", 0); });
const qm_testing::ui::scene_registration paused_task_menu(
    "sync_manager-task_menu-paused", [](const capture& take) { show_menu(take, L"Music", 0); });
const qm_testing::ui::scene_registration idle_backup_menu(
    "sync_manager-task_menu-idle_backup", [](const capture& take) { show_menu(take, L"Archive", 0); });
const qm_testing::ui::scene_registration device_backup_menu(
    "sync_manager-task_menu-device_backup", [](const capture& take) { show_menu(take, L"Phone", 0); });
const qm_testing::ui::scene_registration save_as_menu(
    "sync_manager-task_menu-save_as", [](const capture& take) { show_menu(take, L"Save As", 0); });
// A null task name selects the drop-down branch of show_menu, which then uses the button's number.
const qm_testing::ui::scene_registration new_task_menu(
    "sync_manager-new_task_menu", [](const capture& take) { show_menu(take, nullptr, sync_window::ID_NEW_TASK); });
const qm_testing::ui::scene_registration start_menu("sync_manager-start_menu", [](const capture& take) {
  show_menu(take, nullptr, sync_window::ID_START_BACKUP_DROPDOWN);
});
const qm_testing::ui::scene_registration max_operations_scene("set_max_simultaneous_operations", show_max_operations);
const qm_testing::ui::scene_registration transfers_scene("settings-transfers_page", show_transfers_page);

}  // namespace
