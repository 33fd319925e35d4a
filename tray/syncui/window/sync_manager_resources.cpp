// The sync manager window's templates and strings.
#include "tray/syncui/window/sync_manager_resources.h"

#include "platform/kernel/string_resources.h"
#include "platform/ui/menus/menus.h"
#include "platform/ui/resources/dialog_template.h"
#include "tray/syncui/sync_pane_pictures.h"

namespace sync_window {

namespace {

// Builds the sync manager window's resources in code: two dialog templates, two drop-down menus
// and a table of strings. Two helpers return the templates by value, and
// RegisterSyncManagerResources packs them with the menus and strings into function-local static
// tables, built on the first call and kept until the program ends. Nothing here reads the tables
// again, so constructing them is what makes them known, and the call has to come before a window
// or menu is created from these numbers.
win::ui::dialog_template window_dialog() {
  win::ui::dialog_template d;
  // Without WS_VISIBLE the window is created hidden and needs a ShowWindow. DS_SETFONT has to stay
  // while point_size and face are set, since it marks a template that carries a font.
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CLIPCHILDREN |
            DS_SETFONT | DS_FIXEDSYS;
  d.ex_style = WS_EX_APPWINDOW;
  // Sizes are in dialog units, which Windows scales by the template's font, so another face or
  // point size also changes the pixels.
  d.cx = 573;
  d.cy = 330;
  d.caption = L"%DRIVE_NAME% sync and backup manager";
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  // The list takes the full width and the top 200 of 330 units. With LVS_OWNERDATA the control
  // keeps no row contents, so they have to be supplied on request.
  d.controls = {
      {static_cast<DWORD>(IDC_TASK_LIST), WC_LISTVIEWW, L"", 0, 0, 573, 200,
       WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_OWNERDATA | LVS_OWNERDRAWFIXED, 0, 0,
       {}},
  };
  return d;
}

// The static style the framework's texts draw as one line (left aligned, no word break).
constexpr DWORD kSingleLine = 0x0000000C;

// The progress pane: two text lines, the overall bar and the Pause All / Resume All button with its
// label; laid out again when the pane is sized.
win::ui::dialog_template pane_dialog() {
  win::ui::dialog_template d;
  d.style = DS_SETFONT | WS_CHILD;
  d.cx = 394;
  d.cy = 68;
  d.point_size = 8;
  d.face = L"MS Shell Dlg";
  const DWORD child = WS_CHILD | WS_VISIBLE;
  // Pause and Resume share one rectangle and both start visible, so the pane's code has to show
  // one at a time. Their numbers repeat ID_PAUSE_ALL and ID_RESUME_ALL and must change with them.
  d.controls = {
      {636, L"Static", L"Line1", 7, 7, 300, 10, child | kSingleLine, 0, 0, {}},
      {635, L"Static", L"Line2", 7, 20, 300, 10, child, 0, 0, {}},
      {631, L"msctls_progress32", L"", 7, 40, 300, 8, child, 0, 0, {}},
      {632, L"Button", L"Pause", 330, 5, 30, 30, child | WS_TABSTOP, 0, 0, {}},
      {633, L"Button", L"Resume", 330, 5, 30, 30, child | WS_TABSTOP, 0, 0, {}},
      {634, L"Static", L"Button Label", 320, 40, 60, 10, child | SS_CENTER, 0, 0, {}},
  };
  return d;
}

}  // namespace

void RegisterSyncManagerResources() {
  static const win::resource_table resources{
      win::ui::dialog_resource(IDD_SYNC_MANAGER, window_dialog()),
      win::ui::dialog_resource(IDD_PROGRESS_PANE, pane_dialog()),
      win::ui::menu_resource(IDR_NEW_TASK_MENU,
                             {win::ui::menu_entry::popup(L"_NEW_TASK", {{L"&New task", ID_MENU_NEW_TASK, 0, {}},
                                                                        {L"&Restore files", ID_MENU_RESTORE_FILES, 0, {}}})}),
      win::ui::menu_resource(IDR_BACKUP_START_MENU,
                             {win::ui::menu_entry::popup(L"_BACKUP_START_", {{L"Start &backup", ID_START_BACKUP, 0, {}},
                                                                             {L"Start &restore", ID_START_RESTORE, 0, {}}})}),
  };
  // IDS_TOTALS takes four unsigned values in the order total, hidden, running, failed; IDS_TASKS
  // takes one and IDS_ONE_TASK none.
  static const win::string_table strings{
      {IDS_COLUMN_NAME, L"Name"},
      {IDS_COLUMN_STATE, L"State"},
      {IDS_COLUMN_TYPE, L"Type"},
      {IDS_COLUMN_FROM, L"From"},
      {IDS_COLUMN_TO, L"To"},
      {IDS_COLUMN_DOWNLOADED, L"Downloaded"},
      {IDS_COLUMN_UPLOADED, L"Uploaded"},
      {IDS_WINDOW_TITLE, L"%DRIVE_NAME% Sync and Backup Manager"},
      {IDS_TOTALS, L"Total tasks: %u    Hidden: %u    Running: %u    Failed: %u"},
      {IDS_DETAIL_NAME, L"Task name"},
      {IDS_DETAIL_SCHEDULE, L"Scheduling"},
      {IDS_DETAIL_FILTERS, L"Filters"},
      {IDS_DETAIL_LAST_START, L"Last start"},
      {IDS_DETAIL_NEXT_START, L"Next start"},
      {IDS_VIEW_LOG, L"View log"},
      {IDS_ONE_TASK, L"1 task"},
      {IDS_TASKS, L"%u tasks"},
      {IDS_DETAIL_RUN_UNTIL, L"Run until"},
      {IDS_REMOVE_QUESTION, L"Are you sure you want to remove selected task(s)?"},
      {IDS_REMOVING_TITLE, L"Removing sync tasks..."},
      {IDS_REMOVING_LINE, L"Removing sync tasks..."},
      {static_cast<UINT>(ID_NEW_TASK), L"New Task"},
      {static_cast<UINT>(ID_PAUSE), L"Pause"},
      {static_cast<UINT>(ID_RESUME), L"Resume"},
      {static_cast<UINT>(ID_REMOVE), L"Remove"},
      {static_cast<UINT>(ID_EDIT), L"Edit"},
      {static_cast<UINT>(ID_START), L"Start"},
      {static_cast<UINT>(ID_STOP), L"Stop"},
      {static_cast<UINT>(ID_SHOW_HIDDEN), L"Show hidden tasks"},
      {static_cast<UINT>(ID_HIDE_HIDDEN), L"Hide hidden tasks"},
      {static_cast<UINT>(ID_START_BACKUP_DROPDOWN), L"Start"},
  };
  (void)resources;
  (void)strings;
  SyncPanePictures();
}

// A null name gives the executable of the process, even when the call comes from a DLL; the handle
// is not counted and must not be freed.
HINSTANCE SyncManagerModule() { return ::GetModuleHandleW(nullptr); }

}  // namespace sync_window
