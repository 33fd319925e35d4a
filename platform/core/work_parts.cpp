// The process's worker threads and the parts they take from callers.
#include "platform/core/work_parts.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace win::detail {
namespace {

// One caller's parts. Whoever takes an index runs that part; the caller waits until all have run.
struct batch {
  const std::function<void(std::size_t)>* part = nullptr;
  std::size_t parts = 0;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t finished = 0;
  std::exception_ptr error;

  bool exhausted() const { return next.load(std::memory_order_relaxed) >= parts; }

  // Runs parts until none is left to take. Once every index is taken, `part` is never touched
  // again, so the caller's function may be gone while a worker still holds the batch.
  void work() {
    for (;;) {
      const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= parts) return;
      std::exception_ptr thrown;
      try {
        (*part)(index);
      } catch (...) {
        thrown = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex);
      if (thrown && !error) error = thrown;
      if (++finished == parts) all_done.notify_all();
    }
  }
};

}  // namespace

// A batch of one part that owns its function, since its starter does not wait at the start.
struct started_batch : batch {
  std::function<void(std::size_t)> owned;

  // Takes the part so that nobody runs it; false when someone already took it.
  bool drop() {
    if (next.fetch_add(1, std::memory_order_relaxed) >= parts) return false;
    std::lock_guard<std::mutex> lock(mutex);
    ++finished;
    all_done.notify_all();
    return true;
  }

  // Waits until whoever took the part has run it, and hands over what it threw.
  std::exception_ptr wait() {
    std::unique_lock<std::mutex> lock(mutex);
    all_done.wait(lock, [&] { return finished == parts; });
    return std::move(error);
  }
};

namespace {

class workers {
 public:
  explicit workers(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      try {
        std::thread(&workers::serve, this).detach();
        ++started_;
      } catch (const std::system_error&) {
        break;  // fewer workers; callers take the parts left
      }
    }
  }

  std::size_t started() const { return started_; }

  void offer(const std::shared_ptr<batch>& work) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(work);
    }
    if (work->parts > 2)
      wanted_.notify_all();
    else
      wanted_.notify_one();
  }

 private:
  [[noreturn]] void serve() {
    for (;;) {
      std::shared_ptr<batch> work;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wanted_.wait(lock, [this] { return !queue_.empty(); });
        work = queue_.front();
        // A batch leaves the queue once its last part is taken; until then other workers join it.
        if (work->exhausted()) {
          queue_.pop_front();
          continue;
        }
      }
      work->work();
    }
  }

  std::mutex mutex_;
  std::condition_variable wanted_;
  std::deque<std::shared_ptr<batch>> queue_;
  std::size_t started_ = 0;
};

// A forked child has none of the parent's threads: its callers run their parts alone.
std::atomic<bool> forked_child{false};

workers* the_workers() {
  // Kept for the life of the process: the threads are detached and may still wait on it at exit.
  static workers* const made = [] {
    ::pthread_atfork(nullptr, nullptr, [] { forked_child.store(true); });
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    return new workers(processors - 1);
  }();
  return made;
}

workers* workers_at_hand() {
  workers* pool = forked_child.load() ? nullptr : the_workers();
  return pool != nullptr && pool->started() != 0 ? pool : nullptr;
}

}  // namespace

started_part::started_part(std::function<void()> part) : work_(std::make_shared<started_batch>()) {
  work_->owned = [run = std::move(part)](std::size_t) { run(); };
  work_->part = &work_->owned;
  work_->parts = 1;
  if (workers* pool = workers_at_hand()) pool->offer(work_);
}

started_part::~started_part() {
  if (!finished_ && !work_->drop()) work_->wait();
}

void started_part::finish() {
  finished_ = true;
  work_->work();
  if (std::exception_ptr error = work_->wait()) std::rethrow_exception(error);
}

std::size_t worker_count() { return the_workers()->started(); }

void run_parts(std::size_t parts, const std::function<void(std::size_t)>& part) {
  if (parts == 0) return;
  workers* pool = workers_at_hand();
  if (parts == 1 || pool == nullptr) {
    std::exception_ptr error;
    for (std::size_t i = 0; i < parts; ++i) {
      try {
        part(i);
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
    if (error) std::rethrow_exception(error);
    return;
  }
  auto work = std::make_shared<batch>();
  work->part = &part;
  work->parts = parts;
  pool->offer(work);
  work->work();
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(work->mutex);
    work->all_done.wait(lock, [&] { return work->finished == parts; });
    // Taken out under the lock: a worker may drop the batch last, and must not drop the error too.
    error = std::move(work->error);
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace win::detail
