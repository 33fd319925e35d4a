// Thread-local storage of the last Win32 error.
#include "platform/core/last_error.h"

namespace {
thread_local DWORD last_error = 0;
}

DWORD GetLastError() { return last_error; }
void SetLastError(DWORD code) { last_error = code; }
