// The device names behind drive letters: QueryDosDeviceW and GetLogicalDriveStringsW over the drive table.
#pragma once

#include <optional>
#include <string>

#include "platform/core/types.h"
#include "platform/files/path.h"

// For a drive letter ("C:"), its device name "\Device\HarddiskVolumeN" followed by a second
// terminator, N counting the mapped letters from A on (the first mapped letter is volume 1).
// Returns the characters stored, both terminators included; a letter that is not mapped gives
// ERROR_FILE_NOT_FOUND, a buffer too small ERROR_INSUFFICIENT_BUFFER. Listing every device
// (a null name) is not offered (ERROR_NOT_SUPPORTED).
DWORD QueryDosDeviceW(LPCWSTR device_name, LPWSTR target_path, DWORD max_chars);

// The mapped letters' roots ("C:\"), each with its terminator, then a final terminator. Returns the
// characters stored without that final one; a buffer too small stores nothing, sets
// ERROR_INSUFFICIENT_BUFFER and returns the size it needs, final terminator included.
DWORD GetLogicalDriveStringsW(DWORD nBufferLength, LPWSTR lpBuffer);

namespace win {

// A drive-letter path in its device form ("C:\x" -> "\Device\HarddiskVolume1\x"); nothing for a
// path on no mapped letter.
std::optional<std::wstring> device_path_of(const path& drive_path);

}  // namespace win
