// Named kernel objects and waits: mutexes, file mappings, WaitForSingleObject, one-time initialisation.
#pragma once

#include <string>

#include "platform/core/handle.h"
#include "platform/core/types.h"

// Access rights and flags.
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD STANDARD_RIGHTS_REQUIRED = 0x000F0000;
constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;

constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD FILE_MAP_COPY = 0x0001;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

// Wait results.
constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_ABANDONED = 0x00000080;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;


namespace win {

// Objects a wait function can wait on. wait returns WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or
// WAIT_FAILED (with the last error set).
struct waitable_object : handle_object {
  virtual DWORD wait(DWORD milliseconds) = 0;
};

}  // namespace win

// Mutexes: owned by a thread, recursive; the owner's death makes the next wait WAIT_ABANDONED.
// A name creates a named object ("Local\" and unprefixed names in the user's local namespace,
// "Global\" in the global one); GetLastError is ERROR_ALREADY_EXISTS when it existed, else 0.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCWSTR name);
HANDLE OpenMutexW(DWORD desired_access, BOOL inherit_handle, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Page-file-backed mappings (file_handle INVALID_HANDLE_VALUE): zero-filled on creation; creating
// an existing name opens it unchanged (size not compared) with ERROR_ALREADY_EXISTS.
HANDLE CreateFileMappingW(HANDLE file_handle, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                          DWORD maximum_size_high, DWORD maximum_size_low, LPCWSTR name);
HANDLE OpenFileMappingW(DWORD desired_access, BOOL inherit_handle, LPCWSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD desired_access, DWORD offset_high, DWORD offset_low,
                     SIZE_T bytes_to_map);
BOOL UnmapViewOfFile(LPCVOID base_address);

// One-time initialisation.
union INIT_ONCE {
  PVOID Ptr;
};
using PINIT_ONCE = INIT_ONCE*;
using LPINIT_ONCE = INIT_ONCE*;
constexpr INIT_ONCE INIT_ONCE_STATIC_INIT = {nullptr};
constexpr DWORD INIT_ONCE_CTX_RESERVED_BITS = 2;
using PINIT_ONCE_FN = BOOL (*)(PINIT_ONCE init_once, PVOID parameter, PVOID* context);

inline void InitOnceInitialize(PINIT_ONCE init_once) { init_once->Ptr = nullptr; }
// Runs fn once per INIT_ONCE; concurrent callers wait for the first. fn returning FALSE (or
// throwing) leaves the INIT_ONCE uninitialised so a later call tries again; the call then returns
// FALSE. context receives what fn stored in its context.
BOOL InitOnceExecuteOnce(PINIT_ONCE init_once, PINIT_ONCE_FN fn, PVOID parameter, LPVOID* context);

namespace win {

// The folder that holds the named objects of a namespace ("Local" or "Global"): the folder of
// QUILLMERE_KERNEL_OBJECTS when set, else win::user_runtime_folder() (chosen by account, never by
// the environment), made with mode 0700. Returns an empty string (and sets the last error) when it
// cannot be used. QUILLMERE_SESSION (a number) names the logon session: its "Local" namespace is a
// folder of its own ("Local-<n>"), as a user's session has its own beside the services' session 0;
// "Global" and the other namespaces stay shared. Windows, COM classes and shell notifications are
// the session's, since they live in its "Local" namespace.
std::string kernel_objects_folder(const char* name_space);

// The number of mapped views of the process (for tests).
std::size_t mapped_view_count();

}  // namespace win
