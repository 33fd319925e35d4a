// The registry of the tables modules declare for their resources (strings, raw resources), by
// the module that holds each table.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "platform/files/special_folders.h"

namespace win::detail {

// The program's own module: what a null module handle means to the resource functions.
inline HMODULE program_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(0, nullptr, &module);
  return module;
}

// The module whose image holds that address (a static table's own address finds its module).
inline HMODULE module_holding(const void* address) {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCWSTR>(address), &module);
  return module;
}

template <typename Entry>
class module_registry {
 public:
  struct registration {
    const void* table;
    HMODULE module;
    const std::vector<Entry>* entries;
  };

  void add(const void* table, HMODULE module, const std::vector<Entry>* entries) {
    std::lock_guard guard(lock_);
    registrations_.push_back({table, module, entries});
  }
  void remove(const void* table) {
    std::lock_guard guard(lock_);
    std::erase_if(registrations_, [&](const registration& r) { return r.table == table; });
  }
  // Runs f over the registrations under the registry's lock and answers what it answers.
  template <typename F>
  auto visit(F&& f) const {
    std::lock_guard guard(lock_);
    return std::forward<F>(f)(registrations_);
  }

 private:
  mutable std::mutex lock_;
  std::vector<registration> registrations_;
};

// The one registry of each kind of table. Never destroyed: a module's table may be destroyed at
// exit after it (seen with a library's table whose constructor and destructor bind to the
// program's copy of this code).
template <typename Entry>
module_registry<Entry>& registry_of() {
  static auto* registry = new module_registry<Entry>;
  return *registry;
}

}  // namespace win::detail
