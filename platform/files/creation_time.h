// Creation times of host files: kept in an extended attribute so that they can be set and survive.
#pragma once

#include "platform/core/types.h"

#include <string>
#include <sys/stat.h>

namespace win {

// The creation time of a host file: the value kept by SetFileTime, else the host's birth time,
// else its last modification time. `follow` false reads a symbolic link itself. False with the
// Win32 error set when the file cannot be reached.
bool read_creation_time(const std::string& host_path, FILETIME& out, bool follow = true);
// The same with the file's statx (taken as `follow` says, asking at least for STATX_BTIME and
// STATX_MTIME) that the caller read just before, which saves reading it again.
bool read_creation_time(const std::string& host_path, FILETIME& out, bool follow, const struct statx& known);

// Keeps a creation time for the host file (false with the Win32 error set when it cannot be kept).
bool write_creation_time(const std::string& host_path, const FILETIME& value);

}  // namespace win
