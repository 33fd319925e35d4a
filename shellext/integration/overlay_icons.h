// The two icon overlay identifiers: local paths of the user's sync tasks, and the syncing mark
// that claims no path.
#pragma once

#include "platform/atl/atlcom.h"
#include "platform/shell/icon_overlays.h"
#include "shellext/namespace/quillmere_module.h"

// The dispatch half of an overlay class's empty dual interface: one type information, whose
// interface declares no member.
template <class Dual>
class COverlayDispatch : public Dual {
 public:
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
  STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPWSTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                    VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
};

// Marks every local path that the tray reports as a sync task's path (icon index 3).
class CShellOverlayIcon : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                          public IShellIconOverlayIdentifier,
                          public COverlayDispatch<IShellOverlayIcon> {
 public:
  BEGIN_COM_MAP(CShellOverlayIcon)
  COM_INTERFACE_ENTRY(IShellIconOverlayIdentifier)
  COM_INTERFACE_ENTRY(IShellOverlayIcon)
  COM_INTERFACE_ENTRY2(IDispatch, IShellOverlayIcon)
  END_COM_MAP()

  virtual ~CShellOverlayIcon() = default;
  static constexpr int k_icon_index = 3;

  STDMETHOD(IsMemberOf)(LPCWSTR pwszPath, DWORD dwAttrib) override;
  STDMETHOD(GetOverlayInfo)(LPWSTR pwszIconFile, int cchMax, int* pIndex, DWORD* pdwFlags) override;
  STDMETHOD(GetPriority)(int* pPriority) override;
};

// Registered with its own icon (index 6); marks nothing.
class CShellOverlayIconSyncing : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                 public IShellIconOverlayIdentifier,
                                 public COverlayDispatch<IShellOverlayIconSyncing> {
 public:
  BEGIN_COM_MAP(CShellOverlayIconSyncing)
  COM_INTERFACE_ENTRY(IShellIconOverlayIdentifier)
  COM_INTERFACE_ENTRY(IShellOverlayIconSyncing)
  COM_INTERFACE_ENTRY2(IDispatch, IShellOverlayIconSyncing)
  END_COM_MAP()

  virtual ~CShellOverlayIconSyncing() = default;
  static constexpr int k_icon_index = 6;

  STDMETHOD(IsMemberOf)(LPCWSTR pwszPath, DWORD dwAttrib) override;
  STDMETHOD(GetOverlayInfo)(LPWSTR pwszIconFile, int cchMax, int* pIndex, DWORD* pdwFlags) override;
  STDMETHOD(GetPriority)(int* pPriority) override;
};

// The registered classes' creators (no aggregation).
HRESULT CreateShellOverlayIconObject(void* outer, REFIID riid, void** ppv);
HRESULT CreateShellOverlayIconSyncingObject(void* outer, REFIID riid, void** ppv);
