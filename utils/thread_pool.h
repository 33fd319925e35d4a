// utils::thread_pool<T>: a few worker threads that run jobs (a function and its parameter record)
// with a bounded hand-over and the first job error reported to the caller.
#pragma once
// Users call, in this order: construct, enqueue once per job, wait, destroy. When enqueue or wait
// throws, the user lets the exception propagate and the destructor ends the workers.
// Users whose jobs queue further jobs call try_enqueue instead, which never blocks, and wait_idle
// before wait.

#include <boost/chrono.hpp>
#include <boost/function.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <exception>
#include <list>
#include <stdexcept>
#include <utility>

namespace utils {

template <class T>
class thread_pool {
 public:
  // The job fills the error slot when the batch must see its failure.
  using job_function = boost::function<void(T, std::exception_ptr*)>;

  // Starts n workers; a thread that cannot start throws boost::thread_resource_error after the
  // workers already started have been stopped. A pool of 0 workers is only waited for.
  explicit thread_pool(int n) : running(n), free_workers(n), workers(n) {
    try {
      for (int i = 0; i < n; ++i) threads.create_thread([this] { worker(); });
    } catch (...) {
      stop();
      throw;
    }
  }

  virtual ~thread_pool() { stop(); }

  thread_pool(const thread_pool&) = delete;
  thread_pool& operator=(const thread_pool&) = delete;

  // Returns once a worker is reserved for the job; while every worker is busy it waits. The first
  // error of any job is rethrown here instead.
  void enqueue(job_function function, T params) {
    boost::unique_lock<boost::mutex> guard(mutex);
    if (free_workers >= 1 && first_error) std::rethrow_exception(first_error);
    while (free_workers < 1) {
      worker_free.wait(guard);
      if (first_error) std::rethrow_exception(first_error);
    }
    --free_workers;
    queue.emplace_back(std::move(function), std::move(params));
    job_available.notify_one();
  }

  // Queues the job only while fewer jobs than workers are queued or running (a job counts from
  // being queued until it has run), and not once the pool is finishing; false at once otherwise.
  // The first error of any job is rethrown here instead.
  bool try_enqueue(job_function function, T params) {
    boost::lock_guard<boost::mutex> guard(mutex);
    if (first_error) std::rethrow_exception(first_error);
    if (finishing || free_workers < 1) return false;
    --free_workers;
    queue.emplace_back(std::move(function), std::move(params));
    ++jobs_queued;
    if (workers - free_workers > peak_outstanding_jobs) peak_outstanding_jobs = workers - free_workers;
    job_available.notify_one();
    job_queued.notify_all();
    return true;
  }

  // Returns once nothing is queued or running and no job has been queued for `quiet`; while jobs
  // run it looks again every `poll` or whenever one ends. An interruption point.
  void wait_idle(boost::chrono::milliseconds quiet,
                 boost::chrono::milliseconds poll = boost::chrono::milliseconds(500)) {
    boost::unique_lock<boost::mutex> guard(mutex);
    for (;;) {
      if (free_workers >= running && queue.empty()) {
        const unsigned long long seen = jobs_queued;
        if (!job_queued.wait_for(guard, quiet, [&] { return jobs_queued != seen; })) return;
      } else {
        worker_free.wait_for(guard, poll);
      }
    }
  }

  // Interrupts every worker: one waiting for work ends at once, one in a job at its next
  // interruption point.
  void interrupt_all() { threads.interrupt_all(); }

  // The most jobs that were queued or running at one time.
  int peak_outstanding() const {
    boost::lock_guard<boost::mutex> guard(mutex);
    return peak_outstanding_jobs;
  }

  // Lets the workers finish the queued jobs and end. The first job error is rethrown as soon as it
  // is seen, without waiting for the jobs still running (the destructor stops them).
  void wait() {
    {
      boost::unique_lock<boost::mutex> guard(mutex);
      finishing = true;
      job_available.notify_all();
      while (running > 0) {
        worker_free.wait_for(guard, boost::chrono::milliseconds(500));
        if (first_error) std::rethrow_exception(first_error);
      }
      if (first_error) std::rethrow_exception(first_error);
    }
    threads.interrupt_all();
    threads.join_all();
  }

 private:
  void worker() {
    try {
      for (;;) {
        std::pair<job_function, T> job;
        {
          boost::unique_lock<boost::mutex> guard(mutex);
          if (finishing && queue.empty()) break;
          while (queue.empty()) {
            job_available.wait(guard);
            if (finishing && queue.empty()) break;
          }
          if (queue.empty()) break;
          job = std::move(queue.front());
          queue.pop_front();
        }
        std::exception_ptr error;
        try {
          if (!job.first) throw boost::bad_function_call();
          job.first(std::move(job.second), &error);
        } catch (const boost::thread_interrupted&) {
          throw;
        } catch (const std::exception& e) {
          // The class of the failure does not survive the pool; its text does.
          error = std::make_exception_ptr(std::runtime_error(e.what()));
        }
        boost::lock_guard<boost::mutex> guard(mutex);
        if (!first_error) first_error = error;
        ++free_workers;
        worker_free.notify_all();
      }
    } catch (const boost::thread_interrupted&) {
      // ends like a worker that ran out of jobs
    }
    boost::lock_guard<boost::mutex> guard(mutex);
    --running;
    worker_free.notify_all();
  }

  void stop() {
    threads.interrupt_all();
    threads.join_all();
  }

  std::list<std::pair<job_function, T>> queue;
  boost::condition_variable job_available;
  boost::condition_variable worker_free;
  boost::condition_variable job_queued;
  std::exception_ptr first_error;
  boost::thread_group threads;
  mutable boost::mutex mutex;
  int running;
  bool finishing = false;
  int free_workers;
  const int workers;
  unsigned long long jobs_queued = 0;
  int peak_outstanding_jobs = 0;
};

}  // namespace utils
