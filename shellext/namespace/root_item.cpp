// The root item: lazy binding of the cloud root, its attributes with the hidden-root setting, its
// names and parsing names, and lookups by absolute or relative lists.
#include "shellext/namespace/root_item.h"

#include "client/vfs/exceptions.h"
#include "platform/com/guid_text.h"
#include "platform/com/namespace_name.h"
#include "shellext/namespace/quillmere_module.h"
#include "utils/settings/settings_groups.h"

namespace {

// The two sets differ only in 0x40000000, SFGAO_FILESYSTEM: a known host is told that the root is
// virtual, while other programs are told it belongs to the file system. GetDisplayNameOf makes the
// same split for the parsing name, so the two must change together.
constexpr SFGAOF k_root_known_host = 0xBA80014D;
constexpr SFGAOF k_root_elsewhere = 0xFA80014D;
constexpr SFGAOF k_nonenumerated = 0x00100000;
constexpr CLSID k_computer = win::guid_from_text("20D04FE0-3AEA-1069-A2D8-08002B30309D");

std::wstring guid_text(REFGUID guid) {
  // A GUID in braces takes 38 characters and the terminator, so 40 is enough; StringFromGUID2
  // answers 0 when it cannot write, which becomes an empty string.
  wchar_t text[40] = {};
  return StringFromGUID2(guid, text, 40) ? std::wstring(text) : std::wstring();
}

// "::{This PC}\::{the namespace}", empty when a class cannot be written.
std::wstring full_parsing_name() {
  const std::wstring computer = guid_text(k_computer), drive = guid_text(CLSID_ShellFolderImpl);
  if (computer.empty() || drive.empty()) return std::wstring();
  return L"::" + computer + L"\\::" + drive;
}

}  // namespace

// A signed-out user is no failure: item stays null and the next call tries again. Once set, item
// is not replaced here.
void CNSERootImpl::Bind() {
  if (item) return;
  const boost::shared_ptr<vfs::client> client = CQuillmereModule::client();
  if (client->logged_in()) item = client->get_root_directory();
}

// S_OK means only that the client did not throw. When nobody is signed in, item is still null
// after a success.
HRESULT CNSERootImpl::Bound() {
  try {
    Bind();
    return S_OK;
  } catch (...) {
    return nse::ClientFailure(nse::on_timeout);
  }
}

STDMETHODIMP CNSERootImpl::GetAttributes(SFGAOF mask, SFGAOF* attributes) {
  if (!attributes) return E_POINTER;
  const CQuillmereModule* module = quillmere_module();
  SFGAOF value = module && module->IsKnownHost() ? k_root_known_host : k_root_elsewhere;
  // The setting is read once per object, on the first call, so a later change shows only in a new
  // root object.
  if (!hideRootRead_) {
    CExplorerSettings settings;
    hideRoot_ = static_cast<int>(settings.HideRoot.GetValue());
    hideRootRead_ = 1;
  }
  // The tray process still gets the root enumerated when it is hidden. Without a module object the
  // process counts as neither tray nor known host.
  if (hideRoot_ && !(module && module->IsTrayProcess())) value |= k_nonenumerated;
  *attributes = value & mask;
  return S_OK;
}

STDMETHODIMP CNSERootImpl::GetDisplayName(LPWSTR* name) { return nse::DupText(GetNamespaceDisplayName(), name); }

HRESULT CNSERootImpl::GetItemPath(SHGDNF flags, std::wstring& path) {
  return GetNamespaceDisplayPrefix(AbsoluteList(), flags, path);
}

STDMETHODIMP CNSERootImpl::GetDisplayNameOf(SHGDNF flags, LPWSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  // Binding comes before the flags are looked at, so a client failure fails even the plain display
  // name.
  if (HRESULT hr = Bound(); FAILED(hr)) return hr;
  if ((flags & SHGDN_FORPARSING) && !(flags & SHGDN_FORADDRESSBAR)) {
    const CQuillmereModule* module = quillmere_module();
    if (module && module->IsKnownHost()) {
      const std::wstring text = full_parsing_name();
      return text.empty() ? E_FAIL : nse::DupText(text, name);
    }
    // Outside the known hosts a parsing name is a real directory path. The client is called
    // directly here, so its exceptions need their own handler to stay inside the COM method.
    try {
      return nse::DupText(CQuillmereModule::client()->get_user_temp_directory(1).get().wstring(), name);
    } catch (...) {
      return nse::ClientFailure(nse::on_timeout);
    }
  }
  HRESULT hr = S_OK;
  std::wstring text;
  // A parsing request gets this far only with SHGDN_FORADDRESSBAR. For example, 0xC000 (FORPARSING
  // and FORADDRESSBAR) goes to GetItemPath, while adding SHGDN_INFOLDER, 0xC001, gives the display
  // name.
  if (flags == SHGDN_NORMAL || (flags & SHGDN_INFOLDER)) {
    text = GetNamespaceDisplayName();
  } else {
    hr = GetItemPath(flags, text);
  }
  if (FAILED(hr)) {
    if ((flags & SHGDN_FORPARSING) && (flags & SHGDN_INFOLDER)) {
      text = L"::" + guid_text(CLSID_ShellFolderImpl);
    } else if ((flags & (SHGDN_FORPARSING | SHGDN_FOREDITING)) == (SHGDN_FORPARSING | SHGDN_FOREDITING)) {
      text = full_parsing_name();
      if (text.empty()) return E_FAIL;
    } else {
      return E_FAIL;
    }
  }
  return nse::DupText(text, name);
}

STDMETHODIMP CNSERootImpl::GetDetailsEx(const PROPERTYKEY* key, PROPVARIANT* value) {
  if (HRESULT hr = Bound(); FAILED(hr)) return hr;
  // The drive is the volume's root, whatever an ordinary folder answers for the key.
  if (key && *key == PKEY_Volume_IsRoot) {
    if (!value) return S_FALSE;
    // This frees what the caller's value held, so the value must come in initialised.
    PropVariantClear(value);
    value->vt = VT_BOOL;
    value->boolVal = VARIANT_TRUE;
    return S_OK;
  }
  return CNSEDirectoryImpl::GetDetailsEx(key, value);
}

STDMETHODIMP CNSERootImpl::GetPropertyKeys(PROPERTYKEY** keys, UINT* count) {
  UINT folder_count = 0;
  const PROPERTYKEY* folder_keys = FolderPropertyKeys(&folder_count);
  std::vector<PROPERTYKEY> own;
  // The folder's own copy of the key is dropped and one is appended, so the key appears exactly
  // once and last.
  for (UINT i = 0; i < folder_count; ++i)
    if (folder_keys[i] != PKEY_Volume_IsRoot) own.push_back(folder_keys[i]);
  own.push_back(PKEY_Volume_IsRoot);
  return nse::KeysWith(own.data(), static_cast<UINT>(own.size()), keys, count);
}

STDMETHODIMP CNSERootImpl::IsActive(BOOL* active) {
  if (HRESULT hr = Bound(); FAILED(hr)) return hr;
  return CNSEDirectoryImpl::IsActive(active);
}

HRESULT CNSERootImpl::LookupFromRoot(PCUIDLIST_RELATIVE pidl, REFIID riid, void** ppv, bool fresh) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!pidl) return E_INVALIDARG;
  // Bind is called directly instead of through Bound because a lookup passes two more options for
  // mapping failures, on_not_started and on_expired_relogin.
  try {
    Bind();
  } catch (...) {
    return nse::ClientFailure(nse::on_not_started | nse::on_expired_relogin | nse::on_timeout);
  }
  LPITEMIDLIST own = nullptr;
  if (HRESULT hr = AbsoluteList().ToIDList(&own); FAILED(hr)) return hr;
  PCUIDLIST_RELATIVE relative = pidl;
  // An absolute list is cut to the part below the root: with a root of two ids, a list of five
  // leaves the last three. A list that does not start with the root's ids is taken as already
  // relative. ILFindChild returns a pointer into pidl, not a copy, so only own is freed.
  if (ILIsParent(own, pidl, FALSE)) relative = ILFindChild(own, pidl);
  const HRESULT hr = LookupItem(relative, riid, ppv, fresh, true);
  CoTaskMemFree(own);
  return hr;
}

STDMETHODIMP CNSERootImpl::GetItem(PCUIDLIST_RELATIVE pidl, REFIID riid, void** ppv) {
  return LookupFromRoot(pidl, riid, ppv, false);
}

STDMETHODIMP CNSERootImpl::GetItemFresh(PCUIDLIST_RELATIVE pidl, REFIID riid, void** ppv) {
  return LookupFromRoot(pidl, riid, ppv, true);
}

// Expands to two statements that both return, so it must be the whole body of a method. The
// qualified call reaches the base version; an unqualified one would call the override again
// without end.
#define QM_ROOT_BOUND(call)                                  \
  if (HRESULT bound = Bound(); FAILED(bound)) return bound; \
  return CNSEDirectoryImpl::call;

STDMETHODIMP CNSERootImpl::ParseDisplayName(LPCWSTR name, REFIID riid, void** ppv) {
  QM_ROOT_BOUND(ParseDisplayName(name, riid, ppv))
}
STDMETHODIMP CNSERootImpl::GetFolderFlags(DWORD* flags) { QM_ROOT_BOUND(GetFolderFlags(flags)) }
STDMETHODIMP CNSERootImpl::GetContentFlags(DWORD* flags) { QM_ROOT_BOUND(GetContentFlags(flags)) }
STDMETHODIMP CNSERootImpl::EnumObjects(SHCONTF flags, PITEMID_CHILD** ids, UINT* count) {
  QM_ROOT_BOUND(EnumObjects(flags, ids, count))
}
STDMETHODIMP CNSERootImpl::EnumItems(SHCONTF flags, INSEItemArray** items) { QM_ROOT_BOUND(EnumItems(flags, items)) }
STDMETHODIMP CNSERootImpl::CreateFolder(LPCWSTR name, REFIID riid, void** ppv) {
  QM_ROOT_BOUND(CreateFolder(name, riid, ppv))
}
STDMETHODIMP CNSERootImpl::CreateFile(LPCWSTR name, int type, REFIID riid, void** ppv) {
  QM_ROOT_BOUND(CreateFile(name, type, riid, ppv))
}
STDMETHODIMP CNSERootImpl::RenameItem(INSEItem* child, LPCWSTR newName, PIDLIST_ABSOLUTE* newPidl) {
  QM_ROOT_BOUND(RenameItem(child, newName, newPidl))
}
#undef QM_ROOT_BOUND

STDMETHODIMP CNSERootImpl::Refresh() {
  if (HRESULT hr = Bound(); FAILED(hr)) return hr;
  const HRESULT hr = CNSEDirectoryImpl::Refresh();
  // Each success, S_OK included, is reported as S_FALSE, so callers must test with SUCCEEDED and
  // not compare with S_OK.
  return SUCCEEDED(hr) ? S_FALSE : hr;
}

STDMETHODIMP CNSERootImpl::IsRoot(BOOL* root) { return nse::Give<BOOL>(TRUE, root); }
