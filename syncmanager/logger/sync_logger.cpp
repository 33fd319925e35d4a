// The log mode of a run.
#include "syncmanager/logger/sync_logger.h"

#include "utils/settings/settings_groups.h"

namespace quillmere::sync {

int task_log_mode(int service_mode) {
  if (service_mode) return 0;
  return static_cast<int>(ModuleSettings().Sync.TaskLogMode.GetValue());
}

}  // namespace quillmere::sync
