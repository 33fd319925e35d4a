// A page's property values keyed by property id.
#include "shellext/propsheets/async_properties_list.h"

// Holds property values by id and, on the last release, cancels them while the map still lists
// them; after RemoveAll, CancelAll would find nothing to cancel.
void CAsyncPropertiesList::FinalRelease() {
  CancelAll();
  properties_.RemoveAll();
}

STDMETHODIMP CAsyncPropertiesList::SetProperty(unsigned id, IAsyncProperty* property) {
  properties_.SetAt(id, ATL::CComPtr<IAsyncProperty>(property));
  return S_OK;
}

STDMETHODIMP CAsyncPropertiesList::GetProperty(unsigned id, void** out) {
  if (!out) return E_POINTER;
  const auto* entry = properties_.Lookup(id);
  if (!entry || !entry->m_value) return E_INVALIDARG;
  return entry->m_value->QueryInterface(IID_IAsyncProperty, out);
}

STDMETHODIMP CAsyncPropertiesList::CancelAll() {
  for (POSITION pos = properties_.GetStartPosition(); pos;) {
    ATL::CComPtr<IAsyncProperty> property = properties_.GetNext(pos)->m_value;
    // The result is dropped, so a value with no worker (CAsyncPropertyBase answers E_UNEXPECTED)
    // doesn't keep the rest from being cancelled.
    if (property) property->Cancel();
  }
  return S_OK;
}
