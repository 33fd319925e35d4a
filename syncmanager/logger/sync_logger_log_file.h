// CSyncLoggerLogFile, the run logger that writes the task's text log. For now it counts the run
// as its base does and writes nothing.
#pragma once

#include "syncmanager/logger/sync_logger_base.h"

class CSyncLoggerLogFile : public CSyncLoggerBase {
 public:
  using CSyncLoggerBase::CSyncLoggerBase;
};
