// Arrays of shell items (IShellItemArray), the data object of a selection, and the absolute list
// of an object.
#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/shell/data_object.h"
#include "platform/shell/shell_folder.h"
#include "platform/shell/shell_item.h"
#include "platform/shell/transfer_formats.h"

namespace {

// Keeps a fixed, ordered set of shell items behind a reference-counted COM object and converts
// between such sets and ID lists. On the way in, child lists are joined to their parent into
// absolute lists, each absolute list becomes an item, and the array is created only once all the
// items exist. On the way out, each item gives back its absolute list, the lists are split into
// one folder and its children, and selection_data_object packs these, adding file paths when every
// item has one. The set does not change after construction.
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

  STDMETHODIMP BindToHandler(IBindCtx*, REFGUID bhid, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (bhid != BHID_DataObject) return not_built(ppv);
    return data_object(riid, ppv);
  }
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
    // CopyTo adds a reference, so the caller must release the item it receives.
    return items_[index].CopyTo(item);
  }
  STDMETHODIMP EnumItems(IEnumShellItems** items) override { return not_built(reinterpret_cast<void**>(items)); }

 private:
  // The items below their common folder (the desktop when they have none).
  HRESULT data_object(REFIID riid, void** ppv) {
    // These raw lists have no owning wrapper, so a failure below sets hr and falls through to the
    // ILFree calls at the end instead of returning early.
    std::vector<PIDLIST_ABSOLUTE> lists;
    HRESULT hr = S_OK;
    for (const auto& item : items_) {
      PIDLIST_ABSOLUTE list = nullptr;
      hr = SHGetIDListFromObject(item, &list);
      if (FAILED(hr)) break;
      lists.push_back(list);
    }
    PIDLIST_ABSOLUTE folder = nullptr;
    if (SUCCEEDED(hr) && !lists.empty()) {
      // The first item's list without its last ID is the candidate folder, and the loop then tests
      // the other items against it. For C:\a\x and C:\a\y the folder stays C:\a; if the second is
      // C:\b\y, the zero cb cuts the clone down to the desktop's empty list.
      folder = ILClone(lists[0]);
      if (!folder) hr = E_OUTOFMEMORY;
      else ILRemoveLastID(folder);
      // Items of different folders go below the desktop, whole.
      for (std::size_t i = 1; folder && i < lists.size(); ++i)
        if (!ILIsParent(folder, lists[i], TRUE)) folder->mkid.cb = 0;
    }
    // These pointers point into the buffers of `lists`, so the lists may be freed only after the
    // data object has been made.
    std::vector<PCUITEMID_CHILD> children;
    for (auto list : lists) {
      if (!folder) break;
      // Below a real folder the child is just the last ID. Below the desktop the whole absolute
      // list serves as the child, because it is already relative to the desktop.
      children.push_back(folder->mkid.cb ? ILFindLastID(list) : reinterpret_cast<PCUITEMID_CHILD>(list));
    }
    ATL::CComPtr<IDataObject> data;
    if (SUCCEEDED(hr))
      hr = win::shell::selection_data_object(folder, static_cast<UINT>(children.size()), children.data(), &data);
    if (SUCCEEDED(hr)) hr = data->QueryInterface(riid, ppv);
    ILFree(folder);
    for (auto list : lists) ILFree(list);
    return hr;
  }

  static HRESULT not_built(void** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

  // The count starts at one, which belongs to whoever called new.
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
  // QueryInterface takes the caller's reference and Release drops the one from new. If the
  // interface is not supported, that Release takes the count to zero and deletes the array.
  HRESULT hr = array->QueryInterface(riid, ppv);
  array->Release();
  return hr;
}

HRESULT SHCreateShellItemArrayFromIDLists(UINT cidl, const PCIDLIST_ABSOLUTE* rgpidl, IShellItemArray** ppsiItemArray) {
  if (!ppsiItemArray) return E_POINTER;
  *ppsiItemArray = nullptr;
  if (cidl == 0 || !rgpidl) return E_INVALIDARG;
  std::vector<ATL::CComPtr<IShellItem>> items;
  for (UINT i = 0; i < cidl; ++i) {
    if (!rgpidl[i]) return E_INVALIDARG;
    ATL::CComPtr<IShellItem> item;
    const HRESULT hr = SHCreateItemFromIDList(rgpidl[i], IID_IShellItem, reinterpret_cast<void**>(&item));
    if (FAILED(hr)) return hr;
    // The vector holds its own reference to each item, so an early return on a later list releases
    // the items made so far.
    items.push_back(item);
  }
  auto* array = new (std::nothrow) item_array(std::move(items));
  // No QueryInterface is needed here, since the initial reference passes straight to the caller.
  if (!array) return E_OUTOFMEMORY;
  *ppsiItemArray = array;
  return S_OK;
}

HRESULT SHCreateShellItemArray(PCIDLIST_ABSOLUTE pidlParent, IShellFolder* psf, UINT cidl,
                               PCUITEMID_CHILD_ARRAY ppidl, IShellItemArray** ppsiItemArray) {
  if (!ppsiItemArray) return E_POINTER;
  *ppsiItemArray = nullptr;
  if (cidl == 0 || !ppidl) return E_INVALIDARG;
  PIDLIST_ABSOLUTE parent = nullptr;
  if (pidlParent) {
    // Cloning gives both branches a list this function owns, so one ILFree at the end fits either.
    // When both a parent list and a folder are given, the list wins and psf is not asked.
    parent = ILClone(pidlParent);
  } else if (psf) {
    ATL::CComPtr<IPersistFolder2> persist;
    HRESULT hr = psf->QueryInterface(IID_IPersistFolder2, reinterpret_cast<void**>(&persist));
    if (SUCCEEDED(hr)) hr = persist->GetCurFolder(&parent);
    if (FAILED(hr)) return hr;
  } else {
    return E_INVALIDARG;
  }
  if (!parent) return E_OUTOFMEMORY;
  std::vector<PIDLIST_ABSOLUTE> lists;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < cidl && SUCCEEDED(hr); ++i) {
    PIDLIST_ABSOLUTE whole = ppidl[i] ? ILCombine(parent, ppidl[i]) : nullptr;
    // A null `whole` has two causes: a null child is the caller's error, while a null result for a
    // real child means ILCombine could not allocate.
    if (!whole) hr = ppidl[i] ? E_OUTOFMEMORY : E_INVALIDARG;
    else lists.push_back(whole);
  }
  if (SUCCEEDED(hr)) {
    // A vector of mutable list pointers does not convert to the array of const ones that the call
    // expects, so the pointers are copied.
    std::vector<PCIDLIST_ABSOLUTE> absolute(lists.begin(), lists.end());
    hr = SHCreateShellItemArrayFromIDLists(cidl, absolute.data(), ppsiItemArray);
  }
  for (auto list : lists) ILFree(list);
  ILFree(parent);
  return hr;
}

HRESULT SHGetIDListFromObject(IUnknown* punk, PIDLIST_ABSOLUTE* ppidl) {
  if (!ppidl) return E_POINTER;
  *ppidl = nullptr;
  if (!punk) return E_INVALIDARG;
  ATL::CComPtr<IPersistIDList> persist;
  if (SUCCEEDED(punk->QueryInterface(IID_IPersistIDList, reinterpret_cast<void**>(&persist))))
    return persist->GetIDList(ppidl);
  ATL::CComPtr<IShellItem> item;
  HRESULT hr = punk->QueryInterface(IID_IShellItem, reinterpret_cast<void**>(&item));
  // Whatever code the object itself returned, the caller sees E_NOINTERFACE.
  if (FAILED(hr)) return E_NOINTERFACE;
  LPWSTR name = nullptr;
  hr = item->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &name);
  if (SUCCEEDED(hr)) hr = SHParseDisplayName(name, nullptr, ppidl, 0, nullptr);
  // Runs on failure too: `name` starts as null, and CoTaskMemFree ignores null.
  CoTaskMemFree(name);
  return hr;
}

namespace win::shell {

HRESULT selection_data_object(PCIDLIST_ABSOLUTE folder, UINT cidl, PCUITEMID_CHILD_ARRAY items, IDataObject** data) {
  if (!data) return E_POINTER;
  *data = nullptr;
  // A list ends with an ID whose cb is zero, so a single zero USHORT is a complete empty list,
  // which stands for the desktop.
  static const USHORT k_desktop = 0;
  if (!folder) folder = reinterpret_cast<PCIDLIST_ABSOLUTE>(&k_desktop);
  ATL::CComPtr<IDataObject> made;
  HRESULT hr = SHCreateDataObject(folder, cidl, items, nullptr, IID_IDataObject, reinterpret_cast<void**>(&made));
  if (FAILED(hr)) return hr;
  std::vector<std::wstring> paths;
  for (UINT i = 0; i < cidl; ++i) {
    PIDLIST_ABSOLUTE whole = ILCombine(folder, reinterpret_cast<PCUIDLIST_RELATIVE>(items[i]));
    wchar_t path[MAX_PATH * 4] = {};
    // One item without a path drops CF_HDROP for the whole selection, so a receiver never gets a
    // file list shorter than the ID-list array.
    const bool found = whole && SHGetPathFromIDListW(whole, path);
    ILFree(whole);
    if (!found) {
      paths.clear();
      break;
    }
    paths.emplace_back(path);
  }
  if (!paths.empty()) {
    FORMATETC format{static_cast<CLIPFORMAT>(CF_HDROP), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = make_drop_files(paths);
    if (!medium.hGlobal) return E_OUTOFMEMORY;
    // TRUE hands the medium to the data object on success; only after a failure must it still be
    // released here.
    hr = made->SetData(&format, &medium, TRUE);
    if (FAILED(hr)) {
      ReleaseStgMedium(&medium);
      return hr;
    }
  }
  *data = made.Detach();
  return S_OK;
}

}  // namespace win::shell
