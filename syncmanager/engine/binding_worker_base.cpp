// The common part of every background worker: run control, questions to the user and the run body.
#include "syncmanager/engine/binding_worker_base.h"

#include <boost/chrono.hpp>
#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include "client/vfs/exceptions.h"
#include "syncmanager/engine/engine_clock.h"
#include "syncmanager/engine/item_state_impl.h"
#include "syncmanager/engine/logger.h"
#include "syncmanager/engine/schedule.h"
#include "syncmanager/engine/sync_context.h"
#include "syncmanager/engine/task_queue.h"
#include "syncmanager/engine/ui_feedback.h"

namespace quillmere::sync {

namespace {

using lock_guard = boost::unique_lock<boost::recursive_mutex>;

bool stopping(int state) {
  return state == binding_worker::state_stopping || state == binding_worker::state_stopping_to_resume ||
         state == binding_worker::state_stop_requested;
}

boost::shared_ptr<binding_base> base_of(const boost::shared_ptr<sync::binding>& task) {
  return boost::dynamic_pointer_cast<binding_base>(task);
}

}  // namespace

binding_worker_base::binding_worker_base(boost::weak_ptr<sync::binding> task) : binding(std::move(task)) {}

binding_worker_base::~binding_worker_base() {
  try {
    stop_sync(false, false, false, stop_reason_none);
  } catch (...) {
  }
}

// ---- run control ---------------------------------------------------------------------------------

void binding_worker_base::start() {}

void binding_worker_base::stop(bool force, bool no_wait, bool resume_later, int reason) {
  lock_guard lock(thread_lock);
  if (is_running() && !force) throw binding_busy_exception("Synchronization is in progress");
  stop_sync(no_wait, resume_later, false, reason);
}

std::int64_t binding_worker_base::get_next_stop_time(bool&) { return 0; }

void binding_worker_base::sync_all(bool) { start_sync(win::path(), true); }

void binding_worker_base::start_sync(const win::path& path, bool full) {
  lock_guard lock(thread_lock);
  if (is_running()) return;
  set_stop_sync_reason(stop_reason_none);
  if (run_thread && run_thread->joinable()) run_thread->join();
  // The run holds its worker, so a worker let go of meanwhile lives until its run has ended.
  boost::shared_ptr<binding_worker_base> self = shared_from_this();
  run_thread = boost::make_shared<boost::thread>([self, path, full] { self->run(path, full); });
}

void binding_worker_base::stop_sync(bool no_wait, bool resume_later, bool delayed, int reason) {
  lock_guard lock(thread_lock);
  if (!run_thread) return;
  if (run_thread->joinable()) {
    // The run's own thread may end up here when its task or worker goes with the run's last
    // reference: it cannot wait for itself.
    if (run_thread->get_id() == boost::this_thread::get_id()) {
      run_thread->detach();
      run_thread.reset();
      return;
    }
    if (!run_thread->try_join_for(boost::chrono::milliseconds(1))) {
      // The reason is in place before the run can see the stop, so the run stores it.
      set_stop_sync_reason(reason);
      const task_list tasks = running_tasks();
      {
        lock_guard state_guard(state_lock);
        const bool paused = state == state_paused;
        if (delayed) {
          set_state(state_stop_requested);
        } else {
          set_state(resume_later || paused ? state_stopping_to_resume : state_stopping);
          run_thread->interrupt();
        }
        // Paused item tasks would never end, and the run waits for them; a question waiting for
        // its answer is answered "no".
        if (paused) {
          for (const auto& item_task : tasks) item_task->set_paused(false);
        }
        answer_condition.notify_all();
        state_condition.notify_all();
      }
      if (no_wait) return;
      run_thread->join();
    }
  }
  run_thread.reset();
}

bool binding_worker_base::is_running() {
  lock_guard lock(thread_lock);
  if (!run_thread || !run_thread->joinable()) return false;
  if (run_thread->get_id() == boost::this_thread::get_id()) return true;
  return !run_thread->try_join_for(boost::chrono::milliseconds(1));
}

boost::shared_ptr<sync::binding> binding_worker_base::lock_binding() {
  lock_guard lock(binding_lock);
  auto task = binding.lock();
  if (!task) throw runtime_exception("Binding can not be locked for sync");
  return task;
}

int binding_worker_base::get_state() {
  lock_guard lock(state_lock);
  return state;
}

int binding_worker_base::get_stop_sync_reason() {
  lock_guard lock(state_lock);
  return stop_reason;
}

void binding_worker_base::set_stop_sync_reason(int reason) {
  lock_guard lock(state_lock);
  stop_reason = reason;
}

void binding_worker_base::set_state(int new_state) {
  lock_guard lock(state_lock);
  if (new_state == state) return;
  if (state == state_idle && (new_state == state_stopping || new_state == state_stopping_to_resume)) return;
  if ((state == state_stopping || state == state_stopping_to_resume) && new_state != state_idle) return;
  state = new_state;
  state_condition.notify_all();
  // A task that is going (its end stops this worker) hears nothing, but the state still changes:
  // the stop must reach the run.
  boost::shared_ptr<sync::binding> task;
  try {
    task = lock_binding();
  } catch (const runtime_exception&) {
    return;
  }
  if (auto owner = base_of(task)) owner->notify(ui_feedback::event_state_changed, boost::shared_ptr<sync::task>(), std::wstring());
}

void binding_worker_base::on_sync_finished(int, const win::path&, bool) {}

binding_worker_base::context_ptr binding_worker_base::current_context() {
  lock_guard lock(state_lock);
  return context;
}

bool binding_worker_base::stop_requested() {
  lock_guard lock(state_lock);
  return stopping(state);
}

// Taken before the state lock: the queue reports finished tasks to the task (which asks this
// worker's state) while it holds its own lock, so the queue's lock always comes first.
task_list binding_worker_base::running_tasks() {
  auto current = current_context();
  return current && current->queue ? current->queue->get_tasks() : task_list();
}

void binding_worker_base::pause(bool on) {
  auto current = current_context();
  if (!current || !current->queue) return;
  const task_list tasks = running_tasks();
  lock_guard lock(state_lock);
  // A stop under way is not undone by a pause: the run would hold its paused tasks for ever.
  if (stopping(state) || state == state_idle || state == state_starting) return;
  if (on && state != state_paused) {
    for (const auto& item_task : tasks) item_task->set_paused(true);
    set_state(state_paused);
  } else if (!on && state == state_paused) {
    for (const auto& item_task : tasks) item_task->set_paused(false);
    set_state(state_running);
  }
}

task_list binding_worker_base::get_sync_tasks() {
  auto current = current_context();
  return current && current->queue ? current->queue->get_tasks() : task_list();
}

int binding_worker_base::get_sync_progress() {
  auto current = current_context();
  if (!current || !current->get_stat() || !current->get_stat()->get_progress()) return 0;
  double sum = 0;
  return current->get_stat()->get_progress()->get_percent(sum);
}

progress_block binding_worker_base::get_sync_progress_info() {
  progress_block block{};
  if (auto current = current_context()) current->get_stat()->get_progress_info(block);
  return block;
}

std::wstring binding_worker_base::get_sync_progress_folder() {
  auto current = current_context();
  return current ? current->get_stat()->get_current_folder() : std::wstring();
}

void binding_worker_base::notify_event(int code) {
  if (!is_running()) return;
  if (auto current = current_context()) current->get_stat()->log_notification(code);
}

// ---- questions to the user -------------------------------------------------------------------

void binding_worker_base::do_user_interaction(unsigned char given) {
  lock_guard lock(state_lock);
  answer = given;
  ++answers_given;
  answer_condition.notify_all();
}

bool binding_worker_base::keep_waiting(int kind) {
  const std::int64_t now = current_time();
  auto found = wait_periods.find(kind);
  if (found == wait_periods.end()) {
    found = wait_periods.emplace(kind, std::make_pair(now, now)).first;
  } else if (now - found->second.second > wait_gap_seconds) {
    found->second.first = now;  // a new streak
  }
  found->second.second = now;
  if (now - found->second.first <= wait_limit_seconds) return true;
  wait_periods.erase(found);
  return false;
}

bool binding_worker_base::ask_user(int kind, const std::wstring& relative_path, int timeout) {
  auto task = lock_binding();
  lock_guard lock(state_lock);
  auto current = context;
  if (!current) return false;
  if (task->get_type() == sync::binding::save_as && (kind == question_key_required || kind == question_key_not_set))
    return false;
  // A stop asked for meanwhile stands: the question would turn the state back into a waiting one.
  if (stopping(state)) return false;
  if (kind == question_key_required || kind == question_key_not_set) {
    set_state(state_waiting_for_user);
  } else if (kind >= question_no_connection && kind <= question_folder_busy) {
    if (!keep_waiting(kind)) return false;
    set_state(state_waiting_for_connection + kind - question_no_connection);
  }
  auto handler = current->handler_;
  const std::uint64_t seen = answers_given;
  // The host may answer on this very thread, or call back into the task from another one.
  lock.unlock();
  const unsigned char asked = handler ? handler->ask(kind, relative_path) : 0;
  lock.lock();
  if (stopping(state)) return false;
  if (asked == 0) {
    set_state(state_running);
    return false;
  }
  bool timed_out = false;
  if (asked == 1) {
    const auto answered = [&] { return answers_given != seen || stopping(state); };
    if (timeout < 0) {
      answer_condition.wait(lock, answered);
    } else {
      timed_out = !answer_condition.wait_for(lock, boost::chrono::milliseconds(timeout), answered);
    }
  }
  if (stopping(state)) return false;
  const unsigned char given = answer;
  if (kind == question_key_required || kind == question_key_not_set) {
    lock.unlock();
    if (handler) {
      if (!timed_out && given == 0) {
        handler->request_password(kind, relative_path);
      } else {
        handler->request_timed_out(kind, relative_path);
      }
    }
    lock.lock();
    if (stopping(state)) return false;
  }
  set_state(state_running);
  return true;
}

// ---- the run -----------------------------------------------------------------------------------

void binding_worker_base::create_context(const boost::shared_ptr<sync::binding>& task) {
  auto made = boost::make_shared<sync_context>(task);
  {
    lock_guard lock(state_lock);
    context = made;
    wait_periods.clear();
  }
  if (auto owner = base_of(task)) {
    owner->set_last_sync_transferred_bytes_src(0);
    owner->set_last_sync_transferred_bytes_dst(0);
  }
}

void binding_worker_base::finish_run(bool wait_for_tasks) {
  context_ptr finished;
  {
    lock_guard lock(state_lock);
    finished.swap(context);
  }
  auto task = lock_binding();
  auto owner = base_of(task);
  if (finished) {
    // The tasks end first, so the bytes they moved while the run let them finish are counted.
    finished->finish(wait_for_tasks);
    // What the run recorded is committed at its end or stop, not only at the batch's next count
    // or timer; a failure leaves it to the batch's next commit.
    try {
      commit_item_states(task);
    } catch (const std::exception&) {
    }
    try {
      progress_block block{};
      finished->get_stat()->get_progress_info(block);
      if (owner) {
        owner->set_last_sync_transferred_bytes_src(block[3]);
        owner->set_last_sync_transferred_bytes_dst(block[2]);
      }
    } catch (const std::exception&) {
    }
  }
  try {
    if (owner) owner->reset_type_to_backup();
  } catch (const std::exception& error) {
    throw std::runtime_error(error.what());
  }
}

void binding_worker_base::abort_run() { finish_run(false); }

void binding_worker_base::count_failures(const boost::shared_ptr<sync::binding>& task, int result,
                                         std::int64_t processed) {
  if (task->get_mode() != 1) return;
  const schedule_list schedules = task->get_schedules();
  if (schedules.empty() || schedules.front()->get_type() != 0) return;
  if (result == result_failed && processed == 0) {
    const int count = task->get_prev_errors_count() + 1;
    task->set_prev_errors_count(count);
    if (count > 10 && task->get_type() != sync::binding::save_as) {
      if (auto owner = base_of(task)) owner->set_last_sync_result(result_failed_again);
    }
  } else {
    task->set_prev_errors_count(0);
  }
}

void binding_worker_base::run(const win::path& requested, bool full) {
  boost::this_thread::disable_interruption setup;
  boost::shared_ptr<sync::binding> task;
  try {
    task = lock_binding();
    auto owner = base_of(task);
    create_context(task);
    const win::path path = requested.empty() ? task->get_item_name() : requested;
    if (owner) owner->set_last_sync_time(current_time());
    run_src_path = task->get_src_path();
    set_state(state_starting);
    set_state(state_running);
    auto current = current_context();
    auto stat = current->get_stat();

    bool walk_aborted = false;
    bool key_asked = false;
    bool stopped = false;
    bool wait_for_tasks = false;
    try {
      boost::this_thread::restore_interruption interruptible(setup);
      for (bool repeat = true; repeat;) {
        repeat = false;
        try {
          try {
            walk(task, current, path, full);
            current->queue->wait();
            if (stat->has_critical()) throw critical_exception(stat->get_critical_text());
          } catch (const vfs::encryption_key_required_exception&) {
            if (key_asked) throw;
            key_asked = true;
            if (!ask_user(question_key_required, path.wstring(), -1)) throw;
            repeat = true;
          } catch (const vfs::encryption_key_not_set_exception&) {
            // A task whose item lies inside a secure folder meets the locked folder here, at its
            // top, not at an entry below: the question is the same one an entry puts.
            if (key_asked) throw;
            key_asked = true;
            if (!ask_user(question_key_not_set, path.wstring(), -1)) throw;
            repeat = true;
          } catch (const vfs::couldnt_connect_to_server_exception&) {
            if (!ask_user(question_no_connection, path.wstring(), -1)) throw;
            repeat = true;
          } catch (const vfs::server_on_maintenance_exception&) {
            if (!ask_user(question_maintenance, path.wstring(), -1)) throw;
            repeat = true;
          } catch (const vfs::too_many_connections_exception&) {
            if (!ask_user(question_too_many_connections, path.wstring(), -1)) throw;
            repeat = true;
          } catch (const vfs::folder_busy_exception&) {
            if (!ask_user(question_folder_busy, path.wstring(), -1)) throw;
            repeat = true;
          }
        } catch (const vfs::item_not_found_exception&) {
          if (!requested.empty()) {
            current->queue->wait();
          } else {
            stat->record_error(path, std::current_exception());
            current->queue->cancel(false);
          }
          walk_aborted = true;
        } catch (const binding_thread_interrupted&) {
          throw;
        } catch (const std::exception&) {
          stat->record_error(path, std::current_exception());
          current->queue->cancel(false);
          walk_aborted = true;
        }
      }
    } catch (const binding_thread_interrupted&) {
      stopped = true;
      wait_for_tasks = true;
    } catch (const boost::thread_interrupted&) {
      stopped = true;
    }

    if (!stopped) {
      const auto counters = stat->get_counters();
      int result = result_succeeded;
      if (counters.errors != 0) {
        result = walk_aborted ? result_failed : result_finished_with_errors;
      } else if (counters.warning_tasks != 0 || counters.warnings != 0) {
        result = result_succeeded_with_warnings;
      }
      on_sync_finished(result, path, full);
      if (owner) owner->set_last_sync_result(result);
    } else {
      if (owner) owner->set_last_sync_result(get_state() == state_stopping_to_resume ? result_stopped_to_resume : result_stopped);
      task->set_last_stop_sync_reason(get_stop_sync_reason());
    }
    count_failures(task, task->get_last_sync_result(), stat->get_counters().processed_items);
    finish_run(wait_for_tasks);
    set_state(state_idle);
  } catch (...) {
    try {
      set_state(state_stopping);
    } catch (...) {
    }
    try {
      abort_run();
      if (auto owner = base_of(task)) owner->set_last_sync_result(result_failed);
    } catch (...) {
    }
    try {
      set_state(state_idle);
    } catch (...) {
    }
  }
  // Whatever the run held of its task goes before the thread ends; the task may go with it, and
  // with the task this worker (the thread's own reference keeps it until the very end).
  task.reset();
}

}  // namespace quillmere::sync
