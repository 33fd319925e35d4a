// CSyncLoggerBase, the counting base of the loggers that write a run down (the text log and the
// log database).
#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "syncmanager/engine/binding.h"
#include "syncmanager/engine/logger.h"
#include "syncmanager/logger/log_counters.h"

class CSyncLoggerBase : public sync::logger {
 public:
  // Reads the task's destination side, log id, last run time and type once.
  explicit CSyncLoggerBase(boost::shared_ptr<sync::binding> task);

  // A cancelled task counts nothing; every other one is processed, and is a failure, or counts
  // by its operation (a moved file as a transfer only) plus a warning when it ended with one.
  void log_task(boost::shared_ptr<sync::task> item_task) override;
  // Severity 0 is an error, 1 a warning; others count nothing.
  void log_error(const std::exception& error, const win::path& path, int severity) override;
  // Every left-out item is skipped, whatever the reason.
  void log_skipped(int reason, const win::path& path) override;
  void log_filtered(int reason, const win::path& path, boost::shared_ptr<sync::filter> matched) override;
  void log_notification(int event) override;
  void begin_session() override;
  // Time spent: whole milliseconds since begin_session.
  void end_session() override;
  std::string get_id() override;

  bool to_cloud() const { return to_cloud_; }
  const sync::item_counters& counters() const { return counters_; }
  std::uint64_t processed_items() const { return counters_.processed_items; }
  std::int64_t time_spent() const { return time_spent_; }
  std::int64_t last_sync_time() const { return last_sync_time_; }
  int sync_type() const { return sync_type_; }

 protected:
  boost::shared_ptr<sync::binding> task_;
  bool to_cloud_;
  std::string log_id_;
  sync::item_counters counters_;
  std::int64_t time_spent_ = 0;  // milliseconds
  std::int64_t start_time_ = 0;  // monotonic nanoseconds
  std::int64_t last_sync_time_;  // seconds since 1970 of the previous run's start, 0 for none
  int sync_type_;
};
