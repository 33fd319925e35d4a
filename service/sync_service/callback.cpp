// The service's sync manager callback and binding array.
#include "service/sync_service/callback.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "client/vfs/entry_points.h"
#include "servicecontroller/service_store.h"
#include "utils/text_conversion.h"

// Unlocks the secure folder with the stored key when the sync engine asks about it, and keeps a
// growing array of COM objects. AskUser and RequestFolderPassword both filter the kind, then share
// UnlockSecureFolder and differ in the code they return for success. In the array, Add takes one
// reference per item, GetAt gives the caller another through QueryInterface, and the destructor
// releases those taken by Add.
bool CSyncManagerCallbackImpl::UnlockSecureFolder(ISyncManagerBinding* binding) {
  ATL::CComPtr<ISyncManagerBinding> hold(binding);
  ATL::CStringW key;
  {
    CSyncServiceKeySetting settings;
    key = settings.Key.GetValue();
  }
  if (key.IsEmpty()) return false;
  // Exceptions from the folder calls or the text conversion become false here, so they do not
  // cross the COM methods that call this.
  try {
    boost::shared_ptr<vfs::client> client = vfs::quillmere();
    if (!client) return false;
    boost::shared_ptr<vfs::directory> folder = client->get_encrypted_directory();
    // The cast gives null both for a missing folder and for one of another type, so one check
    // covers both.
    auto* secure = dynamic_cast<vfs::encrypted_directory*>(folder.get());
    if (!secure) return false;
    secure->authorize(utils::wstring_to_utf8(std::wstring(key.GetString(), key.GetLength())));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

STDMETHODIMP CSyncManagerCallbackImpl::AskUser(ISyncManagerBinding* pBinding, LPCWSTR, int kind) {
  if (kind != 0 && kind != 1) return E_NOTIMPL;
  return UnlockSecureFolder(pBinding) ? E_ABORT : E_NOTIMPL;
}

STDMETHODIMP CSyncManagerCallbackImpl::RequestFolderPassword(ISyncManagerBinding* pBinding, LPCWSTR, int kind) {
  if (kind != 0 && kind != 1) return E_NOTIMPL;
  return UnlockSecureFolder(pBinding) ? S_OK : E_NOTIMPL;
}

CSyncManagerBindingArrayImpl::~CSyncManagerBindingArrayImpl() {
  for (std::size_t i = 0; i < count_; ++i) items_[i]->Release();
  std::free(items_);
}

STDMETHODIMP CSyncManagerBindingArrayImpl::GetCount(UINT* puCount) {
  if (!puCount) return E_POINTER;
  *puCount = static_cast<UINT>(count_);
  return S_OK;
}

STDMETHODIMP CSyncManagerBindingArrayImpl::GetAt(UINT uIndex, REFIID riid, void** ppvOut) {
  if (!ppvOut) return E_POINTER;
  if (uIndex >= count_) return E_FAIL;
  return items_[uIndex]->QueryInterface(riid, ppvOut);
}

HRESULT CSyncManagerBindingArrayImpl::Add(IUnknown* item) {
  if (!item) return E_INVALIDARG;
  const std::size_t needed = count_ + 1;
  if (needed > capacity_) {
    std::size_t capacity = 0;
    if (!items_) {
      capacity = std::max(needed, grow_by_);
    } else {
      // With grow_by_ 0 the capacity goes 1, 2, 3, 4, 6, 9; with grow_by_ 4 it goes 4, 8, 12.
      const std::size_t step = grow_by_ ? grow_by_ : std::max(capacity_ / 2, needed - capacity_);
      capacity = std::max(needed, capacity_ + step);
    }
    if (capacity > SIZE_MAX / sizeof(IUnknown*)) return E_OUTOFMEMORY;
    auto* grown = static_cast<IUnknown**>(std::malloc(capacity * sizeof(IUnknown*)));
    if (!grown) return E_OUTOFMEMORY;
    if (count_) std::memcpy(grown, items_, count_ * sizeof(IUnknown*));
    std::free(items_);
    items_ = grown;
    capacity_ = capacity;
  }
  // The reference is taken after the buffer has grown, so a failed Add leaves none behind.
  item->AddRef();
  items_[count_++] = item;
  return S_OK;
}
