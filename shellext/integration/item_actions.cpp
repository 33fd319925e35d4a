// Actions the menus and the command bar share: operations over a selection, opening with a
// handler, emptying the trash, the tray's task dialog, new items put into renaming, site views.
#include "shellext/integration/item_actions.h"

#include "platform/com/namespace_name.h"
#include "platform/com/safearray.h"
#include "platform/shell/id_list.h"
#include "platform/shell/notify/change_notify.h"
#include "platform/shell/view/default_view.h"
#include "platform/ui/session/session.h"
#include "shellext/namespace/object_factory.h"
#include "shellutils/shellutils.h"
#include "traybinding/tray_binding.h"

namespace nse {

namespace {

// Carries out the multi-step work behind shared commands on COM objects made afresh for each call.
// A command over a selection starts with command_start::begin, which turns the shell folder and
// data object into the directory, the child lists and the operation that the later call takes
// together. New items and an emptied trash are announced after the change has succeeded, with a
// flush, so views hear of it before the function goes on. site_view holds one counted view
// reference between calls.
constexpr UINT k_select_for_renaming = SVSI_EDIT | SVSI_ENSUREVISIBLE;  // 11

void announce(LONG event, PCIDLIST_ABSOLUTE list) { SHChangeNotify(event, SHCNF_IDLIST | SHCNF_FLUSH, list, nullptr); }

}  // namespace

// The lists and the array that holds them are separate task-allocator blocks, so the lists are
// freed before the array.
selection_lists::~selection_lists() {
  if (!lists) return;
  for (UINT i = 0; i < count; ++i) CoTaskMemFree(lists[i]);
  CoTaskMemFree(lists);
}

HRESULT selection_lists::read(IDataObject* data) {
  if (!data) return E_INVALIDARG;
  return ShellUtils::GetIDListArrayFromObject(data, &lists, &count);
}

HRESULT CreateOperation(INSEOperation** operation) {
  held<INSEObjectFactory> factory;
  if (HRESULT hr = CreateObjectFactory(factory.put()); FAILED(hr)) return hr;
  return factory->CreateOperation(operation);
}

HRESULT command_start::begin(IShellFolder* shellFolder, IDataObject* data) {
  if (!shellFolder) return E_INVALIDARG;
  // The shell folder hands out its own INSEDirectory through CreateViewObject; a folder that does
  // not answer this interface ends the command here, before the selection is read.
  if (HRESULT hr = shellFolder->CreateViewObject(nullptr, IID_INSEDirectory, folder.out()); FAILED(hr)) return hr;
  if (HRESULT hr = selection.read(data); FAILED(hr)) return hr;
  return CreateOperation(operation.put());
}

HRESULT OpenItemsWithHandler(IShellFolder* shellFolder, HWND owner, IDataObject* data,
                             IShellUtilsFileAssocHandler* handler) {
  command_start start;
  if (HRESULT hr = start.begin(shellFolder, data); FAILED(hr)) return hr;
  const HRESULT hr =
      start.operation->Open(owner, start.folder.p, start.selection.children(), start.selection.count, handler);
  // Other success codes, such as S_FALSE, become S_OK, so callers see either S_OK or a failure.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT EmptyTrashAfterQuestion(HWND owner, INSEDirectory* trash) {
  if (!trash) return E_INVALIDARG;
  if (ConfirmEmptyTrash(owner) != IDYES) return S_OK;
  held<INSEOperation> operation;
  if (HRESULT hr = CreateOperation(operation.put()); FAILED(hr)) return hr;
  if (HRESULT hr = operation->EmptyTrash(owner); FAILED(hr)) return hr;
  held_list<PIDLIST_ABSOLUTE> list;
  if (HRESULT hr = trash->GetAbsoluteIDList(&list.p); FAILED(hr)) return hr;
  if (list.p) announce(SHCNE_UPDATEDIR, list.p);
  return S_OK;
}

std::wstring CloudTaskPath(const std::wstring& address, const std::wstring& drive_address) {
  const std::size_t length = drive_address.size();
  // With "Computer\Drive" (14 characters) as the drive, "Computer\Drive\Docs" has a backslash at
  // index 14 and becomes the display name plus "\Docs". "Computer\Drive2" has "2" there and is
  // kept, so a longer name with the same start does not match. Case is ignored.
  if (!length || address.size() < length ||
      CompareStringOrdinal(address.c_str(), static_cast<int>(length), drive_address.c_str(), static_cast<int>(length),
                           TRUE) != CSTR_EQUAL ||
      (address.size() > length && address[length] != L'\\'))
    return address;
  return GetNamespaceDisplayName() + address.substr(length);
}

HRESULT ShowAddTaskDialog(const std::vector<std::wstring>& paths, BOOL backup, HWND owner) {
  held<IQMTrayApplication> tray;
  if (HRESULT hr = GetTrayApplication(tray.put()); FAILED(hr)) return hr;
  held<ISynchronizer> synchronizer;
  if (HRESULT hr = tray->GetSynchronizer(synchronizer.put()); FAILED(hr)) return hr;
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(paths.size()));
  if (!array) return E_OUTOFMEMORY;
  // Frees the array, with the strings in it, on every return below.
  struct destroy_array {
    SAFEARRAY* p;
    ~destroy_array() { SafeArrayDestroy(p); }
  } destroy{array};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    BSTR element = SysAllocString(paths[i].c_str());
    if (!element) return E_OUTOFMEMORY;
    LONG index = static_cast<LONG>(i);
    // SafeArrayPutElement stores its own copy of the string, so this one is freed whether or not
    // the call succeeded.
    const HRESULT put = SafeArrayPutElement(array, &index, element);
    SysFreeString(element);
    if (FAILED(put)) return put;
  }
  held<IInterprocessDialog> dialog;
  if (HRESULT hr = synchronizer->CreateAddTaskDialog(array, backup, static_cast<tagSyncTaskTypeSM>(0), dialog.put());
      FAILED(hr))
    return hr;
  LONG_PTR event = 0;
  if (HRESULT hr = dialog->ShowDialog(reinterpret_cast<LONG_PTR>(owner), &event); FAILED(hr)) return hr;
  // Nobody waits for the dialog; the handle it was given is not needed.
  if (event) CloseHandle(reinterpret_cast<HANDLE>(event));
  return S_OK;
}

HRESULT CreateItemForRenaming(INSEDirectory* folder, int kind, IShellView2* view, bool position, HRESULT* selected) {
  // Set first, so that each early return, and a call without a view, leaves E_FAIL here.
  if (selected) *selected = E_FAIL;
  if (!folder) return E_UNEXPECTED;
  held<INSEItem> made;
  HRESULT hr = kind == 0 ? folder->CreateFolder(nullptr, IID_INSEDirectory, made.out())
                         : folder->CreateFile(nullptr, kind, IID_INSEFile, made.out());
  if (FAILED(hr)) return hr;
  if (!made.p) return E_FAIL;
  held_list<PIDLIST_ABSOLUTE> list;
  if (FAILED(hr = made->GetAbsoluteIDList(&list.p))) return hr;
  if (!list.p) return S_OK;
  // Announced before the view is asked to select, since a view can put into renaming only an item
  // it already shows.
  announce(kind == 0 ? SHCNE_MKDIR : SHCNE_CREATE, list.p);
  if (view) {
    // Points into the absolute list rather than at a copy, so the list must outlive the selection
    // call.
    const auto last = reinterpret_cast<PCUITEMID_CHILD>(ILFindLastID(list.p));
    const HRESULT answer = position ? view->SelectAndPositionItem(last, k_select_for_renaming, nullptr)
                                    : view->SelectItem(last, k_select_for_renaming);
    if (selected) *selected = answer;
  }
  return S_OK;
}

site_view::~site_view() {
  if (view_) view_->Release();
}

void site_view::keep(IShellView2* view) {
  if (view) view->AddRef();
  // The new view is counted before the old one is released; otherwise keeping the same view again
  // could destroy it.
  if (view_) view_->Release();
  view_ = view;
}

HRESULT site_view::set(IUnknown* site) {
  if (!site) return E_NOINTERFACE;
  if (site != view_) {
    held<IShellView2> view;
    site->QueryInterface(IID_IShellView2, view.out());
    // A site that is no view itself clears the view held so far, which sends control on to its
    // services below. If those fail too, no view is left.
    keep(view.p);
  }
  if (view_) return S_OK;
  held<IServiceProvider> services;
  if (FAILED(site->QueryInterface(IID_IServiceProvider, services.out()))) return E_NOINTERFACE;
  held<IFolderView> folder_view;
  if (FAILED(services->QueryService(SID_SFolderView, IID_IFolderView, folder_view.out()))) return E_NOINTERFACE;
  held<IShellView2> view;
  if (FAILED(folder_view->QueryInterface(IID_IShellView2, view.out()))) return E_NOINTERFACE;
  keep(view.p);
  return S_OK;
}

HRESULT site_view::get(REFIID riid, void** ppv) const {
  if (!ppv) return E_POINTER;
  if (!view_) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  return view_->QueryInterface(riid, ppv);
}

HMODULE OwnModule() {
  static const int anchor = 0;
  HMODULE self = nullptr;
  // The address of a static in this code identifies the module. The reference count stays
  // unchanged, so callers must not free the handle.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&anchor), &self);
  return self;
}

}  // namespace nse
