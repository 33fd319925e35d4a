// What the layer's handle, volume and recycle functions need of the path, drive and attribute functions.
#pragma once

#include "platform/core/types.h"

#include <string>
#include <sys/stat.h>
#include <vector>

namespace win::detail {

// The host path of a Windows path for a file operation. ERROR_SUCCESS, or the Win32 error the
// operation fails with: ERROR_PATH_NOT_FOUND for an empty path or an unmapped drive,
// ERROR_NOT_READY for a drive without medium.
DWORD resolve_host(LPCWSTR path, std::string& host);

// The Windows path of an absolute host path (through the drive table).
std::wstring windows_path_of(const std::string& host);

// The volume GUID text ("{...}") of the drive that holds a Windows path; empty when none does.
std::wstring volume_guid_of(const std::wstring& windows_path);

// One volume of the drive table: its name "\\?\Volume{GUID}\" and the drive paths it is
// mounted at ("D:\"); none for a volume without drive letter.
struct volume_record {
  std::wstring name;
  std::vector<std::wstring> mount_points;
};
std::vector<volume_record> list_volumes();

// The GUIDs ("{...}") of the volumes tests add without any drive path.
std::vector<std::wstring> unmounted_volumes();

// CreateFileW's way into a drive's volume device: false when `name` is no "\\?\X:" or "\\.\X:";
// otherwise `out` is a handle good only for closing, or INVALID_HANDLE_VALUE with the last error
// (ERROR_FILE_NOT_FOUND for a letter the table does not map as a drive).
bool open_volume_device(LPCWSTR name, HANDLE& out);

// The Win32 error of a failed host call. `path` tells a missing leaf (2) from a missing parent (3).
DWORD error_from_errno(int e, const std::string& path);

// The attribute word the layer keeps for a host file (read-only, hidden, system, ...), without
// the bits that come from the file's kind. 0 when nothing is kept.
DWORD kept_attributes(const std::string& host);
// The same, with the item's lstat already read by the caller.
DWORD kept_attributes(const std::string& host, const struct stat& known);

// Stores the attribute word for a host file (false with the last error set).
bool keep_attributes(const std::string& host, DWORD attributes);

}  // namespace win::detail
