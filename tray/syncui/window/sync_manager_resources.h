// The sync manager window's resources: dialog 600 with its task list 601, the progress pane's
// dialog 630, the column, totals and details strings and the window's icon.
#pragma once

#include "platform/windows.h"

namespace sync_window {

constexpr WORD IDD_SYNC_MANAGER = 600;
constexpr int IDC_TASK_LIST = 601;
constexpr WORD IDD_PROGRESS_PANE = 630;
constexpr WORD IDI_TRAY = 99;
constexpr WORD IDB_DETAILS_BACKGROUND = 359;

constexpr UINT IDS_COLUMN_NAME = 3200;
constexpr UINT IDS_COLUMN_STATE = 3201;
constexpr UINT IDS_COLUMN_TYPE = 3202;
constexpr UINT IDS_COLUMN_FROM = 3203;
constexpr UINT IDS_COLUMN_TO = 3204;
constexpr UINT IDS_COLUMN_DOWNLOADED = 3205;
constexpr UINT IDS_COLUMN_UPLOADED = 3206;
constexpr UINT IDS_WINDOW_TITLE = 3210;
constexpr UINT IDS_TOTALS = 3214;
constexpr UINT IDS_DETAIL_NAME = 3080;
constexpr UINT IDS_DETAIL_SCHEDULE = 3081;
constexpr UINT IDS_DETAIL_FILTERS = 3082;
constexpr UINT IDS_DETAIL_LAST_START = 3083;
constexpr UINT IDS_DETAIL_NEXT_START = 3084;
constexpr UINT IDS_VIEW_LOG = 3085;
constexpr UINT IDS_ONE_TASK = 3086;
constexpr UINT IDS_TASKS = 3087;
constexpr UINT IDS_DETAIL_RUN_UNTIL = 3088;

// The command of the details pane's "View log" link.
constexpr int ID_VIEW_LOG = 105;

// The progress pane's Pause All and Resume All buttons.
constexpr int ID_PAUSE_ALL = 632;
constexpr int ID_RESUME_ALL = 633;

// Toolbar buttons; each caption is the string of the same number.
constexpr int ID_NEW_TASK = 32786;
constexpr int ID_PAUSE = 32787;
constexpr int ID_RESUME = 32788;
constexpr int ID_REMOVE = 32789;
constexpr int ID_EDIT = 32790;
constexpr int ID_START = 32791;
constexpr int ID_STOP = 32792;
constexpr int ID_SHOW_HIDDEN = 32793;
constexpr int ID_HIDE_HIDDEN = 32794;
constexpr int ID_START_BACKUP_DROPDOWN = 32795;
constexpr int ID_SPARE_DROPDOWN = 32894;

// The drop-down menus and their items.
constexpr WORD IDR_BACKUP_START_MENU = 592;
constexpr WORD IDR_NEW_TASK_MENU = 643;
constexpr int ID_START_BACKUP = 32821;
constexpr int ID_START_RESTORE = 32822;
constexpr int ID_MENU_NEW_TASK = 32867;
constexpr int ID_MENU_RESTORE_FILES = 32868;

constexpr UINT IDS_REMOVE_QUESTION = 3212;
constexpr UINT IDS_REMOVING_TITLE = 3217;
constexpr UINT IDS_REMOVING_LINE = 3218;

// Registers the templates and strings under the module that links the window (once).
void RegisterSyncManagerResources();
HINSTANCE SyncManagerModule();

}  // namespace sync_window
