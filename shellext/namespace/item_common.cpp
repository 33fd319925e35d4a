// The common item's answers over its client item: property values, path names, the local temporary
// path, the cache stamp and the user access mode.
#include <cstring>

#include "client/vfs/exceptions.h"
#include "platform/com/allocators.h"
#include "shellext/namespace/item_def.h"
#include "shellext/namespace/quillmere_module.h"
#include "utils/text_conversion.h"

namespace {

constexpr PROPERTYKEY k_common_keys[k_common_key_count] = {
    PKEY_FileName,
    PKEY_SFGAOFlags,
    PKEY_ItemPathDisplay,
    PKEY_ItemFolderPathDisplay,
    PKEY_ItemFolderPathDisplayNarrow,
    PKEY_ItemNameDisplay,
    PKEY_ParsingName,
    PKEY_ItemName,
    PKEY_FileName,
    PKEY_ItemTypeText,
    PKEY_ItemUrl,
    PKEY_FileDescription,
    PKEY_DateCreated,
    PKEY_DateModified,
    PKEY_QM_DateDeleted,
    PKEY_PropList_PreviewTitle,
    PKEY_PropList_PreviewDetails,
    PKEY_NamespaceCLSID,
};

bool is_common_key(const PROPERTYKEY& key) {
  for (const PROPERTYKEY& k : k_common_keys)
    if (k == key) return true;
  return false;
}

// Moves a task-memory text into the value (the call that made it has run: its result comes first).
HRESULT text_result(HRESULT hr, LPWSTR text, PROPVARIANT* value) {
  if (FAILED(hr)) {
    CoTaskMemFree(text);
    return hr;
  }
  value->vt = VT_LPWSTR;
  value->pwszVal = text;
  return S_OK;
}

HRESULT date_result(long long seconds, PROPVARIANT* value) {
  DATE date = 0;
  if (HRESULT hr = nse::TimeToDate(seconds, &date); FAILED(hr)) return hr;
  value->vt = VT_DATE;
  value->date = date;
  return S_OK;
}

// The address-bar path of the item, split at its backslashes.
HRESULT address_elements(INSEItem* self, std::vector<std::wstring>& elements) {
  LPWSTR address = nullptr;
  const HRESULT hr = self->GetDisplayNameOf(SHGDN_FORADDRESSBAR, &address);
  if (FAILED(hr)) return hr;
  elements = nse::SplitPath(address ? address : L"");
  CoTaskMemFree(address);
  return S_OK;
}

std::wstring joined(const std::vector<std::wstring>& elements, std::size_t from, std::size_t to) {
  std::wstring path;
  for (std::size_t i = from; i < to; ++i) path += (i > from ? L"\\" : L"") + elements[i];
  return path;
}

}  // namespace

const PROPERTYKEY* CommonPropertyKeys() { return k_common_keys; }

namespace nse {

std::wstring FromUtf8(const std::string& text) { return utils::utf8_to_wstring(text); }
std::string ToUtf8(const std::wstring& text) { return utils::wstring_to_utf8(text); }

HRESULT TextValue(const std::wstring& text, PROPVARIANT* value) {
  LPWSTR copy = nullptr;
  const HRESULT hr = SHStrDupW(text.c_str(), &copy);
  return text_result(hr, copy, value);
}

HRESULT KindValue(const wchar_t* kind, PROPVARIANT* value) {
  auto* elements = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
  if (!elements) return E_OUTOFMEMORY;
  if (HRESULT hr = SHStrDupW(kind, &elements[0]); FAILED(hr)) {
    CoTaskMemFree(elements);
    return hr;
  }
  value->vt = VT_VECTOR | VT_LPWSTR;
  value->calpwstr.cElems = 1;
  value->calpwstr.pElems = elements;
  return S_OK;
}

HRESULT CommonDetailsEx(INSEItem* self, vfs::item* item, const PROPERTYKEY* key, PROPVARIANT* value) {
  if (!item) return E_UNEXPECTED;
  if (!key || !is_common_key(*key)) return E_NOTIMPL;
  if (!value) return S_FALSE;
  PropVariantClear(value);
  try {
    LPWSTR text = nullptr;
    if (*key == PKEY_FileName || *key == PKEY_ItemNameDisplay || *key == PKEY_ParsingName || *key == PKEY_ItemName)
      {
      const HRESULT made = self->GetDisplayName(&text);
      return text_result(made, text, value);
    }
    if (*key == PKEY_SFGAOFlags) {
      SFGAOF attributes = 0;
      if (HRESULT hr = self->GetAttributes(0xFFFFFFFF, &attributes); FAILED(hr)) return hr;
      value->vt = VT_UI4;
      value->ulVal = attributes;
      return S_OK;
    }
    if (*key == PKEY_ItemPathDisplay) {
      const HRESULT made = self->GetDisplayNameOf(SHGDN_FORADDRESSBAR, &text);
      return text_result(made, text, value);
    }
    if (*key == PKEY_ItemFolderPathDisplay || *key == PKEY_ItemFolderPathDisplayNarrow) {
      std::vector<std::wstring> elements;
      if (HRESULT hr = address_elements(self, elements); FAILED(hr)) return hr;
      const std::size_t parent = elements.size() - 1;  // elements of the parent path
      if (*key == PKEY_ItemFolderPathDisplay) return TextValue(joined(elements, 0, parent), value);
      std::wstring narrow = parent > 0 ? elements[parent - 1] : std::wstring();
      if (parent > 1) narrow += L" (" + joined(elements, 0, parent - 1) + L")";
      return TextValue(narrow, value);
    }
    if (*key == PKEY_ItemTypeText) {
      const HRESULT made = self->GetTypeName(&text);
      return text_result(made, text, value);
    }
    if (*key == PKEY_ItemUrl) {
      const HRESULT made = self->GetLink(&text);
      return text_result(made, text, value);
    }
    if (*key == PKEY_FileDescription) return TextValue(FromUtf8(item->get_description().get()), value);
    if (*key == PKEY_DateCreated) return date_result(item->get_creation_time(), value);
    if (*key == PKEY_DateModified) return date_result(item->get_modification_time(false), value);
    if (*key == PKEY_QM_DateDeleted) return date_result(item->get_deletion_time(), value);
    if (*key == PKEY_PropList_PreviewTitle) return TextValue(L"prop:System.ItemName;System.ItemTypeText", value);
    if (*key == PKEY_PropList_PreviewDetails)
      return TextValue(L"prop:System.DateCreated;System.Size;System.DateModified", value);
    // System.NamespaceCLSID
    auto* clsid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
    if (!clsid) return E_OUTOFMEMORY;
    *clsid = CLSID_ShellFolderImpl;
    value->vt = VT_CLSID;
    value->puuid = clsid;
    return S_OK;
  } catch (...) {
    PropVariantClear(value);
    return ClientFailure(on_timeout);
  }
}

HRESULT KeysWith(const PROPERTYKEY* extra, UINT extra_count, PROPERTYKEY** keys, UINT* count) {
  if (!keys || !count) return E_POINTER;
  *keys = nullptr;
  *count = 0;
  const UINT total = k_common_key_count + extra_count;
  auto* array = static_cast<PROPERTYKEY*>(CoTaskMemAlloc(total * sizeof(PROPERTYKEY)));
  if (!array) return E_OUTOFMEMORY;
  std::memcpy(array, k_common_keys, sizeof(k_common_keys));
  if (extra_count) std::memcpy(array + k_common_key_count, extra, extra_count * sizeof(PROPERTYKEY));
  *keys = array;
  *count = total;
  return S_OK;
}

HRESULT CommonItemPath(const ParsedIDList& absolute, vfs::item* item, const std::wstring& parent_path, SHGDNF flags,
                       std::wstring& path) {
  path.clear();
  if (!item) return E_UNEXPECTED;
  if (!(flags & SHGDN_INFOLDER)) {
    if (HRESULT hr = GetNamespaceDisplayPrefix(absolute, flags, path); FAILED(hr)) return hr;
  }
  try {
    if (!(item->get_attributes() & vfs::item::attribute_local))
      path = JoinPath(path, JoinPath(parent_path, item->get_name().get()));
    return S_OK;
  } catch (...) {
    return ClientFailure(on_timeout);
  }
}

HRESULT CommonLocalTempPath(INSEItem* self, vfs::item* item, bool plain_path, LPWSTR* path, BOOL flag) {
  if (!path) return E_POINTER;
  *path = nullptr;
  if (!item) return E_UNEXPECTED;
  std::vector<std::wstring> elements;
  if (HRESULT hr = address_elements(self, elements); FAILED(hr)) return hr;
  try {
    // Cloud names become local path elements here: every one must be a single plain name, so the
    // answer always lies below its base. A separator inside a name would hide in the split path, so
    // the parents' names were judged as the path was built, and the item's own name is judged here.
    if (!plain_path) return k_invalid_name;
    if (item->get_name().get().find(L'\\') != std::wstring::npos) return k_invalid_name;
    // The address begins with the computer's name and the drive's own. The local folders stand for
    // the drive itself (the save-as task carries the "sa" folder to the cloud root, and the tray
    // names cloud items by the path below it), so neither name becomes a local folder: a copy kept
    // below a folder named after the drive would reach the cloud inside such a folder.
    constexpr std::size_t k_address_head = 2;
    for (std::size_t i = k_address_head; i < elements.size(); ++i)
      if (!IsPlainName(elements[i])) return k_invalid_name;
    const boost::shared_ptr<vfs::client> client = CQuillmereModule::client();
    std::wstring base = flag ? JoinPath(client->get_user_temp_directory(0).get().wstring(), L"mf")
                             : client->get_user_temp_directory(1).get().wstring();
    if (elements.size() <= k_address_head) return DupText(base, path);
    return DupText(JoinPath(base, joined(elements, k_address_head, elements.size())), path);
  } catch (...) {
    return ClientFailure(on_timeout);
  }
}

HRESULT CommonCacheInfo(vfs::item* item, ULONGLONG* stamp) {
  if (!stamp) return E_POINTER;
  if (!item) return E_UNEXPECTED;
  try {
    if (auto* directory = dynamic_cast<vfs::cacheable_directory*>(item)) {
      *stamp = static_cast<ULONGLONG>(directory->get_last_request_time());
      return S_OK;
    }
    if (auto* file = dynamic_cast<vfs::cacheable_file*>(item)) {
      *stamp = static_cast<ULONGLONG>(file->get_last_request_time());
      return S_OK;
    }
    return E_FAIL;
  } catch (...) {
    return ClientFailure(on_timeout | on_not_started | on_expired_relogin);
  }
}

HRESULT CommonUserAccessMode(vfs::item* item, int* mode) {
  if (!mode) return E_POINTER;
  *mode = -1;
  if (!item) return E_UNEXPECTED;
  try {
    const int value = item->get_user_access_mode();
    *mode = value == -1 ? -1 : (value != 0 ? 1 : 0);
    return S_OK;
  } catch (...) {
    return ClientFailure(on_timeout);
  }
}

}  // namespace nse
