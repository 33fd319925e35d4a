// DuplicateHandle: a handle's object entered again in this process's table, or, for named kernel
// objects (events, mutexes, file mappings), opened by its name in another process through that
// process's COM port.
#pragma once

#include <string>

#include "platform/core/types.h"
#include "platform/kernel/named_object.h"

constexpr DWORD PROCESS_DUP_HANDLE = 0x0040;
constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x00000001;
constexpr DWORD DUPLICATE_SAME_ACCESS = 0x00000002;

// Within this process any handle is duplicated. With another process as source or target (a
// handle from OpenProcess), only named events, mutexes and mappings: an unnamed object gives
// ERROR_NOT_SUPPORTED, a process that has ended or serves no COM port ERROR_INVALID_HANDLE.
// DUPLICATE_SAME_ACCESS keeps the source handle's access, else desired_access is the new one's;
// DUPLICATE_CLOSE_SOURCE closes the source handle in its process, even when the duplication fails.
// A null target_handle makes no duplicate. A mutex's ownership is never handed on.
BOOL DuplicateHandle(HANDLE source_process, HANDLE source_handle, HANDLE target_process, HANDLE* target_handle,
                     DWORD desired_access, BOOL inherit_handle, DWORD options);

namespace win::kernel {

// What names a handle's object for another process.
struct handle_description {
  object_kind kind = object_kind::mutex;
  std::wstring name;
  DWORD access = 0;
};

// The description of a handle of this process: false with ERROR_INVALID_HANDLE for an unknown
// handle and ERROR_NOT_SUPPORTED for an object without a name.
bool describe_handle(HANDLE handle, handle_description* description);
// Opens the described object in this process; null with the opening's error.
HANDLE open_described(const handle_description& description);

}  // namespace win::kernel
