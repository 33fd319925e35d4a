// The task queue and its executors: hand-over without backlog, retries of network failures the
// binding agrees to, and the outcome of each task passed to the run's statistics.
#include "syncmanager/engine/task_queue.h"

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include "client/vfs/exceptions.h"
#include "syncmanager/db/sync_exceptions.h"
#include "syncmanager/engine/sync_context.h"
#include "utils/thread_end.h"

namespace quillmere::sync {

namespace {

// Every wait looks again at least this often: a notification can come before the waiter waits.
const boost::chrono::milliseconds poll(250);

using callback_ptr = boost::shared_ptr<task_executor_callback>;
using question = bool (task_executor_callback::*)(boost::shared_ptr<task_impl>);

// Asks the queue whether to run the task again; a queue that is gone cannot agree.
bool retry_agreed(const boost::weak_ptr<task_executor_callback>& callback, question ask,
                  const boost::shared_ptr<task_impl>& item_task) {
  callback_ptr queue = callback.lock();
  return queue && (queue.get()->*ask)(item_task);
}

void send_event(const boost::shared_ptr<task_impl>& item_task, int event) {
  // A host that fails to hear an event must not end the executor's thread.
  try {
    item_task->notify_event(event);
  } catch (const std::exception&) {
  }
}

}  // namespace

// ---- executor ------------------------------------------------------------------------------------

task_executor::task_executor(boost::weak_ptr<task_executor_callback> callback, boost::shared_ptr<queue_signal> freed)
    : state_(boost::make_shared<shared_state>()) {
  state_->callback = std::move(callback);
  state_->freed = std::move(freed);
}

task_executor::~task_executor() {
  try {
    cancel(false);
  } catch (...) {
  }
  try {
    thread_.interrupt();
    // Released by its own thread, it ends at its next wait.
    utils::finish_thread(thread_);
  } catch (...) {
  }
}

void task_executor::execute(boost::shared_ptr<task_impl> item_task) {
  boost::unique_lock<boost::mutex> guard(state_->lock);
  if (state_->current) throw task_executor_busy_exception("Task executor busy");
  if (!thread_.joinable()) thread_ = boost::thread(&task_executor::thread_procedure, state_);
  state_->current = std::move(item_task);
  // Told once the lock is free, so the executor does not wake into a lock still held.
  guard.unlock();
  state_->handed_over.notify_all();
}

void task_executor::cancel(bool no_wait) {
  boost::unique_lock<boost::mutex> guard(state_->lock);
  auto item_task = state_->current;
  if (!item_task) return;
  item_task->cancel();
  if (no_wait) return;
  // A task that ended without reaching a cancelled status (a warning, say) ends the wait once its
  // executor has let it go; otherwise the wait could never end.
  while (item_task->get_status() <= cancel_requested && state_->current == item_task) state_->done.wait_for(guard, poll);
}

boost::shared_ptr<task_impl> task_executor::current_task() {
  boost::unique_lock<boost::mutex> guard(state_->lock);
  return state_->current;
}

void task_executor::thread_procedure(boost::shared_ptr<shared_state> state) {
  for (;;) {
    boost::shared_ptr<task_impl> item_task;
    {
      boost::unique_lock<boost::mutex> guard(state->lock);
      while (!state->current) state->handed_over.wait_for(guard, poll);
      item_task = state->current;
    }
    send_event(item_task, event_task_started);
    std::exception_ptr kept;
    try {
      for (;;) {
        try {
          item_task->run();
          break;
        } catch (const vfs::couldnt_connect_to_server_exception&) {
          if (!retry_agreed(state->callback, &task_executor_callback::on_couldnt_connect, item_task)) throw;
        } catch (const vfs::server_on_maintenance_exception&) {
          if (!retry_agreed(state->callback, &task_executor_callback::on_server_maintenance, item_task)) throw;
        } catch (const vfs::too_many_connections_exception&) {
          if (!retry_agreed(state->callback, &task_executor_callback::on_too_many_connections, item_task)) throw;
        } catch (const vfs::folder_busy_exception&) {
          if (!retry_agreed(state->callback, &task_executor_callback::on_folder_busy, item_task)) throw;
        }
        // A cancel that came while the user was asked ends the task here.
        item_task->interruption_point();
      }
    } catch (const vfs::algorithm_cancel_exception&) {
      item_task->set_status(cancelled, std::string());
      kept = std::current_exception();
    } catch (const std::exception&) {
      kept = std::current_exception();
    }
    send_event(item_task, event_task_finished);
    state->done.notify_all();
    {
      // The queue may be released by another thread meanwhile; holding it here may make this thread
      // its last owner, which the executor's destructor allows for.
      callback_ptr queue = state->callback.lock();
      if (queue) {
        try {
          if (kept)
            queue->on_task_exception(item_task, kept);
          else
            queue->on_task_finished(item_task);
        } catch (...) {
        }
      }
      boost::shared_ptr<task_impl> released;
      {
        boost::unique_lock<boost::mutex> guard(state->lock);
        released.swap(state->current);
      }
      // This thread's own references go before the waiters hear the executor is free (the first
      // notice, in the outcome above, could come before it was): a waiter that then ends the run
      // must not meet the task, or the queue, still being destroyed here.
      kept = nullptr;
      item_task.reset();
      released.reset();
      queue.reset();
    }
    state->done.notify_all();
    if (state->freed) {
      // Taking the lock once is enough for a waiter between its look and its wait to be waiting now;
      // the notice goes out after it is let go, so the waiter does not wake into a lock still held.
      // A task a walk holds out is taken here, under the queue's lock (the order add_task takes the
      // two locks in), unless the walk has handed this executor a task of its own meanwhile, which
      // must not be overwritten. The walk waits for the last of its tasks to be taken, and every
      // other waiter for a free executor: taking one that is not the last wakes nobody, so the walk
      // is not scheduled once for every task only to look and sleep again.
      bool tell = true;
      {
        boost::unique_lock<boost::mutex> guard(state->freed->lock);
        auto& offered = state->freed->offered;
        if (!offered.empty()) {
          boost::unique_lock<boost::mutex> own(state->lock);
          if (!state->current) {
            state->current = std::move(offered.front());
            offered.pop_front();
            tell = offered.empty();
          }
        }
      }
      if (tell) state->freed->changed.notify_all();
    }
  }
}

// ---- queue ---------------------------------------------------------------------------------------

task_queue::task_queue(boost::shared_ptr<binding> owner, boost::shared_ptr<sync_stat> stat, int maximum)
    : stat_(std::move(stat)),
      maximum_(maximum < 1 ? 1 : maximum),
      signal_(boost::make_shared<queue_signal>()),
      lock_(signal_->lock),
      changed_(signal_->changed),
      binding_(std::move(owner)) {}

task_queue::~task_queue() {
  try {
    boost::unique_lock<boost::mutex> guard(lock_);
    for (auto& executor : executors_) executor->cancel(true);
    wait_until_idle(guard);
  } catch (...) {
  }
  executors_.clear();
}

void task_queue::add_task(boost::shared_ptr<task_impl> item_task) { add_tasks({std::move(item_task)}); }

void task_queue::add_tasks(const std::vector<boost::shared_ptr<task_impl>>& item_tasks) {
  boost::unique_lock<boost::mutex> guard(lock_);
  if (executors_.empty()) {
    boost::weak_ptr<task_executor_callback> self = boost::static_pointer_cast<task_executor_callback>(shared_from_this());
    for (int i = 0; i < maximum_; ++i) executors_.push_back(boost::make_shared<task_executor>(self, signal_));
  }
  auto& offered = signal_->offered;
  // Hands the first tasks held out to the executors idle at this look.
  const auto to_idle = [&] {
    for (auto& executor : executors_) {
      if (offered.empty()) return;
      if (executor->current_task()) continue;
      executor->execute(offered.front());
      offered.pop_front();
    }
  };
  offered.assign(item_tasks.begin(), item_tasks.end());
  to_idle();
  // The rest are held out for the executors to take as each becomes free, and the walk waits until
  // they have taken the last (or, should one be idle at a look without having taken one, hands it
  // over itself).
  try {
    while (!offered.empty()) {
      changed_.wait_for(guard, poll);
      if (stat_->has_critical()) offered.clear();
      to_idle();
    }
  } catch (...) {
    // An interrupted walk takes back the tasks nobody has taken yet.
    offered.clear();
    throw;
  }
}

task_list task_queue::get_tasks() {
  boost::unique_lock<boost::mutex> guard(lock_);
  task_list tasks;
  for (auto& executor : executors_)
    if (auto item_task = executor->current_task()) tasks.push_back(item_task);
  return tasks;
}

std::vector<boost::shared_ptr<task>> task_queue::get_running_tasks() {
  const auto tasks = get_tasks();
  return std::vector<boost::shared_ptr<task>>(tasks.begin(), tasks.end());
}

int task_queue::busy_executors() {
  int busy = 0;
  for (auto& executor : executors_)
    if (executor->current_task()) ++busy;
  return busy;
}

void task_queue::wait_until_idle(boost::unique_lock<boost::mutex>& guard) {
  while (busy_executors() != 0) changed_.wait_for(guard, poll);
}

void task_queue::cancel(bool no_wait) {
  boost::unique_lock<boost::mutex> guard(lock_);
  for (auto& executor : executors_) executor->cancel(true);
  if (!no_wait) wait_until_idle(guard);
}

void task_queue::wait() {
  boost::unique_lock<boost::mutex> guard(lock_);
  wait_until_idle(guard);
}

// The outcomes wake no one: the executor is still busy when it reports one, and every wait is for
// a free executor, which the executor announces once it has let go of the task. A wake here would
// only make the walk look at the executors and sleep again, once for every item. Nor do they take
// the queue's lock: the statistics keep their own, and a walk preempted while it held the queue's
// lock would hold up every executor reporting meanwhile.
void task_queue::on_task_finished(boost::shared_ptr<task_impl> item_task) { stat_->on_task_finished(item_task); }

void task_queue::on_task_exception(boost::shared_ptr<task_impl> item_task, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const vfs::critical_exception& critical) {
    stat_->set_critical(item_task, critical.what());
    withdraw_offered();
  } catch (const sync::critical_exception& critical) {
    stat_->set_critical(item_task, critical.what());
    withdraw_offered();
  } catch (const vfs::server_on_maintenance_exception&) {
    stat_->record_error(item_task->get_relative_path(), error);
  } catch (const vfs::algorithm_cancel_exception&) {
    stat_->on_task_finished(item_task);
  } catch (const vfs::fatal_transfer_exception&) {
    stat_->on_task_finished(item_task);
  } catch (const std::exception&) {
    stat_->record_error(item_task->get_relative_path(), error);
  }
}

// A critical error ends the run: tasks a walk holds out are not taken any more, and the walk, woken
// by the freed executor's notice, goes on to find the error.
void task_queue::withdraw_offered() {
  boost::unique_lock<boost::mutex> guard(lock_);
  signal_->offered.clear();
}

bool task_queue::ask_user(int kind) {
  auto owner = boost::dynamic_pointer_cast<binding_base>(binding_);
  return owner && owner->wait_for_interaction(kind, std::wstring(), -1);
}

bool task_queue::on_couldnt_connect(boost::shared_ptr<task_impl>) { return ask_user(2); }
bool task_queue::on_server_maintenance(boost::shared_ptr<task_impl>) { return ask_user(3); }
bool task_queue::on_too_many_connections(boost::shared_ptr<task_impl>) { return ask_user(4); }
bool task_queue::on_folder_busy(boost::shared_ptr<task_impl>) { return ask_user(5); }

}  // namespace quillmere::sync
