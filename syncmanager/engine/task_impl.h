// The item task of a sync run: one relative path with its item on each side, carried out through
// the virtual file system, and the decisions it takes for the pair (the state of each side, the
// action the task's rules choose, the record the next run compares against).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "client/vfs/algorithm_controller.h"
#include "client/vfs/model.h"
#include "syncmanager/engine/binding.h"
#include "syncmanager/engine/item_state.h"
#include "syncmanager/engine/task.h"
#include "utils/filesystem/file.h"

namespace quillmere::sync {

// While it copies or moves, the task is the controller of the file system's algorithms and the
// callback of every file they open, so cancellation, pause and progress reach it directly.
class task_impl : public task, public vfs::algorithm_controller, public utils::filesystem::file_callback {
 public:
  using item_ptr = boost::shared_ptr<vfs::item>;
  using folder_ptr = boost::shared_ptr<vfs::directory>;

  // Only stores what it is given.
  task_impl(boost::shared_ptr<binding> owner, boost::shared_ptr<item_state> stored, const win::path& relative_path,
            item_ptr src_item, item_ptr dst_item, folder_ptr src_folder, folder_ptr dst_folder);
  ~task_impl() override;

  // sync::task
  win::path get_relative_path() override;
  int get_operation() override;
  int get_status() override;
  std::string get_status_text() override;
  int get_progress(int kind) override;
  std::int64_t get_done_bytes() override;
  std::int64_t get_speed(bool average) override;
  std::int64_t get_total_bytes() override;
  std::int64_t get_time_spent() override;
  void cancel() override;
  void set_paused(bool paused) override;

  // vfs::algorithm_controller
  bool ask_retry(int operation, std::exception_ptr error, item_ptr source, item_ptr target) override;
  bool ask_retry(int operation, std::exception_ptr error, item_ptr subject) override;
  bool ask_yesno(int question, item_ptr source, item_ptr target) override;
  bool ask_yesno(int question, item_ptr subject) override;
  void notify(bool failed, int operation, item_ptr source, item_ptr target, const win::path& source_path,
              const win::path& target_path) override;
  void notify(bool failed, int operation, item_ptr subject, const win::path& path) override;
  void interruption_point() override;
  void set_items(item_ptr source, item_ptr target, const win::path& source_path, const win::path& target_path) override;
  void set_item(item_ptr subject, const win::path& path) override;
  void set_progress_bytes(std::uint64_t done, std::uint64_t total, bool reset) override;
  void set_progress_count(std::uint64_t done, std::uint64_t total) override;
  bool paused() override;
  bool encryption_key_required(int operation, const vfs::encryption_key_required_exception& error, item_ptr source,
                               item_ptr target) override;
  bool encryption_key_required(int operation, const vfs::encryption_key_not_set_exception& error, item_ptr source,
                               item_ptr target) override;
  void notify_begin() override;
  void notify_end() override;

  // utils::filesystem::file_callback
  void notify(int state) override;
  void progress(std::int64_t total, std::int64_t done) override;
  // 1 through the transactional cache copy, 2 directly, 0 without a binding.
  int get_transaction_policy(std::int64_t size, unsigned mode) override;

  // Runs the task once: decides the action for the pair again and carries it out. Failures leave it.
  virtual void run();
  // Carries out an action code of the rules matrix.
  virtual void execute(int action);
  // Sends a task event with this task to the binding.
  virtual void notify_event(int event);
  virtual void set_progress(int value, bool force);
  // Looks the items up again (only a Synchronization task does).
  virtual void resolve();
  static item_ptr look_up(const folder_ptr& folder, const std::wstring& name);

  void set_operation(int code);
  // Refused changes (see the status rule in the source) change nothing and send nothing.
  void set_status(int code, const std::string& text);

  // Stored as a side's date while an upload of this task creates the file on that side, so that a
  // crash in between leaves a record of whose pending file the service then shows.
  static constexpr std::int64_t upload_in_flight = -1;

  // The side state (0 to 6) of one item against the time the last run stored for its side
  // (0: nothing stored). Times below 100 are placeholders, not real modification times.
  static int classify(int flags, std::int64_t stored_time, boost::shared_ptr<vfs::item> item);
  // The rules' action for the pair, refined by the two items themselves.
  static int get_item_action(boost::shared_ptr<binding> task, boost::shared_ptr<item_state> stored,
                             boost::shared_ptr<vfs::item> src_item, boost::shared_ptr<vfs::item> dst_item);
  // True exactly when the pair's action is "none".
  static bool is_up_to_date(boost::shared_ptr<binding> task, boost::shared_ptr<item_state> stored,
                            boost::shared_ptr<vfs::item> src_item, boost::shared_ptr<vfs::item> dst_item);
  // Records the pair's dates and sizes; a positive time argument stands for its item's own time.
  static void store_item_state(boost::shared_ptr<binding> task, const win::path& relative_path,
                               boost::shared_ptr<item_state> stored, boost::shared_ptr<vfs::item> src_item,
                               boost::shared_ptr<vfs::item> dst_item, std::int64_t src_time, std::int64_t dst_time);

 private:
  item_ptr copy_item(const folder_ptr& target, const item_ptr& item, int file_operation, int folder_operation);
  item_ptr move_item(const folder_ptr& from, const folder_ptr& target, const item_ptr& item, int file_operation,
                     int folder_operation);
  void send_to_destination(bool move_instead);
  void send_to_source();
  void delete_at(bool destination);
  void note_upload(bool destination);
  void check_not_root();
  void record(const item_ptr& src, const item_ptr& dst, std::int64_t src_time = 0, std::int64_t dst_time = 0);
  void check_name_conflict(std::exception_ptr constraint);
  void fail_with_current();
  bool ask_user(int kind);
  void wait_while_paused();
  boost::shared_ptr<binding_base> base();

  boost::recursive_mutex lock_;
  boost::shared_ptr<binding> binding_;
  boost::shared_ptr<item_state> stored_;
  win::path relative_path_;
  folder_ptr src_folder_;
  folder_ptr dst_folder_;
  item_ptr src_item_;
  item_ptr dst_item_;
  int operation_ = 0;
  int status_ = queued;
  std::string status_text_;
  int transfer_progress_ = 0;
  int file_progress_ = 0;
  std::int64_t done_bytes_ = 0;
  std::int64_t total_bytes_ = 0;
  std::int64_t time_spent_ = 0;
  std::uint64_t first_tick_ = 0;
  std::uint64_t last_update_tick_ = 0;
  std::uint64_t previous_speed_ = 0;
  std::uint64_t bytes_at_last_update_ = 0;
  std::uint64_t current_speed_ = 0;
  std::uint64_t average_speed_ = 0;
  bool paused_ = false;
};

}  // namespace quillmere::sync
