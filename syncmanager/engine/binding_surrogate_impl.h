// The reversed view of a backup task that a restore run works on: the backup's destination as its
// source, the task's source or a chosen folder as its destination, the restore range as one more
// filter, and everything else answered by the real task.
#pragma once

#include <cstdint>

#include <boost/thread/mutex.hpp>
#include <boost/weak_ptr.hpp>

#include "syncmanager/engine/binding_impl.h"

namespace quillmere::sync {

// Lets a worker run a restore with the same code as a backup, because it meets the worker as an
// ordinary binding_base whose direction is already turned. Calls meant for the real task go
// through real() or real_base(), which turn the weak reference into a strong one. The source,
// destination and item name come from reverse() instead. The restore's own settings are const
// members, fixed when the object is made.
class binding_surrogate_impl : public binding_base {
 public:
  // Keeps only a weak reference: a restore never keeps the task it restores alive.
  binding_surrogate_impl(boost::weak_ptr<binding> task, const binding_impl::activate_extra_parameters& parameters);
  ~binding_surrogate_impl() override;

  void acquire(bool force, bool alternate_state) override;
  void release() override;
  bool get_enabled() override;
  void set_enabled(bool value, bool restart_worker) override;
  // A running worker reads this too: for save_as its ask_user answers both key questions with
  // false instead of asking, and repeated failures do not turn the result into 6.
  int get_type() override;
  void set_type(int type) override;
  int get_flags() override;
  void set_flags(int flags) override;
  int get_mode() override;
  void set_mode(int mode) override;
  std::string get_id() override;
  // The run copies this into run_src_path once at its start, so that copy does not follow a folder
  // change made while the run is under way.
  win::path get_src_path() override;
  void set_src_path(const win::path& path) override;
  win::path get_dst_path() override;
  void set_dst_path(const win::path& path) override;
  // The path of a run that was started with an empty one, as sync_all does. If that item is not
  // found, the run records an error and gives up the walk.
  win::path get_item_name() override;
  void set_item_name(const win::path& name) override;
  schedule_list get_schedules() override;
  void get_schedules(schedule_list& schedules) override;
  boost::shared_ptr<schedule> create_schedule() override;
  void remove_schedule(boost::shared_ptr<schedule> schedule) override;
  filter_list get_filters() override;
  void get_filters(filter_list& filters) override;
  boost::shared_ptr<filter> create_filter() override;
  void remove_filter(boost::shared_ptr<filter> filter) override;
  boost::shared_ptr<rules> get_rules() override;
  void get_rules(boost::shared_ptr<rules>& rules) override;
  item_state_list load_item_states(const win::path& folder) override;
  void load_item_states(const win::path& folder, item_state_list& states) override;
  boost::shared_ptr<item_state> create_item_state(const win::path& path, std::int64_t src_date, std::int64_t src_size,
                                                  std::int64_t dst_date, std::int64_t dst_size) override;
  boost::shared_ptr<item_state> create_item_state(const win::path& path) override;
  void remove_item_state(boost::shared_ptr<item_state> state) override;
  void remove_item_state(const win::path& path) override;
  int get_last_sync_result() override;
  std::string get_last_sync_log_id() override;
  std::int64_t get_last_sync_time() override;
  std::int64_t get_next_occurence_time() override;
  std::int64_t get_next_stop_time() override;
  std::int64_t get_last_sync_transferred_bytes_src() override;
  std::int64_t get_last_sync_transferred_bytes_dst() override;
  // The worker counts only in mode 1 with a first schedule of type 0. A failed run that processed
  // nothing adds one, any other outcome sets 0; with 10 stored, the next such failure makes 11 and
  // the result becomes 6.
  void set_prev_errors_count(int count) override;
  int get_prev_errors_count() override;
  int get_sync_state() override;
  int get_sync_progress() override;
  void get_sync_progress_info(progress_block& block) override;
  void get_sync_progress_info(std::wstring& folder) override;
  task_list get_sync_tasks() override;
  void start_sync(bool full) override;
  // binding_worker::stop_sync has resume_later in second place, where `delayed` stands here, so
  // the flags must not be passed on by position.
  void stop_sync(bool no_wait, bool delayed, int reason) override;
  int get_last_stop_sync_reason() override;
  // The worker's run calls this only when it was stopped, so the reason means something only
  // beside result 2 or 3.
  void set_last_stop_sync_reason(int reason) override;
  void start_reverse_backup(const win::path& restore_folder, std::int64_t range_start, std::int64_t range_end,
                            bool use_versions) override;
  int get_sym_tasks_count() override;
  void set_sym_tasks_count(int count) override;
  bool get_use_email_notification() override;
  void set_use_email_notification(bool value) override;
  int get_email_notification_flags() override;
  void set_email_notification_flags(int flags) override;
  std::string get_email_notification_cc() override;
  void set_email_notification_cc(const std::string& cc) override;
  std::string get_device_id() override;
  void set_device_id(const std::string& device_id) override;
  void block_file(const win::path& path, int seconds) override;
  void unblock_file(const win::path& path) override;
  bool is_file_blocked(const win::path& path) override;
  void pause(bool pause) override;
  void do_user_interaction(bool answer) override;
  std::string get_custom_name() override;
  void set_custom_name(const std::string& name) override;
  bool get_hidden() override;
  void set_hidden(bool hidden) override;
  std::int64_t get_permanent_full_sync_rate() override;
  void set_permanent_full_sync_rate(std::int64_t seconds) override;
  int get_errors_severity() override;
  void set_errors_severity(int severity) override;
  void notify_event(int code) override;
  bool get_upload_cache_enabled() override;
  void enable_upload_cache(bool enable) override;
  std::int64_t get_upload_cache_max_size() override;
  void set_upload_cache_max_size(std::int64_t size) override;

  boost::shared_ptr<logger> create_logger() override;
  void notify(int event, boost::shared_ptr<task> item_task) override;
  // The worker's set_state calls this with an empty task while it holds its state lock, so waiting
  // here for another thread that asks for the state would deadlock. An exception from here passes
  // on through set_state.
  void notify(int event, boost::shared_ptr<task> item_task, const std::wstring& text) override;
  boost::shared_ptr<user_interaction_handler> get_user_interaction_handler() override;
  // Set before the walk begins, so it marks the start of a run, not its end.
  void set_last_sync_time(std::int64_t time) override;
  void set_last_sync_result(int result) override;
  // Zeroed as a run creates its context and set again once its item tasks have ended.
  void set_last_sync_transferred_bytes_src(std::int64_t bytes) override;
  void set_last_sync_transferred_bytes_dst(std::int64_t bytes) override;
  bool wait_for_interaction(int kind, const std::wstring& relative_path, int timeout) override;
  // The last step of finish_run. If it throws, the run's failure path calls it a second time, so
  // it must bear repeating.
  void reset_type_to_backup() override;

  // The real task's item states batched so far are committed.
  void commit_item_states();

 private:
  // The real task, or runtime_exception "Binding can not be locked for sync" once it is gone.
  boost::shared_ptr<binding> real();
  boost::shared_ptr<binding_base> real_base();
  // The three reversed answers, from one reading of the real task.
  struct reversed_folders {
    win::path src;
    win::path dst;
    win::path item_name;
  };
  reversed_folders reverse();

  // Not recursive, unlike the worker's locks: a method that holds it must not call another one
  // that takes it.
  boost::mutex mutex_;
  boost::weak_ptr<binding> task_;
  // This and the three members below never change, so they can be read without the mutex; another
  // folder or range needs a new object.
  const win::path restore_path_;
  const std::int64_t range_from_;
  const std::int64_t range_to_;
  const bool use_versions_;
};

}  // namespace quillmere::sync
