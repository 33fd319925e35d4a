// Folder listing: FindFirstFileW / FindNextFileW / FindClose with wildcard patterns.
#pragma once

#include "platform/core/types.h"

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;  // the reparse tag of a reparse point
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;
using PWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

// The last element of the path may hold the wildcards * and ? (matched without regard to case;
// "*.*" matches every name, "name.*" also matches "name"); without wildcards it names one entry.
// Listings of a folder other than a drive root start with "." and "..", then the names in
// case-insensitive order. The listing is taken when the search starts. Fails with
// ERROR_FILE_NOT_FOUND when nothing matches (also for a drive root or a path ending with a
// separator), ERROR_PATH_NOT_FOUND when the folder is missing.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
// Search handles are not kernel handles: they are closed here, not with CloseHandle.
BOOL FindClose(HANDLE hFindFile);
