// The one table that turns host errno values into the Win32 errors the system expects.
#pragma once

#include "platform/core/types.h"

#include <string>

namespace win {

// The Win32 error of a failed host call. EEXIST means ERROR_ALREADY_EXISTS (183) for most calls and
// ERROR_FILE_EXISTS (80) for file creation: the caller says which. ENOENT gives
// ERROR_FILE_NOT_FOUND here; use error_from_errno_at when a path tells leaf from parent.
DWORD error_from_errno(int e, DWORD exists_error = 183);

// The same for a call on a host path: ENOENT gives ERROR_FILE_NOT_FOUND (2) when the path's parent
// folder exists and ERROR_PATH_NOT_FOUND (3) when it does not; ENOTDIR gives 3.
DWORD error_from_errno_at(int e, const std::string& host_path, DWORD exists_error = 183);

// Sets the last error from errno (as error_from_errno_at) and returns it.
DWORD set_last_error_from_errno(int e, const std::string& host_path, DWORD exists_error = 183);

}  // namespace win
