// Events (of the process, or named and shared between processes) and waits on several objects at once (WaitForMultipleObjects).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/core/types.h"
#include "platform/kernel/sync.h"

constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Manual-reset events stay signalled until ResetEvent, auto-reset ones release one waiter and fall
// back. Without a name the event is this process's; a name ("Local\", "Global\" or none) gives the
// account's kernel object of that name, shared with every process that opens it (183 when it
// existed: its kind and state stay as they were). A name held by another kind of object gives
// ERROR_INVALID_HANDLE.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCWSTR name);
// The named event; ERROR_FILE_NOT_FOUND when no process holds one of that name.
HANDLE OpenEventW(DWORD desired_access, BOOL inherit_handle, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// WAIT_OBJECT_0 + i for the first signalled object (wait_all: when all are signalled at once,
// taken together), WAIT_TIMEOUT, or WAIT_FAILED with ERROR_INVALID_PARAMETER for a count of 0 or
// above MAXIMUM_WAIT_OBJECTS and ERROR_INVALID_HANDLE for a handle that names no waitable object.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);

namespace win::kernel {

// The one lock and wake-up of the process's local waits: events and the window system's queues
// change under it and notify it, so a wait can watch both at once.
std::mutex& wait_lock();
std::condition_variable& wait_wake();

// Objects whose state lives under wait_lock: the multiple-object wait asks them directly.
struct local_waitable : waitable_object {
  // Under wait_lock: whether a wait would be satisfied now, and taking it (auto-reset).
  virtual bool signalled_locked() const = 0;
  virtual void take_locked() = 0;
  DWORD wait(DWORD milliseconds) override;
};

// The multiple-object wait with an extra condition checked under wait_lock: when it holds (and no
// object is signalled first), the wait answers WAIT_OBJECT_0 + count. Used by the message waits.
DWORD wait_for_objects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds,
                       const std::function<bool()>& extra_locked);

}  // namespace win::kernel
