// The shell's progress dialog: the COM object on the caller's side, the dialog on its own thread.
#include "platform/shell/progress_dialog.h"

#include <atomic>
#include <future>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/core/errors.h"
#include "platform/core/tick_count.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/render/render.h"
#include "platform/ui/resources/dialog_template.h"

namespace {

// A path cut to a width as the line shows it: DrawTextW's path ellipsis in the dialog's font.
std::wstring compact_path(const std::wstring& text, int width_pixels) {
  // With DT_MODIFYSTRING, DrawTextW may write up to four characters past the given length, so the
  // buffer has that much to spare.
  std::wstring buffer = text + std::wstring(4, L'\0');
  HDC dc = GetDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  RECT r{0, 0, width_pixels, 0};
  // DT_CALCRECT keeps it from drawing; the call is made only for the shortened text it leaves in
  // the buffer.
  DrawTextW(dc, buffer.data(), static_cast<int>(text.size()), &r,
            DT_SINGLELINE | DT_NOPREFIX | DT_PATH_ELLIPSIS | DT_MODIFYSTRING | DT_CALCRECT);
  SelectObject(dc, previous);
  ReleaseDC(nullptr, dc);
  // Building from c_str() stops at the first terminator and so drops the spare characters and
  // whatever lies behind a shortened path.
  return std::wstring(buffer.c_str());
}

// Atomic because show_line reads it on the dialog's thread as well as on callers' threads. Null
// turns shortening off.
std::atomic<win::shell::path_compactor> g_compactor{compact_path};

// One object behind four interfaces, with a single reference count and a single dialog. Callers'
// methods store texts under lock_ and then send messages to the window; the window lives on the
// thread that run() serves. StartProgressDialog, directly or through Begin, starts that thread,
// and stop() ends it. The dialog's thread reports back through cancelled_, which callers poll.
class progress_dialog final : public IProgressDialog, public IActionProgressDialog, public IActionProgress, public IOleWindow {
 public:
  // The dialog's thread uses this object, so a dialog still up is closed and its thread joined
  // before the members go.
  ~progress_dialog() { stop(); }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // IUnknown is answered with the IProgressDialog base whichever interface is asked, so that
    // comparing IUnknown pointers identifies the object.
    if (riid == IID_IUnknown || riid == win::iid_of<IProgressDialog>()) {
      *ppv = static_cast<IProgressDialog*>(this);
    } else if (riid == win::iid_of<IActionProgressDialog>()) {
      *ppv = static_cast<IActionProgressDialog*>(this);
    } else if (riid == win::iid_of<IActionProgress>()) {
      *ppv = static_cast<IActionProgress*>(this);
    } else if (riid == win::iid_of<IOleWindow>()) {
      *ppv = static_cast<IOleWindow*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because the object may be gone by the time it is returned.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IProgressDialog
  STDMETHODIMP StartProgressDialog(HWND parent, IUnknown*, DWORD flags, LPCVOID) override {
    // Starting again while the dialog is up changes nothing: the new parent and flags are ignored.
    if (window()) return S_OK;
    {
      std::lock_guard guard(lock_);
      owner_ = parent;
      modal_ = (flags & PROGDLG_MODAL) != 0;
      flags_ = flags;
    }
    if (modal_ && owner_) EnableWindow(owner_, FALSE);
    std::promise<HWND> made;
    auto ready = made.get_future();
    thread_ = std::thread([this, &made] { run(made); });
    // Waits until run() has made the window and filled its lines, or has failed. lock_ must not be
    // held here, as run() takes it for the title and lines before it answers.
    const HWND dialog = ready.get();
    std::lock_guard guard(lock_);
    dialog_ = dialog;
    started_tick_ = GetTickCount64();
    return dialog ? S_OK : E_FAIL;
  }
  STDMETHODIMP StopProgressDialog() override {
    stop();
    return S_OK;
  }
  STDMETHODIMP SetTitle(PCWSTR title) override {
    {
      std::lock_guard guard(lock_);
      title_ = title ? title : L"";
    }
    // Setting the text sends a message to the dialog's thread and waits for it. Done outside
    // lock_, because that thread takes the same lock in dialog_proc and the two would wait for
    // each other.
    if (HWND dialog = window()) SetWindowTextW(dialog, title ? title : L"");
    return S_OK;
  }
  STDMETHODIMP SetAnimation(HINSTANCE, UINT) override { return S_OK; }
  // Stays true once the user has cancelled, until ResetCancel; starting the dialog again doesn't
  // clear it.
  STDMETHODIMP_(BOOL) HasUserCancelled() override { return cancelled_.load() ? TRUE : FALSE; }
  STDMETHODIMP SetProgress(DWORD completed, DWORD total) override { return SetProgress64(completed, total); }
  STDMETHODIMP SetProgress64(ULONGLONG completed, ULONGLONG total) override {
    HWND dialog = window();
    // Progress reported before the start is dropped, unlike lines, which are kept.
    if (!dialog) return S_OK;
    // The bar counts in ten-thousandths, whatever sizes the caller's totals have.
    const int position = total ? static_cast<int>(std::min<ULONGLONG>(completed, total) * 10000 / total) : 0;
    SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, 10000);
    // For example 3 of 8 gives 3750, a count above the total gives the full 10000, and a total of
    // 0 gives 0.
    SendDlgItemMessageW(dialog, IDC_PROGRESS_BAR, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    // A position of 0 doesn't count as something to show, even for a small start: 1 of 20000 also
    // rounds down to 0.
    if (position > 0) note_content(dialog);
    return S_OK;
  }
  // A line set before the dialog starts is kept and shown when it does.
  STDMETHODIMP SetLine(DWORD line, PCWSTR text, BOOL compact, LPCVOID) override {
    if (line < 1 || line > 3) return E_INVALIDARG;
    HWND dialog = nullptr;
    {
      std::lock_guard guard(lock_);
      // The whole text is stored together with the wish to shorten it; show_line cuts only its own
      // copy. Null stores an empty line.
      lines_[line - 1] = {text ? text : L"", compact != FALSE};
      dialog = dialog_;
    }
    if (dialog) {
      show_line(dialog, line, lines_of(line));
      if (text && *text) note_content(dialog);
    }
    return S_OK;
  }
  STDMETHODIMP SetCancelMsg(PCWSTR message, LPCVOID) override {
    std::lock_guard guard(lock_);
    // Read only at the moment of cancelling, so a message set after that doesn't appear until the
    // next cancel.
    cancel_message_ = message ? message : L"";
    return S_OK;
  }
  STDMETHODIMP Timer(DWORD action, LPCVOID) override {
    std::lock_guard guard(lock_);
    const ULONGLONG now = GetTickCount64();
    switch (action) {
      case PDTIMER_RESET:
        started_tick_ = now;
        paused_tick_ = 0;
        return S_OK;
      case PDTIMER_PAUSE:
        // A second pause keeps the first one's time, so the whole gap is counted.
        if (!paused_tick_) paused_tick_ = now;
        return S_OK;
      case PDTIMER_RESUME:
        // Moves the start forward by the length of the pause. Started at 1000, paused at 4000 and
        // resumed at 6000, the start becomes 3000, and the time run is still 3000 as it was at the
        // pause.
        if (paused_tick_) started_tick_ += now - paused_tick_;
        paused_tick_ = 0;
        return S_OK;
      default:
        return E_INVALIDARG;
    }
  }

  // IActionProgressDialog
  STDMETHODIMP Initialize(SPINITF flags, LPCWSTR title, LPCWSTR cancel) override {
    std::lock_guard guard(lock_);
    action_modal_ = (flags & SPINITF_MODAL) != 0;
    // Only stored: a dialog already up keeps its caption, and the next start uses this one. A null
    // title empties it, whereas a null cancel text keeps the earlier message.
    title_ = title ? title : L"";
    if (cancel) cancel_message_ = cancel;
    return S_OK;
  }
  STDMETHODIMP Stop() override {
    stop();
    return S_OK;
  }

  // IActionProgress
  STDMETHODIMP Begin(SPACTION, SPBEGINF flags) override {
    if (!window()) {
      // The autotime bit is handed on as it is among the dialog flags, while the modal wish comes
      // from Initialize.
      const HRESULT hr = StartProgressDialog(nullptr, nullptr, (action_modal_ ? PROGDLG_MODAL : 0) | (flags & SPBEGINF_AUTOTIME), nullptr);
      if (FAILED(hr)) return hr;
    }
    // Comes after the start because set_marquee does nothing without a window.
    set_marquee((flags & SPBEGINF_MARQUEEPROGRESS) != 0);
    return S_OK;
  }
  STDMETHODIMP UpdateProgress(ULONGLONG completed, ULONGLONG total) override { return SetProgress64(completed, total); }
  STDMETHODIMP UpdateText(SPTEXT which, LPCWSTR text, BOOL may_compact) override {
    if (which == SPTEXT_ACTIONDESCRIPTION) return SetLine(1, text, may_compact, nullptr);
    if (which == SPTEXT_ACTIONDETAIL) return SetLine(2, text, may_compact, nullptr);
    return E_INVALIDARG;
  }
  STDMETHODIMP QueryCancel(BOOL* cancelled) override {
    if (!cancelled) return E_POINTER;
    *cancelled = HasUserCancelled();
    return S_OK;
  }
  STDMETHODIMP ResetCancel() override {
    // Clears just the flag. Lines that the cancel message replaced stay replaced until they are
    // set again.
    cancelled_ = false;
    return S_OK;
  }
  STDMETHODIMP End() override {
    // Ends the marquee but leaves the dialog up; Stop, StopProgressDialog or the last Release
    // closes it.
    set_marquee(false);
    return S_OK;
  }

  // IOleWindow
  STDMETHODIMP GetWindow(HWND* hwnd) override {
    if (!hwnd) return E_POINTER;
    *hwnd = window();
    return *hwnd ? S_OK : E_FAIL;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

 private:
  // Takes lock_, which isn't recursive, so it must not be called with the lock held. Null before
  // the start and after stop().
  HWND window() {
    std::lock_guard guard(lock_);
    return dialog_;
  }

  struct line_text {
    std::wstring text;
    bool compact = false;
  };

  // Returns a copy so that the caller can send it to the window without holding the lock. The line
  // must be 1 to 3.
  line_text lines_of(DWORD line) {
    std::lock_guard guard(lock_);
    return lines_[line - 1];
  }

  // Uses no members, so it runs alike on the dialog's thread for kept lines and on a caller's
  // thread for new ones. The three controls must have consecutive ids.
  static void show_line(HWND dialog, DWORD line, const line_text& wanted) {
    std::wstring shown = wanted.text;
    HWND control = GetDlgItem(dialog, IDC_PROGRESS_LINE1 + static_cast<int>(line) - 1);
    if (auto compactor = g_compactor.load(); wanted.compact && compactor && control) {
      RECT r{};
      GetClientRect(control, &r);
      // A client rectangle starts at 0, so its right edge is the control's width in pixels.
      shown = compactor(shown, r.right);
    }
    SetWindowTextW(control, shown.c_str());
  }

  // The dialog's first picture waits for something to show: its loop takes it when it next goes
  // idle, which the posted message makes sure of.
  void note_content(HWND dialog) {
    // Only the change from false to true posts. WM_NULL does nothing in itself but wakes
    // GetMessageW, so the loop looks at the flag again.
    if (!has_content_.exchange(true)) PostMessageW(dialog, WM_NULL, 0, 0);
  }

  void set_marquee(bool on) {
    HWND dialog = window();
    if (!dialog) return;
    HWND bar = GetDlgItem(dialog, IDC_PROGRESS_BAR);
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(bar, GWL_STYLE));
    SetWindowLongPtrW(bar, GWL_STYLE, static_cast<LONG_PTR>(on ? (style | PBS_MARQUEE) : (style & ~PBS_MARQUEE)));
    if (on) {
      // The marquee style has to be on the bar already, which the line before the branch sees to.
      // 30 is the step time in milliseconds.
      SendMessageW(bar, PBM_SETMARQUEE, TRUE, 30);
      note_content(dialog);
    } else {
      // Stopped before the style goes, since only a marquee bar takes the message.
      SetWindowLongPtrW(bar, GWL_STYLE, static_cast<LONG_PTR>(style | PBS_MARQUEE));
      SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
      SetWindowLongPtrW(bar, GWL_STYLE, static_cast<LONG_PTR>(style & ~PBS_MARQUEE));
    }
  }

  static INT_PTR dialog_proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      // Keeps the object's pointer with the window. Messages that arrive before WM_INITDIALOG find
      // null there and get the default handling.
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      return TRUE;
    }
    auto* self = reinterpret_cast<progress_dialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (self && message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
      // Cancelling doesn't close the dialog. It stays until the caller notices HasUserCancelled
      // and stops it.
      self->cancelled_ = true;
      std::wstring message_text;
      {
        std::lock_guard guard(self->lock_);
        message_text = self->cancel_message_;
      }
      if (!message_text.empty()) {
        // Writes straight to the controls, so lines_ still holds the caller's texts and a later
        // start shows those again.
        SetDlgItemTextW(dialog, IDC_PROGRESS_LINE1, message_text.c_str());
        SetDlgItemTextW(dialog, IDC_PROGRESS_LINE2, L"");
        SetDlgItemTextW(dialog, IDC_PROGRESS_LINE3, L"");
      }
      return TRUE;
    }
    return FALSE;
  }

  // The dialog's own thread: makes the dialog and pumps until told to stop.
  void run(std::promise<HWND>& made) {
    win::ui::dialog_description d;
    d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | WS_VISIBLE;
    d.cx = 260;
    d.cy = 90;
    d.base_units = win::ui::dialog_font_base_units(win::ui::dpi());
    DWORD flags = 0;
    {
      std::lock_guard guard(lock_);
      d.caption = title_;
      flags = flags_;
    }
    using item = win::ui::dialog_item_description;
    // The lines sit 12 dialog units apart, at 7, 19 and 31, with the bar below them at 45.
    for (int i = 0; i < 3; ++i)
      d.items.push_back(item{static_cast<DWORD>(IDC_PROGRESS_LINE1 + i), L"Static", L"", 7, static_cast<short>(7 + 12 * i),
                             246, 10, WS_VISIBLE | SS_NOPREFIX, 0});
    // A dialog without a progress bar still gets the control, only hidden, so the messages sent to
    // it find a window.
    d.items.push_back(item{static_cast<DWORD>(IDC_PROGRESS_BAR), PROGRESS_CLASSW, L"", 7, 45, 246, 10,
                           (flags & PROGDLG_NOPROGRESSBAR) ? 0u : WS_VISIBLE, 0});
    if (!(flags & PROGDLG_NOCANCEL))
      d.items.push_back(item{IDCANCEL, L"Button", L"Cancel", 203, 69, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0});
    MSG msg;
    // The first call of this kind gives the thread its message queue. It must come before the id
    // is published, because stop() posts WM_QUIT to that queue and a thread without one can't
    // receive it.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    {
      std::lock_guard guard(lock_);
      thread_id_ = GetCurrentThreadId();
    }
    HWND dialog = win::ui::create_dialog(d, owner_, dialog_proc, reinterpret_cast<LPARAM>(this));
    if (dialog)
      for (DWORD line = 1; line <= 3; ++line) {
        const line_text kept = lines_of(line);
        show_line(dialog, line, kept);
        // Sets the flag without posting: the loop hasn't begun yet and checks the flag before it
        // first waits.
        if (!kept.text.empty()) has_content_ = true;
      }
    // Releases the waiting StartProgressDialog, with null if the dialog couldn't be made; in that
    // case the thread ends here.
    made.set_value(dialog);
    if (!dialog) return;
    bool pictured = false;
    while (true) {
      // Takes the picture once, when there is something to show and no message waits, so pending
      // painting is done first. PM_NOREMOVE leaves a waiting message for GetMessageW.
      if (!pictured && has_content_ && !PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        pictured = true;
        win::ui::snapshot_dialog(dialog);
        continue;
      }
      // 0 means the WM_QUIT from stop() and -1 an error; both end the loop.
      if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
      // Lets the dialog handle its keyboard, such as Tab and Escape, before normal dispatch.
      if (!IsDialogMessageW(dialog, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    // Done on this thread because a window can be destroyed only by the thread that made it.
    if (IsWindow(dialog)) DestroyWindow(dialog);
  }

  void stop() {
    DWORD thread = 0;
    {
      std::lock_guard guard(lock_);
      if (!dialog_) return;
      // Cleared under the lock before the thread is told to end, so other calls stop finding the
      // window and a second stop() returns at once.
      dialog_ = nullptr;
      thread = thread_id_;
    }
    PostThreadMessageW(thread, WM_QUIT, 0, 0);
    // Joined without lock_, which the dialog's thread may still need to finish a message. After
    // this the object can start a new dialog.
    if (thread_.joinable()) thread_.join();
    if (modal_ && owner_) EnableWindow(owner_, TRUE);
  }

  // Starts at 0, so whoever creates the object must take a reference before using it.
  std::atomic<ULONG> refs_{0};
  std::atomic<bool> cancelled_{false};
  // Never set back to false, so a dialog started again counts as having content from the outset.
  std::atomic<bool> has_content_{false};
  // Guards the window, thread id, texts and ticks. It is held only for short copies, not while
  // messages are sent to the dialog or its thread is awaited.
  std::mutex lock_;
  std::thread thread_;
  DWORD thread_id_ = 0;
  HWND dialog_ = nullptr;
  HWND owner_ = nullptr;
  bool modal_ = false;
  bool action_modal_ = false;
  DWORD flags_ = 0;
  std::wstring title_;
  std::wstring cancel_message_;
  // Outlives each dialog: lines left here appear again when the object is restarted.
  line_text lines_[3];
  ULONGLONG started_tick_ = 0;
  ULONGLONG paused_tick_ = 0;
};

}  // namespace

namespace win::shell {

// Affects lines shown from now on; those already on screen aren't cut again. Null shows every line
// whole.
void set_path_compactor(path_compactor compactor) { g_compactor.store(compactor); }

}  // namespace win::shell

namespace win::com::detail {

HRESULT create_progress_dialog(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Aggregation is refused, with the caller's pointer already set to null.
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* dialog = new (std::nothrow) progress_dialog();
  if (!dialog) return E_OUTOFMEMORY;
  // Holds the object during the query. On success the count goes 1, 2, 1 and the caller's
  // reference remains; for an unknown interface it goes 1, 0 and the Release deletes the object.
  dialog->AddRef();
  const HRESULT hr = dialog->QueryInterface(riid, ppv);
  dialog->Release();
  return hr;
}

}  // namespace win::com::detail
