// The engine's sync task: one row of table `bindings` held in memory, its cached children (rules,
// filters, schedules) and its background worker.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>
#include <boost/weak_ptr.hpp>

#include "syncmanager/db/sync_db.h"
#include "syncmanager/engine/binding.h"

namespace quillmere::sync {

class ui_feedback;
class binding_worker;

// Every column of a `bindings` row, the paths already in path form.
struct binding_row {
  std::int64_t rid = 0;
  bool enabled = false;
  int type = 0;
  int flags = 0;
  int mode = 0;
  win::path src_path;
  win::path dst_path;
  win::path item_name;
  std::int64_t last_sync_time = 0;
  int last_sync_result = 0;
  std::string last_sync_log_id;
  std::int64_t last_sync_transferred_bytes_src = 0;
  std::int64_t last_sync_transferred_bytes_dst = 0;
  int prev_errors_count = 0;
  int sym_tasks_count = 0;
  bool email_notification = false;
  int email_notification_flags = 0;
  std::string email_notification_cc;
  std::string device_id;
  std::string custom_name;
  bool hidden = false;
  std::int64_t permanent_full_sync = 0;
  int errors_severity = 0;
  int last_stop_sync_reason = 0;
  bool enable_upload_cache_max = false;
  std::int64_t upload_cache_max = 0;
};

// The stored text of a cloud folder names the drive's root "Quillmere", so that a task keeps
// working when the account's root display name changes. Both ask for the current name on every
// call; an empty name leaves the text as it is.
std::string encode_root_name(const std::string& text);
std::string decode_root_name(const std::string& text);

// Where the root display name comes from: the signed-in account of the cloud client unless a
// source is installed. Answers the previous source; an empty one puts the cloud client back.
using root_name_source = boost::function<std::string()>;
root_name_source set_root_name_source(root_name_source source);

class binding_impl : public binding_base {
 public:
  using container_ptr = boost::shared_ptr<sync_db_locking_container>;
  using feedback_ptr = boost::shared_ptr<ui_feedback>;

  // What a restore start hands to its worker.
  struct activate_extra_parameters {
    std::wstring restore_folder;
    std::int64_t range_start = 0;
    std::int64_t range_end = 0;
    bool use_versions = false;
  };

  // One task per row of table `bindings`, in the database's order.
  static std::list<boost::shared_ptr<binding>> load_bindings(container_ptr container, feedback_ptr feedback);
  // Writes a new row and the type's default rules in one transaction and answers its task, which
  // has no worker yet.
  static boost::shared_ptr<binding> create_binding(int type, container_ptr container, feedback_ptr feedback);
  // Removes the task's row and every row of its children in one transaction: a half-removed task
  // would load again without its filters, and excluded items would then sync.
  static void remove_binding(container_ptr container, boost::shared_ptr<binding> task);

  // Touches neither the database nor any worker.
  binding_impl(container_ptr container, const binding_row& row, feedback_ptr feedback);
  ~binding_impl() override;

  void acquire(bool force, bool alternate_state) override;
  void release() override;
  bool get_enabled() override;
  void set_enabled(bool value, bool restart_worker) override;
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
  void set_prev_errors_count(int count) override;
  int get_prev_errors_count() override;
  int get_sync_state() override;
  int get_sync_progress() override;
  void get_sync_progress_info(progress_block& block) override;
  void get_sync_progress_info(std::wstring& folder) override;
  task_list get_sync_tasks() override;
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
  void notify(int event, boost::shared_ptr<task> item_task, const std::wstring& text) override;
  boost::shared_ptr<user_interaction_handler> get_user_interaction_handler() override;
  void set_last_sync_time(std::int64_t time) override;
  void set_last_sync_result(int result) override;
  void set_last_sync_transferred_bytes_src(std::int64_t bytes) override;
  void set_last_sync_transferred_bytes_dst(std::int64_t bytes) override;
  bool wait_for_interaction(int kind, const std::wstring& relative_path, int timeout) override;
  void reset_type_to_backup() override;

  // Commits the item states batched so far (the end or the stop of a run).
  void commit_item_states();
  // A new item's state that nobody reads back (`item_state_impl::record_new_item_state`).
  void record_new_item_state(const win::path& path, std::int64_t src_date, std::int64_t src_size,
                             std::int64_t dst_date, std::int64_t dst_size);

  // The row id: the `binding_id` of the task's rules, filters, schedules and item states.
  virtual std::int64_t get_rid();                                                                  // 91
  // Replaces the worker: stops the old one without force and, for an enabled task, makes a new one.
  virtual void start_worker(boost::shared_ptr<activate_extra_parameters> parameters);              // 92
  // Stops the worker; without `keep_worker` the task lets go of it.
  virtual void stop_worker(bool force, bool keep_worker, bool alternate_state, int reason);        // 93
  // Stops the worker for good as the task leaves the engine: a holder that gives the task back
  // afterwards starts no worker for it. Throws, and leaves the task as it was, where the stop is
  // refused.
  void retire(bool force);
  virtual void set_last_sync_log_id(const std::string& log_id);                                    // 94
  virtual feedback_ptr get_ui_feedback();                                                          // 95
  virtual boost::shared_ptr<schedule_list> load_schedules();                                       // 96
  virtual boost::shared_ptr<filter_list> load_filters();                                           // 97

 private:
  boost::shared_ptr<binding_impl> self();
  boost::shared_ptr<binding_worker> current_worker();
  // Runs `work` while the task is out of service; the task is given back however `work` ends.
  template <class Work>
  void out_of_service(bool force, bool alternate_state, Work&& work);
  // One UPDATE of the task's row; the caller holds the database's lock.
  template <class F, class T>
  void write_column(const T& value);
  // The write-through of one setting: nothing is written when the value is unchanged, and memory
  // follows only a statement that succeeded.
  template <class F, class T>
  void write_through(T& member, const T& value);
  // The same for the two settings whose memory copy changes before the statement runs.
  template <class F, class T>
  void write_memory_first(T& member, const T& value);
  // Stores a folder (`folder` true: in volume form, cloud root encoded) or the item name. A change
  // forgets every item state of the task in the same transaction as the write: the next run must
  // not take states of another tree for its own.
  template <class F>
  void change_path(win::path& member, const win::path& value, bool folder);
  // A folder in volume form is answered at its volume's current drive letter.
  win::path read_folder(const win::path& member);
  // After a restore run: the restore worker that ran it gives way to an ordinary worker of the
  // task's mode, unless the task's worker has been stopped or replaced meanwhile.
  void replace_restore_worker(const boost::weak_ptr<binding_worker>& finished);

  boost::recursive_mutex data_lock_;
  container_ptr container_;
  feedback_ptr feedback_;
  binding_row row_;
  std::map<win::path, std::int64_t> blocked_files_;
  boost::shared_ptr<schedule_list> schedules_;
  boost::shared_ptr<filter_list> filters_;
  boost::shared_ptr<rules> rules_;
  boost::shared_ptr<binding_worker> worker_;
  boost::recursive_mutex worker_lock_;
  int use_count_ = 0;
  bool retired_ = false;  // under worker_lock_
  // Threads that put an ordinary worker in place after a restore run; joined by the destructor.
  std::vector<boost::thread> worker_replacers_;
};

}  // namespace quillmere::sync
