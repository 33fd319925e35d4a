// Events and multiple-object waits over one process-wide lock and wake-up.
#include "platform/kernel/events.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <vector>

#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/core/tick_count.h"
#include "platform/kernel/alertable_waits.h"
#include "platform/kernel/named_events.h"

namespace win::kernel {

// Allocated once and not deleted, so it outlives the static destructors: a thread still waiting
// while the process exits does not meet a destroyed mutex.
std::mutex& wait_lock() {
  static auto* lock = new std::mutex();
  return *lock;
}

// Waits on different objects share this one condition variable, so wakers use notify_all:
// notify_one might wake only a thread that waits for something else.
std::condition_variable& wait_wake() {
  static auto* wake = new std::condition_variable();
  return *wake;
}

// The test and the taking happen under one hold of the lock, so two waiters cannot both take the
// same auto-reset signal. With 0 milliseconds the state is still tested once before WAIT_TIMEOUT.
DWORD local_waitable::wait(DWORD milliseconds) {
  std::unique_lock guard(wait_lock());
  auto ready = [&] { return signalled_locked(); };
  if (milliseconds == INFINITE) {
    wait_wake().wait(guard, ready);
  } else if (!wait_wake().wait_for(guard, std::chrono::milliseconds(milliseconds), ready)) {
    return WAIT_TIMEOUT;
  }
  take_locked();
  return WAIT_OBJECT_0;
}

namespace {

// Both fields are set before the handle exists; after that, `state` changes only under wait_lock.
struct event_object : local_waitable {
  bool manual = false;
  bool state = false;
  bool signalled_locked() const override { return state; }
  void take_locked() override {
    if (!manual) state = false;
  }
};

// Objects outside wait_lock (mutexes shared between processes) are asked with a zero wait at this
// interval while a multiple-object wait also watches them.
constexpr auto k_poll = std::chrono::milliseconds(5);

}  // namespace

// For conditions that change outside wait_lock. Passing through the lock lets a waiter that has
// just found its condition false fall asleep first; otherwise the notification could land between
// its check and its sleep and be lost. The caller must not hold wait_lock, which is not recursive.
void wake_waits() {
  { std::lock_guard guard(wait_lock()); }
  wait_wake().notify_all();
}

// Turns a tick count into a steady clock time; the maximum stands for no due time. With the tick
// at 1000, a due tick of 1250 gives 250 ms from now and one of 900 gives now. Under a manual tick
// clock, real time says nothing about when a tick comes, so only a notification can end the sleep.
std::chrono::steady_clock::time_point steady_time_of_tick(ULONGLONG tick) {
  if (tick == ULLONG_MAX || manual_tick_clock_in_force()) return std::chrono::steady_clock::time_point::max();
  const ULONGLONG now = GetTickCount64();
  // A timer's period is at most USER_TIMER_MAXIMUM (about 24 days), far inside the clock's range.
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(tick > now ? tick - now : 0);
}

// Without a due time the extra condition comes true only by what notifies the wake-up.
DWORD wait_for_objects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds,
                       const std::function<bool()>& extra_locked) {
  return wait_for_objects(count, handles, wait_all, milliseconds, extra_locked, {});
}

// Each pass checks the objects, then the extra condition, then sleeps until a notification or the
// nearest time limit and starts again. Without wait_all the lowest signalled index wins. Both
// callbacks run under wait_lock, so they must not take it themselves.
DWORD wait_for_objects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds,
                       const std::function<bool()>& extra_locked, const std::function<ULONGLONG()>& due_locked) {
  if ((count == 0 && !extra_locked) || count > MAXIMUM_WAIT_OBJECTS || (count && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // These references keep the objects alive if a handle is closed during the wait; `local` holds
  // plain pointers into them, null for an object that is not a local_waitable.
  std::vector<std::shared_ptr<waitable_object>> objects;
  std::vector<local_waitable*> local;
  bool any_foreign = false;
  for (DWORD i = 0; i < count; ++i) {
    auto object = lookup_handle_as<waitable_object>(handles[i]);
    if (!object) return WAIT_FAILED;
    auto* as_local = dynamic_cast<local_waitable*>(object.get());
    any_foreign = any_foreign || !as_local;
    local.push_back(as_local);
    objects.push_back(std::move(object));
  }
  if (wait_all && any_foreign) {
    // Taking several shared mutexes together cannot be done atomically from here.
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock guard(wait_lock());
  for (;;) {
    if (wait_all) {
      bool all = count > 0;
      for (auto* object : local) all = all && object->signalled_locked();
      if (all) {
        // Nothing is taken until all are signalled, so an incomplete set leaves its auto-reset
        // events as they were.
        for (auto* object : local) object->take_locked();
        return WAIT_OBJECT_0;
      }
    } else {
      for (DWORD i = 0; i < count; ++i) {
        if (local[i]) {
          if (local[i]->signalled_locked()) {
            local[i]->take_locked();
            return WAIT_OBJECT_0 + i;
          }
        } else {
          // The foreign object is asked without the lock, so a local event may be set meanwhile
          // and its notification missed. The k_poll cap on the sleep below means a continuing wait
          // still finds it on the next pass.
          guard.unlock();
          const DWORD got = objects[i]->wait(0);
          guard.lock();
          // An abandoned mutex has been acquired too, so it ends the wait with its own code plus
          // the index.
          if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) return got + i;
          if (got == WAIT_FAILED) return got;
        }
      }
    }
    if (extra_locked && extra_locked()) return WAIT_OBJECT_0 + count;
    if (milliseconds == 0) return WAIT_TIMEOUT;
    auto until = milliseconds == INFINITE ? std::chrono::steady_clock::time_point::max() : deadline;
    if (any_foreign) until = std::min(until, std::chrono::steady_clock::now() + k_poll);
    // Asked afresh on each pass, since the due time may have changed during the sleep. Reaching it
    // does not end the wait; it only brings another look at the extra condition.
    if (due_locked) {
      const ULONGLONG due = due_locked();
      until = std::min(until, steady_time_of_tick(due));
    }
    // An unbounded wait avoids passing the largest time point to wait_until, where clock
    // conversions may overflow.
    if (until == std::chrono::steady_clock::time_point::max()) {
      wait_wake().wait(guard);
    } else {
      wait_wake().wait_until(guard, until);
    }
    if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline) {
      // One last look, so an object signalled right at the deadline still counts.
      milliseconds = 0;
    }
  }
}

}  // namespace win::kernel

// An empty name counts as no name. Clearing the last error keeps a leftover 183 from being read as
// "the event existed already".
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
  if (name && *name)
    return win::kernel::open_named_event(name, true, manual_reset != FALSE, initial_state != FALSE, EVENT_ALL_ACCESS);
  auto event = std::make_shared<win::kernel::event_object>();
  event->manual = manual_reset != FALSE;
  event->state = initial_state != FALSE;
  SetLastError(ERROR_SUCCESS);
  return win::insert_handle(event);
}

namespace {

// Named events are tried first, then the process's own. Changing the state under the lock keeps a
// waiter from missing it between check and sleep. After the notification, the first thread to get
// the lock takes an auto-reset event and the others sleep on; a reset satisfies no wait, so it
// wakes nobody.
BOOL set_state(HANDLE handle, bool state) {
  if (win::kernel::set_named_event(handle, state)) return TRUE;
  auto event = win::lookup_handle_as<win::kernel::event_object>(handle);
  if (!event) return FALSE;
  {
    std::lock_guard guard(win::kernel::wait_lock());
    event->state = state;
  }
  if (state) win::kernel::wait_wake().notify_all();
  return TRUE;
}

}  // namespace

HANDLE OpenEventW(DWORD desired_access, BOOL, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return win::kernel::open_named_event(name, false, false, false, desired_access);
}

BOOL SetEvent(HANDLE event) { return set_state(event, true); }
BOOL ResetEvent(HANDLE event) { return set_state(event, false); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds) {
  // With no extra condition, a count of 0 is refused.
  return win::kernel::wait_for_objects(count, handles, wait_all, milliseconds, {}, {});
}
