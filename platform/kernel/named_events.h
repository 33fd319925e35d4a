// Events with a name, shared by every process of the account that opens the name: their state
// lives in the object's file, and waiters sleep on it with a futex any process can wake.
#pragma once

#include "platform/core/types.h"

namespace win::kernel {

// The named event of CreateEventW (create) and OpenEventW; null with the last error set.
HANDLE open_named_event(LPCWSTR name, bool create, bool manual_reset, bool initial_state, DWORD access);
// SetEvent/ResetEvent on a named event; false when the handle names none (no error set).
bool set_named_event(HANDLE handle, bool state);

}  // namespace win::kernel
