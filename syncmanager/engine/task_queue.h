// The run's task queue and its executors: a fixed set of threads, each running one item task at a
// time, with no backlog, so the tree walk is held until an executor takes its task.
#pragma once

#include <deque>
#include <exception>
#include <list>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <boost/weak_ptr.hpp>

#include "syncmanager/engine/binding.h"
#include "syncmanager/engine/task_impl.h"

namespace quillmere::sync {

class sync_stat;

// How an executor reports back. Executors call it from their own threads.
class task_executor_callback {
 public:
  virtual void on_task_finished(boost::shared_ptr<task_impl> item_task) = 0;
  virtual void on_task_exception(boost::shared_ptr<task_impl> item_task, std::exception_ptr error) = 0;
  // Each asks whether to run again a task that failed with the matching network error.
  virtual bool on_couldnt_connect(boost::shared_ptr<task_impl> item_task) = 0;
  virtual bool on_server_maintenance(boost::shared_ptr<task_impl> item_task) = 0;
  virtual bool on_too_many_connections(boost::shared_ptr<task_impl> item_task) = 0;
  virtual bool on_folder_busy(boost::shared_ptr<task_impl> item_task) = 0;

 protected:
  ~task_executor_callback() = default;
};

// What a queue's waits wait on. An executor holds it too and signals it once it is free, after it
// let go of its task and of the queue: a waiter that goes on then never meets either still being
// destroyed on the executor's thread.
struct queue_signal {
  boost::mutex lock;
  boost::condition_variable changed;
  // The tasks a walk holds out while every executor is busy, in the walk's order. Each executor
  // that becomes free takes the first itself, so it never waits for the walk's thread to be
  // scheduled again; the walk is held until all are taken (there is no backlog: only the tasks of
  // one hand-over, and only while its walk waits in it).
  std::deque<boost::shared_ptr<task_impl>> offered;
};

// Runs one task at a time on a thread of its own, started with the first task.
class task_executor {
 public:
  explicit task_executor(boost::weak_ptr<task_executor_callback> callback,
                         boost::shared_ptr<queue_signal> freed = boost::shared_ptr<queue_signal>());
  // Cancels and waits for the current task, then ends the thread.
  virtual ~task_executor();
  task_executor(const task_executor&) = delete;
  task_executor& operator=(const task_executor&) = delete;

  // Throws task_executor_busy_exception "Task executor busy" while it holds a task.
  void execute(boost::shared_ptr<task_impl> item_task);
  // Cancels the current task; without `no_wait`, waits until it has ended.
  void cancel(bool no_wait);
  // The task it holds, empty when idle. It is busy until the outcome has been reported.
  boost::shared_ptr<task_impl> current_task();

 private:
  // What the thread works with; the thread holds it too, so an executor released on its own thread
  // (the last owner of the queue may be an executor) never leaves the thread without it.
  struct shared_state {
    boost::weak_ptr<task_executor_callback> callback;
    boost::shared_ptr<queue_signal> freed;
    boost::mutex lock;
    boost::shared_ptr<task_impl> current;
    boost::condition_variable handed_over;
    boost::condition_variable done;
  };
  static void thread_procedure(boost::shared_ptr<shared_state> state);

  boost::shared_ptr<shared_state> state_;
  boost::thread thread_;
};

class task_queue : public task_executor_callback, public boost::enable_shared_from_this<task_queue> {
 public:
  // A maximum below 1 counts as 1: a queue without executors would hold the walk for ever.
  task_queue(boost::shared_ptr<binding> owner, boost::shared_ptr<sync_stat> stat, int maximum);
  // Cancels what runs and waits for it.
  virtual ~task_queue();
  task_queue(const task_queue&) = delete;
  task_queue& operator=(const task_queue&) = delete;

  // Hands the task to an idle executor, waiting for one as long as it takes.
  virtual void add_task(boost::shared_ptr<task_impl> item_task);
  // Hands over tasks a walk made ahead, in their order: each to an idle executor or to the first
  // to become free. Returns once every one has been taken; a critical error of the run withdraws
  // the ones not taken yet (they never run), as does an interruption of the wait, which passes on.
  void add_tasks(const std::vector<boost::shared_ptr<task_impl>>& item_tasks);
  virtual task_list get_tasks();
  virtual std::vector<boost::shared_ptr<task>> get_running_tasks();
  // Asks every running task to cancel; without `no_wait`, waits until no executor is busy.
  virtual void cancel(bool no_wait);
  // Waits until no executor is busy.
  virtual void wait();

  void on_task_finished(boost::shared_ptr<task_impl> item_task) override;
  void on_task_exception(boost::shared_ptr<task_impl> item_task, std::exception_ptr error) override;
  bool on_couldnt_connect(boost::shared_ptr<task_impl> item_task) override;
  bool on_server_maintenance(boost::shared_ptr<task_impl> item_task) override;
  bool on_too_many_connections(boost::shared_ptr<task_impl> item_task) override;
  bool on_folder_busy(boost::shared_ptr<task_impl> item_task) override;

  int get_maximum() const { return maximum_; }

 private:
  int busy_executors();
  void wait_until_idle(boost::unique_lock<boost::mutex>& guard);
  bool ask_user(int kind);
  void withdraw_offered();

  boost::shared_ptr<sync_stat> stat_;
  const int maximum_;
  boost::shared_ptr<queue_signal> signal_;
  boost::mutex& lock_;
  boost::condition_variable& changed_;
  std::list<boost::shared_ptr<task_executor>> executors_;
  boost::shared_ptr<binding> binding_;
};

}  // namespace quillmere::sync
