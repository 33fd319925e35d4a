// The reference count and interface lookup the layer's small shell objects share.
#pragma once

#include <atomic>

#include "platform/com/unknown.h"

namespace win::shell::detail {

// An object with the interfaces listed (the first also answers IUnknown), counted atomically and
// deleted by its last Release.
template <class First, class... Rest>
class association_object : public First, public Rest... {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == win::iid_of<First>()) *ppv = static_cast<First*>(this);
    ((*ppv == nullptr && riid == win::iid_of<Rest>() ? (*ppv = static_cast<Rest*>(this)) : nullptr), ...);
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~association_object() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace win::shell::detail
