// In-process servers registered under HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32: shared objects
// loaded on the first request for one of their classes, asked through their DllGetClassObject,
// and unloaded by CoFreeUnusedLibraries once their DllCanUnloadNow says S_OK.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/com/unknown.h"

// Unloads every in-process server whose DllCanUnloadNow answers S_OK; the others stay.
void CoFreeUnusedLibraries();

namespace win::com {

// The host paths of the in-process servers loaded now, in load order.
std::vector<std::string> loaded_inproc_servers();

// Called with a server's host path after it was unloaded (a host writes it to its journal); null
// stops the calls.
void set_inproc_unload_observer(std::function<void(const std::string& host_path)> observer);

namespace detail {

// The class object of a class registered with an in-process server: REGDB_E_CLASSNOTREG when
// the class has no InprocServer32 path, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) (0x8007007E)
// when the module cannot be loaded or lacks DllGetClassObject, else that function's answer.
HRESULT inproc_class_object(REFCLSID rclsid, REFIID riid, void** ppv);

}  // namespace detail
}  // namespace win::com
