// The run's context, statistics, progress record and folder scope.
#include "syncmanager/engine/sync_context.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>
#include <boost/thread/thread.hpp>

#include "client/vfs/exceptions.h"
#include "syncmanager/engine/logger.h"
#include "syncmanager/engine/task.h"
#include "syncmanager/engine/task_queue.h"
#include "syncmanager/engine/ui_feedback.h"
#include "utils/exceptions.h"

namespace quillmere::sync {

namespace {

using lock_guard = boost::recursive_mutex::scoped_lock;

// Bits of the task's severity mask, so they combine: 1 covers locked items only, and 3 covers
// denied access as well.
constexpr int severity_locked_as_warning = 1;
constexpr int severity_denied_as_warning = 2;

// Yields null for a null owner and for a binding that does not derive from binding_base, so each
// caller tests the result before using it.
boost::shared_ptr<binding_base> base_of(const boost::shared_ptr<binding>& owner) {
  return boost::dynamic_pointer_cast<binding_base>(owner);
}

}  // namespace

// ---- progress ------------------------------------------------------------------------------------

sync_progress::sync_progress(boost::shared_ptr<binding> owner) : binding_(std::move(owner)) {
  // The root level exists from the start, which keeps levels_.back() valid in item_done and
  // set_item_count.
  levels_.emplace_back(0, 0);
}

// The caller holds lock_. Walking from the root, scale shrinks to the weight of one item at each
// level. With levels (1,4) and (1,2), the root gives 1 * 25 and the inner level 1 * 12.5, so the
// result is 37 and sum is 6.
std::int32_t sync_progress::percent(double& sum) {
  double scale = 100.0;
  double result = 0;
  sum = 0;
  for (const auto& [done, count] : levels_) {
    // A level whose count is not yet set, or is zero, ends the walk here. It adds nothing, and the
    // division below never sees a zero.
    if (count == 0) break;
    scale /= static_cast<double>(count);
    sum += static_cast<double>(count);
    // A level may hear more completions than it has entries (a Move task's folder is done once by
    // its own task and once more by the removal of the emptied source): it is whole at its count.
    result += static_cast<double>(std::min(done, count)) * scale;
  }
  // The cap at each level is not enough: a full parent with an open child, such as (4,4) and
  // (1,2), adds up to 112.5.
  if (result > 100.0) result = 100.0;
  return static_cast<std::int32_t>(result);
}

std::int32_t sync_progress::get_percent(double& sum) {
  lock_guard guard(lock_);
  return percent(sum);
}

void sync_progress::item_done() {
  bool changed = false;
  {
    lock_guard guard(lock_);
    ++levels_.back().first;
    double sum;
    const std::int32_t now = percent(sum);
    if (now != last_percent_) {
      last_percent_ = now;
      changed = true;
    }
  }
  if (!changed) return;
  // Sent after lock_ is released, so a listener on another thread can call get_percent meanwhile.
  // Steps that leave the whole percentage unchanged send nothing.
  if (auto owner = base_of(binding_)) owner->notify(ui_feedback::event_state_changed, boost::shared_ptr<task>());
}

void sync_progress::enter_level() {
  lock_guard guard(lock_);
  levels_.emplace_back(0, 0);
}

void sync_progress::set_item_count(std::uint64_t count) {
  lock_guard guard(lock_);
  // Replaces the pair, so the done count restarts at zero. Call it after enter_level and before
  // the level's first item completes, or those completions are lost.
  levels_.back() = {0, count};
}

void sync_progress::leave_level() {
  lock_guard guard(lock_);
  // The root level stays: the walk leaves no more folders than it entered.
  if (levels_.size() < 2) return;
  levels_.pop_back();
  // The parent gains what the full child had contributed: (1,4) with (2,2) is 25 + 25, and (2,4)
  // alone is also 50, so the percentage does not jump.
  ++levels_.back().first;
}

// ---- statistics ----------------------------------------------------------------------------------

sync_stat::sync_stat(boost::shared_ptr<binding> owner, boost::shared_ptr<sync_progress> progress,
                     boost::shared_ptr<logger> run_logger, boost::shared_ptr<user_interaction_handler> handler)
    : binding_(std::move(owner)), logger_(std::move(run_logger)), handler_(std::move(handler)), progress_(std::move(progress)) {
  try {
    if (logger_) logger_->begin_session();
  } catch (...) {
  }
}

void sync_stat::on_task_finished(boost::shared_ptr<task> item_task) {
  lock_guard guard(lock_);
  const int status = item_task->get_status();
  if (status == finished_with_warning) {
    ++counters_.warning_tasks;
  } else if (status == failed) {
    ++counters_.failed_tasks;
    ++counters_.errors;
  }
  // A restore reports the mirrored code, so its copies count on the side the user sees.
  const int operation = item_task->get_operation();
  // Only plain success reaches the operation counters. A task that failed or finished with a
  // warning adds no bytes, removals or created folders.
  if (status == succeeded) {
    switch (operation) {
      case compare:
        ++counters_.skipped_items;
        break;
      case copy_file_to_destination:
        counters_.bytes_to_destination += item_task->get_total_bytes();
        break;
      case move_file_to_destination:
        // A moved file counts twice: one of 10 bytes adds 10 to the bytes written to the
        // destination and 1 to the removals at the source.
        counters_.bytes_to_destination += item_task->get_total_bytes();
        ++counters_.removed_at_source;
        break;
      case copy_file_to_source:
        counters_.bytes_to_source += item_task->get_total_bytes();
        break;
      case delete_file_at_destination:
      case delete_folder_at_destination:
        ++counters_.removed_at_destination;
        break;
      case delete_file_at_source:
      case delete_folder_at_source:
        ++counters_.removed_at_source;
        break;
      case create_folder_at_destination:
        ++counters_.folders_created_at_destination;
        break;
      case create_folder_at_source:
        ++counters_.folders_created_at_source;
        break;
      case move_folder_to_destination:
        ++counters_.removed_at_source;
        ++counters_.folders_created_at_destination;
        break;
      default:
        break;
    }
  }
  // A successful compare appears only in skipped_items, while one that failed or ended with a
  // warning still counts as processed.
  if (!(operation == compare && status == succeeded)) ++counters_.processed_items;
  try {
    if (logger_) logger_->log_task(item_task);
  } catch (...) {
  }
  // Progress advances whatever the status, since a failed task also uses up one of its level's
  // items.
  if (progress_) progress_->item_done();
}

void sync_stat::item_done() {
  lock_guard guard(lock_);
  if (progress_) progress_->item_done();
}

void sync_stat::log_skipped(int kind, const win::path& path) {
  lock_guard guard(lock_);
  try {
    if (logger_) logger_->log_skipped(kind, path);
  } catch (...) {
  }
  // No counter changes here, only progress. The call takes lock_ a second time on this thread,
  // which works because the mutex is recursive.
  item_done();
}

void sync_stat::log_filtered(int kind, const win::path& path, boost::shared_ptr<filter> matched) {
  lock_guard guard(lock_);
  try {
    if (logger_) logger_->log_filtered(kind, path, std::move(matched));
  } catch (...) {
  }
  item_done();
}

void sync_stat::log_notification(int kind) {
  lock_guard guard(lock_);
  try {
    if (logger_) logger_->log_notification(kind);
  } catch (...) {
  }
}

// Called with lock_ held and after the counter is raised, so a logger that throws cannot change
// the counts.
void sync_stat::log_error(const std::exception& error, const win::path& path, bool warning) {
  try {
    if (logger_) logger_->log_error(error, path, warning ? 1 : 0);
  } catch (...) {
  }
}

void sync_stat::record_warning(const win::path& path, const std::string& text) {
  lock_guard guard(lock_);
  ++counters_.warnings;
  log_error(std::runtime_error(text), path, true);
}

void sync_stat::record_error(const win::path& path, std::exception_ptr error) {
  if (!error) return;
  try {
    lock_guard guard(lock_);
    // Without a binding the mask is 0 and locked or denied items are errors. With mask 1, a locked
    // item gives 1 & 1 and is a warning, while denied access gives 1 & 2, which is 0, and stays an
    // error.
    const int severity = binding_ ? binding_->get_errors_severity() : 0;
    auto count = [&](const std::exception& e, bool warning) {
      ++(warning ? counters_.warnings : counters_.errors);
      log_error(e, path, warning);
    };
    try {
      // Rethrowing recovers the concrete type for the handlers below. The std::exception handler
      // must stay last, or it would catch the specific types first.
      std::rethrow_exception(error);
    } catch (const vfs::network_exception& e) {
      count(e, false);
    } catch (const vfs::item_locked_exception& e) {
      count(e, (severity & severity_locked_as_warning) != 0);
    } catch (const utils::item_locked_exception& e) {
      count(e, (severity & severity_locked_as_warning) != 0);
    } catch (const vfs::access_denied_exception& e) {
      count(e, (severity & severity_denied_as_warning) != 0);
    } catch (const utils::access_denied_exception& e) {
      count(e, (severity & severity_denied_as_warning) != 0);
    } catch (const utils::cloud_file_provider_not_running_exception& e) {
      // A warning whatever the mask says.
      count(e, true);
    } catch (const std::exception& e) {
      count(e, false);
    }
  } catch (...) {
  }
}

void sync_stat::set_critical(boost::shared_ptr<task>, const std::string& text) {
  lock_guard guard(lock_);
  if (critical_) return;
  critical_ = true;
  critical_text_ = text;
}

bool sync_stat::has_critical() {
  lock_guard guard(lock_);
  return critical_;
}

std::string sync_stat::get_critical_text() {
  lock_guard guard(lock_);
  return critical_text_;
}

void sync_stat::enter_folder(const win::path& path) {
  if (progress_) progress_->enter_level();
  {
    lock_guard guard(lock_);
    current_folder_ = path.wstring();
  }
  // The message text is empty. The new folder name is already stored and lock_ released, so a
  // listener can fetch it with get_current_folder.
  if (auto owner = base_of(binding_)) owner->notify(ui_feedback::event_message, boost::shared_ptr<task>(), std::wstring());
}

void sync_stat::set_folder_item_count(std::uint64_t count) {
  if (progress_) progress_->set_item_count(count);
}

void sync_stat::get_progress_info(progress_block& block) {
  lock_guard guard(lock_);
  block.fill(0);
  if (progress_) {
    double sum = 0;
    block[0] = progress_->get_percent(sum);
    std::int64_t raw;
    static_assert(sizeof raw == sizeof sum);
    // Slot 1 carries the bit pattern of the double, not a converted integer, so a reader must copy
    // the bits back: a sum of 6.0 is stored as 0x4018000000000000.
    std::memcpy(&raw, &sum, sizeof raw);
    block[1] = raw;
  }
  block[2] = counters_.bytes_to_destination;
  block[3] = counters_.bytes_to_source;
  block[4] = counters_.folders_created_at_destination;
  block[5] = counters_.folders_created_at_source;
  block[6] = counters_.removed_at_destination;
  block[7] = counters_.removed_at_source;
  block[8] = counters_.skipped_items;
  block[9] = counters_.failed_tasks;
}

void sync_stat::finish() {
  lock_guard guard(lock_);
  if (!logger_) return;
  try {
    logger_->end_session();
  } catch (const std::exception&) {
  }
  // Reached even when end_session throws a std::exception. Later calls find no logger, so they
  // still count but log nothing.
  logger_.reset();
  handler_.reset();
}

sync_stat::counters sync_stat::get_counters() {
  lock_guard guard(lock_);
  return counters_;
}

std::wstring sync_stat::get_current_folder() {
  lock_guard guard(lock_);
  return current_folder_;
}

// ---- context -------------------------------------------------------------------------------------

sync_context::sync_context(boost::shared_ptr<binding> owner) : binding_(std::move(owner)) {
  auto base = base_of(binding_);
  if (base) {
    logger_ = base->create_logger();
    handler_ = base->get_user_interaction_handler();
  }
  // The order matters: the statistics take the progress record, and the queue takes the
  // statistics. The last line dereferences binding_, so the owner must not be null.
  auto progress = boost::make_shared<sync_progress>(binding_);
  stat_ = boost::make_shared<sync_stat>(binding_, progress, logger_, handler_);
  queue = boost::make_shared<task_queue>(binding_, stat_, binding_->get_sym_tasks_count());
}

sync_context::~sync_context() {
  try {
    finish(false);
  } catch (...) {
  }
}

void sync_context::finish(bool wait) {
  if (wait)
    queue->wait();
  else
    queue->cancel(false);
  // The queue is dealt with first because tasks report through stat_, which gives up its logger
  // here.
  stat_->finish();
}

// ---- folder scope --------------------------------------------------------------------------------

folder_scope::folder_scope(boost::shared_ptr<sync_context> context, const win::path& folder)
    : context_(std::move(context)), folder_(folder) {
  // The wait must precede enter_folder: item_done credits the innermost level, so tasks left from
  // the folder before would otherwise count towards this one.
  context_->queue->wait();
  context_->get_stat()->enter_folder(folder_);
}

folder_scope::~folder_scope() {
  // Holds off thread interruption while the level closes, so no interruption exception can leave
  // the destructor.
  boost::this_thread::disable_interruption keep_going;
  if (auto progress = context_->get_stat()->get_progress()) progress->leave_level();
}

}  // namespace quillmere::sync
