// The service program's sync manager and task-property calls: the sync manager library's exports,
// linked in whole so the pages' task objects and the core are one copy.
#include "service/sync_service/program/sync_manager_source.h"

#include "platform/atl/atlbase.h"
#include "service/web/handlers/task_property_exports.h"
#include "syncmanager/api/library/sync_manager_exports.h"

HRESULT CreateServiceSyncManager(ISyncManager** out) { return SyncManager::CreateSyncManagerObject(out); }

void InstallServiceTaskPropertyExports() {
  task_property_exports exports;
  exports.create_empty = &SyncManager::CreateEmptySyncTaskProperties;
  exports.from_bindings = &SyncManager::CreateSyncTaskPropertiesFromBindings;
  exports.save = [](HWND owner, IComPtrArray* bindings, ISyncTaskPropertiesArray* properties, int flag,
                    IUnknown* message_box) -> HRESULT {
    ATL::CComQIPtr<IShellUtilsExtendedMessageBox> box(message_box);
    if (message_box && !box) return E_NOINTERFACE;
    return SyncManager::SaveSyncTaskPropertiesToBindings(owner, bindings, properties, flag, box);
  };
  exports.create_filter = &SyncManager::CreateSyncTaskFilterProperty;
  SetTaskPropertyExports(std::move(exports));
}
