// Volumes over the drive table: FindFirstVolumeW/FindNextVolumeW/FindVolumeClose, GetVolumePathNamesForVolumeNameW, GetVolumeNameForVolumeMountPointW.
#pragma once

#include "platform/core/types.h"

#include <string>
#include <string_view>

using LPWCH = wchar_t*;

// The search lists the volumes of the drive table as they were when it started, each as
// "\\?\Volume{GUID}\". A buffer too small for a name fails with ERROR_FILENAME_EXCED_RANGE; the end
// of the list with ERROR_NO_MORE_FILES.
HANDLE FindFirstVolumeW(LPWSTR lpszVolumeName, DWORD cchBufferLength);
BOOL FindNextVolumeW(HANDLE hFindVolume, LPWSTR lpszVolumeName, DWORD cchBufferLength);
BOOL FindVolumeClose(HANDLE hFindVolume);

// The drive paths of a volume ("C:\"), each ended by a zero and the list by a second zero; a volume
// without drive letter, or one the drive table no longer maps, answers an empty list (a single
// zero). A name not of the form "\\?\Volume{GUID}\" fails with ERROR_INVALID_NAME; a buffer too
// small with ERROR_MORE_DATA and the needed length (zeros included) in *lpcchReturnLength.
BOOL GetVolumePathNamesForVolumeNameW(LPCWSTR lpszVolumeName, LPWCH lpszVolumePathNames, DWORD cchBufferLength,
                                      PDWORD lpcchReturnLength);

// The volume name "\\?\Volume{GUID}\" of the drive whose root is given ("D:\", either case). The
// drive table's letters are the only mount points: an unmapped letter fails with
// ERROR_FILE_NOT_FOUND, a name without the final "\" with ERROR_INVALID_NAME (as
// GetVolumePathNamesForVolumeNameW), any other folder with ERROR_NOT_A_REPARSE_POINT; a buffer too
// small for the name with ERROR_FILENAME_EXCED_RANGE.
BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR lpszVolumeMountPoint, LPWSTR lpszVolumeName, DWORD cchBufferLength);

namespace win {

// The volume calls a test can make fail.
enum class volume_call {
  path_names,     // GetVolumePathNamesForVolumeNameW
  mount_point,    // GetVolumeNameForVolumeMountPointW
  device_open,    // CreateFileW on a volume device "\\?\X:" / "\\.\X:"
};

// Tests make every following `call` fail with `code` (0 ends it). For the mount point and the
// device, `letters` ("DF") limits the failure to those drive letters; empty means every letter.
void set_volume_failure(volume_call call, DWORD code, std::wstring_view letters = {});
// Tests make GetVolumePathNamesForVolumeNameW answer an empty list for every volume (false ends it).
void set_volume_path_names_empty(bool empty);

// A volume without drive letter or mount folder, listed by the volume search for as long as the
// object lives (for tests of callers that must skip such volumes). `guid` is "{...}".
class scoped_unmounted_volume {
 public:
  explicit scoped_unmounted_volume(std::wstring guid);
  ~scoped_unmounted_volume();
  scoped_unmounted_volume(const scoped_unmounted_volume&) = delete;
  scoped_unmounted_volume& operator=(const scoped_unmounted_volume&) = delete;

 private:
  std::wstring guid_;
};

}  // namespace win
