// I/O completion ports: a mutex-guarded queue of packets whose waiters also read the bound
// handles' sockets, one waiter at a time.
#include "platform/kernel/completion_port.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/kernel/sync.h"

namespace win {

// Queues finished operations as packets and lets the threads that wait for them also do the
// reading on the bound sources. In wait() one thread at a time is the reader: it claims sources,
// polls their descriptors and pumps them with the lock released, while other waiters sleep on a
// condition variable. Posting, attaching, closing and source changes go through signal(), which
// counts an event and wakes whoever must look again. The port handle owns the queue through a
// shared pointer, and closing it ends the waits.
struct completion_queue::packet {
  DWORD bytes;
  ULONG_PTR key;
  LPOVERLAPPED overlapped;
  DWORD error;
};

// The queue, counters, flags and source list are touched only under `lock`. `wake_fd` is fixed
// from construction to destruction and is used without it.
struct completion_queue::state {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<packet> packets;
  bool closed = false;
  std::size_t waiting = 0;   // threads inside wait(), the reader included
  std::size_t sleeping = 0;  // of those, the ones on `ready`
  // Counts events (packets, sources that need reading, read turns given back, the close), so a
  // waiter that looked at the sources outside the lock sleeps only if nothing happened since.
  std::uint64_t events = 0;
  bool reading = false;  // a waiter reads the sources
  std::thread::id reader;
  int wake_fd = -1;  // interrupts the reader's poll
  // Weak, so a port does not keep its sources alive. Expired entries are skipped by wait() and
  // removed at the next attach().
  std::vector<std::weak_ptr<completion_source>> sources;
};

completion_queue::completion_queue() : state_(std::make_unique<state>()) {
  // Non-blocking, so neither the write in signal() nor the reader's draining read can hang on the
  // counter.
  state_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

completion_queue::~completion_queue() {
  if (state_->wake_fd >= 0) ::close(state_->wake_fd);
}

// Tells the waiters that something happened: a sleeping one wakes, and the reading one leaves its
// poll, unless it is the caller (it looks again by itself).
void completion_queue::signal(bool packet_added) {
  bool interrupt;
  bool wake;
  {
    std::lock_guard guard(state_->lock);
    ++state_->events;
    interrupt = state_->reading && state_->reader != std::this_thread::get_id();
    wake = state_->sleeping > 0;
  }
  if (wake) {
    // One packet serves one waiter, so one is woken; a close or a changed source concerns them
    // all.
    if (packet_added) state_->ready.notify_one();
    else state_->ready.notify_all();
  }
  if (interrupt) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(state_->wake_fd, &one, sizeof(one));
  }
}

void completion_queue::post(DWORD bytes, ULONG_PTR key, LPOVERLAPPED overlapped, DWORD error) {
  {
    std::lock_guard guard(state_->lock);
    if (state_->closed) return;
    state_->packets.push_back({bytes, key, overlapped, error});
  }
  signal(true);
}

void completion_queue::close() {
  {
    std::lock_guard guard(state_->lock);
    state_->closed = true;
    // Packets not yet fetched are dropped, and later posts are ignored.
    state_->packets.clear();
  }
  signal(false);
}

void completion_queue::attach(std::weak_ptr<completion_source> source) {
  {
    std::lock_guard guard(state_->lock);
    std::erase_if(state_->sources, [](const auto& s) { return s.expired(); });
    state_->sources.push_back(std::move(source));
  }
  // The reader gathers its sources once per round, so it must leave its poll to take in the new
  // one.
  signal(false);
}

void completion_queue::source_changed() { signal(false); }

// Each round checks for a close, a packet and the deadline, then sleeps behind the current reader
// or reads itself. The result is decided after the loop from the state alone, so a packet present
// when the deadline passes is still delivered.
BOOL completion_queue::wait(LPDWORD bytes, PULONG_PTR key, LPOVERLAPPED* overlapped, DWORD milliseconds) {
  using clock = std::chrono::steady_clock;
  auto deadline = milliseconds == INFINITE ? clock::time_point::max()
                                           : clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock guard(state_->lock);
  ++state_->waiting;
  for (;;) {
    // Checked before the time, so a wait of 0 milliseconds still gets a packet that is already
    // queued.
    if (state_->closed || !state_->packets.empty()) break;
    auto now = clock::now();
    if (now >= deadline) break;
    std::uint64_t seen = state_->events;
    if (state_->reading) {
      // Another waiter reads; it hands on what it does not take.
      ++state_->sleeping;
      if (deadline == clock::time_point::max()) state_->ready.wait(guard);
      else state_->ready.wait_until(guard, deadline);
      --state_->sleeping;
      continue;
    }
    state_->reading = true;
    state_->reader = std::this_thread::get_id();
    // Strong references keep the sources alive while they are polled and pumped outside the lock.
    std::vector<std::shared_ptr<completion_source>> sources;
    for (auto& weak : state_->sources)
      if (auto source = weak.lock()) sources.push_back(std::move(source));
    // Sources must be called without the lock: post() and source_changed() take it, and a source
    // calling them on this thread would deadlock.
    guard.unlock();

    std::vector<std::shared_ptr<completion_source>> claimed;
    std::vector<pollfd> fds;
    for (auto& source : sources) {
      int fd = source->claim_read_turn();
      if (fd < 0) continue;
      claimed.push_back(source);
      fds.push_back({fd, POLLIN, 0});
    }
    if (!claimed.empty()) {
      // Added last, so fds[i] still belongs to claimed[i] and fds.back() is the wake-up
      // descriptor.
      fds.push_back({state_->wake_fd, POLLIN, 0});
      int timeout = -1;
      if (deadline != clock::time_point::max()) {
        // Rounded up: 0.4 ms left becomes 1, where 0 would make the loop spin until the deadline.
        // A wait longer than INT_MAX milliseconds just takes another round.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
      }
      int ready = ::poll(fds.data(), fds.size(), timeout);
      if (ready > 0 && fds.back().revents) {
        std::uint64_t count;
        [[maybe_unused]] auto drained = ::read(state_->wake_fd, &count, sizeof(count));
      }
      // Each claimed source is pumped once, with false after a timeout or failed poll, so no claim
      // goes unanswered. Any event counts as ready, errors and hang-ups included.
      for (std::size_t i = 0; i < claimed.size(); ++i) claimed[i]->pump(ready > 0 && fds[i].revents != 0);
    }

    guard.lock();
    state_->reading = false;
    state_->reader = {};
    // Another waiter may take the turn to read, or a packet this one leaves.
    if (state_->sleeping > 0) state_->ready.notify_one();
    // If `events` went from 7 to 8 while the lock was released, a source may have become readable
    // after it was asked, so the loop looks again instead of sleeping through it.
    if (claimed.empty() && state_->events == seen && state_->packets.empty() && !state_->closed) {
      // Nothing to read: sleep until something happens.
      ++state_->sleeping;
      if (deadline == clock::time_point::max()) state_->ready.wait(guard);
      else state_->ready.wait_until(guard, deadline);
      --state_->sleeping;
    }
  }
  --state_->waiting;
  if (state_->closed) {
    *overlapped = nullptr;
    SetLastError(ERROR_ABANDONED_WAIT_0);
    return FALSE;
  }
  if (state_->packets.empty()) {
    *overlapped = nullptr;
    SetLastError(WAIT_TIMEOUT);
    return FALSE;
  }
  packet next = state_->packets.front();
  state_->packets.pop_front();
  guard.unlock();
  *bytes = next.bytes;
  *key = next.key;
  *overlapped = next.overlapped;
  // A failed operation also returns FALSE, but with its own `overlapped` filled in; a timeout or a
  // close sets that to null.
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

// Makes an unbound port, binds a handle to an existing port, or does both in one call.
HANDLE CreateIoCompletionPort(HANDLE FileHandle, HANDLE ExistingCompletionPort, ULONG_PTR CompletionKey,
                              DWORD /*NumberOfConcurrentThreads*/) {
  if (FileHandle == INVALID_HANDLE_VALUE) {
    if (ExistingCompletionPort) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    return win::insert_handle(std::make_shared<win::completion_port_object>());
  }
  // Null for an unknown handle as well as for an object that cannot be bound.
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
    // Only a port made by this call is closed; the caller's own stays open. The error is set
    // afterwards, so closing cannot overwrite it.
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
  // The local shared pointer keeps the queue alive through the wait, even if another thread closes
  // the port meanwhile.
  return queue->wait(lpNumberOfBytesTransferred, lpCompletionKey, lpOverlapped, dwMilliseconds);
}

BOOL PostQueuedCompletionStatus(HANDLE CompletionPort, DWORD dwNumberOfBytesTransferred, ULONG_PTR dwCompletionKey,
                                LPOVERLAPPED lpOverlapped) {
  auto queue = win::queue_of(CompletionPort);
  if (!queue) return FALSE;
  queue->post(dwNumberOfBytesTransferred, dwCompletionKey, lpOverlapped, ERROR_SUCCESS);
  return TRUE;
}
