// I/O completion ports over a mutex-guarded queue of packets.
#include "platform/kernel/completion_port.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/kernel/sync.h"

namespace win {

struct completion_queue::packet {
  DWORD bytes;
  ULONG_PTR key;
  LPOVERLAPPED overlapped;
  DWORD error;
};

struct completion_queue::state {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<packet> packets;
  bool closed = false;
  std::size_t waiting = 0;
};

std::shared_ptr<completion_queue::state> completion_queue::make_state() { return std::make_shared<state>(); }

void completion_queue::post(DWORD bytes, ULONG_PTR key, LPOVERLAPPED overlapped, DWORD error) {
  {
    std::lock_guard guard(state_->lock);
    if (state_->closed) return;
    state_->packets.push_back({bytes, key, overlapped, error});
  }
  state_->ready.notify_one();
}

void completion_queue::close() {
  {
    std::lock_guard guard(state_->lock);
    state_->closed = true;
    state_->packets.clear();
  }
  state_->ready.notify_all();
}

BOOL completion_queue::wait(LPDWORD bytes, PULONG_PTR key, LPOVERLAPPED* overlapped, DWORD milliseconds) {
  std::unique_lock guard(state_->lock);
  auto ready = [&] { return state_->closed || !state_->packets.empty(); };
  ++state_->waiting;
  bool woken = true;
  if (milliseconds == INFINITE) state_->ready.wait(guard, ready);
  else woken = state_->ready.wait_for(guard, std::chrono::milliseconds(milliseconds), ready);
  --state_->waiting;
  if (!woken) {
    *overlapped = nullptr;
    SetLastError(WAIT_TIMEOUT);
    return FALSE;
  }
  if (state_->closed) {
    *overlapped = nullptr;
    SetLastError(ERROR_ABANDONED_WAIT_0);
    return FALSE;
  }
  packet next = state_->packets.front();
  state_->packets.pop_front();
  guard.unlock();
  *bytes = next.bytes;
  *key = next.key;
  *overlapped = next.overlapped;
  if (next.error != ERROR_SUCCESS) {
    SetLastError(next.error);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

std::size_t completion_queue::waiters() const {
  std::lock_guard guard(state_->lock);
  return state_->waiting;
}

namespace {

// The handle's object: closing the handle closes the queue, whoever else still holds it.
struct completion_port_object : handle_object {
  std::shared_ptr<completion_queue> queue = std::make_shared<completion_queue>();
  ~completion_port_object() override { queue->close(); }
};

std::shared_ptr<completion_queue> queue_of(HANDLE port) {
  auto object = lookup_handle_as<completion_port_object>(port);
  return object ? object->queue : nullptr;
}

}  // namespace

std::size_t completion_port_waiters(HANDLE port) {
  auto queue = queue_of(port);
  return queue ? queue->waiters() : 0;
}

}  // namespace win

HANDLE CreateIoCompletionPort(HANDLE FileHandle, HANDLE ExistingCompletionPort, ULONG_PTR CompletionKey,
                              DWORD /*NumberOfConcurrentThreads*/) {
  if (FileHandle == INVALID_HANDLE_VALUE) {
    if (ExistingCompletionPort) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    return win::insert_handle(std::make_shared<win::completion_port_object>());
  }
  auto target = std::dynamic_pointer_cast<win::completion_bindable>(win::lookup_handle(FileHandle));
  if (!target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<win::completion_queue> queue;
  HANDLE port = ExistingCompletionPort;
  if (port) {
    queue = win::queue_of(port);
    if (!queue) return nullptr;
  } else {
    auto object = std::make_shared<win::completion_port_object>();
    queue = object->queue;
    port = win::insert_handle(object);
  }
  if (!target->bind_completion(queue, CompletionKey)) {
    if (!ExistingCompletionPort) CloseHandle(port);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return port;
}

BOOL GetQueuedCompletionStatus(HANDLE CompletionPort, LPDWORD lpNumberOfBytesTransferred, PULONG_PTR lpCompletionKey,
                               LPOVERLAPPED* lpOverlapped, DWORD dwMilliseconds) {
  if (!lpNumberOfBytesTransferred || !lpCompletionKey || !lpOverlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto queue = win::queue_of(CompletionPort);
  if (!queue) {
    *lpOverlapped = nullptr;
    return FALSE;
  }
  return queue->wait(lpNumberOfBytesTransferred, lpCompletionKey, lpOverlapped, dwMilliseconds);
}

BOOL PostQueuedCompletionStatus(HANDLE CompletionPort, DWORD dwNumberOfBytesTransferred, ULONG_PTR dwCompletionKey,
                                LPOVERLAPPED lpOverlapped) {
  auto queue = win::queue_of(CompletionPort);
  if (!queue) return FALSE;
  queue->post(dwNumberOfBytesTransferred, dwCompletionKey, lpOverlapped, ERROR_SUCCESS);
  return TRUE;
}
