// IComPtrArray, the array of interface pointers the sync manager hands to its hosts, and its
// general implementation CComPtrArrayImpl.
#pragma once

#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"

// A snapshot list of COM objects: the host walks it by index and asks each element for the
// interface it wants.
struct IComPtrArray : IUnknown {
  // E_POINTER for a null output.
  STDMETHOD(GetCount)(UINT* puCount) PURE;
  // The element's QueryInterface for riid; E_POINTER for a null output, E_FAIL for an index not
  // below the count.
  STDMETHOD(GetAt)(UINT uIndex, REFIID riid, void** ppvOut) PURE;
};
QM_DECLARE_IID(IComPtrArray, "C38187F9-40A4-4AA5-A029-4011791C3BC8");

// The array over plain IUnknown pointers, each holding one reference until the array goes.
// Made through CComObject<CComPtrArrayImpl>::CreateInstance; it answers IComPtrArray only.
class CComPtrArrayImpl : public ATL::CComObjectRoot, public IComPtrArray {
 public:
  BEGIN_COM_MAP(CComPtrArrayImpl)
  COM_INTERFACE_ENTRY(IComPtrArray)
  END_COM_MAP()

  CComPtrArrayImpl() = default;
  CComPtrArrayImpl(const CComPtrArrayImpl&) = delete;
  CComPtrArrayImpl& operator=(const CComPtrArrayImpl&) = delete;

  STDMETHOD(GetCount)(UINT* puCount) override;
  STDMETHOD(GetAt)(UINT uIndex, REFIID riid, void** ppvOut) override;

  // Appends the object with a reference of the array's own: E_INVALIDARG for null,
  // E_OUTOFMEMORY when the array cannot grow (nothing appended then).
  HRESULT Add(IUnknown* item);

 private:
  std::vector<ATL::CComPtr<IUnknown>> items_;
};
