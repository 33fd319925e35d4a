// The process's handle table: every kernel object (mutexes, file mappings, processes, tokens, files)
// is a win::handle_object reached through a HANDLE value, and CloseHandle drops the table's
// reference. An object lives as long as a handle or another shared owner (a mapped view, a waiting
// thread) still refers to it.
#pragma once

#include <memory>

#include "platform/core/types.h"

namespace win {

// Base of everything a HANDLE can name. Areas derive their objects from it.
struct handle_object {
  virtual ~handle_object();
};

// Enters an object into the table and returns its new handle: never null, never
// INVALID_HANDLE_VALUE, a multiple of 4, and never reused within the process, so a closed handle
// stays invalid. A null object gives a null handle.
HANDLE insert_handle(std::shared_ptr<handle_object> object);

// The object of a handle, or null with ERROR_INVALID_HANDLE set when the handle is unknown or closed.
std::shared_ptr<handle_object> lookup_handle(HANDLE handle);

// The object of a handle as T, or null with ERROR_INVALID_HANDLE set when the handle is unknown,
// closed or names an object of another kind.
template <class T>
std::shared_ptr<T> lookup_handle_as(HANDLE handle);

// Takes the handle out of the table and returns its object (null with ERROR_INVALID_HANDLE when the
// handle is unknown). The object is destroyed when the caller drops the last reference.
std::shared_ptr<handle_object> remove_handle(HANDLE handle);

// The number of open handles of the process (for tests).
std::size_t handle_count();

void set_invalid_handle_error();

template <class T>
std::shared_ptr<T> lookup_handle_as(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<T>(lookup_handle(handle));
  if (!object) set_invalid_handle_error();
  return object;
}

}  // namespace win

// Closes a handle of any kind. FALSE with ERROR_INVALID_HANDLE for null, INVALID_HANDLE_VALUE,
// unknown and already closed handles.
BOOL CloseHandle(HANDLE handle);
