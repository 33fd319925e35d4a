// The operation and simple progress dialogs over the system's progress dialog, and the factory
// export that makes either.
#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "platform/atl/atlcom.h"
#include "shellutils/own_strings.h"
#include "shellutils/progress_clock.h"
#include "shellutils/progress_dialog.h"
#include "shellutils/resource.h"
#include "utils/product_text/product_text_macros.h"

namespace {

// Wraps the system's progress dialog object in two COM classes, made by CreateProgressDialog. The
// operation dialog gets its system object in Initialize, which the factory calls; Start then sets
// the kind, on which the texts and the shown pair of numbers depend. Size and item progress both
// run through report, which re-sends the item line when due, ends the marquee and passes on the
// pair the kind selects. The simple dialog forwards its calls without a lock. The clock set here
// is shared by all operation dialogs.
std::atomic<shellutils::progress_clock> g_clock{nullptr};

// FILETIME counts units of 100 nanoseconds, so 10,000,000 of them make a second; 25,000,000 ticks
// give 2, the rest being dropped.
LONGLONG system_seconds() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<LONGLONG>(ticks / 10000000);
}

LONGLONG now_seconds() {
  // Read once into a local, so that a swap to null from another thread cannot come between the
  // test and the call.
  const shellutils::progress_clock clock = g_clock.load();
  return clock ? clock() : system_seconds();
}

struct operation_kind {
  SPACTION action;
  UINT title;      // 0: none
  UINT item_line;  // 0: none
};

// An unknown kind, and the 0 held before Start, gives no action and text numbers of 0, which
// library_text turns into empty strings.
operation_kind kind_of(int kind) {
  switch (kind) {
    case 1: return {SPACTION_COPYING, IDS_PROGRESS_COPYING, IDS_PROGRESS_COPYING_ITEM};
    case 2: return {SPACTION_MOVING, IDS_PROGRESS_MOVING, IDS_PROGRESS_MOVING_ITEM};
    case 3: return {SPACTION_DELETING, IDS_PROGRESS_DELETING, IDS_PROGRESS_DELETING_ITEM};
    case 4: return {SPACTION_DOWNLOADING, IDS_PROGRESS_DOWNLOADING, IDS_PROGRESS_DOWNLOADING_ITEM};
    case 5: return {SPACTION_UPLOADING, IDS_PROGRESS_UPLOADING, IDS_PROGRESS_UPLOADING_ITEM};
    // A restore animates as a copy.
    case 6: return {SPACTION_COPYING, IDS_PROGRESS_RESTORING, IDS_PROGRESS_RESTORING_ITEM};
    default: return {SPACTION_NONE, 0, 0};
  }
}

// These repeat the case numbers of kind_of and the numbers callers pass to Start; the three must
// stay in step.
constexpr int k_copy = 1, k_move = 2, k_delete = 3, k_download = 4, k_upload = 5, k_restore = 6;

std::wstring library_text(UINT id) { return id ? LoadStringExpanded(id) : std::wstring(); }

// Leaves null in the caller's handle unless the dialog offers IOleWindow and answers, so callers
// that ignore the result can still test the handle.
HRESULT window_of(IUnknown* dialog, HWND* window) {
  if (!window) return E_POINTER;
  *window = nullptr;
  ATL::CComQIPtr<IOleWindow> ole(dialog);
  if (!ole) return E_NOINTERFACE;
  return ole->GetWindow(window);
}

// A modal dialog's window ends its loop; a modeless one is only hidden.
void end_window(HWND window, bool modal) {
  // The handle was read before the dialog was stopped, so the window may already be gone by now.
  if (!window || !IsWindow(window)) return;
  if (modal) {
    EndDialog(window, IDOK);
  } else {
    ShowWindow(window, SW_HIDE);
  }
}

// One system object is used through several interfaces: IActionProgress is held in dialog_, the
// others are queried when needed. Apart from Initialize, the interface's own methods answer
// E_UNEXPECTED while dialog_ is null.
class CProgressDialogXPImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                              public IShellUtilsProgressDialog {
 public:
  BEGIN_COM_MAP(CProgressDialogXPImpl)
    COM_INTERFACE_ENTRY(IShellUtilsProgressDialog)
  END_COM_MAP()

  STDMETHOD(Start)(HWND, BOOL modal, int operation) override {
    std::lock_guard guard(lock_);
    if (!dialog_) return E_UNEXPECTED;
    modal_ = modal != FALSE;
    kind_ = operation;
    action_ = kind_of(operation).action;
    ATL::CComQIPtr<IActionProgressDialog> frame(dialog_);
    if (!frame) return E_NOINTERFACE;
    const std::wstring title = library_text(kind_of(operation).title);
    const std::wstring cancel = library_text(IDS_PROGRESS_CANCELING);
    // The frame gets its mode, title and cancel text before Begin starts the action in it.
    HRESULT hr = frame->Initialize(modal_ ? SPINITF_MODAL : SPINITF_NORMAL, title.c_str(), cancel.c_str());
    if (FAILED(hr)) return hr;
    hr = dialog_->Begin(action_, SPBEGINF_MARQUEEPROGRESS);
    if (FAILED(hr)) return hr;
    // Set only once Begin has succeeded; report relies on it to know that a marquee is running and
    // must be ended.
    marquee_ = true;
    return S_OK;
  }

  STDMETHOD(Stop)() override {
    std::lock_guard guard(lock_);
    if (!dialog_) return E_UNEXPECTED;
    HRESULT hr = dialog_->End();
    if (FAILED(hr)) return hr;
    HWND window = nullptr;
    // Fetched before the frame stops, because end_window needs the handle afterwards. A failure
    // leaves it null, and end_window then does nothing.
    window_of(dialog_, &window);
    ATL::CComQIPtr<IActionProgressDialog> frame(dialog_);
    if (!frame) return E_NOINTERFACE;
    hr = frame->Stop();
    // Runs even when the frame failed to stop, so the window still goes away; the caller gets the
    // frame's result.
    end_window(window, modal_);
    return hr;
  }

  STDMETHOD(SetSizeProgress)(ULONGLONG done, ULONGLONG total) override { return report(bytes_, done, total); }
  STDMETHOD(SetItemsProgress)(ULONGLONG done, ULONGLONG total) override { return report(items_, done, total); }

  STDMETHOD(GetProgress)(ULONGLONG* done, ULONGLONG* total) override {
    std::lock_guard guard(lock_);
    if (!dialog_) return E_UNEXPECTED;
    // Chosen by kind from the stored pairs, so a copy answers with bytes even if the last report
    // was of items. Before Start the answer is 0 and 0.
    const auto shown = shown_pair();
    if (done) *done = shown.first;
    if (total) *total = shown.second;
    return S_OK;
  }

  STDMETHOD(SetCurrentItem)(LPCWSTR item, LPCWSTR location) override {
    std::lock_guard guard(lock_);
    if (!dialog_) return E_UNEXPECTED;
    item_ = item ? item : L"";
    location_ = location ? location : L"";
    return show_current_item();
  }

  STDMETHOD(SetDestination)(LPCWSTR folder, LPCWSTR name) override {
    std::lock_guard guard(lock_);
    if (!dialog_) return E_UNEXPECTED;
    // These kinds show no destination, so the call succeeds without touching the detail line.
    if (kind_ == k_delete || kind_ == k_download) return S_OK;
    std::wstring path = folder ? folder : L"";
    // Folder "C:\a" and name "b.txt" give "C:\a\b.txt"; a null or empty name leaves the folder
    // alone.
    if (name && *name) path += std::wstring(L"\\") + name;
    return dialog_->UpdateText(SPTEXT_ACTIONDETAIL, shellutils::fill_in(library_text(IDS_PROGRESS_TO), path).c_str(),
                               TRUE);
  }

  STDMETHOD(QueryCancel)(BOOL* cancelled) override {
    std::lock_guard guard(lock_);
    if (!dialog_) return E_UNEXPECTED;
    if (!cancelled) return E_POINTER;
    *cancelled = FALSE;
    const HRESULT hr = dialog_->QueryCancel(cancelled);
    // Other success codes become S_OK; the answer itself is in the caller's flag.
    return FAILED(hr) ? hr : S_OK;
  }

  // The dialog has no pause of its own.
  STDMETHOD(IsPaused)(BOOL* paused) override {
    std::lock_guard guard(lock_);
    if (!dialog_) return E_UNEXPECTED;
    if (!paused) return E_POINTER;
    *paused = FALSE;
    return S_OK;
  }

  STDMETHOD(PauseTimer)() override { return timer(PDTIMER_PAUSE); }
  STDMETHOD(ResumeTimer)() override { return timer(PDTIMER_RESUME); }

  STDMETHOD(GetWindow)(HWND* window) override {
    std::lock_guard guard(lock_);
    if (!dialog_) return E_UNEXPECTED;
    return window_of(dialog_, window);
  }

  STDMETHOD(SetDescription)(LPCWSTR text) override {
    std::lock_guard guard(lock_);
    if (!dialog_) return E_UNEXPECTED;
    if (!text) return E_INVALIDARG;
    return dialog_->UpdateText(SPTEXT_ACTIONDESCRIPTION, text, FALSE);
  }

  STDMETHOD(Initialize)() override {
    std::lock_guard guard(lock_);
    // Taking the address of the smart pointer exposes its raw slot, so an object still held there
    // would be overwritten without being released.
    dialog_.Release();
    return CoCreateInstance(CLSID_ProgressDialog, nullptr, CLSCTX_INPROC_SERVER, win::iid_of<IActionProgress>(),
                            reinterpret_cast<void**>(&dialog_));
  }

 private:
  using pair = std::pair<ULONGLONG, ULONGLONG>;

  // The pair the bar shows: items for a delete, bytes for the others that move data, and items for
  // a move of nothing but empty folders.
  pair shown_pair() const {
    switch (kind_) {
      case k_delete: return items_;
      // With bytes 0 of 0 and items 1 of 3 the bar shows 1 of 3; once a byte total other than 0 is
      // reported, it shows bytes.
      case k_move: return bytes_.second == 0 && items_.second != 0 ? items_ : bytes_;
      case k_copy:
      case k_download:
      case k_upload:
      case k_restore: return bytes_;
      default: return {0, 0};
    }
  }

  HRESULT show_current_item() {
    const operation_kind kind = kind_of(kind_);
    if (!item_.empty()) {
      const HRESULT hr = dialog_->UpdateText(
          SPTEXT_ACTIONDESCRIPTION, shellutils::fill_in(library_text(kind.item_line), item_).c_str(), TRUE);
      if (FAILED(hr)) return hr;
    }
    // The source would go into the same detail slot that SetDestination fills, so a copy or move
    // leaves that slot to the destination.
    if (kind_ == k_copy || kind_ == k_move) return S_OK;
    return dialog_->UpdateText(SPTEXT_ACTIONDETAIL, shellutils::fill_in(library_text(IDS_PROGRESS_FROM), location_).c_str(),
                               TRUE);
  }

  // The item line goes out again now and then, so that it stays in view while progress comes.
  void refresh_if_due() {
    if (item_.empty() && !location_.empty()) return;
    const LONGLONG now = now_seconds();
    // With the last refresh at 100, a report at 102 sends nothing and one at 103 does.
    if (now - last_refresh_ <= 2) return;
    last_refresh_ = now;
    // The result is dropped, so a failed text update does not keep the progress from being
    // reported.
    show_current_item();
  }

  // Takes the pair to change by reference and writes it only under the lock. If ending the marquee
  // fails, it returns before storing the new numbers.
  HRESULT report(pair& stored, ULONGLONG done, ULONGLONG total) {
    std::lock_guard guard(lock_);
    if (!dialog_) return E_UNEXPECTED;
    refresh_if_due();
    // Either pair can end the marquee, even one the bar does not show; reports with 0 done leave
    // it running.
    if (marquee_ && done != 0) {
      // The first real progress turns the indeterminate bar into a timed one, once.
      HRESULT hr = dialog_->End();
      if (FAILED(hr)) return hr;
      hr = timer_locked(PDTIMER_RESET);
      if (FAILED(hr)) return hr;
      hr = dialog_->Begin(action_, SPBEGINF_AUTOTIME);
      if (FAILED(hr)) return hr;
      // Cleared only after all three steps succeed, so a switch that failed is tried again at the
      // next report with progress.
      marquee_ = false;
    }
    stored = {done, total};
    // Picked after storing, and not always the pair just given: for a copy at 10 of 100 bytes, a
    // report of 2 of 5 items sends 10 and 100 again.
    last_shown_ = shown_pair();
    return dialog_->UpdateProgress(last_shown_.first, last_shown_.second);
  }

  HRESULT timer(DWORD action) {
    std::lock_guard guard(lock_);
    if (!dialog_) return E_UNEXPECTED;
    return timer_locked(action);
  }

  // Expects the caller to hold lock_ and to have checked dialog_; timer does both for the public
  // calls.
  HRESULT timer_locked(DWORD action) {
    ATL::CComQIPtr<IProgressDialog> progress(dialog_);
    return progress ? progress->Timer(action, nullptr) : E_NOINTERFACE;
  }

  // Progress may come from several threads at once; everything below is read and changed under it.
  std::recursive_mutex lock_;
  ATL::CComPtr<IActionProgress> dialog_;
  bool modal_ = false;
  int kind_ = 0;
  bool marquee_ = false;
  SPACTION action_ = SPACTION_NONE;
  pair last_shown_{0, 0};
  pair items_{0, 0};
  pair bytes_{0, 0};
  std::wstring item_, location_;
  // In seconds of now_seconds. Starting at 0 makes the first report due under the system clock.
  LONGLONG last_refresh_ = 0;
};

class CSimpleProgressDialogImpl : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                                  public IShellUtilsSimpleProgressDialog {
 public:
  BEGIN_COM_MAP(CSimpleProgressDialogImpl)
    COM_INTERFACE_ENTRY(IShellUtilsSimpleProgressDialog)
  END_COM_MAP()

  // The last reference stops the dialog before letting it go.
  void FinalRelease() {
    // Without a system object there is nothing to stop, and stop would call through a null
    // pointer.
    if (dialog_) stop();
    dialog_.Release();
  }

  // The result is not returned: after a failure dialog_ stays null and the interface's methods
  // answer E_UNEXPECTED.
  void create_system_dialog() {
    CoCreateInstance(CLSID_ProgressDialog, nullptr, CLSCTX_INPROC_SERVER, win::iid_of<IProgressDialog>(),
                     reinterpret_cast<void**>(&dialog_));
  }

  STDMETHOD(Start)(HWND owner, BOOL modal) override {
    if (!dialog_) return E_UNEXPECTED;
    // The owner and the mode are kept for stop, which needs them to end the window and bring the
    // owner back.
    owner_ = owner;
    modal_ = modal != FALSE;
    return dialog_->StartProgressDialog(owner, nullptr, modal_ ? PROGDLG_MODAL | PROGDLG_AUTOTIME : PROGDLG_AUTOTIME,
                                        nullptr);
  }
  STDMETHOD(Stop)() override {
    if (!dialog_) return E_UNEXPECTED;
    return stop();
  }
  STDMETHOD(SetProgress)(ULONGLONG done, ULONGLONG total) override {
    if (!dialog_) return E_UNEXPECTED;
    return dialog_->SetProgress64(done, total);
  }
  STDMETHOD(SetTitle)(LPCWSTR title) override {
    if (!dialog_) return E_UNEXPECTED;
    return dialog_->SetTitle(title);
  }
  STDMETHOD(SetLine)(DWORD line, LPCWSTR text, BOOL compact_path) override {
    if (!dialog_) return E_UNEXPECTED;
    return dialog_->SetLine(line, text, compact_path, nullptr);
  }
  STDMETHOD(HasUserCancelled)(BOOL* cancelled) override {
    if (!dialog_) return E_UNEXPECTED;
    if (!cancelled) return E_POINTER;
    *cancelled = dialog_->HasUserCancelled();
    return S_OK;
  }
  STDMETHOD(GetWindow)(HWND* window) override {
    if (!dialog_) return E_UNEXPECTED;
    return window_of(dialog_, window);
  }

 private:
  // The window is read first, while the dialog still runs. If the system dialog refuses to stop,
  // neither its window nor the owner is touched.
  HRESULT stop() {
    HWND window = nullptr;
    window_of(dialog_, &window);
    const HRESULT hr = dialog_->StopProgressDialog();
    if (FAILED(hr)) return hr;
    end_window(window, modal_);
    // The owner comes back to the top; a modal dialog without an owner has none to bring back.
    if ((modal_ || owner_) && owner_) {
      SetActiveWindow(owner_);
      BringWindowToTop(owner_);
    }
    return S_OK;
  }

  ATL::CComPtr<IProgressDialog> dialog_;
  bool modal_ = false;
  HWND owner_ = nullptr;
};

// CreateInstance hands back an object with a reference count of 0, so the caller must take a
// reference before using it. Any failure is reported as E_OUTOFMEMORY.
template <class T>
HRESULT make(ATL::CComObject<T>** made) {
  if (FAILED(ATL::CComObject<T>::CreateInstance(made)) || !*made) return E_OUTOFMEMORY;
  return S_OK;
}

}  // namespace

namespace shellutils {

// Swaps in one atomic step, so the caller gets exactly the clock it replaced and can put it back
// later.
progress_clock set_progress_clock(progress_clock clock) { return g_clock.exchange(clock); }

}  // namespace shellutils

namespace ShellUtils {

HRESULT CreateProgressDialog(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == win::iid_of<IShellUtilsProgressDialog>()) {
    ATL::CComObject<CProgressDialogXPImpl>* made = nullptr;
    if (FAILED(make(&made))) return E_OUTOFMEMORY;
    // This reference keeps the object alive through setup. QueryInterface adds the caller's own;
    // if that fails, dropping this one destroys the object.
    ATL::CComPtr<IUnknown> held(made->GetUnknown());
    // A dialog that could not be made shows at its first call (E_UNEXPECTED).
    made->Initialize();
    return made->QueryInterface(iid, object);
  }
  if (iid == win::iid_of<IShellUtilsSimpleProgressDialog>()) {
    ATL::CComObject<CSimpleProgressDialogImpl>* made = nullptr;
    if (FAILED(make(&made))) return E_OUTOFMEMORY;
    ATL::CComPtr<IUnknown> held(made->GetUnknown());
    made->create_system_dialog();
    return made->QueryInterface(iid, object);
  }
  // Only the two exact interface ids are accepted; even IUnknown ends here, with the caller's
  // pointer already null.
  return E_NOINTERFACE;
}

}  // namespace ShellUtils
