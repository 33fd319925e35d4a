// The scripted file-open dialog: its settings, the event connections, and Show playing the script.
#include "platform/shell/file_dialog.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <new>

#include "platform/atl/atlbase.h"
#include "platform/com/allocators.h"
#include "platform/core/errors.h"

namespace {

std::mutex& script_lock() {
  static std::mutex m;
  return m;
}
std::deque<win::shell::file_dialog_step>& script() {
  static std::deque<win::shell::file_dialog_step> steps;
  return steps;
}
std::vector<win::shell::file_dialog_record>& records() {
  static std::vector<win::shell::file_dialog_record> r;
  return r;
}

bool next_step(win::shell::file_dialog_step& step) {
  std::lock_guard guard(script_lock());
  if (script().empty()) return false;
  step = std::move(script().front());
  script().pop_front();
  return true;
}

std::wstring parsing_name_of(IShellItem* item) {
  LPWSTR name = nullptr;
  if (!item || FAILED(item->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &name))) return {};
  std::wstring copy = name;
  CoTaskMemFree(name);
  return copy;
}

const HRESULT k_cancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);

class file_open_dialog final : public IFileOpenDialog {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IFileOpenDialog) {
      *ppv = static_cast<IFileOpenDialog*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP Show(HWND hwndOwner) override {
    if (showing_) return E_UNEXPECTED;
    showing_ = true;
    result_.Release();
    win::shell::file_dialog_record record;
    record.owner = hwndOwner;
    record.title = title_;
    record.ok_label = ok_label_;
    record.options = options_;
    record.folder = parsing_name_of(folder_);
    record.client_guid = client_guid_;
    record.result = k_cancelled;
    win::shell::file_dialog_step step;
    while (next_step(step)) {
      if (step.kind == win::shell::file_dialog_step::cancel) break;
      ATL::CComPtr<IShellItem> item;
      HRESULT made = SHCreateItemFromParsingName(step.item.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&item));
      auto& answers = step.kind == win::shell::file_dialog_step::offer ? record.offered : record.picked;
      if (FAILED(made)) {
        answers.emplace_back(step.item, made);
        continue;
      }
      if (step.kind == win::shell::file_dialog_step::offer) {
        answers.emplace_back(step.item, filter_ ? filter_->IncludeItem(item) : S_OK);
        continue;
      }
      selection_ = item;
      HRESULT answer = file_ok();
      answers.emplace_back(step.item, answer);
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
    DWORD cookie = ++last_cookie_;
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
    options_ = fos;
    return S_OK;
  }
  STDMETHODIMP GetOptions(FILEOPENDIALOGOPTIONS* pfos) override {
    if (!pfos) return E_POINTER;
    *pfos = options_;
    return S_OK;
  }
  STDMETHODIMP SetFolder(IShellItem* psi) override {
    if (!psi) return E_INVALIDARG;
    folder_ = psi;
    return S_OK;
  }
  STDMETHODIMP GetFolder(IShellItem** ppsi) override { return hand_out(folder_, ppsi); }
  STDMETHODIMP GetCurrentSelection(IShellItem** ppsi) override { return hand_out(selection_, ppsi); }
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
  ~file_open_dialog() {
    for (auto& [cookie, sink] : sinks_) sink->Release();
  }

  static HRESULT hand_out(const ATL::CComPtr<IShellItem>& item, IShellItem** ppsi) {
    if (!ppsi) return E_POINTER;
    *ppsi = item.p;
    if (!item.p) return E_UNEXPECTED;
    item.p->AddRef();
    return S_OK;
  }

  // Every connected handler is asked; one that does not answer S_OK keeps the dialog open.
  HRESULT file_ok() {
    HRESULT answer = S_OK;
    auto sinks = sinks_;
    for (auto& [cookie, sink] : sinks) {
      HRESULT hr = sink->OnFileOk(this);
      if (hr != S_OK) answer = hr;
    }
    return answer;
  }

  std::atomic<ULONG> refs_{1};
  FILEOPENDIALOGOPTIONS options_ = 0;
  std::wstring title_, ok_label_;
  GUID client_guid_{};
  ATL::CComPtr<IShellItem> folder_, selection_, result_;
  ATL::CComPtr<IShellItemFilter> filter_;
  std::map<DWORD, IFileDialogEvents*> sinks_;
  DWORD last_cookie_ = 0;
  bool showing_ = false;
};

}  // namespace

namespace win::shell {

namespace detail {

bool next_file_dialog_step(file_dialog_step& step) { return next_step(step); }

void add_file_dialog_record(file_dialog_record record) {
  std::lock_guard guard(script_lock());
  records().push_back(std::move(record));
}

}  // namespace detail

void script_file_dialogs(std::vector<file_dialog_step> steps) {
  std::lock_guard guard(script_lock());
  for (auto& s : steps) script().push_back(std::move(s));
}

std::vector<file_dialog_record> recorded_file_dialogs() {
  std::lock_guard guard(script_lock());
  return records();
}

void reset_file_dialogs() {
  std::lock_guard guard(script_lock());
  script().clear();
  records().clear();
}

}  // namespace win::shell

namespace win::com::detail {

HRESULT create_file_open_dialog(IUnknown*, REFIID riid, void** ppv) {
  auto* dialog = new (std::nothrow) file_open_dialog();
  if (!dialog) return E_OUTOFMEMORY;
  HRESULT hr = dialog->QueryInterface(riid, ppv);
  dialog->Release();
  return hr;
}

}  // namespace win::com::detail
