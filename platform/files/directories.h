// Folder creation, moves and renames, and long path names.
#pragma once

#include "platform/core/types.h"

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x00000002;
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x00000004;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x00000008;

// ERROR_ALREADY_EXISTS when anything of that name exists, ERROR_PATH_NOT_FOUND when the parent
// folder is missing, ERROR_ACCESS_DENIED for a drive root. Security attributes are ignored.
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);

// Moves or renames a file or folder. An existing target fails with ERROR_ALREADY_EXISTS unless
// MOVEFILE_REPLACE_EXISTING is given; even then a folder is never replaced, nor does a folder
// replace anything (ERROR_ACCESS_DENIED), and a read-only target is kept (ERROR_ACCESS_DENIED).
// Moving to another drive needs MOVEFILE_COPY_ALLOWED and works for files only
// (ERROR_NOT_SAME_DEVICE otherwise); the file is then copied with its attributes and times and the
// source removed. MOVEFILE_DELAY_UNTIL_REBOOT is not supported (ERROR_INVALID_PARAMETER).
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);

// There are no short (8.3) names here: the long form of an existing path is the path itself.
// Returns the length without the terminator, or the size needed with it when cchBuffer is too
// small; 0 with the last error when the path does not exist.
DWORD GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer);
