// The transfer source and destination of a cloud folder.
#include "shellext/integration/transfers.h"

#include "platform/com/allocators.h"
#include "platform/shell/id_list.h"
#include "platform/shell/notify/change_notify.h"
#include "shellext/integration/held_values.h"
#include "shellext/integration/item_streams.h"
#include "shellext/integration/operation_model.h"
#include "shellext/integration/operations.h"
#include "shellutils/shellutils.h"

namespace {

// Lets the shell's copy engine open, rename and remove items of a cloud folder and create folders
// in it, by turning shell items into item model objects. A move is refused, so the engine copies
// through the resources from OpenItem and then calls RemoveItem. Files go to the Trash at once. A
// folder is kept in foldersToRemove under its absolute parsing name until LeaveFolder is called
// for the same name. The source and destination share their folder pair and sink slots through
// CTransferFolder and CTransferAdviseSinks; the medium item stands apart and joins a folder's list
// to a child's.
constexpr TRANSFER_SOURCE_FLAGS k_remove_after_copy = 0x200;
// Upper bound for the slot count. A cookie is a slot index plus one, so with this bound it always
// fits a DWORD.
constexpr std::size_t k_max_sinks = std::size_t(1) << 30;

// CreateInstance hands out an object with a reference count of zero. The AddRef here keeps it
// alive through SetFolder and QueryInterface, and the closing Release leaves the caller's
// reference as the last one, or destroys the object when riid is not supported.
template <class T>
HRESULT MakeOver(IShellFolder* shellFolder, INSEDirectory* folder, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!shellFolder || !folder) return E_INVALIDARG;
  ATL::CComObject<T>* made = nullptr;
  if (HRESULT hr = ATL::CComObject<T>::CreateInstance(&made); FAILED(hr)) return hr;
  made->AddRef();
  made->SetFolder(shellFolder, folder);
  const HRESULT hr = made->QueryInterface(riid, ppv);
  made->Release();
  return hr;
}

}  // namespace

// ---- advise sinks --------------------------------------------------------------------------------

HRESULT CTransferAdviseSinks::Advise(ITransferAdviseSink* sink, DWORD* cookie) {
  DWORD given = 0;
  // Freed slots are reused first, so a cookie given back through Unadvise can later name another
  // sink.
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i]) {
      slots[i] = sink;
      given = static_cast<DWORD>(i + 1);
      break;
    }
  }
  if (given == 0) {
    // Growth goes 0, 4, 8, 16. With four slots taken, the fifth sink lands at index 4 of the grown
    // vector and gets cookie 5. When growth is refused or runs out of memory the cookie is 0,
    // which Unadvise rejects.
    const std::size_t grown = slots.empty() ? 4 : slots.size() * 2;
    if (grown <= k_max_sinks) {
      try {
        const std::size_t first = slots.size();
        slots.resize(grown, nullptr);
        slots[first] = sink;
        given = static_cast<DWORD>(first + 1);
      } catch (const std::bad_alloc&) {
        given = 0;
      }
    }
  }
  if (cookie) *cookie = given;
  return S_OK;
}

HRESULT CTransferAdviseSinks::Unadvise(DWORD cookie) {
  if (cookie == 0 || cookie > slots.size() || !slots[cookie - 1]) return E_FAIL;
  // The slot is emptied, not erased, because erasing would shift the later sinks and make their
  // cookies point at the wrong slots.
  slots[cookie - 1] = nullptr;
  return S_OK;
}

// ---- the folder ----------------------------------------------------------------------------------

CTransferFolder::~CTransferFolder() {
  if (folder) folder->Release();
  if (shellFolder) shellFolder->Release();
}

void CTransferFolder::SetFolder(IShellFolder* newShellFolder, INSEDirectory* newFolder) {
  // The new pair is referenced before the old one is released, so setting the same objects again
  // cannot drop their last reference in between.
  if (newShellFolder) newShellFolder->AddRef();
  if (newFolder) newFolder->AddRef();
  if (shellFolder) shellFolder->Release();
  if (folder) folder->Release();
  shellFolder = newShellFolder;
  folder = newFolder;
}

// Resolves by the name relative to the parent, so the shell item must be a direct child of this
// folder. Callers check `folder` first, as it is used here unchecked. On success the caller owns
// the reference in `item`; if IsFolder fails, the reference is released and the pointer cleared,
// so nobody releases it twice.
HRESULT CTransferFolder::FindItem(IShellItem* shellItem, INSEItem** item, BOOL* isFolder) {
  nse::held_text name;
  if (HRESULT hr = shellItem->GetDisplayName(SIGDN_PARENTRELATIVEPARSING, &name.p); FAILED(hr)) return hr;
  if (HRESULT hr = folder->ParseDisplayName(name.p, IID_INSEItem, reinterpret_cast<void**>(item)); FAILED(hr)) return hr;
  if (HRESULT hr = (*item)->IsFolder(isFolder); FAILED(hr)) {
    (*item)->Release();
    *item = nullptr;
    return hr;
  }
  return S_OK;
}

// ---- the source ----------------------------------------------------------------------------------

HRESULT CTransferSourceImpl::Create(IShellFolder* shellFolder, INSEDirectory* folder, REFIID riid, void** ppv) {
  return MakeOver<CTransferSourceImpl>(shellFolder, folder, riid, ppv);
}

CTransferSourceImpl::~CTransferSourceImpl() {
  for (auto& [name, remembered] : foldersToRemove) remembered->Release();
}

STDMETHODIMP CTransferSourceImpl::OpenItem(IShellItem* shellItem, TRANSFER_SOURCE_FLAGS, REFIID riid, void** ppv) {
  if (ppv) *ppv = nullptr;
  if (!shellItem) return E_INVALIDARG;
  if (!folder || !shellFolder) return E_UNEXPECTED;
  nse::held<INSEItem> item;
  BOOL isFolder = FALSE;
  if (HRESULT hr = FindItem(shellItem, item.put(), &isFolder); FAILED(hr)) return hr;
  // A folder has no content to open: the answer is a success code, but ppv stays null.
  if (isFolder) return S_FALSE;
  return CShellItemResourcesImpl::Create(item.p, riid, ppv);
}

STDMETHODIMP CTransferSourceImpl::MoveItem(IShellItem*, IShellItem*, LPCWSTR, TRANSFER_SOURCE_FLAGS, IShellItem** newItem) {
  if (newItem) *newItem = nullptr;
  // Never in place: the engine copies, then removes.
  return HRESULT_FROM_WIN32(ERROR_NOT_SAME_DEVICE);
}

// The absolute list is fetched before the delete, while the item is still in place, since the
// notification needs it afterwards. S_FALSE from Delete counts as not done: no notification is
// sent and the caller gets E_FAIL.
HRESULT CTransferSourceImpl::TrashItem(INSEItem* item, LONG event) {
  nse::held_list<PIDLIST_ABSOLUTE> absolute;
  if (HRESULT hr = item->GetAbsoluteIDList(&absolute.p); FAILED(hr)) return hr;
  nse::held<INSEOperation> operation;
  if (HRESULT hr = CreateNSEOperation(operation.put()); FAILED(hr)) return hr;
  nse::held_list<PITEMID_CHILD> child;
  if (HRESULT hr = item->GetChildIDList(&child.p); FAILED(hr)) return hr;
  PCUITEMID_CHILD children[] = {child.p};
  const HRESULT hr = operation->Delete(nullptr, folder, children, 1, TRUE, TRUE);
  if (hr == S_OK) SHChangeNotify(event, SHCNF_FLUSH, absolute.p, nullptr);
  // A delete that did not go through is the removal's failure, never a success.
  return hr == S_OK ? S_OK : (FAILED(hr) ? hr : E_FAIL);
}

STDMETHODIMP CTransferSourceImpl::RemoveItem(IShellItem* shellItem, TRANSFER_SOURCE_FLAGS flags) {
  if (!shellItem) return E_INVALIDARG;
  if (!folder || !shellFolder) return E_UNEXPECTED;
  nse::held<INSEItem> item;
  BOOL isFolder = FALSE;
  if (HRESULT hr = FindItem(shellItem, item.put(), &isFolder); FAILED(hr)) return hr;
  // Without the flag nothing is removed, yet the call has still checked that the item resolves in
  // this folder.
  if (!(flags & k_remove_after_copy)) return S_OK;
  if (isFolder) {
    // A folder goes once the engine has left it, with everything copied out of it.
    nse::held<INSEDirectory> directory;
    if (HRESULT hr = item->QueryInterface(IID_INSEDirectory, directory.out()); FAILED(hr)) return hr;
    nse::held_text key;
    if (HRESULT hr = shellItem->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &key.p); FAILED(hr)) return hr;
    // Indexing creates a null entry for a new name. If the engine removes the same folder twice,
    // the directory stored earlier is released before it is replaced.
    INSEDirectory*& slot = foldersToRemove[key.str()];
    if (slot) slot->Release();
    slot = directory.p;
    // The map takes over the reference; clearing the holder keeps it from releasing the directory
    // at the end of this block.
    directory.p = nullptr;
    return S_OK;
  }
  return TrashItem(item.p, SHCNE_DELETE);
}

STDMETHODIMP CTransferSourceImpl::RenameItem(IShellItem* shellItem, LPCWSTR newName, TRANSFER_SOURCE_FLAGS,
                                             IShellItem** newItem) {
  if (newItem) *newItem = nullptr;
  if (!shellItem) return E_INVALIDARG;
  if (!folder || !shellFolder) return E_UNEXPECTED;
  nse::held<INSEItem> item;
  BOOL isFolder = FALSE;
  if (HRESULT hr = FindItem(shellItem, item.put(), &isFolder); FAILED(hr)) return hr;
  nse::held_list<PIDLIST_ABSOLUTE> renamed;
  if (HRESULT hr = folder->RenameItem(item.p, newName, &renamed.p); FAILED(hr)) return hr;
  // The rename is already done here, so a caller that passes no newItem skips the cost of building
  // a shell item.
  if (!newItem) return S_OK;
  return ShellUtils::CreateItemFromIDList(renamed.p, IID_IShellItem, reinterpret_cast<void**>(newItem));
}

STDMETHODIMP CTransferSourceImpl::GetDefaultDestinationName(IShellItem* shellItem, IShellItem*, LPWSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  if (!shellItem) return E_INVALIDARG;
  // The same name form that FindItem resolves, so a copy is by default called what the item is
  // called in this folder. The caller frees the string.
  return shellItem->GetDisplayName(SIGDN_PARENTRELATIVEPARSING, name);
}

STDMETHODIMP CTransferSourceImpl::LeaveFolder(IShellItem* shellItem) {
  if (!folder) return E_UNEXPECTED;
  if (!shellItem) return E_INVALIDARG;
  // The key must be built from the same display name form as in RemoveItem, or the lookup misses
  // and the folder stays.
  nse::held_text key;
  if (HRESULT hr = shellItem->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &key.p); FAILED(hr)) return hr;
  const auto found = foldersToRemove.find(key.str());
  // Folders that RemoveItem did not remember, such as those of a plain copy, are left alone.
  if (found == foldersToRemove.end()) return S_OK;
  const HRESULT hr = TrashItem(found->second, SHCNE_RMDIR);
  return FAILED(hr) ? hr : S_OK;
}

// ---- the destination -----------------------------------------------------------------------------

HRESULT CTransferDestinationImpl::Create(IShellFolder* shellFolder, INSEDirectory* folder, REFIID riid, void** ppv) {
  return MakeOver<CTransferDestinationImpl>(shellFolder, folder, riid, ppv);
}

STDMETHODIMP CTransferDestinationImpl::CreateItem(LPCWSTR name, DWORD attributes, ULONGLONG, TRANSFER_SOURCE_FLAGS flags,
                                                  REFIID riidItem, void** ppvItem, REFIID riidResources,
                                                  void** ppvResources) {
  if (ppvItem) *ppvItem = nullptr;
  if (ppvResources) *ppvResources = nullptr;
  if (!folder) return E_UNEXPECTED;
  if (!(attributes & 0x10) || flags != 0) return E_INVALIDARG;
  nse::held<INSEDirectory> made;
  if (HRESULT hr = folder->CreateFolder(name, IID_INSEDirectory, made.out()); FAILED(hr)) return hr;
  // The model is refreshed before the shell is told, so that views reacting to the notifications
  // below ask an up-to-date folder.
  folder->Refresh();
  nse::held_list<PIDLIST_ABSOLUTE> absolute, parent;
  if (HRESULT hr = made->GetAbsoluteIDList(&absolute.p); FAILED(hr)) return hr;
  if (HRESULT hr = folder->GetAbsoluteIDList(&parent.p); FAILED(hr)) return hr;
  // Both lists are fetched before the first notification, so a failure to get either one announces
  // nothing. The flush makes each call wait until the notification has been delivered.
  SHChangeNotify(SHCNE_MKDIR, SHCNF_FLUSH, absolute.p, nullptr);
  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_FLUSH, parent.p, nullptr);
  if (ppvItem) {
    // ILFindLastID returns a pointer into `absolute`, not a copy, so that list has to outlive this
    // call and the child must not be freed on its own.
    if (HRESULT hr = ShellUtils::CreateItemWithParent(nullptr, shellFolder, ILFindLastID(absolute.p), riidItem, ppvItem);
        FAILED(hr))
      return hr;
  }
  if (!ppvResources) return S_OK;
  return CShellItemResourcesImpl::Create(made.p, riidResources, ppvResources);
}

// ---- the medium item -----------------------------------------------------------------------------

CTransferMediumItemImpl::~CTransferMediumItemImpl() {
  if (folder) folder->Release();
}

HRESULT CTransferMediumItemImpl::Create(IShellFolder2* folder, LPCITEMIDLIST child, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ATL::CComObject<CTransferMediumItemImpl>* made = nullptr;
  if (HRESULT hr = ATL::CComObject<CTransferMediumItemImpl>::CreateInstance(&made); FAILED(hr)) return hr;
  made->AddRef();
  try {
    // Parsing allocates and may throw. An exception must not cross the COM boundary, so it becomes
    // E_OUTOFMEMORY after the half-built object is released.
    made->child = ParseIDList(child);
  } catch (const std::bad_alloc&) {
    made->Release();
    return E_OUTOFMEMORY;
  }
  // A null folder is accepted here; GetItemIDList and GetItem then answer E_UNEXPECTED.
  if (folder) folder->AddRef();
  made->folder = folder;
  const HRESULT hr = made->QueryInterface(riid, ppv);
  made->Release();
  return hr;
}

STDMETHODIMP CTransferMediumItemImpl::GetItemIDList(PIDLIST_ABSOLUTE* pidl) {
  if (!folder) return E_UNEXPECTED;
  if (!pidl) return E_POINTER;
  *pidl = nullptr;
  nse::held<IPersistFolder2> persist;
  if (HRESULT hr = folder->QueryInterface(IID_IPersistFolder2, persist.out()); FAILED(hr)) return hr;
  nse::held_list<PIDLIST_ABSOLUTE> current;
  if (HRESULT hr = persist->GetCurFolder(&current.p); FAILED(hr)) return hr;
  try {
    // The folder's absolute list followed by the child gives the child's absolute list, which the
    // caller owns. Both the parsing and the joining can run out of memory.
    return (ParseIDList(current.p) + child).ToIDList(reinterpret_cast<ITEMIDLIST**>(pidl));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

STDMETHODIMP CTransferMediumItemImpl::GetItem(IShellItem** item) {
  if (!folder) return E_UNEXPECTED;
  if (!item) return E_POINTER;
  *item = nullptr;
  nse::held_list<ITEMIDLIST*> list;
  // The child stays relative here, because CreateItemWithParent gets the folder separately. The
  // list is a temporary that is freed on return.
  if (HRESULT hr = child.ToIDList(&list.p); FAILED(hr)) return hr;
  return ShellUtils::CreateItemWithParent(nullptr, folder, reinterpret_cast<PCUITEMID_CHILD>(list.p), IID_IShellItem,
                                          reinterpret_cast<void**>(item));
}
