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

// Registers the templates and strings under the module that links the window (once).
void RegisterSyncManagerResources();
HINSTANCE SyncManagerModule();

}  // namespace sync_window
