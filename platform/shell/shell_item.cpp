// Shell items of file-system paths, the computer folder and registered namespaces.
#include "platform/shell/shell_item.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "platform/com/allocators.h"
#include "platform/com/guid_text.h"
#include "platform/core/case_fold.h"
#include "platform/core/last_error.h"
#include "platform/files/attributes.h"

namespace {

constexpr wchar_t k_computer[] = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
constexpr std::size_t k_computer_length = sizeof(k_computer) / sizeof(wchar_t) - 1;
constexpr std::size_t k_guid_length = 38;

struct guid_less {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

std::mutex& namespaces_lock() {
  static std::mutex m;
  return m;
}

std::map<GUID, win::shell::namespace_resolver, guid_less>& namespaces() {
  static std::map<GUID, win::shell::namespace_resolver, guid_less> table;
  return table;
}

HRESULT not_found() { return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }

std::wstring guid_text(REFGUID guid) {
  wchar_t text[k_guid_length + 1];
  StringFromGUID2(guid, text, static_cast<int>(k_guid_length + 1));
  return text;
}

// What an item is: where it lives and what it answers.
struct item_description {
  enum kind_t { file_system, computer, namespace_item } kind;
  std::wstring parsing_name;
  std::wstring editing_name;
  SFGAOF attributes;
  CLSID namespace_class{};
  std::wstring rest;  // below the namespace's root
};

HRESULT describe(const std::wstring& name, item_description& out);

class shell_item final : public IShellItem {
 public:
  explicit shell_item(item_description d) : d_(std::move(d)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IShellItem) {
      *ppv = static_cast<IShellItem*>(this);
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

  STDMETHODIMP BindToHandler(IBindCtx*, REFGUID, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }

  STDMETHODIMP GetParent(IShellItem** ppsi) override {
    if (!ppsi) return E_POINTER;
    *ppsi = nullptr;
    std::wstring parent;
    switch (d_.kind) {
      case item_description::computer:
        return MK_E_NOOBJECT;  // the desktop above it is not built
      case item_description::namespace_item: {
        if (d_.rest.empty()) {
          parent = k_computer;
        } else {
          std::size_t cut = d_.rest.rfind(L'\\');
          parent = k_computer + std::wstring(L"\\::") + guid_text(d_.namespace_class) + d_.rest.substr(0, cut);
        }
        break;
      }
      case item_description::file_system: {
        const std::wstring& name = d_.parsing_name;
        if (is_drive_root(name)) {
          parent = k_computer;
        } else if (is_share_root(name)) {
          return MK_E_NOOBJECT;  // the network folder is not built
        } else {
          std::size_t cut = name.rfind(L'\\');
          parent = name.substr(0, cut);
          if (parent.size() == 2 && parent[1] == L':') parent += L'\\';
        }
        break;
      }
    }
    return SHCreateItemFromParsingName(parent.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(ppsi));
  }

  STDMETHODIMP GetDisplayName(SIGDN sigdnName, LPWSTR* ppszName) override {
    if (!ppszName) return E_POINTER;
    *ppszName = nullptr;
    if (sigdnName == SIGDN_DESKTOPABSOLUTEPARSING) return SHStrDupW(d_.parsing_name.c_str(), ppszName);
    if (sigdnName == SIGDN_PARENTRELATIVEEDITING) return SHStrDupW(d_.editing_name.c_str(), ppszName);
    return E_INVALIDARG;
  }

  STDMETHODIMP GetAttributes(SFGAOF sfgaoMask, SFGAOF* psfgaoAttribs) override {
    if (!psfgaoAttribs) return E_POINTER;
    *psfgaoAttribs = d_.attributes & sfgaoMask;
    return *psfgaoAttribs == sfgaoMask ? S_OK : S_FALSE;
  }

  STDMETHODIMP Compare(IShellItem*, DWORD, int*) override { return E_NOTIMPL; }

  static bool is_drive_root(const std::wstring& name) { return name.size() == 3 && name[1] == L':'; }
  static bool is_share_root(const std::wstring& name) {
    return name.size() > 2 && name[0] == L'\\' && name[1] == L'\\' && name.find(L'\\', 2) != std::wstring::npos &&
           name.find(L'\\', name.find(L'\\', 2) + 1) == std::wstring::npos;
  }

 private:
  std::atomic<ULONG> refs_{1};
  item_description d_;
};

bool starts_with_ignoring_case(const std::wstring& text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && win::equal_ignoring_case(std::wstring_view(text).substr(0, prefix.size()), prefix);
}

HRESULT describe_file_system(std::wstring name, item_description& out) {
  for (auto& c : name)
    if (c == L'/') c = L'\\';
  bool drive = name.size() >= 2 && name[1] == L':';
  if (drive) {
    if (!((name[0] >= L'A' && name[0] <= L'Z') || (name[0] >= L'a' && name[0] <= L'z'))) return E_INVALIDARG;
    if (name.size() > 2 && name[2] != L'\\') return E_INVALIDARG;  // "C:x" is relative to a folder
    if (name.size() == 2) name += L'\\';
  }
  while (name.size() > 3 && name.back() == L'\\') name.pop_back();
  DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    return HRESULT_FROM_WIN32(error == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : error);
  }
  out.kind = item_description::file_system;
  out.parsing_name = name;
  std::size_t cut = name.rfind(L'\\');
  out.editing_name = drive && name.size() == 3 ? name.substr(0, 2) : name.substr(cut + 1);
  out.attributes = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR
                                                           : SFGAO_FILESYSTEM | SFGAO_STREAM;
  return S_OK;
}

HRESULT describe(const std::wstring& name, item_description& out) {
  if (name.size() >= 2 && name[0] == L'\\' && name[1] == L'\\') return describe_file_system(name, out);
  if (name.rfind(L"::", 0) != 0) return name.size() >= 2 && name[1] == L':' ? describe_file_system(name, out) : E_INVALIDARG;
  if (!starts_with_ignoring_case(name, k_computer)) return not_found();

  std::wstring below = name.substr(k_computer_length);
  if (below.empty() || below == L"\\") {
    out.kind = item_description::computer;
    out.parsing_name = k_computer;
    out.editing_name = L"Computer";
    out.attributes = SFGAO_FOLDER | SFGAO_FILESYSANCESTOR;
    return S_OK;
  }
  if (below.rfind(L"\\::", 0) != 0 || below.size() < 3 + k_guid_length) return not_found();
  CLSID clsid;
  if (FAILED(CLSIDFromString(below.substr(3, k_guid_length).c_str(), &clsid))) return not_found();
  std::wstring rest = below.substr(3 + k_guid_length);
  if (!rest.empty() && rest[0] != L'\\') return not_found();
  while (!rest.empty() && rest.back() == L'\\') rest.pop_back();

  win::shell::namespace_resolver resolver;
  {
    std::lock_guard guard(namespaces_lock());
    auto found = namespaces().find(clsid);
    if (found == namespaces().end()) return not_found();
    resolver = found->second;
  }
  win::shell::namespace_item item;
  HRESULT hr = resolver(rest, item);
  if (FAILED(hr)) return hr;
  out.kind = item_description::namespace_item;
  out.parsing_name = k_computer + std::wstring(L"\\::") + guid_text(clsid) + rest;
  out.editing_name = item.editing_name;
  out.attributes = item.attributes;
  out.namespace_class = clsid;
  out.rest = rest;
  return S_OK;
}

}  // namespace

HRESULT SHCreateItemFromParsingName(LPCWSTR pszPath, IBindCtx*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!pszPath || !*pszPath) return E_INVALIDARG;
  item_description d;
  HRESULT hr = describe(pszPath, d);
  if (FAILED(hr)) return hr;
  auto* item = new (std::nothrow) shell_item(std::move(d));
  if (!item) return E_OUTOFMEMORY;
  hr = item->QueryInterface(riid, ppv);
  item->Release();
  return hr;
}

namespace win::shell {

void register_namespace(REFCLSID clsid, namespace_resolver resolver) {
  std::lock_guard guard(namespaces_lock());
  if (resolver)
    namespaces()[clsid] = std::move(resolver);
  else
    namespaces().erase(clsid);
}

}  // namespace win::shell
