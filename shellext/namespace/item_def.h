// CNSEItemDefImpl: the common item under every folder and file object, bound to one client item,
// with the answers that do not depend on the item's kind.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "client/vfs/model.h"
#include "platform/shell/property_store.h"
#include "shellext/integration/extractors.h"
#include "shellext/namespace/item_model.h"
#include "shellext/namespace/item_support.h"
#include "shellext/namespace/parsed_id_list.h"

// The extension's own property keys: the date an item was deleted and a file's version.
inline constexpr PROPERTYKEY PKEY_QM_DateDeleted = win::shell::detail::key("BCA39617-1148-4922-B920-A353DC561CA1", 100);
inline constexpr PROPERTYKEY PKEY_QM_FileVersion = win::shell::detail::key("BCA39617-1148-4922-B920-A353DC561CA1", 101);
// The content view's layout patterns, browsing and searching.
inline constexpr PROPERTYKEY PKEY_LayoutPattern_ContentViewModeForBrowse =
    win::shell::detail::key("C9944A21-A406-48FE-8225-AEC7E24C211B", 500);
inline constexpr PROPERTYKEY PKEY_LayoutPattern_ContentViewModeForSearch =
    win::shell::detail::key("C9944A21-A406-48FE-8225-AEC7E24C211B", 501);

// The common keys every item serves, in the order GetPropertyKeys lists them.
inline constexpr UINT k_common_key_count = 18;
const PROPERTYKEY* CommonPropertyKeys();

namespace nse {

// The kind-independent halves of the common operations, over the bound client item.
HRESULT CommonDetailsEx(INSEItem* self, vfs::item* item, const PROPERTYKEY* key, PROPVARIANT* value);
// A task-allocated array of the common keys followed by `extra`.
HRESULT KeysWith(const PROPERTYKEY* extra, UINT extra_count, PROPERTYKEY** keys, UINT* count);
HRESULT CommonItemPath(const ParsedIDList& absolute, vfs::item* item, const std::wstring& parent_path, SHGDNF flags,
                       std::wstring& path);
HRESULT CommonLocalTempPath(INSEItem* self, vfs::item* item, bool plain_path, LPWSTR* path, BOOL flag);
HRESULT CommonCacheInfo(vfs::item* item, ULONGLONG* stamp);
HRESULT CommonUserAccessMode(vfs::item* item, int* mode);
// Fixed texts of the property values, as VT_LPWSTR copies in task memory.
HRESULT TextValue(const std::wstring& text, PROPVARIANT* value);
// System.Kind: a vector of the one text.
HRESULT KindValue(const wchar_t* kind, PROPVARIANT* value);

}  // namespace nse

template <class T, class I>
class CNSEItemDefImpl : public I {
 public:
  // Binds the object once, right after its creation; a null list is an empty one.
  HRESULT Initialize(const std::wstring& parentPathIn, LPCITEMIDLIST parentAbsoluteIDList, LPCITEMIDLIST childIDListIn,
                     boost::shared_ptr<T> itemIn) {
    try {
      parentIDList = ParseIDList(parentAbsoluteIDList);
      childIDList = ParseIDList(childIDListIn);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    item = itemIn;
    parentPath = parentPathIn;
    return S_OK;
  }

  // Marks a parent path built from a name that is not one plain path element (GetLocalTempPath
  // then refuses the item).
  void SetParentPathPlain(bool plain) { parentPathPlain = plain; }
  bool IsParentPathPlain() const { return parentPathPlain; }
  const boost::shared_ptr<T>& GetClientItem() const { return item; }
  // The absolute list: the parent's followed by clones of the child's.
  ParsedIDList AbsoluteList() const { return parentIDList + childIDList; }

  STDMETHOD(GetAttributes)(SFGAOF mask, SFGAOF* attributes) override {
    if (!attributes) return E_POINTER;
    SFGAOF all = 0;
    if (HRESULT hr = AllAttributes(&all); FAILED(hr)) return hr;
    *attributes = all & mask;
    return S_OK;
  }
  STDMETHOD(GetChildIDList)(PITEMID_CHILD* pidl) override { return childIDList.ToIDList(pidl); }
  STDMETHOD(GetAbsoluteIDList)(PIDLIST_ABSOLUTE* pidl) override {
    if (!pidl) return E_POINTER;
    try {
      return AbsoluteList().ToIDList(pidl);
    } catch (const std::bad_alloc&) {
      *pidl = nullptr;
      return E_OUTOFMEMORY;
    }
  }
  STDMETHOD(GetDisplayName)(LPWSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    if (!item) return E_UNEXPECTED;
    try {
      return nse::DupText(item->get_name().get(), name);
    } catch (...) {
      return nse::ClientFailure(nse::on_timeout);
    }
  }
  STDMETHOD(GetDisplayNameOf)(SHGDNF flags, LPWSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    if (flags == SHGDN_NORMAL || (flags & SHGDN_INFOLDER)) return this->GetDisplayName(name);
    std::wstring path;
    if (HRESULT hr = GetItemPath(flags, path); FAILED(hr)) return hr;
    return nse::DupText(path, name);
  }
  STDMETHOD(GetDetailsEx)(const PROPERTYKEY* key, PROPVARIANT* value) override {
    if (!item) return E_UNEXPECTED;
    return nse::CommonDetailsEx(this, item.get(), key, value);
  }
  STDMETHOD(GetPropertyKeys)(PROPERTYKEY** keys, UINT* count) override { return nse::KeysWith(nullptr, 0, keys, count); }
  STDMETHOD(GetLink)(LPWSTR* link) override {
    if (!link) return E_POINTER;
    *link = nullptr;
    if (!item) return E_UNEXPECTED;
    try {
      return nse::DupText(utils_utf8(item->get_link().get()), link);
    } catch (...) {
      return nse::ClientFailure(nse::on_timeout);
    }
  }
  STDMETHOD(GetAccess)(int* access) override {
    if (!access) return E_POINTER;
    if (!item) return E_UNEXPECTED;
    try {
      const int value = item->get_access();
      if (value < 0 || value > 2) return E_FAIL;
      *access = value;
      return S_OK;
    } catch (...) {
      return nse::ClientFailure(nse::on_timeout);
    }
  }
  STDMETHOD(SetAccess)(int access) override {
    if (access < 0 || access > 2) return E_FAIL;
    if (!item) return E_UNEXPECTED;
    try {
      item->set_access(access);
      return S_OK;
    } catch (...) {
      return nse::ClientFailure(nse::on_timeout);
    }
  }
  STDMETHOD(GetDescription)(LPWSTR* description) override {
    if (!description) return E_POINTER;
    *description = nullptr;
    if (!item) return E_UNEXPECTED;
    try {
      return nse::DupText(utils_utf8(item->get_description().get()), description);
    } catch (...) {
      return nse::ClientFailure(nse::on_timeout);
    }
  }
  STDMETHOD(SetDescription)(LPCWSTR description) override {
    if (!description) return E_INVALIDARG;
    if (!item) return E_UNEXPECTED;
    try {
      item->set_description(utils_wide(description));
      return S_OK;
    } catch (...) {
      return nse::ClientFailure(nse::on_timeout);
    }
  }
  STDMETHOD(GetExtractIcon)(UINT, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return CreateItemExtractIcon(static_cast<I*>(this), riid, ppv);
  }
  STDMETHOD(GetIconLocation)(LPWSTR*, int*) override { return E_NOTIMPL; }
  STDMETHOD(GetShareIconLocation)(LPWSTR*, int*) override { return E_NOTIMPL; }
  STDMETHOD(GetExtractImage)(UINT_PTR context, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!item) return E_UNEXPECTED;
    return CreateItemExtractImage(context, item, riid, ppv);
  }
  STDMETHOD(IsActive)(BOOL* active) override {
    if (!active) return E_POINTER;
    if (!item) return E_UNEXPECTED;
    try {
      *active = item->get_deletion_time() != 0 ? FALSE : TRUE;
      return S_OK;
    } catch (...) {
      return nse::ClientFailure(nse::on_timeout);
    }
  }
  STDMETHOD(GetUserAccessMode)(int* mode) override { return nse::CommonUserAccessMode(item.get(), mode); }
  STDMETHOD(GetLocalTempPath)(LPWSTR* path, BOOL flag) override {
    return nse::CommonLocalTempPath(this, item.get(), parentPathPlain, path, flag);
  }
  STDMETHOD(GetCacheInfo)(ULONGLONG* stamp) override { return nse::CommonCacheInfo(item.get(), stamp); }

  // The item's attributes for the full mask (each kind and class has its own).
  virtual HRESULT AllAttributes(SFGAOF* attributes) = 0;

  // The path-form names: the desktop's name of the namespace's head, then the item's path.
  virtual HRESULT GetItemPath(SHGDNF flags, std::wstring& path) {
    return nse::CommonItemPath(AbsoluteList(), item.get(), parentPath, flags, path);
  }

 protected:
  static std::wstring utils_utf8(const std::string& text);
  static std::string utils_wide(const std::wstring& text);

  ParsedIDList parentIDList;
  ParsedIDList childIDList;
  boost::shared_ptr<T> item;
  std::wstring parentPath;
  bool parentPathPlain = true;
};

namespace nse {
std::wstring FromUtf8(const std::string& text);
std::string ToUtf8(const std::wstring& text);
}  // namespace nse

template <class T, class I>
std::wstring CNSEItemDefImpl<T, I>::utils_utf8(const std::string& text) {
  return nse::FromUtf8(text);
}
template <class T, class I>
std::string CNSEItemDefImpl<T, I>::utils_wide(const std::wstring& text) {
  return nse::ToUtf8(text);
}
