// utils::thread_pool<T>: a few worker threads that run jobs (a function and its parameter record)
// with a bounded hand-over and the first job error reported to the caller.
#pragma once
// Users call, in this order: construct, enqueue once per job, wait, destroy. When enqueue or wait
// throws, the user lets the exception propagate and the destructor ends the workers.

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
  explicit thread_pool(int n) : running(n), free_workers(n) {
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
        worker_free.notify_one();
      }
    } catch (const boost::thread_interrupted&) {
      // ends like a worker that ran out of jobs
    }
    boost::lock_guard<boost::mutex> guard(mutex);
    --running;
    worker_free.notify_one();
  }

  void stop() {
    threads.interrupt_all();
    threads.join_all();
  }

  std::list<std::pair<job_function, T>> queue;
  boost::condition_variable job_available;
  boost::condition_variable worker_free;
  std::exception_ptr first_error;
  boost::thread_group threads;
  boost::mutex mutex;
  int running;
  bool finishing = false;
  int free_workers;
};

}  // namespace utils
