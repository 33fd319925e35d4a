// The extension's shared library: its one module object and the five entry points it exports by
// name.
#include "shellext/namespace/quillmere_module.h"

#define QUILLMERE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
CQuillmereModule g_module;
}  // namespace

QUILLMERE_EXPORT HRESULT DllCanUnloadNow() { return g_module.DllCanUnloadNow(); }

QUILLMERE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* ppv) {
  return g_module.DllGetClassObject(clsid, iid, ppv);
}

QUILLMERE_EXPORT HRESULT DllInstall(BOOL install, LPCWSTR command_line) {
  return g_module.DllInstall(install, command_line);
}

QUILLMERE_EXPORT HRESULT DllRegisterServer() { return g_module.DllRegisterServer(); }

QUILLMERE_EXPORT HRESULT DllUnregisterServer() { return g_module.DllUnregisterServer(); }
