// Threads of the process: CreateThread and GetExitCodeThread; a thread's handle is signalled when
// the thread has ended.
#pragma once

#include "platform/core/types.h"
#include "platform/kernel/sync.h"
#include "platform/shell/shell_threads.h"

constexpr DWORD CREATE_SUSPENDED = 0x00000004;

// Starts start(parameter) on a new thread at once; the handle (closed with CloseHandle, which does
// not stop the thread) is signalled once the thread has returned, and *thread_id (when given) is
// the id GetCurrentThreadId answers on it. Null with the last error set when no thread starts
// (ERROR_NOT_ENOUGH_MEMORY; ERROR_INVALID_PARAMETER for a null routine or CREATE_SUSPENDED, which
// the layer does not offer).
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creation_flags, LPDWORD thread_id);
// STILL_ACTIVE (259) while the thread runs, then the value its routine returned.
// ERROR_INVALID_HANDLE for a handle that names no thread.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
