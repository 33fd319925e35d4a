// Asynchronous procedure calls: a queue per thread whose calls run only inside that thread's alertable waits.
#pragma once

#include <functional>
#include <memory>

#include "platform/core/types.h"

// SleepEx answers this when it returned because queued calls ran.
constexpr DWORD WAIT_IO_COMPLETION = 0x000000C0;

// Sleeps the given milliseconds (INFINITE: without end). When alertable, calls queued to this thread
// run inside the sleep (all that are queued, in order) and end it with WAIT_IO_COMPLETION; otherwise
// they stay queued and the answer is 0.
DWORD SleepEx(DWORD milliseconds, BOOL alertable);
// A sleep that is not alertable.
inline void Sleep(DWORD milliseconds) { SleepEx(milliseconds, FALSE); }

namespace win {

// The call queue of one thread. It outlives its thread only as an empty, closed queue.
class apc_queue;

// The calling thread's queue: layer functions keep it to complete work on the thread that asked.
std::shared_ptr<apc_queue> current_apc_queue();

// Queues a call for the queue's thread. False (and nothing queued) when that thread has ended.
bool queue_apc(const std::shared_ptr<apc_queue>& queue, std::function<void()> call);

// The number of calls waiting in the calling thread's queue (for tests).
std::size_t pending_apc_count();

}  // namespace win
