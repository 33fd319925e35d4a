// The resources of the sync manager window's rows: the state tooltips, the item-task texts and the
// state and operation icons.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/windows.h"

namespace sync_rows {

constexpr UINT IDS_TIP_PASSWORD = 3219;
constexpr UINT IDS_TIP_CONNECTION = 3220;
constexpr UINT IDS_TIP_MAINTENANCE = 3221;
constexpr UINT IDS_ITEM_CANCELED = 3300;
constexpr UINT IDS_ITEM_FAILED = 3301;
constexpr UINT IDS_ITEM_COMPLETED = 3302;
constexpr UINT IDS_ITEM_CACHING = 3303;
constexpr UINT IDS_ITEM_READ_CACHE = 3304;
constexpr UINT IDS_ITEM_DONE_OF_TOTAL = 3305;
constexpr UINT IDS_ITEM_HASHING = 3306;

// Task states.
constexpr WORD IDI_IDLE = 238, IDI_RUNNING_0 = 239, IDI_RUNNING_1 = 240, IDI_PAUSED = 580, IDI_FAILED = 581,
               IDI_STATE_WARNING = 582;
// Item operations.
constexpr WORD IDI_NO_OPERATION = 223, IDI_OTHER_0 = 224, IDI_OTHER_1 = 225, IDI_UPLOAD_0 = 232, IDI_UPLOAD_1 = 230,
               IDI_UPLOAD_2 = 241, IDI_DOWNLOAD_0 = 227, IDI_DOWNLOAD_1 = 228, IDI_DOWNLOAD_2 = 229,
               IDI_DELETE_FILE = 242, IDI_CREATE_FOLDER = 236, IDI_DELETE_FOLDER = 237;

// The module whose tables hold the rows' resources: the program that links them.
HINSTANCE SyncRowModule();

// Registers the strings and the icons under the module that links the rows (once). An icon number
// the module already holds (the log viewer's pictures share some) keeps its first registration.
void RegisterSyncRowResources();

// The module's icon of that number at the small icon size, shared: the module keeps it for its
// life and it is never destroyed; null when the module has none.
HICON LoadSharedRowIcon(WORD id);

// The string (macros expanded) with its placeholders filled in order: "%u" and "%s" each take the
// next value, "%%" is "%". The values are never read as a format.
std::wstring FillString(UINT id, std::initializer_list<std::wstring> values);

}  // namespace sync_rows
