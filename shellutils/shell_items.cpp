// Shell items: the exports that make them, the library's own CShellItemImpl for systems before
// code 9, and the context-menu export that has no menu of its own to give there.
#include "platform/atl/atlcom.h"
#include "platform/core/case_fold.h"
#include "shellutils/shellutils.h"
#include "shellutils/system_binding.h"

namespace {

// The shell functions bound here already return an HRESULT, so this is the converter that
// call_system_function gets when nothing needs converting.
HRESULT pass_result(HRESULT hr) { return hr; }

constexpr long k_first_system_code = 9;

// The code is compared, not matched: 9 and 13 take the system's functions, while 7, or -1 for a
// version that was not recognised, takes the library's own path. It is read again on each call, so
// nothing here may keep an earlier answer.
bool system_path() { return shellutils::windows_version_code() >= k_first_system_code; }

// An ID list in task memory that goes with its holder unless handed on.
struct task_list {
  // Its address also serves as the out parameter of GetCurFolder and ParseDisplayName, so whatever
  // they store is freed on each way out of the function.
  PIDLIST_RELATIVE pidl = nullptr;
  ~task_list() { ILFree(pidl); }
  PIDLIST_RELATIVE release() {
    PIDLIST_RELATIVE out = pidl;
    // Without this reset the destructor would free a list that now belongs to someone else.
    pidl = nullptr;
    return out;
  }
};

// The display-name flags each SIGDN asks of the parent folder.
SHGDNF flags_of(SIGDN form) {
  // The relative forms carry SHGDN_INFOLDER and the absolute ones do not. A form that is not
  // listed falls back to the normal display name instead of failing.
  switch (form) {
    case SIGDN_NORMALDISPLAY: return SHGDN_NORMAL;
    case SIGDN_PARENTRELATIVEPARSING: return SHGDN_INFOLDER | SHGDN_FORPARSING;
    case SIGDN_DESKTOPABSOLUTEPARSING: return SHGDN_FORPARSING;
    case SIGDN_PARENTRELATIVEEDITING: return SHGDN_INFOLDER | SHGDN_FOREDITING;
    case SIGDN_DESKTOPABSOLUTEEDITING: return SHGDN_FOREDITING;
    case SIGDN_FILESYSPATH:
    case SIGDN_URL: return SHGDN_FORPARSING;
    case SIGDN_PARENTRELATIVEFORADDRESSBAR: return SHGDN_INFOLDER | SHGDN_FORADDRESSBAR;
    default: return SHGDN_NORMAL;
  }
}

// Declared ahead because GetParent needs it, while its definition needs make_item and so the
// complete class.
HRESULT item_from_absolute_list(PCIDLIST_ABSOLUTE list, REFIID iid, void** object);

// A shell item over a parent folder and a child ID relative to it. Used on one thread at a time.
class CShellItemImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IShellItem {
 public:
  // Only IUnknown and IShellItem are answered, so make_item fails for an interface ID other than
  // these two.
  BEGIN_COM_MAP(CShellItemImpl)
  COM_INTERFACE_ENTRY(IShellItem)
  END_COM_MAP()

  ~CShellItemImpl() { ILFree(child_); }

  // Takes the child (task memory) in every case.
  void Initialize(IShellFolder* parent, PITEMID_CHILD child) {
    // The smart pointer adds its own reference to the folder, but the child list is taken over as
    // it is, with no copy. This is meant to run once per item, since an earlier child_ would be
    // overwritten without being freed.
    parent_ = parent;
    child_ = child;
  }

  // The handler ID picks which question the parent folder is asked about the child; the item
  // itself holds no more than that pair.
  STDMETHODIMP BindToHandler(IBindCtx* bind_context, REFGUID handler, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // parent_ is null until Initialize has run with a folder, so each IShellItem method tests it
    // before the first use.
    if (!parent_) return E_UNEXPECTED;
    if (handler == BHID_SFObject) return parent_->BindToObject(child_, bind_context, iid, object);
    // GetUIObjectOf works on an array of children, hence the array of one. There is no owner
    // window to pass.
    if (handler == BHID_SFUIObject) {
      PCUITEMID_CHILD children[] = {child_};
      return parent_->GetUIObjectOf(nullptr, 1, children, iid, nullptr, object);
    }
    // The view object comes from the folder the child stands for, not from the parent, so the
    // child is bound first. A child that is no folder stops at require with E_INVALIDARG.
    if (handler == BHID_SFViewObject) {
      HRESULT hr = require(SFGAO_FOLDER);
      ATL::CComPtr<IShellFolder> folder;
      if (SUCCEEDED(hr)) hr = parent_->BindToObject(child_, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder));
      if (SUCCEEDED(hr)) hr = folder->CreateViewObject(nullptr, iid, object);
      return hr;
    }
    if (handler == BHID_Storage) {
      HRESULT hr = require(SFGAO_FOLDER);
      return SUCCEEDED(hr) ? parent_->BindToStorage(child_, bind_context, iid, object) : hr;
    }
    if (handler == BHID_Stream) {
      // The interface is checked before the folder is asked anything.
      if (iid != win::iid_of<IStream>()) return E_INVALIDARG;
      HRESULT hr = require(SFGAO_STREAM);
      return SUCCEEDED(hr) ? parent_->BindToObject(child_, bind_context, iid, object) : hr;
    }
    // The folder check and the bind still run, so their failure codes win. When both succeed the
    // answer is E_NOINTERFACE, the same as for an unknown handler.
    if (handler == BHID_StorageEnum) {
      HRESULT hr = require(SFGAO_FOLDER);
      ATL::CComPtr<IShellFolder> folder;
      if (SUCCEEDED(hr)) hr = parent_->BindToObject(child_, bind_context, IID_IShellFolder, reinterpret_cast<void**>(&folder));
      return SUCCEEDED(hr) ? E_NOINTERFACE : hr;
    }
    return E_NOINTERFACE;
  }

  STDMETHODIMP GetParent(IShellItem** parent) override {
    if (!parent) return E_POINTER;
    *parent = nullptr;
    if (!parent_) return E_UNEXPECTED;
    // The way up goes from the folder object to its absolute ID list and from there to a new item.
    // A folder that lacks IPersistFolder2 ends it with the code of QueryInterface, and an empty
    // list, as the desktop's is, gives E_INVALIDARG.
    ATL::CComPtr<IPersistFolder2> persist;
    HRESULT hr = parent_->QueryInterface(IID_IPersistFolder2, reinterpret_cast<void**>(&persist));
    task_list folder;
    if (SUCCEEDED(hr)) hr = persist->GetCurFolder(&folder.pidl);
    if (SUCCEEDED(hr)) hr = item_from_absolute_list(folder.pidl, IID_IShellItem, reinterpret_cast<void**>(parent));
    return hr;
  }

  STDMETHODIMP GetDisplayName(SIGDN form, LPWSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    if (!parent_) return E_UNEXPECTED;
    STRRET answer{};
    HRESULT hr = parent_->GetDisplayNameOf(child_, flags_of(form), &answer);
    if (FAILED(hr)) return hr;
    // A STRRET can carry its text in several forms. Only the wide string is a pointer that can be
    // handed on without a copy, and the caller then frees it; the other forms give E_FAIL.
    if (answer.uType != STRRET_WSTR) return E_FAIL;
    *name = answer.pOleStr;
    return S_OK;
  }

  STDMETHODIMP GetAttributes(SFGAOF mask, SFGAOF* attributes) override {
    if (!attributes) return E_POINTER;
    if (!parent_) return E_UNEXPECTED;
    // GetAttributesOf reads the wanted bits from this variable and writes the held ones back.
    // Using a local leaves the caller's value untouched when the call fails.
    SFGAOF answer = mask;
    PCUITEMID_CHILD children[] = {child_};
    HRESULT hr = parent_->GetAttributesOf(1, children, &answer);
    if (FAILED(hr)) return hr;
    *attributes = answer;
    return S_OK;
  }

  // Order is decided by the absolute parsing names without regard to case, so the other item may
  // be of another implementation. The hint is ignored, and order is written only when both names
  // were obtained.
  STDMETHODIMP Compare(IShellItem* other, DWORD, int* order) override {
    if (!other || !order) return E_POINTER;
    if (!parent_) return E_UNEXPECTED;
    LPWSTR mine = nullptr, theirs = nullptr;
    HRESULT hr = GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &mine);
    if (SUCCEEDED(hr)) hr = other->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &theirs);
    if (SUCCEEDED(hr)) *order = win::compare_ignoring_case(mine, theirs);
    // Both frees run on failure too; CoTaskMemFree accepts the null of a name that was never
    // fetched.
    CoTaskMemFree(mine);
    CoTaskMemFree(theirs);
    return hr;
  }

 private:
  // The item's own attributes must hold the one asked for.
  HRESULT require(SFGAOF attribute) {
    SFGAOF held = 0;
    HRESULT hr = GetAttributes(attribute, &held);
    if (FAILED(hr)) return hr;
    // The folder may report more bits than were asked for, so only the wanted one is tested.
    // SFGAO_FOLDER asked of a plain file leaves that bit clear and gives E_INVALIDARG.
    return (held & attribute) ? S_OK : E_INVALIDARG;
  }

  ATL::CComPtr<IShellFolder> parent_;
  PITEMID_CHILD child_ = nullptr;
};

// A new item over the parent and the child (taken in every case), asked for the interface.
HRESULT make_item(IShellFolder* parent, PITEMID_CHILD child, REFIID iid, void** object) {
  ATL::CComObject<CShellItemImpl>* item = nullptr;
  HRESULT hr = ATL::CComObject<CShellItemImpl>::CreateInstance(&item);
  // No item exists yet to own the child, so it has to be freed here to keep the promise of taking
  // it in every case.
  if (FAILED(hr)) {
    ILFree(child);
    return hr;
  }
  // CreateInstance hands out an object with no references. This one keeps it alive through
  // QueryInterface; if that fails, the Release below destroys the item, and its destructor frees
  // the child.
  item->AddRef();
  item->Initialize(parent, child);
  hr = item->QueryInterface(iid, object);
  item->Release();
  return hr;
}

// Splits the list into its last ID and the rest: A, B, C becomes the parent folder A, B and the
// child C. The caller's list is only read, since both parts are clones.
HRESULT item_from_absolute_list(PCIDLIST_ABSOLUTE list, REFIID iid, void** object) {
  if (!list) return E_POINTER;
  // An empty list stands for the desktop itself, which has no last ID to split off.
  if (list->mkid.cb == 0) return E_INVALIDARG;
  task_list child;
  child.pidl = ILClone(ILFindLastID(list));
  if (!child.pidl) return E_OUTOFMEMORY;
  ATL::CComPtr<IShellFolder> desktop;
  HRESULT hr = SHGetDesktopFolder(&desktop);
  if (FAILED(hr)) return hr;
  // With a single ID nothing is left for the parent, so the desktop folder is the parent and no
  // bind is needed.
  if (ILGetNext(list)->mkid.cb == 0) return make_item(desktop, child.release(), iid, object);
  task_list parent_list;
  parent_list.pidl = ILClone(list);
  if (!parent_list.pidl) return E_OUTOFMEMORY;
  // This shortens the list in place, which is why it works on a clone.
  if (!ILRemoveLastID(parent_list.pidl)) return E_INVALIDARG;
  ATL::CComPtr<IShellFolder> parent;
  hr = desktop->BindToObject(parent_list.pidl, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&parent));
  if (FAILED(hr)) return hr;
  return make_item(parent, child.release(), iid, object);
}

HRESULT item_with_parent(IShellFolder* parent, PCUITEMID_CHILD child, REFIID iid, void** object) {
  if (!child) return E_INVALIDARG;
  // make_item takes the child it is given, so the caller's list must be copied first.
  PITEMID_CHILD copy = ILClone(child);
  if (!copy) return E_OUTOFMEMORY;
  return make_item(parent, copy, iid, object);
}

}  // namespace

namespace ShellUtils {

HRESULT CreateItemFromIDList(PCIDLIST_ABSOLUTE list, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (system_path())
    return shellutils::call_system_function<HRESULT(PCIDLIST_ABSOLUTE, REFIID, void**)>(
        L"Shell32.dll", "SHCreateItemFromIDList", pass_result, list, iid, object);
  return item_from_absolute_list(list, iid, object);
}

HRESULT CreateItemFromParsingName(LPCWSTR name, IBindCtx* bind_context, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (system_path())
    return shellutils::call_system_function<HRESULT(LPCWSTR, IBindCtx*, REFIID, void**)>(
        L"Shell32.dll", "SHCreateItemFromParsingName", pass_result, name, bind_context, iid, object);
  ATL::CComPtr<IShellFolder> desktop;
  HRESULT hr = SHGetDesktopFolder(&desktop);
  if (FAILED(hr)) return hr;
  // ParseDisplayName wants a writable string, so it gets a copy. A null name is passed on as null,
  // and the desktop folder decides the answer.
  std::wstring text = name ? name : L"";
  task_list list;
  hr = desktop->ParseDisplayName(nullptr, nullptr, name ? text.data() : nullptr, nullptr, &list.pidl, nullptr);
  if (FAILED(hr)) return hr;
  return item_from_absolute_list(list.pidl, iid, object);
}

HRESULT CreateItemFromRelativeName(IShellItem* parent, LPCWSTR name, IBindCtx* bind_context, REFIID iid,
                                   void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (system_path())
    return shellutils::call_system_function<HRESULT(IShellItem*, LPCWSTR, IBindCtx*, REFIID, void**)>(
        L"Shell32.dll", "SHCreateItemFromRelativeName", pass_result, parent, name, bind_context, iid, object);
  if (!parent || !name) return E_INVALIDARG;
  ATL::CComPtr<IShellFolder> folder;
  // Asking through BindToHandler works for any IShellItem, not just the library's own class.
  HRESULT hr = parent->BindToHandler(nullptr, BHID_SFObject, IID_IShellFolder, reinterpret_cast<void**>(&folder));
  if (FAILED(hr)) return hr;
  std::wstring text = name;
  task_list list;
  hr = folder->ParseDisplayName(nullptr, nullptr, text.data(), nullptr, &list.pidl, nullptr);
  if (FAILED(hr)) return hr;
  // The parsed list is relative to this folder, so it can serve as the child. It is cloned on the
  // way, and the original goes with its holder.
  return item_with_parent(folder, list.pidl, iid, object);
}

HRESULT CreateItemWithParent(PCIDLIST_ABSOLUTE parent_list, IShellFolder* parent_folder, PCUITEMID_CHILD child,
                             REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (system_path())
    return shellutils::call_system_function<HRESULT(PCIDLIST_ABSOLUTE, IShellFolder*, PCUITEMID_CHILD, REFIID, void**)>(
        L"Shell32.dll", "SHCreateItemWithParent", pass_result, parent_list, parent_folder, child, iid, object);
  // A given folder wins over a given list; the list is bound to a folder only when it stands
  // alone.
  if (parent_folder) return item_with_parent(parent_folder, child, iid, object);
  if (parent_list) {
    ATL::CComPtr<IShellFolder> desktop, parent;
    HRESULT hr = SHGetDesktopFolder(&desktop);
    if (SUCCEEDED(hr)) hr = desktop->BindToObject(parent_list, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&parent));
    if (FAILED(hr)) return hr;
    return item_with_parent(parent, child, iid, object);
  }
  // With neither parent the child is read as an absolute list from the desktop. A null child gives
  // E_POINTER here, but E_INVALIDARG on the two ways above.
  return item_from_absolute_list(child, iid, object);
}

HRESULT CreateShellItemArrayFromShellItem(IShellItem* item, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // The same code that call_system_function gives for a missing function, so callers need to
  // handle only one.
  if (!system_path()) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  return shellutils::call_system_function<HRESULT(IShellItem*, REFIID, void**)>(
      L"Shell32.dll", "SHCreateShellItemArrayFromShellItem", pass_result, item, iid, object);
}

HRESULT CreateDefaultContextMenu(const DEFCONTEXTMENU* menu, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (system_path())
    return shellutils::call_system_function<HRESULT(const DEFCONTEXTMENU*, REFIID, void**)>(
        L"Shell32.dll", "SHCreateDefaultContextMenu", pass_result, menu, iid, object);
  // The description is checked before the interface ID, so a null menu gives E_INVALIDARG whatever
  // interface is asked for.
  if (!menu || !menu->pcmcb) return E_INVALIDARG;
  return iid == IID_IContextMenu ? E_FAIL : E_NOINTERFACE;
}

}  // namespace ShellUtils
