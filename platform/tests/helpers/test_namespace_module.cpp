// A namespace extension for the shell tests: a folder whose items are names, bound through the
// registry as the file manager binds an extension, recording what it was given. It takes the
// layer from the program that loads it.
#include "platform/tests/helpers/test_namespace_module.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace {

test_namespace_record g_record;
std::atomic<long> g_live{0};

// The tests name items in ASCII, so a name's bytes are its characters.
std::wstring widened(const std::string& text) { return std::wstring(text.begin(), text.end()); }
std::string narrowed(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The item's name (the bytes after the marker), or false for an item not of this module.
bool name_of(PCUITEMID_CHILD item, std::wstring& name) {
  const auto* bytes = reinterpret_cast<const BYTE*>(item);
  if (item->mkid.cb < 3 || bytes[2] != k_test_namespace_marker) return false;
  name = widened(std::string(reinterpret_cast<const char*>(bytes + 3), item->mkid.cb - 3));
  return true;
}

std::vector<BYTE> item_bytes(const std::wstring& name) {
  const std::string utf8 = narrowed(name);
  std::vector<BYTE> item{static_cast<BYTE>(utf8.size() + 3), 0, k_test_namespace_marker};
  item.insert(item.end(), utf8.begin(), utf8.end());
  return item;
}

PIDLIST_RELATIVE to_list(const std::vector<BYTE>& items) {
  auto* list = static_cast<BYTE*>(CoTaskMemAlloc(items.size() + 2));
  if (!list) return nullptr;
  std::memcpy(list, items.data(), items.size());
  list[items.size()] = list[items.size() + 1] = 0;
  return reinterpret_cast<PIDLIST_RELATIVE>(list);
}

SFGAOF attributes_of(const std::wstring& name) {
  return name.find(L'.') == std::wstring::npos ? SFGAO_FOLDER | SFGAO_HASSUBFOLDER : SFGAO_STREAM;
}

// The callback a folder hands its default view, answering as the extension's own callback does:
// where to watch (its list, which stays its own), the zone, and an update after each refresh.
class test_view_callback final : public IShellFolderViewCB, public IFolderViewSettings {
 public:
  explicit test_view_callback(PIDLIST_ABSOLUTE list) : list_(list) { ++g_live; }
  ~test_view_callback() {
    ILFree(list_);
    --g_live;
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IShellFolderViewCB) *ppv = static_cast<IShellFolderViewCB*>(this);
    else if (riid == IID_IFolderViewSettings) *ppv = static_cast<IFolderViewSettings*>(this);
    else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP MessageSFVCB(UINT message, WPARAM wParam, LPARAM lParam) override {
    g_record.view_messages.emplace_back(message, message == SFVM_GETNOTIFY ? 0 : wParam);
    switch (message) {
      case SFVM_GETNOTIFY:
        *reinterpret_cast<PCIDLIST_ABSOLUTE*>(wParam) = list_;
        *reinterpret_cast<LONG*>(lParam) = SHCNE_ALLEVENTS;
        return S_OK;
      case SFVM_GETZONE:
        *reinterpret_cast<DWORD*>(lParam) = 0;
        return S_OK;
      case 17:
        if (wParam == 0) SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, list_, nullptr);
        return S_OK;
      default:
        return E_NOTIMPL;
    }
  }
  STDMETHODIMP GetColumnPropertyList(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetGroupByProperty(PROPERTYKEY*, BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP GetViewMode(int*) override { return E_NOTIMPL; }
  STDMETHODIMP GetIconSize(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetFolderFlags(FOLDERFLAGS* mask, FOLDERFLAGS* flags) override {
    if (!mask || !flags) return E_POINTER;
    *mask = *flags = FWF_USESEARCHFOLDER;
    return S_OK;
  }
  STDMETHODIMP GetSortColumns(SORTCOLUMN*, UINT, UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetGroupSubsetCount(UINT*) override { return E_NOTIMPL; }

 private:
  std::atomic<ULONG> refs_{1};
  PIDLIST_ABSOLUTE list_;
};

class test_folder final : public IShellFolder, public IPersistFolder3, public IObjectWithSite {
 public:
  test_folder() { ++g_live; }
  ~test_folder() {
    ILFree(absolute_);
    if (site_) site_->Release();
    --g_live;
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IShellFolder) *ppv = static_cast<IShellFolder*>(this);
    else if (riid == win::iid_of<IPersist>() || riid == win::iid_of<IPersistFolder>() || riid == IID_IPersistFolder2 ||
             riid == IID_IPersistFolder3)
      *ppv = static_cast<IPersistFolder3*>(this);
    else if (riid == IID_IObjectWithSite) *ppv = static_cast<IObjectWithSite*>(this);
    else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP ParseDisplayName(HWND, IBindCtx* pbc, LPWSTR name, ULONG* eaten, PIDLIST_RELATIVE* ppidl,
                                ULONG* attributes) override {
    if (!ppidl) return E_POINTER;
    *ppidl = nullptr;
    if (!name || !*name) return E_INVALIDARG;
    g_record.parsed_name = name;
    g_record.parsed_bind_context = pbc;
    std::vector<BYTE> items;
    std::wstring text = name, last;
    for (std::size_t at = 0; at <= text.size();) {
      std::size_t next = text.find(L'\\', at);
      if (next == std::wstring::npos) next = text.size();
      last = text.substr(at, next - at);
      if (last.empty()) return E_INVALIDARG;
      const std::vector<BYTE> item = item_bytes(last);
      items.insert(items.end(), item.begin(), item.end());
      at = next + 1;
    }
    *ppidl = to_list(items);
    if (!*ppidl) return E_OUTOFMEMORY;
    if (eaten) *eaten = static_cast<ULONG>(text.size());
    if (attributes) *attributes &= attributes_of(last);
    return S_OK;
  }
  // Every folder holds the folders "a" and "b" and the file "n.txt".
  STDMETHODIMP EnumObjects(HWND, SHCONTF flags, IEnumIDList** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::vector<std::vector<BYTE>> children;
    for (const wchar_t* name : {L"a", L"b", L"n.txt"}) {
      const bool is_folder = attributes_of(name) & SFGAO_FOLDER;
      if (!(flags & (is_folder ? SHCONTF_FOLDERS : SHCONTF_NONFOLDERS))) continue;
      std::vector<BYTE> child = item_bytes(name);
      child.insert(child.end(), {0, 0});
      children.push_back(std::move(child));
    }
    return win::shell::create_id_list_enumerator(std::move(children), out);
  }
  STDMETHODIMP BindToObject(PCUIDLIST_RELATIVE pidl, IBindCtx*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto* below = new (std::nothrow) test_folder();
    if (!below) return E_OUTOFMEMORY;
    below->absolute_ = ILCombine(absolute_, pidl);
    const HRESULT hr = below->QueryInterface(riid, ppv);
    below->Release();
    return hr;
  }
  STDMETHODIMP BindToStorage(PCUIDLIST_RELATIVE, IBindCtx*, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP CompareIDs(LONG_PTR, PCUIDLIST_RELATIVE a, PCUIDLIST_RELATIVE b) override {
    const int order = std::memcmp(a, b, std::min(ILGetSize(a), ILGetSize(b)));
    return static_cast<HRESULT>(static_cast<USHORT>(order < 0 ? -1 : order > 0 ? 1 : 0));
  }
  STDMETHODIMP CreateViewObject(HWND, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IShellView) return E_NOINTERFACE;
    PIDLIST_ABSOLUTE list = ILClone(absolute_);
    if (!list) return E_OUTOFMEMORY;
    auto* callback = new (std::nothrow) test_view_callback(list);
    if (!callback) {
      ILFree(list);
      return E_OUTOFMEMORY;
    }
    const SFV_CREATE create{sizeof(SFV_CREATE), this, nullptr, callback};
    IShellView* view = nullptr;
    HRESULT hr = SHCreateShellFolderView(&create, &view);
    callback->Release();
    if (FAILED(hr)) return hr;
    hr = view->QueryInterface(riid, ppv);
    view->Release();
    return hr;
  }
  STDMETHODIMP GetAttributesOf(UINT cidl, PCUITEMID_CHILD_ARRAY apidl, SFGAOF* inout) override {
    if (!inout) return E_POINTER;
    if (cidl == 0) {  // the folder itself, asked for CallForAttributes
      *inout &= SFGAO_FOLDER | SFGAO_HASSUBFOLDER;
      return S_OK;
    }
    for (UINT i = 0; i < cidl; ++i) {
      std::wstring name;
      if (!name_of(apidl[i], name)) return E_INVALIDARG;
      *inout &= attributes_of(name);
    }
    return S_OK;
  }
  STDMETHODIMP GetUIObjectOf(HWND, UINT, PCUITEMID_CHILD_ARRAY, REFIID, UINT*, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // In the folder: the item's name. Otherwise the desktop's name of the class item for the same
  // flags, then the names from the class item down.
  STDMETHODIMP GetDisplayNameOf(PCUITEMID_CHILD pidl, SHGDNF flags, STRRET* out) override {
    if (!out) return E_POINTER;
    std::wstring name;
    if (!name_of(pidl, name)) return E_INVALIDARG;
    if (!(flags & SHGDN_INFOLDER) && (flags & (SHGDN_FORPARSING | SHGDN_FORADDRESSBAR))) {
      PIDLIST_ABSOLUTE head = ILClone(absolute_);
      std::wstring path;
      // Cut back to the class item, gathering the names below it.
      while (ILGetSize(head) > 2 + 20 + 20) {
        std::wstring step;
        name_of(ILFindLastID(head), step);
        path = L"\\" + step + path;
        ILRemoveLastID(head);
      }
      IShellFolder* desktop = nullptr;
      STRRET prefix{};
      HRESULT hr = SHGetDesktopFolder(&desktop);
      if (SUCCEEDED(hr)) hr = desktop->GetDisplayNameOf(head, flags, &prefix);
      if (desktop) desktop->Release();
      ILFree(head);
      if (FAILED(hr)) return hr;
      name = std::wstring(prefix.pOleStr) + path + L"\\" + name;
      CoTaskMemFree(prefix.pOleStr);
    }
    out->uType = STRRET_WSTR;
    return SHStrDupW(name.c_str(), &out->pOleStr);
  }
  STDMETHODIMP SetNameOf(HWND, PCUITEMID_CHILD, LPCWSTR, SHGDNF, PITEMID_CHILD* out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

  STDMETHODIMP GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = k_test_namespace_class;
    return S_OK;
  }
  STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE pidl) override {
    ++g_record.initialize_calls;
    return take_list(pidl);
  }
  STDMETHODIMP GetCurFolder(PIDLIST_ABSOLUTE* ppidl) override {
    if (!ppidl) return E_POINTER;
    *ppidl = ILClone(absolute_);
    return *ppidl ? S_OK : E_FAIL;
  }
  STDMETHODIMP InitializeEx(IBindCtx*, PCIDLIST_ABSOLUTE pidl, const PERSIST_FOLDER_TARGET_INFO*) override {
    ++g_record.initialize_ex_calls;
    return take_list(pidl);
  }
  STDMETHODIMP GetFolderTargetInfo(PERSIST_FOLDER_TARGET_INFO*) override { return E_NOTIMPL; }

  STDMETHODIMP SetSite(IUnknown* site) override {
    if (site) site->AddRef();
    if (site_) site_->Release();
    site_ = site;
    g_record.site = site;
    return S_OK;
  }
  STDMETHODIMP GetSite(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return site_ ? site_->QueryInterface(riid, ppv) : E_FAIL;
  }

 private:
  HRESULT take_list(PCIDLIST_ABSOLUTE pidl) {
    if (!pidl) return E_INVALIDARG;
    ILFree(absolute_);
    absolute_ = ILClone(pidl);
    const auto* bytes = reinterpret_cast<const BYTE*>(pidl);
    g_record.initialized_list.assign(bytes, bytes + ILGetSize(pidl));
    return S_OK;
  }

  std::atomic<ULONG> refs_{1};
  PIDLIST_ABSOLUTE absolute_ = nullptr;
  IUnknown* site_ = nullptr;
};

class test_factory final : public IClassFactory {
 public:
  test_factory() { ++g_live; }
  ~test_factory() { --g_live; }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* folder = new (std::nothrow) test_folder();
    if (!folder) return E_OUTOFMEMORY;
    const HRESULT hr = folder->QueryInterface(riid, ppv);
    folder->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != k_test_namespace_class) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) test_factory();
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return g_live == 0 ? S_OK : S_FALSE; }

extern "C" __attribute__((visibility("default"))) test_namespace_record* qm_test_namespace_record() {
  g_record.live_objects = g_live;
  return &g_record;
}
