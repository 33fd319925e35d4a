// Volume enumeration over the drive table: FindFirstVolumeW/FindNextVolumeW/FindVolumeClose, GetVolumePathNamesForVolumeNameW.
#pragma once

#include "platform/core/types.h"

#include <string>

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

namespace win {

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
