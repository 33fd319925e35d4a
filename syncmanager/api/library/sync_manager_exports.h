// The exports of the sync manager library: the hosts' only way to its objects. The hosts bind
// them by their C++ names, so namespaces and parameter types are part of the contract; the six
// dialog helpers of SyncManager::Helper are declared with their records in ui_properties.h.
#pragma once

#include "platform/com/safearray.h"
#include "shellutils/extended_message_box.h"
#include "syncmanager/api/com_ptr_array.h"
#include "syncmanager/api/sync_manager.h"
#include "syncmanager/api/task_properties.h"
#include "syncmanager/api/ui_properties.h"

namespace SyncManager {

// A new ISyncManager object over the process-wide core (made by its first call).
HRESULT CreateSyncManagerObject(ISyncManager** ppSyncManager);
// Drops the process-wide core; it stops once its last user lets go, and the next call through any
// ISyncManager makes a new one. Only for a host whose other threads no longer use the library.
HRESULT UninitializeSyncManager();
HRESULT CreateSyncTaskFilterProperty(ISyncTaskFilterProperty** ppFilter);
// One properties object at its defaults.
HRESULT CreateEmptySyncTaskProperties(ISyncTaskPropertiesArray** ppProperties);
// One properties object per binding object of the library, loaded from its task.
HRESULT CreateSyncTaskPropertiesFromBindings(IComPtrArray* pBindings, ISyncTaskPropertiesArray** ppProperties);
// Saves each properties object into the task of the binding at the same index, or into a new task
// for each one when `pBindings` is null; the first failure ends it, earlier ones stay saved.
HRESULT SaveSyncTaskPropertiesToBindings(HWND hOwner, IComPtrArray* pBindings, ISyncTaskPropertiesArray* pProperties,
                                         int flag, IShellUtilsExtendedMessageBox* pMessageBox);
// One synchronization task's properties per path of a VT_BSTR vector, a shortcut's target in its
// place.
HRESULT CreateSyncTaskPropertiesFromPathArray(SAFEARRAY* pPaths, ISyncTaskPropertiesArray** ppProperties);

}  // namespace SyncManager
