// IDispatchImpl: the dispatch half of a dual interface, served from a table its header writes by hand.
#pragma once

#include <cstddef>
#include <span>

#include "platform/com/dispatch.h"
#include "platform/com/error_info.h"
#include "platform/core/case_fold.h"

namespace ATL {

// One method of a dual interface that takes no argument: its name, its dispatch id and the
// interface's method that runs it.
template <class I>
struct dispatch_member {
  const wchar_t* name;
  DISPID id;
  HRESULT (STDMETHODCALLTYPE I::*method)();
};

// The interface's header specialises this with `static std::span<const dispatch_member<I>> members()`.
template <class I>
struct dispatch_table;

// Names compare without case, as Automation clients spell them either way. There is no type
// information: GetTypeInfoCount answers 0 and GetTypeInfo DISP_E_BADINDEX.
template <class I>
class IDispatchImpl : public I {
 public:
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    return static_cast<HRESULT>(0x8002000B);  // DISP_E_BADINDEX
  }
  // The first name is the member; further names would be its parameters, which these members do
  // not have (DISPID_UNKNOWN for each, DISP_E_UNKNOWNNAME).
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPWSTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override {
    if (riid != GUID{}) return DISP_E_UNKNOWNINTERFACE;
    if (cNames == 0) return S_OK;
    if (!rgszNames || !rgDispId) return E_INVALIDARG;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
    const dispatch_member<I>* member = find(rgszNames[0]);
    if (member)
      rgDispId[0] = member->id;
    else
      hr = DISP_E_UNKNOWNNAME;
    if (cNames > 1) hr = DISP_E_UNKNOWNNAME;
    return hr;
  }
  // A failing method gives DISP_E_EXCEPTION with its code in the record when the caller passed
  // one, else its own code.
  STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                    VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT*) override {
    if (riid != GUID{}) return DISP_E_UNKNOWNINTERFACE;
    const dispatch_member<I>* member = nullptr;
    for (const dispatch_member<I>& m : dispatch_table<I>::members())
      if (m.id == dispIdMember) member = &m;
    if (!member || !(wFlags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (pDispParams && (pDispParams->cArgs != 0 || pDispParams->cNamedArgs != 0)) return DISP_E_BADPARAMCOUNT;
    if (pVarResult) VariantInit(pVarResult);
    const HRESULT hr = (static_cast<I*>(this)->*(member->method))();
    if (FAILED(hr) && pExcepInfo) {
      *pExcepInfo = EXCEPINFO{};
      pExcepInfo->scode = hr;
      return DISP_E_EXCEPTION;
    }
    return hr;
  }

 private:
  static const dispatch_member<I>* find(const wchar_t* name) {
    if (!name) return nullptr;
    for (const dispatch_member<I>& m : dispatch_table<I>::members())
      if (win::equal_ignoring_case(m.name, name)) return &m;
    return nullptr;
  }
};

}  // namespace ATL
