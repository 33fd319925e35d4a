// The default folder view: a window of its own that lists the folder, follows the change
// notifications its callback asks for, and keeps a selection.
#include "platform/shell/view/default_view.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/core/last_error.h"
#include "platform/ui/core/window.h"
#include "platform/ui/queue/queue.h"

namespace {

// Runs a folder view as a COM object tied to a window. Creating the window stores the view's
// pointer in it, registers for change notifications and lists the folder into items_. Each
// notification comes back through the window procedure and lists the folder afresh. Selection,
// focus and editing are held as indexes into that listing, so every listing resets them. Callback
// questions, notifications and listings are also reported to one observer shared by the process.
constexpr wchar_t k_view_class[] = L"SHELLDLL_DefView";
// The message the view's registration posts to its window.
constexpr UINT k_notify_message = WM_USER + 0x11;

std::mutex& observer_lock() {
  static std::mutex m;
  return m;
}

// Read and replaced only under observer_lock. Being a local static, it is built on first use,
// whatever order static objects start in.
std::function<void(const win::shell::view_event&)>& observer() {
  static std::function<void(const win::shell::view_event&)> the;
  return the;
}

void tell(const win::shell::view_event& event) {
  // The function is copied under the lock but called outside it, so an observer may itself replace
  // the observer or set off another event without deadlock. A replaced observer can therefore
  // still get a call that had already begun.
  std::function<void(const win::shell::view_event&)> copy;
  {
    std::lock_guard guard(observer_lock());
    copy = observer();
  }
  if (copy) copy(event);
}

// Declared ahead because the class registration needs its address, while its body needs the
// complete default_view.
LRESULT view_procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

void register_view_class() {
  static std::once_flag once;
  // The class is registered once per process, even when views start on several threads. Failure is
  // not reported here; it shows as CreateWindowExW failing.
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = view_procedure;
    wc.lpszClassName = k_view_class;
    RegisterClassExW(&wc);
  });
}

class default_view final : public IShellView2, public IFolderView, public IServiceProvider {
 public:
  default_view(IShellFolder* folder, IShellFolderViewCB* callback) : folder_(folder), callback_(callback) {}
  // The window holds a raw pointer to the view, so it must not outlive it.
  ~default_view() { DestroyViewWindow(); }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // IUnknown is answered through the IShellView2 base each time: there are three bases with an
    // IUnknown, and COM identity needs one fixed pointer.
    if (riid == IID_IUnknown || riid == IID_IShellView || riid == IID_IShellView2 ||
        riid == win::iid_of<IOleWindow>()) {
      *ppv = static_cast<IShellView2*>(this);
    } else if (riid == IID_IServiceProvider) {
      *ppv = static_cast<IServiceProvider*>(this);
    } else if (riid == IID_IFolderView) {
      *ppv = static_cast<IFolderView*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // Kept in a local because refs_ is gone after delete this.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IOleWindow
  STDMETHODIMP GetWindow(HWND* phwnd) override {
    if (!phwnd) return E_POINTER;
    *phwnd = hwnd_;
    // Fails before CreateViewWindow and again after DestroyViewWindow.
    return hwnd_ ? S_OK : E_FAIL;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IShellView
  STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }
  STDMETHODIMP EnableModeless(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP UIActivate(UINT) override { return S_OK; }
  STDMETHODIMP Refresh() override {
    // The callback hears 1 before the listing and 0 after it, so it can bracket its own work.
    send(win::shell::k_view_refresh_message, 1, 0);
    fill();
    send(win::shell::k_view_refresh_message, 0, 0);
    return S_OK;
  }
  STDMETHODIMP CreateViewWindow(IShellView*, LPCFOLDERSETTINGS pfs, IShellBrowser* psb, RECT* prcView,
                                HWND* phWnd) override {
    if (!phWnd) return E_POINTER;
    *phWnd = nullptr;
    // One window at a time; after DestroyViewWindow a new one may be created.
    if (hwnd_) return E_UNEXPECTED;
    if (pfs) settings_ = *pfs;
    register_view_class();
    HWND parent = nullptr;
    // Without a browser, or when it has no window to give, parent stays null and the view becomes
    // a popup.
    if (psb) psb->GetWindow(&parent);
    RECT area = prcView ? *prcView : RECT{0, 0, 0, 0};
    // The rectangle holds edges but the call wants a width and height: 10, 20, 110, 220 gives 100
    // by 200 at 10, 20. Without WS_VISIBLE the window starts hidden.
    hwnd_ = CreateWindowExW(0, k_view_class, L"", parent ? WS_CHILD : WS_POPUP, area.left, area.top,
                            area.right - area.left, area.bottom - area.top, parent, nullptr, nullptr, nullptr);
    if (!hwnd_) return HRESULT_FROM_WIN32(GetLastError());
    // From here on the window procedure finds the view; before it, a notification would only be
    // freed.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Registered before the listing, so that a change made while fill runs still brings a
    // notification. The other order could miss it.
    watch();
    DWORD zone = 0;
    send(SFVM_GETZONE, 0, reinterpret_cast<LPARAM>(&zone));
    ATL::CComPtr<IFolderViewSettings> settings;
    if (callback_ &&
        SUCCEEDED(callback_->QueryInterface(IID_IFolderViewSettings, reinterpret_cast<void**>(&settings)))) {
      FOLDERFLAGS mask = 0, flags = 0;
      // Only the bits named in the mask count: flags 5 with mask 4 gives 4.
      if (SUCCEEDED(settings->GetFolderFlags(&mask, &flags))) folder_flags_ = flags & mask;
    }
    fill();
    *phWnd = hwnd_;
    return S_OK;
  }
  // Can be called repeatedly, as the destructor does after a host already has: each handle is
  // cleared once released.
  STDMETHODIMP DestroyViewWindow() override {
    // Ends the registration first, so nothing more is posted to a window about to go.
    if (registration_) SHChangeNotifyDeregister(registration_);
    registration_ = 0;
    if (hwnd_) {
      // Cuts the link before destroying the window. From the destructor the count is already 0,
      // and a message reaching the view would take it to 1 and back, deleting it twice.
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      DestroyWindow(hwnd_);
    }
    hwnd_ = nullptr;
    return S_OK;
  }
  STDMETHODIMP GetCurrentInfo(FOLDERSETTINGS* pfs) override {
    if (!pfs) return E_POINTER;
    *pfs = settings_;
    return S_OK;
  }
  STDMETHODIMP AddPropertySheetPages(DWORD, LPFNSVADDPROPSHEETPAGE, LPARAM) override { return E_NOTIMPL; }
  STDMETHODIMP SaveViewState() override { return S_OK; }
  STDMETHODIMP SelectItem(PCUITEMID_CHILD pidlItem, UINT uFlags) override {
    int index = index_of(pidlItem);
    // An item made just now is announced by a posted notification the view has not read yet.
    if (index < 0 && hwnd_) {
      // Listing again drops the earlier selection, focus and edit mark, even if the item is still
      // not found.
      fill();
      index = index_of(pidlItem);
    }
    return index < 0 ? E_INVALIDARG : select(index, uFlags);
  }
  STDMETHODIMP GetItemObject(UINT, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }

  // IShellView2
  STDMETHODIMP GetView(GUID*, ULONG) override { return E_NOTIMPL; }
  STDMETHODIMP CreateViewWindow2(void*) override { return E_NOTIMPL; }
  STDMETHODIMP HandleRename(PCUITEMID_CHILD) override { return E_NOTIMPL; }
  STDMETHODIMP SelectAndPositionItem(PCUITEMID_CHILD pidlItem, UINT uFlags, POINT*) override {
    return SelectItem(pidlItem, uFlags);
  }

  // IServiceProvider
  STDMETHODIMP QueryService(REFGUID service, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The view offers itself as the only service; which of its interfaces comes back is then up to
    // QueryInterface.
    if (service != SID_SFolderView) return E_NOINTERFACE;
    return QueryInterface(riid, ppv);
  }

  // IFolderView
  STDMETHODIMP GetCurrentViewMode(UINT* pViewMode) override {
    if (!pViewMode) return E_POINTER;
    *pViewMode = settings_.ViewMode;
    return S_OK;
  }
  STDMETHODIMP SetCurrentViewMode(UINT ViewMode) override {
    // Only remembered, for GetCurrentViewMode and GetCurrentInfo; the window is not redrawn.
    settings_.ViewMode = ViewMode;
    return S_OK;
  }
  STDMETHODIMP GetFolder(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    return folder_->QueryInterface(riid, ppv);
  }
  STDMETHODIMP Item(int iItemIndex, PITEMID_CHILD* ppidl) override {
    if (!ppidl) return E_POINTER;
    *ppidl = nullptr;
    if (iItemIndex < 0 || static_cast<std::size_t>(iItemIndex) >= items_.size()) return E_INVALIDARG;
    *ppidl = ILClone(reinterpret_cast<PCUITEMID_CHILD>(items_[static_cast<std::size_t>(iItemIndex)].data()));
    // The caller gets its own clone, to free with ILFree, which stays valid when the next listing
    // replaces items_.
    return *ppidl ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP ItemCount(UINT uFlags, int* pcItems) override {
    // Only the SVGIO_SELECTION bit matters; without it the whole listing is counted.
    if (!pcItems) return E_POINTER;
    *pcItems = static_cast<int>((uFlags & SVGIO_SELECTION) ? selected_.size() : items_.size());
    return S_OK;
  }
  STDMETHODIMP Items(UINT, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetSelectionMarkedItem(int* piItem) override {
    if (!piItem) return E_POINTER;
    *piItem = editing_;
    // With no such item the index is -1 and the answer S_FALSE, which SUCCEEDED accepts, so
    // callers must test for it. GetFocusedItem does the same.
    return editing_ < 0 ? S_FALSE : S_OK;
  }
  STDMETHODIMP GetFocusedItem(int* piItem) override {
    if (!piItem) return E_POINTER;
    *piItem = focused_;
    return focused_ < 0 ? S_FALSE : S_OK;
  }
  STDMETHODIMP GetItemPosition(PCUITEMID_CHILD, POINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetSpacing(POINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetDefaultSpacing(POINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetAutoArrange() override { return S_FALSE; }
  STDMETHODIMP SelectItem(int iItem, DWORD dwFlags) override {
    if (iItem < 0 || static_cast<std::size_t>(iItem) >= items_.size()) return E_INVALIDARG;
    return select(iItem, dwFlags);
  }
  STDMETHODIMP SelectAndPositionItems(UINT, PCUITEMID_CHILD_ARRAY, POINT*, DWORD) override { return E_NOTIMPL; }

  // A notification posted to the view's window: the folder is listed again.
  void notified(WPARAM handle, LPARAM process) {
    PIDLIST_ABSOLUTE* lists = nullptr;
    LONG event = 0;
    HANDLE lock = SHChangeNotification_Lock(reinterpret_cast<HANDLE>(handle), static_cast<DWORD>(process), &lists,
                                            &event);
    if (!lock) return;
    // Unlocked before the observer and the folder are called, so the notification's memory is not
    // held meanwhile. Only the event number, already copied out, is used afterwards.
    SHChangeNotification_Unlock(lock);
    win::shell::view_event told{win::shell::view_event::notified};
    told.event = event;
    tell(told);
    // Whatever the event was, the whole folder is read again, and the selection is lost with it.
    fill();
  }

 private:
  // The way messages reach the callback, so that the observer sees each one with its answer.
  // Without a callback the answer is E_NOTIMPL and the observer hears nothing.
  HRESULT send(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!callback_) return E_NOTIMPL;
    const HRESULT answer = callback_->MessageSFVCB(message, wParam, lParam);
    win::shell::view_event told{win::shell::view_event::callback};
    told.message = message;
    told.wparam = wParam;
    told.answer = answer;
    // For this message the parameters are addresses of locals in watch, so the observer is given
    // the list and event mask the callback stored there instead.
    if (message == SFVM_GETNOTIFY) {
      told.wparam = *reinterpret_cast<PCIDLIST_ABSOLUTE*>(wParam) ? reinterpret_cast<WPARAM>(
                                                                        *reinterpret_cast<PCIDLIST_ABSOLUTE*>(wParam))
                                                                  : 0;
      told.lparam = *reinterpret_cast<LONG*>(lParam);
    }
    tell(told);
    return answer;
  }

  // Registers for what the callback names (its list stays its own: the registration copies it),
  // else for the folder's own list and every event.
  void watch() {
    PCIDLIST_ABSOLUTE list = nullptr;
    LONG events = 0;
    // Holds the fallback list until SHChangeNotifyRegister has copied it; it must live to the end
    // of the function.
    std::vector<BYTE> own;
    // Only S_OK with a list counts. A callback that gives a list but no events does not lead to
    // the fallback: the check for zero events below then leaves the view unregistered.
    if (send(SFVM_GETNOTIFY, reinterpret_cast<WPARAM>(&list), reinterpret_cast<LPARAM>(&events)) != S_OK || !list) {
      list = nullptr;
      ATL::CComPtr<IPersistFolder2> persist;
      PIDLIST_ABSOLUTE current = nullptr;
      if (SUCCEEDED(folder_->QueryInterface(IID_IPersistFolder2, reinterpret_cast<void**>(&persist))) &&
          SUCCEEDED(persist->GetCurFolder(&current)) && current) {
        const auto* bytes = reinterpret_cast<const BYTE*>(current);
        // ILGetSize includes the closing zero, so the copy is a complete list and the original can
        // be freed at once.
        own.assign(bytes, bytes + ILGetSize(current));
        ILFree(current);
        list = reinterpret_cast<PCIDLIST_ABSOLUTE>(own.data());
        events = SHCNE_ALLEVENTS;
      }
    }
    // Unregistered, the view lists anew only on Refresh or when SelectItem misses an item.
    if (!list || events == 0) return;
    // FALSE means not recursive: changes deeper in subfolders are not asked for.
    const SHChangeNotifyEntry entry{list, FALSE};
    // With SHCNRF_NewDelivery the message carries the handle and process id that
    // SHChangeNotification_Lock takes in notified.
    registration_ = SHChangeNotifyRegister(hwnd_, SHCNRF_ShellLevel | SHCNRF_InterruptLevel | SHCNRF_NewDelivery,
                                           events, k_notify_message, 1, &entry);
  }

  void fill() {
    // The old state goes first, as its indexes mean nothing in a new listing. If the folder cannot
    // be listed, the view is left empty and the observer is told 0 items.
    items_.clear();
    selected_.clear();
    editing_ = focused_ = -1;
    ATL::CComPtr<IEnumIDList> children;
    // Compared with S_OK because S_FALSE is also a success code, and a folder may use it to say it
    // has no enumerator.
    if (folder_->EnumObjects(hwnd_, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &children) == S_OK && children) {
      PITEMID_CHILD child = nullptr;
      ULONG fetched = 0;
      while (children->Next(1, &child, &fetched) == S_OK && fetched == 1) {
        const auto* bytes = reinterpret_cast<const BYTE*>(child);
        // The bytes are copied before the child is freed; the position in items_ becomes the
        // item's index.
        items_.emplace_back(bytes, bytes + ILGetSize(child));
        ILFree(child);
      }
    }
    win::shell::view_event told{win::shell::view_event::listed};
    told.items = static_cast<int>(items_.size());
    tell(told);
  }

  // Asks the folder to compare instead of matching bytes, since two lists for one item may differ
  // in content. The first match wins; -1 for null or no match.
  int index_of(PCUITEMID_CHILD pidl) const {
    if (!pidl) return -1;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      const auto* item = reinterpret_cast<PCUITEMID_CHILD>(items_[i].data());
      const HRESULT order = folder_->CompareIDs(0, item, pidl);
      // The order is in the low 16 bits of a successful HRESULT: 0 is equal, while -1 arrives as
      // 0xFFFF. A failed comparison counts as no match.
      if (SUCCEEDED(order) && (order & 0xFFFF) == 0) return static_cast<int>(i);
    }
    return -1;
  }

  HRESULT select(int index, UINT flags) {
    // Comes before the insertion, which it would otherwise undo.
    if (flags & SVSI_DESELECTOTHERS) {
      selected_.clear();
      editing_ = -1;
    }
    // SVSI_DESELECT is 0 and cannot be tested as a bit, so a call with neither SVSI_SELECT nor
    // SVSI_DESELECTOTHERS means taking the item out.
    if (flags & SVSI_SELECT) selected_.insert(index);
    else if (!(flags & SVSI_DESELECTOTHERS)) selected_.erase(index);
    // SVSI_EDIT is 3 and contains the SVSI_SELECT bit, so all its bits are compared; a plain
    // select, 1 & 3 = 1, must not start an edit.
    if ((flags & SVSI_EDIT) == SVSI_EDIT) editing_ = index;
    if (flags & SVSI_FOCUSED) focused_ = index;
    return S_OK;
  }

  // Starts at 1, the reference SHCreateShellFolderView hands to its caller.
  std::atomic<ULONG> refs_{1};
  ATL::CComPtr<IShellFolder> folder_;
  // May be null: a view without a callback works, with watch falling back to the folder's own
  // list.
  ATL::CComPtr<IShellFolderViewCB> callback_;
  HWND hwnd_ = nullptr;
  ULONG registration_ = 0;
  FOLDERSETTINGS settings_{};
  FOLDERFLAGS folder_flags_ = 0;
  std::vector<std::vector<BYTE>> items_;
  // Indexes into items_; as a set, selecting an item twice still counts it once.
  std::set<int> selected_;
  int editing_ = -1;
  int focused_ = -1;
};

LRESULT view_procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == k_notify_message) {
    auto* view = reinterpret_cast<default_view*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (view) {
      // The observer or the folder may release the view's last outside reference during notified;
      // this one keeps it alive until the call returns.
      view->AddRef();
      view->notified(wParam, lParam);
      view->Release();
    } else {
      // The view went before the notification came: the lists are freed all the same.
      HANDLE lock = SHChangeNotification_Lock(reinterpret_cast<HANDLE>(wParam), static_cast<DWORD>(lParam), nullptr,
                                              nullptr);
      if (lock) SHChangeNotification_Unlock(lock);
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

HRESULT SHCreateShellFolderView(const SFV_CREATE* pcsfv, IShellView** ppsv) {
  if (!ppsv) return E_POINTER;
  *ppsv = nullptr;
  // The size must match exactly, and the folder is required because the view calls it without a
  // null check. The callback may be null.
  if (!pcsfv || pcsfv->cbSize != sizeof(SFV_CREATE) || !pcsfv->pshf) return E_INVALIDARG;
  *ppsv = new (std::nothrow) default_view(pcsfv->pshf, pcsfv->psfvcb);
  return *ppsv ? S_OK : E_OUTOFMEMORY;
}

namespace win::shell {

void set_view_observer(std::function<void(const view_event&)> fn) {
  // An empty function switches reporting off, since tell checks for one before calling.
  std::lock_guard guard(observer_lock());
  observer() = std::move(fn);
}

}  // namespace win::shell
