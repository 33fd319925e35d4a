// The sync manager core's file naming of the task text logs.
#include "syncmanager/api/sync_manager.h"

win::path CSyncManager::GetTaskLogFilePath(const win::path& folder, const std::string& log_id) {
  const std::string name = "task_log_" + log_id + ".log";
  return folder / win::path(std::wstring(name.begin(), name.end()));
}
