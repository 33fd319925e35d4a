// The sync manager core's file naming of the task logs, which the run loggers share.
#include "syncmanager/api/sync_manager.h"

namespace {

win::path log_file(const win::path& folder, const std::string& log_id, const char* extension) {
  const std::string name = "task_log_" + log_id + extension;
  return folder / win::path(std::wstring(name.begin(), name.end()));
}

}  // namespace

win::path CSyncManager::GetTaskLogFilePath(const win::path& folder, const std::string& log_id) {
  return log_file(folder, log_id, ".log");
}

win::path CSyncManager::GetTaskLogDatabasePath(const win::path& folder, const std::string& log_id) {
  return log_file(folder, log_id, ".db3");
}
