// The entry point of the sync service program: the module object and its WinMain.
#include "service/sync_service/program/sync_manager_source.h"
#include "service/sync_service/service_module.h"

CQuillmere_SyncServiceModule _AtlModule(&CreateServiceSyncManager);

int main() {
  InstallServiceTaskPropertyExports();
  return _AtlModule.WinMain(0);
}
