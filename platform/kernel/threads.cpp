// CreateThread and GetExitCodeThread over std::thread, the handle a local waitable object.
#include "platform/kernel/threads.h"

#include <memory>
#include <mutex>
#include <thread>

#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/kernel/events.h"
#include "platform/kernel/process.h"
#include "platform/ui/messages.h"

namespace {

// Runs a routine on a detached std::thread and hands out a handle to an object that both sides
// share. The new thread publishes its id, which CreateThread waits for, then runs the routine, and
// last records the result under the kernel wait lock and wakes the waiters. Nothing clears ended
// and taking the object changes nothing, so a finished thread stays signalled.
struct thread_object : win::kernel::local_waitable {
  bool ended = false;
  DWORD exit_code = STILL_ACTIVE;
  bool signalled_locked() const override { return ended; }
  void take_locked() override {}
};

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creation_flags, LPDWORD thread_id) {
  if (!start || (creation_flags & CREATE_SUSPENDED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<thread_object>();
  // The id is taken on the new thread before the caller goes on, so it is known when the call returns.
  struct started_state {
    std::mutex lock;
    std::condition_variable ready;
    bool known = false;
    DWORD id = 0;
  };
  // Shared rather than on the stack: the caller may see known and return while the new thread is
  // still inside notify_all on this condition variable.
  auto started = std::make_shared<started_state>();
  try {
    std::thread([object, started, start, parameter] {
      {
        std::lock_guard guard(started->lock);
        started->id = GetCurrentThreadId();
        started->known = true;
      }
      started->ready.notify_all();
      const DWORD code = start(parameter);
      {
        std::lock_guard guard(win::kernel::wait_lock());
        // Code and flag change under one lock, so no reader sees ended with the old code.
        object->exit_code = code;
        object->ended = true;
      }
      win::kernel::wait_wake().notify_all();
    }).detach();
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    std::unique_lock guard(started->lock);
    // The predicate covers a thread that published its id before this wait began.
    started->ready.wait(guard, [&] { return started->known; });
    if (thread_id) *thread_id = started->id;
  }
  SetLastError(ERROR_SUCCESS);
  return win::insert_handle(object);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code) {
  auto object = win::lookup_handle_as<thread_object>(thread);
  if (!object) return FALSE;
  if (!exit_code) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A routine that itself returns 259 looks the same here as one still running.
  std::lock_guard guard(win::kernel::wait_lock());
  *exit_code = object->ended ? object->exit_code : STILL_ACTIVE;
  return TRUE;
}
