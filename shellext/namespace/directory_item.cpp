// Folder items over the client's directories: attributes, properties, child lookups through the
// cache of child objects, listings, creation, renaming, and the special folder classes.
#include "shellext/namespace/directory_item.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "client/vfs/exceptions.h"
#include "platform/com/allocators.h"
#include "platform/com/namespace_name.h"
#include "platform/shell/perceived_type.h"
#include "shellext/namespace/file_item.h"
#include "shellext/namespace/object_factory.h"
#include "shellext/namespace/quillmere_module.h"
#include "shellutils/shellutils.h"
#include "utils/product_text/product_text_macros.h"

namespace {

// Lacks the SFGAO_FOLDER bit (0x20000000) that both folder bases carry, so the shell is not told
// that a trashed folder can be opened.
constexpr SFGAOF k_trashed_base = 0x02000040;     // SFGAO_REMOVABLE | SFGAO_HASPROPSHEET
constexpr SFGAOF k_folder_base = 0xFA800149;
constexpr SFGAOF k_virtual_folder_base = 0xAA800149;  // without SFGAO_FILESYSTEM and SFGAO_FILESYSANCESTOR
constexpr SFGAOF k_link_delete = 0x24;              // SFGAO_CANLINK | SFGAO_CANDELETE
constexpr SFGAOF k_move_rename = 0x12;              // SFGAO_CANMOVE | SFGAO_CANRENAME
constexpr SFGAOF k_readonly = 0x00040000;
constexpr SHCONTF k_folders = 0x20;
constexpr SHCONTF k_nonfolders = 0x40;


// The one list of keys this class adds to the common ones. GetDetailsEx uses it as its gate and
// GetPropertyKeys and FolderPropertyKeys publish it, so a key added here also needs its own branch
// in GetDetailsEx; without one it gets the text of the last return there.
constexpr PROPERTYKEY k_folder_keys[] = {
    PKEY_Kind,
    PKEY_FileAttributes,
    PKEY_ItemType,
    PKEY_PerceivedType,
    PKEY_Volume_IsRoot,
    PKEY_PropList_InfoTip,
    PKEY_PropList_TileInfo,
    PKEY_PropList_ExtendedTileInfo,
    PKEY_LayoutPattern_ContentViewModeForBrowse,
    PKEY_PropList_ContentViewModeForBrowse,
    PKEY_LayoutPattern_ContentViewModeForSearch,
    PKEY_PropList_ContentViewModeForSearch,
};

// True only when the module exists, its host is a known one and the process is not the tray. In
// any other case FolderBase keeps the file system bits.
bool known_virtual_host() {
  const CQuillmereModule* module = quillmere_module();
  return module && module->IsKnownHost() && !module->IsTrayProcess();
}

// The task-memory list of the parsed one, or null when memory runs out.
LPITEMIDLIST serialised(const ParsedIDList& list) {
  ITEMIDLIST* out = nullptr;
  return SUCCEEDED(list.ToIDList(&out)) ? out : nullptr;
}

// A directory that does not implement the type counts as kind 0, an ordinary folder. Other client
// exceptions pass through, so callers need their own handler.
int folder_kind(vfs::directory& directory) {
  try {
    return directory.get_directory_type();
  } catch (const vfs::not_implemented_exception&) {
    return 0;
  }
}

}  // namespace

// Lists of one size compare as their serialised bytes would, read item by item in place (a cache
// lookup makes no copies).
bool ParsedIDListLess::operator()(const ParsedIDList& a, const ParsedIDList& b) const {
  // Size decides first, and bytes are compared only between lists of equal size. This is still a
  // strict order, as the cache map needs, but not an alphabetical one.
  const UINT size_a = a.GetSize(), size_b = b.GetSize();
  if (size_a != size_b) return size_a < size_b;
  auto item_a = a.items.begin(), item_b = b.items.begin();
  std::size_t at_a = 0, at_b = 0;
  while (item_a != a.items.end() && item_b != b.items.end()) {
    // The two lists may be cut into items at different places, so each step compares only the
    // stretch that both current items still cover. With items of 4 and 6 bytes against one of 10,
    // the first span is 4 and the second is 6.
    const std::size_t left_a = (*item_a)->GetSize() - at_a, left_b = (*item_b)->GetSize() - at_b;
    const std::size_t span = std::min(left_a, left_b);
    const int order = std::memcmp(reinterpret_cast<const BYTE*>((*item_a)->GetIDList()) + at_a,
                                  reinterpret_cast<const BYTE*>((*item_b)->GetIDList()) + at_b, span);
    if (order != 0) return order < 0;
    at_a += span;
    at_b += span;
    // A side moves to its next item only once the current one is used up; the other keeps its
    // offset. In the 4 and 6 against 10 example, after the first span one side starts its second
    // item while the other goes on at byte 4.
    if (at_a == (*item_a)->GetSize()) ++item_a, at_a = 0;
    if (at_b == (*item_b)->GetSize()) ++item_b, at_b = 0;
  }
  return false;  // equal up to the terminators both end with
}

CNSEDirectoryImpl::~CNSEDirectoryImpl() { ClearChildCache(); }

// Swaps the map out under the lock and releases the children afterwards. A last Release runs the
// child's destructor, and a child folder then clears its own cache, so that work must not happen
// while this lock is held.
void CNSEDirectoryImpl::ClearChildCache() {
  ChildItemMap dropped;
  {
    std::lock_guard guard(childCacheLock);
    dropped.swap(childCache);
  }
  // Released outside the lock, which only ever spans the map itself.
  for (auto& [key, entry] : dropped)
    if (entry.item) entry.item->Release();
}

std::size_t CNSEDirectoryImpl::CachedChildCount() {
  std::lock_guard guard(childCacheLock);
  return childCache.size();
}

// Builds the path from the stored parent path and the item's current name. The root and kind 1024
// give an empty path, so their children's paths start from nothing. The plain flag stays true only
// if the parent path and this name are both plain. Client exceptions pass through, so call it
// inside a try block.
std::wstring CNSEDirectoryImpl::GetFolderPath(bool* plain) {
  if (plain) *plain = parentPathPlain;
  if (!item) return std::wstring();
  const int kind = folder_kind(*item);
  if ((kind & vfs::directory::directory_root) || (kind & 1024)) return std::wstring();
  const std::wstring name = item->get_name().get();
  if (plain) *plain = parentPathPlain && nse::IsPlainName(name);
  return nse::JoinPath(parentPath, name);
}

// ---- INSEItem -------------------------------------------------------------------------------------

STDMETHODIMP CNSEDirectoryImpl::IsFolder(BOOL* isFolder) {
  if (isFolder) *isFolder = TRUE;
  return S_OK;
}

// The common start of the AllAttributes variants: it picks one of three bases and leaves the
// action bits to the caller. Being trashed outranks the host, so a trashed folder gets the same
// base in every process. On failure the outputs may be unset, so callers return the error at once.
HRESULT CNSEDirectoryImpl::FolderBase(SFGAOF* base, bool* trashed) {
  if (!item) return E_UNEXPECTED;
  try {
    *trashed = item->get_deletion_time() != 0;
    *base = *trashed ? k_trashed_base : (known_virtual_host() ? k_virtual_folder_base : k_folder_base);
    return S_OK;
  } catch (...) {
    return nse::ClientFailure(nse::on_timeout);
  }
}

// An ordinary folder gets link, delete, move and rename: 0xFA800149 becomes 0xFA80017F. A trashed
// one gets no move or rename: 0x02000040 becomes 0x02000064.
HRESULT CNSEDirectoryImpl::AllAttributes(SFGAOF* attributes) {
  bool trashed = false;
  if (HRESULT hr = FolderBase(attributes, &trashed); FAILED(hr)) return hr;
  *attributes |= k_link_delete | (trashed ? 0 : k_move_rename);
  return S_OK;
}

// A failed shell lookup is not an error here: the caller gets an empty type name.
STDMETHODIMP CNSEDirectoryImpl::GetTypeName(LPWSTR* typeName) {
  std::wstring name;
  if (!nse::ShellTypeName(std::wstring(), FILE_ATTRIBUTE_DIRECTORY, name)) name.clear();
  return nse::DupText(name, typeName);
}

STDMETHODIMP CNSEDirectoryImpl::GetDetailsEx(const PROPERTYKEY* key, PROPVARIANT* value) {
  // The common item properties go first, and any answer other than E_NOTIMPL is final, failures
  // included. The folder's own values are tried only for keys the base class leaves open.
  const HRESULT common = CNSEItemDefImpl::GetDetailsEx(key, value);
  if (common != E_NOTIMPL) return common;
  if (!key) return E_NOTIMPL;
  bool served = false;
  for (const PROPERTYKEY& k : k_folder_keys) served = served || k == *key;
  if (!served) return E_NOTIMPL;
  // With no place for the value, S_FALSE tells the caller that the key is served. The E_NOTIMPL
  // above is the answer for a key that is not.
  if (!value) return S_FALSE;
  // This frees whatever the variant holds, so the caller must pass an initialised PROPVARIANT, not
  // raw memory.
  PropVariantClear(value);
  if (*key == PKEY_Kind) return nse::KindValue(L"folder", value);
  if (*key == PKEY_FileAttributes) {
    value->vt = VT_UI4;
    value->ulVal = FILE_ATTRIBUTE_DIRECTORY;
    return S_OK;
  }
  if (*key == PKEY_ItemType) return nse::TextValue(L"Directory", value);
  if (*key == PKEY_PerceivedType) {
    value->vt = VT_I4;
    // PERCEIVED_TYPE_FOLDER in the shell's PERCEIVED enumeration.
    value->lVal = -1;
    return S_OK;
  }
  if (*key == PKEY_Volume_IsRoot) {
    value->vt = VT_BOOL;
    value->boolVal = VARIANT_FALSE;
    return S_OK;
  }
  if (*key == PKEY_PropList_InfoTip || *key == PKEY_PropList_TileInfo || *key == PKEY_PropList_ExtendedTileInfo)
    return nse::TextValue(L"prop:System.ItemTypeText", value);
  if (*key == PKEY_LayoutPattern_ContentViewModeForBrowse || *key == PKEY_LayoutPattern_ContentViewModeForSearch) return nse::TextValue(L"gamma", value);
  if (*key == PKEY_PropList_ContentViewModeForBrowse)
    return nse::TextValue(
        L"prop:~System.ItemNameDisplay;~System.LayoutPattern.PlaceHolder;System.DateModified;"
        L"System.LayoutPattern.PlaceHolder;~System.LayoutPattern.PlaceHolder",
        value);
  // Reached by elimination: of the keys in k_folder_keys, only
  // PKEY_PropList_ContentViewModeForSearch is left. It differs from the browse list in showing the
  // folder path, since search results come from different folders.
  return nse::TextValue(
      L"prop:~System.ItemNameDisplay;~System.LayoutPattern.PlaceHolder;System.DateModified;"
      L"~System.ItemFolderPathDisplay;~System.LayoutPattern.PlaceHolder",
      value);
}

STDMETHODIMP CNSEDirectoryImpl::GetPropertyKeys(PROPERTYKEY** keys, UINT* count) {
  return nse::KeysWith(k_folder_keys, static_cast<UINT>(std::size(k_folder_keys)), keys, count);
}

// Hands out the static table itself, so the caller must not free it, and count must not be null.
const PROPERTYKEY* CNSEDirectoryImpl::FolderPropertyKeys(UINT* count) {
  *count = static_cast<UINT>(std::size(k_folder_keys));
  return k_folder_keys;
}

STDMETHODIMP CNSEDirectoryImpl::GetShareIconLocation(LPWSTR* file, int* index) {
  if (!file || !index) return E_POINTER;
  *file = nullptr;
  if (!item) return E_UNEXPECTED;
  try {
    // A folder that is not shared answers E_NOTIMPL, with the file output already null and the
    // index untouched.
    if (!item->is_share()) return E_NOTIMPL;
  } catch (...) {
    return nse::ClientFailure(nse::on_timeout);
  }
  *index = 5;
  return nse::DupText(CQuillmereModule::ModulePath(), file);
}

// ---- lookups --------------------------------------------------------------------------------------

STDMETHODIMP CNSEDirectoryImpl::GetItem(PCUIDLIST_RELATIVE pidl, REFIID riid, void** ppv) {
  return LookupItem(pidl, riid, ppv, false);
}

STDMETHODIMP CNSEDirectoryImpl::GetItemFresh(PCUIDLIST_RELATIVE pidl, REFIID riid, void** ppv) {
  return LookupItem(pidl, riid, ppv, true);
}

// Resolves a relative ID list, possibly several levels deep, to a shell object. An unchanged
// cached child is returned directly; otherwise the client's directories are walked one ID at a
// time, an object is created for the last item, and it is stored in the cache under the whole
// list.
HRESULT CNSEDirectoryImpl::LookupItem(PCUIDLIST_RELATIVE pidl, REFIID riid, void** ppv, bool fresh,
                                      bool reported_failures) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!pidl) return E_INVALIDARG;
  if (!item) return E_UNEXPECTED;

  ParsedIDList parsed;
  std::wstring relative_parent;
  bool plain = true;
  boost::shared_ptr<vfs::item> found;
  try {
    parsed = ParseIDList(pidl);
    if (parsed.items.empty()) return nse::k_not_found;
    if (!fresh) {
      INSEItem* cached = nullptr;
      ULONGLONG stored = 0;
      {
        // The lock covers only the find and the AddRef. The added reference keeps the object alive
        // if another thread clears the cache before it is used below.
        std::lock_guard guard(childCacheLock);
        auto hit = childCache.find(parsed);
        if (hit != childCache.end() && hit->second.item) {
          cached = hit->second.item;
          cached->AddRef();
          stored = hit->second.stamp;
        }
      }
      if (cached) {
        ULONGLONG stamp = 0;
        // The stamp stored with the entry is compared with the object's present one. If they are
        // equal, the cached object answers; if they differ, the walk below builds a new object
        // that replaces it. A failing GetCacheInfo or QueryInterface is returned as it is, without
        // a new walk.
        HRESULT hr = cached->GetCacheInfo(&stamp);
        if (SUCCEEDED(hr) && stamp == stored) hr = cached->QueryInterface(riid, ppv);
        cached->Release();
        if (FAILED(hr) || stamp == stored) return hr;
      }
    } else {
      // A fresh lookup drops all cached children of this folder, not just the one asked for. The
      // new object is still cached at the end.
      ClearChildCache();
    }

    boost::shared_ptr<vfs::directory> current = item;
    std::size_t left = parsed.items.size();
    for (const auto& id : parsed.items) {
      // The current directory is null when the previous ID led to something that is not a
      // directory, so a list that goes on below a file ends as not found. The IsNative test must
      // come before the cast to CPIDLNative.
      if (!current || !id->IsNative()) return nse::k_not_found;
      const std::string key = static_cast<const CPIDLNative&>(*id).GetKey();
      // A fresh lookup leaves this null on purpose, so that each level is asked through
      // get_item_by_id and not through the directory's cached items.
      auto* cacheable = fresh ? nullptr : dynamic_cast<vfs::cacheable_directory*>(current.get());
      found = cacheable ? cacheable->get_cached_item_by_id(key) : current->get_item_by_id(key, false);
      if (!found) return nse::k_not_found;
      // Only the levels above the last one go into the relative parent path. For the IDs of A, B
      // and C, left becomes 2, 1 and 0, so A and B are joined and C remains as the found item.
      if (--left > 0) {
        const std::wstring name = found->get_name().get();
        plain = plain && nse::IsPlainName(name);
        relative_parent = nse::JoinPath(relative_parent, name);
        current = boost::dynamic_pointer_cast<vfs::directory>(found);
      }
    }
  } catch (...) {
    // The root's look-up tells the user why it failed (an expired session also asks the tray to
    // sign in again); a missing item stays "not found" without a word.
    if (!reported_failures) return nse::k_not_found;
    return nse::ClientFailure(nse::on_not_started | nse::on_expired_relogin | nse::on_timeout | nse::on_not_found);
  }

  INSEItem* created = nullptr;
  HRESULT hr = S_OK;
  {
    // The new object gets this folder's absolute list and the caller's relative one. The inner try
    // turns exceptions into a result code, so the list is freed on failure too.
    LPITEMIDLIST absolute = serialised(AbsoluteList());
    if (!absolute) return E_OUTOFMEMORY;
    try {
      bool folder_plain = true;
      const std::wstring parent = nse::JoinPath(GetFolderPath(&folder_plain), relative_parent);
      hr = CreateNSEItemObject(parent, absolute, pidl, found, IID_INSEItem, reinterpret_cast<void**>(&created),
                               folder_plain && plain);
    } catch (...) {
      hr = nse::ClientFailure(nse::on_timeout);
    }
    CoTaskMemFree(absolute);
  }
  if (FAILED(hr)) return hr;

  ULONGLONG stamp = 0;
  // The cache takes a reference of its own, besides the one released at the end. An object that
  // cannot report a stamp is still returned but not cached, since a later lookup could not tell
  // whether it had changed.
  if (SUCCEEDED(created->GetCacheInfo(&stamp))) {
    created->AddRef();
    INSEItem* replaced = nullptr;
    {
      std::lock_guard guard(childCacheLock);
      ChildItemEntry& entry = childCache[parsed];
      // Null for a new key. Otherwise it is the outdated object, or one that another thread stored
      // in the meantime; the map's reference to it is released after the lock is left.
      replaced = entry.item;
      entry = {stamp, created};
    }
    if (replaced) replaced->Release();
  }
  hr = created->QueryInterface(riid, ppv);
  created->Release();
  return hr;
}

// Walks the client's directories by name and collects each found item's ID, so that the object is
// created with the same kind of relative list that LookupItem receives. It neither reads nor fills
// the child cache.
STDMETHODIMP CNSEDirectoryImpl::ParseDisplayName(LPCWSTR name, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!name) return E_INVALIDARG;
  if (!item) return E_UNEXPECTED;
  try {
    ParsedIDList collected;
    std::wstring relative_parent;
    bool plain = true;
    boost::shared_ptr<vfs::directory> current = item;
    boost::shared_ptr<vfs::item> found;
    std::vector<std::wstring> elements;
    // Empty elements are dropped, so doubled or trailing separators do no harm. A name with no
    // other element is not found.
    for (const std::wstring& element : nse::SplitPath(name))
      if (!element.empty()) elements.push_back(element);
    if (elements.empty()) return nse::k_not_found;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (!current) return nse::k_not_found;
      found = current->get_item(elements[i], false);
      if (!found) return nse::k_not_found;
      collected = collected + ParsedIDList(found->get_id(true).get());
      if (i + 1 < elements.size()) {
        const std::wstring found_name = found->get_name().get();
        plain = plain && nse::IsPlainName(found_name);
        relative_parent = nse::JoinPath(relative_parent, found_name);
        current = boost::dynamic_pointer_cast<vfs::directory>(found);
      }
    }
    LPITEMIDLIST absolute = serialised(AbsoluteList());
    LPITEMIDLIST relative = serialised(collected);
    HRESULT hr = E_OUTOFMEMORY;
    // Either list may be null when memory runs out. CoTaskMemFree accepts null, so both can be
    // freed without a test.
    if (absolute && relative) {
      bool folder_plain = true;
      const std::wstring parent = nse::JoinPath(GetFolderPath(&folder_plain), relative_parent);
      hr = CreateNSEItemObject(parent, absolute, relative, found, riid, ppv, folder_plain && plain);
    }
    CoTaskMemFree(absolute);
    CoTaskMemFree(relative);
    return hr;
  } catch (...) {
    return nse::ClientFailure(nse::on_timeout | nse::on_not_found);
  }
}

// ---- flags and columns ----------------------------------------------------------------------------

STDMETHODIMP CNSEDirectoryImpl::GetFolderFlags(DWORD* flags) {
  if (!flags) return E_POINTER;
  if (!item) return E_UNEXPECTED;
  try {
    DWORD value = 0;
    // Matches exact values, so a type with several of these bits set adds nothing here.
    // GetFolderPath, in contrast, tests single bits.
    switch (folder_kind(*item)) {
      case 1: value = 0x1; break;
      case 32: value = 0x20001000; break;
      case 64: value = 0x80001000; break;
      case 128: value = 0x10001000; break;
      case 256: value = 0x40001000; break;
      case 512: value = 0x4000; break;
      case 1024: value = 0x02001000; break;
      case 2048: value = 0x01000000; break;
      default: break;
    }
    if (item->is_versioning_supported()) value |= nse_folder_flags::versioning;
    if (item->is_homefolder()) value |= nse_folder_flags::home;
    if (item->is_virtual()) value |= nse_folder_flags::virtual_folder;
    if (item->get_deletion_time() != 0) value |= nse_folder_flags::in_trash;
    *flags = value;
    return S_OK;
  } catch (...) {
    return nse::ClientFailure(nse::on_timeout);
  }
}

// Works from the children the directory already has cached and does not ask for a listing. A
// directory that keeps no cache, or has no cached list yet, gives 0 with S_OK, so 0 does not prove
// that the folder is empty.
STDMETHODIMP CNSEDirectoryImpl::GetContentFlags(DWORD* flags) {
  if (!flags) return E_POINTER;
  if (!item) return E_UNEXPECTED;
  *flags = 0;
  try {
    auto* cacheable = dynamic_cast<vfs::cacheable_directory*>(item.get());
    if (!cacheable) return S_OK;
    const boost::shared_ptr<vfs::item_list> children = cacheable->get_cached_items();
    if (!children) return S_OK;
    DWORD value = 0;
    for (const auto& child : *children) {
      if (!child) continue;
      if (child->get_type() == vfs::item::type_directory) {
        value |= nse_content_flags::subfolder;
        continue;
      }
      const std::wstring name = child->get_name().get();
      // The extension runs from the last dot and includes it: "a.tar.jpg" is looked up as ".jpg".
      // A name without a dot adds no flag.
      const std::size_t dot = name.rfind(L'.');
      if (dot == std::wstring::npos) continue;
      PERCEIVED type = PERCEIVED_TYPE_UNSPECIFIED;
      PERCEIVEDFLAG flag = 0;
      if (FAILED(ShellUtils::AssocGetPerceivedType(name.substr(dot).c_str(), &type, &flag, nullptr))) continue;
      if (type == PERCEIVED_TYPE_AUDIO) value |= nse_content_flags::audio;
      if (type == PERCEIVED_TYPE_VIDEO) value |= nse_content_flags::video;
      if (type == PERCEIVED_TYPE_IMAGE) value |= nse_content_flags::image;
    }
    *flags = value;
    return S_OK;
  } catch (...) {
    return nse::ClientFailure(nse::on_timeout);
  }
}

STDMETHODIMP CNSEDirectoryImpl::GetColumnInfo(UINT column, PROPERTYKEY* key, SHELLDETAILS* details,
                                              SHCOLSTATEF* state) {
  struct column_row {
    PROPERTYKEY key;
    SHCOLSTATEF state;
    int width;
    int format;
    UINT title;
  };
  // The state joins the SHCOLSTATE type (1 text, 2 number, 3 date) with 0x10 for shown by default,
  // so the accessed date with 0x03 starts hidden. Format 1 aligns the size to the right, and
  // widths are in characters. The row's position is its column number, so a new row in the middle
  // renumbers those after it.
  static const column_row columns[] = {
      {PKEY_ItemNameDisplay, 0x11, 20, 0, nse_strings::column_name},
      {PKEY_ItemTypeText, 0x11, 15, 0, nse_strings::column_type},
      {PKEY_Size, 0x12, 10, 1, nse_strings::column_size},
      {PKEY_DateAccessed, 0x03, 15, 0, nse_strings::column_accessed},
      {PKEY_DateModified, 0x13, 15, 0, nse_strings::column_modified},
      {PKEY_QM_FileVersion, 0x11, 10, 0, nse_strings::column_version},
  };
  // The shell counts columns upwards until a call fails, so this error also marks the end of the
  // list.
  if (column >= std::size(columns)) return E_INVALIDARG;
  const column_row& row = columns[column];
  if (key) *key = row.key;
  if (state) *state = row.state;
  if (details) {
    details->fmt = row.format;
    details->cxChar = row.width;
    details->str.uType = STRRET_WSTR;
    // Set to null first, so a failed copy leaves no stray pointer. On success the caller owns the
    // string and frees it with CoTaskMemFree.
    details->str.pOleStr = nullptr;
    if (HRESULT hr = SHStrDupW(LoadStringExpanded(row.title).c_str(), &details->str.pOleStr); FAILED(hr)) return hr;
  }
  return S_OK;
}

// ---- listings ---------------------------------------------------------------------------------------

HRESULT CNSEDirectoryImpl::TakenChildren(SHCONTF flags, std::vector<boost::shared_ptr<vfs::item>>& children) {
  const boost::shared_ptr<vfs::item_list> listed = item->get_items();
  if (!listed) return S_OK;
  for (const auto& child : *listed) {
    if (!child) continue;
    const bool folder = child->get_type() == vfs::item::type_directory;
    if ((folder && (flags & k_folders)) || (!folder && (flags & k_nonfolders))) children.push_back(child);
  }
  return S_OK;
}

STDMETHODIMP CNSEDirectoryImpl::EnumObjects(SHCONTF flags, PITEMID_CHILD** ids, UINT* count) {
  if (!ids || !count) return E_POINTER;
  *ids = nullptr;
  *count = 0;
  if (!item) return E_UNEXPECTED;
  // Owns the ID lists until the array takes them over, so each failure exit before that must call
  // free_lists.
  std::vector<LPITEMIDLIST> lists;
  auto free_lists = [&lists] {
    for (LPITEMIDLIST list : lists) CoTaskMemFree(list);
  };
  try {
    std::vector<boost::shared_ptr<vfs::item>> children;
    TakenChildren(flags, children);
    for (const auto& child : children) {
      LPITEMIDLIST list = serialised(ParsedIDList(child->get_id(true).get()));
      if (!list) {
        free_lists();
        return E_OUTOFMEMORY;
      }
      lists.push_back(list);
    }
  } catch (...) {
    free_lists();
    return nse::ClientFailure(nse::on_timeout | nse::on_key_required | nse::on_key_not_set | nse::on_not_started |
                              nse::on_expired_relogin);
  }
  // An empty folder is a success with a null array and a count of 0.
  if (lists.empty()) return S_OK;
  auto* array = static_cast<PITEMID_CHILD*>(CoTaskMemAlloc(lists.size() * sizeof(PITEMID_CHILD)));
  if (!array) {
    free_lists();
    return E_OUTOFMEMORY;
  }
  // From here the lists belong to the array. The caller frees each list and then the array itself,
  // all with CoTaskMemFree.
  for (std::size_t i = 0; i < lists.size(); ++i) array[i] = reinterpret_cast<PITEMID_CHILD>(lists[i]);
  *ids = array;
  *count = static_cast<UINT>(lists.size());
  return S_OK;
}

// Creates the shell object for a direct child, so this folder's own path is the parent path and no
// levels are joined in between. The object does not enter the child cache. The child must not be
// null, and callers run this inside a try block, as get_id and GetFolderPath may throw.
HRESULT CNSEDirectoryImpl::CreateChildObject(const boost::shared_ptr<vfs::item>& child, REFIID riid, void** ppv) {
  LPITEMIDLIST absolute = serialised(AbsoluteList());
  LPITEMIDLIST relative = serialised(ParsedIDList(child->get_id(true).get()));
  HRESULT hr = E_OUTOFMEMORY;
  if (absolute && relative) {
    bool plain = true;
    const std::wstring parent = GetFolderPath(&plain);
    hr = CreateNSEItemObject(parent, absolute, relative, child, riid, ppv, plain);
  }
  CoTaskMemFree(absolute);
  CoTaskMemFree(relative);
  return hr;
}

STDMETHODIMP CNSEDirectoryImpl::EnumItems(SHCONTF flags, INSEItemArray** items) {
  if (!items) return E_POINTER;
  *items = nullptr;
  if (!item) return E_UNEXPECTED;
  ATL::CComObject<CNSEItemArrayImpl>* array = nullptr;
  if (HRESULT hr = ATL::CComObject<CNSEItemArrayImpl>::CreateInstance(&array); FAILED(hr)) return hr;
  // CreateInstance gives an ATL object with a count of 0. This reference keeps it alive while it
  // is filled; the Release at the end destroys it unless the QueryInterface succeeded.
  array->AddRef();
  HRESULT hr = S_OK;
  try {
    std::vector<boost::shared_ptr<vfs::item>> children;
    TakenChildren(flags, children);
    for (const auto& child : children) {
      INSEItem* object = nullptr;
      hr = CreateChildObject(child, IID_INSEItem, reinterpret_cast<void**>(&object));
      // One child that cannot be created or added fails the whole call, so the caller never
      // receives a partial array.
      if (FAILED(hr)) break;
      hr = array->Add(object);
      object->Release();
      if (FAILED(hr)) break;
    }
  } catch (...) {
    hr = nse::ClientFailure(nse::on_timeout | nse::on_key_required | nse::on_key_not_set);
  }
  if (SUCCEEDED(hr)) hr = array->QueryInterface(IID_INSEItemArray, reinterpret_cast<void**>(items));
  array->Release();
  return hr;
}

// Has the client renew its listing first and drops the child objects only afterwards. When the
// directory's refresh returns false, the answer is S_FALSE and the cached objects stay.
STDMETHODIMP CNSEDirectoryImpl::Refresh() {
  if (!item) return E_UNEXPECTED;
  try {
    if (auto* cacheable = dynamic_cast<vfs::cacheable_directory*>(item.get())) {
      if (!cacheable->refresh()) return S_FALSE;
    } else {
      // Without a cache to refresh, the listing is requested only for its effect and its possible
      // failure; the result is discarded.
      item->get_items();
    }
  } catch (...) {
    return nse::ClientFailure(nse::on_timeout | nse::on_key_required | nse::on_key_not_set);
  }
  ClearChildCache();
  return S_OK;
}

// ---- creation and renaming ---------------------------------------------------------------------------

namespace {

// Whether the folder has a child of that name; any failure of the lookup counts as none.
bool has_child(vfs::directory& directory, const std::wstring& name) {
  try {
    return directory.get_item(name, false) != nullptr;
  } catch (...) {
    return false;
  }
}

// Tries the plain name, then adds numbers from 2: "New File", "New File (2)", "New File (3)". As a
// failed lookup counts as no child, an unreachable server ends the loop, and the creation that
// follows meets the failure.
std::wstring free_name(vfs::directory& directory, const std::wstring& first) {
  std::wstring candidate = first;
  for (int counter = 2; has_child(directory, candidate); ++counter)
    candidate = first + L" (" + std::to_wstring(counter) + L")";
  return candidate;
}

}  // namespace

STDMETHODIMP CNSEDirectoryImpl::CreateFolder(LPCWSTR name, REFIID riid, void** ppv) {
  if (ppv) *ppv = nullptr;
  if (!item) return E_UNEXPECTED;
  try {
    std::wstring chosen;
    // Without a name a free one is chosen. A given name is never altered: if it is taken, the call
    // fails before anything is created.
    if (!name) {
      chosen = free_name(*item, LoadStringExpanded(nse_strings::new_folder));
    } else {
      chosen = name;
      if (has_child(*item, chosen)) return nse::k_exists_on_create;
    }
    const boost::shared_ptr<vfs::directory> created = item->create_directory(chosen, 0);
    // A caller that wants no object is finished here, even if the client returned none. With ppv
    // set, a missing object is E_FAIL.
    if (!ppv) return S_OK;
    if (!created) return E_FAIL;
    return CreateChildObject(created, riid, ppv);
  } catch (...) {
    return nse::ClientFailure(nse::on_timeout);
  }
}

STDMETHODIMP CNSEDirectoryImpl::CreateFile(LPCWSTR name, int type, REFIID riid, void** ppv) {
  if (ppv) *ppv = nullptr;
  if (!item) return E_UNEXPECTED;
  try {
    boost::shared_ptr<vfs::file> created;
    // Document kinds of the client for types 1 to 4: text, word-processor, spreadsheet, presentation.
    static const int document_kinds[] = {0, 1, 3, 2};
    if (type == 0) {
      // A given name is not looked up beforehand, unlike in CreateFolder. A clash comes back as a
      // client exception and is handled below through on_exists_create.
      created = item->create_file(name ? std::wstring(name) : free_name(*item, L"New File"));
    } else if (type >= 1 && type <= 4) {
      created = item->create_file_type(std::to_string(document_kinds[type - 1]));
    } else {
      // Thrown only to reach the handler below, which turns it into a result code; it does not
      // leave the method.
      throw std::runtime_error("Invalid file type");
    }
    if (!ppv) return S_OK;
    if (!created) return E_FAIL;
    return CreateChildObject(created, riid, ppv);
  } catch (...) {
    return nse::ClientFailure(nse::on_timeout | nse::on_exists_create);
  }
}

STDMETHODIMP CNSEDirectoryImpl::RenameItem(INSEItem* child, LPCWSTR newName, PIDLIST_ABSOLUTE* newPidl) {
  if (newPidl) *newPidl = nullptr;
  if (!child || !newName) return E_INVALIDARG;
  if (!item) return E_UNEXPECTED;
  PIDLIST_ABSOLUTE own = serialised(AbsoluteList()), child_list = nullptr;
  if (!own) return E_OUTOFMEMORY;
  HRESULT hr = child->GetAbsoluteIDList(&child_list);
  // With TRUE, ILIsParent accepts only a direct child, so an item from deeper down or from another
  // folder is refused before the client is asked. Both lists are freed before the results are
  // tested, so no exit leaks them.
  const bool immediate = SUCCEEDED(hr) && ILIsParent(own, child_list, TRUE);
  CoTaskMemFree(child_list);
  CoTaskMemFree(own);
  if (FAILED(hr)) return hr;
  if (!immediate) return E_INVALIDARG;

  boost::shared_ptr<vfs::item> client_item;
  // The client's item can be reached only through this module's own classes. Another
  // implementation of INSEItem fails both casts and gives E_INVALIDARG.
  if (auto* folder = dynamic_cast<CNSEDirectoryImpl*>(child)) client_item = folder->GetClientItem();
  else if (auto* file = dynamic_cast<CNSEFileImpl*>(child)) client_item = file->GetClientItem();
  if (!client_item) return E_INVALIDARG;
  try {
    item->rename_item(client_item, newName);
    if (!newPidl) return S_OK;
    // The ID is read after the rename, so the new list describes the item as the client now knows
    // it. The caller owns the list.
    return (AbsoluteList() + ParsedIDList(client_item->get_id(true).get())).ToIDList(newPidl);
  } catch (...) {
    return nse::ClientFailure(nse::on_timeout | nse::on_not_found | nse::on_exists_rename);
  }
}

STDMETHODIMP CNSEDirectoryImpl::SetAccessWithChildFiles(int access) {
  if (!item) return E_UNEXPECTED;
  if (access < 0 || access > 2) return E_FAIL;
  try {
    item->set_access_with_child_files(access);
    return S_OK;
  } catch (...) {
    return nse::ClientFailure(nse::on_timeout);
  }
}

STDMETHODIMP CNSEDirectoryImpl::GetPermissions(DWORD* bits) {
  if (!item) return E_UNEXPECTED;
  if (!bits) return E_POINTER;
  try {
    *bits = static_cast<DWORD>(item->get_permissions()) & 0xF;
    return S_OK;
  } catch (...) {
    return nse::ClientFailure(0);
  }
}

STDMETHODIMP CNSEDirectoryImpl::SetPermissions(DWORD bits) {
  if (!item) return E_UNEXPECTED;
  try {
    item->set_permissions(static_cast<int>(bits & 0xF));
    return S_OK;
  } catch (...) {
    return nse::ClientFailure(0);
  }
}

STDMETHODIMP CNSEDirectoryImpl::IsReserved(BOOL* value) { return nse::Give<BOOL>(FALSE, value); }
STDMETHODIMP CNSEDirectoryImpl::IsRoot(BOOL* root) { return nse::Give<BOOL>(FALSE, root); }

// ---- the special folder classes ---------------------------------------------------------------------

STDMETHODIMP CNSETrashedDirImpl::GetOriginalLocation(LPWSTR* path) {
  return nse::OriginalLocation(item.get(), path);
}

// The mask clears SFGAO_FILESYSTEM, SFGAO_FILESYSANCESTOR and SFGAO_CANCOPY. Both folder bases,
// 0xFA800149 and 0xAA800149, therefore end as 0xAA840148 once the read-only bit is added.
HRESULT CNSETrashImpl::AllAttributes(SFGAOF* attributes) {
  bool trashed = false;
  if (HRESULT hr = FolderBase(attributes, &trashed); FAILED(hr)) return hr;
  *attributes = (*attributes & 0xAFFFFFFE) | k_readonly;
  return S_OK;
}
STDMETHODIMP CNSETrashImpl::IsActive(BOOL* active) { return nse::Give<BOOL>(FALSE, active); }

HRESULT CNSEShareContainerDirImpl::AllAttributes(SFGAOF* attributes) {
  bool trashed = false;
  if (HRESULT hr = FolderBase(attributes, &trashed); FAILED(hr)) return hr;
  *attributes |= k_readonly;
  return S_OK;
}
STDMETHODIMP CNSEShareContainerDirImpl::IsActive(BOOL* active) { return nse::Give<BOOL>(FALSE, active); }

// The base alone, so the shell is offered no link, move, rename or delete for this folder.
HRESULT CNSESharedRootDirImpl::AllAttributes(SFGAOF* attributes) {
  bool trashed = false;
  return FolderBase(attributes, &trashed);
}

// The same actions as for an ordinary folder except linking: 0xFA800149 becomes 0xFA80017B. The
// trashed state changes the base but not the added bits.
HRESULT CNSEAccessDirImpl::AllAttributes(SFGAOF* attributes) {
  bool trashed = false;
  if (HRESULT hr = FolderBase(attributes, &trashed); FAILED(hr)) return hr;
  *attributes |= 0x32;  // SFGAO_CANMOVE | SFGAO_CANRENAME | SFGAO_CANDELETE
  return S_OK;
}

namespace nse {

HRESULT OriginalLocation(vfs::item* item, LPWSTR* path) {
  if (!path) return E_POINTER;
  *path = nullptr;
  if (!item) return E_UNEXPECTED;
  try {
    std::wstring location;
    // An item that is not a trashed_item leaves the location empty and is not an error; the result
    // is then built from the namespace's display name alone.
    if (auto* trashed = dynamic_cast<vfs::trashed_item*>(item)) location = trashed->get_original_path().get().wstring();
    return DupText(JoinPath(GetNamespaceDisplayName(), location), path);
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace nse
