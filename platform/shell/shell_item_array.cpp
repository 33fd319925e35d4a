// Arrays of shell items (IShellItemArray) as SHCreateShellItemArrayFromShellItem makes them.
#include <atomic>
#include <new>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/shell/shell_item.h"

namespace {

class item_array final : public IShellItemArray {
 public:
  explicit item_array(std::vector<ATL::CComPtr<IShellItem>> items) : items_(std::move(items)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IShellItemArray) {
      *ppv = static_cast<IShellItemArray*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP BindToHandler(IBindCtx*, REFGUID, REFIID, void** ppv) override { return not_built(ppv); }
  STDMETHODIMP GetPropertyStore(GETPROPERTYSTOREFLAGS, REFIID, void** ppv) override { return not_built(ppv); }
  STDMETHODIMP GetPropertyDescriptionList(const PROPERTYKEY&, REFIID, void** ppv) override { return not_built(ppv); }
  STDMETHODIMP GetAttributes(SIATTRIBFLAGS, SFGAOF, SFGAOF*) override { return E_NOTIMPL; }
  STDMETHODIMP GetCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(items_.size());
    return S_OK;
  }
  STDMETHODIMP GetItemAt(DWORD index, IShellItem** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    if (index >= items_.size()) return E_INVALIDARG;
    return items_[index].CopyTo(item);
  }
  STDMETHODIMP EnumItems(IEnumShellItems** items) override { return not_built(reinterpret_cast<void**>(items)); }

 private:
  static HRESULT not_built(void** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

  std::atomic<ULONG> refs_{1};
  std::vector<ATL::CComPtr<IShellItem>> items_;
};

}  // namespace

HRESULT SHCreateShellItemArrayFromShellItem(IShellItem* psi, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!psi) return E_INVALIDARG;
  std::vector<ATL::CComPtr<IShellItem>> items{ATL::CComPtr<IShellItem>(psi)};
  auto* array = new (std::nothrow) item_array(std::move(items));
  if (!array) return E_OUTOFMEMORY;
  HRESULT hr = array->QueryInterface(riid, ppv);
  array->Release();
  return hr;
}
