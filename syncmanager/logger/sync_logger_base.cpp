// The counting base of the text log and the log database.
#include "syncmanager/logger/sync_logger_base.h"

#include <chrono>
#include <utility>

#include "syncmanager/engine/task.h"

namespace {

// Counts what a run did and how long it took, for the loggers that write it down. The task's facts
// are read once at construction; the log calls then feed the shared counters, and begin_session
// stores the monotonic start from which end_session works out the time spent. Nothing here locks,
// so the caller must keep the calls from overlapping.
std::int64_t monotonic_nanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The parameter is moved away first, so the later initialisers read through task_. Members are
// initialised in declaration order, so task_ must stay declared before them, and the task must not
// be null.
CSyncLoggerBase::CSyncLoggerBase(boost::shared_ptr<sync::binding> task)
    : task_(std::move(task)),
      to_cloud_(sync::destination_is_cloud(*task_)),
      log_id_(task_->get_last_sync_log_id()),
      last_sync_time_(task_->get_last_sync_time()),
      sync_type_(task_->get_type()) {}

void CSyncLoggerBase::log_task(boost::shared_ptr<sync::task> item_task) {
  const int status = item_task->get_status();
  if (!counters_.count_end(status)) return;
  counters_.count_done(item_task->get_operation(), to_cloud_, static_cast<std::uint64_t>(item_task->get_total_bytes()),
                       false);
  // The warning is added on top of the operation counted above.
  if (status == sync::finished_with_warning) ++counters_.warnings;
}

void CSyncLoggerBase::log_error(const std::exception&, const win::path&, int severity) {
  counters_.count_error(severity);
}

void CSyncLoggerBase::log_skipped(int, const win::path&) { ++counters_.skipped_items; }

void CSyncLoggerBase::log_filtered(int, const win::path&, boost::shared_ptr<sync::filter> matched) {
  matched.reset();
  ++counters_.skipped_items;
}

void CSyncLoggerBase::log_notification(int) {}

void CSyncLoggerBase::begin_session() { start_time_ = monotonic_nanoseconds(); }

// The division drops the remainder: 1,999,999 nanoseconds give 1 millisecond.
void CSyncLoggerBase::end_session() { time_spent_ = (monotonic_nanoseconds() - start_time_) / 1000000; }

std::string CSyncLoggerBase::get_id() { return log_id_; }
