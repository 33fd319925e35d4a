// The desktop folder's parsing of names into ID lists, and the record of folders opened for display.
#include "platform/shell/shell_folder.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/atl/atlbase.h"
#include "platform/com/allocators.h"
#include "platform/core/errors.h"

namespace {

constexpr std::size_t k_header = sizeof(USHORT);

std::mutex& openings_lock() {
  static std::mutex m;
  return m;
}

std::vector<win::shell::folder_opening>& openings() {
  static std::vector<win::shell::folder_opening> list;
  return list;
}

// One item with the name and its terminator, then the list's terminating size 0.
HRESULT make_id_list(const std::wstring& name, PIDLIST_RELATIVE* out) {
  const std::size_t name_bytes = (name.size() + 1) * sizeof(wchar_t);
  const std::size_t item = k_header + name_bytes;
  if (item > 0xFFFF) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(item + k_header));
  if (!block) return E_OUTOFMEMORY;
  const USHORT size = static_cast<USHORT>(item);
  const USHORT end = 0;
  std::memcpy(block, &size, k_header);
  std::memcpy(block + k_header, name.c_str(), name_bytes);
  std::memcpy(block + item, &end, k_header);
  *out = reinterpret_cast<PIDLIST_RELATIVE>(block);
  return S_OK;
}

class desktop_folder final : public IShellFolder {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == win::iid_of<IShellFolder>()) {
      *ppv = static_cast<IShellFolder*>(this);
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

  STDMETHODIMP ParseDisplayName(HWND, IBindCtx*, LPWSTR pszDisplayName, ULONG* pchEaten, PIDLIST_RELATIVE* ppidl,
                                ULONG* pdwAttributes) override {
    if (!ppidl) return E_POINTER;
    *ppidl = nullptr;
    if (!pszDisplayName) return E_INVALIDARG;
    ATL::CComPtr<IShellItem> item;
    HRESULT hr = SHCreateItemFromParsingName(pszDisplayName, nullptr, IID_IShellItem, reinterpret_cast<void**>(&item));
    // Whatever part of the way is missing, the item is not there.
    if (hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (FAILED(hr)) return hr;
    LPWSTR name = nullptr;
    hr = item->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &name);
    if (FAILED(hr)) return hr;
    const std::wstring parsing(name);
    CoTaskMemFree(name);
    if (pdwAttributes) {
      SFGAOF attributes = 0;
      item->GetAttributes(*pdwAttributes, &attributes);
      *pdwAttributes = attributes;
    }
    hr = make_id_list(parsing, ppidl);
    if (SUCCEEDED(hr) && pchEaten) *pchEaten = static_cast<ULONG>(std::wcslen(pszDisplayName));
    return hr;
  }
  STDMETHODIMP EnumObjects(HWND, SHCONTF, IEnumIDList**) override { return E_NOTIMPL; }
  STDMETHODIMP BindToObject(PCUIDLIST_RELATIVE, IBindCtx*, REFIID, void**) override { return E_NOTIMPL; }
  STDMETHODIMP BindToStorage(PCUIDLIST_RELATIVE, IBindCtx*, REFIID, void**) override { return E_NOTIMPL; }
  STDMETHODIMP CompareIDs(LONG_PTR, PCUIDLIST_RELATIVE, PCUIDLIST_RELATIVE) override { return E_NOTIMPL; }
  STDMETHODIMP CreateViewObject(HWND, REFIID, void**) override { return E_NOTIMPL; }
  STDMETHODIMP GetAttributesOf(UINT, PCUITEMID_CHILD_ARRAY, SFGAOF*) override { return E_NOTIMPL; }
  STDMETHODIMP GetUIObjectOf(HWND, UINT, PCUITEMID_CHILD_ARRAY, REFIID, UINT*, void**) override { return E_NOTIMPL; }
  STDMETHODIMP GetDisplayNameOf(PCUITEMID_CHILD, SHGDNF, STRRET*) override { return E_NOTIMPL; }
  STDMETHODIMP SetNameOf(HWND, PCUITEMID_CHILD, LPCWSTR, SHGDNF, PITEMID_CHILD*) override { return E_NOTIMPL; }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace

HRESULT SHGetDesktopFolder(IShellFolder** ppshf) {
  if (!ppshf) return E_POINTER;
  *ppshf = new (std::nothrow) desktop_folder();
  return *ppshf ? S_OK : E_OUTOFMEMORY;
}

void ILFree(PIDLIST_RELATIVE pidl) { CoTaskMemFree(pidl); }

HRESULT SHOpenFolderAndSelectItems(PCIDLIST_ABSOLUTE pidlFolder, UINT cidl, PCUITEMID_CHILD_ARRAY apidl,
                                   DWORD dwFlags) {
  if (!pidlFolder || (cidl > 0 && !apidl)) return E_INVALIDARG;
  win::shell::folder_opening opening{win::shell::parsing_name_of(pidlFolder), {}, dwFlags};
  for (UINT i = 0; i < cidl; ++i) opening.children.push_back(win::shell::parsing_name_of(apidl[i]));
  std::lock_guard guard(openings_lock());
  openings().push_back(std::move(opening));
  return S_OK;
}

namespace win::shell {

std::wstring parsing_name_of(LPCITEMIDLIST pidl) {
  if (!pidl) return {};
  const auto* bytes = reinterpret_cast<const BYTE*>(pidl);
  USHORT size = 0;
  std::memcpy(&size, bytes, k_header);
  if (size < k_header + sizeof(wchar_t) || (size - k_header) % sizeof(wchar_t) != 0) return {};
  std::wstring name((size - k_header) / sizeof(wchar_t), L'\0');
  std::memcpy(name.data(), bytes + k_header, size - k_header);
  name.resize(std::wcslen(name.c_str()));
  return name;
}

std::vector<folder_opening> recorded_folder_openings() {
  std::lock_guard guard(openings_lock());
  return openings();
}

void reset_folder_openings() {
  std::lock_guard guard(openings_lock());
  openings().clear();
}

}  // namespace win::shell
