// The service program's sync manager: the sync manager library's object over its process-wide core.
#include "service/sync_service/program/sync_manager_source.h"

HRESULT CreateServiceSyncManager(ISyncManager** out) { return CreateSyncManagerImpl(out); }
