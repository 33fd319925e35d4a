// The debugging library's dump writer, built in as "dbghelp.dll": MiniDumpWriteDump writing the
// layer's own dump format.
#pragma once

#include "platform/core/types.h"
#include "platform/kernel/exceptions.h"

using MINIDUMP_TYPE = DWORD;
constexpr MINIDUMP_TYPE MiniDumpNormal = 0x00000000;
constexpr MINIDUMP_TYPE MiniDumpWithDataSegs = 0x00000001;
constexpr MINIDUMP_TYPE MiniDumpWithFullMemory = 0x00000002;
constexpr MINIDUMP_TYPE MiniDumpWithHandleData = 0x00000004;
constexpr MINIDUMP_TYPE MiniDumpWithIndirectlyReferencedMemory = 0x00000040;

struct MINIDUMP_EXCEPTION_INFORMATION {
  DWORD ThreadId;
  PEXCEPTION_POINTERS ExceptionPointers;
  BOOL ClientPointers;
};
using PMINIDUMP_EXCEPTION_INFORMATION = MINIDUMP_EXCEPTION_INFORMATION*;
struct MINIDUMP_USER_STREAM_INFORMATION;
using PMINIDUMP_USER_STREAM_INFORMATION = MINIDUMP_USER_STREAM_INFORMATION*;
struct MINIDUMP_CALLBACK_INFORMATION;
using PMINIDUMP_CALLBACK_INFORMATION = MINIDUMP_CALLBACK_INFORMATION*;

// Writes the dump of a process into a file opened for writing (the format: platform/README.md).
// Only this process can be dumped with exception information; user streams and callbacks are not
// offered (ERROR_NOT_SUPPORTED). A file that cannot be written fails with the write's error.
BOOL MiniDumpWriteDump(HANDLE process, DWORD process_id, HANDLE file, MINIDUMP_TYPE dump_type,
                       PMINIDUMP_EXCEPTION_INFORMATION exception_param,
                       PMINIDUMP_USER_STREAM_INFORMATION user_stream_param,
                       PMINIDUMP_CALLBACK_INFORMATION callback_param);
