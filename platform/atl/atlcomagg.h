// Aggregation in the class library: the contained object that hands its IUnknown calls to the outer
// object, the aggregated object's own (inner) IUnknown, and the creators that make either form.
#pragma once

#include <atomic>
#include <limits>
#include <new>

#include "platform/atl/atlcom.h"

namespace ATL {

// The class as part of an outer object: every interface it hands out counts on the outer object and
// asks it for further interfaces, so the aggregate has one identity.
template <class Base>
class CComContainedObject : public Base {
 public:
  explicit CComContainedObject(IUnknown* outer) : m_pOuterUnknown(outer) {}
  STDMETHOD_(ULONG, AddRef)() override { return m_pOuterUnknown->AddRef(); }
  STDMETHOD_(ULONG, Release)() override { return m_pOuterUnknown->Release(); }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override { return m_pOuterUnknown->QueryInterface(iid, ppv); }
  IUnknown* GetControllingUnknown() { return m_pOuterUnknown; }

  IUnknown* m_pOuterUnknown;
};

// The inner unknown the outer object holds: it alone counts the aggregated object's life and answers
// IUnknown with itself; other interfaces come from the class's map. Holds a lock on the module.
template <class Base>
class CComAggObject : public IUnknown {
 public:
  explicit CComAggObject(IUnknown* outer) : m_contained(outer) { _pAtlModule->Lock(); }
  virtual ~CComAggObject() {
    m_dwRef = std::numeric_limits<LONG>::min() / 2;  // a stray count during FinalRelease cannot delete twice
    m_contained.FinalRelease();
    _pAtlModule->Unlock();
  }

  STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(++m_dwRef); }
  STDMETHOD_(ULONG, Release)() override {
    const LONG left = --m_dwRef;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (iid == IID_IUnknown) {
      AddRef();
      *ppv = static_cast<IUnknown*>(this);
      return S_OK;
    }
    return m_contained._InternalQueryInterface(iid, ppv);
  }

  // A new aggregated object with no reference yet; a failing FinalConstruct deletes it.
  static HRESULT CreateInstance(IUnknown* outer, CComAggObject<Base>** pp) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    if (!outer) return E_INVALIDARG;
    auto* object = new (std::nothrow) CComAggObject<Base>(outer);
    if (!object) return E_OUTOFMEMORY;
    object->m_contained.SetVoid(nullptr);
    const HRESULT hr = object->m_contained.FinalConstruct();
    if (FAILED(hr)) {
      delete object;
      return hr;
    }
    *pp = object;
    return S_OK;
  }

  std::atomic<LONG> m_dwRef{0};
  CComContainedObject<Base> m_contained;
};

// Makes an aggregated object for an outer unknown; only IUnknown may be asked for then, as COM
// requires of aggregation (CLASS_E_NOAGGREGATION otherwise).
template <class T>
class CComAggCreator {
 public:
  static HRESULT CreateInstance(void* outer, REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!outer || iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    CComAggObject<T>* object = nullptr;
    const HRESULT hr = CComAggObject<T>::CreateInstance(static_cast<IUnknown*>(outer), &object);
    if (FAILED(hr)) return hr;
    object->AddRef();
    *ppv = static_cast<IUnknown*>(object);
    return S_OK;
  }
};

// The first creator without an outer object, the second with one.
template <class T1, class T2>
class CComCreator2 {
 public:
  static HRESULT CreateInstance(void* outer, REFIID iid, void** ppv) {
    return outer ? T2::CreateInstance(outer, iid, ppv) : T1::CreateInstance(nullptr, iid, ppv);
  }
};

}  // namespace ATL

// A class made standalone or as part of an outer object: its `_CreatorClass` serves both.
#define DECLARE_AGGREGATABLE(x) \
 public:                        \
  using _CreatorClass = ::ATL::CComCreator2<::ATL::CComCreator<::ATL::CComObject<x>>, ::ATL::CComAggCreator<x>>;
