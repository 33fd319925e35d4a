// The desktop folder and the folders bound below it, the ID-list helpers that go through them,
// and the record of folders opened for display.
#include "platform/shell/shell_folder.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/atl/atlbase.h"
#include "platform/com/allocators.h"
#include "platform/com/guid_text.h"
#include "platform/com/stream.h"
#include "platform/core/case_fold.h"
#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/core/memory.h"
#include "platform/core/text.h"
#include "platform/files/attributes.h"
#include "platform/devices/folder_devices.h"
#include "platform/devices/portable_device_api.h"
#include "platform/files/drives.h"
#include "platform/files/file_handle.h"
#include "platform/files/find.h"
#include "platform/registry/registry.h"
#include "platform/shell/association_object.h"
#include "platform/shell/context_menu.h"
#include "platform/shell/data_object.h"
#include "platform/shell/namespace_classes.h"
#include "platform/shell/shell_names.h"
#include "platform/shell/view/default_view.h"
#include "platform/ui/menus/menus.h"

namespace {

using win::shell::detail::item_facts;

// Presents drives, devices, registered namespaces and the file system as one tree of shell
// folders. An item's list is appended to the folder's own absolute list and turned into a parsing
// name, which is then described or enumerated. Items below a class with a registered in-process
// server are split off first and handed to that server's folder. The free functions that need a
// folder enter through a new desktop folder. Opening a folder for display only adds to a shared
// record, and this lock must be held while that record is touched.
std::mutex& openings_lock() {
  static std::mutex m;
  return m;
}

// Gives a reference to the shared list, so the caller must hold openings_lock() for as long as it
// uses it.
std::vector<win::shell::folder_opening>& openings() {
  static std::vector<win::shell::folder_opening> list;
  return list;
}

// The menu of a namespace's item: one verb, "open", the default, which opens the item as a
// folder (recorded with SHOpenFolderAndSelectItems, as no window opens here).
class namespace_item_menu : public IContextMenu {
 public:
  explicit namespace_item_menu(std::vector<BYTE> item) : item_(std::move(item)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IContextMenu) {
      *ppv = static_cast<IContextMenu*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The result of the decrement decides, not a second read of refs_, which another thread could
    // have changed or whose object it could have deleted.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP QueryContextMenu(HMENU hmenu, UINT index, UINT first, UINT last, UINT flags) override {
    if (!IsMenu(hmenu)) return E_INVALIDARG;
    (void)flags;
    // With no id free in the range nothing is inserted, and S_OK, being 0, reports that no ids
    // were used.
    if (first > last) return S_OK;
    if (!InsertMenuW(hmenu, index, MF_BYPOSITION | MF_STRING, first, L"&Open")) return E_FAIL;
    SetMenuDefaultItem(hmenu, first, FALSE);
    return static_cast<HRESULT>(1);  // one id used
  }
  STDMETHODIMP InvokeCommand(CMINVOKECOMMANDINFO* pici) override {
    if (!pici || pici->cbSize < sizeof(CMINVOKECOMMANDINFO)) return E_INVALIDARG;
    // lpVerb is either a small command offset or a pointer to a string, so a value up to 0xFFFF
    // must not be dereferenced. Offset 0 is the one item QueryContextMenu inserts; offset 1 or the
    // string "copy" gives E_INVALIDARG.
    const auto verb = reinterpret_cast<ULONG_PTR>(pici->lpVerb);
    const bool open = verb <= 0xFFFF ? verb == 0 : std::strcmp(pici->lpVerb, "open") == 0;
    if (!open) return E_INVALIDARG;
    // The item goes in as the folder itself with no children, so the record holds its parsing name
    // and an empty selection.
    return SHOpenFolderAndSelectItems(reinterpret_cast<PCIDLIST_ABSOLUTE>(item_.data()), 0, nullptr, 0);
  }
  STDMETHODIMP GetCommandString(UINT_PTR command, UINT type, UINT*, CHAR* name, UINT size) override {
    constexpr UINT GCS_VERBA = 0;
    // The size must cover the terminator: four letters and a null take 5 bytes.
    if (command != 0 || type != GCS_VERBA || !name || size < 5) return E_INVALIDARG;
    std::memcpy(name, "open", 5);
    return S_OK;
  }

 private:
  // Private, so code outside the class cannot delete the object or put it on the stack; its life
  // ends through Release.
  virtual ~namespace_item_menu() = default;
  // Starts at 1 for the creator, which is why context_menu_of hands out a new menu without calling
  // AddRef.
  std::atomic<ULONG> refs_{1};
  std::vector<BYTE> item_;  // the item's absolute list
};

// A list owned by the caller's scope.
struct owned_list {
  // Freed when the scope ends, so a list meant for the caller must be a clone or be kept
  // elsewhere. Pass the struct by reference, since a copy would free the same list again.
  PIDLIST_ABSOLUTE pidl = nullptr;
  ~owned_list() { ILFree(pidl); }
};

// The bytes of a file as a stream over a movable block of their own.
HRESULT file_stream(const std::wstring& path, REFIID riid, void** ppv) {
  // Sharing for writing as well is needed for the open to succeed while another handle has write
  // access to the file.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  LARGE_INTEGER size{};
  HRESULT hr = S_OK;
  HGLOBAL block = nullptr;
  // The limit of 0x7FFFFFFF bytes keeps the later cast to DWORD exact; a file of 2 GiB or more
  // gives E_FAIL.
  if (!GetFileSizeEx(file, &size) || size.QuadPart > 0x7FFFFFFF) {
    hr = E_FAIL;
  } else if (!(block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size.QuadPart)))) {
    hr = E_OUTOFMEMORY;
  } else if (size.QuadPart > 0) {
    void* data = GlobalLock(block);
    DWORD read = 0;
    if (!data || !ReadFile(file, data, static_cast<DWORD>(size.QuadPart), &read, nullptr)) hr = E_FAIL;
    if (data) GlobalUnlock(block);
  }
  CloseHandle(file);
  ATL::CComPtr<IStream> stream;
  // TRUE hands the block to the stream, which frees it on its last release. Until this call
  // succeeds the block still belongs to this function, hence the GlobalFree on the failure path.
  if (SUCCEEDED(hr)) hr = CreateStreamOnHGlobal(block, TRUE, &stream);
  if (FAILED(hr)) {
    GlobalFree(block);
    return hr;
  }
  return stream->QueryInterface(riid, ppv);
}

// One folder of the tree. list_ and name_ must describe the same place: list_ is the base for the
// absolute lists of children, while name_ chooses how to parse and enumerate. An empty name_ means
// the desktop.
class layer_folder final : public IShellFolder, public IPersistFolder2, public IPersistIDList {
 public:
  // The folder over an absolute list (copied) and its parsing name ("" for the desktop).
  layer_folder(PCIDLIST_ABSOLUTE list, std::wstring name) : name_(std::move(name)) { set_list(list); }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // COM compares objects by their IUnknown pointer, so that request must be answered through the
    // same base each time. IPersist is inherited twice, and the branch below settles on the
    // IPersistFolder2 side.
    if (riid == IID_IUnknown || riid == IID_IShellFolder) {
      *ppv = static_cast<IShellFolder*>(this);
    } else if (riid == win::iid_of<IPersist>() || riid == win::iid_of<IPersistFolder>() ||
               riid == IID_IPersistFolder2) {
      *ppv = static_cast<IPersistFolder2*>(this);
    } else if (riid == IID_IPersistIDList) {
      *ppv = static_cast<IPersistIDList*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // Works in absolute terms and then cuts: the name is completed to a full parsing name, turned
  // into an absolute list, and this folder's own items are dropped from the front. pdwAttributes
  // carries the wanted attributes in and those the item has out.
  STDMETHODIMP ParseDisplayName(HWND, IBindCtx* pbc, LPWSTR pszDisplayName, ULONG* pchEaten, PIDLIST_RELATIVE* ppidl,
                                ULONG* pdwAttributes) override {
    if (!ppidl) return E_POINTER;
    *ppidl = nullptr;
    if (!pszDisplayName || !*pszDisplayName) return E_INVALIDARG;
    std::wstring name = pszDisplayName;
    // Registered classes are tried on the desktop alone, because the helper matches names that
    // begin with the computer's. Once it returns true the name is claimed, and a failure in hr is
    // final.
    if (name_.empty()) {
      HRESULT hr = S_OK;
      if (parse_into_registered_class(pbc, name, ppidl, pdwAttributes, hr)) {
        if (SUCCEEDED(hr) && pchEaten) *pchEaten = static_cast<ULONG>(name.size());
        return hr;
      }
    }
    // Drives below the computer folder are named by their own paths.
    const bool drive_below_computer = name_ == win::shell::detail::k_computer && name.rfind(L"::", 0) != 0 &&
                                      name.rfind(L"\\\\?\\", 0) != 0;
    // Joins with a single backslash: "a" below "C:\" gives "C:\a", and "b" below "C:\a" gives
    // "C:\a\b". Below the computer, "C:\a" stays as it is, while names starting with "::" or
    // "\\?\" get the computer's name in front.
    if (!name_.empty() && !drive_below_computer) name = name_ + (name_.back() == L'\\' ? L"" : L"\\") + name;
    owned_list whole;
    HRESULT hr = win::shell::list_from_parsing_name(name, &whole.pidl);
    // Whatever part of the way is missing, the item is not there.
    if (hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (FAILED(hr)) return hr;
    PCUIDLIST_RELATIVE below = whole.pidl;
    // Steps over as many items as this folder's own list has: with 2 here and 4 in the whole list,
    // below stops at the third.
    for (UINT i = win::shell::item_count(list()); i > 0 && below; --i) below = ILGetNext(below);
    // Nothing left means the name led to this folder itself or to a place above it, so there is no
    // child to return.
    if (!below || below->mkid.cb == 0) return E_INVALIDARG;
    if (pdwAttributes) {
      // An item that parses but cannot be described still counts as a success, with its attributes
      // given as 0.
      item_facts facts;
      std::wstring parsed;
      win::shell::parsing_name_from_list(whole.pidl, parsed);
      *pdwAttributes = SUCCEEDED(win::shell::detail::describe(parsed, facts)) ? facts.attributes & *pdwAttributes : 0;
    }
    *ppidl = ILClone(below);
    if (!*ppidl) return E_OUTOFMEMORY;
    // Measured on the caller's text, because name may have been given a prefix above.
    if (pchEaten) *pchEaten = static_cast<ULONG>(std::wcslen(pszDisplayName));
    return S_OK;
  }
  STDMETHODIMP EnumObjects(HWND, SHCONTF grfFlags, IEnumIDList** ppenumIDList) override {
    if (!ppenumIDList) return E_POINTER;
    *ppenumIDList = nullptr;
    // With neither kind wanted, the answer is S_FALSE and a null enumerator, so a caller must
    // check for S_OK and not just SUCCEEDED.
    if (!(grfFlags & (SHCONTF_FOLDERS | SHCONTF_NONFOLDERS))) return S_FALSE;
    // The children are collected in full before the enumerator exists, so it walks a snapshot and
    // does not show later changes.
    std::vector<std::vector<BYTE>> children;
    HRESULT hr = S_OK;
    if (name_.empty()) {
      if (grfFlags & SHCONTF_FOLDERS) children.push_back(child_list(computer_item()));
    } else if (name_ == win::shell::detail::k_computer) {
      if (grfFlags & SHCONTF_FOLDERS) list_computer(children);
    } else if (name_.rfind(win::shell::detail::k_computer + std::wstring(L"\\\\\\?\\"), 0) == 0) {
      // Device folders are known by the computer's name followed by "\\\?\". This branch must come
      // before the next one, which would take such a name for a file path.
      hr = list_device(name_, grfFlags, children);
    } else {
      hr = list_file_system(name_, grfFlags, children);
    }
    if (FAILED(hr)) return hr;
    return win::shell::create_id_list_enumerator(std::move(children), ppenumIDList);
  }

  STDMETHODIMP BindToObject(PCUIDLIST_RELATIVE pidl, IBindCtx* pbc, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!pidl || pidl->mkid.cb == 0) return E_INVALIDARG;
    class_split split;
    // What follows a registered class item is in its server's own format, so this test must come
    // before the item is described.
    if (find_registered_class(pidl, split)) {
      ATL::CComPtr<IShellFolder> folder;
      HRESULT hr = win::shell::detail::bind_registered_class(split.clsid, split.head.pidl, pbc, nullptr, &folder);
      if (FAILED(hr)) return hr;
      // An empty tail means the class item itself is wanted, and its folder is already bound; an
      // empty list would name no child to bind.
      if (split.tail->mkid.cb == 0) return folder->QueryInterface(riid, ppv);
      return folder->BindToObject(split.tail, pbc, riid, ppv);
    }
    owned_list whole;
    item_facts facts;
    HRESULT hr = describe_below(pidl, facts, &whole.pidl);
    if (FAILED(hr)) return hr;
    const bool folder = facts.attributes & SFGAO_FOLDER;
    // Files can be bound as streams and nothing else, folders as anything but a stream.
    if (riid == win::iid_of<IStream>())
      return folder ? E_NOINTERFACE : file_stream(facts.parsing_name, riid, ppv);
    if (!folder) return E_NOINTERFACE;
    // The new folder copies the list, so whole may free its own. The first reference is released
    // after the query, which leaves the caller's reference or, if the query failed, destroys the
    // folder.
    auto* bound = new (std::nothrow) layer_folder(whole.pidl, facts.parsing_name);
    if (!bound) return E_OUTOFMEMORY;
    hr = bound->QueryInterface(riid, ppv);
    bound->Release();
    return hr;
  }
  STDMETHODIMP BindToStorage(PCUIDLIST_RELATIVE, IBindCtx*, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP CompareIDs(LONG_PTR, PCUIDLIST_RELATIVE pidl1, PCUIDLIST_RELATIVE pidl2) override {
    std::wstring name1, name2;
    HRESULT hr = name_below(pidl1, name1);
    if (SUCCEEDED(hr)) hr = name_below(pidl2, name2);
    if (FAILED(hr)) return hr;
    // Absolute parsing names are compared by character value, so case counts and "B" comes before
    // "a".
    const int order = name1.compare(name2);
    // The order travels in the low 16 bits of a success code: -1 becomes 0x0000FFFF. Without the
    // cast to USHORT it would be 0xFFFFFFFF and read as a failure.
    return static_cast<HRESULT>(static_cast<USHORT>(order < 0 ? -1 : order > 0 ? 1 : 0));
  }
  STDMETHODIMP CreateViewObject(HWND, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IShellView) return E_NOINTERFACE;
    // The layer's folders have no callback of their own: the view watches the folder itself.
    const SFV_CREATE create{sizeof(SFV_CREATE), this, nullptr, nullptr};
    ATL::CComPtr<IShellView> view;
    HRESULT hr = SHCreateShellFolderView(&create, &view);
    return FAILED(hr) ? hr : view->QueryInterface(riid, ppv);
  }
  STDMETHODIMP GetAttributesOf(UINT cidl, PCUITEMID_CHILD_ARRAY apidl, SFGAOF* rgfInOut) override {
    if (!rgfInOut) return E_POINTER;
    if (cidl > 0 && !apidl) return E_INVALIDARG;
    // Starts with the bits asked for and drops those an item lacks: a request of 0x7 over items
    // with 0x3 and 0x6 leaves 0x2. With no items the request comes back unchanged. The caller's
    // value is not written until each item has succeeded.
    SFGAOF common = *rgfInOut;
    for (UINT i = 0; i < cidl; ++i) {
      class_split split;
      // A class item with nothing after it is an item of this side, so it is described below like
      // any other; just what lies beneath it goes to the class's folder.
      if (find_registered_class(apidl[i], split) && split.tail->mkid.cb != 0) {
        ATL::CComPtr<IShellFolder> parent;
        PCUITEMID_CHILD last = nullptr;
        HRESULT hr = bind_parent_in_class(split, &parent, &last);
        if (SUCCEEDED(hr)) hr = parent->GetAttributesOf(1, &last, &common);
        if (FAILED(hr)) return hr;
        continue;
      }
      owned_list whole;
      item_facts facts;
      HRESULT hr = describe_below(apidl[i], facts, &whole.pidl);
      if (FAILED(hr)) return hr;
      common &= facts.attributes;
    }
    *rgfInOut = common;
    return S_OK;
  }
  STDMETHODIMP GetUIObjectOf(HWND owner, UINT cidl, PCUITEMID_CHILD_ARRAY apidl, REFIID riid, UINT* reserved,
                             void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (cidl > 0 && !apidl) return E_INVALIDARG;
    if (riid == IID_IContextMenu) return context_menu_of(owner, cidl, apidl, reserved, ppv);
    if (riid != IID_IDataObject) return E_NOINTERFACE;
    ATL::CComPtr<IDataObject> data;
    // The children are relative to this folder, so its absolute list goes along as their parent.
    HRESULT hr = CIDLData_CreateFromIDArray(list(), cidl, apidl, &data);
    if (FAILED(hr)) return hr;
    return data->QueryInterface(riid, ppv);
  }
  // Items below a class item an extension serves get that folder's menu; the layer's namespace
  // items its one-verb menu; other items the default menu.
  HRESULT context_menu_of(HWND owner, UINT cidl, PCUITEMID_CHILD_ARRAY apidl, UINT* reserved, void** ppv) {
    // Special menus exist for a single selection; two or more items get the default menu whatever
    // their kinds.
    if (cidl == 1) {
      class_split split;
      if (find_registered_class(apidl[0], split) && split.tail->mkid.cb != 0) {
        ATL::CComPtr<IShellFolder> parent;
        PCUITEMID_CHILD last = nullptr;
        HRESULT hr = bind_parent_in_class(split, &parent, &last);
        return FAILED(hr) ? hr : parent->GetUIObjectOf(owner, 1, &last, IID_IContextMenu, reserved, ppv);
      }
      // cb counts its own two bytes, so only a value above 2 means that abID[0] exists, and that
      // test must come before the read.
      if (apidl[0]->mkid.cb > 2 && apidl[0]->mkid.abID[0] == 0x33) {
        owned_list whole;
        whole.pidl = ILCombine(list(), apidl[0]);
        if (!whole.pidl) return E_OUTOFMEMORY;
        // The menu outlives this call and the list in whole, so it gets its own copy of the bytes,
        // terminator included.
        const auto* bytes = reinterpret_cast<const BYTE*>(whole.pidl);
        *ppv = static_cast<IContextMenu*>(new namespace_item_menu(std::vector<BYTE>(bytes, bytes + ILGetSize(whole.pidl))));
        return S_OK;
      }
    }
    ATL::CComPtr<IContextMenu> menu;
    HRESULT hr = CDefFolderMenu_Create2(list(), owner, cidl, apidl, this, nullptr, 0, nullptr, &menu);
    if (FAILED(hr)) return hr;
    *ppv = menu.Detach();
    return S_OK;
  }
  STDMETHODIMP GetDisplayNameOf(PCUITEMID_CHILD pidl, SHGDNF uFlags, STRRET* pName) override {
    if (!pName) return E_POINTER;
    class_split split;
    if (find_registered_class(pidl, split) && split.tail->mkid.cb != 0) {
      // Items below a class item are named by the class's folder holding them.
      ATL::CComPtr<IShellFolder> parent;
      PCUITEMID_CHILD last = nullptr;
      HRESULT hr = bind_parent_in_class(split, &parent, &last);
      return FAILED(hr) ? hr : parent->GetDisplayNameOf(last, uFlags, pName);
    }
    owned_list whole;
    item_facts facts;
    HRESULT hr = describe_below(pidl, facts, &whole.pidl);
    if (FAILED(hr)) return hr;
    LPWSTR text = nullptr;
    // The text is a task-allocator copy that passes to the caller through pName; StrRetToStrW can
    // take it over from there.
    hr = SHStrDupW(win::shell::detail::display_name(facts, uFlags).c_str(), &text);
    if (FAILED(hr)) return hr;
    pName->uType = STRRET_WSTR;
    pName->pOleStr = text;
    return S_OK;
  }
  STDMETHODIMP SetNameOf(HWND, PCUITEMID_CHILD, LPCWSTR, SHGDNF, PITEMID_CHILD* ppidlOut) override {
    if (ppidlOut) *ppidlOut = nullptr;
    return E_NOTIMPL;
  }

  STDMETHODIMP GetClassID(CLSID* pClassID) override {
    if (!pClassID) return E_POINTER;
    if (!name_.empty()) return E_NOTIMPL;
    *pClassID = CLSID_ShellDesktop;
    return S_OK;
  }
  STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE pidl) override { return SetIDList(pidl); }
  STDMETHODIMP GetCurFolder(PIDLIST_ABSOLUTE* ppidl) override { return GetIDList(ppidl); }
  STDMETHODIMP SetIDList(PCIDLIST_ABSOLUTE pidl) override {
    std::wstring name;
    // The name is worked out before anything is stored, so a list that cannot be read leaves list_
    // and name_ unchanged and still matching.
    if (!pidl || !win::shell::parsing_name_from_list(pidl, name)) return E_INVALIDARG;
    set_list(pidl);
    name_ = name;
    return S_OK;
  }
  STDMETHODIMP GetIDList(PIDLIST_ABSOLUTE* ppidl) override {
    if (!ppidl) return E_POINTER;
    *ppidl = ILClone(list());
    return *ppidl ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Points into list_ and is good until set_list replaces the bytes, so what is given to a caller
  // must be a clone.
  PCIDLIST_ABSOLUTE list() const { return reinterpret_cast<PCIDLIST_ABSOLUTE>(list_.data()); }
  void set_list(PCIDLIST_ABSOLUTE pidl) {
    const auto* from = reinterpret_cast<const BYTE*>(pidl);
    // ILGetSize counts the two-byte terminator too, so list_ is a complete list in itself.
    list_.assign(from, from + ILGetSize(pidl));
  }

  // An absolute list through a class item whose folder a registered in-process server gives, and
  // what follows that item (the folder's own items, which the layer never reads).
  struct class_split {
    CLSID clsid{};
    // The items from the desktop down to the class item, closed with a terminator of their own.
    owned_list head;
    // Must live as long as tail, which points into it.
    owned_list whole;
    PCUIDLIST_RELATIVE tail = nullptr;
  };
  // True when the first item is the computer and the second a class item that a registered server
  // provides. The walk stops there, so later items are not decoded. After false the split may be
  // partly filled and must not be used.
  bool find_registered_class(PCUIDLIST_RELATIVE pidl, class_split& split) const {
    if (!pidl) return false;
    split.whole.pidl = ILCombine(list(), pidl);
    if (!split.whole.pidl) return false;
    PCUIDLIST_RELATIVE at = split.whole.pidl;
    for (int level = 0; at->mkid.cb != 0 && level < 2; ++level, at = ILGetNext(at)) {
      win::shell::layer_item item;
      if (!win::shell::decode_item(&at->mkid, item)) return false;
      const auto wanted = level == 0 ? win::shell::layer_item::computer : win::shell::layer_item::class_item;
      if (item.kind != wanted) return false;
      if (level == 1) {
        // A class with a namespace hook stays on the ordinary path, even when a server is
        // registered for it as well.
        if (win::shell::detail::has_namespace_hook(item.clsid) ||
            !win::shell::detail::is_registered_class(item.clsid))
          return false;
        split.clsid = item.clsid;
        split.tail = ILGetNext(at);
        const auto head_bytes = static_cast<std::size_t>(reinterpret_cast<const BYTE*>(split.tail) -
                                                         reinterpret_cast<const BYTE*>(split.whole.pidl));
        // If the computer item takes 20 bytes and the class item 30, head_bytes is 50 and the
        // block 52: both items and the zero size that ends a list.
        split.head.pidl = static_cast<PIDLIST_ABSOLUTE>(CoTaskMemAlloc(head_bytes + sizeof(USHORT)));
        if (!split.head.pidl) return false;
        std::memcpy(split.head.pidl, split.whole.pidl, head_bytes);
        std::memset(reinterpret_cast<BYTE*>(split.head.pidl) + head_bytes, 0, sizeof(USHORT));
        return true;
      }
    }
    return false;
  }
  // The class's folder that holds the tail's last item, and that item.
  static HRESULT bind_parent_in_class(const class_split& split, IShellFolder** parent, PCUITEMID_CHILD* last) {
    ATL::CComPtr<IShellFolder> folder;
    // The folder is bound anew on each call. The item returned in last points into split.whole, so
    // it is good only while split lives.
    HRESULT hr = win::shell::detail::bind_registered_class(split.clsid, split.head.pidl, nullptr, nullptr, &folder);
    if (FAILED(hr)) return hr;
    *last = ILFindLastID(split.tail);
    // With one item in the tail, the class's folder is itself the parent. With a tail of a, b and
    // c, a clone cut down to a and b is bound, and c is the last item.
    if (*last == split.tail) {
      *parent = folder.Detach();
      return S_OK;
    }
    owned_list above;
    above.pidl = ILClone(split.tail);
    if (!above.pidl) return E_OUTOFMEMORY;
    ILRemoveLastID(above.pidl);
    return folder->BindToObject(above.pidl, nullptr, IID_IShellFolder, reinterpret_cast<void**>(parent));
  }
  // A desktop name of a registered class's item (computer + "\::{CLSID}" [+ "\rest"]): the class
  // item's list, and what the class's folder parses of the rest (handed over unchanged, with the
  // bind context), appended. False when the name is not of such a class.
  static bool parse_into_registered_class(IBindCtx* pbc, const std::wstring& name, PIDLIST_RELATIVE* ppidl,
                                          ULONG* pdwAttributes, HRESULT& hr) {
    const std::wstring computer = win::shell::detail::k_computer;
    // The 3 skips "\::", and the 38 below is the length of a GUID in braces: 32 digits, 4 hyphens
    // and 2 braces. The length test comes first so that the later substr and compare stay within
    // the name.
    const std::size_t guid_at = computer.size() + 3;
    if (name.size() < guid_at + 38 || !win::equal_ignoring_case(name.substr(0, computer.size()), computer) ||
        name.compare(computer.size(), 3, L"\\::") != 0)
      return false;
    CLSID clsid{};
    if (FAILED(CLSIDFromString(name.substr(guid_at, 38).c_str(), &clsid))) return false;
    // The same rule as in find_registered_class, so that names and ID lists agree on which classes
    // go to a server.
    if (win::shell::detail::has_namespace_hook(clsid) || !win::shell::detail::is_registered_class(clsid)) return false;
    std::wstring rest = name.substr(guid_at + 38);
    // Text right after the closing brace makes this some other name. A lone trailing backslash
    // leaves an empty rest, which means the class item itself.
    if (!rest.empty() && rest[0] != L'\\') return false;
    if (!rest.empty()) rest.erase(0, 1);
    const std::vector<BYTE> head = win::shell::detail::class_item_list(clsid);
    const auto* head_list = reinterpret_cast<PCIDLIST_ABSOLUTE>(head.data());
    if (rest.empty()) {
      if (pdwAttributes) *pdwAttributes = win::shell::detail::registered_class_attributes(clsid, head_list, *pdwAttributes);
      *ppidl = ILClone(head_list);
      hr = *ppidl ? S_OK : E_OUTOFMEMORY;
      return true;
    }
    ATL::CComPtr<IShellFolder> folder;
    hr = win::shell::detail::bind_registered_class(clsid, head_list, pbc, nullptr, &folder);
    // The name belongs to the class by now, so a failure is reported as true with hr set; false
    // would send the name on to the layer's own parser.
    if (FAILED(hr)) return true;
    owned_list child;
    ULONG eaten = 0;
    hr = folder->ParseDisplayName(nullptr, pbc, rest.data(), &eaten, &child.pidl, pdwAttributes);
    if (FAILED(hr)) return true;
    *ppidl = ILCombine(head_list, child.pidl);
    hr = *ppidl ? S_OK : E_OUTOFMEMORY;
    return true;
  }

  static win::shell::layer_item computer_item() {
    win::shell::layer_item item;
    item.kind = win::shell::layer_item::computer;
    item.clsid = CLSID_MyComputer;
    return item;
  }
  static std::vector<BYTE> child_list(const win::shell::layer_item& item) {
    std::vector<BYTE> list = win::shell::encode_item(item);
    // Two zero bytes end an ID list, and create_id_list_enumerator refuses a child without them.
    list.insert(list.end(), {0, 0});
    return list;
  }
  // The drive table's lettered drives, then the namespaces registered below the computer.
  static void list_computer(std::vector<std::vector<BYTE>>& children) {
    for (const win::drive_info& drive : win::drives()) {
      if (drive.is_share()) continue;
      win::shell::layer_item item;
      item.kind = win::shell::layer_item::drive;
      item.text = drive.root();
      children.push_back(child_list(item));
    }
    // Attached devices come between the drives and the registered classes, and the enumerator
    // keeps this order.
    for (const std::wstring& id : win::devices::attached()) {
      win::shell::layer_item item;
      item.kind = win::shell::layer_item::device;
      item.text = id;
      children.push_back(child_list(item));
    }
    HKEY key = nullptr;
    // Without this key the drives and devices collected so far are the whole result.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
      return;
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
      // Set again on each round, because the call overwrites it with the length of the name it
      // returned.
      DWORD chars = 256;
      if (RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      win::shell::layer_item item;
      item.kind = win::shell::layer_item::class_item;
      // Subkeys not named by a CLSID are passed over, as are classes below with neither a hook nor
      // a registered server.
      if (FAILED(CLSIDFromString(name, &item.clsid))) continue;
      if (!win::shell::detail::has_namespace_hook(item.clsid) && !win::shell::detail::is_registered_class(item.clsid))
        continue;
      children.push_back(child_list(item));
    }
    RegCloseKey(key);
  }
  // The objects of a device folder (the device, a storage or a folder), as device object items.
  static HRESULT list_device(const std::wstring& folder, SHCONTF flags, std::vector<std::vector<BYTE>>& children) {
    item_facts facts;
    HRESULT hr = win::shell::detail::describe(folder, facts);
    if (FAILED(hr)) return hr;
    // The last object on the way is the folder being listed; with none, the folder is the device
    // itself and the listing starts at its root object.
    const std::wstring parent = facts.device_objects.empty() ? WPD_DEVICE_OBJECT_ID : facts.device_objects.back().first;
    std::vector<win::devices::detail::object_summary> objects;
    hr = win::devices::detail::list_objects(facts.device_id, parent, &objects);
    if (FAILED(hr)) return hr;
    for (const auto& object : objects) {
      if (!(flags & (object.folder ? SHCONTF_FOLDERS : SHCONTF_NONFOLDERS))) continue;
      win::shell::layer_item item;
      item.kind = win::shell::layer_item::device_object;
      item.text = object.id;
      item.name = object.name;
      children.push_back(child_list(item));
    }
    return S_OK;
  }
  // What FindFirstFileW lists in the folder, as folder and file items.
  static HRESULT list_file_system(const std::wstring& folder, SHCONTF flags,
                                  std::vector<std::vector<BYTE>>& children) {
    // folder must not be empty, as back() is read; EnumObjects deals with the desktop's empty name
    // before it gets here. "C:\" gives "C:\*" and "C:\a" gives "C:\a\*".
    const std::wstring pattern = folder + (folder.back() == L'\\' ? L"*" : L"\\*");
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // Finding no entries is an empty folder and not a failure; other errors go to the caller.
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES ? S_OK : HRESULT_FROM_WIN32(error);
    }
    do {
      const std::wstring name = found.cFileName;
      // Without this a folder would list itself and its parent among its children.
      if (name == L"." || name == L"..") continue;
      const bool is_folder = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
      if (!(flags & (is_folder ? SHCONTF_FOLDERS : SHCONTF_NONFOLDERS))) continue;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) && !(flags & SHCONTF_INCLUDEHIDDEN)) continue;
      win::shell::layer_item item;
      item.kind = is_folder ? win::shell::layer_item::folder : win::shell::layer_item::file;
      item.attributes = found.dwFileAttributes;
      // Joins the two halves of the size: high 1 and low 5 give 4294967301 bytes.
      item.size = (static_cast<ULONGLONG>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
      item.write_time = found.ftLastWriteTime;
      item.text = name;
      children.push_back(child_list(item));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return S_OK;
  }

  HRESULT name_below(PCUIDLIST_RELATIVE pidl, std::wstring& name) const {
    if (!pidl) return E_INVALIDARG;
    owned_list whole;
    whole.pidl = ILCombine(list(), pidl);
    if (!whole.pidl) return E_OUTOFMEMORY;
    return win::shell::parsing_name_from_list(whole.pidl, name) ? S_OK : E_INVALIDARG;
  }
  // What the item below this folder is, with its absolute list.
  HRESULT describe_below(PCUIDLIST_RELATIVE pidl, item_facts& facts, PIDLIST_ABSOLUTE* whole) const {
    if (!pidl) return E_INVALIDARG;
    *whole = ILCombine(list(), pidl);
    // From here the list is the caller's to free, even if a later step fails, so callers pass the
    // pointer inside an owned_list.
    if (!*whole) return E_OUTOFMEMORY;
    std::wstring name;
    // An empty name is the desktop, which is not below any folder.
    if (!win::shell::parsing_name_from_list(*whole, name) || name.empty()) return E_INVALIDARG;
    return win::shell::detail::describe(name, facts);
  }

  std::atomic<ULONG> refs_{1};
  std::vector<BYTE> list_;
  std::wstring name_;
};

// Walks a fixed set of children. Clones share one read-only vector and have their own position, so
// moving one does not move another, and the vector lasts until its last user is gone.
class id_list_enumerator final : public win::shell::detail::association_object<IEnumIDList> {
 public:
  explicit id_list_enumerator(std::shared_ptr<const std::vector<std::vector<BYTE>>> children, std::size_t at = 0)
      : children_(std::move(children)), at_(at) {}

  STDMETHODIMP Next(ULONG celt, PITEMID_CHILD* rgelt, ULONG* pceltFetched) override {
    if (pceltFetched) *pceltFetched = 0;
    // The count may be left out for a single item only, where S_OK or S_FALSE already tells it.
    if (!rgelt || (celt > 1 && !pceltFetched)) return E_INVALIDARG;
    ULONG fetched = 0;
    while (fetched < celt && at_ < children_->size()) {
      rgelt[fetched] = ILClone(reinterpret_cast<PCUITEMID_CHILD>((*children_)[at_].data()));
      if (!rgelt[fetched]) {
        // The count reported is 0, so the caller would not free the clones made so far.
        for (ULONG i = 0; i < fetched; ++i) ILFree(rgelt[i]);
        return E_OUTOFMEMORY;
      }
      ++fetched;
      ++at_;
    }
    if (pceltFetched) *pceltFetched = fetched;
    // With 3 children and the position at 2, a request for 5 returns 1 item and S_FALSE. A request
    // for 0 is met at once with S_OK.
    return fetched == celt ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG celt) override {
    const std::size_t left = children_->size() - at_;
    // Stops at the end: with 3 children and the position at 1, skipping 5 moves to 3 and gives
    // S_FALSE.
    at_ += std::min<std::size_t>(celt, left);
    return celt <= left ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    at_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumIDList** ppenum) override {
    if (!ppenum) return E_POINTER;
    *ppenum = new (std::nothrow) id_list_enumerator(children_, at_);
    return *ppenum ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::shared_ptr<const std::vector<std::vector<BYTE>>> children_;
  std::size_t at_;
};

}  // namespace

HRESULT SHGetDesktopFolder(IShellFolder** ppshf) {
  if (!ppshf) return E_POINTER;
  // A list without items is just its two-byte zero size. A local is enough, as the folder copies
  // the bytes.
  const USHORT empty = 0;
  *ppshf = new (std::nothrow) layer_folder(reinterpret_cast<PCIDLIST_ABSOLUTE>(&empty), L"");
  return *ppshf ? S_OK : E_OUTOFMEMORY;
}

HRESULT SHParseDisplayName(LPCWSTR pszName, IBindCtx* pbc, PIDLIST_ABSOLUTE* ppidl, SFGAOF sfgaoIn,
                           SFGAOF* psfgaoOut) {
  if (!ppidl) return E_POINTER;
  *ppidl = nullptr;
  if (!pszName) return E_INVALIDARG;
  ATL::CComPtr<IShellFolder> desktop;
  HRESULT hr = SHGetDesktopFolder(&desktop);
  if (FAILED(hr)) return hr;
  // ParseDisplayName takes a writable string, so it gets a copy and not the caller's constant
  // text.
  std::wstring name = pszName;
  // Serves as the request going in and the answer coming out; psfgaoOut is written on success
  // only.
  ULONG attributes = sfgaoIn;
  hr = desktop->ParseDisplayName(nullptr, pbc, name.data(), nullptr, ppidl, psfgaoOut ? &attributes : nullptr);
  if (SUCCEEDED(hr) && psfgaoOut) *psfgaoOut = attributes;
  return hr;
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath) {
  if (!pszPath) return FALSE;
  // Set before any check that can fail, so that each later FALSE leaves an empty string.
  pszPath[0] = L'\0';
  std::wstring name;
  win::shell::layer_item last;
  // The null test must stay first, since the later parts read through pidl. The desktop's empty
  // list is refused, as it has no last item to decode.
  if (!pidl || !win::shell::parsing_name_from_list(pidl, name) || pidl->mkid.cb == 0 ||
      !win::shell::decode_item(&ILFindLastID(pidl)->mkid, last))
    return FALSE;
  // Other kinds, such as the computer, a class item or a device object, have a parsing name but no
  // file system path.
  if (last.kind != win::shell::layer_item::drive && last.kind != win::shell::layer_item::share &&
      last.kind != win::shell::layer_item::folder && last.kind != win::shell::layer_item::file)
    return FALSE;
  // The caller's buffer is taken to hold MAX_PATH (260) characters, so the longest path that fits
  // is 259 and its terminator.
  if (name.size() >= MAX_PATH) return FALSE;
  std::wmemcpy(pszPath, name.c_str(), name.size() + 1);
  return TRUE;
}

HRESULT SHBindToParent(PCIDLIST_ABSOLUTE pidl, REFIID riid, void** ppv, PCUITEMID_CHILD* ppidlLast) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (ppidlLast) *ppidlLast = nullptr;
  if (!pidl || pidl->mkid.cb == 0) return E_INVALIDARG;
  ATL::CComPtr<IShellFolder> desktop;
  HRESULT hr = SHGetDesktopFolder(&desktop);
  if (FAILED(hr)) return hr;
  owned_list parent;
  parent.pidl = ILClone(pidl);
  if (!parent.pidl) return E_OUTOFMEMORY;
  ILRemoveLastID(parent.pidl);
  // A list of one item has the desktop as its parent; that is queried directly, because
  // BindToObject refuses an empty list.
  hr = parent.pidl->mkid.cb == 0 ? desktop->QueryInterface(riid, ppv)
                                 : desktop->BindToObject(parent.pidl, nullptr, riid, ppv);
  // Points into the caller's own pidl, not into the clone: it must not be freed and is good only
  // while pidl lives.
  if (SUCCEEDED(hr) && ppidlLast) *ppidlLast = ILFindLastID(pidl);
  return hr;
}

HRESULT StrRetToStrW(STRRET* pstr, PCUITEMID_CHILD pidl, LPWSTR* ppsz) {
  if (!ppsz) return E_INVALIDARG;
  *ppsz = nullptr;
  if (!pstr) return E_INVALIDARG;
  switch (pstr->uType) {
    case STRRET_WSTR:
      *ppsz = pstr->pOleStr;
      // The string changes owner without being copied. Clearing the field keeps a later cleanup of
      // the record from freeing it too.
      pstr->pOleStr = nullptr;
      return *ppsz ? S_OK : E_INVALIDARG;
    case STRRET_CSTR:
      // The text may fill cStr with no terminator, so the length is bounded by MAX_PATH before it
      // is converted.
      return SHStrDupW(win::utf8_to_wide(std::string(pstr->cStr, strnlen(pstr->cStr, MAX_PATH))).c_str(), ppsz);
    case STRRET_OFFSET:
      if (!pidl) return E_INVALIDARG;
      // The offset counts bytes from the start of pidl, and the text there must end in a null.
      return SHStrDupW(win::utf8_to_wide(reinterpret_cast<const char*>(pidl) + pstr->uOffset).c_str(), ppsz);
    default:
      return E_INVALIDARG;
  }
}

HRESULT SHOpenFolderAndSelectItems(PCIDLIST_ABSOLUTE pidlFolder, UINT cidl, PCUITEMID_CHILD_ARRAY apidl,
                                   DWORD dwFlags) {
  if (!pidlFolder || (cidl > 0 && !apidl)) return E_INVALIDARG;
  win::shell::folder_opening opening{win::shell::parsing_name_of(pidlFolder), {}, dwFlags};
  for (UINT i = 0; i < cidl; ++i) {
    std::wstring name;
    // Each item is first read as an absolute list; if that fails, it is taken as a child and
    // joined to the folder's list.
    if (!win::shell::parsing_name_from_list(apidl[i], name)) {
      owned_list whole;
      whole.pidl = ILCombine(pidlFolder, apidl[i]);
      name = win::shell::parsing_name_of(whole.pidl);
    }
    opening.children.push_back(name);
  }
  // Taken after the names are worked out, so the lock covers just the append.
  std::lock_guard guard(openings_lock());
  openings().push_back(std::move(opening));
  return S_OK;
}

namespace win::shell {

HRESULT create_id_list_enumerator(std::vector<std::vector<BYTE>> children, IEnumIDList** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Each child must end in its terminator within its own bytes.
  for (const auto& child : children) {
    // Follows the item sizes: in a 7-byte child with an item of 5, at goes from 0 to 5, finds size
    // 0 and stops, and 5 + 2 fits. Without the last two bytes, or with a size running past the
    // end, at + 2 exceeds the child and it is refused.
    std::size_t at = 0;
    for (USHORT size = 0; at + 2 <= child.size(); at += size) {
      std::memcpy(&size, child.data() + at, 2);
      if (size < 2) break;
    }
    if (at + 2 > child.size()) return E_INVALIDARG;
  }
  auto shared = std::make_shared<const std::vector<std::vector<BYTE>>>(std::move(children));
  *out = new (std::nothrow) id_list_enumerator(std::move(shared));
  return *out ? S_OK : E_OUTOFMEMORY;
}

std::wstring parsing_name_of(LPCITEMIDLIST pidl) {
  std::wstring name;
  // A list that cannot be read gives an empty string, the same as the desktop's name, so callers
  // that must tell them apart need parsing_name_from_list.
  return parsing_name_from_list(pidl, name) ? name : std::wstring();
}

std::vector<folder_opening> recorded_folder_openings() {
  std::lock_guard guard(openings_lock());
  // The copy is made while the lock is held, so the caller can read it freely afterwards.
  return openings();
}

void reset_folder_openings() {
  std::lock_guard guard(openings_lock());
  openings().clear();
}

}  // namespace win::shell
