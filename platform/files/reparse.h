// Reparse points: DeviceIoControl(FSCTL_GET_REPARSE_POINT) reports a host symbolic link as a Windows one.
#pragma once

#include "platform/core/types.h"
#include "platform/files/attributes.h"
#include "platform/files/file_handle.h"

constexpr DWORD FSCTL_GET_REPARSE_POINT = 0x000900A8;
constexpr DWORD IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003;
constexpr DWORD MAXIMUM_REPARSE_DATA_BUFFER_SIZE = 16 * 1024;
constexpr ULONG SYMLINK_FLAG_RELATIVE = 1;

// The record FSCTL_GET_REPARSE_POINT fills, with Windows' byte layout: the names are UTF-16LE
// units in PathBuffer, offsets and lengths in bytes.
struct REPARSE_DATA_BUFFER {
  ULONG ReparseTag;
  WORD ReparseDataLength;
  WORD Reserved;
  struct {
    WORD SubstituteNameOffset;
    WORD SubstituteNameLength;
    WORD PrintNameOffset;
    WORD PrintNameLength;
    ULONG Flags;
    char16_t PathBuffer[1];
  } SymbolicLinkReparseBuffer;
};
using PREPARSE_DATA_BUFFER = REPARSE_DATA_BUFFER*;

// Only FSCTL_GET_REPARSE_POINT is served, on handles opened with FILE_FLAG_OPEN_REPARSE_POINT:
// a symbolic link answers IO_REPARSE_TAG_SYMLINK with its target (absolute targets as Windows
// paths, relative ones flagged SYMLINK_FLAG_RELATIVE); anything else fails with
// ERROR_NOT_A_REPARSE_POINT. A buffer too small for the record fails with ERROR_MORE_DATA.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                     DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);
