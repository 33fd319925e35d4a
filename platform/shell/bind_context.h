// Bind contexts (IBindCtx, CreateBindCtx): the options of one parse or bind and the objects a
// caller hands along by name; and the site a namespace's folder is given (IObjectWithSite).
#pragma once

#include "platform/com/allocators.h"
#include "platform/com/storage_modes.h"
#include "platform/com/unknown.h"

struct IRunningObjectTable;
struct IEnumString;

struct BIND_OPTS {
  DWORD cbStruct;
  DWORD grfFlags;
  DWORD grfMode;
  DWORD dwTickCountDeadline;
};

// How a typed new name is meant: the save dialog parses such a name with exactly STGM_CREATE.

struct IBindCtx : IUnknown {
  STDMETHOD(RegisterObjectBound)(IUnknown* punk) PURE;
  STDMETHOD(RevokeObjectBound)(IUnknown* punk) PURE;
  STDMETHOD(ReleaseBoundObjects)() PURE;
  // Options are kept and answered by size: a caller's shorter structure gets as much as it holds;
  // E_INVALIDARG for a size below the structure's first fields.
  STDMETHOD(SetBindOptions)(BIND_OPTS* pbindopts) PURE;
  STDMETHOD(GetBindOptions)(BIND_OPTS* pbindopts) PURE;
  // No running-object table here: E_NOTIMPL.
  STDMETHOD(GetRunningObjectTable)(IRunningObjectTable** pprot) PURE;
  // Objects by name (case matters), held until revoked or the context goes; a second register
  // under a name replaces the first. GetObjectParam answers E_FAIL, RevokeObjectParam S_FALSE, for a
  // name not held.
  STDMETHOD(RegisterObjectParam)(LPOLESTR pszKey, IUnknown* punk) PURE;
  STDMETHOD(GetObjectParam)(LPOLESTR pszKey, IUnknown** ppunk) PURE;
  // E_NOTIMPL.
  STDMETHOD(EnumObjectParam)(IEnumString** ppenum) PURE;
  STDMETHOD(RevokeObjectParam)(LPOLESTR pszKey) PURE;
};
QM_DECLARE_IID(IBindCtx, "0000000E-0000-0000-C000-000000000046");
inline constexpr const IID& IID_IBindCtx = win::iid_of<IBindCtx>();

// A new context: options zero but cbStruct, grfMode STGM_READWRITE (2). E_INVALIDARG for reserved
// non-zero, E_POINTER without an out pointer.
HRESULT CreateBindCtx(DWORD reserved, IBindCtx** ppbc);

struct IObjectWithSite : IUnknown {
  STDMETHOD(SetSite)(IUnknown* pUnkSite) PURE;
  STDMETHOD(GetSite)(REFIID riid, void** ppvSite) PURE;
};
QM_DECLARE_IID(IObjectWithSite, "FC4801A3-2BA9-11CF-A229-00AA003D7352");
inline constexpr const IID& IID_IObjectWithSite = win::iid_of<IObjectWithSite>();
