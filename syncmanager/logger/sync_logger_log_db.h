// CSyncLoggerLogDb, the run logger that writes the task's log database. For now it counts the run
// as its base does and writes nothing.
#pragma once

#include "syncmanager/logger/sync_logger_base.h"

class CSyncLoggerLogDb : public CSyncLoggerBase {
 public:
  using CSyncLoggerBase::CSyncLoggerBase;
};
