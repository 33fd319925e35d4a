// The calling thread's last Win32 error, as GetLastError/SetLastError keep it.
#pragma once

#include "platform/core/types.h"

DWORD GetLastError();
void SetLastError(DWORD code);
