// ISyncManagerBinding, one sync task as a host sees it, with the enumerations and the progress
// record its methods report. The order of the methods is the interface: never reorder them.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/com/unknown.h"

struct IComPtrArray;
struct ISyncManagerBindingLog;

// An answer of one of these enumerations travels as a 32-bit integer, and a stored task or a peer
// may put there a value outside the enumeration, which only the integer can hold without undefined
// behaviour. Readers take the integer and check it before it becomes an enumerator.
template <class Enum>
std::int32_t binding_value(const Enum& answered) {
  static_assert(std::is_enum_v<Enum> && sizeof(Enum) == sizeof(std::int32_t));
  std::int32_t value = 0;
  std::memcpy(&value, &answered, sizeof value);
  return value;
}
template <class Enum>
void set_binding_value(Enum* answer, std::int32_t value) {
  static_assert(std::is_enum_v<Enum> && sizeof(Enum) == sizeof(std::int32_t));
  std::memcpy(answer, &value, sizeof value);
}

enum tagSyncManagerBindingType {
  syncManagerBindingType_sync = 0,
  syncManagerBindingType_backup = 1,
  syncManagerBindingType_save_as = 2,
  syncManagerBindingType_backup_from_mtp = 3,
  syncManagerBindingType_move = 4,
  syncManagerBindingType_one_way_mirror = 5,
  syncManagerBindingType_reverse_backup = 6,
};

enum tagSyncManagerBindingMode {
  syncManagerBindingMode_very_often = 0,
  syncManagerBindingMode_hourly = 1,
  syncManagerBindingMode_daily = 2,
  syncManagerBindingMode_manual = 3,
  syncManagerBindingMode_permanent = 4,
};

enum tagSyncManagerBindingState {
  syncManagerBindingState_disabled = 0,
  syncManagerBindingState_idle = 1,
  syncManagerBindingState_starting = 2,
  syncManagerBindingState_in_progress = 3,
  syncManagerBindingState_stopping = 4,
  syncManagerBindingState_disabling = 5,
  syncManagerBindingState_stopped = 6,
  syncManagerBindingState_failed = 7,
  syncManagerBindingState_paused = 8,
  syncManagerBindingState_wait_for_user_interaction = 9,
  syncManagerBindingState_wait_for_connection = 10,
  syncManagerBindingState_stopping_delayed = 11,
  syncManagerBindingState_wait_server_on_maintenance = 12,
  syncManagerBindingState_wait_too_many_connections = 13,
  syncManagerBindingState_wait_folder_or_file_busy = 14,
};

enum tagSyncManagerBindingResult {
  syncManagerBindingResult_not_performed = 0,
  syncManagerBindingResult_succeeded = 1,
  syncManagerBindingResult_stopped = 2,
  syncManagerBindingResult_stopped_temporarily = 3,
  syncManagerBindingResult_failed = 4,
  syncManagerBindingResult_succeeded_with_warnings = 5,
  syncManagerBindingResult_failed_and_stopped_temporarily = 6,
  syncManagerBindingResult_finished_with_errors = 7,
};

// Why a host asks a task to stop.
enum tagSyncManagerStopReason {
  syncManagerStopReason_unknown = 0,
  syncManagerStopReason_manually = 1,
  syncManagerStopReason_scheduled = 2,
  syncManagerStopReason_logout = 3,
  syncManagerStopReason_reboot = 4,
};

// Why the last run stopped; the last two are spelled as hosts have always compiled against them.
enum tagSyncManagerBindingStopReason {
  syncManagerBindingStopReason_unknown = 0,
  syncManagerBindingStopReason_manually = 1,
  syncManagerBindingStopReason_scheduled = 2,
  SyncManagerBindingStopReason_logout = 3,
  SyncManagerBindingStopReason_reboot = 4,
};

enum tagSyncManagerBindingDirection {
  syncManagerBindingDirection_to_quillmere = 0,    // the destination is the cloud
  syncManagerBindingDirection_from_quillmere = 1,  // the destination is local
};

// The display texts of a task.
enum tagSyncManagerBindingDetails {
  syncManagerBindingDetails_name = 0,
  syncManagerBindingDetails_source = 1,
  syncManagerBindingDetails_destination = 2,
  syncManagerBindingDetails_state = 3,
  syncManagerBindingDetails_type = 4,
  syncManagerBindingDetails_schedule = 5,
  syncManagerBindingDetails_filters = 6,
  syncManagerBindingDetails_last_result = 7,
  syncManagerBindingDetails_last_result_ex = 8,
  syncManagerBindingDetails_last_start = 9,
  syncManagerBindingDetails_next_start = 10,
  syncManagerBindingDetails_item_name = 11,
  syncManagerBindingDetails_next_stop = 12,
};

struct tagSYNC_MANAGER_BINDING_PROGRESS_INFO {
  UINT uProgress;
  ULONGLONG uLastSyncUploadedBytes;
  ULONGLONG uLastSyncDownloadedBytes;
  ULONGLONG uCreatedItemsDst;
  ULONGLONG uCreatedItemsSrc;
  ULONGLONG uRemovedItemsDst;
  ULONGLONG uRemovedItemsSrc;
  ULONGLONG uSkippedTasks;
  ULONGLONG uFailedTasks;
  ULONGLONG uCurrentUploadSpeed;
  ULONGLONG uCurrentDownloadSpeed;
  ULONGLONG uAverageUploadSpeed;
  ULONGLONG uAverageDownloadSpeed;
};
using SYNC_MANAGER_BINDING_PROGRESS_INFO = tagSYNC_MANAGER_BINDING_PROGRESS_INFO;

// Texts come back allocated with SHStrDupW; the caller frees them with CoTaskMemFree.
struct ISyncManagerBinding : IUnknown {
  STDMETHOD(StartSync)() PURE;
  STDMETHOD(StopSync)(BOOL bDelayed, tagSyncManagerStopReason stopReason) PURE;
  STDMETHOD(IsEqual)(ISyncManagerBinding* pRight, BOOL* pbEqual) PURE;
  STDMETHOD(GetId)(LPWSTR* ppszId) PURE;
  STDMETHOD(GetSrcPath)(LPWSTR* ppszPath) PURE;
  STDMETHOD(GetDstPath)(LPWSTR* ppszPath) PURE;
  STDMETHOD(GetItemName)(LPWSTR* ppszName) PURE;
  STDMETHOD(GetType)(tagSyncManagerBindingType* pType) PURE;
  STDMETHOD(GetMode)(tagSyncManagerBindingMode* pMode) PURE;
  STDMETHOD(GetState)(tagSyncManagerBindingState* pState) PURE;
  STDMETHOD(GetLastResult)(tagSyncManagerBindingResult* pResult) PURE;
  STDMETHOD(GetStopReason)(tagSyncManagerBindingStopReason* pReason) PURE;
  STDMETHOD(GetTasks)(IComPtrArray** ppTasks) PURE;
  STDMETHOD(IsPaused)(BOOL* pPaused) PURE;
  STDMETHOD(Pause)(BOOL bPause) PURE;
  STDMETHOD(GetProgressInfo)(SYNC_MANAGER_BINDING_PROGRESS_INFO* pInfo) PURE;
  STDMETHOD(GetDetails)(tagSyncManagerBindingDetails detailId, LPWSTR* ppszOut) PURE;
  STDMETHOD(GetLastProcessingDir)(LPWSTR* ppszOut) PURE;
  STDMETHOD(SetMaxThreads)(UINT uThreads) PURE;
  STDMETHOD(GetMaxThreads)(UINT* puThreads) PURE;
  STDMETHOD(GetDirection)(tagSyncManagerBindingDirection* pDirection) PURE;
  STDMETHOD(DoUserInteraction)() PURE;
  STDMETHOD(BlockFile)(LPCWSTR pszFilePath, UINT uTimeOut) PURE;
  STDMETHOD(UnblockFile)(LPCWSTR pszFilePath) PURE;
  STDMETHOD(SetHidden)(BOOL bHidden) PURE;
  STDMETHOD(IsHidden)(BOOL* pHidden) PURE;
  STDMETHOD(SetPermanentFullSyncRate)(UINT lRateInSeconds) PURE;
  STDMETHOD(GetPermanentFullSyncRate)(UINT* pRateInSeconds) PURE;
  STDMETHOD(GetLog)(ISyncManagerBindingLog** ppBindingLog) PURE;
  STDMETHOD(InProgress)(BOOL* pInProgress) PURE;
  STDMETHOD(ShowSource)() PURE;
  STDMETHOD(ShowDestination)() PURE;
};
QM_DECLARE_IID(ISyncManagerBinding, "832AAC87-AF79-40D7-AD46-B064FEC4D9A8");

// What a backup task adds: the restore of its backup, chosen by the user in the restore dialog.
struct ISyncManagerBackupBinding : IUnknown {
  STDMETHOD(RestoreFromBackup)() PURE;
};
QM_DECLARE_IID(ISyncManagerBackupBinding, "45D2B79F-73F6-4ABD-989D-8B3FEC9AC5A3");

// What the built-in save-as task adds: files kept out of its runs for a while.
struct ISyncManagerSaveAsBinding : IUnknown {
  STDMETHOD(BlockFile)(LPCWSTR pszFilePath, UINT uTimeOut) PURE;
  STDMETHOD(UnblockFile)(LPCWSTR pszFilePath) PURE;
  STDMETHOD(IsFileBlocked)(LPCWSTR pszFilePath, BOOL* pbBlocked) PURE;
};
QM_DECLARE_IID(ISyncManagerSaveAsBinding, "CBB67973-6315-4D5E-B6A8-ECCA865E5D50");

// What a backup of a portable device adds: the device it reads.
struct ISyncManagerBackupFromMTPBinding : IUnknown {
  STDMETHOD(GetDeviceId)(LPWSTR* ppszDeviceId) PURE;
};
QM_DECLARE_IID(ISyncManagerBackupFromMTPBinding, "EA70AD59-A880-49F3-8F0C-C41F16DDFE36");
