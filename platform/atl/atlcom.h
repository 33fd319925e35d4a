// The class library's objects: reference-counted roots, CComObject, COM maps, creators, class factories and the DLL module.
#pragma once

#include <limits>
#include <cstddef>
#include <atomic>
#include <mutex>
#include <new>

#include "platform/atl/atlbase.h"

namespace ATL {

// One row of a class's COM map: an IID and how to reach that interface from the object, or (with
// no IID) a base class whose own map is asked.
struct _ATL_INTMAP_ENTRY {
  const IID* piid;
  void* (*cast)(void* object);
  HRESULT (*chain)(void* object, REFIID iid, void** ppv);
};

class CComObjectRootBase {
 public:
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}
  void SetVoid(void*) {}
  void InternalFinalConstructAddRef() {}
  void InternalFinalConstructRelease() {}

  // The map's first entry answers IUnknown, so every IUnknown of one object is the same pointer.
  static HRESULT InternalQueryInterface(void* object, const _ATL_INTMAP_ENTRY* entries, REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (iid == IID_IUnknown) {
      auto* unknown = static_cast<IUnknown*>(entries->cast(object));
      unknown->AddRef();
      *ppv = unknown;
      return S_OK;
    }
    for (const _ATL_INTMAP_ENTRY* e = entries; e->piid || e->chain; ++e) {
      if (e->piid && *e->piid == iid) {
        auto* found = static_cast<IUnknown*>(e->cast(object));
        found->AddRef();
        *ppv = found;
        return S_OK;
      }
      if (!e->piid && e->chain && SUCCEEDED(e->chain(object, iid, ppv))) return S_OK;
    }
    return E_NOINTERFACE;
  }

  LONG m_dwRef = 0;
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
 public:
  using _ThreadModel = ThreadModel;
  using _CritSec = typename ThreadModel::AutoCriticalSection;

  ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
  ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }
  void Lock() { m_critsec.Lock(); }
  void Unlock() { m_critsec.Unlock(); }

 private:
  _CritSec m_critsec;
};

using CComObjectRoot = CComObjectRootEx<CComObjectThreadModel>;

// Holds an object's own lock for a scope.
template <class Owner>
class CComObjectLockT {
 public:
  explicit CComObjectLockT(Owner* owner) : owner_(owner) {
    if (owner_) owner_->Lock();
  }
  ~CComObjectLockT() {
    if (owner_) owner_->Unlock();
  }
  CComObjectLockT(const CComObjectLockT&) = delete;
  CComObjectLockT& operator=(const CComObjectLockT&) = delete;

 private:
  Owner* owner_;
};

// The creatable object over a class with a COM map. Each live one holds a lock on the module.
template <class Base>
class CComObject : public Base {
 public:
  explicit CComObject(void* = nullptr) { _pAtlModule->Lock(); }
  virtual ~CComObject() {
    this->m_dwRef = -(std::numeric_limits<LONG>::max() / 2);  // a stray AddRef/Release during FinalRelease cannot delete twice
    this->FinalRelease();
    _pAtlModule->Unlock();
  }

  STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
  STDMETHOD_(ULONG, Release)() override {
    ULONG left = this->InternalRelease();
    if (left == 0) delete this;
    return left;
  }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override { return this->_InternalQueryInterface(iid, ppv); }
  template <class Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(win::iid_of<Q>(), reinterpret_cast<void**>(pp));
  }

  // A new object with no reference yet (the caller's first AddRef or QueryInterface takes one);
  // a failing FinalConstruct deletes it and passes its result on.
  static HRESULT CreateInstance(CComObject<Base>** pp) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    auto* object = new (std::nothrow) CComObject<Base>();
    if (!object) return E_OUTOFMEMORY;
    object->SetVoid(nullptr);
    object->InternalFinalConstructAddRef();
    HRESULT hr = object->FinalConstruct();
    object->InternalFinalConstructRelease();
    if (FAILED(hr)) {
      delete object;
      return hr;
    }
    *pp = object;
    return S_OK;
  }
};

// Makes an object of class T and asks it for an interface.
template <class T>
class CComCreator {
 public:
  static HRESULT CreateInstance(void* outer, REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    T* object = nullptr;
    HRESULT hr = T::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    object->AddRef();
    hr = object->QueryInterface(iid, ppv);
    object->Release();
    return hr;
  }
};

using _ATL_CREATORFUNC = HRESULT (*)(void* outer, REFIID iid, void** ppv);

// The class factory of one creator; LockServer holds the module.
class CComClassFactory : public CComObjectRootEx<CComGlobalsThreadModel>, public IClassFactory {
 public:
  void SetCreator(_ATL_CREATORFUNC creator) { creator_ = creator; }
  IUnknown* GetUnknown() { return static_cast<IClassFactory*>(this); }

  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!creator_) return E_UNEXPECTED;
    return creator_(outer, iid, ppv);
  }
  STDMETHOD(LockServer)(BOOL lock) override {
    if (lock)
      _pAtlModule->Lock();
    else
      _pAtlModule->Unlock();
    return S_OK;
  }

  HRESULT _InternalQueryInterface(REFIID iid, void** ppv) {
    static const _ATL_INTMAP_ENTRY entries[] = {
        {&IID_IClassFactory,
         [](void* p) -> void* { return static_cast<IClassFactory*>(static_cast<CComClassFactory*>(p)); }, nullptr},
        {nullptr, nullptr, nullptr}};
    return InternalQueryInterface(this, entries, iid, ppv);
  }

 private:
  _ATL_CREATORFUNC creator_ = nullptr;
};

// A class factory kept by its module for the life of the process: the module's own reference
// holds nothing, and the factory locks the module only while some client holds it too.
template <class Base>
class CComObjectCached : public Base {
 public:
  CComObjectCached() = default;
  virtual ~CComObjectCached() { this->FinalRelease(); }
  STDMETHOD_(ULONG, AddRef)() override {
    const ULONG count = this->InternalAddRef();
    if (count == 2) _pAtlModule->Lock();
    return count;
  }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG count = this->InternalRelease();
    if (count == 0)
      delete this;
    else if (count == 1)
      _pAtlModule->Unlock();
    return count;
  }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override { return this->_InternalQueryInterface(iid, ppv); }
};

// A server library's module: its lock count, and the factories of the classes it registered with
// AddClass (the library's exports DllGetClassObject and DllCanUnloadNow call these). Each class's
// factory is made on its first request and kept until the module ends, so every request for a
// class meets the same factory.
template <class T>
class CAtlDllModuleT : public CAtlModule {
 public:
  static constexpr std::size_t k_max_classes = 32;

  ~CAtlDllModuleT() override {
    for (std::size_t i = 0; i < count_; ++i)
      if (IUnknown* factory = classes_[i].factory.exchange(nullptr)) factory->Release();
  }

  bool AddClass(REFCLSID clsid, _ATL_CREATORFUNC creator) {
    if (count_ == k_max_classes) return false;
    classes_[count_].clsid = clsid;
    classes_[count_].creator = creator;
    ++count_;
    return true;
  }

  HRESULT DllCanUnloadNow() { return GetLockCount() == 0 ? S_OK : S_FALSE; }

  // Classes added here carry no registry scripts, so registration writes nothing; its type-library
  // step finds no type library in the module (the layer has none) and fails as on Windows.
  HRESULT DllRegisterServer(BOOL bRegTypeLib = TRUE) { return bRegTypeLib ? TYPE_E_CANTLOADLIBRARY : S_OK; }
  HRESULT DllUnregisterServer(BOOL bUnRegTypeLib = TRUE) { return bUnRegTypeLib ? TYPE_E_CANTLOADLIBRARY : S_OK; }

  // The first class added with the CLSID answers; its factory is made under the module's lock,
  // checked again once the lock is held, so simultaneous first requests make one.
  HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (m_bInitFailed) return E_UNEXPECTED;
    for (std::size_t i = 0; i < count_; ++i) {
      entry& e = classes_[i];
      if (e.clsid != clsid) continue;
      IUnknown* factory = e.factory.load();
      if (!factory) {
        std::lock_guard guard(factory_lock_);
        factory = e.factory.load();
        if (!factory) {
          auto* made = new (std::nothrow) CComObjectCached<CComClassFactory>();
          if (!made) return E_OUTOFMEMORY;
          made->SetCreator(e.creator);
          made->AddRef();
          factory = made->GetUnknown();
          e.factory.store(factory);
        }
      }
      return factory->QueryInterface(iid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
  }

 protected:
  // Set when the module could not be made ready; the library then refuses every class.
  bool m_bInitFailed = false;

 private:
  struct entry {
    CLSID clsid{};
    _ATL_CREATORFUNC creator = nullptr;
    std::atomic<IUnknown*> factory{nullptr};
  };
  entry classes_[k_max_classes];
  std::size_t count_ = 0;
  std::mutex factory_lock_;
};

}  // namespace ATL

// The interfaces a class answers, in order; the first entry also answers IUnknown. A class with a
// map stays abstract until CComObject (or another outer class) gives it IUnknown's methods.
#define BEGIN_COM_MAP(x)                                                             \
 public:                                                                             \
  using _ComMapClass = x;                                                            \
  IUnknown* GetUnknown() { return static_cast<IUnknown*>(_GetEntries()->cast(this)); } \
  HRESULT _InternalQueryInterface(REFIID iid, void** ppv) {                          \
    return ::ATL::CComObjectRootBase::InternalQueryInterface(this, _GetEntries(), iid, ppv); \
  }                                                                                  \
  static const ::ATL::_ATL_INTMAP_ENTRY* _GetEntries() {                             \
    static const ::ATL::_ATL_INTMAP_ENTRY _entries[] = {

#define COM_INTERFACE_ENTRY(I)                                                                       \
  {&::win::iid_of<I>(), [](void* p) -> void* { return static_cast<I*>(static_cast<_ComMapClass*>(p)); }, \
   nullptr},

#define COM_INTERFACE_ENTRY_IID(iid, I) \
  {&(iid), [](void* p) -> void* { return static_cast<I*>(static_cast<_ComMapClass*>(p)); }, nullptr},

// An interface reached through one of several bases that derive from it.
#define COM_INTERFACE_ENTRY2(I, via)                                                               \
  {&::win::iid_of<I>(),                                                                            \
   [](void* p) -> void* { return static_cast<I*>(static_cast<via*>(static_cast<_ComMapClass*>(p))); }, \
   nullptr},

// Asks the map of a base class for what this map does not answer.
#define COM_INTERFACE_ENTRY_CHAIN(classname)                                                    \
  {nullptr, nullptr, [](void* p, REFIID iid, void** ppv) -> HRESULT {                          \
     return static_cast<classname*>(static_cast<_ComMapClass*>(p))->classname::_InternalQueryInterface(iid, ppv); \
   }},

#define END_COM_MAP()                                    \
  {nullptr, nullptr, nullptr}                            \
  }                                                      \
  ;                                                      \
  return _entries;                                       \
  }                                                      \
  STDMETHOD_(ULONG, AddRef)() = 0;                       \
  STDMETHOD_(ULONG, Release)() = 0;                      \
  STDMETHOD(QueryInterface)(REFIID, void**) = 0;

// Declarations classes of the class library carry. Aggregation is never offered (creators refuse
// an outer object), so they add nothing.
#define DECLARE_NOT_AGGREGATABLE(x)
#define DECLARE_PROTECT_FINAL_CONSTRUCT()
