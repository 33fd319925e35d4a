// The settings pages' and dialogs' resources: the templates of the Transfers page (2519) and of the
// maximum simultaneous operations dialog (2517), their control ids and strings.
#pragma once

#include "platform/windows.h"

namespace tray_settings {

constexpr WORD IDD_SET_MAX_SIM_OPS = 2517;
constexpr WORD IDD_TRANSFERS_PAGE = 2519;
constexpr WORD IDI_TRAY = 99;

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
