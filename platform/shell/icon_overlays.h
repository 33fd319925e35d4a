// The interface of icon overlay handlers: which overlay picture they draw, how urgent it is, and
// whether an item carries it.
#pragma once

#include "platform/com/unknown.h"

// GetOverlayInfo's flags: what the handler filled in.
constexpr DWORD ISIOI_ICONFILE = 0x00000001;
constexpr DWORD ISIOI_ICONINDEX = 0x00000002;

struct IShellIconOverlayIdentifier : IUnknown {
  // S_OK when the item at that path with those SFGAO_ attributes carries the overlay, S_FALSE
  // when not.
  STDMETHOD(IsMemberOf)(LPCWSTR pwszPath, DWORD dwAttrib) PURE;
  STDMETHOD(GetOverlayInfo)(LPWSTR pwszIconFile, int cchMax, int* pIndex, DWORD* pdwFlags) PURE;
  // 0 (most urgent) to 100.
  STDMETHOD(GetPriority)(int* pPriority) PURE;
};
QM_DECLARE_IID(IShellIconOverlayIdentifier, "0C6C4200-C589-11D0-999A-00C04FD655E1");
inline constexpr const IID& IID_IShellIconOverlayIdentifier = win::iid_of<IShellIconOverlayIdentifier>();
