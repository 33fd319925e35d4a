// Running one item task: the status rule, the actions carried out through the virtual file system,
// and the task's answers as controller and file callback of the transfers it starts.
#include "syncmanager/engine/task_impl.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/format.hpp>
#include <boost/pointer_cast.hpp>
#include <boost/thread/thread.hpp>

#include "client/db/vdb/exceptions.h"
#include "client/vfs/algorithms/file_algorithms.h"
#include "client/vfs/local/directory.h"
#include "client/vfs/exceptions.h"
#include "platform/core/tick_count.h"
#include "syncmanager/db/sync_exceptions.h"
#include "syncmanager/engine/item_state_impl.h"
#include "syncmanager/engine/logger.h"
#include "syncmanager/engine/rules.h"
#include "utils/filesystem/file.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

namespace quillmere::sync {

namespace {

using lock_guard = boost::recursive_mutex::scoped_lock;

constexpr int trash_folder = vfs::directory::directory_trash;
constexpr std::int64_t no_limit = INT64_MAX;

bool is_folder(const task_impl::item_ptr& item) { return item && item->get_type() == vfs::item::type_directory; }

bool is_trash(const task_impl::item_ptr& item) {
  if (!is_folder(item)) return false;
  auto folder = boost::dynamic_pointer_cast<vfs::directory>(item);
  return folder && folder->get_directory_type() == trash_folder;
}

// ASCII letters only, as the state store compares names.
bool same_name(const std::string& a, const std::string& b) { return boost::algorithm::iequals(a, b, std::locale::classic()); }

}  // namespace

task::~task() = default;
logger::~logger() = default;
user_interaction_handler::~user_interaction_handler() = default;

task_impl::task_impl(boost::shared_ptr<binding> owner, boost::shared_ptr<item_state> stored,
                     const win::path& relative_path, item_ptr src_item, item_ptr dst_item, folder_ptr src_folder,
                     folder_ptr dst_folder)
    : binding_(std::move(owner)),
      stored_(std::move(stored)),
      relative_path_(relative_path),
      src_folder_(std::move(src_folder)),
      dst_folder_(std::move(dst_folder)),
      src_item_(std::move(src_item)),
      dst_item_(std::move(dst_item)) {}

task_impl::~task_impl() = default;

boost::shared_ptr<binding_base> task_impl::base() { return boost::dynamic_pointer_cast<binding_base>(binding_); }

// ---- what hosts read -----------------------------------------------------------------------------

win::path task_impl::get_relative_path() {
  lock_guard guard(lock_);
  return relative_path_;
}

// A restore works on the reversed view of a backup task: hosts see the sides the user sees.
int task_impl::get_operation() {
  int operation;
  {
    lock_guard guard(lock_);
    operation = operation_;
  }
  if (binding_ && binding_->get_type() == binding::restore && operation >= copy_file_to_destination &&
      operation <= 11)
    return operation % 2 == 0 ? operation + 1 : operation - 1;
  return operation;
}

int task_impl::get_status() {
  lock_guard guard(lock_);
  return status_;
}

std::string task_impl::get_status_text() {
  lock_guard guard(lock_);
  return status_text_;
}

int task_impl::get_progress(int kind) {
  lock_guard guard(lock_);
  if (kind == 0 || kind == 3) return transfer_progress_;
  if (kind == 1 || kind == 2) return file_progress_;
  return 0;
}

std::int64_t task_impl::get_done_bytes() {
  lock_guard guard(lock_);
  return done_bytes_;
}

std::int64_t task_impl::get_speed(bool average) {
  lock_guard guard(lock_);
  return static_cast<std::int64_t>(average ? average_speed_ : current_speed_);
}

std::int64_t task_impl::get_total_bytes() {
  lock_guard guard(lock_);
  return total_bytes_;
}

std::int64_t task_impl::get_time_spent() {
  lock_guard guard(lock_);
  return time_spent_;
}

void task_impl::cancel() { set_status(cancel_requested, std::string()); }

void task_impl::set_paused(bool paused) {
  lock_guard guard(lock_);
  paused_ = paused;
}

// ---- status, operation, progress -----------------------------------------------------------------

// A cancel request holds until the work reaches a point where it can stop: nothing may move the task
// back to running or to a warning meanwhile; and a finished task cannot be cancelled any more.
void task_impl::set_status(int code, const std::string& text) {
  {
    lock_guard guard(lock_);
    if (status_ == cancel_requested) {
      if (code == running || code == caching || code == finished_with_warning || code == cancel_requested) return;
    } else if (code == cancel_requested && (status_ == cancelled || status_ == failed || status_ == succeeded)) {
      return;
    }
    status_ = code;
    status_text_ = text;
  }
  notify_event(event_task_changed);
}

void task_impl::set_operation(int code) {
  {
    lock_guard guard(lock_);
    operation_ = code;
  }
  notify_event(event_task_changed);
}

void task_impl::set_progress(int value, bool force) {
  {
    lock_guard guard(lock_);
    if (value == transfer_progress_ && !force) return;
    transfer_progress_ = value;
  }
  notify_event(event_task_changed);
}

void task_impl::notify_event(int event) {
  auto owner = base();
  auto self = shared_from_this();  // bad_weak_ptr for a task no shared pointer holds
  if (owner) owner->notify(event, self);
}

// ---- running -------------------------------------------------------------------------------------

void task_impl::run() {
  int action = none;
  try {
    set_status(running, std::string());
    set_operation(compare);
    {
      lock_guard guard(lock_);
      time_spent_ = 0;
    }
    resolve();
    if (src_item_ && dst_item_ && src_item_->get_type() != dst_item_->get_type())
      throw uncomparable_items_exception("Can not compare filesystem objects of different types (file and folder)");
    // Nothing is ever synchronized into or out of a trash folder.
    if (is_trash(src_item_) || is_trash(dst_item_))
      action = none;
    else
      action = get_item_action(binding_, stored_, src_item_, dst_item_);
  } catch (...) {
    fail_with_current();
    throw;
  }
  execute(action);
}

void task_impl::resolve() {
  if (!binding_ || !src_folder_ || !dst_folder_ || relative_path_.empty())
    throw sync_exception("Can't resolve synchronization item");
  // Other types keep what the tree walk found; a Synchronization task works both ways and the other
  // side may have changed since.
  if (binding_->get_type() != binding::synchronization) return;
  const std::wstring name = relative_path_.filename().wstring();
  src_item_ = look_up(src_folder_, name);
  interruption_point();
  dst_item_ = look_up(dst_folder_, name);
  interruption_point();
}

// A missing name is answered with null. A local folder says so without an exception: on a first
// copy every name is missing on one side.
task_impl::item_ptr task_impl::look_up(const folder_ptr& folder, const std::wstring& name) {
  if (auto local = boost::dynamic_pointer_cast<vfs_local::directory>(folder)) return local->find_item(name);
  try {
    return folder->get_item(name, true);
  } catch (const vfs::item_not_found_exception&) {
    return item_ptr();
  }
}

void task_impl::execute(int action) {
  const auto start = std::chrono::steady_clock::now();
  try {
    switch (action) {
      case none:
        // Media Backup and Move take a source away once it is on the destination.
        if ((binding_->get_type() == binding::media_backup || binding_->get_type() == binding::move) && src_item_) {
          src_folder_->delete_item(src_item_, true);
          record(item_ptr(), dst_item_);
        } else {
          record(src_item_, dst_item_);
        }
        break;
      case copy_to_destination:
        send_to_destination(binding_->get_type() == binding::media_backup || binding_->get_type() == binding::move);
        break;
      case copy_to_source:
        send_to_source();
        break;
      case copy_newer:
        if (src_item_ &&
            (!dst_item_ || src_item_->get_modification_time(false) > dst_item_->get_modification_time(false)))
          send_to_destination(false);
        else
          send_to_source();
        break;
      case delete_destination:
        delete_at(true);
        break;
      case delete_source:
        delete_at(false);
        break;
      case warn_destination_pending:
      case warn_source_pending:
        record(src_item_, dst_item_);
        set_status(finished_with_warning, std::string());
        return;
      case move_to_destination: {
        if (!is_folder(src_item_)) note_upload(true);
        auto moved = move_item(src_folder_, dst_folder_, src_item_, move_file_to_destination, move_folder_to_destination);
        record(item_ptr(), moved);
        break;
      }
      default:
        break;
    }
    const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    {
      lock_guard guard(lock_);
      time_spent_ = spent.count() / 1000000;
    }
    set_status(succeeded, std::string());
  } catch (const vdb::constraint_exception&) {
    check_name_conflict(std::current_exception());
  } catch (const vfs::algorithm_cancel_exception&) {
    set_status(cancelled, std::string());
    throw;
  } catch (const vfs::couldnt_connect_to_server_exception&) {
    // The executor asks whether to retry; the task keeps its status meanwhile.
    throw;
  } catch (const vfs::server_on_maintenance_exception&) {
    throw;
  } catch (const vfs::too_many_connections_exception&) {
    throw;
  } catch (const vfs::folder_busy_exception&) {
    throw;
  } catch (...) {
    fail_with_current();
    throw;
  }
}

// Called inside a handler: the task fails with the text of the failure being handled.
void task_impl::fail_with_current() {
  try {
    throw;
  } catch (const std::exception& error) {
    set_status(failed, error.what());
  } catch (...) {
    set_status(failed, "Unknown error");
  }
}

// Before an upload that creates its file on the service, the task's state records it: the service
// lists the new file at once, empty and without a time, and only this record tells the next run
// that the file is this task's unfinished upload. A file that already has content keeps it until
// the upload ends, so its replacement needs no record.
void task_impl::note_upload(bool destination) {
  const folder_ptr& folder = destination ? dst_folder_ : src_folder_;
  const item_ptr& target = destination ? dst_item_ : src_item_;
  if (!folder || (folder->get_attributes() & vfs::item::attribute_local)) return;
  if (target && !(target->get_type() == vfs::item::type_file && target->get_modification_time(false) == 0)) return;
  std::int64_t src_date = stored_ ? stored_->get_src_date() : 0;
  std::int64_t src_size = stored_ ? stored_->get_src_size() : 0;
  std::int64_t dst_date = stored_ ? stored_->get_dst_date() : 0;
  std::int64_t dst_size = stored_ ? stored_->get_dst_size() : 0;
  (destination ? dst_date : src_date) = upload_in_flight;
  (destination ? dst_size : src_size) = 0;
  if (stored_)
    stored_->update(src_date, src_size, dst_date, dst_size);
  else
    stored_ = binding_->create_item_state(relative_path_, src_date, src_size, dst_date, dst_size);
  // The record must be on disk before the service creates the file: states are batched, and a
  // crash right after the creation would otherwise leave a pending file nobody claims.
  commit_item_states(binding_);
}

void task_impl::send_to_destination(bool move_instead) {
  if (!is_folder(src_item_)) note_upload(true);
  if (move_instead) {
    auto moved = move_item(src_folder_, dst_folder_, src_item_, copy_file_to_destination, create_folder_at_destination);
    record(item_ptr(), moved);
    return;
  }
  // The time is read before the copy: what is recorded is the version that was sent.
  const std::int64_t sent = src_item_->get_modification_time(false);
  auto copied = copy_item(dst_folder_, src_item_, copy_file_to_destination, create_folder_at_destination);
  record(src_item_, copied, sent, 0);
}

void task_impl::send_to_source() {
  if (!is_folder(dst_item_)) note_upload(false);
  const std::int64_t sent = dst_item_->get_modification_time(false);
  auto copied = copy_item(src_folder_, dst_item_, copy_file_to_source, create_folder_at_source);
  record(copied, dst_item_, 0, sent);
}

void task_impl::delete_at(bool destination) {
  check_not_root();
  const item_ptr& item = destination ? dst_item_ : src_item_;
  if (destination)
    set_operation(is_folder(item) ? delete_folder_at_destination : delete_file_at_destination);
  else
    set_operation(is_folder(item) ? delete_folder_at_source : delete_file_at_source);
  (destination ? dst_folder_ : src_folder_)->delete_item(item, true);
  if (destination)
    record(src_item_, item_ptr());
  else
    record(item_ptr(), dst_item_);
}

// A path of one name equal to the task's item name is the task's own root: when it seems deleted on
// one side, the folder is missing, not emptied, and deleting the other side would wipe it all.
void task_impl::check_not_root() {
  const auto first = relative_path_.begin();
  if (first != relative_path_.end() && std::next(first) == relative_path_.end() && *first == binding_->get_item_name())
    throw sync_exception("The root folder of this sync task is not found. The task can not be continued.");
}

void task_impl::record(const item_ptr& src, const item_ptr& dst, std::int64_t src_time, std::int64_t dst_time) {
  store_item_state(binding_, relative_path_, stored_, src, dst, src_time, dst_time);
}

task_impl::item_ptr task_impl::copy_item(const folder_ptr& target, const item_ptr& item, int file_operation,
                                         int folder_operation) {
  if (is_folder(item)) {
    set_operation(folder_operation);
    // Only the folder itself: its contents are tasks of their own.
    const std::wstring name = item->get_name().get();
    try {
      return target->create_directory(name, 0);
    } catch (const vfs::item_already_exists_exception&) {
      auto existing = target->get_item(name, true);
      if (is_folder(existing)) return existing;
      throw;
    }
  }
  set_operation(file_operation);
  boost::shared_ptr<vfs::algorithm_controller> controller = boost::dynamic_pointer_cast<task_impl>(shared_from_this());
  return vfs::copy_file(boost::dynamic_pointer_cast<vfs::file>(item), target, controller, false);
}

task_impl::item_ptr task_impl::move_item(const folder_ptr& from, const folder_ptr& target, const item_ptr& item,
                                         int file_operation, int folder_operation) {
  if (is_folder(item)) {
    // The folder form of a move creates the folder; the source folder stays where it is.
    set_operation(folder_operation);
    return target->create_directory(item->get_name().get(), 0);
  }
  set_operation(file_operation);
  boost::shared_ptr<vfs::algorithm_controller> controller = boost::dynamic_pointer_cast<task_impl>(shared_from_this());
  return vfs::move_file(boost::dynamic_pointer_cast<vfs::file>(item), from, target, controller, true);
}

// The state store keeps one row per path without regard to case; the cloud does not. Two cloud
// children that differ only in case cannot both be synchronized, and the user must rename one.
void task_impl::check_name_conflict(std::exception_ptr constraint) {
  folder_ptr remote = src_folder_;
  if (remote && (remote->get_attributes() & vfs::item::attribute_local)) remote = dst_folder_;
  if (!remote) std::rethrow_exception(constraint);
  const std::string name = utils::filesystem::path_to_utf8(relative_path_.filename());
  int matches = 0;
  auto children = remote->get_items();
  for (const auto& child : *children) {
    if (!same_name(utils::wstring_to_utf8(child->get_name().get()), name)) continue;
    if (++matches == 2) {
      throw critical_exception(
          (boost::format("Name conflict : Remote folder '%1%' contains items with same names. Please rename '%2%' to "
                         "continue.") %
           utils::wstring_to_utf8(remote->get_name().get()) % utils::filesystem::path_to_utf8(relative_path_))
              .str());
    }
  }
}

// ---- controller answers --------------------------------------------------------------------------

bool task_impl::ask_user(int kind) {
  auto owner = base();
  return owner ? owner->wait_for_interaction(kind, std::wstring(), -1) : false;
}

bool task_impl::ask_retry(int, std::exception_ptr error, item_ptr, item_ptr) {
  interruption_point();
  try {
    std::rethrow_exception(error);
  } catch (const vfs::couldnt_connect_to_server_exception&) {
    return ask_user(2);
  } catch (const vfs::server_on_maintenance_exception&) {
    return ask_user(3);
  } catch (const vfs::too_many_connections_exception&) {
    return ask_user(4);
  } catch (const vfs::folder_busy_exception&) {
    return ask_user(5);
  } catch (...) {
    return false;
  }
}

bool task_impl::ask_retry(int operation, std::exception_ptr error, item_ptr subject) {
  return ask_retry(operation, std::move(error), std::move(subject), item_ptr());
}

bool task_impl::ask_yesno(int, item_ptr, item_ptr) {
  interruption_point();
  return true;
}

bool task_impl::ask_yesno(int, item_ptr) {
  interruption_point();
  return true;
}

void task_impl::notify(bool, int, item_ptr, item_ptr, const win::path&, const win::path&) { interruption_point(); }

void task_impl::notify(bool, int, item_ptr, const win::path&) { interruption_point(); }

void task_impl::interruption_point() {
  lock_guard guard(lock_);
  if (status_ == cancel_requested) throw vfs::algorithm_cancel_exception();
}

void task_impl::set_items(item_ptr, item_ptr, const win::path&, const win::path&) { interruption_point(); }

void task_impl::set_item(item_ptr, const win::path&) { interruption_point(); }

bool task_impl::paused() {
  interruption_point();
  lock_guard guard(lock_);
  return paused_;
}

// The sleep is an interruption point of the thread library: interrupting the executor ends it.
void task_impl::wait_while_paused() {
  while (paused()) boost::this_thread::sleep_for(boost::chrono::milliseconds(500));
}

void task_impl::set_progress_count(std::uint64_t done, std::uint64_t total) {
  interruption_point();
  wait_while_paused();
  set_progress(total > 0 ? static_cast<int>(done * 100 / total) : 0, false);
  notify_event(event_task_changed);
}

// Speeds change at most once a second, except at completion, so hosts see steady figures.
void task_impl::set_progress_bytes(std::uint64_t done_bytes, std::uint64_t total_bytes, bool reset) {
  interruption_point();
  wait_while_paused();
  const auto done = static_cast<std::int64_t>(done_bytes);
  const auto total = static_cast<std::int64_t>(total_bytes);
  bool changed;
  {
    lock_guard guard(lock_);
    changed = done != done_bytes_ || total != total_bytes_;
    done_bytes_ = done;
    total_bytes_ = total;
    const std::uint64_t now = GetTickCount64();
    if (first_tick_ == 0) first_tick_ = last_update_tick_ = now;
    const std::uint64_t since_last = now - last_update_tick_;
    const std::uint64_t since_start = now - first_tick_;
    const bool skip = since_last == 0 || (since_last <= 1000 && (done == 0 || done < total));
    if (!skip) {
      if (since_start != 0 && (done < total || done_bytes != bytes_at_last_update_))
        average_speed_ = done_bytes * 1000 / since_start;
      const std::uint64_t previous = current_speed_;
      previous_speed_ = previous;
      const std::uint64_t delta = done_bytes > bytes_at_last_update_ ? done_bytes - bytes_at_last_update_ : 0;
      std::uint64_t instant;
      if (since_last < 1000 && previous == 0 && since_start != 0)
        instant = delta * 1000 / std::max<std::uint64_t>(since_start, 1000);
      else
        instant = delta * 1000 / since_last;
      if (reset)
        current_speed_ = 0;
      else if (done >= total && done_bytes == bytes_at_last_update_)
        current_speed_ = (instant + previous) / 4;
      else if (previous != 0)
        current_speed_ = (instant + previous) / 2;
      else
        current_speed_ = instant;
      bytes_at_last_update_ = done_bytes;
      last_update_tick_ = now;
    }
  }
  set_progress(total > 0 ? static_cast<int>(done * 100 / total) : 0, changed);
}

bool task_impl::encryption_key_required(int, const vfs::encryption_key_required_exception&, item_ptr, item_ptr) {
  interruption_point();
  return false;
}

bool task_impl::encryption_key_required(int, const vfs::encryption_key_not_set_exception&, item_ptr, item_ptr) {
  interruption_point();
  return false;
}

void task_impl::notify_begin() {}
void task_impl::notify_end() {}

// ---- file callback answers -----------------------------------------------------------------------

void task_impl::notify(int state) {
  // After a cancel request a file may still close and finish its step, so nothing is left half done.
  if (get_status() == cancel_requested && ((state & state_close) || state == state_done)) return;
  interruption_point();
  if (state & state_transactional)
    set_status(caching, std::string());
  else if (state & 0x20)
    set_status(hashing, std::string());
  if (state == state_done) {
    const int status = get_status();
    if (status == caching || status == hashing) set_status(running, std::string());
  }
}

void task_impl::progress(std::int64_t total, std::int64_t done) {
  interruption_point();
  wait_while_paused();
  lock_guard guard(lock_);
  file_progress_ = total != 0 ? static_cast<int>(done * 100 / total) : 0;
}

int task_impl::get_transaction_policy(std::int64_t size, unsigned flags) {
  if (!binding_) return 0;
  // The cache holds what goes to the service. Between two local folders a source only read is
  // read where it is, as the file layer chooses by itself: the copy reads it once, and its target
  // is written beside its final name and renamed at the close. A snapshot would write each file
  // twice and protect nothing, since a source changed meanwhile is copied again by the next run.
  const auto local = [](const folder_ptr& folder) { return folder && (folder->get_attributes() & vfs::item::attribute_local); };
  if (flags == utils::filesystem::file_read && local(src_folder_) && local(dst_folder_)) return 0;
  if (binding_->get_upload_cache_enabled()) {
    const std::int64_t most = binding_->get_upload_cache_max_size();
    if (most == no_limit || most == -1 || static_cast<std::uint64_t>(size) < static_cast<std::uint64_t>(most))
      return policy_transactional;
    return policy_plain;
  }
  auto owner = base();
  auto handler = owner ? owner->get_user_interaction_handler() : boost::shared_ptr<user_interaction_handler>();
  // Without a host to ask, the file layer keeps its own choice.
  if (!handler) return 0;
  return handler->use_upload_cache(static_cast<std::uint64_t>(size));
}

}  // namespace quillmere::sync
