// The general array of interface pointers handed to hosts.
#include "syncmanager/api/com_ptr_array.h"

#include <new>

// Keeps a growable list of COM references that a host counts and then walks by index, with the
// element's own QueryInterface deciding what each lookup returns.
STDMETHODIMP CComPtrArrayImpl::GetCount(UINT* puCount) {
  if (!puCount) return E_POINTER;
  *puCount = static_cast<UINT>(items_.size());
  return S_OK;
}

STDMETHODIMP CComPtrArrayImpl::GetAt(UINT uIndex, REFIID riid, void** ppvOut) {
  if (!ppvOut) return E_POINTER;
  // An empty array refuses index 0 too, since 0 >= 0.
  if (uIndex >= items_.size()) {
    *ppvOut = nullptr;
    return E_FAIL;
  }
  return items_[uIndex]->QueryInterface(riid, ppvOut);
}

HRESULT CComPtrArrayImpl::Add(IUnknown* item) {
  if (!item) return E_INVALIDARG;
  try {
    items_.emplace_back(item);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}
