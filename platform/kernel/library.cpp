// The table of built-in libraries and their exported functions.
#include "platform/kernel/library.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/propvariant.h"
#include "platform/core/case_fold.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"

namespace {

struct export_entry {
  const char* name;
  FARPROC function;
  bool removed = false;
};

struct library {
  const wchar_t* name;
  std::vector<export_entry> exports;
  bool removed = false;
  long loads = 0;
};

std::mutex g_lock;

template <class F>
FARPROC as_proc(F* function) {
  return reinterpret_cast<FARPROC>(function);
}

std::vector<library>& libraries() {
  static std::vector<library> table = [] {
    std::vector<library> t;
    t.push_back({L"propsys.dll",
                 {{"VariantToPropVariant", as_proc(&::VariantToPropVariant)},
                  {"PropVariantToVariant", as_proc(&::PropVariantToVariant)}}});
    return t;
  }();
  return table;
}

std::wstring library_name(std::wstring_view path) {
  std::size_t slash = path.find_last_of(L"\\/");
  std::wstring name(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
  if (name.find(L'.') == std::wstring::npos) name += L".dll";
  return name;
}

library* find_library(std::wstring_view name) {
  for (auto& lib : libraries())
    if (!lib.removed && win::equal_ignoring_case(lib.name, name)) return &lib;
  return nullptr;
}

library* from_handle(HMODULE module) {
  for (auto& lib : libraries())
    if (static_cast<void*>(&lib) == module) return &lib;
  return nullptr;
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  if (!lpLibFileName || !*lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard guard(g_lock);
  library* lib = find_library(library_name(lpLibFileName));
  if (!lib) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ++lib->loads;
  return lib;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  std::lock_guard guard(g_lock);
  library* lib = from_handle(hModule);
  if (!lib || lib->loads == 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (lpProcName && !lib->removed) {
    for (const auto& entry : lib->exports)
      if (!entry.removed && std::strcmp(entry.name, lpProcName) == 0) return entry.function;
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE hLibModule) {
  std::lock_guard guard(g_lock);
  library* lib = from_handle(hLibModule);
  if (!lib || lib->loads == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  --lib->loads;
  return TRUE;
}

namespace win {

void remove_builtin_export(LPCWSTR library_file, LPCSTR function) {
  std::lock_guard guard(g_lock);
  for (auto& lib : libraries()) {
    if (!equal_ignoring_case(lib.name, library_name(library_file))) continue;
    if (!function) lib.removed = true;
    for (auto& entry : lib.exports)
      if (function && std::strcmp(entry.name, function) == 0) entry.removed = true;
  }
}

void restore_builtin_libraries() {
  std::lock_guard guard(g_lock);
  for (auto& lib : libraries()) {
    lib.removed = false;
    for (auto& entry : lib.exports) entry.removed = false;
  }
}

}  // namespace win
