// The program's road to the sync manager library's two exports, kept apart from the tray's type
// library, whose header declares some of the same enums.
#include "syncmanager/api/library/sync_manager_exports.h"

HRESULT CreateTraySyncManager(ISyncManager** out) { return SyncManager::CreateSyncManagerObject(out); }

HRESULT UninitializeTraySyncManager() { return SyncManager::UninitializeSyncManager(); }
