// The library's module object and its DLL and COM server entry points.
#include "platform/atl/atlcom.h"
#include "platform/core/case_fold.h"
#include "shellutils/shellutils.h"

#include <string_view>

namespace {

// The library registers no class and hands out no class factory: its objects come only from its
// factory exports. The module counts them so that the library is not unloaded under them.
class CQuillmere_ShellUtils_Module : public ATL::CAtlDllModuleT<CQuillmere_ShellUtils_Module> {};

CQuillmere_ShellUtils_Module _AtlModule;

// Registration runs in the system's locale whatever the calling thread's is.
template <class F>
HRESULT in_system_locale(F&& step) {
  LCID saved = GetThreadLocale();
  SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
  HRESULT hr = step();
  SetThreadLocale(saved);
  return hr;
}

// The entry points call these rather than each other, so another library's exports of the same
// names can never stand in for them.
HRESULT register_server() {
  return in_system_locale([] { return _AtlModule.DllRegisterServer(); });
}

HRESULT unregister_server() {
  return in_system_locale([] { return _AtlModule.DllUnregisterServer(); });
}

}  // namespace

extern "C" {

// The module object is built before any export can run and nothing in it can fail here, so
// attaching always succeeds.
BOOL DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

HRESULT DllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  return _AtlModule.DllGetClassObject(clsid, iid, object);
}

HRESULT DllRegisterServer() { return register_server(); }

HRESULT DllUnregisterServer() { return unregister_server(); }

HRESULT DllInstall(BOOL install, LPCWSTR command_line) {
  if (command_line && win::equal_ignoring_case(command_line, L"user")) ATL::AtlSetPerUserRegistration(true);
  if (!install) return unregister_server();
  HRESULT hr = register_server();
  if (FAILED(hr)) unregister_server();
  return hr;
}

}  // extern "C"
