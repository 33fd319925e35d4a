// The entry of Quillmere_SyncServiceConfig.
#include "platform/windows.h"
#include "serviceconfig/service_config_tool.h"

int main() {
  // A person answers the tool's questions; only a test's script answers for them.
  win::ui::show_message_boxes(true);
  return service_config::RunSyncServiceConfig();
}
