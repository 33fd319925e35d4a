// A page's property values keyed by property id.
#pragma once

#include "platform/atl/atlcoll.h"
#include "platform/atl/atlcom.h"
#include "shellext/propsheets/async_property.h"

class CAsyncPropertiesList : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IAsyncPropertiesList {
 public:
  BEGIN_COM_MAP(CAsyncPropertiesList)
  COM_INTERFACE_ENTRY(IAsyncPropertiesList)
  END_COM_MAP()

  // The values' workers end before the values are let go.
  void FinalRelease();

  STDMETHOD(SetProperty)(unsigned id, IAsyncProperty* property) override;
  STDMETHOD(GetProperty)(unsigned id, void** property) override;
  STDMETHOD(CancelAll)() override;

 private:
  ATL::CAtlMap<unsigned, ATL::CComPtr<IAsyncProperty>> properties_;
};
