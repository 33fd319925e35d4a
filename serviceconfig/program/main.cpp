// The entry of Quillmere_SyncServiceConfig.
#include "serviceconfig/service_config_tool.h"

int main() { return service_config::RunSyncServiceConfig(); }
