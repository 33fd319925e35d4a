// What one sync run shares: its context (task, logger, question handler, statistics, task queue),
// the statistics with their counters and first critical error, the progress record over the open
// folder levels, and the folder scope of the tree walk.
#pragma once

#include <cstdint>
#include <exception>
#include <list>
#include <string>
#include <utility>

#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "platform/files/path.h"
#include "syncmanager/engine/binding.h"

namespace quillmere::sync {

class logger;
class user_interaction_handler;
class filter;
class task;
class task_queue;

// The overall percentage from the stack of folder levels the walk has open.
class sync_progress {
 public:
  explicit sync_progress(boost::shared_ptr<binding> owner);

  // Each item of a level weighs its parent item's weight divided by the level's item count; `sum`
  // receives the item counts of the levels that count.
  std::int32_t get_percent(double& sum);
  // One more item of the innermost level is done; reports a changed whole percentage to the task.
  void item_done();

  void enter_level();
  void set_item_count(std::uint64_t count);
  // The innermost level closes and counts as one done item of its parent. Sends no event.
  void leave_level();

 private:
  std::int32_t percent(double& sum);

  boost::recursive_mutex lock_;
  boost::shared_ptr<binding> binding_;
  std::list<std::pair<std::uint64_t, std::uint64_t>> levels_;  // (done items, item count), root first
  std::int32_t last_percent_ = 0;
};

class sync_stat {
 public:
  struct counters {
    std::int64_t processed_items = 0;
    std::int64_t failed_tasks = 0;
    std::int64_t warning_tasks = 0;
    std::int64_t errors = 0;
    std::int64_t warnings = 0;
    std::int64_t bytes_to_destination = 0;
    std::int64_t bytes_to_source = 0;
    std::int64_t folders_created_at_destination = 0;
    std::int64_t folders_created_at_source = 0;
    std::int64_t removed_at_destination = 0;
    std::int64_t removed_at_source = 0;
    std::int64_t skipped_items = 0;
  };

  // Opens the log session; a logger that fails to open it does not stop the run.
  sync_stat(boost::shared_ptr<binding> owner, boost::shared_ptr<sync_progress> progress,
            boost::shared_ptr<logger> run_logger, boost::shared_ptr<user_interaction_handler> handler);

  void on_task_finished(boost::shared_ptr<task> item_task);
  void item_done();
  void log_skipped(int kind, const win::path& path);
  void log_filtered(int kind, const win::path& path, boost::shared_ptr<filter> matched);
  void log_notification(int kind);
  // Counts the error as an error or a warning by its kind and the task's error severity, and logs it.
  void record_error(const win::path& path, std::exception_ptr error);
  // Counts a warning that no exception stands for, and logs it with the text.
  void record_warning(const win::path& path, const std::string& text);
  // Only the first critical error of a run is kept.
  void set_critical(boost::shared_ptr<task> item_task, const std::string& text);
  bool has_critical();
  std::string get_critical_text();
  void enter_folder(const win::path& path);
  void set_folder_item_count(std::uint64_t count);
  void get_progress_info(progress_block& block);
  // Closes the log session; a second call does nothing.
  void finish();

  counters get_counters();
  std::wstring get_current_folder();
  boost::shared_ptr<sync_progress> get_progress() { return progress_; }

 private:
  void log_error(const std::exception& error, const win::path& path, bool warning);

  boost::shared_ptr<binding> binding_;
  boost::shared_ptr<logger> logger_;
  boost::shared_ptr<user_interaction_handler> handler_;
  boost::shared_ptr<sync_progress> progress_;
  boost::recursive_mutex lock_;
  counters counters_;
  std::wstring current_folder_;
  bool critical_ = false;
  std::string critical_text_;
};

class sync_context {
 public:
  // Takes the task's logger and question handler and makes the statistics and the task queue.
  explicit sync_context(boost::shared_ptr<binding> owner);
  // Cancels what still runs and closes the log session; failures are swallowed.
  ~sync_context();
  sync_context(const sync_context&) = delete;
  sync_context& operator=(const sync_context&) = delete;

  // `wait` lets the running tasks end; otherwise they are cancelled. Then the log session closes.
  void finish(bool wait);
  boost::shared_ptr<sync_stat> get_stat() { return stat_; }

  boost::shared_ptr<binding> binding_;
  boost::shared_ptr<logger> logger_;
  boost::shared_ptr<user_interaction_handler> handler_;
  boost::shared_ptr<sync_stat> stat_;
  boost::shared_ptr<task_queue> queue;
};

// One folder of the tree walk: entering waits for the folder before to be done, so progress and
// the current folder name stay truthful; leaving counts the folder as one item of its parent.
class folder_scope {
 public:
  folder_scope(boost::shared_ptr<sync_context> context, const win::path& folder);
  ~folder_scope();
  folder_scope(const folder_scope&) = delete;
  folder_scope& operator=(const folder_scope&) = delete;

 private:
  boost::shared_ptr<sync_context> context_;
  win::path folder_;
};

}  // namespace quillmere::sync
