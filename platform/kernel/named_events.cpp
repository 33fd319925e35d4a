// Named events: a word of state and a word of kind in the object's first page, taken with atomic
// operations (so a process that dies mid-call leaves nothing locked) and waited on with a futex.
#include "platform/kernel/named_events.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>

#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/kernel/events.h"
#include "platform/kernel/named_object.h"

namespace win::kernel {

namespace {

// Keeps an event as two 32-bit words in memory shared by the processes that open its name.
// open_named_event creates or opens the object and wraps it in a handle, with init_event filling
// the words only on creation. Waiters sleep on the signalled word through a futex, and
// set_named_event changes that word and wakes them. Being woken grants nothing by itself: a waiter
// has to get the signal through take().
struct event_state {
  std::atomic<std::uint32_t> signalled;
  std::uint32_t manual;
};
// Processes share this layout, so its size is fixed; an atomic that needed a lock would keep it in
// one process's memory and not protect the others.
static_assert(sizeof(event_state) == 8 && std::atomic<std::uint32_t>::is_always_lock_free);

event_state* state_of(object_file& object) { return static_cast<event_state*>(object.state()); }

struct initial {
  bool manual;
  bool state;
};

bool init_event(object_file& object, void* context) {
  const auto* values = static_cast<const initial*>(context);
  event_state* state = state_of(object);
  // A plain word suffices, because it is written before the object can be opened by others and not
  // changed here afterwards.
  state->manual = values->manual ? 1 : 0;
  state->signalled.store(values->state ? 1 : 0);
  return true;
}

// Not a process-private futex: the word is in a shared mapping, woken from other processes.
long futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value, const timespec* timeout) {
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, timeout, nullptr, 0);
}

struct named_event_object : waitable_object, named_handle {
  std::shared_ptr<object_file> object;

  // Takes the signal when there is one: an auto-reset event falls back for this waiter alone.
  bool take() {
    event_state* state = state_of(*object);
    if (state->manual) return state->signalled.load() != 0;
    std::uint32_t expected = 1;
    // Changes 1 to 0 in one step, so of several waiters racing for one signal exactly one gets
    // true.
    return state->signalled.compare_exchange_strong(expected, 0);
  }

  DWORD wait(DWORD milliseconds) override {
    using clock = std::chrono::steady_clock;
    // One deadline covers the whole call, so wakes that win nothing do not lengthen the wait. With
    // INFINITE it is never read.
    const auto deadline = clock::now() + std::chrono::milliseconds(milliseconds == INFINITE ? 0 : milliseconds);
    event_state* state = state_of(*object);
    for (;;) {
      if (take()) return WAIT_OBJECT_0;
      if (milliseconds == 0) return WAIT_TIMEOUT;
      timespec left{};
      const timespec* timeout = nullptr;
      if (milliseconds != INFINITE) {
        const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - clock::now()).count();
        // A last try catches a signal that arrived as the time ran out.
        if (rest <= 0) return take() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
        // The futex takes the remaining time, not the deadline: 2,500,000,000 ns becomes 2 s and
        // 500,000,000 ns.
        left.tv_sec = static_cast<time_t>(rest / 1000000000);
        left.tv_nsec = static_cast<long>(rest % 1000000000);
        timeout = &left;
      }
      // Sleeps only while the word is still 0. A signal set since take() gives EAGAIN and another
      // round, so it is not missed.
      if (futex(&state->signalled, FUTEX_WAIT, 0, timeout) != 0 && errno != EAGAIN && errno != EINTR &&
          errno != ETIMEDOUT) {
        set_error_from_errno(errno);
        return WAIT_FAILED;
      }
    }
  }

  void set(bool signalled) {
    event_state* state = state_of(*object);
    // Stored before the wake, or a woken waiter could still read 0 and sleep again.
    state->signalled.store(signalled ? 1 : 0);
    if (signalled) futex(&state->signalled, FUTEX_WAKE, INT_MAX, nullptr);
  }
};

}  // namespace

HANDLE open_named_event(LPCWSTR name, bool create, bool manual_reset, bool initial_state, DWORD access) {
  initial values{manual_reset, initial_state};
  bool created = false;
  auto object = open_object(name, object_kind::event, create, 0, init_event, &values, &created);
  if (!object) return nullptr;
  auto event = std::make_shared<named_event_object>();
  event->object = std::move(object);
  event->kind = object_kind::event;
  event->name = name;
  event->access = access;
  HANDLE handle = insert_handle(event);
  // Set last, so that inserting the handle cannot disturb it; an existing event found by a create
  // still returns a valid handle.
  SetLastError(created || !create ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return handle;
}

bool set_named_event(HANDLE handle, bool state) {
  // An unknown handle and one of another kind both give null here.
  auto event = std::dynamic_pointer_cast<named_event_object>(lookup_handle(handle));
  if (!event) return false;
  event->set(state);
  return true;
}

}  // namespace win::kernel
