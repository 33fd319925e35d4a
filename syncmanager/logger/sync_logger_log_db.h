// CSyncLoggerLogDb, the run logger that writes a run into the task's log database: the run's row
// with the task's filters and schedules at the start, one row per logged event, and the result and
// counters at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "syncmanager/logger/log_db.h"
#include "syncmanager/logger/sync_logger_base.h"

class CSyncLoggerLogDb : public CSyncLoggerBase {
 public:
  // How a write that meets another connection's lock is tried again: after a short pause, until
  // the lock has been held for longer than the limit; then the row is dropped, so that a lock that
  // is never released cannot hold the run up for good.
  struct busy_retry {
    std::chrono::milliseconds pause{5};
    std::chrono::milliseconds limit{30000};
  };

  explicit CSyncLoggerLogDb(boost::shared_ptr<sync::binding> task);
  CSyncLoggerLogDb(boost::shared_ptr<sync::binding> task, busy_retry retry);
  ~CSyncLoggerLogDb() override;

  // Each counts as the base does, then writes one row while the run's row exists. A busy database
  // is retried; another SQLite error is passed on; any other failure drops the row.
  void log_task(boost::shared_ptr<sync::task> item_task) override;
  void log_error(const std::exception& error, const win::path& path, int severity) override;
  void log_skipped(int reason, const win::path& path) override;
  void log_filtered(int reason, const win::path& path, boost::shared_ptr<sync::filter> matched) override;
  void log_notification(int event) override;
  // Prunes old runs, opens the log and writes the run's row, filters and schedules; nothing of it
  // reaches the caller.
  void begin_session() override;
  // Completes the run's row with the result and counters, then prunes; nothing reaches the caller.
  void end_session() override;

  // The log while one is open (also after the end of the run); empty when it could not be opened.
  const boost::shared_ptr<sync::SyncLoggerLogDb_db>& database() const { return database_; }
  // The rid of the run's row, 0 until it is written.
  std::int64_t run_id() const { return run_id_; }
  // How many writes met a busy database and waited, for watching a run from outside.
  std::uint64_t busy_waits() const { return busy_waits_.load(); }

 private:
  template <class Write>
  bool retry_while_busy(Write&& write);
  template <class Table, class Row>
  bool insert(Table& table, const Row& row);
  void write_record(int action, int state, const std::string& path, std::int64_t size, std::int64_t time_spent,
                    const std::string* description);
  bool write_run_row();
  void write_filters();
  void write_schedules();
  void complete_run_row();
  void apply_retention();

  boost::shared_ptr<sync::SyncLoggerLogDb_db> database_;
  std::int64_t run_id_ = 0;
  busy_retry retry_;
  std::atomic<std::uint64_t> busy_waits_{0};
};
