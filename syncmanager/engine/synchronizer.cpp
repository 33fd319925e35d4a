// The synchronizer: construction over the migrated task database, the task list with its lookups,
// creation with a log identifier, removal, enabling and pausing all tasks, and the two-pass
// shutdown.
#include "syncmanager/engine/synchronizer.h"

#include <array>
#include <charconv>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/pointer_cast.hpp>

#include "syncmanager/db/migration_steps_1_7_4_58_to_1_7_30.h"
#include "syncmanager/db/sync_exceptions.h"
#include "syncmanager/engine/binding_impl.h"
#include "syncmanager/engine/engine_clock.h"
#include "syncmanager/engine/ui_feedback.h"

namespace quillmere::sync {

namespace {

using lock_guard = boost::recursive_mutex::scoped_lock;

// Every task in the list is the engine's own.
boost::shared_ptr<binding_impl> impl_of(const boost::shared_ptr<binding>& task) {
  return boost::static_pointer_cast<binding_impl>(task);
}

// Lower-case hexadecimal without prefix or leading zeros, as the log files are named.
std::string hex_text(std::int64_t number) {
  std::array<char, 32> buffer{};
  auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<unsigned long long>(number), 16).ptr;
  return std::string(buffer.data(), end);
}

bool is_save_as(const boost::shared_ptr<binding>& task) { return task->get_type() == binding::save_as; }

}  // namespace

synchronizer::~synchronizer() = default;

synchronizer_impl::synchronizer_impl(const win::path& folder, boost::shared_ptr<ui_feedback> feedback)
    : feedback_(std::move(feedback)) {
  migrator::migrate(folder);
  container_.reset(new sync_db_locking_container(folder));
  bindings_ = binding_impl::load_bindings(container_, feedback_);
  for (const auto& task : bindings_) {
    auto impl = impl_of(task);
    impl->notify(ui_feedback::event_binding_added, {});
    impl->start_worker({});
  }
}

synchronizer_impl::~synchronizer_impl() {
  try {
    shutdown(true, 0);
  } catch (...) {
  }
}

boost::shared_ptr<sync_db_locking_container> synchronizer_impl::container() {
  lock_guard lock(list_lock_);
  return container_;
}

binding_list synchronizer_impl::get_bindings() {
  lock_guard lock(list_lock_);
  return bindings_;
}

void synchronizer_impl::get_bindings(binding_list& tasks) {
  tasks.clear();
  for (const auto& task : get_bindings()) tasks.push_back(task);
}

// Hosts look tasks up while others are created or removed: the walk holds the list lock.
boost::shared_ptr<binding> synchronizer_impl::get_binding(const std::string& id) {
  lock_guard lock(list_lock_);
  for (const auto& task : bindings_) {
    if (task->get_id() == id) return task;
  }
  return {};
}

void synchronizer_impl::get_binding(const std::string& id, boost::shared_ptr<binding>& task) { task = get_binding(id); }

boost::shared_ptr<binding> synchronizer_impl::create_binding(int type) {
  auto task = binding_impl::create_binding(type, container(), feedback_);
  auto impl = impl_of(task);
  {
    // The identifier is chosen and the task listed under one hold of the lock, so two tasks
    // created at once cannot both take the same free number. Identifiers name log files, and a
    // file system may not tell letter cases apart: a clash ignores case.
    lock_guard lock(list_lock_);
    std::int64_t number = current_time();
    std::string log_id = hex_text(number);
    auto taken = [&](const std::string& text) {
      for (const auto& other : bindings_) {
        if (boost::algorithm::iequals(other->get_last_sync_log_id(), text)) return true;
      }
      return false;
    };
    while (taken(log_id)) log_id = hex_text(++number);
    impl->set_last_sync_log_id(log_id);
    bindings_.push_back(task);
  }
  impl->notify(ui_feedback::event_binding_added, {});
  impl->start_worker({});
  return task;
}

void synchronizer_impl::remove_binding(boost::shared_ptr<binding> task, bool force) {
  auto impl = boost::dynamic_pointer_cast<binding_impl>(task);
  if (!impl) throw runtime_exception("synchronizer_impl::remove_binding(): Invalid argument");
  // A holder of the task (a repair under way) gives it back later: that must not start a worker
  // for a task that is gone.
  impl->retire(force);
  impl->notify(ui_feedback::event_binding_removed, {});
  {
    lock_guard lock(list_lock_);
    bindings_.remove(task);
  }
  binding_impl::remove_binding(container(), task);
}

synchronizer_impl::impl_list synchronizer_impl::tell_runs_to_stop(const binding_list& tasks, bool skip_save_as,
                                                                  bool force, bool alternate_state, int reason) {
  impl_list told;
  try {
    for (const auto& task : tasks) {
      if (skip_save_as && is_save_as(task)) continue;
      auto impl = impl_of(task);
      impl->stop_worker(force, true, alternate_state, reason);
      told.push_back(impl);
    }
  } catch (...) {
    for (const auto& impl : told) {
      // The first failure is the caller's news; the others must not hide it.
      try {
        impl->stop_worker(force, false, alternate_state, reason);
        impl->start_worker({});
      } catch (...) {
      }
    }
    throw;
  }
  return told;
}

// Every run is told to stop before any is waited for, so the runs end together rather than one
// after another.
void synchronizer_impl::shutdown(bool force, int reason) {
  lock_guard serial(shutdown_lock_);
  // A second shutdown, the destructor's included, must not report the tasks removed again.
  if (shut_down_) return;
  const binding_list tasks = get_bindings();
  tell_runs_to_stop(tasks, false, force, false, reason);
  for (const auto& task : tasks) {
    auto impl = impl_of(task);
    impl->stop_worker(force, false, false, reason);
    impl->notify(ui_feedback::event_binding_removed, {});
  }
  // The item states batched so far are committed, and what task objects still held after the
  // shutdown write commits by itself.
  if (auto database = container()) {
    try {
      database->db->stop_batching();
    } catch (const std::exception&) {
    }
  }
  {
    lock_guard lock(list_lock_);
    container_.reset();
  }
  shut_down_ = true;
}

void synchronizer_impl::enable_all(bool enable, bool force, bool alternate_state) {
  for (const auto& impl : tell_runs_to_stop(get_bindings(), true, force, alternate_state, 0)) {
    impl->stop_worker(force, false, alternate_state, 0);
    impl->set_enabled(enable, true);
  }
}

void synchronizer_impl::pause_all(bool pause) {
  for (const auto& task : get_bindings()) {
    if (!is_save_as(task)) task->pause(pause);
  }
}

}  // namespace quillmere::sync
