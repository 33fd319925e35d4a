// What every kind of background worker shares: run states and stops, pause, questions to the
// user, the run body with its result, and the tree walk that compares both sides of a task.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>
#include <boost/weak_ptr.hpp>

#include "client/vfs/model.h"
#include "syncmanager/db/sync_exceptions.h"
#include "syncmanager/engine/binding_worker.h"

namespace quillmere::sync {

class sync_context;
class item_state;
class filter;
class task_impl;

// Thrown by the walk's checks once a delayed stop (state 8) has been asked for: the run ends and
// lets the item tasks under way finish.
class binding_thread_interrupted : public sync_exception {
 public:
  using sync_exception::sync_exception;
};

class binding_worker_base : public binding_worker, public boost::enable_shared_from_this<binding_worker_base> {
 public:
  using item_ptr = boost::shared_ptr<vfs::item>;
  using folder_ptr = boost::shared_ptr<vfs::directory>;
  using state_ptr = boost::shared_ptr<item_state>;
  using context_ptr = boost::shared_ptr<sync_context>;

  // Results a run stores on its task (0: the task never ran).
  static constexpr int result_succeeded = 1;
  static constexpr int result_stopped = 2;
  static constexpr int result_stopped_to_resume = 3;
  static constexpr int result_failed = 4;
  static constexpr int result_succeeded_with_warnings = 5;
  static constexpr int result_failed_again = 6;
  static constexpr int result_finished_with_errors = 7;

  // Why a run was stopped.
  static constexpr int stop_reason_none = 0;
  static constexpr int stop_reason_user = 1;
  static constexpr int stop_reason_schedule = 2;
  static constexpr int stop_reason_logout = 3;
  static constexpr int stop_reason_reboot = 4;

  // Questions a run puts to the user.
  static constexpr int question_key_required = 0;
  static constexpr int question_key_not_set = 1;
  static constexpr int question_no_connection = 2;
  static constexpr int question_maintenance = 3;
  static constexpr int question_too_many_connections = 4;
  static constexpr int question_folder_busy = 5;

  // A connection-type failure of one kind is waited out this long, and a gap longer than
  // `wait_gap_seconds` starts a new streak.
  static constexpr std::int64_t wait_limit_seconds = 7200;
  static constexpr std::int64_t wait_gap_seconds = 300;

  // How far a walk reads ahead of itself, for every walk of the process: the sibling folders read
  // at once, and the entries (both sides and the stored states) those reads may hold before a
  // further one leaves its folder to the walk. Small folders, the most common, are each quickly read
  // and quickly walked: many of them ahead keep the workers busy where a few left the processors
  // idle between one folder and the next. The entries bound keeps a level of large folders to a few
  // listings at once, whatever the count. Tests narrow them to reach the walk's own reads.
  struct read_ahead_limits {
    std::size_t folders = 32;
    std::size_t entries = 16384;
  };
  static read_ahead_limits& reads_ahead();

  // One name of a folder level: the item on each side and the stored state, any of them empty.
  struct entry {
    std::wstring name;
    item_ptr src;
    item_ptr dst;
    state_ptr state;
  };

  // The worker never keeps its task alive. Workers are always owned by a shared pointer: a run
  // holds its worker while it works.
  explicit binding_worker_base(boost::weak_ptr<sync::binding> task);
  // Stops a run under way (without force) and waits for it, unless this is that run's own thread.
  ~binding_worker_base() override;
  binding_worker_base(const binding_worker_base&) = delete;
  binding_worker_base& operator=(const binding_worker_base&) = delete;

  // binding_worker
  void start() override;
  void stop(bool force, bool no_wait, bool resume_later, int reason) override;
  std::int64_t get_next_occurence_time() override = 0;
  std::int64_t get_next_stop_time(bool& stop_delayed) override;
  void sync_all(bool full) override;
  void stop_sync(bool no_wait, bool resume_later, bool delayed, int reason) override;
  bool is_running() override;
  task_list get_sync_tasks() override;
  int get_sync_progress() override;
  progress_block get_sync_progress_info() override;
  std::wstring get_sync_progress_folder() override;
  int get_state() override;
  int get_stop_sync_reason() override;
  void pause(bool pause) override;
  void do_user_interaction(unsigned char answer) override;
  bool ask_user(int kind, const std::wstring& relative_path, int timeout) override;
  void notify_event(int code) override;

  // Starts a run of the path (empty: the task's item name) unless one is under way.
  virtual void start_sync(const win::path& path, bool full);
  // The task the worker runs for; throws runtime_exception "Binding can not be locked for sync"
  // once it is gone.
  virtual boost::shared_ptr<sync::binding> lock_binding();
  // Refuses 4 and 5 while idle and everything but 1 while stopping; a change is reported to the
  // task as "state changed".
  virtual void set_state(int state);
  virtual void set_stop_sync_reason(int reason);
  // Told the result of every run before the task stores it.
  virtual void on_sync_finished(int result, const win::path& path, bool full);

 protected:
  // The tree walk, on the run thread.
  void walk(boost::shared_ptr<sync::binding> task, context_ptr context, const win::path& path, bool full);
  void walk_directory(boost::shared_ptr<sync::binding> task, context_ptr context, folder_ptr src_folder,
                      folder_ptr dst_folder, const win::path& relative_path, bool full);
  // With `ahead`, a task the entry needs is put there for the caller to hand over with the next
  // ones, instead of handed over at once.
  void sync_file_entry(boost::shared_ptr<sync::binding> task, context_ptr context, folder_ptr src_folder,
                       folder_ptr dst_folder, const win::path& relative_path, const entry& item,
                       std::vector<boost::shared_ptr<task_impl>>* ahead = nullptr);
  void sync_directory_entry(boost::shared_ptr<sync::binding> task, context_ptr context, folder_ptr src_folder,
                            folder_ptr dst_folder, const win::path& relative_path, const entry& item, bool full,
                            bool descend_anyway);
  // 0 the entry takes part, 1 no include filter matched, 2 `matched` excluded it. A filter may put
  // another item (a version of the file) in place of either item.
  int check_filters(boost::shared_ptr<sync::binding> task, context_ptr context, const win::path& relative_path,
                    item_ptr& src_item, item_ptr& dst_item, boost::shared_ptr<filter>& matched);
  // An interruption point; throws binding_thread_interrupted in state 8 and holds while paused.
  void check_interruption();
  // Whether a run still waits out a connection-type failure of the kind (2 to 5).
  bool keep_waiting(int kind);

  // The current run, empty between runs.
  context_ptr current_context();

  boost::recursive_mutex thread_lock;
  boost::shared_ptr<boost::thread> run_thread;

 private:
  void run(const win::path& path, bool full);
  void create_context(const boost::shared_ptr<sync::binding>& task);
  void finish_run(bool wait_for_tasks);
  void abort_run();
  // Stores the repeated-failure count of a scheduled task; may turn the result into 6.
  void count_failures(const boost::shared_ptr<sync::binding>& task, int result, std::int64_t processed);
  task_list running_tasks();
  bool stop_requested();

  boost::recursive_mutex binding_lock;
  boost::recursive_mutex state_lock;
  boost::weak_ptr<sync::binding> binding;
  context_ptr context;
  std::int32_t state = state_idle;
  std::int32_t stop_reason = stop_reason_none;
  boost::condition_variable_any answer_condition;
  // Signalled at every change of `state`, so a paused walk sees a stop at once.
  boost::condition_variable_any state_condition;
  unsigned char answer = 0;
  // Counts the answers given, so a waiter tells a new answer from an old one.
  std::uint64_t answers_given = 0;
  std::map<int, std::pair<std::int64_t, std::int64_t>> wait_periods;
  // The task's source folder for the current run, read once: filters and blocked files ask for
  // every entry's full path.
  win::path run_src_path;
  // A subfolder's contents, read on another thread while the walk is busy with the entries before
  // it (a few sibling folders are read at once). The walk of a folder hands the read to the walk of
  // that pair of folders, on the run thread only, and waits for what is not taken before it goes on.
  struct read_ahead;
  read_ahead* handed_ahead = nullptr;
};

}  // namespace quillmere::sync
