// Where the service program gets its sync manager and the task pages' property calls from.
#pragma once

#include "syncmanager/api/sync_manager.h"

// The sync manager the service runs its tasks with, in service mode once the start-up set it.
HRESULT CreateServiceSyncManager(ISyncManager** out);
// Points the task pages at the library's reading and saving of task properties.
void InstallServiceTaskPropertyExports();
