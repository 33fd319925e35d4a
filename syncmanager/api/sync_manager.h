// CSyncManager, the sync manager core: so far only where a task's text log lies, which the run
// loggers and the manager's log commands share.
#pragma once

#include <string>

#include "platform/files/path.h"

class CSyncManager {
 public:
  // folder + "\task_log_<log id>.log"; log ids are short ASCII texts and are taken as they are.
  static win::path GetTaskLogFilePath(const win::path& folder, const std::string& log_id);
};
