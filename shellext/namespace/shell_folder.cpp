// The shell folder: every operation finds the folder's own item and delegates to the item objects;
// outside the known hosts it adds local parsing paths and placeholders for names typed into save
// dialogs.
#include "shellext/namespace/shell_folder.h"

#include <cstring>
#include <cwchar>
#include <stdexcept>

#include "platform/com/namespace_name.h"
#include "platform/com/propvariant.h"
#include "platform/com/shell_message_box.h"
#include "platform/files/file_handle.h"
#include "platform/shell/context_menu.h"
#include "platform/shell/logical_compare.h"
#include "platform/shell/notify/change_notify.h"
#include "platform/shell/property_store.h"
#include "platform/shell/transfer.h"
#include "platform/shell/explorer_command.h"
#include "shellext/integration/background_menu.h"
#include "shellext/integration/commands.h"
#include "shellext/integration/data_objects.h"
#include "shellext/integration/drops.h"
#include "shellext/integration/extractors.h"
#include "shellext/integration/item_menu.h"
#include "shellext/integration/transfers.h"
#include "traybinding/tray_binding.h"
#include "shellext/namespace/item_properties.h"
#include "shellext/namespace/item_support.h"
#include "client/vfs/model.h"
#include "shellext/namespace/object_factory.h"
#include "shellext/namespace/parsed_id_list.h"
#include "shellext/namespace/quillmere_module.h"
#include "shellext/namespace/session_wrapper.h"
#include "shellutils/shellutils.h"
#include "utils/filesystem/filesystem.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/text_conversion.h"

namespace {

constexpr SFGAOF k_validate = 0x01000000;            // SFGAO_VALIDATE
constexpr LONG_PTR k_canonical_only = 0x10000000;    // SHCIDS_CANONICALONLY
constexpr DWORD k_virtual_folder = 0x00001000;       // the item model's virtual-folder bit
// This mask is applied when a typed name is first parsed, the next one when the placeholder is
// asked for its attributes later. The first holds the second plus 0x13, so a placeholder reports
// fewer bits afterwards than at parsing.
constexpr SFGAOF k_placeholder_parse_bits = 0x40400013;
constexpr SFGAOF k_placeholder_bits = 0x40400000;
// A flag set counts as a request for a local path only when FORPARSING stands alone among these
// three bits: 0x8000 & 0xC001 is 0x8000 and matches, while 0x8001 (with INFOLDER) keeps 0x8001 and
// doesn't.
constexpr SHGDNF k_local_path_mask = 0xC001;         // FORPARSING | FORADDRESSBAR | INFOLDER
constexpr UINT k_name_exists_text = 1517;
// CompareIDs answers in the low 16 bits of a success code, which the shell reads as a signed
// short: 1 means the first item comes after, 0xFFFF reads as -1 and means before, and S_OK means
// equal.
constexpr HRESULT k_order_after = 1;
constexpr HRESULT k_order_before = 0xFFFF;

// The interfaces whose objects come from the icon and thumbnail code.
constexpr IID k_iid_extract_icon_w = win::guid_from_text("000214FA-0000-0000-C000-000000000046");
constexpr IID k_iid_extract_icon_a = win::guid_from_text("000214EB-0000-0000-C000-000000000046");
constexpr IID k_iid_extract_image = win::guid_from_text("BB2E617C-0920-11D1-9A0B-00C04FC2D6C1");
constexpr IID k_iid_thumbnail_provider = win::guid_from_text("E357FCCD-A995-4576-B01F-234630154E96");

// A list whose first element has size 0 consists of the terminator alone, so it names the folder
// itself and no child. Null is treated the same way.
bool empty_list(PCUIDLIST_RELATIVE pidl) { return !pidl || pidl->mkid.cb == 0; }

// Two lists of this namespace are the same when their bytes are.
bool same_list(LPCITEMIDLIST a, LPCITEMIDLIST b) {
  // Two null lists are equal and a null never equals a real list; ILGetSize and memcmp run only
  // when both exist.
  if (!a || !b) return a == b;
  const UINT size = ILGetSize(a);
  return size == ILGetSize(b) && std::memcmp(a, b, size) == 0;
}

// Without a module the host counts as unknown, which turns on the placeholder and local path
// handling.
bool known_host() {
  const CQuillmereModule* module = quillmere_module();
  return module && module->IsKnownHost();
}

// S_OK signed in, S_FALSE signed out, or the check's failure.
HRESULT signed_in() {
  // S_FALSE passes SUCCEEDED, so callers must compare with S_OK. Most of them return a failed
  // check as it is and turn S_FALSE into E_FAIL.
  BOOL in = FALSE;
  if (HRESULT hr = CSessionWrapper::IsLoggedIn(&in); FAILED(hr)) return hr;
  return in ? S_OK : S_FALSE;
}

// The string is duplicated into task memory, which whoever reads the STRRET has to free. The
// pointer is nulled first so that a failed copy leaves no stray value behind.
HRESULT give_text(const std::wstring& text, STRRET* out) {
  out->uType = STRRET_WSTR;
  out->pOleStr = nullptr;
  return SHStrDupW(text.c_str(), &out->pOleStr);
}

// Holds one COM reference and releases it on scope exit, which is what lets the methods below
// return early at each failed step. Copying is deleted because two holders would release the same
// reference twice.
template <class I>
struct ref {
  I* p = nullptr;
  ref() = default;
  ref(const ref&) = delete;
  ref& operator=(const ref&) = delete;
  ~ref() {
    if (p) p->Release();
  }
  I* operator->() const { return p; }
  // Hands out the raw slot without releasing what it holds, so it and out() are for an empty ref
  // only; filling a ref twice would lose the first reference.
  I** put() { return &p; }
  void** out() { return reinterpret_cast<void**>(&p); }
};

// Owns an ITEMIDLIST from the task allocator. ILFree accepts null, so a list that was never filled
// needs no check.
struct task_list {
  ITEMIDLIST* p = nullptr;
  task_list() = default;
  task_list(const task_list&) = delete;
  task_list& operator=(const task_list&) = delete;
  ~task_list() { ILFree(p); }
};

// The placeholder's name when the first item of the list is one, else nullopt; *own tells whether
// the first item is one of the extension's.
bool placeholder_name(LPCITEMIDLIST pidl, bool* own, std::wstring& name) {
  *own = false;
  // Parsing can throw, so callers run this inside a try block. *own is already false by then, and
  // it becomes true as soon as the first item proves native, even if that item turns out to be no
  // placeholder.
  const ParsedIDList parsed = ParseIDList(pidl);
  if (parsed.items.empty() || !parsed.items.front()->IsNative()) return false;
  *own = true;
  const std::string key = static_cast<const CPIDLNative&>(*parsed.items.front()).GetKey();
  // sizeof counts the terminating null of the prefix, hence the -1. A key shorter than the prefix
  // is compared at its own length and simply doesn't match.
  if (key.compare(0, sizeof(k_save_as_prefix) - 1, k_save_as_prefix) != 0) return false;
  // The name is everything after the first colon of the key, converted back from the UTF-8 that
  // SaveDialogPlaceholder stored in it.
  name = utils::utf8_to_wstring(key.substr(key.find(':') + 1));
  return true;
}

// `name` joined to `folder` when it is one plain name and the result lies inside the folder.
bool join_inside(const std::wstring& folder, const std::wstring& name, std::wstring& joined) {
  // Both tests are needed: the first refuses anything but a single name element, the second checks
  // the path that joining really produced. `joined` may already be written when the answer is
  // false, so use it only on true.
  if (!nse::IsPlainName(name)) return false;
  joined = nse::JoinPath(folder, name);
  return utils::filesystem::is_sub_path(win::path(folder), win::path(joined));
}

}  // namespace

// Returns the folder's local cache directory and creates it when it is absent. Failures are thrown
// as std::runtime_error rather than returned, so each COM method that calls this has to catch them
// before they cross the interface.
std::wstring EnsureLocalTempFolder(INSEDirectory* directory, BOOL variant) {
  if (!CQuillmereModule::client()->logged_in()) throw std::runtime_error("Not logged in");
  LPWSTR raw = nullptr;
  if (FAILED(directory->GetLocalTempPath(&raw, variant)) || !raw)
    throw std::runtime_error("Can't get path for file cache temp directory");
  // The path is copied so that the task memory can be freed before the file system calls below,
  // which may throw.
  const std::wstring path = raw;
  CoTaskMemFree(raw);
  if (!utils::filesystem::exists(win::path(path))) utils::filesystem::create_directories(win::path(path));
  // Creation is judged by its outcome: whatever create_directories did, the folder must exist now
  // or the caller gets an exception instead of an unusable path.
  if (!utils::filesystem::exists(win::path(path)))
    throw std::runtime_error("Error: can not create folder " + utils::wstring_to_utf8(path));
  return path;
}

CShellFolderImpl::~CShellFolderImpl() {
  if (directory_) directory_->Release();
  ILFree(relative_);
  if (parent_) parent_->Release();
  if (site_) site_->Release();
}

// Records where the child lies without looking it up; GetDirectory does that on first need. Call
// it on a folder that has not resolved its item yet, as BindToObject does, because a cached
// directory_ is not touched here.
HRESULT CShellFolderImpl::InitializeChild(INSEDirectory* parent, PCUIDLIST_RELATIVE relative) {
  if (!parent) return E_INVALIDARG;
  // The clone comes before any member changes, so running out of memory leaves the folder as it
  // was.
  ITEMIDLIST* copy = ILClone(relative);
  if (!copy) return E_OUTOFMEMORY;
  // The new parent is referenced before the old one is released; if both are the same object, it
  // can't be destroyed in between.
  parent->AddRef();
  if (parent_) parent_->Release();
  parent_ = parent;
  ILFree(relative_);
  relative_ = copy;
  return S_OK;
}

// Finds the item this folder stands for and caches it. Initialize sets directory_ directly; a
// folder made by BindToObject has only parent_ and relative_ and is resolved here on the first
// call. A failed look-up isn't cached, so the next call tries again. The caller gets a reference
// of its own and must release it.
HRESULT CShellFolderImpl::GetDirectory(INSEDirectory** directory) {
  *directory = nullptr;
  if (!directory_) {
    if (!parent_) return E_UNEXPECTED;
    task_list absolute;
    if (HRESULT hr = parent_->GetAbsoluteIDList(&absolute.p); FAILED(hr)) return hr;
    INSEDirectory* resolved = nullptr;
    // When the stored list equals the parent's own absolute list, the folder is the parent itself;
    // asking the parent for such a child would look for it one level too deep.
    HRESULT hr = same_list(absolute.p, relative_)
                     ? parent_->QueryInterface(IID_INSEDirectory, reinterpret_cast<void**>(&resolved))
                     : parent_->GetItem(relative_, IID_INSEDirectory, reinterpret_cast<void**>(&resolved));
    if (FAILED(hr)) return hr;
    directory_ = resolved;
  }
  return directory_->QueryInterface(IID_INSEDirectory, reinterpret_cast<void**>(directory));
}

// IPersist and the persist-folder family

STDMETHODIMP CShellFolderImpl::GetClassID(CLSID* pclsid) {
  if (!pclsid) return E_POINTER;
  *pclsid = CLSID_ShellFolderImpl;
  return S_OK;
}

STDMETHODIMP CShellFolderImpl::SetIDList(PCIDLIST_ABSOLUTE) { return E_NOTIMPL; }
STDMETHODIMP CShellFolderImpl::GetIDList(PIDLIST_ABSOLUTE* ppidl) { return GetCurFolder(ppidl); }

STDMETHODIMP CShellFolderImpl::Initialize(PCIDLIST_ABSOLUTE pidl) {
  // The old item is dropped first, so if a later step fails the folder doesn't go on answering for
  // its previous location.
  if (directory_) {
    directory_->Release();
    directory_ = nullptr;
  }
  ref<INSEObjectFactory> factory;
  if (HRESULT hr = CreateObjectFactory(factory.put()); FAILED(hr)) return hr;
  task_list root;
  if (HRESULT hr = factory->GetRootIDList(&root.p); FAILED(hr)) return hr;
  // The root list has its own factory call; other lists are resolved by GetFolder. The result goes
  // straight into directory_, so parent_ and relative_ play no part for a folder set up this way.
  return same_list(pidl, root.p) ? factory->GetRoot(&directory_) : factory->GetFolder(pidl, &directory_);
}

STDMETHODIMP CShellFolderImpl::InitializeEx(IBindCtx*, PCIDLIST_ABSOLUTE pidlRoot, const PERSIST_FOLDER_TARGET_INFO*) {
  return Initialize(pidlRoot);
}

STDMETHODIMP CShellFolderImpl::GetFolderTargetInfo(PERSIST_FOLDER_TARGET_INFO* ppfti) {
  // The structure is zeroed even though the call is refused, so a caller that ignores the result
  // reads no uninitialised memory.
  if (ppfti) std::memset(ppfti, 0, sizeof(*ppfti));
  return E_NOTIMPL;
}

STDMETHODIMP CShellFolderImpl::GetCurFolder(PIDLIST_ABSOLUTE* ppidl) {
  ref<INSEDirectory> directory;
  if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
  return directory->GetAbsoluteIDList(ppidl);
}

// IShellFolder

STDMETHODIMP CShellFolderImpl::ParseDisplayName(HWND, IBindCtx* pbc, LPWSTR pszDisplayName, ULONG* pchEaten,
                                                PIDLIST_RELATIVE* ppidl, ULONG* pdwAttributes) {
  if (!ppidl) return E_POINTER;
  *ppidl = nullptr;
  if (!pszDisplayName) return E_INVALIDARG;
  // A signed-out user gets a plain failure here. Only EnumObjects offers a login, and only when it
  // has a window.
  if (HRESULT hr = signed_in(); hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  ref<INSEDirectory> directory;
  if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;

  ref<INSEItem> item;
  // The result is kept instead of returned at once, because "not found" may still become a
  // placeholder below.
  const HRESULT result = directory->ParseDisplayName(pszDisplayName, IID_INSEItem, item.out());
  // A placeholder is considered only outside the known hosts, with a bind context, and for text
  // without a backslash, which would make it a path rather than a name.
  if (!known_host() && pbc && !std::wcschr(pszDisplayName, L'\\')) {
    BIND_OPTS options{};
    // GetBindOptions reads cbStruct to learn how much of the structure it may fill, so it has to
    // be set before the call.
    options.cbStruct = sizeof(options);
    // The mode must be exactly STGM_CREATE: a caller that combines it with another flag, for
    // example STGM_CREATE | STGM_WRITE, gets the ordinary "not found".
    if (SUCCEEDED(pbc->GetBindOptions(&options)) && result == nse::k_not_found && options.grfMode == STGM_CREATE)
      return SaveDialogPlaceholder(directory.p, pszDisplayName, pchEaten, ppidl, pdwAttributes);
  }
  if (FAILED(result)) return result;
  if (HRESULT hr = item->GetChildIDList(ppidl); FAILED(hr)) return hr;
  if (pdwAttributes) {
    // If the attributes can't be read, the list already handed out is freed and nulled, since a
    // caller that sees a failure won't free it.
    if (HRESULT hr = item->GetAttributes(*pdwAttributes, pdwAttributes); FAILED(hr)) {
      ILFree(*ppidl);
      *ppidl = nullptr;
      return hr;
    }
  }
  // The folder takes the whole text or none of it, so the count of eaten characters is the full
  // length.
  if (pchEaten) *pchEaten = static_cast<ULONG>(std::wcslen(pszDisplayName));
  return S_OK;
}

HRESULT CShellFolderImpl::SaveDialogPlaceholder(INSEDirectory* directory, LPCWSTR name, ULONG* pchEaten,
                                                PIDLIST_RELATIVE* ppidl, ULONG* pdwAttributes) {
  // The name becomes a file beside the folder's cache and may lead to files being removed there:
  // only one plain name element is taken; anything else stays "not found".
  if (!nse::IsPlainName(name)) return nse::k_not_found;
  // From here the order matters: access and path are checked before anything is deleted, and the
  // tray must accept the path before the caller receives an item list for it.
  std::wstring cache;
  try {
    cache = EnsureLocalTempFolder(directory, 0);
  } catch (const std::exception&) {
    return E_FAIL;
  }
  int mode = 0;
  if (HRESULT hr = directory->GetUserAccessMode(&mode); FAILED(hr)) return hr;
  // Only access mode 1 lets a new name in; any other value ends here, before local files or the
  // tray are touched.
  if (mode != 1) return E_ACCESSDENIED;
  std::wstring local;
  if (!join_inside(cache, name, local)) return nse::k_not_found;

  // The caller has already had one "not found" for this name. The folder is refreshed and asked
  // again, and local files are deleted only if the second answer is the same, so an item that has
  // turned up meanwhile keeps its local copy.
  directory->Refresh();
  ref<INSEItem> again;
  if (directory->ParseDisplayName(name, IID_INSEItem, again.out()) == nse::k_not_found) {
    // Leftovers of an earlier save of the same name would be taken for the new file's content.
    try {
      // The result is ignored because usually there is nothing to delete. The same name is then
      // cleared from the folder's second cache directory, variant 1, and an exception on the way
      // doesn't stop the save.
      DeleteFileW(local.c_str());
      std::wstring second;
      if (join_inside(EnsureLocalTempFolder(directory, 1), name, second)) DeleteFileW(second.c_str());
    } catch (...) {
    }
  }

  IQMTrayApplication* tray = nullptr;
  if (HRESULT hr = GetTrayApplication(&tray); FAILED(hr)) return hr;
  BSTR path = SysAllocString(local.c_str());
  // The tray is told the full local path where the host will write the file. The string and the
  // tray reference are released before the result is looked at, so both are freed on failure too.
  const HRESULT told = tray->SetFileAddedInSaveAs(path);
  SysFreeString(path);
  tray->Release();
  if (FAILED(told)) return told;

  HRESULT hr = E_FAIL;
  try {
    // The list holds one item whose key is the prefix followed by the typed name in UTF-8;
    // placeholder_name reads it back in GetAttributesOf and GetDisplayNameOf.
    hr = ParsedIDList(std::string(k_save_as_prefix) + utils::wstring_to_utf8(name)).ToIDList(ppidl);
  } catch (const std::exception&) {
    return E_INVALIDARG;
  }
  // Of the bits the caller asked for, only those in the mask survive: a request of 0x40000001
  // comes back whole, while 0x20000000 becomes 0.
  if (pdwAttributes) *pdwAttributes &= k_placeholder_parse_bits;
  if (pchEaten) *pchEaten = static_cast<ULONG>(std::wcslen(name));
  return hr;
}

STDMETHODIMP CShellFolderImpl::EnumObjects(HWND hwnd, SHCONTF grfFlags, IEnumIDList** ppenumIDList) {
  if (!ppenumIDList) return E_POINTER;
  *ppenumIDList = nullptr;
  const HRESULT in = signed_in();
  if (FAILED(in)) return E_FAIL;
  // A signed-out user is asked to log in only when the caller gave a window to work with. Without
  // one the listing fails quietly, so background enumeration never brings up a login.
  if (in == S_FALSE && (!hwnd || FAILED(CSessionWrapper::Login()))) return E_FAIL;
  // No requested kinds means nothing to list: S_FALSE with the null enumerator set above is the
  // shell's form of an empty listing.
  if (grfFlags == 0) return S_FALSE;
  ref<INSEDirectory> directory;
  if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
  PITEMID_CHILD* ids = nullptr;
  UINT count = 0;
  if (HRESULT hr = directory->EnumObjects(grfFlags, &ids, &count); FAILED(hr)) return hr;
  ATL::CComObject<CEnumIDListImpl>* enumerator = nullptr;
  HRESULT hr = ATL::CComObject<CEnumIDListImpl>::CreateInstance(&enumerator);
  if (SUCCEEDED(hr)) {
    // CreateInstance returns an object with a reference count of zero. This reference keeps it
    // alive through Fill and QueryInterface; the Release below leaves the caller's reference, or
    // destroys the object when a step failed.
    enumerator->AddRef();
    hr = enumerator->Fill(const_cast<const LPCITEMIDLIST*>(reinterpret_cast<LPITEMIDLIST*>(ids)), count);
    if (SUCCEEDED(hr)) hr = enumerator->QueryInterface(IID_IEnumIDList, reinterpret_cast<void**>(ppenumIDList));
    enumerator->Release();
  }
  // The ids and their array are freed on success and failure alike, so the enumerator can't rely
  // on them after Fill has returned.
  FreeIDListArray(reinterpret_cast<LPITEMIDLIST*>(ids), count);
  return SUCCEEDED(hr) ? S_OK : E_FAIL;
}

STDMETHODIMP CShellFolderImpl::BindToObject(PCUIDLIST_RELATIVE pidl, IBindCtx* pbc, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (HRESULT hr = signed_in(); hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  // A stream is served by the child's file object, while the last branch of this method makes a
  // child folder. The child must therefore offer INSEFile, or the bind fails.
  if (riid == IID_IStream) {
    if (pbc) {
      IUnknown* marker = nullptr;
      // Only the presence of the marker in the bind context matters, so it is released at once. A
      // bind that carries it is refused with E_NOTIMPL instead of opening the content.
      if (SUCCEEDED(pbc->GetObjectParam(const_cast<LPOLESTR>(L"BindToThumbnailStream"), &marker)) && marker) {
        marker->Release();
        return E_NOTIMPL;
      }
    }
    ref<INSEDirectory> directory;
    if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
    ref<INSEFile> file;
    if (HRESULT hr = directory->GetItem(pidl, IID_INSEFile, file.out()); FAILED(hr)) return hr;
    return file->GetStream(riid, ppv);
  }
  if (riid == win::iid_of<ITransferMediumItem>() || riid == win::iid_of<IPreviewItem>())
    return CTransferMediumItemImpl::Create(static_cast<IShellFolder2*>(this), pidl, riid, ppv);
  if (riid == IID_IPropertyStore || riid == IID_IPropertyStoreFactory) {
    ref<INSEDirectory> directory;
    if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
    // The cast treats the relative list as a single child, so property stores are for direct
    // children of this folder.
    const PCUITEMID_CHILD child = static_cast<PCUITEMID_CHILD>(pidl);
    if (riid == IID_IPropertyStore) return CreateChildObject<CPropertyStoreImpl>(directory.p, child, riid, ppv);
    return CreateChildObject<CPropertyStoreFactoryImpl>(directory.p, child, riid, ppv);
  }
  ref<INSEDirectory> directory;
  if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
  // Any other interface is asked of a new folder object over the child. It only stores the parent
  // and the list, so binding can succeed for an item that doesn't exist; the error then appears at
  // the first call that needs GetDirectory.
  ATL::CComObject<CShellFolderImpl>* child = nullptr;
  if (HRESULT hr = ATL::CComObject<CShellFolderImpl>::CreateInstance(&child); FAILED(hr)) return hr;
  child->AddRef();
  HRESULT hr = child->InitializeChild(directory.p, pidl);
  if (SUCCEEDED(hr)) hr = child->QueryInterface(riid, ppv);
  child->Release();
  return hr;
}

STDMETHODIMP CShellFolderImpl::BindToStorage(PCUIDLIST_RELATIVE, IBindCtx*, REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CShellFolderImpl::CompareIDs(LONG_PTR lParam, PCUIDLIST_RELATIVE pidl1, PCUIDLIST_RELATIVE pidl2) {
  if (empty_list(pidl1)) return k_order_after;
  if (empty_list(pidl2)) return k_order_before;
  // The canonical test compares bytes without loading either item. Unequal lists give "after"
  // whichever comes first, so the answer says equal or not and is no sort order.
  if (lParam & k_canonical_only) return same_list(pidl1, pidl2) ? S_OK : k_order_after;

  ref<INSEDirectory> directory;
  if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
  ref<INSEItem> first, second;
  if (HRESULT hr = directory->GetItem(pidl1, IID_INSEItem, first.out()); FAILED(hr)) return hr;
  if (HRESULT hr = directory->GetItem(pidl2, IID_INSEItem, second.out()); FAILED(hr)) return hr;
  BOOL folder1 = FALSE, folder2 = FALSE;
  if (HRESULT hr = first->IsFolder(&folder1); FAILED(hr)) return hr;
  if (HRESULT hr = second->IsFolder(&folder2); FAILED(hr)) return hr;
  // Folders come before files whatever the column, and among folders those with the virtual bit
  // come last. The column value decides only between items of the same kind.
  if (folder1 && !folder2) return k_order_before;
  if (!folder1 && folder2) return k_order_after;
  if (folder1 && folder2) {
    DWORD flags1 = 0, flags2 = 0;
    ref<INSEDirectory> d1, d2;
    if (HRESULT hr = first->QueryInterface(IID_INSEDirectory, d1.out()); FAILED(hr)) return hr;
    if (HRESULT hr = second->QueryInterface(IID_INSEDirectory, d2.out()); FAILED(hr)) return hr;
    if (HRESULT hr = d1->GetFolderFlags(&flags1); FAILED(hr)) return hr;
    if (HRESULT hr = d2->GetFolderFlags(&flags2); FAILED(hr)) return hr;
    const bool virtual1 = flags1 & k_virtual_folder, virtual2 = flags2 & k_virtual_folder;
    if (virtual1 != virtual2) return virtual1 ? k_order_after : k_order_before;
  }

  // The low 16 bits of lParam hold the column index and the bits above are flags: 0x80000002 sorts
  // by column 2.
  SHCOLUMNID column{};
  if (HRESULT hr = MapColumnToSCID(static_cast<UINT>(lParam & 0xFFFF), &column); FAILED(hr)) return hr;
  PROPERTYKEY key{column.fmtid, column.pid};
  PROPVARIANT v1, v2;
  PropVariantInit(&v1);
  PropVariantInit(&v2);
  if (HRESULT hr = first->GetDetailsEx(&key, &v1); FAILED(hr)) return hr;
  if (HRESULT hr = second->GetDetailsEx(&key, &v2); FAILED(hr)) {
    // The first value was already read and may own memory, so this early return has to clear it.
    PropVariantClear(&v1);
    return hr;
  }
  int order = 0;
  HRESULT hr = S_OK;
  // Text is compared the way Explorer does it, with runs of digits as numbers, so "file2" comes
  // before "file10". StrCmpLogicalW needs plain wide strings, hence the conversion from BSTR; the
  // copies are cleared whether or not it worked.
  if (v1.vt == VT_BSTR && v2.vt == VT_BSTR) {
    PROPVARIANT s1, s2;
    PropVariantInit(&s1);
    PropVariantInit(&s2);
    if (FAILED(PropVariantChangeType(&s1, v1, 0, VT_LPWSTR)) || FAILED(PropVariantChangeType(&s2, v2, 0, VT_LPWSTR)))
      hr = E_INVALIDARG;
    else
      order = StrCmpLogicalW(s1.pwszVal, s2.pwszVal);
    PropVariantClear(&s1);
    PropVariantClear(&s2);
  } else if (v1.vt == VT_UI8 && v2.vt == VT_UI8) {
    // The 64-bit values are compared, not subtracted: the difference of two sizes can exceed an
    // int and would come out with the wrong sign.
    order = v1.uhVal.QuadPart < v2.uhVal.QuadPart ? -1 : (v1.uhVal.QuadPart > v2.uhVal.QuadPart ? 1 : 0);
  } else if (v1.vt == VT_DATE && v2.vt == VT_DATE) {
    order = v1.date < v2.date ? -1 : (v1.date > v2.date ? 1 : 0);
  } else if (v1.vt == VT_NULL && v2.vt == VT_NULL) {
    order = 0;
  } else {
    order = PropVariantCompareEx(v1, v2, 0, 0);
  }
  PropVariantClear(&v1);
  PropVariantClear(&v2);
  if (FAILED(hr)) return hr;
  // The comparers promise only a sign, so any positive or negative number is reduced to the two
  // codes that fit the low word.
  return order > 0 ? k_order_after : (order < 0 ? k_order_before : S_OK);
}

STDMETHODIMP CShellFolderImpl::CreateViewObject(HWND hwndOwner, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == win::iid_of<ITransferDestination>() || riid == win::iid_of<ITransferSource>()) {
    ref<INSEDirectory> directory;
    if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return E_INVALIDARG;
    // The cast goes through IShellFolder2 to pick which IShellFolder base of this object is passed
    // on.
    IShellFolder* self = static_cast<IShellFolder*>(static_cast<IShellFolder2*>(this));
    if (riid == win::iid_of<ITransferSource>()) return CTransferSourceImpl::Create(self, directory.p, riid, ppv);
    return CTransferDestinationImpl::Create(self, directory.p, riid, ppv);
  }
  if (riid == IID_IExplorerCommandProvider) {
    // While signed out, the command provider is reported as unsupported, not as an error, and the
    // host carries on without the commands.
    if (signed_in() != S_OK) return E_NOINTERFACE;
    ref<INSEDirectory> directory;
    if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
    return CExplorerCommandProviderImpl::Create(hwndOwner, static_cast<IShellFolder2*>(this), directory.p, riid, ppv);
  }
  if (riid == IID_IContextMenuCB) {
    ref<INSEDirectory> directory;
    if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
    return CContextMenuCBImpl::Create(directory.p, riid, ppv);
  }
  if (riid == IID_IContextMenu) {
    if (HRESULT hr = signed_in(); hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    ref<INSEDirectory> directory;
    // The method asks itself for the folder item; the INSEDirectory branch at the end answers, and
    // turns a failed look-up into E_UNEXPECTED.
    if (HRESULT hr = CreateViewObject(nullptr, IID_INSEDirectory, reinterpret_cast<void**>(directory.put())); FAILED(hr))
      return hr;
    return CBGContextMenu::Create(static_cast<IShellFolder2*>(this), directory.p, hwndOwner, riid, ppv);
  }
  if (riid == IID_IShellView) {
    ref<IShellFolder> self;
    if (HRESULT hr = QueryInterface(IID_IShellFolder, self.out()); FAILED(hr)) return hr;
    ref<INSEDirectory> directory;
    if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
    // The list belongs to this method until callback->Initialize takes it over. That is why the
    // failed CreateInstance frees it by hand and later failures don't.
    ITEMIDLIST* absolute = nullptr;
    if (HRESULT hr = directory->GetAbsoluteIDList(&absolute); FAILED(hr)) return hr;
    ATL::CComObject<CShellFolderViewCBImpl>* callback = nullptr;
    if (HRESULT hr = ATL::CComObject<CShellFolderViewCBImpl>::CreateInstance(&callback); FAILED(hr)) {
      ILFree(absolute);
      return hr;
    }
    callback->AddRef();
    callback->Initialize(hwndOwner, absolute);
    SFV_CREATE create{};
    create.cbSize = sizeof(create);
    create.pshf = self.p;
    create.psvOuter = nullptr;
    create.psfvcb = callback;
    IShellView* view = nullptr;
    HRESULT hr = SHCreateShellFolderView(&create, &view);
    // The view took its own reference to the callback if it was created, so this one is released
    // before the result is checked; on failure the Release frees the callback and its list.
    callback->Release();
    if (FAILED(hr)) return hr;
    hr = view->QueryInterface(riid, ppv);
    view->Release();
    return hr;
  }
  // This target accepts drops on the folder's own background; GetUIObjectOf makes the one for a
  // drop on a subfolder.
  if (riid == IID_IDropTarget) {
    ref<INSEDirectory> directory;
    if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
    return CDropTargetImpl::Create(hwndOwner, directory.p, riid, ppv);
  }
  if (riid == IID_INSEDirectory) {
    ref<INSEDirectory> directory;
    if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return E_UNEXPECTED;
    return directory->QueryInterface(riid, ppv);
  }
  return E_NOINTERFACE;
}

STDMETHODIMP CShellFolderImpl::GetAttributesOf(UINT cidl, PCUITEMID_CHILD_ARRAY apidl, SFGAOF* rgfInOut) {
  if (!rgfInOut) return E_POINTER;
  ref<INSEDirectory> directory;
  // A folder that was never initialised may still be asked about itself: with cidl 0 it answers
  // for the namespace root. Questions about children then end in E_UNEXPECTED.
  const bool initialised = directory_ || parent_;
  if (initialised) {
    if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
  }
  if (cidl == 0) {
    ref<INSEItem> target;
    if (directory.p) {
      // `directory` and `target` each release on scope exit, so the shared pointer needs a second
      // reference.
      directory->AddRef();
      target.p = directory.p;
    } else {
      ref<INSEObjectFactory> factory;
      if (HRESULT hr = CreateObjectFactory(factory.put()); FAILED(hr)) return hr;
      INSEDirectory* root = nullptr;
      if (HRESULT hr = factory->GetRoot(&root); FAILED(hr)) return hr;
      target.p = root;
    }
    // A validate request refreshes the folder before its attributes are read. If the target offers
    // no INSEDirectory, the refresh is skipped and the attributes are still returned.
    if (*rgfInOut & k_validate) {
      ref<INSEDirectory> refreshable;
      if (SUCCEEDED(target->QueryInterface(IID_INSEDirectory, refreshable.out()))) refreshable->Refresh();
    }
    if (HRESULT hr = target->GetAttributes(*rgfInOut, rgfInOut); FAILED(hr)) return hr;
    *rgfInOut &= ~k_validate;
    return S_OK;
  }
  if (!apidl) return E_INVALIDARG;
  if (!directory.p) return E_UNEXPECTED;
  // Outside the known hosts a single placeholder is answered from the mask alone, because no cloud
  // item exists for it yet. An item that isn't the extension's own is refused.
  if (!known_host() && cidl == 1) {
    bool own = false;
    std::wstring name;
    try {
      if (placeholder_name(apidl[0], &own, name)) {
        *rgfInOut &= k_placeholder_bits;
        return S_OK;
      }
    } catch (const std::exception&) {
      return E_OUTOFMEMORY;
    }
    if (!own) return E_FAIL;
  }
  // This is read before the loop, because each pass overwrites *rgfInOut and the validate bit may
  // be lost after the first item.
  const bool fresh = *rgfInOut & k_validate;
  for (UINT i = 0; i < cidl; ++i) {
    ref<INSEItem> item;
    HRESULT hr = fresh ? directory->GetItemFresh(apidl[i], IID_INSEItem, item.out())
                       : directory->GetItem(apidl[i], IID_INSEItem, item.out());
    if (FAILED(hr)) return hr;
    // Each item is asked only for the bits left by the one before, which narrows the answer to
    // what the selection shares: if A and B are requested and the first item answers A, the second
    // is asked about A alone.
    if (hr = item->GetAttributes(*rgfInOut, rgfInOut); FAILED(hr)) return hr;
  }
  *rgfInOut &= ~k_validate;
  return S_OK;
}

namespace {

// The older default-menu function takes a plain callback: each call asks the folder for a new
// menu callback and hands the message on.
HRESULT forward_to_menu_callback(IShellFolder* folder, HWND owner, IDataObject* data, UINT message, WPARAM wParam,
                                 LPARAM lParam) {
  if (!folder) return E_INVALIDARG;
  ref<IContextMenuCB> callback;
  // The callback object lives for one message, so nothing it stores reaches the next one.
  if (HRESULT hr = folder->CreateViewObject(owner, IID_IContextMenuCB, callback.out()); FAILED(hr)) return hr;
  return callback->CallBack(folder, owner, data, message, wParam, lParam);
}

// The shell's default menu of the items with the extension's callback.
HRESULT items_context_menu(CShellFolderImpl* self, HWND owner, UINT cidl, PCUITEMID_CHILD_ARRAY apidl, REFIID riid,
                           void** ppv) {
  ref<IShellFolder> folder;
  if (HRESULT hr = self->QueryInterface(IID_IShellFolder, folder.out()); FAILED(hr)) return hr;
  ref<INSEDirectory> directory;
  if (HRESULT hr = self->GetDirectory(directory.put()); FAILED(hr)) return hr;
  task_list absolute;
  if (HRESULT hr = directory->GetAbsoluteIDList(&absolute.p); FAILED(hr)) return hr;
  ref<IContextMenuCB> callback;
  if (HRESULT hr = self->CreateViewObject(owner, IID_IContextMenuCB, callback.out()); FAILED(hr)) return hr;
  // Both menu functions get a list of one registry key, and that key is null.
  const HKEY no_key = nullptr;
  const DEFCONTEXTMENU request{owner, callback.p, absolute.p, folder.p, cidl, apidl, nullptr, 1, &no_key};
  // The newer function keeps one callback object for the whole menu. If it fails, the older one is
  // used with the forwarding function. Its cast to IContextMenu** holds because the only caller
  // passes IID_IContextMenu.
  if (SUCCEEDED(ShellUtils::CreateDefaultContextMenu(&request, riid, ppv))) return S_OK;
  return CDefFolderMenu_Create2(absolute.p, owner, cidl, apidl, folder.p, &forward_to_menu_callback, 1, &no_key,
                                reinterpret_cast<IContextMenu**>(ppv));
}

}  // namespace

STDMETHODIMP CShellFolderImpl::GetUIObjectOf(HWND hwndOwner, UINT cidl, PCUITEMID_CHILD_ARRAY apidl, REFIID riid,
                                             UINT*, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IContextMenu) {
    if (HRESULT hr = signed_in(); hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    return items_context_menu(this, hwndOwner, cidl, apidl, riid, ppv);
  }
  if (riid == IID_IDataObject) {
    if (HRESULT hr = signed_in(); hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    long version = 0;
    if (HRESULT hr = ShellUtils::GetWindowsVersion(&version); FAILED(hr)) return hr;
    ref<INSEDirectory> directory;
    if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
    ref<IDataObject> inner;
    // Two objects are layered: the extension's own data object carries the items, and the shell's
    // data object is built around it for the current folder. The caller gets the outer one.
    if (HRESULT hr = CreateItemsDataObject(version, hwndOwner, directory.p, apidl, cidl, inner.put()); FAILED(hr))
      return hr;
    PIDLIST_ABSOLUTE current = nullptr;
    if (HRESULT hr = GetCurFolder(&current); FAILED(hr)) return hr;
    ref<IDataObject> outer;
    const HRESULT made = ShellUtils::CreateDataObject(current, cidl, apidl, inner.p, IID_IDataObject, outer.out());
    // The folder's list is needed only while the outer object is made, so it is freed before the
    // result is checked.
    ILFree(current);
    if (FAILED(made)) return made;
    return outer->QueryInterface(riid, ppv);
  }
  if (riid == k_iid_extract_icon_w || riid == k_iid_extract_icon_a) {
    if (cidl != 1) return E_INVALIDARG;
    ref<INSEDirectory> directory;
    if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
    return CreateExtractIconWrapper(directory.p, apidl ? apidl[0] : nullptr, riid, ppv);
  }
  if (riid == k_iid_extract_image) {
    if (cidl != 1) return E_INVALIDARG;
    if (HRESULT hr = signed_in(); hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    ref<INSEDirectory> directory;
    if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
    return CreateExtractImageWrapper(directory.p, apidl ? apidl[0] : nullptr, riid, ppv);
  }
  if (riid == IID_IDropSource) return CDropSourceImpl::Create(riid, ppv);
  if (riid == IID_IDropTarget) {
    if (cidl != 1 || !apidl) return E_INVALIDARG;
    ref<INSEDirectory> directory;
    if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
    ref<INSEDirectory> child;
    // The child must offer INSEDirectory, so a drop onto an item that isn't a folder finds no
    // target.
    if (HRESULT hr = directory->GetItem(apidl[0], IID_INSEDirectory, child.out()); FAILED(hr)) return hr;
    return CDropTargetImpl::Create(hwndOwner, child.p, riid, ppv);
  }
  if (riid == IID_IQueryAssociations || riid == IID_IQueryInfo) {
    if (cidl != 1) return E_INVALIDARG;
    long version = 0;
    if (HRESULT hr = ShellUtils::GetWindowsVersion(&version); FAILED(hr)) return hr;
    // The info tip object is offered only up to version 8; above that the interface is reported as
    // unsupported. Query associations have no such limit.
    if (riid == IID_IQueryInfo && version > 8) return E_NOINTERFACE;
    ref<INSEDirectory> directory;
    if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
    const PCUITEMID_CHILD child = apidl ? apidl[0] : nullptr;
    if (riid == IID_IQueryInfo) return CreateChildObject<CQueryInfoImpl>(directory.p, child, riid, ppv);
    return CreateChildObject<CQueryAssociationsImpl>(directory.p, child, riid, ppv);
  }
  return E_NOINTERFACE;
}

STDMETHODIMP CShellFolderImpl::GetDisplayNameOf(PCUITEMID_CHILD pidl, SHGDNF uFlags, STRRET* pName) {
  if (!pName) return E_POINTER;
  if (!directory_ && !parent_) return E_FAIL;
  ref<INSEDirectory> directory;
  if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
  LPWSTR text = nullptr;
  // An empty list asks for the folder's own name. The returned text is handed over in the STRRET
  // and the caller frees it.
  if (empty_list(pidl)) {
    if (HRESULT hr = directory->GetDisplayNameOf(uFlags, &text); FAILED(hr)) return hr;
    pName->uType = STRRET_WSTR;
    pName->pOleStr = text;
    return S_OK;
  }
  const bool local_path = (uFlags & k_local_path_mask) == SHGDN_FORPARSING;
  const bool outside = !known_host();
  try {
    if (outside) {
      bool own = false;
      std::wstring name;
      if (placeholder_name(pidl, &own, name)) {
        // Other name forms show the text the user typed. Only a pure parsing request gets the path
        // in the cache folder, for example C:\cache\a.txt for "a.txt" when the cache is C:\cache.
        if (!local_path) return give_text(name, pName);
        std::wstring path;
        if (!join_inside(EnsureLocalTempFolder(directory.p, 0), name, path)) return E_FAIL;
        return give_text(path, pName);
      }
      if (!own) return E_FAIL;
    }
    ref<INSEItem> item;
    if (HRESULT hr = directory->GetItem(pidl, IID_INSEItem, item.out()); FAILED(hr)) return hr;
    // Outside the known hosts, a parsing name for a real item is likewise a path in the folder's
    // local cache; known hosts get the item's own parsing name further down.
    if (outside && local_path) {
      if (HRESULT hr = item->GetDisplayName(&text); FAILED(hr)) return hr;
      const std::wstring name = text;
      // The text is copied and freed here, before the following steps that may return or throw.
      CoTaskMemFree(text);
      BOOL folder = FALSE;
      if (HRESULT hr = item->IsFolder(&folder); FAILED(hr)) return hr;
      // A cloud name that is no plain path element never becomes a local path.
      std::wstring path;
      if (!join_inside(EnsureLocalTempFolder(directory.p, 0), name, path)) return E_FAIL;
      // A folder's path is created on disk if it is absent; for a file only the path is returned
      // and nothing is written.
      if (folder && !utils::filesystem::exists(win::path(path))) utils::filesystem::create_directories(win::path(path));
      return give_text(path, pName);
    }
    if (HRESULT hr = item->GetDisplayNameOf(uFlags, &text); FAILED(hr)) return hr;
  } catch (const std::exception&) {
    return E_FAIL;
  }
  pName->uType = STRRET_WSTR;
  pName->pOleStr = text;
  return S_OK;
}

STDMETHODIMP CShellFolderImpl::SetNameOf(HWND hwnd, PCUITEMID_CHILD pidl, LPCWSTR pszName, SHGDNF,
                                         PITEMID_CHILD* ppidlOut) {
  if (HRESULT hr = signed_in(); hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  if (ppidlOut) *ppidlOut = nullptr;
  if (!pszName || !*pszName) return E_INVALIDARG;
  ref<INSEDirectory> directory;
  if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
  ref<INSEItem> item;
  if (HRESULT hr = directory->GetItem(pidl, IID_INSEItem, item.out()); FAILED(hr)) return hr;
  task_list before, after;
  // The old list and the folder flag are read before the rename, because the change notification
  // needs the item's former place, and afterwards that can no longer be asked for.
  if (HRESULT hr = item->GetAbsoluteIDList(&before.p); FAILED(hr)) return hr;
  BOOL folder = FALSE;
  if (HRESULT hr = item->IsFolder(&folder); FAILED(hr)) return hr;
  const HRESULT hr = directory->RenameItem(item.p, pszName, &after.p);
  // A name clash is handled ahead of the general failure check so that the user can be told. The
  // box needs a window and is not shown in a service process; the error goes back to the caller in
  // either case.
  if (hr == nse::k_exists_on_rename) {
    if (hwnd && IsServiceProcess() != S_OK) {
      const std::wstring text = LoadStringExpanded(k_name_exists_text);
      const std::wstring caption = GetNamespaceDisplayName();
      // ShellMessageBoxW treats the text as a format string, and pszName fills its insert.
      ShellMessageBoxW(nullptr, hwnd, text.c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION, pszName);
    }
    return hr;
  }
  if (FAILED(hr)) return hr;
  if (before.p && after.p)
    SHChangeNotify(folder ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM, SHCNF_IDLIST | SHCNF_FLUSH, before.p, after.p);
  if (ppidlOut && after.p) {
    *ppidlOut = ILCloneFirst(ILFindLastID(after.p));
    // The caller receives only the last element of the new absolute list, as a copy it owns. If
    // the rename gave no new list, *ppidlOut stays null and the call still succeeds.
    if (!*ppidlOut) return E_OUTOFMEMORY;
  }
  return S_OK;
}

// IShellFolder2

STDMETHODIMP CShellFolderImpl::GetDefaultSearchGUID(GUID*) { return E_NOTIMPL; }
STDMETHODIMP CShellFolderImpl::EnumSearches(IEnumExtraSearch** ppenum) {
  if (ppenum) *ppenum = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CShellFolderImpl::GetDefaultColumn(DWORD, ULONG* pSort, ULONG* pDisplay) {
  if (pSort) *pSort = 0;
  if (pDisplay) *pDisplay = 0;
  return S_OK;
}

STDMETHODIMP CShellFolderImpl::GetDefaultColumnState(UINT iColumn, SHCOLSTATEF* pcsFlags) {
  if (!pcsFlags) return E_POINTER;
  ref<INSEDirectory> directory;
  if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
  // GetColumnInfo fills whichever of its outputs is not null: here the state, in GetDetailsOf the
  // header, in MapColumnToSCID the property key.
  return directory->GetColumnInfo(iColumn, nullptr, nullptr, pcsFlags);
}

STDMETHODIMP CShellFolderImpl::GetDetailsEx(PCUITEMID_CHILD pidl, const SHCOLUMNID* pscid, VARIANT* pv) {
  if (!pscid || !pv) return E_POINTER;
  ref<INSEDirectory> directory;
  if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
  ref<INSEItem> item;
  if (HRESULT hr = directory->GetItem(pidl, IID_INSEItem, item.out()); FAILED(hr)) return hr;
  const PROPERTYKEY key{pscid->fmtid, pscid->pid};
  PROPVARIANT value;
  PropVariantInit(&value);
  if (HRESULT hr = item->GetDetailsEx(&key, &value); FAILED(hr)) return hr;
  const HRESULT hr = ShellUtils::PropVariantToVariant(&value, pv);
  PropVariantClear(&value);
  return hr;
}

STDMETHODIMP CShellFolderImpl::GetDetailsOf(PCUITEMID_CHILD pidl, UINT iColumn, SHELLDETAILS* psd) {
  if (!psd) return E_POINTER;
  ref<INSEDirectory> directory;
  if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
  // A null item means the column header is wanted, so no child is looked up.
  if (!pidl) return directory->GetColumnInfo(iColumn, nullptr, psd, nullptr);
  SHCOLUMNID column{};
  if (HRESULT hr = MapColumnToSCID(iColumn, &column); FAILED(hr)) return hr;
  ref<INSEItem> item;
  if (HRESULT hr = directory->GetItem(pidl, IID_INSEItem, item.out()); FAILED(hr)) return hr;
  const PROPERTYKEY key{column.fmtid, column.pid};
  PROPVARIANT value;
  PropVariantInit(&value);
  if (HRESULT hr = item->GetDetailsEx(&key, &value); FAILED(hr)) return hr;
  long version = 0;
  HRESULT hr = ShellUtils::GetWindowsVersion(&version);
  LPWSTR text = nullptr;
  if (SUCCEEDED(hr)) {
    const bool old = version <= 8;
    // Column 6 dates are always formatted by DateToString, columns 3 and 4 only up to version 8.
    // On version 10 a date in column 3 therefore takes the general conversion in the last branch.
    if (value.vt == VT_DATE && (iColumn == 6 || (old && (iColumn == 3 || iColumn == 4)))) {
      hr = ShellUtils::DateToString(value.date, &text);
    } else if (old && iColumn == 2 && (value.vt == VT_I8 || value.vt == VT_UI8)) {
      // uhVal serves VT_I8 as well, since both types occupy the same eight bytes of the union.
      hr = ShellUtils::SizeToString(static_cast<LONGLONG>(value.uhVal.QuadPart), 0, 4, 1, &text);
    } else {
      PROPVARIANT converted;
      PropVariantInit(&converted);
      if (FAILED(PropVariantChangeType(&converted, value, 0, VT_LPWSTR))) {
        hr = E_INVALIDARG;
      } else {
        // A conversion that yields no string becomes empty text, so the STRRET holds a valid
        // pointer.
        hr = SHStrDupW(converted.pwszVal ? converted.pwszVal : L"", &text);
      }
      PropVariantClear(&converted);
    }
  }
  // The text is a separate allocation by now, so the value can be cleared before psd is filled.
  PropVariantClear(&value);
  if (FAILED(hr)) return hr;
  psd->str.uType = STRRET_WSTR;
  psd->str.pOleStr = text;
  return S_OK;
}

STDMETHODIMP CShellFolderImpl::MapColumnToSCID(UINT iColumn, SHCOLUMNID* pscid) {
  if (!pscid) return E_POINTER;
  ref<INSEDirectory> directory;
  if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
  PROPERTYKEY key{};
  if (HRESULT hr = directory->GetColumnInfo(iColumn, &key, nullptr, nullptr); FAILED(hr)) return hr;
  pscid->fmtid = key.fmtid;
  pscid->pid = key.pid;
  return S_OK;
}

// IStorage

STDMETHODIMP CShellFolderImpl::CreateStream(const OLECHAR* pwcsName, DWORD, DWORD, DWORD, IStream** ppstm) {
  if (!ppstm) return E_POINTER;
  *ppstm = nullptr;
  ref<INSEDirectory> directory;
  if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
  ref<INSEFile> file;
  // The namespace's own "already exists" code is translated to the one IStorage callers test for;
  // CreateStorage does the same for folders.
  if (HRESULT hr = directory->CreateFile(pwcsName, 0, IID_INSEFile, file.out()); FAILED(hr))
    return hr == nse::k_exists_on_create ? STG_E_FILEALREADYEXISTS : hr;
  task_list absolute;
  if (HRESULT hr = file->GetAbsoluteIDList(&absolute.p); FAILED(hr)) return hr;
  if (!absolute.p) return E_FAIL;
  // The flush makes the shell handle the notification before the new file is opened.
  SHChangeNotify(SHCNE_CREATE, SHCNF_IDLIST | SHCNF_FLUSH, absolute.p, nullptr);
  // ILFindLastID points into `absolute` and copies nothing, so that list has to stay alive until
  // BindToObject returns.
  return BindToObject(ILFindLastID(absolute.p), nullptr, IID_IStream, reinterpret_cast<void**>(ppstm));
}

STDMETHODIMP CShellFolderImpl::CreateStorage(const OLECHAR* pwcsName, DWORD, DWORD, DWORD, IStorage** ppstg) {
  if (!ppstg) return E_POINTER;
  *ppstg = nullptr;
  ref<INSEDirectory> directory;
  if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
  ref<INSEDirectory> folder;
  if (HRESULT hr = directory->CreateFolder(pwcsName, IID_INSEDirectory, folder.out()); FAILED(hr))
    return hr == nse::k_exists_on_create ? STG_E_FILEALREADYEXISTS : hr;
  task_list absolute;
  if (HRESULT hr = folder->GetAbsoluteIDList(&absolute.p); FAILED(hr)) return hr;
  if (!absolute.p) return E_FAIL;
  SHChangeNotify(SHCNE_MKDIR, SHCNF_IDLIST | SHCNF_FLUSH, absolute.p, nullptr);
  // BindToObject has no special case for IStorage, so this gives a new folder object over the
  // created folder.
  return BindToObject(ILFindLastID(absolute.p), nullptr, IID_IStorage, reinterpret_cast<void**>(ppstg));
}

STDMETHODIMP CShellFolderImpl::OpenStream(const OLECHAR*, void*, DWORD, DWORD, IStream**) { return E_NOTIMPL; }
STDMETHODIMP CShellFolderImpl::OpenStorage(const OLECHAR*, IStorage*, DWORD, SNB, DWORD, IStorage**) {
  return E_NOTIMPL;
}
STDMETHODIMP CShellFolderImpl::CopyTo(DWORD, const IID*, SNB, IStorage*) { return E_NOTIMPL; }
STDMETHODIMP CShellFolderImpl::MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) { return E_NOTIMPL; }
// Created files and folders take effect at once and no transaction is kept, so a commit has
// nothing to do and succeeds.
STDMETHODIMP CShellFolderImpl::Commit(DWORD) { return S_OK; }
STDMETHODIMP CShellFolderImpl::Revert() { return E_NOTIMPL; }
STDMETHODIMP CShellFolderImpl::EnumElements(DWORD, void*, DWORD, IEnumSTATSTG**) { return E_NOTIMPL; }
STDMETHODIMP CShellFolderImpl::DestroyElement(const OLECHAR*) { return E_NOTIMPL; }
STDMETHODIMP CShellFolderImpl::RenameElement(const OLECHAR*, const OLECHAR*) { return E_NOTIMPL; }
STDMETHODIMP CShellFolderImpl::SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*, const FILETIME*) {
  return E_NOTIMPL;
}
STDMETHODIMP CShellFolderImpl::SetClass(REFCLSID) { return E_NOTIMPL; }
STDMETHODIMP CShellFolderImpl::SetStateBits(DWORD, DWORD) { return E_NOTIMPL; }

STDMETHODIMP CShellFolderImpl::Stat(STATSTG* pstatstg, DWORD grfStatFlag) {
  if (!pstatstg) return E_POINTER;
  std::memset(pstatstg, 0, sizeof(*pstatstg));
  pstatstg->type = STGTY_STORAGE;
  pstatstg->grfMode = STGM_READWRITE;
  ref<INSEDirectory> directory;
  if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
  // The name is allocated for the caller to free, so it is left out when STATFLAG_NONAME says
  // nobody will. The zeroed structure then has a null name.
  if (!(grfStatFlag & STATFLAG_NONAME)) {
    if (HRESULT hr = directory->GetDisplayName(&pstatstg->pwcsName); FAILED(hr)) return hr;
  }
  return S_OK;
}

// IObjectWithSite

STDMETHODIMP CShellFolderImpl::SetSite(IUnknown* pUnkSite) {
  // The new site is referenced before the old one is released, so setting the same site again is
  // harmless. Null just clears it.
  if (pUnkSite) pUnkSite->AddRef();
  if (site_) site_->Release();
  site_ = pUnkSite;
  return S_OK;
}

STDMETHODIMP CShellFolderImpl::GetSite(REFIID riid, void** ppvSite) {
  if (!ppvSite) return E_POINTER;
  *ppvSite = nullptr;
  if (!site_) return E_FAIL;
  return site_->QueryInterface(riid, ppvSite);
}

// IThumbnailHandlerFactory

STDMETHODIMP CShellFolderImpl::GetThumbnailHandler(PCUITEMID_CHILD pidlChild, IBindCtx*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ref<INSEDirectory> directory;
  if (HRESULT hr = GetDirectory(directory.put()); FAILED(hr)) return hr;
  if (riid == k_iid_extract_image || riid == k_iid_thumbnail_provider)
    return CreateExtractImageWrapper(directory.p, pidlChild, riid, ppv);
  if (riid == k_iid_extract_icon_w) return CreateExtractIconWrapper(directory.p, pidlChild, riid, ppv);
  return E_NOINTERFACE;
}

// The view's callback

CShellFolderViewCBImpl::~CShellFolderViewCBImpl() { ILFree(folder_); }

// Takes ownership of `folder`, so the caller must not free it afterwards. A list from an earlier
// call is freed first.
void CShellFolderViewCBImpl::Initialize(HWND owner, ITEMIDLIST* folder) {
  owner_ = owner;
  ILFree(folder_);
  folder_ = folder;
}

STDMETHODIMP CShellFolderViewCBImpl::MessageSFVCB(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    // The view gets a pointer to the callback's own list, not a copy, so the list has to live as
    // long as the callback does.
    case SFVM_GETNOTIFY:
      *reinterpret_cast<PCIDLIST_ABSOLUTE*>(wParam) = folder_;
      *reinterpret_cast<LONG*>(lParam) = SHCNE_ALLEVENTS;
      return S_OK;
    case SFVM_GETZONE:
      *reinterpret_cast<DWORD*>(lParam) = 0;  // URLZONE_LOCAL_MACHINE
      return S_OK;
    case win::shell::k_view_refresh_message:
      // A refresh with wParam 0 is turned into an update notice for this folder, which makes the
      // shell read its contents again. Other values are accepted without effect.
      if (wParam == 0) SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, folder_, nullptr);
      return S_OK;
    default:
      return E_NOTIMPL;
  }
}

STDMETHODIMP CShellFolderViewCBImpl::GetColumnPropertyList(REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP CShellFolderViewCBImpl::GetGroupByProperty(PROPERTYKEY*, BOOL*) { return E_NOTIMPL; }
STDMETHODIMP CShellFolderViewCBImpl::GetViewMode(int*) { return E_NOTIMPL; }
STDMETHODIMP CShellFolderViewCBImpl::GetIconSize(UINT*) { return E_NOTIMPL; }
// The mask says which flag bits this callback decides, and the flags give their values. Setting
// the same bit in both turns it on and leaves the rest to the view.
STDMETHODIMP CShellFolderViewCBImpl::GetFolderFlags(FOLDERFLAGS* pfolderMask, FOLDERFLAGS* pfolderFlags) {
  if (!pfolderMask || !pfolderFlags) return E_POINTER;
  *pfolderMask = FWF_USESEARCHFOLDER;
  *pfolderFlags = FWF_USESEARCHFOLDER;
  return S_OK;
}
STDMETHODIMP CShellFolderViewCBImpl::GetSortColumns(SORTCOLUMN*, UINT, UINT*) { return E_NOTIMPL; }
STDMETHODIMP CShellFolderViewCBImpl::GetGroupSubsetCount(UINT*) { return E_NOTIMPL; }
