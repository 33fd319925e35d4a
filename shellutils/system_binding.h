// The version gate and the per-call binding of system functions that older releases lack.
#pragma once

#include <utility>

#include "platform/windows.h"

namespace shellutils {

// The version code, read afresh on every call (-1 when the system cannot tell its version).
long windows_version_code();

// Loads the library, looks the function up by name, calls it and frees the library again, so no
// library stays loaded between calls; `convert` turns the function's result into the HRESULT. A
// library or function that is missing gives 0x8007007F without calling anything.
template <class Signature, class Convert, class... Args>
HRESULT call_system_function(LPCWSTR library, LPCSTR function, Convert convert, Args&&... args) {
  HMODULE module = LoadLibraryW(library);
  if (!module) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  auto* bound = reinterpret_cast<Signature*>(GetProcAddress(module, function));
  HRESULT hr = bound ? convert(bound(std::forward<Args>(args)...)) : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  FreeLibrary(module);
  return hr;
}

}  // namespace shellutils
