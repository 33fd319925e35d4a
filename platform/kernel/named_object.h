// Storage of kernel objects: one file per named object in the user's object folder, held open with
// a shared flock by every process that has a handle, and removed by the last one to let go.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/types.h"

namespace win::kernel {

enum class object_kind : std::uint32_t { mutex = 1, mapping = 2, event = 3 };

// The first page of an object's file. The object's own small state (a mutex) follows it within
// the page; a mapping's bytes start at payload_offset.
struct object_header {
  std::uint32_t magic;
  std::uint32_t kind;
  std::uint64_t payload_size;
  std::uint64_t payload_offset;
  std::uint32_t protect;
  std::uint32_t reserved;
};
constexpr std::uint32_t object_magic = 0x4F4D5151;  // "QQMO"
constexpr std::size_t object_state_offset = 64;

// One process's hold on an object. Every handle and view of the object in this process shares it;
// the process's hold ends when the last of them goes.
class object_file {
 public:
  ~object_file();
  object_file(const object_file&) = delete;
  object_file& operator=(const object_file&) = delete;

  object_header* header() const { return static_cast<object_header*>(page_); }
  void* state() const { return static_cast<char*>(page_) + object_state_offset; }
  int fd() const { return fd_; }
  std::uint64_t payload_offset() const { return header()->payload_offset; }
  std::uint64_t payload_size() const { return header()->payload_size; }

  // Threads of this process that own the object (a mutex): while any does, the page stays mapped,
  // because the owner's robust list points into it.
  std::atomic<int> local_owners{0};

 private:
  friend struct access;
  object_file() = default;
  int fd_ = -1;
  void* page_ = nullptr;
  std::size_t page_size_ = 0;
  bool anonymous_ = true;
  bool registered_ = false;
  std::string folder_;
  std::string file_name_;
  std::string key_;
};

// What a handle to a named object carries so that another process can open the same object
// (DuplicateHandle): kinds of object whose handles have it derive from it as well.
struct named_handle {
  object_kind kind = object_kind::mutex;
  std::wstring name;  // as given at creation or opening; empty for an object of this process alone
  DWORD access = 0;
  virtual ~named_handle() = default;
};

// Initialises a new object's header and state; returns false (with the last error set) on failure.
using initializer = bool (*)(object_file& object, void* context);

// Opens the object of a name, or creates it when create is set. name is the Win32 name (with its
// optional "Local\" or "Global\" prefix), or null/empty for an object of this process alone.
// created tells whether the object is new. A name that exists as another kind fails with
// ERROR_INVALID_HANDLE, a missing one without create with ERROR_FILE_NOT_FOUND.
std::shared_ptr<object_file> open_object(const wchar_t* name, object_kind kind, bool create,
                                         std::uint64_t payload_size, initializer init, void* context,
                                         bool* created);

// Sets the last error for an errno value.
void set_error_from_errno(int error);

}  // namespace win::kernel
