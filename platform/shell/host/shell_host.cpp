// The headless file manager's commands, its browser site, and the program around them.
#include "platform/shell/host/shell_host.h"
#include "platform/core/text.h"
#include "platform/shell/host/verbs.h"
#include "platform/shell/host/transfers.h"
#include "platform/shell/host/images.h"
#include "platform/shell/host/sheets.h"
#include "platform/shell/autoplay/autoplay.h"

#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <deque>
#include <fstream>
#include <set>
#include <iostream>
#include <mutex>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/com/inproc_servers.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/session/drive.h"
#include "platform/windows.h"

namespace win::shell::host {

namespace {

// Drives shell folders, views and handlers from text commands and writes each outcome as a journal
// line. run_program() reads standard input on a second thread and posts every line to the host's
// unseen window; host_procedure() passes it to deliver(), which runs it through command() or
// queues it while another is running. The state object holds the browsed folder, its view and the
// command helpers, and the browser site gives folders and views access to the window and the open
// view. A folder must be browsed before "list" or "view". The destructor undoes the setup and
// waits for threads that still hold the process object.
constexpr wchar_t k_host_class[] = L"QuillmereShellHost";
constexpr UINT k_command_message = WM_APP + 1;
constexpr UINT k_notify_message = WM_APP + 2;
// GetAttributesOf is asked for these bits, so a new attribute for the listing or the overlay marks
// must be added here.
constexpr SFGAOF k_listed_attributes =
    SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_STREAM | SFGAO_FILESYSTEM | SFGAO_CANCOPY;

std::string narrow(const std::wstring& text) { return win::wide_to_utf8(text); }
std::wstring wide(const std::string& text) { return win::utf8_to_wide(text); }

std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  return text;
}

std::string hex_text(ULONG value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

// The list's bytes up to its terminator, never further.
std::string list_hex(PCIDLIST_ABSOLUTE list) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  const auto* bytes = reinterpret_cast<const BYTE*>(list);
  // ILGetSize counts the two-byte terminator, so the desktop's empty list is written "0000"; "-"
  // is left for a size of 0, as a null list has.
  for (UINT i = 0, size = ILGetSize(list); i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out.empty() ? "-" : out;
}

// Answers "-" when the name cannot be had, so a journal line keeps its fields.
std::string display_name(IShellFolder* folder, PCUITEMID_CHILD item, SHGDNF flags) {
  STRRET name{};
  if (!folder || !item || FAILED(folder->GetDisplayNameOf(item, flags, &name))) return "-";
  LPWSTR text = nullptr;
  // StrRetToStrW frees a string the STRRET carries and returns a new one, which is this function's
  // to free.
  if (FAILED(StrRetToStrW(&name, item, &text))) return "-";
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

// The layer's parsing name (an item that is gone has one too), else the desktop's.
std::string absolute_name(PCIDLIST_ABSOLUTE list) {
  if (!list) return "-";
  const std::wstring layer_name = win::shell::parsing_name_of(list);
  if (!layer_name.empty()) return narrow(layer_name);
  ATL::CComPtr<IShellFolder> desktop;
  if (FAILED(SHGetDesktopFolder(&desktop))) return "-";
  return display_name(desktop, list, SHGDN_FORPARSING);
}

std::string window_text(HWND hwnd) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(hwnd)));
  return text;
}

std::string one_line(const std::wstring& text) { return win::one_line_utf8(text); }

std::wstring caption_of(HWND hwnd) {
  wchar_t text[512] = {};
  // Reads the stored caption without sending WM_GETTEXT, so a window whose thread is busy cannot
  // hold up the host. Longer captions are cut to 511 characters.
  InternalGetWindowText(hwnd, text, 512);
  return text;
}

std::wstring class_of(HWND hwnd) {
  wchar_t name[256] = {};
  GetClassNameW(hwnd, name, 256);
  return name;
}

std::vector<HWND> children_of(HWND parent) {
  std::vector<HWND> out;
  // EnumChildWindows goes through descendants at every depth, so buttons nested in inner windows
  // are found too.
  EnumChildWindows(
      parent,
      [](HWND hwnd, LPARAM param) {
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

bool push_button(HWND hwnd) {
  // The low four bits of the style are the button's type: 0 is a push button and 1 a default one.
  // Check boxes, radio buttons and group boxes have higher values and are left out.
  return class_of(hwnd) == L"Button" && IsWindowVisible(hwnd) && (GetWindowLongPtrW(hwnd, GWL_STYLE) & 0x0F) <= 1;
}

// The visible dialogs of this process other than `except`, frontmost first.
std::vector<HWND> own_dialogs(HWND except, HWND also_except) {
  std::vector<HWND> all;
  // EnumWindows goes from the top of the Z order down and the filter below keeps that order, which
  // answer() relies on to reach the frontmost question first.
  EnumWindows(
      [](HWND hwnd, LPARAM param) {
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  std::vector<HWND> out;
  for (HWND hwnd : all) {
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    if (process != GetCurrentProcessId() || hwnd == except || hwnd == also_except || !IsWindowVisible(hwnd)) continue;
    // #32770 is the window class of the system's dialog boxes, message boxes included.
    if (class_of(hwnd) == L"#32770") out.push_back(hwnd);
  }
  return out;
}

// What a question asks: its texts and its buttons as a person reads them.
std::string question_line(HWND dialog) {
  std::wstring texts, buttons;
  for (HWND child : children_of(dialog)) {
    if (!IsWindowVisible(child)) continue;
    const std::wstring kind = class_of(child);
    const std::wstring text = caption_of(child);
    // A Static without text, such as one that shows an icon, adds nothing.
    if (kind == L"Static" && !text.empty()) texts += (texts.empty() ? L"" : L" ") + text;
    if (push_button(child)) buttons += (buttons.empty() ? L"" : L",") + win::ui::readable_text(text);
  }
  return "question " + window_text(dialog) + " " + one_line(caption_of(dialog)) + "\t" + one_line(texts) + "\t" +
         one_line(buttons);
}

LRESULT host_procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The browser the host's folders and views are sited in: it answers with the host's window and,
// as a service (SID_SFolderView), with the view it shows, as the command bar's site does.
class browser_site final : public IShellBrowser, public IServiceProvider {
 public:
  explicit browser_site(HWND hwnd) : hwnd_(hwnd) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // IUnknown and IShellBrowser share one pointer; browse() compares it to tell whether a folder
    // kept this site.
    if (riid == IID_IUnknown || riid == IID_IShellBrowser || riid == win::iid_of<IOleWindow>()) {
      *ppv = static_cast<IShellBrowser*>(this);
      AddRef();
      return S_OK;
    }
    if (riid == IID_IServiceProvider) {
      *ppv = static_cast<IServiceProvider*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP QueryService(REFGUID service, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // No other service is offered. Asked for while no view is open, this one answers E_FAIL.
    if (service != SID_SFolderView) return E_NOINTERFACE;
    return view_ ? view_->QueryInterface(riid, ppv) : E_FAIL;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP GetWindow(HWND* phwnd) override {
    if (!phwnd) return E_POINTER;
    *phwnd = hwnd_;
    return S_OK;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP InsertMenusSB(HANDLE, void*) override { return E_NOTIMPL; }
  STDMETHODIMP SetMenuSB(HANDLE, HANDLE, HWND) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveMenusSB(HANDLE) override { return E_NOTIMPL; }
  STDMETHODIMP SetStatusTextSB(LPCWSTR) override { return S_OK; }
  STDMETHODIMP EnableModelessSB(BOOL) override { return S_OK; }
  // S_FALSE says the key was not translated here, which leaves it to the caller.
  STDMETHODIMP TranslateAcceleratorSB(MSG*, WORD) override { return S_FALSE; }
  STDMETHODIMP BrowseObject(PCUIDLIST_RELATIVE, UINT) override { return E_NOTIMPL; }
  STDMETHODIMP GetViewStateStream(DWORD, IStream** ppStrm) override {
    if (ppStrm) *ppStrm = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetControlWindow(UINT, HWND* phwnd) override {
    if (phwnd) *phwnd = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP SendControlMsg(UINT, UINT, WPARAM, LPARAM, LRESULT* pret) override {
    if (pret) *pret = 0;
    return E_NOTIMPL;
  }
  // The caller gets a reference of its own and must release it.
  STDMETHODIMP QueryActiveShellView(IShellView** ppshv) override {
    if (!ppshv) return E_POINTER;
    *ppshv = view_;
    if (view_) view_->AddRef();
    return view_ ? S_OK : E_FAIL;
  }
  STDMETHODIMP OnViewWindowActive(IShellView*) override { return S_OK; }
  STDMETHODIMP SetToolbarItems(void*, UINT, UINT) override { return E_NOTIMPL; }

  IShellView* view_ = nullptr;  // not held: the host holds it

 private:
  // Starts at 1 for the creator; the host's Attach takes that reference over without adding
  // another.
  std::atomic<ULONG> refs_{1};
  HWND hwnd_;
};

}  // namespace

// What the host keeps between commands. The window property, the observers and the helpers'
// journal functions hold raw pointers to it, so the destructor detaches them before it goes.
struct shell_host::state {
  journal_fn journal;
  // Needed because threads started by "thread" journal too, not only the host's own thread.
  std::mutex journal_lock;
  bool apartment = false;
  HWND hwnd = nullptr;
  // Threads made with CTF_PROCESS_REF hold a reference to this, and the destructor waits until
  // they have let go.
  win::shell::process_reference* process = nullptr;
  ATL::CComPtr<browser_site> site;
  ATL::CComPtr<IShellFolder> folder;
  // The browsed folder's absolute ID list as bytes, terminator included. Empty means that no
  // folder is browsed; the desktop is two zero bytes.
  std::vector<BYTE> folder_list;
  ATL::CComPtr<IShellView> view;
  HWND view_window = nullptr;
  // Registrations last until the host is destroyed; browse() and release() leave them alone.
  std::vector<ULONG> watches;
  std::unique_ptr<verb_commands> verbs;
  std::unique_ptr<image_passes> images;
  std::unique_ptr<sheet_commands> sheets;
  shell_host* owner = nullptr;
  bool questions = false;
  // Commands carried out now (more than one while a running command's wait lets "answer" in),
  // those that came meanwhile, and whether "quit" has ended the loop.
  int running = 0;
  std::deque<std::string> waiting;
  bool quit_posted = false;
  std::set<HWND> cancelled;

  void tell(const std::string& line) {
    // Held while the journal function runs, so lines from two threads cannot mix. The journal
    // function must therefore not call tell() itself.
    std::lock_guard guard(journal_lock);
    if (journal) journal(line);
  }

  void notified(WPARAM handle, LPARAM process_id) {
    PIDLIST_ABSOLUTE* lists = nullptr;
    LONG event = 0;
    // With the new delivery the message carries a handle to shared memory instead of the lists.
    // They are readable only until the unlock, so the line is built in between.
    HANDLE lock = SHChangeNotification_Lock(reinterpret_cast<HANDLE>(handle), static_cast<DWORD>(process_id), &lists,
                                            &event);
    if (!lock) return;
    // An event about a single item has a null second list, which absolute_name() writes as "-".
    tell("notify " + hex_text(static_cast<ULONG>(event)) + " " + absolute_name(lists[0]) + " " +
         absolute_name(lists[1]));
    SHChangeNotification_Unlock(lock);
  }

  // A command line from the program's input: carried out now, or after the running one.
  void deliver(const std::string& line) {
    const std::string name = line.substr(0, line.find(' '));
    if (quit_posted) return;
    // A count above 0 means this call came from inside a command that is taking messages while it
    // waits. "answer" and "windows" must run at once, since the waiting command may need them to
    // finish; other commands keep their order in the queue.
    if (running > 0 && name != "answer" && name != "windows") {
      // The running command may wait on a question or an operation: quitting ends them first.
      if (name == "quit") cancel_windows();
      waiting.push_back(line);
      return;
    }
    run_one(line);
    // Only the outermost call empties the queue. After an "answer" inside a waiting command,
    // running is still 1, so the queued lines stay until that command has returned.
    while (running == 0 && !quit_posted && !waiting.empty()) {
      // Copied and popped before it runs, because the command may let further lines into the
      // queue.
      const std::string next = waiting.front();
      waiting.pop_front();
      run_one(next);
    }
  }
  void run_one(const std::string& line) {
    ++running;
    const bool go_on = owner->command(line);
    --running;
    // command() answers false for "quit"; the flag then stops further lines and keeps WM_QUIT to a
    // single posting.
    if (!go_on && !quit_posted) {
      quit_posted = true;
      PostQuitMessage(0);
    }
  }
  // Ends what operations wait on: each question and progress window is answered as its Cancel
  // button (or, for a box without one, its No) would answer it; once per window.
  void cancel_windows() {
    // An open property sheet is a dialog of this process as well, but no operation waits on it, so
    // it is passed over.
    for (HWND dialog : own_dialogs(hwnd, sheets ? sheets->sheet() : nullptr)) {
      if (!cancelled.insert(dialog).second) continue;
      // IDNO is chosen only for a box that has No but no Cancel, such as a Yes/No question. A
      // dialog with neither gets IDCANCEL.
      const int button = GetDlgItem(dialog, IDCANCEL) || !GetDlgItem(dialog, IDNO) ? IDCANCEL : IDNO;
      tell("cancel " + window_text(dialog) + " " + one_line(caption_of(dialog)) + " " + std::to_string(button));
      // Clicked as a person would, so an answer already given (input still on its way) comes first.
      HWND control = GetDlgItem(dialog, button);
      // With no such control, or when the click fails, the dialog is posted the WM_COMMAND that
      // the button would have sent.
      if (!control || !win::ui::drive_click(control))
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(button), BN_CLICKED), 0);
    }
  }
  HRESULT answer(const std::string& argument);
  HRESULT windows();

  HRESULT browse(const std::string& name);
  HRESULT list();
  HRESULT open_view();
  HRESULT refresh();
  HRESULT watch(const std::string& argument);
  HRESULT release();
  HRESULT start_thread(const std::string& event_name);
  HRESULT autoplay(const std::string& argument);
};

namespace {

LRESULT host_procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* host = reinterpret_cast<shell_host*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == k_command_message) {
    // Takes over the string the sender allocated, so it is freed even if there is no state to
    // deliver it to.
    std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lParam));
    // The property is absent while the window is being created and after the destructor has
    // removed it; messages are then ignored.
    auto* s = reinterpret_cast<shell_host::state*>(GetPropW(hwnd, L"QuillmereShellHostState"));
    if (host && s) s->deliver(*line);
    return 0;
  }
  if (message == k_notify_message) {
    auto* s = reinterpret_cast<shell_host::state*>(GetPropW(hwnd, L"QuillmereShellHostState"));
    if (s) s->notified(wParam, lParam);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

// "answer <button>": the button of the frontmost question that has it, clicked as a person would.
HRESULT shell_host::state::answer(const std::string& argument) {
  std::wstring wanted = win::ui::readable_text(wide(argument));
  // Both the wanted text and each button's text are lowered, so "answer yes" finds "Yes".
  for (auto& c : wanted) c = static_cast<wchar_t>(std::towlower(c));
  for (HWND dialog : own_dialogs(hwnd, sheets ? sheets->sheet() : nullptr)) {
    // A dialog that has opened another is normally disabled meanwhile and could not take the
    // click, so the search goes on behind it.
    if (!IsWindowEnabled(dialog)) continue;
    for (HWND child : children_of(dialog)) {
      if (!push_button(child)) continue;
      std::wstring text = win::ui::readable_text(caption_of(child));
      for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
      // An argument made of digits alone may also name the control's id: "answer 6" clicks a Yes
      // button, whose id is IDYES = 6, whatever language its text is in.
      const bool by_id = !wanted.empty() && wanted.find_first_not_of(L"0123456789") == std::wstring::npos &&
                         std::to_wstring(GetWindowLongPtrW(child, GWLP_ID)) == wanted;
      if (text != wanted && !by_id) continue;
      tell("answer " + window_text(dialog) + " " + one_line(win::ui::readable_text(caption_of(child))));
      return win::ui::drive_click(child) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    }
  }
  return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

// "windows": the host's visible windows (its own window aside) and their controls.
HRESULT shell_host::state::windows() {
  std::vector<HWND> all;
  EnumWindows(
      [](HWND window, LPARAM param) {
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  for (HWND window : all) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId() || window == hwnd || !IsWindowVisible(window)) continue;
    tell("window " + window_text(window) + " " + one_line(class_of(window)) + " " + one_line(caption_of(window)));
    for (HWND child : children_of(window)) {
      if (!IsWindowVisible(child)) continue;
      tell("control " + window_text(child) + " " + std::to_string(GetWindowLongPtrW(child, GWLP_ID)) + " " +
           one_line(class_of(child)) + " " + one_line(caption_of(child)));
    }
  }
  return S_OK;
}

HRESULT shell_host::state::browse(const std::string& name) {
  // The old view and folder go first, so a browse that fails leaves no folder rather than the
  // earlier one.
  release();
  ATL::CComPtr<IShellFolder> desktop;
  HRESULT hr = SHGetDesktopFolder(&desktop);
  if (FAILED(hr)) return hr;
  PIDLIST_ABSOLUTE list = nullptr;
  if (name.empty() || name == "desktop") {
    folder = desktop;
    // The desktop is the root of the namespace, so its list is just the two-byte zero terminator.
    folder_list.assign(2, 0);
  } else {
    ATL::CComPtr<IBindCtx> context;
    hr = CreateBindCtx(0, &context);
    // The same bind context serves parsing and binding, so whatever parsing registers in it can be
    // found by BindToObject.
    if (SUCCEEDED(hr)) hr = SHParseDisplayName(wide(name).c_str(), context, &list, 0, nullptr);
    if (SUCCEEDED(hr)) hr = desktop->BindToObject(list, context, IID_IShellFolder, reinterpret_cast<void**>(&folder));
    if (FAILED(hr)) {
      // The list is still null if parsing failed, which ILFree accepts.
      ILFree(list);
      return hr;
    }
    const auto* bytes = reinterpret_cast<const BYTE*>(list);
    folder_list.assign(bytes, bytes + ILGetSize(list));
    ILFree(list);
  }
  // Sited as the file manager sites every folder it shows.
  ATL::CComPtr<IObjectWithSite> with_site;
  if (SUCCEEDED(folder->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&with_site)))) {
    with_site->SetSite(static_cast<IShellBrowser*>(site.p));
    ATL::CComPtr<IUnknown> back;
    // Read back to see whether the folder kept the site. COM identity is compared through
    // IUnknown, and a folder that returns nothing is reported as "other".
    with_site->GetSite(IID_IUnknown, reinterpret_cast<void**>(&back));
    tell(std::string("site ") + (back.p == static_cast<IUnknown*>(static_cast<IShellBrowser*>(site.p)) ? "host" : "other"));
  } else {
    tell("site none");
  }
  ATL::CComPtr<IPersistFolder2> persist;
  PIDLIST_ABSOLUTE current = nullptr;
  // GetCurFolder hands out a copy that is freed here. A folder without IPersistFolder2 simply gets
  // no "folder-list" line.
  if (SUCCEEDED(folder->QueryInterface(IID_IPersistFolder2, reinterpret_cast<void**>(&persist))) &&
      SUCCEEDED(persist->GetCurFolder(&current))) {
    tell("folder-list " + list_hex(current));
    ILFree(current);
  }
  tell("browsed " + absolute_name(reinterpret_cast<PCIDLIST_ABSOLUTE>(folder_list.data())));
  return S_OK;
}

HRESULT shell_host::state::list() {
  if (!folder) return E_UNEXPECTED;
  ATL::CComPtr<IEnumIDList> children;
  HRESULT hr = folder->EnumObjects(hwnd, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &children);
  if (FAILED(hr)) return hr;
  int count = 0;
  PITEMID_CHILD child = nullptr;
  ULONG fetched = 0;
  // EnumObjects may succeed with S_FALSE and no enumerator when there is nothing to show, hence
  // the null check; the result is then "listed 0".
  while (children && children->Next(1, &child, &fetched) == S_OK && fetched == 1) {
    // Set anew for each item, because GetAttributesOf reads the question from this variable and
    // writes the answer over it.
    SFGAOF attributes = k_listed_attributes;
    PCUITEMID_CHILD item = child;
    if (FAILED(folder->GetAttributesOf(1, &item, &attributes))) attributes = 0;
    const std::string name = display_name(folder, child, SHGDN_INFOLDER);
    tell("item " + name + "\t" + display_name(folder, child, SHGDN_FORPARSING) + "\t" + hex_text(attributes));
    // Called before the child is freed and right after its line, so an overlay line follows the
    // item it belongs to.
    images->mark(folder, child, attributes, name);
    ILFree(child);
    ++count;
  }
  tell("listed " + std::to_string(count));
  return S_OK;
}

HRESULT shell_host::state::open_view() {
  if (!folder) return E_UNEXPECTED;
  // One view at a time: "release" or another "browse" has to end the open one first.
  if (view) return E_UNEXPECTED;
  HRESULT hr = folder->CreateViewObject(hwnd, IID_IShellView, reinterpret_cast<void**>(&view));
  if (FAILED(hr)) return hr;
  FOLDERSETTINGS settings{};
  RECT area{0, 0, 640, 480};
  // Set before the window is made, since the view may ask its site for the active view during
  // CreateViewWindow.
  site->view_ = view;
  hr = view->CreateViewWindow(nullptr, &settings, site, &area, &view_window);
  if (FAILED(hr)) {
    // The site's pointer holds no reference, so it is cleared before the view is let go.
    site->view_ = nullptr;
    view.Release();
  }
  return hr;
}

HRESULT shell_host::state::refresh() { return view ? view->Refresh() : E_UNEXPECTED; }

// "watch <0|1> <name>": notifications on the item (recursively with 1) come as "notify" lines.
HRESULT shell_host::state::watch(const std::string& argument) {
  // The form is fixed: in "1 C:\docs" the flag is at 0, the space at 1 and the name starts at 2.
  if (argument.size() < 2 || (argument[0] != '0' && argument[0] != '1') || argument[1] != ' ') return E_INVALIDARG;
  const std::string name = argument.substr(2);
  PIDLIST_ABSOLUTE list = nullptr;
  if (name != "desktop") {
    const HRESULT hr = SHParseDisplayName(wide(name).c_str(), nullptr, &list, 0, nullptr);
    if (FAILED(hr)) return hr;
  }
  // A zero USHORT is an empty ID list, the desktop's. It has to live only until the registration
  // call returns, just as the parsed list is freed right after it.
  const USHORT empty = 0;
  const SHChangeNotifyEntry entry{list ? list : reinterpret_cast<PCIDLIST_ABSOLUTE>(&empty), argument[0] == '1'};
  // notified() depends on SHCNRF_NewDelivery: it makes wParam and lParam the handle and process id
  // that SHChangeNotification_Lock takes.
  const ULONG id = SHChangeNotifyRegister(hwnd, SHCNRF_ShellLevel | SHCNRF_NewDelivery, SHCNE_ALLEVENTS,
                                          k_notify_message, 1, &entry);
  ILFree(list);
  // An id of 0 means the registration failed.
  if (!id) return E_FAIL;
  watches.push_back(id);
  tell("watching " + std::to_string(id));
  return S_OK;
}

HRESULT shell_host::state::release() {
  if (view) {
    // The view's window is destroyed while the site still knows the view, so questions asked
    // during the teardown are answered.
    view->DestroyViewWindow();
    site->view_ = nullptr;
    view.Release();
    view_window = nullptr;
  }
  if (folder) {
    ATL::CComPtr<IObjectWithSite> with_site;
    // Others may still hold the folder after this, so the site is taken back instead of relying on
    // the folder's end.
    if (SUCCEEDED(folder->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&with_site))))
      with_site->SetSite(nullptr);
    // Released by hand, so that this reference does not outlast the host's own on the folder.
    with_site.Release();
    folder.Release();
  }
  folder_list.clear();
  return S_OK;
}

namespace {

// Belongs to the new thread once SHCreateThread has succeeded, and to start_thread() until then.
struct thread_start {
  shell_host::state* host;
  std::wstring event_name;
};

// Holds the host's process object until the named event is set.
DWORD waiting_thread(void* parameter) {
  std::unique_ptr<thread_start> start(static_cast<thread_start*>(parameter));
  // Opens the event but never creates it, so it must exist before the command is given; otherwise
  // the thread ends at once with "no-event". SYNCHRONIZE is all that waiting needs.
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, start->event_name.c_str());
  if (event) {
    WaitForSingleObject(event, INFINITE);
    CloseHandle(event);
  }
  // The handle is closed by now; its value only tells whether the event was found.
  start->host->tell(event ? "thread-ended" : "thread-ended no-event");
  return 0;
}

}  // namespace

HRESULT shell_host::state::start_thread(const std::string& event_name) {
  auto* start = new (std::nothrow) thread_start{this, wide(event_name)};
  if (!start) return E_OUTOFMEMORY;
  // CTF_PROCESS_REF makes the thread hold the object given to SHSetInstanceExplorer, which is how
  // the destructor knows it is still running.
  if (!SHCreateThread(waiting_thread, start, CTF_PROCESS_REF, nullptr)) {
    delete start;
    return E_FAIL;
  }
  return S_OK;
}

// "autoplay <path>|<device id>|<event>[,<event>...][|<chosen handler>]": an arrival, its offer
// and the chosen handler's run, journalled as AutoPlay tells them.
HRESULT shell_host::state::autoplay(const std::string& argument) {
  // Empty pieces are kept, so positions stay fixed: "E:\||a,b" gives "E:\", "" and "a,b". The
  // empty device id is then replaced by the path, and the third part is split into the events a
  // and b.
  std::vector<std::string> parts;
  for (std::size_t at = 0;;) {
    const std::size_t bar = argument.find('|', at);
    parts.push_back(argument.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
    if (bar == std::string::npos) break;
    at = bar + 1;
  }
  // The path and the event list are required; the device id and the chosen handler may be left
  // out.
  if (parts.size() < 3 || parts[0].empty() || parts[2].empty()) return E_INVALIDARG;
  win::shell::autoplay::source what;
  what.path = wide(parts[0]);
  what.device_id = wide(parts[1].empty() ? parts[0] : parts[1]);
  what.alt_device_id = what.path;
  std::vector<std::wstring> events;
  for (std::size_t at = 0;;) {
    const std::size_t comma = parts[2].find(',', at);
    events.push_back(wide(parts[2].substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  win::shell::autoplay::script_choices(parts.size() > 3 ? std::vector<std::wstring>{wide(parts[3])} : std::vector<std::wstring>{});
  // The observer captures this state and is wanted for this arrival only, so it is taken away
  // right after arrive().
  win::shell::autoplay::set_observer([this](const std::string& line) { tell(line); });
  const auto result = win::shell::autoplay::arrive(what, events);
  win::shell::autoplay::set_observer(nullptr);
  tell("autoplay-result " + hresult_text(result.hr));
  // A handler that failed is AutoPlay's news, not a failure of the host.
  return S_OK;
}

shell_host::shell_host(journal_fn journal) : s_(std::make_unique<state>()) {
  s_->journal = std::move(journal);
  s_->owner = this;
  // S_FALSE, for a thread already initialised, is a success too and needs its CoUninitialize.
  // After a failure there must be none, so the result is remembered.
  s_->apartment = SUCCEEDED(CoInitialize(nullptr));
  // A name set earlier or a non-empty QUILLMERE_IMAGE_NAME wins; explorer.exe is only the
  // fallback.
  if (win::image_name().empty()) {
    const char* chosen = std::getenv("QUILLMERE_IMAGE_NAME");
    if (!chosen || !*chosen) win::set_image_name(L"explorer.exe");
  }
  s_->process = win::shell::process_reference::create();
  // Must come before any "thread" command, whose threads take their reference from here.
  SHSetInstanceExplorer(s_->process);
  static std::once_flag registered;
  // The window class belongs to the process and is not unregistered, so a later host reuses it.
  std::call_once(registered, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = host_procedure;
    wc.lpszClassName = k_host_class;
    RegisterClassExW(&wc);
  });
  // Created without WS_VISIBLE; it receives the posted commands and notifications and serves as
  // owner for dialogs.
  s_->hwnd = CreateWindowExW(0, k_host_class, L"", WS_POPUP, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
  SetWindowLongPtrW(s_->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // host_procedure() finds the state through this property, so no command can be carried out
  // before it is set.
  SetPropW(s_->hwnd, L"QuillmereShellHostState", s_.get());
  s_->site.Attach(new browser_site(s_->hwnd));
  state* s = s_.get();
  // Helpers and observers capture the state pointer, not the host, and so depend on the state
  // outliving them.
  s_->verbs = std::make_unique<verb_commands>([s](const std::string& line) { s->tell(line); });
  s_->images = std::make_unique<image_passes>([s](const std::string& line) { s->tell(line); });
  s_->sheets = std::make_unique<sheet_commands>([s](const std::string& line) { s->tell(line); });
  win::com::set_inproc_unload_observer([s](const std::string& path) { s->tell("unloaded " + path); });
  win::shell::set_view_observer([s](const win::shell::view_event& event) {
    switch (event.kind) {
      case win::shell::view_event::callback:
        // For SFVM_GETNOTIFY the wparam is read as an ID list and the lparam as an event mask. For
        // other messages wparam is written as a plain number and lparam is left out.
        if (event.message == SFVM_GETNOTIFY)
          s->tell("view-callback 49 " + hresult_text(event.answer) + " list " +
                  absolute_name(reinterpret_cast<PCIDLIST_ABSOLUTE>(event.wparam)) + " events " +
                  hex_text(static_cast<ULONG>(event.lparam)));
        else
          s->tell("view-callback " + std::to_string(event.message) + " " + hresult_text(event.answer) + " wparam " +
                  std::to_string(event.wparam));
        break;
      case win::shell::view_event::listed: s->tell("view-listed " + std::to_string(event.items)); break;
      case win::shell::view_event::notified:
        s->tell("view-notified " + hex_text(static_cast<ULONG>(event.event)));
        break;
    }
  });
  wchar_t image[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, image, MAX_PATH);
  s_->tell("started " + narrow(std::wstring(image, length)));
}

shell_host::~shell_host() {
  // The helpers go before CoFreeUnusedLibraries, because objects they still held would keep their
  // libraries in use.
  s_->sheets.reset();
  s_->verbs.reset();
  s_->images.reset();
  // Deregistered while the window still exists, since the notifications are addressed to it.
  for (ULONG id : s_->watches) SHChangeNotifyDeregister(id);
  s_->release();
  win::shell::set_view_observer(nullptr);
  // The unload observer is still set here, so libraries that go now are journalled as "unloaded".
  CoFreeUnusedLibraries();
  win::com::set_inproc_unload_observer(nullptr);
  SHSetInstanceExplorer(nullptr);
  s_->tell("waiting-for-threads");
  // The threads' windows may send to the host's window meanwhile (a question enables its owner
  // again), so the host keeps taking messages; commands that still come are dropped.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  bool all_done = false;
  // Each round waits up to 50 ms for the threads, then cancels open questions and empties the
  // message queue. After two minutes it gives up and the last line becomes "exited threads-left".
  while (!(all_done = s_->process->wait_for_others(std::chrono::milliseconds(50))) &&
         std::chrono::steady_clock::now() < deadline) {
    // Repeated every round, because a thread may open a new question while the host waits; windows
    // already answered are skipped.
    if (s_->questions) s_->cancel_windows();
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == k_command_message && message.hwnd == s_->hwnd) {
        // The message owns its string, so a dropped command has to free it here.
        delete reinterpret_cast<std::string*>(message.lParam);
      } else if (message.message != WM_QUIT) {
        DispatchMessageW(&message);
      }
    }
  }
  // Only after the wait, so that questions from the remaining threads are still journalled when
  // shown and when answered.
  if (s_->questions) {
    win::ui::set_modal_dialog_observer(nullptr);
    win::ui::show_message_boxes(false);
  }
  s_->process->Release();
  s_->tell(all_done ? "exited" : "exited threads-left");
  // Detached before DestroyWindow, so messages sent during the destruction find neither state nor
  // host.
  RemovePropW(s_->hwnd, L"QuillmereShellHostState");
  SetWindowLongPtrW(s_->hwnd, GWLP_USERDATA, 0);
  DestroyWindow(s_->hwnd);
  // Released while COM is still initialised on this thread.
  s_->site.Release();
  if (s_->apartment) CoUninitialize();
}

HWND shell_host::window() const { return s_->hwnd; }

HWND shell_host::sheet() const { return s_->sheets ? s_->sheets->sheet() : nullptr; }

void shell_host::idle() {
  if (s_->sheets) s_->sheets->idle();
}

void shell_host::show_questions() {
  // The observer captures the state and is removed by the destructor, which looks at the questions
  // flag to know that it was set.
  state* s = s_.get();
  s->questions = true;
  win::ui::show_message_boxes(true);
  win::ui::set_modal_dialog_observer([s](HWND dialog, bool shown, INT_PTR result) {
    // The observer hears of a dialog twice: when it is shown, with its texts still readable, and
    // when it has ended, with its result.
    if (shown) {
      s->tell(question_line(dialog));
    } else {
      s->tell("answered " + window_text(dialog) + " " + std::to_string(result));
    }
  });
}

bool shell_host::command(const std::string& line) {
  // Split at the first space only, so "browse C:\My Files" keeps "C:\My Files" as one argument.
  // Without a space, npos makes the whole line the name.
  const std::size_t space = line.find(' ');
  const std::string name = line.substr(0, space);
  const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);
  HRESULT hr = S_OK;
  if (name == "quit") {
    // Answered here because the early return passes by the common "ok" line below.
    s_->tell("ok quit");
    return false;
  } else if (name == "image-name") {
    wchar_t image[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, image, MAX_PATH);
    s_->tell("image-name " + narrow(std::wstring(image, length)));
  } else if (name == "browse") {
    hr = s_->browse(argument);
  } else if (name == "list") {
    hr = s_->list();
  } else if (name == "view") {
    hr = s_->open_view();
  } else if (name == "refresh") {
    hr = s_->refresh();
  } else if (name == "watch") {
    hr = s_->watch(argument);
  } else if (name == "release") {
    hr = s_->release();
  } else if (name == "free-libraries") {
    // Servers unloaded by this call are journalled before the count, so the number is what
    // remains.
    CoFreeUnusedLibraries();
    s_->tell("loaded-modules " + std::to_string(win::com::loaded_inproc_servers().size()));
  } else if (name == "thread") {
    hr = s_->start_thread(argument);
  } else if (name == "answer") {
    hr = s_->answer(argument);
  } else if (name == "windows") {
    hr = s_->windows();
  } else if (verb_commands::handles(name)) {
    hr = s_->verbs->run(name, argument, s_->folder,
                        s_->folder_list.empty() ? nullptr : reinterpret_cast<PCIDLIST_ABSOLUTE>(s_->folder_list.data()),
                        s_->hwnd, static_cast<IShellBrowser*>(s_->site.p));
  } else if (name == "autoplay") {
    hr = s_->autoplay(argument);
  } else if (sheet_commands::handles(name)) {
    // An empty folder list is passed as null, which sheet_commands::run() answers with
    // E_UNEXPECTED for "properties".
    hr = s_->sheets->run(name, argument, s_->folder,
                         s_->folder_list.empty() ? nullptr : reinterpret_cast<PCIDLIST_ABSOLUTE>(s_->folder_list.data()),
                         s_->hwnd);
  } else if (image_passes::handles(name)) {
    hr = s_->images->run(name, argument, s_->folder,
                         s_->folder_list.empty() ? nullptr : reinterpret_cast<PCIDLIST_ABSOLUTE>(s_->folder_list.data()),
                         s_->hwnd);
  } else if (is_transfer_command(name)) {
    hr = transfer_command(name, argument, [this](const std::string& event) { s_->tell(event); }, window());
  } else {
    hr = E_INVALIDARG;
  }
  // The closing line comes after those the command wrote itself, so a reader can take it as the
  // command's end.
  s_->tell(SUCCEEDED(hr) ? "ok " + name : "error " + name + " " + hresult_text(hr));
  return true;
}

int shell_host::run_program(int argc, char** argv) {
  std::string journal_file;
  // Stopping one short of argc means a "--journal" with no value after it is ignored; if it is
  // given twice, the last one counts.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--journal") journal_file = argv[i + 1];
  // Shared because a std::function must be copyable and a stream is not.
  auto file = std::make_shared<std::ofstream>();
  if (!journal_file.empty()) file->open(journal_file, std::ios::app);
  shell_host host([file](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed after each line, so a program reading through a pipe sees it at once and not when a
    // buffer fills.
    std::fflush(stdout);
    if (file->is_open()) *file << line << std::endl;
  });
  host.show_questions();
  // The reading thread gets only the handle. It is detached because it may still be blocked in
  // getline when the host has ended.
  const HWND window = host.window();
  // Standard input is read on a thread of its own, so the host's thread stays free for messages.
  std::thread([window] {
    std::string line;
    while (std::getline(std::cin, line)) {
      // Lines ending in CR LF leave a CR behind, which would otherwise become part of the command.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The string travels with the message, and whoever takes the message out must free it.
      PostMessageW(window, k_command_message, 0, reinterpret_cast<LPARAM>(new std::string(line)));
    }
    // The end of the input counts as a "quit", so closing the pipe ends the program.
    PostMessageW(window, k_command_message, 0, reinterpret_cast<LPARAM>(new std::string("quit")));
  }).detach();
  MSG message{};
  // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // A sheet's keys go to it first, and a sheet that ended is closed.
    if (HWND sheet = host.sheet(); !sheet || !IsDialogMessageW(sheet, &message)) DispatchMessageW(&message);
    host.idle();
  }
  // Commands that came after "quit" are dropped with their texts.
  while (PeekMessageW(&message, window, k_command_message, k_command_message, PM_REMOVE))
    delete reinterpret_cast<std::string*>(message.lParam);
  // Returning destroys the host, whose destructor waits for the remaining threads and writes the
  // last lines.
  return 0;
}

}  // namespace win::shell::host
