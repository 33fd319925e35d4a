// The bind context: options and named objects held for one operation.
#include "platform/shell/bind_context.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/shell/association_object.h"

namespace {

// Holds the options of one operation together with two sets of COM objects: an unnamed list and a
// map by name. Each stored pointer owns one reference, taken on registration and given back on
// revocation, replacement or destruction. One mutex guards the options and both containers, so
// calls may come from several threads.
constexpr DWORD STGM_READWRITE_MODE = 0x2;
// The fields every caller's BIND_OPTS has.
constexpr DWORD k_least_options = sizeof(BIND_OPTS);

class bind_context final : public win::shell::detail::association_object<IBindCtx> {
 public:
  bind_context() {
    options_.cbStruct = sizeof(options_);
    options_.grfMode = STGM_READWRITE_MODE;
  }
  ~bind_context() override {
    ReleaseBoundObjects();
    for (auto& [name, object] : params_) object->Release();
  }

  STDMETHODIMP RegisterObjectBound(IUnknown* punk) override {
    if (!punk) return E_INVALIDARG;
    std::lock_guard lock(lock_);
    punk->AddRef();
    // Duplicates are kept: an object registered twice holds two references and needs two
    // revocations, as each removes a single entry.
    bound_.push_back(punk);
    return S_OK;
  }
  STDMETHODIMP RevokeObjectBound(IUnknown* punk) override {
    std::lock_guard lock(lock_);
    auto found = std::find(bound_.begin(), bound_.end(), punk);
    if (found == bound_.end()) return MK_E_NOTBOUND_CODE;
    (*found)->Release();
    bound_.erase(found);
    return S_OK;
  }
  STDMETHODIMP ReleaseBoundObjects() override {
    std::vector<IUnknown*> objects;
    {
      std::lock_guard lock(lock_);
      // The list is emptied under the lock and released outside it, so an object whose destruction
      // calls back into this context does not deadlock.
      objects.swap(bound_);
    }
    for (IUnknown* object : objects) object->Release();
    return S_OK;
  }
  STDMETHODIMP SetBindOptions(BIND_OPTS* pbindopts) override {
    if (!pbindopts || pbindopts->cbStruct < k_least_options) return E_INVALIDARG;
    std::lock_guard lock(lock_);
    std::memcpy(&options_, pbindopts, k_least_options);
    // The copy brought in the caller's cbStruct, which may be larger than what is kept here, so
    // the own size is restored.
    options_.cbStruct = sizeof(options_);
    return S_OK;
  }
  STDMETHODIMP GetBindOptions(BIND_OPTS* pbindopts) override {
    if (!pbindopts || pbindopts->cbStruct < k_least_options) return E_INVALIDARG;
    std::lock_guard lock(lock_);
    const DWORD size = pbindopts->cbStruct;
    std::memcpy(pbindopts, &options_, k_least_options);
    // The copy overwrote the caller's size. A caller passing 32 gets the first 16 bytes filled and
    // still reads 32 here.
    pbindopts->cbStruct = size;
    return S_OK;
  }
  STDMETHODIMP GetRunningObjectTable(IRunningObjectTable** pprot) override {
    if (pprot) *pprot = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP RegisterObjectParam(LPOLESTR pszKey, IUnknown* punk) override {
    if (!pszKey || !punk) return E_INVALIDARG;
    punk->AddRef();
    IUnknown* previous = nullptr;
    {
      std::lock_guard lock(lock_);
      // A new name yields a null slot, hence nothing to release below. The new reference is taken
      // before the old one is dropped, so registering the same object again under its name cannot
      // destroy it.
      IUnknown*& slot = params_[pszKey];
      previous = slot;
      slot = punk;
    }
    if (previous) previous->Release();
    return S_OK;
  }
  STDMETHODIMP GetObjectParam(LPOLESTR pszKey, IUnknown** ppunk) override {
    if (!ppunk) return E_POINTER;
    *ppunk = nullptr;
    if (!pszKey) return E_INVALIDARG;
    // The lock is held through AddRef, so a concurrent revoke cannot release the object between
    // finding and handing it out.
    std::lock_guard lock(lock_);
    auto found = params_.find(pszKey);
    if (found == params_.end()) return E_FAIL;
    *ppunk = found->second;
    (*ppunk)->AddRef();
    return S_OK;
  }
  STDMETHODIMP EnumObjectParam(IEnumString** ppenum) override {
    if (ppenum) *ppenum = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP RevokeObjectParam(LPOLESTR pszKey) override {
    if (!pszKey) return E_INVALIDARG;
    IUnknown* object = nullptr;
    {
      std::lock_guard lock(lock_);
      auto found = params_.find(pszKey);
      if (found == params_.end()) return S_FALSE;
      object = found->second;
      params_.erase(found);
    }
    object->Release();
    return S_OK;
  }

 private:
  // MK_E_NOTBOUND: the object was never registered with this context.
  static constexpr HRESULT MK_E_NOTBOUND_CODE = static_cast<HRESULT>(0x800401E9);
  std::mutex lock_;
  BIND_OPTS options_{};
  std::vector<IUnknown*> bound_;
  std::map<std::wstring, IUnknown*> params_;
};

}  // namespace

HRESULT CreateBindCtx(DWORD reserved, IBindCtx** ppbc) {
  if (!ppbc) return E_POINTER;
  *ppbc = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  auto* made = new (std::nothrow) bind_context();
  if (!made) return E_OUTOFMEMORY;
  *ppbc = made;
  return S_OK;
}
