// The settings sheet's, pages' and dialogs' resources: the templates of the sheet (588), the General
// page (2513), the Stream page (2516), the Logging page (2514), the Proxy server page (2515), the Sync & Backup Manager page
// (2518), the Transfers page (2519) and the maximum simultaneous operations dialog (2517), their
// control ids and strings.
#pragma once

#include "platform/windows.h"

namespace tray_settings {

constexpr WORD IDD_SET_MAX_SIM_OPS = 2517;
constexpr WORD IDD_TRANSFERS_PAGE = 2519;
constexpr WORD IDI_TRAY = 99;
constexpr WORD IDD_SETTINGS_SHEET = 588;
constexpr WORD IDD_GENERAL_PAGE = 2513;
constexpr WORD IDD_EXPLORER_PAGE = 2516;
constexpr WORD IDD_LOGGING_PAGE = 2514;
constexpr WORD IDD_PROXY_PAGE = 2515;
constexpr WORD IDD_SBM_PAGE = 2518;

// The sheet.
constexpr int IDC_PAGE_LIST = 1249;

// General page.
constexpr int IDC_AUTO_LAUNCH = 1228;
constexpr int IDC_SHOW_NOTIFICATIONS = 1225;
constexpr int IDC_TRUST_COMPUTER = 1226;
constexpr int IDC_RUN_AS_ADMIN = 1229;
constexpr int IDC_ADMIN_SHIELD = 1256;
constexpr int IDC_HIDE_ROOT = 1230;
constexpr int IDC_HIDE_ROOT_SHIELD = 1257;
constexpr int IDC_TEMP_FOLDER = 1210;
constexpr int IDC_TEMP_BROWSE = 1251;
constexpr int IDC_TEMP_DEFAULT = 1252;

// Stream page.
constexpr int IDC_STREAM_NOTE = 1258;
constexpr int IDC_AUDIO_TYPES = 1210;
constexpr int IDC_VIDEO_TYPES = 1211;
constexpr int IDC_AUDIO_PLAYER = 1261;
constexpr int IDC_VIDEO_PLAYER = 1262;
constexpr int IDC_STREAM_DEFAULT = 1257;

// Logging page.
constexpr int IDC_HTTP_LOG_GROUP = 1228;
constexpr int IDC_HTTP_LOG = 1226;
constexpr int IDC_HTTP_LOG_PATH_LABEL = 1229;
constexpr int IDC_HTTP_LOG_PATH = 1210;
constexpr int IDC_HTTP_LOG_WARNING = 1230;
constexpr int IDC_TASK_LOG_MODE = 1282;

// Proxy server page.
constexpr int IDC_PROXY_GROUP = 1248;
constexpr int IDC_PROXY_NONE = 1234;
constexpr int IDC_PROXY_AUTO = 1235;
constexpr int IDC_PROXY_MANUAL = 1236;
constexpr int IDC_PROXY_TYPE_LABEL = 1237;
constexpr int IDC_PROXY_TYPE = 1238;
constexpr int IDC_PROXY_SERVER_LABEL = 1239;
constexpr int IDC_PROXY_SERVER = 1240;
constexpr int IDC_PROXY_PORT_LABEL = 1241;
constexpr int IDC_PROXY_PORT = 1242;
constexpr int IDC_PROXY_AUTH = 1243;
constexpr int IDC_PROXY_USER_LABEL = 1244;
constexpr int IDC_PROXY_USER = 1245;
constexpr int IDC_PROXY_PASSWORD_LABEL = 1246;
constexpr int IDC_PROXY_PASSWORD = 1247;

// Sync & Backup Manager page.
constexpr int IDC_SPEED_MODE_LABEL = 1280;
constexpr int IDC_SPEED_MODE = 1278;
constexpr int IDC_SPEED_UNIT_LABEL = 1282;
constexpr int IDC_SPEED_UNIT = 1283;
constexpr int IDC_RESET_LABEL = 1281;
constexpr int IDC_RESET_DEFAULTS = 1279;

constexpr UINT IDS_GENERAL_TITLE = 4700;
constexpr UINT IDS_LOGGING_TITLE = 4701;
constexpr UINT IDS_PROXY_TITLE = 4702;
constexpr UINT IDS_AUTO_LAUNCH_TOOLTIP = 4703;
constexpr UINT IDS_NOTIFICATIONS_TOOLTIP = 4704;
constexpr UINT IDS_TRUST_TOOLTIP = 4705;
constexpr UINT IDS_RUN_AS_ADMIN_TOOLTIP = 4706;
constexpr UINT IDS_ELEVATION_TOOLTIP = 4707;
constexpr UINT IDS_EXPLORER_TITLE = 4708;
constexpr UINT IDS_STREAM_TYPES_TOOLTIP = 4709;
constexpr UINT IDS_STREAM_PLAYER_TOOLTIP = 4710;
constexpr UINT IDS_HIDE_ROOT_TOOLTIP = 4711;
constexpr UINT IDS_SBM_TITLE = 4712;
constexpr UINT IDS_SPEED_MODE_TOOLTIP = 4713;
constexpr UINT IDS_RESET_TOOLTIP = 4714;
constexpr UINT IDS_SPEED_UNIT_TOOLTIP = 4715;
constexpr UINT IDS_LOG_MODE_TEXT = 4716;
constexpr UINT IDS_LOG_MODE_DATABASE = 4717;

// Maximum simultaneous operations dialog.
constexpr int IDC_TASK_NAME = 1262;
constexpr int IDC_MAX_OPERATIONS = 1210;
constexpr int IDC_MAX_OPERATIONS_SPIN = 1263;

// Transfers page.
constexpr int IDC_CACHE_SIZE = 1285;
constexpr int IDC_CACHE_SIZE_LABEL = 1287;
constexpr int IDC_CACHE_UNIT = 1288;
constexpr int IDC_CACHE_ALL = 1289;

constexpr UINT IDS_TRANSFERS_TITLE = 4718;
constexpr UINT IDS_OUT_OF_RANGE_TITLE = 4719;
constexpr UINT IDS_OUT_OF_RANGE_TEXT = 4720;
constexpr UINT IDS_CACHE_TOOLTIP = 4721;
constexpr UINT IDS_UNIT_BYTES = 5000;
constexpr UINT IDS_UNIT_KB = 5001;
constexpr UINT IDS_UNIT_MB = 5002;
constexpr UINT IDS_UNIT_GB = 5003;

// Registers the templates and strings under the module that links the settings (once).
void RegisterSettingsResources();
HINSTANCE SettingsModule();
// Icon 99 at the system's small or large icon size; null when the module has none.
HICON LoadTrayIcon(bool large);

}  // namespace tray_settings
