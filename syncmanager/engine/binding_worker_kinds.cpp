// The worker kinds' threads: when runs start and stop, and the factory that picks a task's kind.
#include "syncmanager/engine/binding_worker_kinds.h"

#include <boost/chrono/duration.hpp>
#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include "client/vfs/entry_points.h"
#include "syncmanager/engine/engine_clock.h"
#include "syncmanager/engine/schedule.h"
#include "utils/filesystem/filesystem.h"

namespace quillmere::sync {

namespace {

using lock_guard = boost::unique_lock<boost::recursive_mutex>;

// The path relative to the item when it lies below it (element by element); otherwise as it is.
win::path below_item(const win::path& path, const win::path& item_name) {
  // With item "Docs", the path "Docs\a\b.txt" gives "a\b.txt", while "Docs2\a" comes back
  // unchanged because whole elements are compared, not characters. A path equal to the item gives
  // an empty path.
  auto element = path.begin();
  for (auto name = item_name.begin(); name != item_name.end(); ++name, ++element) {
    if (element == path.end() || !(*element == *name)) return path;
  }
  win::path rest;
  for (; element != path.end(); ++element) rest /= *element;
  return rest;
}

// The earliest time the query gives that is not 0 (the first on equal values), and its schedule.
template <class Query>
std::int64_t earliest(const schedule_list& schedules, Query&& query, boost::shared_ptr<schedule>* chosen = nullptr) {
  // A result of 0 means that no schedule gave a time, and `chosen` is then left as the caller had
  // it. For the times 0, 500, 300 and 300 the answer is 300, with the third schedule chosen.
  std::int64_t best = 0;
  for (const auto& candidate : schedules) {
    const std::int64_t time = query(*candidate);
    if (time == 0 || (best != 0 && time >= best)) continue;
    best = time;
    if (chosen) *chosen = candidate;
  }
  return best;
}

}  // namespace

// ---- the kind thread -----------------------------------------------------------------------------

void binding_worker_kind::start() {
  // The worker must already be owned by a shared pointer, since `shared_from_this` is used, so
  // this cannot be called from a constructor.
  lock_guard lock(kind_lock);
  // The thread holds its worker while it runs, so a worker let go of meanwhile lives until its
  // thread has seen the stop; it lets go of its copy once running, or the thread's own record would
  // hold the worker for ever.
  auto self = boost::static_pointer_cast<binding_worker_kind>(shared_from_this());
  kind_thread = boost::make_shared<boost::thread>([self]() mutable {
    auto worker = std::move(self);
    worker->thread_proc();
  });
}

// Runs in three steps: bar new runs, end the kind thread, then stop the run under way.
// `start_lock_` is let go before the join because the kind thread may be waiting for it in
// `start_guarded`; holding it here would leave both threads waiting for each other.
void binding_worker_kind::stop(bool force, bool no_wait, bool resume_later, int reason) {
  {
    boost::mutex::scoped_lock lock(start_lock_);
    stopping_ = true;
  }
  // The flag is set before this check, so no run can be started by `start_guarded` between the
  // check and the end of the thread. When the stop is refused, the flag is taken back and the
  // worker goes on as before.
  if (is_running() && !force) {
    boost::mutex::scoped_lock lock(start_lock_);
    stopping_ = false;
    throw binding_busy_exception("Synchronization is in progress");
  }
  {
    lock_guard lock(kind_lock);
    if (kind_thread && kind_thread->joinable()) {
      if (kind_thread->get_id() == boost::this_thread::get_id()) {
        // The kind thread let go of its task's last reference and the task stops its worker: the
        // thread cannot wait for itself, it ends at its next interruption point.
        kind_thread->interrupt();
        kind_thread->detach();
      } else if (!kind_thread->try_join_for(boost::chrono::milliseconds(1))) {
        // A thread that has already finished its work joins within the millisecond; one that is
        // still polling or sleeping has to be interrupted first.
        kind_thread->interrupt();
        kind_thread->join();
      }
    }
    kind_thread.reset();
  }
  // After a stop that was not refused `stopping_` stays set, so `start_guarded` starts nothing
  // more.
  stop_sync(no_wait, resume_later, false, reason);
}

// Called from the kinds' destructors. It does nothing when `stop` has already dropped the thread,
// or when a more derived destructor has already joined it.
void binding_worker_kind::end_kind_thread() {
  lock_guard lock(kind_lock);
  if (!kind_thread || !kind_thread->joinable()) return;
  // The thread's own reference can be the last one, and the destructor then runs on that thread
  // after `thread_proc` has returned. It cannot join itself, and nothing is left to interrupt.
  if (kind_thread->get_id() == boost::this_thread::get_id()) {
    kind_thread->detach();
    return;
  }
  kind_thread->interrupt();
  kind_thread->join();
}

void binding_worker_kind::start_guarded(const win::path& path, bool full) {
  // The lock is held across `start_sync` as well as the check, so a stop cannot slip in between
  // them. The mutex is not recursive: a caller must not hold it already.
  boost::mutex::scoped_lock lock(start_lock_);
  if (stopping_) return;
  start_sync(path, full);
}

// Turns the interruption into a return value because the callers sleep inside a catch block, where
// a thrown interruption would not reach the neighbouring handlers of the same try.
bool binding_worker_kind::nap(std::int64_t seconds) {
  try {
    sleep_seconds(seconds);
    return true;
  } catch (const boost::thread_interrupted&) {
    return false;
  }
}

// ---- manual and restore --------------------------------------------------------------------------

binding_worker_manual::~binding_worker_manual() { end_kind_thread(); }

// 0 stands for "no planned start", as it does in the scheduled kind.
std::int64_t binding_worker_manual::get_next_occurence_time() { return 0; }

void binding_worker_manual::thread_proc() {
  // The handlers matter beyond the wait: a standard exception that leaves a thread's function ends
  // the whole process.
  try {
    if (lock_binding()->get_last_sync_result() == result_stopped_to_resume) start_guarded(win::path(), true);
  } catch (const boost::thread_interrupted&) {
  } catch (const std::exception&) {
    nap(30);
  }
}

binding_worker_restore::binding_worker_restore(
    boost::weak_ptr<sync::binding> task, const boost::shared_ptr<binding_impl::activate_extra_parameters>& parameters)
    : binding_worker_manual(task),
      surrogate(boost::make_shared<binding_surrogate_impl>(
          task, parameters ? *parameters : binding_impl::activate_extra_parameters{})) {}

// The thread has to end here and not in the base destructor, because by then the surrogate is gone
// and `lock_binding` no longer resolves to this class. The base's own call then finds nothing to
// join.
binding_worker_restore::~binding_worker_restore() { end_kind_thread(); }

// The inherited `thread_proc` calls this override, so the check for an interrupted run reads the
// surrogate's last result and not the task's.
boost::shared_ptr<sync::binding> binding_worker_restore::lock_binding() {
  lock_guard lock(surrogate_lock_);
  if (!surrogate) throw runtime_exception("Binding can not be locked for sync");
  return surrogate;
}

// ---- scheduled -----------------------------------------------------------------------------------

binding_worker_scheduled::~binding_worker_scheduled() { end_kind_thread(); }

// A task that is gone becomes null here instead of an exception, so the time queries answer 0 and
// the thread keeps its normal polling pace.
boost::shared_ptr<sync::binding> binding_worker_scheduled::task_if_enabled() {
  boost::shared_ptr<sync::binding> task;
  try {
    task = lock_binding();
  } catch (const runtime_exception&) {
    return nullptr;
  }
  return task->get_enabled() ? task : nullptr;
}

std::int64_t binding_worker_scheduled::get_next_occurence_time() {
  lock_guard lock(times_lock_);
  auto task = task_if_enabled();
  if (!task) return 0;
  const int result = task->get_last_sync_result();
  // The current time counts as due at once in `thread_proc`, so the run is resumed without waiting
  // for a schedule.
  if (result == result_stopped_to_resume) return current_time();
  const std::int64_t last = task->get_last_sync_time();
  std::int64_t next = earliest(task->get_schedules(), [&](schedule& s) { return s.get_next_occurence_time(last); });
  // With a last run at 10000 and a schedule giving 10600, the start moves to 11800; a schedule
  // giving 15000 is left alone.
  if (result == result_failed_again) next = std::max(next, last + 1800);
  return next;
}

std::int64_t binding_worker_scheduled::get_next_stop_time(bool& stop_delayed) {
  lock_guard lock(times_lock_);
  auto task = task_if_enabled();
  if (!task) return 0;
  const std::int64_t last = task->get_last_sync_time();
  boost::shared_ptr<schedule> chosen;
  const std::int64_t stop =
      earliest(task->get_schedules(), [&](schedule& s) { return s.get_next_stop_time(last); }, &chosen);
  // `stop_delayed` is written only when some schedule gave a stop time, so the caller must set it
  // beforehand.
  if (chosen) stop_delayed = chosen->get_daily_stop_delayed();
  return stop;
}

boost::shared_ptr<schedule> binding_worker_scheduled::get_next_schedule() {
  lock_guard lock(times_lock_);
  boost::shared_ptr<sync::binding> task;
  try {
    task = lock_binding();
  } catch (const runtime_exception&) {
    return {};
  }
  // With no schedule to ask, `thread_proc` skips the additional conditions, and an interrupted run
  // resumes whatever they say.
  if (task->get_last_sync_result() == result_stopped_to_resume) return {};
  const std::int64_t last = task->get_last_sync_time();
  boost::shared_ptr<schedule> chosen;
  earliest(task->get_schedules(), [&](schedule& s) { return s.get_next_occurence_time(last); }, &chosen);
  return chosen;
}

// The inner loop looks every 5 seconds for a start or stop that is due. The outer loop brings it
// back after a failure, once 30 seconds have passed.
void binding_worker_scheduled::thread_proc() {
  for (;;) {
    try {
      for (;;) {
        const std::int64_t next = get_next_occurence_time();
        if (next > 0 && current_time() >= next && !is_running()) {
          auto chosen = get_next_schedule();
          // When the conditions are not met nothing is recorded, so the same due start is tested
          // again on the next round.
          if (!chosen || chosen->check_additional_conditions()) start_guarded(win::path(), true);
        }
        if (is_running()) {
          // Only these states are subject to the schedule's stop time. Others, such as
          // `state_stop_requested`, fall through, so a run already told to stop is not told again.
          switch (get_state()) {
            case state_starting:
            case state_running:
            case state_paused:
            case state_waiting_for_user:
            case state_waiting_for_connection:
            case state_waiting_for_maintenance:
            case state_waiting_for_connections:
            case state_waiting_for_folder: {
              bool delayed = false;
              const std::int64_t stop = get_next_stop_time(delayed);
              if (stop > 0 && current_time() >= stop) {
                // Throws when the task is gone, which leads to the 30-second wait below; otherwise
                // the reference keeps the task alive through the stop.
                auto task = lock_binding();
                stop_sync(true, false, delayed, stop_reason_schedule);
                continue;
              }
              break;
            }
            default:
              break;
          }
        }
        sleep_seconds(5);
      }
    } catch (const boost::thread_interrupted&) {
      return;
    } catch (const std::exception&) {
      if (!nap(30)) return;
    }
  }
}

// ---- permanent -----------------------------------------------------------------------------------

binding_worker_permanent::~binding_worker_permanent() { end_kind_thread(); }

std::int64_t binding_worker_permanent::get_next_occurence_time() { return 0; }

boost::shared_ptr<vfs::directory_tracer> binding_worker_permanent::get_tracer(
    const boost::shared_ptr<vfs::directory>& folder) {
  // A null folder also ends up with no tracer, since the cast of a null pointer is null.
  auto traceable = boost::dynamic_pointer_cast<vfs::traceable_directory>(folder);
  return traceable ? traceable->create_tracer() : nullptr;
}

void binding_worker_permanent::enter(const win::path& path, std::int64_t due) {
  lock_guard lock(change_lock_);
  // A path has one due time and the latest entry wins: a fresh change (0) makes a waiting retry
  // due at once, and a failed run puts a path back by 30 seconds.
  changes_[path.parent_path()][path] = due;
}

void binding_worker_permanent::add_changes(const vfs::directory_tracer::tracer_list& changes) {
  for (const auto& change : changes) {
    if (change) enter(win::path(change->name), 0);
  }
}

// The run reports its path with the item name in front; the change map holds paths below the item.
void binding_worker_permanent::on_sync_finished(int result, const win::path& path, bool) {
  if (result != result_failed) return;
  win::path item_name;
  {
    lock_guard lock(change_lock_);
    item_name = item_name_;
  }
  enter(below_item(path, item_name), current_time() + 30);
}

std::optional<win::path> binding_worker_permanent::take_due_path() {
  lock_guard lock(change_lock_);
  const std::int64_t now = current_time();
  // Folders are tried in the map's path order, and the first with something due is answered,
  // whatever the due times. If only "a\x" is due, it is answered and "a\y" keeps its later time;
  // if both are due, the answer is "a".
  for (auto folder = changes_.begin(); folder != changes_.end(); ++folder) {
    std::vector<win::path> due;
    for (const auto& [item, time] : folder->second) {
      if (time <= now) due.push_back(item);
    }
    if (due.empty()) continue;
    if (due.size() == 1) {
      folder->second.erase(due.front());
      if (folder->second.empty()) changes_.erase(folder);
      return due.front();
    }
    // The folder's path is copied before the erase destroys it. Entries of this folder that are
    // not yet due are dropped along with the due ones.
    win::path whole = folder->first;
    changes_.erase(folder);
    return whole;
  }
  return std::nullopt;
}

binding_worker_permanent::change_map binding_worker_permanent::pending_changes() {
  lock_guard lock(change_lock_);
  return changes_;
}

// The traced folder is opened without creating it: a local folder that vanished must not come back
// empty, or the next full sync would delete the other side's copy.
std::vector<binding_worker_permanent::traced> binding_worker_permanent::set_up() {
  // Whatever can fail while opening the folders comes before the shared members are changed, so a
  // failed setup leaves the pending changes and the item name as they were.
  auto task = lock_binding();
  const win::path item_name = task->get_item_name();
  std::vector<traced> tracers;
  const win::path traced_path = task->get_src_path() / item_name;
  // The local provider opens any path; a missing folder must fail the setup instead.
  if (!utils::filesystem::exists(traced_path)) {
    throw runtime_exception("binding_worker_permanent::set_up(): The traced folder does not exist");
  }
  auto local_folder = vfs::local()->get_directory(traced_path, false);
  if (auto tracer = get_tracer(local_folder)) tracers.push_back({tracer, 0});
  auto other_folder = vfs::get_directory(task->get_dst_path() / item_name, true);
  if (auto tracer = get_tracer(other_folder)) tracers.push_back({tracer, 0});
  lock_guard lock(change_lock_);
  changes_.clear();
  item_name_ = item_name;
  return tracers;
}

void binding_worker_permanent::poll(std::vector<traced>& tracers) {
  win::path item_name;
  {
    lock_guard lock(change_lock_);
    item_name = item_name_;
  }
  // Read once per setup: a changed rate takes effect only when `poll` is entered again.
  const std::int64_t rate = lock_binding()->get_permanent_full_sync_rate();
  // The first full sync is due at once, so with a rate other than 0 it catches up on what happened
  // before the tracers were set up and on changes that `set_up` cleared.
  std::int64_t next_full = current_time();
  for (;;) {
    // Nothing is read or started while a run is under way; tracer changes are collected in a later
    // round.
    do {
      sleep_seconds(3);
    } while (is_running());
    const std::int64_t now = current_time();
    if (rate != 0 && now >= next_full) {
      start_guarded(win::path(), true);
      // Full syncs fall on multiples of the rate, not at a fixed distance from the last one. With
      // a rate of 300 and a time of 1000, the next is at 1000 - 100 + 300 = 1200.
      next_full = now - (now + rate) % rate + rate;
      continue;
    }
    // Changes lost by any tracer (its queue overflowed) can only be caught up by a full sync.
    bool lost = false;
    // Both sides are read even when the first has lost changes, so that each cursor moves on.
    for (auto& side : tracers) {
      std::int64_t cursor = side.cursor;
      bool flag = false;
      auto changes = side.tracer->get_changes(side.cursor, &cursor, false, &flag);
      side.cursor = cursor;
      if (changes) add_changes(*changes);
      lost = lost || flag;
    }
    if (lost) {
      start_guarded(win::path(), true);
      continue;
    }
    // One path is started per round, with the item name put back in front, the reverse of
    // `below_item`. The other due paths wait in the map.
    if (auto path = take_due_path()) start_guarded(item_name / *path, false);
  }
}

void binding_worker_permanent::thread_proc() {
  for (;;) {
    // Made anew in each round: after a failed `poll` the old tracers and their cursors are
    // discarded and both folders are opened again.
    std::vector<traced> tracers;
    try {
      tracers = set_up();
    } catch (const boost::thread_interrupted&) {
      return;
    } catch (const std::exception&) {
      if (!nap(30)) return;
      continue;
    }
    try {
      poll(tracers);
    } catch (const boost::thread_interrupted&) {
      return;
    } catch (const std::exception&) {
      if (!nap(30)) return;
    }
  }
}

// ---- the factory ---------------------------------------------------------------------------------

boost::shared_ptr<binding_worker> make_binding_worker(int mode, int type, boost::weak_ptr<sync::binding> task,
                                                      boost::shared_ptr<binding_impl::activate_extra_parameters> parameters) {
  // The type is looked at before the mode, so a restore with mode 1 still gets the restore kind.
  // The parameters are used by that kind alone.
  boost::shared_ptr<binding_worker_kind> worker;
  if (type == sync::binding::restore) {
    worker = boost::make_shared<binding_worker_restore>(task, parameters);
  } else if (mode == 1) {
    worker = boost::make_shared<binding_worker_scheduled>(task);
  } else if (mode == 2) {
    worker = boost::make_shared<binding_worker_permanent>(task);
  } else {
    worker = boost::make_shared<binding_worker_manual>(task);
  }
  // Started only now that the worker is fully built and owned by a shared pointer: the thread
  // calls the virtual `thread_proc` and shares ownership of the worker.
  worker->start();
  return worker;
}

}  // namespace quillmere::sync
