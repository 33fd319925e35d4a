// The registrar: registry scripts of COM servers run forwards (register) and backwards (unregister), and type-library keys.
#pragma once

#include <map>
#include <span>
#include <string>

#include "platform/com/unknown.h"
#include "platform/registry/registry.h"

namespace ATL {

// Scripts are the class library's registry script language, the subset servers write:
//
//   HKCR { NoRemove AppID { '%APPID%' = s 'Name' { val LocalService = s 'Name' } } }
//
// Roots HKCR, HKCU, HKLM (and their long names); per key an optional flag NoRemove, ForceRemove
// or Delete, a quoted or bare name, an optional default value "= s 'text'" and a block of sub-keys
// and values ("val Name = s 'text'" or "= d 123"). Quoted texts double a quote to hold one.
// "%NAME%" is replaced inside names and values after the script is split into tokens, so a
// replacement holding quotes or braces stays text; "%%" is one "%", an unknown name fails the run.
// HKCR writes below "Software\Classes" of the machine, or of the user when per-user registration
// is on (AtlSetPerUserRegistration).
class CRegObject {
 public:
  HRESULT AddReplacement(LPCWSTR key, LPCWSTR item);
  HRESULT ClearReplacements();
  // Register: creates keys and sets values; ForceRemove first deletes the key with everything
  // below it, Delete only deletes. A syntax error (DISP_E_EXCEPTION) writes nothing.
  HRESULT StringRegister(LPCWSTR script);
  // Unregister: keys without NoRemove go with everything below them; inside NoRemove keys the
  // script's values are deleted. What is missing already is no failure.
  HRESULT StringUnregister(LPCWSTR script);

 private:
  std::map<std::wstring, std::wstring> replacements_;
};

// A type library as the registry describes it: its keys under TypeLib, and under Interface one
// key per dual interface, marshalled by the Automation marshaler.
struct type_library_interface {
  const IID* iid;
  const wchar_t* name;
};
struct type_library_info {
  const GUID* libid;
  WORD major;
  WORD minor;
  const wchar_t* help_string;
  std::span<const type_library_interface> interfaces;
};

// Writes TypeLib\{libid}\<major.minor> (the help string, "0\win32" = the module path, "FLAGS" = "0",
// "HELPDIR" = the module's folder) and Interface\{iid} (its name, ProxyStubClsid32, ProxyStubClsid
// and TypeLib with "Version"), below the classes root the registrar uses.
HRESULT RegisterTypeLibrary(const type_library_info& library, LPCWSTR module_path);
// Removes those keys; TypeLib\{libid} goes when no other version is left in it.
HRESULT UnregisterTypeLibrary(const type_library_info& library);

// The classes root the registrar writes to: "Software\Classes" of HKLM, or of HKCU when per-user
// registration is on.
HKEY classes_root_for_writing(std::wstring& sub_key_prefix);

}  // namespace ATL
