// Read-only views of a logged run as the engine's task, filter and schedule: the task as it was
// when the run started, for hosts that show a past run with the texts they use for live tasks.
//
// A snapshot never does any work: whatever would change, run, pause or inspect a live task throws
// std::exception with a text that names the class and the operation.
#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "syncmanager/engine/binding.h"
#include "syncmanager/engine/filter.h"
#include "syncmanager/engine/schedule.h"
#include "syncmanager/logger/log_db.h"

// One logged filter, copied whole: it keeps no share of the log.
class CSyncLoggerLogDBFilterSnapshot : public sync::filter {
 public:
  using row_type = sync::SyncLoggerLogDb_db::record_filters;
  explicit CSyncLoggerLogDBFilterSnapshot(const row_type& row);
  ~CSyncLoggerLogDBFilterSnapshot() override;

  bool sift(const win::path& path, boost::shared_ptr<vfs::item>& src_item,
            boost::shared_ptr<vfs::item>& dst_item) override;
  bool get_enabled() override;
  void set_enabled(bool enabled) override;
  bool get_allow() override;
  void set_allow(bool allow) override;
  int get_type() override;
  void set_type(int type) override;
  std::string get_regexp() override;
  void set_regexp(const std::string& regexp) override;
  std::int64_t get_timestamp() override;
  void set_timestamp(std::int64_t timestamp) override;
  std::int64_t get_size() override;
  void set_size(std::int64_t size) override;

 private:
  row_type row_;
};

// One logged schedule, copied whole. The log keeps no enabled flag, so a logged schedule is one
// that was in force.
class CSyncLoggerLogDBScheduleSnapshot : public sync::schedule {
 public:
  using row_type = sync::SyncLoggerLogDb_db::record_schedules;
  explicit CSyncLoggerLogDBScheduleSnapshot(const row_type& row);
  ~CSyncLoggerLogDBScheduleSnapshot() override;

  std::int64_t get_next_occurence_time(std::int64_t reference) override;
  std::int64_t get_next_stop_time(std::int64_t reference) override;
  bool check_additional_conditions() override;
  bool get_enabled() override;
  void set_enabled(bool enabled) override;
  int get_type() override;
  void set_type(int type) override;
  // Days 0 (Sunday) to 6; any other day answers 0.
  std::int64_t get_daily_start_time(int day) override;
  void set_daily_start_time(int day, std::int64_t seconds) override;
  std::uint16_t get_daily_week_mask() override;
  void set_daily_week_mask(std::uint16_t mask) override;
  std::int64_t get_daily_stop_time(int day) override;
  void set_daily_stop_time(int day, std::int64_t seconds) override;
  std::uint16_t get_daily_stop_week_mask() override;
  void set_daily_stop_week_mask(std::uint16_t mask) override;
  bool get_on_idle_flag() override;
  void set_on_idle_flag(bool on_idle) override;
  std::int64_t get_on_idle_delay() override;
  void set_on_idle_delay(std::int64_t seconds) override;
  bool get_daily_stop_delayed() override;
  void set_daily_stop_delayed(bool delayed) override;

 private:
  row_type row_;
};

// One logged run as a task: its row copied at construction, so that the getters never query, and
// a share of the log for its filters and schedules, which are read afresh on every call.
class CSyncLoggerLogDBBindingSnapshot : public sync::binding {
 public:
  using row_type = sync::SyncLoggerLogDb_db::record_binding_sessions;
  CSyncLoggerLogDBBindingSnapshot(boost::shared_ptr<sync::SyncLoggerLogDb_db> database, const row_type& row);
  ~CSyncLoggerLogDBBindingSnapshot() override;

  // There is no worker to stop or restart: both do nothing.
  void acquire(bool force, bool alternate_state) override;
  void release() override;
  bool get_enabled() override;
  void set_enabled(bool value, bool acquire) override;
  int get_type() override;
  void set_type(int type) override;
  int get_flags() override;
  void set_flags(int flags) override;
  int get_mode() override;
  void set_mode(int mode) override;
  std::string get_id() override;
  win::path get_src_path() override;
  void set_src_path(const win::path& path) override;
  win::path get_dst_path() override;
  void set_dst_path(const win::path& path) override;
  win::path get_item_name() override;
  void set_item_name(const win::path& name) override;
  sync::schedule_list get_schedules() override;
  // At most one: the first logged schedule the log yields.
  void get_schedules(sync::schedule_list& schedules) override;
  boost::shared_ptr<sync::schedule> create_schedule() override;
  void remove_schedule(boost::shared_ptr<sync::schedule> schedule) override;
  sync::filter_list get_filters() override;
  // Every logged filter of the run, disabled ones included.
  void get_filters(sync::filter_list& filters) override;
  boost::shared_ptr<sync::filter> create_filter() override;
  void remove_filter(boost::shared_ptr<sync::filter> filter) override;
  boost::shared_ptr<sync::rules> get_rules() override;
  void get_rules(boost::shared_ptr<sync::rules>& rules) override;
  sync::item_state_list load_item_states(const win::path& folder) override;
  void load_item_states(const win::path& folder, sync::item_state_list& states) override;
  boost::shared_ptr<sync::item_state> create_item_state(const win::path& path, std::int64_t src_date,
                                                        std::int64_t src_size, std::int64_t dst_date,
                                                        std::int64_t dst_size) override;
  boost::shared_ptr<sync::item_state> create_item_state(const win::path& path) override;
  void remove_item_state(boost::shared_ptr<sync::item_state> state) override;
  void remove_item_state(const win::path& path) override;
  // The low 16 bits of the logged result; the stop reason is in the high 16.
  int get_last_sync_result() override;
  std::string get_last_sync_log_id() override;
  // The run's start.
  std::int64_t get_last_sync_time() override;
  std::int64_t get_next_occurence_time() override;
  std::int64_t get_next_stop_time() override;
  std::int64_t get_last_sync_transferred_bytes_src() override;
  std::int64_t get_last_sync_transferred_bytes_dst() override;
  void set_prev_errors_count(int count) override;
  int get_prev_errors_count() override;
  // Always 3, which hosts show as a run in progress.
  int get_sync_state() override;
  int get_sync_progress() override;
  void get_sync_progress_info(sync::progress_block& block) override;
  void get_sync_progress_info(std::wstring& folder) override;
  sync::task_list get_sync_tasks() override;
  void start_sync(bool full) override;
  void stop_sync(bool no_wait, bool delayed, int reason) override;
  int get_last_stop_sync_reason() override;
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
  // The logged item name as stored.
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

 private:
  boost::shared_ptr<sync::SyncLoggerLogDb_db> database_;
  row_type row_;
};
