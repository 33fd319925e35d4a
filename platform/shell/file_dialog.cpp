// The scripted file dialogs: their settings, the event connections, and Show playing the script.
#include "platform/shell/file_dialog.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <new>

#include "platform/atl/atlbase.h"
#include "platform/com/allocators.h"
#include "platform/com/storage_modes.h"
#include "platform/core/errors.h"
#include "platform/files/attributes.h"
#include "platform/shell/bind_context.h"
#include "platform/ui/messages.h"

namespace {

// Guards the script, the flag and the records together. The accessors below return bare
// references, so a caller must hold this lock while using them. Being local statics, they are
// built on first use, whatever the order in which files are initialised.
std::mutex& script_lock() {
  static std::mutex m;
  return m;
}
std::deque<win::shell::file_dialog_step>& script() {
  static std::deque<win::shell::file_dialog_step> steps;
  return steps;
}
// Whether a test has given a script since the start or the last reset.
bool& scripted() {
  static bool set = false;
  return set;
}
std::vector<win::shell::file_dialog_record>& records() {
  static std::vector<win::shell::file_dialog_record> r;
  return r;
}

// Takes one step off the queue that all dialogs share. The lock is released before the step is
// played, because event handlers run during it and may show another dialog, which would lock the
// same non-recursive mutex.
bool next_step(win::shell::file_dialog_step& step) {
  std::lock_guard guard(script_lock());
  if (script().empty()) return false;
  step = std::move(script().front());
  script().pop_front();
  return true;
}

// A null item and one without such a name both give an empty string, which save_target treats as
// having no folder.
std::wstring parsing_name_of(IShellItem* item) {
  LPWSTR name = nullptr;
  if (!item || FAILED(item->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &name))) return {};
  std::wstring copy = name;
  CoTaskMemFree(name);
  return copy;
}

const HRESULT k_cancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);

// Accepts a drive such as "C:\a.txt", a share such as "\\server\share" and a namespace name
// beginning with "::". Names like "notes.txt" or "sub\notes.txt" are relative and get the folder
// put in front.
bool is_absolute_name(const std::wstring& name) {
  return (name.size() >= 2 && name[1] == L':') || name.rfind(L"\\\\", 0) == 0 || name.rfind(L"::", 0) == 0;
}

// The item of a file the save dialog is to make: it need not exist yet, only its folder.
HRESULT item_to_save(const std::wstring& path, IShellItem** item) {
  ATL::CComPtr<IBindCtx> context;
  HRESULT hr = CreateBindCtx(0, &context);
  if (FAILED(hr)) return hr;
  // SetBindOptions reads the structure's size from cbStruct, so it must be filled in first.
  // STGM_CREATE is what lets the name parse although no such file exists.
  BIND_OPTS options{};
  options.cbStruct = sizeof(options);
  options.grfMode = STGM_CREATE;
  if (FAILED(hr = context->SetBindOptions(&options))) return hr;
  return SHCreateItemFromParsingName(path.c_str(), context, IID_IShellItem, reinterpret_cast<void**>(item));
}

// One class serves both dialogs: they differ only in what a pick means (an existing item, or a
// name to save under) and in the interface they answer to.
template <class Interface, bool Save>
class file_dialog final : public Interface {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == win::iid_of<IFileDialog>() || riid == win::iid_of<Interface>()) {
      *ppv = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  // The count is copied to a local because refs_ is gone once the object has deleted itself.
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // Copies the settings into a record, then gets picks either from the window or from the script.
  // Both ways run a pick through file_ok and keep it as the result only on S_OK, and both add the
  // record before returning its result.
  STDMETHODIMP Show(HWND hwndOwner) override {
    // Refuses a handler that calls Show on the dialog that is asking it. The check comes before
    // any state is changed, so the outer call goes on undisturbed.
    if (showing_) return E_UNEXPECTED;
    showing_ = true;
    // Drops the pick of an earlier Show, so that GetResult cannot return it after this one is
    // cancelled.
    result_.Release();
    win::shell::file_dialog_record record;
    record.owner = hwndOwner;
    record.title = title_;
    record.ok_label = ok_label_;
    record.options = options_;
    record.folder = parsing_name_of(folder_ ? folder_ : default_folder_);
    record.default_folder = parsing_name_of(default_folder_);
    record.default_extension = default_extension_;
    record.file_name = file_name_;
    record.client_guid = client_guid_;
    // Cancelled is the starting value; only an accepted pick replaces it, so a script that runs
    // out counts as cancelled too.
    record.result = k_cancelled;
    if (!win::shell::detail::file_dialogs_scripted()) {
      // A person fills the window in: each OK is checked as a pick of the script would be.
      win::shell::detail::file_window_request request;
      request.owner = hwndOwner;
      request.caption = !title_.empty() ? title_ : Save ? L"Save As" : L"Open";
      request.ok_label = ok_label_;
      request.save = Save;
      request.pick_folders = (options_ & FOS_PICKFOLDERS) != 0;
      request.folder = record.folder;
      request.file_name = file_name_;
      // Captures locals of Show by reference, so it must not be called after Show has returned.
      request.accept = [&](const std::wstring&, const std::wstring& path) -> HRESULT {
        ATL::CComPtr<IShellItem> item;
        const HRESULT made = Save ? save_target(hwndOwner, path, &item)
                                  : SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem,
                                                                reinterpret_cast<void**>(&item));
        if (FAILED(made)) return made;
        // Set before the handlers are asked, since they can call GetCurrentSelection on the dialog
        // they are passed.
        selection_ = item;
        const HRESULT answer = file_ok();
        if (answer == S_OK) result_ = item;
        return answer;
      };
      if (win::shell::detail::show_file_window(request, record, nullptr)) record.result = S_OK;
      selection_.Release();
      showing_ = false;
      win::shell::detail::add_file_dialog_record(record);
      return record.result;
    }
    win::shell::file_dialog_step step;
    // Ends on a cancel step, an accepted pick or an empty queue. Steps left after an accepted pick
    // stay queued for the next dialog.
    while (next_step(step)) {
      if (step.kind == win::shell::file_dialog_step::cancel) break;
      ATL::CComPtr<IShellItem> item;
      HRESULT made = S_OK;
      // Only a pick in a save dialog may name a file that does not exist yet; offers in either
      // dialog must be existing items.
      if (Save && step.kind == win::shell::file_dialog_step::pick)
        made = save_target(hwndOwner, step.item, &item);
      else
        made = SHCreateItemFromParsingName(step.item.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&item));
      auto& answers = step.kind == win::shell::file_dialog_step::offer ? record.offered : record.picked;
      // An item that cannot be made is recorded with its error, and the dialog stays open for the
      // next step, as after a refused pick.
      if (FAILED(made)) {
        answers.emplace_back(step.item, made);
        continue;
      }
      // An offer only records what the filter answers, or S_OK without a filter. It changes
      // neither the selection nor the result, and the event handlers are not asked.
      if (step.kind == win::shell::file_dialog_step::offer) {
        answers.emplace_back(step.item, filter_ ? filter_->IncludeItem(item) : S_OK);
        continue;
      }
      selection_ = item;
      HRESULT answer = file_ok();
      answers.emplace_back(step.item, answer);
      // Compared with S_OK rather than tested with SUCCEEDED, because S_FALSE is a success code by
      // which a handler refuses the pick.
      if (answer == S_OK) {
        result_ = item;
        record.result = S_OK;
        break;
      }
    }
    selection_.Release();
    showing_ = false;
    win::shell::detail::add_file_dialog_record(record);
    return record.result;
  }

  STDMETHODIMP Advise(IFileDialogEvents* pfde, DWORD* pdwCookie) override {
    if (!pfde || !pdwCookie) return E_INVALIDARG;
    // Cookies count up from 1, so a caller can keep 0 for "not connected".
    DWORD cookie = ++last_cookie_;
    // The map holds plain pointers, so this reference is released by hand, in Unadvise or in the
    // destructor.
    pfde->AddRef();
    sinks_[cookie] = pfde;
    *pdwCookie = cookie;
    return S_OK;
  }
  STDMETHODIMP Unadvise(DWORD dwCookie) override {
    auto found = sinks_.find(dwCookie);
    if (found == sinks_.end()) return E_INVALIDARG;
    found->second->Release();
    sinks_.erase(found);
    return S_OK;
  }
  STDMETHODIMP SetOptions(FILEOPENDIALOGOPTIONS fos) override {
    // Replaces the whole set: to add one flag, a caller reads the options, ORs the flag in and
    // sets them again.
    options_ = fos;
    return S_OK;
  }
  STDMETHODIMP GetOptions(FILEOPENDIALOGOPTIONS* pfos) override {
    if (!pfos) return E_POINTER;
    *pfos = options_;
    return S_OK;
  }
  STDMETHODIMP SetDefaultFolder(IShellItem* psi) override {
    if (!psi) return E_INVALIDARG;
    default_folder_ = psi;
    return S_OK;
  }
  STDMETHODIMP SetFolder(IShellItem* psi) override {
    if (!psi) return E_INVALIDARG;
    folder_ = psi;
    return S_OK;
  }
  STDMETHODIMP GetFolder(IShellItem** ppsi) override { return hand_out(folder_ ? folder_ : default_folder_, ppsi); }
  STDMETHODIMP GetCurrentSelection(IShellItem** ppsi) override { return hand_out(selection_, ppsi); }
  STDMETHODIMP SetFileName(LPCWSTR pszName) override {
    file_name_ = pszName ? pszName : L"";
    return S_OK;
  }
  STDMETHODIMP GetFileName(LPWSTR* pszName) override {
    if (!pszName) return E_POINTER;
    *pszName = nullptr;
    // With no name set the call succeeds and leaves a null pointer, so callers must check the
    // pointer as well as the result.
    if (file_name_.empty()) return S_OK;
    return SHStrDupW(file_name_.c_str(), pszName);
  }
  STDMETHODIMP SetDefaultExtension(LPCWSTR pszDefaultExtension) override {
    default_extension_ = pszDefaultExtension ? pszDefaultExtension : L"";
    // A leading dot is not part of the extension.
    if (!default_extension_.empty() && default_extension_[0] == L'.') default_extension_.erase(0, 1);
    return S_OK;
  }
  STDMETHODIMP SetTitle(LPCWSTR pszTitle) override {
    title_ = pszTitle ? pszTitle : L"";
    return S_OK;
  }
  STDMETHODIMP SetOkButtonLabel(LPCWSTR pszText) override {
    ok_label_ = pszText ? pszText : L"";
    return S_OK;
  }
  STDMETHODIMP GetResult(IShellItem** ppsi) override { return hand_out(result_, ppsi); }
  STDMETHODIMP SetClientGuid(REFGUID guid) override {
    client_guid_ = guid;
    return S_OK;
  }
  STDMETHODIMP SetFilter(IShellItemFilter* pFilter) override {
    filter_ = pFilter;
    return S_OK;
  }

 private:
  // Private, so that the object can only be ended through Release. Handlers still connected at
  // that point are released here.
  ~file_dialog() {
    for (auto& [cookie, sink] : sinks_) sink->Release();
  }

  // What the user typed (empty: the name proposed) as a path: a bare name goes into the folder
  // shown, a name without an extension gets the default one; then the folder must exist and an
  // existing file is replaced only after the question under FOS_OVERWRITEPROMPT.
  HRESULT save_target(HWND owner, const std::wstring& typed, IShellItem** item) {
    std::wstring path = typed.empty() ? file_name_ : typed;
    if (path.empty()) return E_INVALIDARG;
    if (!is_absolute_name(path)) {
      const std::wstring folder = parsing_name_of(folder_ ? folder_ : default_folder_);
      if (folder.empty()) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
      // A drive root already ends in a backslash: "C:\" and "a.txt" give "C:\a.txt", while "C:\d"
      // needs one added.
      path = folder + (folder.back() == L'\\' ? L"" : L"\\") + path;
    }
    // The dot is looked for only after the last backslash, so a dot in a folder name does not
    // count. With the default extension "txt", "C:\a.b\notes" becomes "C:\a.b\notes.txt".
    const std::size_t name = path.find_last_of(L'\\');
    if (!default_extension_.empty() && path.find(L'.', name == std::wstring::npos ? 0 : name + 1) == std::wstring::npos)
      path += L"." + default_extension_;
    HRESULT hr = win::shell::detail::check_save_target(owner, title_.empty() ? L"Save As" : title_, typed.empty() ? path : typed,
                                                       path, true, (options_ & FOS_OVERWRITEPROMPT) != 0);
    if (FAILED(hr)) return hr;
    return item_to_save(path, item);
  }

  // An empty pointer gives null and E_UNEXPECTED, which is what GetResult returns before a pick is
  // accepted or after a cancelled Show. Otherwise the caller receives a reference of its own to
  // release.
  static HRESULT hand_out(const ATL::CComPtr<IShellItem>& item, IShellItem** ppsi) {
    if (!ppsi) return E_POINTER;
    *ppsi = item.p;
    if (!item.p) return E_UNEXPECTED;
    item.p->AddRef();
    return S_OK;
  }

  // Every connected handler is asked; one that does not answer S_OK keeps the dialog open.
  HRESULT file_ok() {
    // Stays S_OK when no handler is connected, so the pick is then accepted. If several refuse,
    // the last refusal in cookie order is returned, and a later S_OK does not undo it.
    HRESULT answer = S_OK;
    auto sinks = sinks_;
    for (auto& [cookie, sink] : sinks) {
      HRESULT hr = sink->OnFileOk(this);
      if (hr != S_OK) answer = hr;
    }
    return answer;
  }

  // Starts at 1 for the creator, which create_dialog gives up once QueryInterface has taken the
  // caller's reference.
  std::atomic<ULONG> refs_{1};
  FILEOPENDIALOGOPTIONS options_ = 0;
  std::wstring title_, ok_label_;
  GUID client_guid_{};
  std::wstring file_name_, default_extension_;
  ATL::CComPtr<IShellItem> folder_, default_folder_, selection_, result_;
  ATL::CComPtr<IShellItemFilter> filter_;
  std::map<DWORD, IFileDialogEvents*> sinks_;
  DWORD last_cookie_ = 0;
  bool showing_ = false;
};

}  // namespace

namespace win::shell {

namespace detail {

bool next_file_dialog_step(file_dialog_step& step) { return next_step(step); }

// Stays true after the last step is used, until reset_file_dialogs. A dialog shown with the script
// exhausted therefore cancels and does not open a window.
bool file_dialogs_scripted() {
  std::lock_guard guard(script_lock());
  return scripted();
}

void add_file_dialog_record(file_dialog_record record) {
  std::lock_guard guard(script_lock());
  records().push_back(std::move(record));
}

HRESULT check_save_target(HWND owner, const std::wstring& title, const std::wstring& typed, const std::wstring& path,
                          bool folder_must_exist, bool overwrite_prompt) {
  const std::size_t cut = path.find_last_of(L'\\');
  // The backslash is kept for a drive root, because "C:" alone means the current folder on that
  // drive: "C:\a.txt" is cut at 2 and gives "C:\", while "C:\d\a.txt" is cut at 4 and gives
  // "C:\d".
  const std::wstring folder = cut == std::wstring::npos ? std::wstring() : path.substr(0, cut == 2 ? 3 : cut);
  // A path without a backslash has no folder part and counts as missing when the folder must
  // exist.
  const DWORD folder_attributes = folder.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(folder.c_str());
  if (folder_must_exist &&
      (folder_attributes == INVALID_FILE_ATTRIBUTES || !(folder_attributes & FILE_ATTRIBUTE_DIRECTORY))) {
    const std::wstring text = typed + L"\nPath does not exist.\nCheck the path and try again.";
    MessageBoxW(owner, text.c_str(), title.c_str(), MB_OK | MB_ICONWARNING);
    return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  }
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (overwrite_prompt && attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // Without a backslash, cut is npos and adding 1 wraps to 0, so the whole path is shown as the
    // name.
    const std::wstring text = path.substr(cut + 1) + L" already exists.\nDo you want to replace it?";
    // Any answer but yes refuses, including the 0 that MessageBoxW returns when it fails.
    if (MessageBoxW(owner, text.c_str(), L"Confirm Save As", MB_YESNO | MB_ICONWARNING) != IDYES)
      return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
  }
  return S_OK;
}

}  // namespace detail

// Adds to steps still queued instead of replacing them. An empty vector also switches scripting
// on, so that each dialog shown cancels.
void script_file_dialogs(std::vector<file_dialog_step> steps) {
  std::lock_guard guard(script_lock());
  scripted() = true;
  for (auto& s : steps) script().push_back(std::move(s));
}

// Returns a copy made under the lock, so the caller can read it while other dialogs add records.
std::vector<file_dialog_record> recorded_file_dialogs() {
  std::lock_guard guard(script_lock());
  return records();
}

void reset_file_dialogs() {
  std::lock_guard guard(script_lock());
  script().clear();
  records().clear();
  scripted() = false;
}

}  // namespace win::shell

namespace win::com::detail {

namespace {

// On success the Release leaves the caller holding the only reference; when the interface is not
// supported, it deletes the dialog.
template <class Dialog>
HRESULT create_dialog(REFIID riid, void** ppv) {
  auto* dialog = new (std::nothrow) Dialog();
  if (!dialog) return E_OUTOFMEMORY;
  HRESULT hr = dialog->QueryInterface(riid, ppv);
  dialog->Release();
  return hr;
}

}  // namespace

HRESULT create_file_open_dialog(IUnknown*, REFIID riid, void** ppv) {
  return create_dialog<file_dialog<IFileOpenDialog, false>>(riid, ppv);
}

HRESULT create_file_save_dialog(IUnknown*, REFIID riid, void** ppv) {
  return create_dialog<file_dialog<IFileSaveDialog, true>>(riid, ppv);
}

}  // namespace win::com::detail
