// The process-wide handle table.
#include "platform/core/handle.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"

namespace win {

// Keeps one process-wide map from handle values to shared owners of objects. insert_handle adds an
// entry, lookup_handle copies the owner out, and CloseHandle goes through remove_handle, which
// moves it out. One mutex guards both the map and the next handle value, and it is released before
// a close lets go of the object.
handle_object::~handle_object() = default;

namespace {

struct handle_table {
  std::mutex lock;
  std::unordered_map<std::uintptr_t, std::shared_ptr<handle_object>> objects;
  std::uintptr_t next = 0x100;
};

handle_table& table() {
  // Never destroyed: objects closed during static destruction still find the table.
  static auto* instance = new handle_table;
  return *instance;
}

}  // namespace

void set_invalid_handle_error() { SetLastError(ERROR_INVALID_HANDLE); }

HANDLE insert_handle(std::shared_ptr<handle_object> object) {
  if (!object) return nullptr;
  auto& t = table();
  std::lock_guard guard(t.lock);
  // The first handle is 0x100 and the second 0x104; removal does not step the counter back.
  std::uintptr_t value = t.next;
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<handle_object> lookup_handle(HANDLE handle) {
  auto& t = table();
  {
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    // The copy made under the lock keeps the object alive for the caller even if another thread
    // closes the handle right after.
    if (it != t.objects.end()) return it->second;
  }
  set_invalid_handle_error();
  return nullptr;
}

std::shared_ptr<handle_object> remove_handle(HANDLE handle) {
  auto& t = table();
  std::shared_ptr<handle_object> object;
  {
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it != t.objects.end()) {
      // Moved out so that the erase destroys an empty pointer. An object whose destructor closes
      // another handle would otherwise lock this non-recursive mutex twice.
      object = std::move(it->second);
      t.objects.erase(it);
    }
  }
  if (!object) set_invalid_handle_error();
  return object;
}

std::size_t handle_count() {
  auto& t = table();
  std::lock_guard guard(t.lock);
  return t.objects.size();
}

}  // namespace win

BOOL CloseHandle(HANDLE handle) {
  auto object = win::remove_handle(handle);
  if (!object) return FALSE;
  object.reset();  // destroyed here, outside the table's lock
  return TRUE;
}
