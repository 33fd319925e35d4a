// Type libraries as the registry knows them: a library's table, ITypeLib over it, and the
// (Un)RegisterTypeLib(ForUser) calls that write and remove its keys.
#pragma once

#include <span>

#include "platform/com/allocators.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

constexpr HRESULT TYPE_E_REGISTRYACCESS = static_cast<HRESULT>(0x8002801C);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802B);

enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

// No type infos are built (IDispatchImpl answers from its own tables), so a library answers
// what registration needs: its attributes and its documentation.
struct ITypeLib : IUnknown {
  STDMETHOD_(UINT, GetTypeInfoCount)() PURE;
  STDMETHOD(GetLibAttr)(TLIBATTR** ppTLibAttr) PURE;
  // index -1 is the library itself; its name and help string. Null outs are skipped.
  STDMETHOD(GetDocumentation)(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                              BSTR* pBstrHelpFile) PURE;
  STDMETHOD_(void, ReleaseTLibAttr)(TLIBATTR* pTLibAttr) PURE;
};
QM_DECLARE_IID(ITypeLib, "00020402-0000-0000-c000-000000000046");

namespace win::com {

// One dual interface of a library: registered under Interface\{iid}, marshalled by the Automation
// marshaler.
struct type_library_interface {
  const IID* iid;
  const wchar_t* name;
};
// What a library's registration writes; the generator emits one per library.
struct type_library_info {
  const GUID* libid;
  WORD major;
  WORD minor;
  const wchar_t* help_string;
  std::span<const type_library_interface> interfaces;
  LCID lcid = 0;
  const wchar_t* name = L"";
};

// The program's TYPELIB resource 1: a static object of the program names its library, as the
// registry scripts' table does; LoadTypeLib of the program's own path answers it.
class type_library_resource {
 public:
  explicit type_library_resource(const type_library_info& library);
  ~type_library_resource();
  type_library_resource(const type_library_resource&) = delete;
  type_library_resource& operator=(const type_library_resource&) = delete;
  // Null when the program has none.
  static const type_library_info* find();
};

// An ITypeLib over a table (the table must outlive it).
HRESULT make_type_library(const type_library_info& library, ITypeLib** library_out);

}  // namespace win::com

// The library of a program: this program's path (or its file name) answers its TYPELIB resource;
// anything else TYPE_E_CANTLOADLIBRARY. E_POINTER for null arguments.
HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);
// Writes, below HKLM\Software\Classes (ForUser: HKCU\Software\Classes):
//   TypeLib\{libid}\<major.minor> = the help string, with "<lcid hex>\win64" = szFullPath,
//   "FLAGS" = "0" and "HELPDIR" = szHelpDir (the path's folder when null);
//   Interface\{iid} = its name, ProxyStubClsid32 and ProxyStubClsid naming the Automation
//   marshaler, TypeLib = {libid} with "Version" = major.minor.
// The first failing write ends it with its HRESULT (the machine's keys need elevation).
HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
HRESULT RegisterTypeLibForUser(ITypeLib* ptlib, OLECHAR* szFullPath, OLECHAR* szHelpDir);
// Removes the locale's key; the version key when no locale is left in it; the library's key when
// no version is left; and every Interface key whose TypeLib names this library and version.
// TYPE_E_REGISTRYACCESS when the library's version is not registered.
HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind);
HRESULT UnRegisterTypeLibForUser(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind);
