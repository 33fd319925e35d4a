// Alertable object waits (WaitForSingleObjectEx), and the waits of the layer that sleep until the
// tick clock reaches a time (timers) instead of looking at it in short steps.
#pragma once

#include <chrono>
#include <functional>

#include "platform/core/types.h"
#include "platform/kernel/apc.h"
#include "platform/kernel/sync.h"

// WaitForSingleObject that, when alertable, also ends once calls are queued to this thread: they
// run inside the wait (all that are queued, in order) and the answer is WAIT_IO_COMPLETION. An
// object already signalled answers first. Not alertable, it is WaitForSingleObject.
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);

namespace win {

// Whether a manual tick clock (tick_count.h) is in force. Such a clock wakes the process's waits
// whenever it is set or advanced.
bool manual_tick_clock_in_force();

namespace kernel {

// The multiple-object wait of events.h whose extra condition (checked under wait_lock) may also
// come true by the tick clock alone: `due_locked` answers the tick at which it may (a timer's due
// time; ULLONG_MAX for none), and the wait wakes then. Whatever else makes it true notifies
// wait_wake. Between wake-ups the wait sleeps.
DWORD wait_for_objects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds,
                       const std::function<bool()>& extra_locked, const std::function<ULONGLONG()>& due_locked);

// Makes every wait of the process look again (under wait_lock, so none misses it).
void wake_waits();

// The steady-clock time at which the tick clock reaches `tick`; the largest time for ULLONG_MAX or
// while a manual tick clock is in force, which moves only by hand and wakes the waits when it does.
std::chrono::steady_clock::time_point steady_time_of_tick(ULONGLONG tick);

}  // namespace kernel
}  // namespace win
