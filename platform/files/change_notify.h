// Folder change notification: ReadDirectoryChangesW over recursive inotify, completion routines, CancelIo.
#pragma once

#include "platform/core/types.h"
#include "platform/files/file_handle.h"

// What a watch reports.
constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x00000001;
constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x00000002;
constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x00000004;
constexpr DWORD FILE_NOTIFY_CHANGE_SIZE = 0x00000008;
constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x00000010;
constexpr DWORD FILE_NOTIFY_CHANGE_LAST_ACCESS = 0x00000020;
constexpr DWORD FILE_NOTIFY_CHANGE_CREATION = 0x00000040;
constexpr DWORD FILE_NOTIFY_CHANGE_SECURITY = 0x00000100;

// Actions of the records.
constexpr DWORD FILE_ACTION_ADDED = 1;
constexpr DWORD FILE_ACTION_REMOVED = 2;
constexpr DWORD FILE_ACTION_MODIFIED = 3;
constexpr DWORD FILE_ACTION_RENAMED_OLD_NAME = 4;
constexpr DWORD FILE_ACTION_RENAMED_NEW_NAME = 5;

// One change. Records follow each other at NextEntryOffset bytes (0 on the last one). FileName holds
// FileNameLength bytes of WCHAR, without terminator, relative to the watched folder with "\"
// between elements: the name has FileNameLength / sizeof(WCHAR) characters on every system.
struct FILE_NOTIFY_INFORMATION {
  DWORD NextEntryOffset;
  DWORD Action;
  DWORD FileNameLength;
  WCHAR FileName[1];
};
using PFILE_NOTIFY_INFORMATION = FILE_NOTIFY_INFORMATION*;

using LPOVERLAPPED_COMPLETION_ROUTINE = void (*)(DWORD dwErrorCode, DWORD dwNumberOfBytesTransfered,
                                                 LPOVERLAPPED lpOverlapped);

// Watches a folder opened with FILE_LIST_DIRECTORY and FILE_FLAG_BACKUP_SEMANTICS. Changes are
// collected from the first call on, between calls too, in a store as large as the first call's
// buffer. With an OVERLAPPED and a completion routine the call returns at once; the routine runs
// on the calling thread, inside one of its alertable waits (SleepEx), once changes are there. When
// more changes came than the store or the buffer holds, or the host dropped some, the read
// completes with 0 bytes and ERROR_NOTIFY_ENUM_DIR and collecting starts afresh. Without an
// OVERLAPPED the call waits for the changes and reports their size in *lpBytesReturned.
BOOL ReadDirectoryChangesW(HANDLE hDirectory, LPVOID lpBuffer, DWORD nBufferLength, BOOL bWatchSubtree,
                           DWORD dwNotifyFilter, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped,
                           LPOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine);

// Ends the reads the calling thread started on the handle: each completes with 0 bytes and
// ERROR_OPERATION_ABORTED. Closing the handle ends every read of it the same way.
BOOL CancelIo(HANDLE hFile);
