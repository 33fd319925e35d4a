// DuplicateHandle within this process and, by name, across processes.
#include "platform/kernel/handle_duplication.h"

#include <unistd.h>

#include "platform/com/com_port.h"
#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/kernel/events.h"
#include "platform/kernel/named_events.h"
#include "platform/kernel/process.h"
#include "platform/kernel/sync.h"

namespace win::kernel {

// Duplicates handles in one of two ways: inside this process the new handle shares the source's
// object, while across processes the object is reduced to its kind, name and access and opened
// again by that name. DuplicateHandle first turns both process handles into process ids, then gets
// the description from this process's table or from the source process, and finally opens it here
// or has the target process do so. Errors from the remote calls come back as return values and are
// put into the last error here.
bool describe_handle(HANDLE handle, handle_description* description) {
  auto object = lookup_handle(handle);
  if (!object) return false;
  // Handles whose object has no named_handle part and named kinds created without a name end
  // alike, since neither can be found from another process.
  auto* named = dynamic_cast<named_handle*>(object.get());
  if (!named || named->name.empty()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  description->kind = named->kind;
  description->name = named->name;
  description->access = named->access;
  return true;
}

HANDLE open_described(const handle_description& description) {
  switch (description.kind) {
    case object_kind::mutex: return OpenMutexW(description.access, FALSE, description.name.c_str());
    // The three flags are create, manual reset and initial state; with create false, the existing
    // event keeps its own.
    case object_kind::event: return open_named_event(description.name.c_str(), false, false, false, description.access);
    case object_kind::mapping: return OpenFileMappingW(description.access, FALSE, description.name.c_str());
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

}  // namespace win::kernel

namespace {

// The process a process handle names; 0 (with ERROR_INVALID_HANDLE) for none.
DWORD process_of(HANDLE process) {
  // The current process is recognised by comparison first, so GetProcessId is asked only about
  // other handles.
  if (process == GetCurrentProcess()) return GetCurrentProcessId();
  const DWORD pid = GetProcessId(process);
  if (pid == 0) SetLastError(ERROR_INVALID_HANDLE);
  return pid;
}

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

BOOL DuplicateHandle(HANDLE source_process, HANDLE source_handle, HANDLE target_process, HANDLE* target_handle,
                     DWORD desired_access, BOOL, DWORD options) {
  if (target_handle) *target_handle = nullptr;
  const DWORD source = process_of(source_process);
  const DWORD target = process_of(target_process);
  if (source == 0 || target == 0) return FALSE;
  const DWORD self = GetCurrentProcessId();
  const bool close_source = (options & DUPLICATE_CLOSE_SOURCE) != 0;
  const bool same_access = (options & DUPLICATE_SAME_ACCESS) != 0;

  if (source == self && target == self) {
    auto object = win::lookup_handle(source_handle);
    if (!object) return FALSE;
    // The local object keeps a reference, so closing the source handle next cannot end the object
    // the new handle shares.
    if (target_handle) *target_handle = win::insert_handle(object);
    if (close_source) CloseHandle(source_handle);
    return TRUE;
  }

  // The object's name, from this process's table or from the source process's port.
  win::kernel::handle_description description;
  if (source == self) {
    const bool described = win::kernel::describe_handle(source_handle, &description);
    // Saved before CloseHandle, which may overwrite the last error; the caller should see why the
    // description failed.
    const DWORD error = GetLastError();
    if (close_source) CloseHandle(source_handle);
    if (!described) return fail(error);
  } else {
    // The handle value means something only in the source process's table, so it travels as a
    // plain number.
    const DWORD error = win::com::remote::take_handle_from(
        source, reinterpret_cast<std::uint64_t>(source_handle), close_source, &description);
    if (error != ERROR_SUCCESS) return fail(error);
  }
  if (!same_access) description.access = desired_access;
  // Without a place for the result nothing is opened; closing the source was then the call's only
  // effect.
  if (!target_handle) return TRUE;

  if (target == self) {
    HANDLE made = win::kernel::open_described(description);
    if (!made) return FALSE;
    *target_handle = made;
    return TRUE;
  }
  // The number returned is an entry in the target's table and must not be used as a handle in this
  // process.
  std::uint64_t value = 0;
  const DWORD error = win::com::remote::open_handle_in(target, description, &value);
  if (error != ERROR_SUCCESS) return fail(error);
  *target_handle = reinterpret_cast<HANDLE>(value);
  return TRUE;
}
