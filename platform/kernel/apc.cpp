// Per-thread call queues and the alertable sleep that runs them.
#include "platform/kernel/apc.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/kernel/alertable_waits.h"

namespace win {

class apc_queue {
 public:
  std::mutex lock;
  std::condition_variable queued;
  std::deque<std::function<void()>> calls;
  bool open = true;
};

namespace {

// Closes the thread's queue when the thread ends, so later calls are refused rather than kept.
struct queue_holder {
  std::shared_ptr<apc_queue> queue = std::make_shared<apc_queue>();
  ~queue_holder() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard guard(queue->lock);
      queue->open = false;
      dropped.swap(queue->calls);
    }
  }
};

thread_local queue_holder this_thread_queue;

}  // namespace

std::shared_ptr<apc_queue> current_apc_queue() { return this_thread_queue.queue; }

bool queue_apc(const std::shared_ptr<apc_queue>& queue, std::function<void()> call) {
  if (!queue) return false;
  {
    std::lock_guard guard(queue->lock);
    if (!queue->open) return false;
    queue->calls.push_back(std::move(call));
  }
  queue->queued.notify_all();
  // Alertable object waits wait on the process's wake-up: taking its lock first means a waiter
  // either sees the call when it looks or is already waiting when told.
  win::kernel::wake_waits();
  return true;
}

std::size_t pending_apc_count() {
  auto& queue = *this_thread_queue.queue;
  std::lock_guard guard(queue.lock);
  return queue.calls.size();
}

}  // namespace win

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable) {
  if (!alertable) return WaitForSingleObject(handle, milliseconds);
  const std::shared_ptr<win::apc_queue> queue = win::current_apc_queue();
  const DWORD got = win::kernel::wait_for_objects(1, &handle, FALSE, milliseconds, [&queue] {
    std::lock_guard guard(queue->lock);
    return !queue->calls.empty();
  }, {});
  if (got != WAIT_OBJECT_0 + 1) return got;
  std::deque<std::function<void()>> ready;
  {
    std::lock_guard guard(queue->lock);
    ready.swap(queue->calls);
  }
  for (auto& call : ready) call();
  return WAIT_IO_COMPLETION;
}

DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
  using clock = std::chrono::steady_clock;
  if (!alertable) {
    if (milliseconds == INFINITE) {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return 0;
  }
  auto& queue = *win::current_apc_queue();
  std::deque<std::function<void()>> ready;
  {
    std::unique_lock guard(queue.lock);
    auto has_calls = [&] { return !queue.calls.empty(); };
    if (milliseconds == INFINITE) {
      queue.queued.wait(guard, has_calls);
    } else if (!queue.queued.wait_until(guard, clock::now() + std::chrono::milliseconds(milliseconds), has_calls)) {
      return 0;
    }
    ready.swap(queue.calls);
  }
  // The calls run without the queue's lock, so they may queue further calls; those wait for the
  // next alertable wait, as on Windows.
  for (auto& call : ready) call();
  return WAIT_IO_COMPLETION;
}
