// The property store, its factory, the association object and the info tip of one cloud item.
#include "shellext/namespace/item_properties.h"

#include <cwchar>
#include <string>

#include "platform/com/allocators.h"
#include "platform/shell/shell_folder.h"
#include "shellutils/shellutils.h"

namespace {

// The key the file manager asks alone before it reads an item's file: the item's local copy is
// made first.
constexpr PROPERTYKEY k_local_copy_key = win::shell::detail::key("49EB6558-C09C-46DC-8668-1F848C290D0B", 3);
constexpr ASSOCSTR k_assocstr_shell_extension = static_cast<ASSOCSTR>(16);
constexpr const wchar_t* k_thumbnail_provider_iid = L"{e357fccd-a995-4576-b01f-234630154e96}";

// Takes the pointer by reference and nulls it after the release, so a second call on the same
// variable does nothing.
void release(IUnknown*& p) {
  if (p) p->Release();
  p = nullptr;
}

// CreateInstance hands out an object whose reference count is still zero. The AddRef gives the
// caller one reference, so its closing Release either destroys the object or leaves it to whoever
// got a reference from QueryInterface.
template <class T>
HRESULT new_object(ATL::CComObject<T>** object) {
  if (HRESULT hr = ATL::CComObject<T>::CreateInstance(object); FAILED(hr)) return hr;
  (*object)->AddRef();
  return S_OK;
}

}  // namespace

// ---- property store ------------------------------------------------------------------------------

CPropertyStoreImpl::~CPropertyStoreImpl() {
  if (item_) item_->Release();
}

void CPropertyStoreImpl::SetItem(INSEItem* item) {
  // The new item gains its reference before the old one loses its own, so setting the item that is
  // already held cannot destroy it.
  if (item) item->AddRef();
  if (item_) item_->Release();
  item_ = item;
}

// The list counts as fixed from here on, even when it is empty, so FixKeys no longer asks the item
// for its keys.
void CPropertyStoreImpl::SetKeys(const PROPERTYKEY* keys, UINT count) {
  keys_.assign(keys, keys + count);
  keys_fixed_ = true;
}

// Resolves the item on first use and keeps it in item_. The pointer handed out is borrowed: no
// reference is added, so a caller must neither release it nor keep it longer than the store.
HRESULT CPropertyStoreImpl::Item(INSEItem** item) {
  if (!item_) {
    if (HRESULT hr = ResolveItem(&item_); FAILED(hr)) return hr;
  }
  *item = item_;
  return S_OK;
}

// Reads the item's keys once, so that the count from GetCount and the indexes of GetAt keep their
// meaning for the life of the store. The flag is set last, so a failed read is tried again on the
// next call.
HRESULT CPropertyStoreImpl::FixKeys() {
  if (keys_fixed_) return S_OK;
  INSEItem* item = nullptr;
  if (HRESULT hr = Item(&item); FAILED(hr)) return hr;
  PROPERTYKEY* keys = nullptr;
  UINT count = 0;
  if (HRESULT hr = item->GetPropertyKeys(&keys, &count); FAILED(hr)) return hr;
  keys_.assign(keys, keys + count);
  // The item's array is task memory that belongs to this method once the call succeeds; keys_
  // already holds its own copy.
  CoTaskMemFree(keys);
  keys_fixed_ = true;
  return S_OK;
}

STDMETHODIMP CPropertyStoreImpl::GetCount(DWORD* cProps) {
  if (!cProps) return E_POINTER;
  *cProps = 0;
  if (HRESULT hr = FixKeys(); FAILED(hr)) return hr;
  *cProps = static_cast<DWORD>(keys_.size());
  return S_OK;
}

STDMETHODIMP CPropertyStoreImpl::GetAt(DWORD iProp, PROPERTYKEY* pkey) {
  if (!pkey) return E_POINTER;
  if (HRESULT hr = FixKeys(); FAILED(hr)) return hr;
  // With three keys the indexes 0 to 2 are answered and 3 is refused.
  if (iProp >= keys_.size()) return E_INVALIDARG;
  *pkey = keys_[iProp];
  return S_OK;
}

STDMETHODIMP CPropertyStoreImpl::GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) {
  if (!pv) return E_POINTER;
  // Done before the item is resolved, so a failure there leaves an empty value that the caller can
  // clear.
  PropVariantInit(pv);
  INSEItem* item = nullptr;
  if (HRESULT hr = Item(&item); FAILED(hr)) return hr;
  // The key is not compared with keys_: a fixed list limits what GetCount and GetAt report, not
  // which values can be read.
  return item->GetDetailsEx(&key, pv);
}

STDMETHODIMP CPropertyStoreImpl::SetValue(REFPROPERTYKEY, REFPROPVARIANT) { return E_NOTIMPL; }
STDMETHODIMP CPropertyStoreImpl::Commit() { return E_NOTIMPL; }

// ---- property store factory ----------------------------------------------------------------------

CPropertyStoreFactoryImpl::~CPropertyStoreFactoryImpl() {
  if (item_) item_->Release();
}

STDMETHODIMP CPropertyStoreFactoryImpl::GetPropertyStore(GETPROPERTYSTOREFLAGS, IUnknown*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!item_ && !HasFolderAndChild()) return E_UNEXPECTED;
  ATL::CComObject<CPropertyStoreImpl>* store = nullptr;
  if (HRESULT hr = new_object(&store); FAILED(hr)) return hr;
  HRESULT hr = S_OK;
  // item_ is filled only by GetPropertyStoreForKeys. Before that the new store gets the folder and
  // child instead and resolves the item itself when it is first asked for keys or a value.
  if (item_)
    store->SetItem(item_);
  else
    hr = store->SetFolderAndChild(Folder(), Child());
  if (SUCCEEDED(hr)) hr = store->QueryInterface(riid, ppv);
  store->Release();
  return hr;
}

STDMETHODIMP CPropertyStoreFactoryImpl::GetPropertyStoreForKeys(const PROPERTYKEY* rgKeys, UINT cKeys,
                                                                GETPROPERTYSTOREFLAGS flags, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  const auto both = [flags](GETPROPERTYSTOREFLAGS a, GETPROPERTYSTOREFLAGS b) { return (flags & a) && (flags & b); };
  // The test holds when flags has at least one bit of each argument, so in the last pair
  // GPS_DELAYCREATION is refused together with either of the two flags, not just with both.
  if (both(GPS_HANDLERPROPERTIESONLY, GPS_FASTPROPERTIESONLY) || both(GPS_READWRITE, GPS_BESTEFFORT) ||
      both(GPS_DELAYCREATION, GPS_HANDLERPROPERTIESONLY | GPS_READWRITE))
    return E_INVALIDARG;
  if (!item_) {
    if (HRESULT hr = ResolveItem(&item_); FAILED(hr)) return hr;
  }
  // Only this key asked alone takes this branch. GetLocalTempPath is called for its effect and the
  // path is dropped, but its failure means no store. Among other keys it is checked like the rest.
  if (cKeys == 1 && rgKeys && rgKeys[0] == k_local_copy_key) {
    LPWSTR path = nullptr;
    if (HRESULT hr = item_->GetLocalTempPath(&path, FALSE); FAILED(hr)) return hr;
    CoTaskMemFree(path);
  } else {
    if (!rgKeys && cKeys > 0) return E_INVALIDARG;
    // A null value pointer asks the item about the key without fetching anything. One failing key
    // refuses the whole request, unless GPS_BESTEFFORT is set; then the key stays in the list and
    // may fail later in GetValue.
    for (UINT i = 0; i < cKeys; ++i)
      if (FAILED(item_->GetDetailsEx(&rgKeys[i], nullptr)) && !(flags & GPS_BESTEFFORT)) return E_INVALIDARG;
  }
  ATL::CComObject<CPropertyStoreImpl>* store = nullptr;
  if (HRESULT hr = new_object(&store); FAILED(hr)) return hr;
  store->SetItem(item_);
  // With no keys given the store keeps no fixed list and reads the item's own keys on first use.
  if (cKeys > 0) store->SetKeys(rgKeys, cKeys);
  HRESULT hr = store->QueryInterface(riid, ppv);
  store->Release();
  return hr;
}

// ---- associations --------------------------------------------------------------------------------

CQueryAssociationsImpl::~CQueryAssociationsImpl() {
  if (system_) system_->Release();
}

// Builds the system's association object once, on the first query. system_ and folder_ are set
// together and only after Init has succeeded, so a failure leaves both untouched and the next
// query starts over.
HRESULT CQueryAssociationsImpl::SystemAssociations() {
  if (system_) return S_OK;
  if (!HasFolderAndChild()) return E_UNEXPECTED;
  IQueryAssociations* made = nullptr;
  if (HRESULT hr = AssocCreate(CLSID_QueryAssociations, IID_IQueryAssociations, reinterpret_cast<void**>(&made));
      FAILED(hr))
    return hr;
  IUnknown* holder = made;
  INSEItem* item = nullptr;
  HRESULT hr = ResolveItem(&item);
  BOOL folder = FALSE;
  if (SUCCEEDED(hr)) hr = item->IsFolder(&folder);
  std::wstring association = L"folder";
  if (SUCCEEDED(hr) && !folder) {
    INSEFile* file = nullptr;
    hr = item->QueryInterface(IID_INSEFile, reinterpret_cast<void**>(&file));
    LPWSTR extension = nullptr;
    if (SUCCEEDED(hr)) hr = file->GetFileName(&extension);
    if (SUCCEEDED(hr)) association = extension ? extension : L"";
    // Runs after a failed call too; freeing a null pointer does nothing.
    CoTaskMemFree(extension);
    if (file) file->Release();
  }
  if (item) item->Release();
  if (SUCCEEDED(hr)) hr = made->Init(ASSOCF_NONE, association.c_str(), nullptr, nullptr);
  if (FAILED(hr)) {
    release(holder);
    return hr;
  }
  folder_ = folder != FALSE;
  system_ = made;
  return S_OK;
}

STDMETHODIMP CQueryAssociationsImpl::Init(ASSOCF, LPCWSTR, HKEY, HWND) { return E_NOTIMPL; }

STDMETHODIMP CQueryAssociationsImpl::GetString(ASSOCF flags, ASSOCSTR str, LPCWSTR pszExtra, LPWSTR pszOut,
                                               DWORD* pcchOut) {
  if (!pcchOut) return E_POINTER;
  // Has to come before the tip texts, because it also sets folder_, which chooses between them.
  if (HRESULT hr = SystemAssociations(); FAILED(hr)) return hr;
  if (str == ASSOCSTR_INFOTIP || str == ASSOCSTR_QUICKTIP || str == ASSOCSTR_TILEINFO) {
    const std::wstring text = folder_ ? L"prop:Type;" : L"prop:Type;Size;";
    if (pszOut) {
      // The count includes the closing null: "prop:Type;" has 10 characters, so a buffer of 10 is
      // refused, one of 11 is filled, and 11 is reported. Without a buffer only the needed count
      // is given.
      if (text.size() >= *pcchOut) return E_POINTER;
      std::wmemcpy(pszOut, text.c_str(), text.size() + 1);
    }
    *pcchOut = static_cast<DWORD>(text.size() + 1);
    return S_OK;
  }
  // This one query is answered here and does not reach the system object. The comparison ignores
  // case because the text of an interface ID may be written in either.
  if (str == k_assocstr_shell_extension && pszExtra && _wcsicmp(pszExtra, k_thumbnail_provider_iid) == 0)
    return E_NOTIMPL;
  return system_->GetString(flags, str, pszExtra, pszOut, pcchOut);
}

STDMETHODIMP CQueryAssociationsImpl::GetKey(ASSOCF flags, ASSOCKEY key, LPCWSTR pszExtra, HKEY* phkeyOut) {
  if (HRESULT hr = SystemAssociations(); FAILED(hr)) return hr;
  return system_->GetKey(flags, key, pszExtra, phkeyOut);
}

STDMETHODIMP CQueryAssociationsImpl::GetData(ASSOCF flags, ASSOCDATA data, LPCWSTR pszExtra, void* pvOut,
                                             DWORD* pcbOut) {
  if (HRESULT hr = SystemAssociations(); FAILED(hr)) return hr;
  return system_->GetData(flags, data, pszExtra, pvOut, pcbOut);
}

STDMETHODIMP CQueryAssociationsImpl::GetEnum(ASSOCF flags, ASSOCENUM assocenum, LPCWSTR pszExtra, REFIID riid,
                                             void** ppvOut) {
  if (HRESULT hr = SystemAssociations(); FAILED(hr)) return hr;
  return system_->GetEnum(flags, assocenum, pszExtra, riid, ppvOut);
}

// ---- info tip ------------------------------------------------------------------------------------

CQueryInfoImpl::~CQueryInfoImpl() {
  if (item_) item_->Release();
}

namespace {

// "<column title>: <value>" for the item in that column of the folder.
HRESULT column_line(INSEDirectory* folder, INSEItem* item, UINT column, std::wstring& line) {
  PROPERTYKEY key{};
  SHELLDETAILS details{};
  if (HRESULT hr = folder->GetColumnInfo(column, &key, &details, nullptr); FAILED(hr)) return hr;
  LPWSTR title = nullptr;
  // Turns the STRRET into a task memory string and frees what the STRRET held, so details.str must
  // not be used again.
  if (HRESULT hr = StrRetToStrW(&details.str, nullptr, &title); FAILED(hr)) return hr;
  line = title ? title : L"";
  CoTaskMemFree(title);
  PROPVARIANT value;
  PropVariantInit(&value);
  if (HRESULT hr = item->GetDetailsEx(&key, &value); FAILED(hr)) return hr;
  std::wstring text;
  HRESULT hr = S_OK;
  if (column == 2) {
    LPWSTR size = nullptr;
    // Both union members are 64 bits wide; the type decides only whether the count is read as
    // unsigned or signed.
    const LONGLONG bytes = value.vt == VT_UI8 ? static_cast<LONGLONG>(value.uhVal.QuadPart) : value.hVal.QuadPart;
    hr = ShellUtils::SizeToString(bytes, 0, 4, 1, &size);
    if (SUCCEEDED(hr)) text = size ? size : L"";
    CoTaskMemFree(size);
  } else {
    PROPVARIANT converted;
    PropVariantInit(&converted);
    if (FAILED(PropVariantChangeType(&converted, value, 0, VT_BSTR))) {
      hr = E_INVALIDARG;
    } else {
      text = converted.bstrVal ? converted.bstrVal : L"";
      PropVariantClear(&converted);
    }
  }
  // Cleared before the result is checked, so a failed conversion does not leak the value.
  PropVariantClear(&value);
  if (FAILED(hr)) return hr;
  line += L": " + text;
  return S_OK;
}

}  // namespace

STDMETHODIMP CQueryInfoImpl::GetInfoTip(DWORD, LPWSTR* ppwszTip) {
  if (!ppwszTip) return E_POINTER;
  *ppwszTip = nullptr;
  if (!item_) {
    if (HRESULT hr = ResolveItem(&item_); FAILED(hr)) return hr;
  }
  BOOL folder = FALSE;
  if (HRESULT hr = item_->IsFolder(&folder); FAILED(hr)) return hr;
  std::wstring tip, size;
  if (HRESULT hr = column_line(Folder(), item_, 1, tip); FAILED(hr)) return hr;
  // A folder's tip ends after the first line, so its size column is not read. For a file, a
  // failure of either line fails the whole tip.
  if (!folder) {
    if (HRESULT hr = column_line(Folder(), item_, 2, size); FAILED(hr)) return hr;
    tip += L"\n" + size;
  }
  return SHStrDupW(tip.c_str(), ppwszTip);
}

STDMETHODIMP CQueryInfoImpl::GetInfoFlags(DWORD*) { return E_NOTIMPL; }
