// The registrar: registry scripts of COM servers run forwards (register) and backwards (unregister), and type-library keys.
#pragma once

#include <initializer_list>
#include <map>
#include <mutex>
#include <span>
#include <string>

#include "platform/com/type_library.h"
#include "platform/com/unknown.h"
#include "platform/registry/registry.h"

namespace ATL {

// One replacement of a script, "%szKey%" by szData; a map of them ends with a null key.
struct _ATL_REGMAP_ENTRY {
  LPCOLESTR szKey;
  LPCOLESTR szData;
};

// The program's REGISTRY resources: a static table of the program registers its scripts by number.
class registry_script_table {
 public:
  struct entry {
    UINT id;
    const wchar_t* script;
  };
  explicit registry_script_table(std::initializer_list<entry> entries) {
    std::lock_guard guard(lock());
    for (const entry& e : entries) scripts()[e.id] = e.script;
  }
  // Null when the program has no script of that number.
  static const wchar_t* find(UINT id) {
    std::lock_guard guard(lock());
    auto found = scripts().find(id);
    return found == scripts().end() ? nullptr : found->second;
  }

 private:
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::map<UINT, const wchar_t*>& scripts() {
    static std::map<UINT, const wchar_t*> all;
    return all;
  }
};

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
using type_library_interface = win::com::type_library_interface;
using type_library_info = win::com::type_library_info;

// The module's type-library step: RegisterTypeLib of the table with the module's path, or under
// per-user registration RegisterTypeLibForUser when "oleaut32.dll" exports it.
HRESULT RegisterTypeLibrary(const type_library_info& library, LPCWSTR module_path);
// UnRegisterTypeLib(ForUser) alike; a library that is not registered is no failure, as a missing
// key is none for the scripts.
HRESULT UnregisterTypeLibrary(const type_library_info& library);

// The classes root the registrar writes to: "Software\Classes" of HKLM, or of HKCU when per-user
// registration is on.
HKEY classes_root_for_writing(std::wstring& sub_key_prefix);

}  // namespace ATL
