// IErrorInfo and the calling thread's error object (SetErrorInfo/GetErrorInfo).
#pragma once

#include "platform/com/allocators.h"
#include "platform/com/unknown.h"

struct IErrorInfo : IUnknown {
  STDMETHOD(GetGUID)(GUID* pGUID) PURE;
  STDMETHOD(GetSource)(BSTR* pBstrSource) PURE;
  STDMETHOD(GetDescription)(BSTR* pBstrDescription) PURE;
  STDMETHOD(GetHelpFile)(BSTR* pBstrHelpFile) PURE;
  STDMETHOD(GetHelpContext)(DWORD* pdwHelpContext) PURE;
};
QM_DECLARE_IID(IErrorInfo, "1cf2b120-547d-101b-8e65-08002b2bd119");
inline constexpr const IID& IID_IErrorInfo = win::iid_of<IErrorInfo>();

// Replaces the thread's error object (null clears it); the thread holds a reference until the
// object is taken, replaced or the thread ends.
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
// Hands the thread's error object to the caller (who releases it) and clears it; S_FALSE with a
// null out when there is none, E_POINTER for a null out pointer.
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);
