// The log viewer's resource numbers: its two dialogs, their controls, the toolbar commands, the
// filter menus and the strings, and the call that registers them with the module that links them.
#pragma once

#include "platform/windows.h"

namespace logviewer {

// Dialogs.
constexpr WORD IDD_LOG_VIEWER = 111;
constexpr WORD IDD_LOG_VIEWER_SETTINGS = 640;

// Controls of the viewer.
constexpr int IDC_RECORDS_LIST = 1053;
constexpr int IDC_SESSIONS_LIST = 1054;

// Controls of the settings dialog.
constexpr int IDC_MAX_SESSIONS = 1210;
constexpr int IDC_MODE_MAX_SESSIONS = 1211;
constexpr int IDC_MODE_OLDER_THAN = 1212;
constexpr int IDC_OLDER_THAN_DAYS = 1213;
constexpr int IDC_MAX_SESSIONS_SPIN = 1263;
constexpr int IDC_OLDER_THAN_SPIN = 1283;

// Toolbar commands.
constexpr int ID_LOG_SESSION_FILTER = 32796;
constexpr int ID_LOG_SETTINGS = 32801;
constexpr int ID_LOG_EXPORT = 32802;
constexpr int ID_LOG_REFRESH = 32803;
constexpr int ID_LOG_RECORD_FILTER = 32804;
constexpr int ID_LOG_REMOVE = 32805;
constexpr int ID_LOG_FILTER_MASK = 32812;

// Session filter commands.
constexpr int ID_SESSIONS_ALL = 32828;
constexpr int ID_SESSIONS_FAILED = 32829;
constexpr int ID_SESSIONS_SUCCEEDED = 32830;
constexpr int ID_SESSIONS_STOPPED = 32832;
constexpr int ID_SESSIONS_WITH_WARNINGS = 32855;
constexpr int ID_SESSIONS_WITH_ERRORS = 32856;

// Record filter commands.
constexpr int ID_RECORDS_SUCCEEDED = 32842;
constexpr int ID_RECORDS_FAILED = 32844;
constexpr int ID_RECORDS_ALL = 32845;
constexpr int ID_RECORDS_WARNING = 32846;
constexpr int ID_RECORDS_CANCELED = 32848;
constexpr int ID_RECORDS_INFORMATION = 32850;
constexpr int ID_RECORDS_SKIPPED = 32852;

// The records' menu.
constexpr int ID_COPY_AS_TEXT = 32864;

// Menus.
constexpr WORD IDR_SESSION_FILTER_MENU = 615;
constexpr WORD IDR_RECORD_FILTER_MENU = 639;
constexpr WORD IDR_RECORDS_MENU = 642;

// Button labels and the mask's tip.
constexpr UINT IDS_FILTER_FAILED = 32797;
constexpr UINT IDS_FILTER_SUCCEEDED = 32798;
constexpr UINT IDS_FILTER_STOPPED = 32799;
constexpr UINT IDS_FILTER_ALL = 32800;
constexpr UINT IDS_FILTER_CANCELED = 32806;
constexpr UINT IDS_FILTER_SKIPPED = 32807;
constexpr UINT IDS_FILTER_INFORMATION = 32808;
constexpr UINT IDS_FILTER_WARNING = 32809;
constexpr UINT IDS_FILTER_WITH_WARNINGS = 32810;
constexpr UINT IDS_FILTER_WITH_ERRORS = 32811;
constexpr UINT IDS_FILTER_MASK_TIP = 32812;
constexpr UINT IDS_REFRESH = 32813;
constexpr UINT IDS_SETTINGS = 32814;
constexpr UINT IDS_EXPORT = 32815;
constexpr UINT IDS_REMOVE = 32816;

// Icons and pictures.
constexpr WORD IDI_LOG_VIEWER = 99;
constexpr WORD IDB_DETAILS_BACKGROUND = 359;
constexpr WORD IDB_SETTINGS_BACKGROUND = 567;

// Registers the dialogs, menus and strings under the module that holds this code on the first
// call, so that a program linking the viewer finds them as its own.
void RegisterLogViewerResources();
// The module that holds the viewer's resources.
HINSTANCE LogViewerModule();
// Icon 99 at the system's small or large icon size; null when the module has none.
HICON LoadLogViewerIcon(bool large);

}  // namespace logviewer
