// The property page interfaces: a page (IPropertyPage) that a sheet activates as a child window in
// a rectangle, shows, moves, applies and deactivates, and the sheet's side (IPropertyPageSite).
#pragma once

#include "platform/com/allocators.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"
#include "platform/ui/messages.h"

struct PROPPAGEINFO {
  ULONG cb;
  LPOLESTR pszTitle;  // task memory, the caller's to free
  SIZE size;          // pixels
  LPOLESTR pszDocString;
  LPOLESTR pszHelpFile;
  DWORD dwHelpContext;
};
using LPPROPPAGEINFO = PROPPAGEINFO*;

// What a page tells its site through OnStatusChange.
constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;
constexpr DWORD PROPPAGESTATUS_CLEAN = 0x4;

struct IPropertyPageSite : IUnknown {
  STDMETHOD(OnStatusChange)(DWORD dwFlags) PURE;
  STDMETHOD(GetLocaleID)(LCID* pLocaleID) PURE;
  STDMETHOD(GetPageContainer)(IUnknown** ppUnk) PURE;
  STDMETHOD(TranslateAccelerator)(MSG* pMsg) PURE;
};
QM_DECLARE_IID(IPropertyPageSite, "B196B28C-BAB4-101A-B69C-00AA00341D07");

struct IPropertyPage : IUnknown {
  STDMETHOD(SetPageSite)(IPropertyPageSite* pPageSite) PURE;
  STDMETHOD(Activate)(HWND hWndParent, LPCRECT pRect, BOOL bModal) PURE;
  STDMETHOD(Deactivate)() PURE;
  STDMETHOD(GetPageInfo)(PROPPAGEINFO* pPageInfo) PURE;
  STDMETHOD(SetObjects)(ULONG cObjects, IUnknown** ppUnk) PURE;
  STDMETHOD(Show)(UINT nCmdShow) PURE;
  STDMETHOD(Move)(LPCRECT pRect) PURE;
  STDMETHOD(IsPageDirty)() PURE;
  STDMETHOD(Apply)() PURE;
  STDMETHOD(Help)(LPCOLESTR pszHelpDir) PURE;
  STDMETHOD(TranslateAccelerator)(MSG* pMsg) PURE;
};
QM_DECLARE_IID(IPropertyPage, "B196B28D-BAB4-101A-B69C-00AA00341D07");
