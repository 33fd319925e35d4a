// The class library's basics: smart interface pointers, CComBSTR, thread models and the module's lock.
#pragma once

#include <atomic>
#include <memory>
#include <cwchar>
#include <mutex>
#include <new>
#include <utility>

#include "platform/com/activation.h"
#include "platform/com/allocators.h"
#include "platform/com/unknown.h"

namespace ATL {

// Reference counts of objects used by one thread at a time.
class CComFakeCriticalSection {
 public:
  void Lock() {}
  void Unlock() {}
};

class CComAutoCriticalSection {
 public:
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};
using CComCriticalSection = CComAutoCriticalSection;

class CComSingleThreadModel {
 public:
  static ULONG Increment(LONG* p) { return static_cast<ULONG>(++*p); }
  static ULONG Decrement(LONG* p) { return static_cast<ULONG>(--*p); }
  using AutoCriticalSection = CComFakeCriticalSection;
  using CriticalSection = CComFakeCriticalSection;
  using ThreadModelNoCS = CComSingleThreadModel;
};

// Counts shared between threads change atomically.
class CComMultiThreadModel {
 public:
  static ULONG Increment(LONG* p) { return static_cast<ULONG>(std::atomic_ref<LONG>(*p).fetch_add(1) + 1); }
  static ULONG Decrement(LONG* p) { return static_cast<ULONG>(std::atomic_ref<LONG>(*p).fetch_sub(1) - 1); }
  using AutoCriticalSection = CComAutoCriticalSection;
  using CriticalSection = CComCriticalSection;
  using ThreadModelNoCS = CComMultiThreadModel;
};

using CComObjectThreadModel = CComMultiThreadModel;
using CComGlobalsThreadModel = CComMultiThreadModel;

// The module's lock: every live object of the class library holds one count, and a server may
// unload only at 0. _pAtlModule is the module object of the program or library (a default one
// until a module object exists).
class CAtlModule {
 public:
  // A module object becomes _pAtlModule for its lifetime.
  CAtlModule();
  virtual ~CAtlModule();
  // The module in place until the program makes its own (never becomes or leaves _pAtlModule).
  struct default_module_tag {};
  explicit constexpr CAtlModule(default_module_tag) : previous_(nullptr), registered_(false) {}
  CAtlModule(const CAtlModule&) = delete;
  CAtlModule& operator=(const CAtlModule&) = delete;

  // Virtual so that a server module can tie its process's lifetime to the locks.
  virtual LONG Lock() { return ++lock_count_; }
  virtual LONG Unlock() { return --lock_count_; }
  LONG GetLockCount() const { return lock_count_.load(); }

 private:
  std::atomic<LONG> lock_count_{0};
  CAtlModule* previous_;
  bool registered_;
};

extern CAtlModule* _pAtlModule;

// Whether registration writes below the user's Software\Classes instead of the machine's classes;
// process-wide.
HRESULT AtlSetPerUserRegistration(bool bEnable);
HRESULT AtlGetPerUserRegistration(bool* pbEnabled);

template <class T>
class CComPtr {
 public:
  CComPtr() noexcept = default;
  CComPtr(T* p) noexcept : p(p) {  // NOLINT: converts as the class library's does
    if (p) p->AddRef();
  }
  CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
  CComPtr(CComPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
  ~CComPtr() {
    if (p) p->Release();
  }
  CComPtr& operator=(T* other) noexcept {
    if (other) other->AddRef();
    T* old = std::exchange(p, other);
    if (old) old->Release();
    return *this;
  }
  CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p; }
  CComPtr& operator=(CComPtr&& other) noexcept {
    if (this != std::addressof(other)) {
      T* old = std::exchange(p, std::exchange(other.p, nullptr));
      if (old) old->Release();
    }
    return *this;
  }

  operator T*() const noexcept { return p; }
  T& operator*() const noexcept { return *p; }
  T* operator->() const noexcept { return p; }
  // For out parameters: the pointer must be empty, so nothing leaks.
  T** operator&() noexcept { return &p; }
  bool operator!() const noexcept { return p == nullptr; }
  bool operator==(const T* other) const noexcept { return p == other; }

  void Release() noexcept {
    if (T* old = std::exchange(p, nullptr)) old->Release();
  }
  void Attach(T* other) noexcept {
    T* old = std::exchange(p, other);
    if (old) old->Release();
  }
  T* Detach() noexcept { return std::exchange(p, nullptr); }
  HRESULT CopyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    *out = p;
    if (p) p->AddRef();
    return S_OK;
  }
  template <class Q>
  HRESULT QueryInterface(Q** out) const noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!p) return E_POINTER;
    return p->QueryInterface(win::iid_of<Q>(), reinterpret_cast<void**>(out));
  }
  // The same object: their IUnknown pointers are equal.
  bool IsEqualObject(IUnknown* other) const noexcept {
    if (!p && !other) return true;
    if (!p || !other) return false;
    CComPtr<IUnknown> mine, theirs;
    p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&mine));
    other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&theirs));
    return mine.p == theirs.p;
  }
  HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) noexcept {
    Release();
    return ::CoCreateInstance(clsid, outer, context, win::iid_of<T>(), reinterpret_cast<void**>(&p));
  }

  T* p = nullptr;
};

// A CComPtr filled through QueryInterface from any interface of the object.
template <class T>
class CComQIPtr : public CComPtr<T> {
 public:
  CComQIPtr() noexcept = default;
  CComQIPtr(T* p) noexcept : CComPtr<T>(p) {}  // NOLINT
  CComQIPtr(const CComQIPtr& other) noexcept : CComPtr<T>(other.p) {}
  template <class Other>
  CComQIPtr(Other* other) noexcept {  // NOLINT
    if (other) other->QueryInterface(win::iid_of<T>(), reinterpret_cast<void**>(&this->p));
  }
  template <class Other>
  CComQIPtr(const CComPtr<Other>& other) noexcept : CComQIPtr(other.p) {}  // NOLINT
  CComQIPtr& operator=(const CComQIPtr& other) noexcept {
    CComPtr<T>::operator=(other.p);
    return *this;
  }
  CComQIPtr& operator=(T* other) noexcept {
    CComPtr<T>::operator=(other);
    return *this;
  }
  template <class Other>
  CComQIPtr& operator=(Other* other) noexcept {
    CComQIPtr fresh(other);
    this->Attach(fresh.Detach());
    return *this;
  }
};

// A BSTR owned by the object. Allocation failures throw std::bad_alloc.
class CComBSTR {
 public:
  CComBSTR() noexcept = default;
  CComBSTR(LPCOLESTR text) : m_str(checked(text, SysAllocString(text))) {}  // NOLINT
  CComBSTR(int length, LPCOLESTR text) : m_str(SysAllocStringLen(text, static_cast<UINT>(length))) {
    if (!m_str) throw std::bad_alloc();
  }
  CComBSTR(const CComBSTR& other) : m_str(other.Copy()) {
    if (other.m_str && !m_str) throw std::bad_alloc();
  }
  CComBSTR(CComBSTR&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}
  ~CComBSTR() { SysFreeString(m_str); }
  CComBSTR& operator=(const CComBSTR& other) {
    if (this != std::addressof(other)) Attach(CComBSTR(other).Detach());
    return *this;
  }
  CComBSTR& operator=(CComBSTR&& other) noexcept {
    if (this != std::addressof(other)) Attach(std::exchange(other.m_str, nullptr));
    return *this;
  }
  CComBSTR& operator=(LPCOLESTR text) {
    Attach(CComBSTR(text).Detach());
    return *this;
  }

  operator BSTR() const noexcept { return m_str; }
  // For out parameters: the string must be empty, so nothing leaks.
  BSTR* operator&() noexcept { return &m_str; }
  bool operator!() const noexcept { return m_str == nullptr; }
  bool operator==(const CComBSTR& other) const noexcept {
    return Length() == other.Length() &&
           std::wmemcmp(m_str ? m_str : L"", other.m_str ? other.m_str : L"", Length()) == 0;
  }

  unsigned int Length() const noexcept { return SysStringLen(m_str); }
  unsigned int ByteLength() const noexcept { return SysStringByteLen(m_str); }
  BSTR Copy() const noexcept { return m_str ? SysAllocStringLen(m_str, SysStringLen(m_str)) : nullptr; }
  HRESULT CopyTo(BSTR* out) const noexcept {
    if (!out) return E_POINTER;
    *out = Copy();
    return m_str && !*out ? E_OUTOFMEMORY : S_OK;
  }
  void Attach(BSTR other) noexcept {
    if (other == m_str) return;
    SysFreeString(m_str);
    m_str = other;
  }
  BSTR Detach() noexcept { return std::exchange(m_str, nullptr); }
  void Empty() noexcept { Attach(nullptr); }
  HRESULT Append(LPCOLESTR text, int length) noexcept {
    if (!text || length == 0) return S_OK;
    UINT old = Length();
    BSTR joined = SysAllocStringLen(nullptr, old + static_cast<UINT>(length));
    if (!joined) return E_OUTOFMEMORY;
    if (old) std::wmemcpy(joined, m_str, old);
    std::wmemcpy(joined + old, text, static_cast<std::size_t>(length));
    Attach(joined);
    return S_OK;
  }
  HRESULT Append(LPCOLESTR text) noexcept { return text ? Append(text, static_cast<int>(std::wcslen(text))) : S_OK; }
  CComBSTR& operator+=(LPCOLESTR text) {
    if (FAILED(Append(text))) throw std::bad_alloc();
    return *this;
  }

  BSTR m_str = nullptr;

 private:
  static BSTR checked(LPCOLESTR text, BSTR made) {
    if (text && !made) throw std::bad_alloc();
    return made;
  }
};

}  // namespace ATL
