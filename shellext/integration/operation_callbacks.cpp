// The operation callbacks: questions, errors, progress and the notification count of one operation.
#include "shellext/integration/operation_callbacks.h"

#include <algorithm>
#include <cstdarg>

#include "platform/com/allocators.h"
#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/core/wide_format.h"
#include "platform/ui/core/window.h"
#include "shellext/namespace/directory_item.h"
#include "shellutils/shellutils.h"
#include "utils/product_text/product_text_macros.h"

namespace {

// Carries one operation's questions, errors and progress to a progress dialog and a question box,
// and counts the change notifications that pass a filter. CreateUI has to come first: it stores
// the flags and makes both interface objects, which the other methods use until the destructor
// releases them. In an operation without user interface both pointers stay null, and questions and
// progress reports return S_OK with a default answer. Otherwise yes or no travels in the out
// parameter, while a cancelled question box comes back as the failure k_cancelled. The filter
// settings and the count work independently of the dialogs.
constexpr HRESULT k_cancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);

// The folder part of a path (before its last separator) and its last element.
std::wstring ParentOf(const std::wstring& path) {
  // Either slash counts as a separator. "C:\A\f.txt" gives "C:\A", without the trailing separator;
  // a path with no separator gives an empty parent.
  const auto cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}
std::wstring NameOf(const std::wstring& path) {
  const auto cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

UINT QuestionTextOf(int kind) {
  switch (kind) {
    case 0: return nse_operation_strings::overwrite_file;
    case 1: return nse_operation_strings::new_version;
    case 2: return nse_operation_strings::merge_folder;
    // 0 stands for no text, and AskReplace then passes an empty question instead of loading a
    // string.
    default: return 0;
  }
}

}  // namespace

namespace nse {

// The arguments must match the placeholders of the string in number and type, as the compiler
// cannot check them against a resource. If formatting fails, the raw format is returned, so the
// caller still has something to show.
std::wstring FormatString(UINT id, ...) {
  const std::wstring format = LoadFormatExpanded(id);
  va_list args;
  va_start(args, id);
  std::optional<std::wstring> text = win::format_wide(format.c_str(), args);
  va_end(args);
  return text ? *text : format;
}

}  // namespace nse

// Also cleans up after a CreateUI that failed halfway, hence the separate null checks. The dialog
// is stopped before its reference is given up.
CNSEDefaultOperationCBImpl::~CNSEDefaultOperationCBImpl() {
  if (progressDialog) {
    progressDialog->Stop();
    progressDialog->Release();
  }
  if (questionBox) questionBox->Release();
}

// Call it once per object: the pointers are stored without releasing earlier ones.
HRESULT CNSEDefaultOperationCBImpl::CreateUI(HWND owner, BOOL modal, BOOL noUI, BOOL several, int progressKind) {
  ownerWindow = owner;
  severalItems = several;
  noUserInterface = noUI;
  // Both pointers stay null from here on, so the other methods test noUserInterface before they
  // treat a missing dialog as E_UNEXPECTED.
  if (noUI) return S_OK;
  HRESULT hr = ShellUtils::CreateExtendedMessageBox(win::iid_of<IShellUtilsExtendedMessageBox>(),
                                                    reinterpret_cast<void**>(&questionBox));
  if (FAILED(hr)) return hr;
  if (hr = questionBox->Reset(TRUE); FAILED(hr)) return hr;
  hr = ShellUtils::CreateProgressDialog(win::iid_of<IShellUtilsProgressDialog>(),
                                        reinterpret_cast<void**>(&progressDialog));
  if (FAILED(hr)) return hr;
  return progressDialog->Start(owner, modal, progressKind);
}

HRESULT CNSEDefaultOperationCBImpl::MessageOwner(bool foreground_fallback, HWND* owner) {
  *owner = nullptr;
  const HRESULT hr = GetOwnerWindow(owner);
  // GetOwnerWindow fails here only when there is no progress dialog; a dialog without a window
  // still succeeds with the owner given to CreateUI.
  if (SUCCEEDED(hr)) return hr;
  if (!foreground_fallback) return hr;
  *owner = GetForegroundWindow();
  return S_OK;
}

// Writes the answer only for Yes and No, so callers preset it to FALSE. On any failure, cancelling
// included, the preset value remains.
HRESULT CNSEDefaultOperationCBImpl::AskYesNo(const std::wstring& text, int question, HRESULT other, BOOL* yes) {
  HWND owner = nullptr;
  if (HRESULT hr = MessageOwner(false, &owner); FAILED(hr)) return hr;
  if (!questionBox) return E_UNEXPECTED;
  const std::wstring caption = GetNamespaceDisplayName();
  // Cancel is offered only when several items are handled; with a single item, No already ends the
  // matter.
  const UINT type = (severalItems ? MB_YESNOCANCEL : MB_YESNO) | MB_ICONQUESTION;
  int answer = 0;
  if (HRESULT hr = questionBox->Show(owner, caption.c_str(), text.c_str(), type, question, &answer); FAILED(hr))
    return hr;
  switch (answer) {
    case IDYES: *yes = TRUE; return S_OK;
    case IDNO: *yes = FALSE; return S_OK;
    case IDCANCEL: return k_cancelled;
    default: return other;
  }
}

STDMETHODIMP CNSEDefaultOperationCBImpl::AskReplace(int kind, LPCWSTR itemName, LPCWSTR, BOOL* yes) {
  if (!itemName) return E_INVALIDARG;
  if (!yes) return E_POINTER;
  *yes = FALSE;
  // Without user interface the answer is No for every kind, kind 3 included, because this test
  // comes first.
  if (noUserInterface) return S_OK;
  // Kind 3 is agreed to without showing a box.
  if (kind == 3) {
    *yes = TRUE;
    return S_OK;
  }
  const UINT id = QuestionTextOf(kind);
  const std::wstring text = id ? nse::FormatString(id, itemName) : std::wstring();
  return AskYesNo(text, kind, E_UNEXPECTED, yes);
}

STDMETHODIMP CNSEDefaultOperationCBImpl::AskOverwrite(LPCWSTR itemName, LPCWSTR folderName, FILETIME, FILETIME,
                                                      BOOL* yes) {
  if (!itemName || !folderName) return E_INVALIDARG;
  if (!yes) return E_POINTER;
  *yes = FALSE;
  if (noUserInterface) return S_OK;
  // Uses question number 0, the same as AskReplace's kind 0, though the text also names the
  // folder.
  return AskYesNo(nse::FormatString(nse_operation_strings::overwrite_in_folder, itemName, folderName), 0, E_FAIL, yes);
}

STDMETHODIMP CNSEDefaultOperationCBImpl::AskRetry(int, LPCWSTR itemName, LPCWSTR, LPCWSTR errorText, BOOL* retry) {
  if (!itemName || !errorText) return E_INVALIDARG;
  if (!retry) return E_POINTER;
  *retry = FALSE;
  if (noUserInterface) return S_OK;
  HWND owner = nullptr;
  if (HRESULT hr = MessageOwner(false, &owner); FAILED(hr)) return hr;
  const std::wstring text = nse::FormatString(nse_operation_strings::retry_question, itemName, errorText);
  const std::wstring caption = GetNamespaceDisplayName();
  // Several items get Abort, Retry and Ignore, so one failing item can be skipped; a single item
  // gets Retry and Cancel.
  const UINT type = (severalItems ? MB_ABORTRETRYIGNORE : MB_RETRYCANCEL) | MB_ICONQUESTION;
  switch (ShowShellMessageBox(owner, text.c_str(), caption.c_str(), type)) {
    case IDRETRY: *retry = TRUE; return S_OK;
    // Ignore succeeds with retry left FALSE: the caller skips this item and goes on, whereas
    // Cancel and Abort return k_cancelled to end the operation.
    case IDIGNORE: return S_OK;
    case IDCANCEL:
    case IDABORT: return k_cancelled;
    default: return E_FAIL;
  }
}

STDMETHODIMP CNSEDefaultOperationCBImpl::ShowError(LPCWSTR text) {
  HWND owner = nullptr;
  // The result can be ignored, since with the fallback allowed this call succeeds; without a
  // dialog the foreground window owns the box.
  MessageOwner(true, &owner);
  const std::wstring caption = GetNamespaceDisplayName();
  ShowShellMessageBox(owner, text ? text : L"", caption.c_str(), MB_ICONERROR);
  return S_OK;
}

STDMETHODIMP CNSEDefaultOperationCBImpl::Notify(int status, int operation, LPCWSTR path, LPCWSTR) {
  if (!filterEnabled) return S_OK;
  // With no folder set, a notification counts wherever it happened, even with a null path.
  if (!filterFolder.empty()) {
    // Compared unit for unit: a parent differing only in case is another folder.
    if (!path || ParentOf(path) != filterFolder) return S_OK;
  }
  const auto in = [](const std::vector<int>& list, int value) {
    // An empty list accepts every value, so a filter without statuses or operations restricts
    // nothing.
    return list.empty() || std::find(list.begin(), list.end(), value) != list.end();
  };
  if (!in(acceptedStatus, status) || !in(acceptedOperations, operation)) return S_OK;
  ++notificationCount;
  return S_OK;
}

STDMETHODIMP CNSEDefaultOperationCBImpl::HasUserCancelled(BOOL* cancelled) {
  if (!cancelled) return E_POINTER;
  *cancelled = FALSE;
  if (noUserInterface) return S_OK;
  if (!progressDialog) return E_UNEXPECTED;
  return progressDialog->QueryCancel(cancelled);
}

STDMETHODIMP CNSEDefaultOperationCBImpl::IsPaused(BOOL* paused) {
  if (!paused) return E_POINTER;
  *paused = FALSE;
  if (noUserInterface) return S_OK;
  if (!progressDialog) return E_UNEXPECTED;
  return progressDialog->IsPaused(paused);
}

STDMETHODIMP CNSEDefaultOperationCBImpl::SetCurrentItem(LPCWSTR path, LPCWSTR destination) {
  if (!path) return E_INVALIDARG;
  if (noUserInterface) return S_OK;
  if (!progressDialog) return E_UNEXPECTED;
  const std::wstring whole = path;
  // "C:\A\f.txt" is shown as the name "f.txt" and the folder "C:\A".
  HRESULT hr = progressDialog->SetCurrentItem(NameOf(whole).c_str(), ParentOf(whole).c_str());
  if (FAILED(hr) || !destination) return hr;
  return progressDialog->SetDestination(destination, nullptr);
}

STDMETHODIMP CNSEDefaultOperationCBImpl::SetItemsProgress(ULONGLONG done, ULONGLONG total) {
  if (noUserInterface) return S_OK;
  if (!progressDialog) return E_UNEXPECTED;
  return progressDialog->SetItemsProgress(done, total);
}

STDMETHODIMP CNSEDefaultOperationCBImpl::SetSizeProgress(ULONGLONG done, ULONGLONG total) {
  if (noUserInterface) return S_OK;
  if (!progressDialog) return E_UNEXPECTED;
  return progressDialog->SetSizeProgress(done, total);
}

HRESULT CNSEDefaultOperationCBImpl::ShowPercent(UINT textId, ULONGLONG done, ULONGLONG total) {
  if (noUserInterface) return S_OK;
  if (!progressDialog) return E_UNEXPECTED;
  // An unknown or empty total leaves the description as it was and avoids a division by zero.
  if (total == 0) return S_OK;
  // Integer division rounds down: 2 of 3 gives 66.
  const auto percent = static_cast<unsigned>(done * 100 / total);
  return progressDialog->SetDescription(nse::FormatString(textId, percent).c_str());
}

STDMETHODIMP CNSEDefaultOperationCBImpl::SetCachingProgress(ULONGLONG done, ULONGLONG total) {
  return ShowPercent(nse_operation_strings::caching, done, total);
}

STDMETHODIMP CNSEDefaultOperationCBImpl::SetHashProgress(ULONGLONG done, ULONGLONG total) {
  return ShowPercent(nse_operation_strings::hashing, done, total);
}

STDMETHODIMP CNSEDefaultOperationCBImpl::GetOwnerWindow(HWND* window) {
  if (!progressDialog) return E_UNEXPECTED;
  if (!window) return E_POINTER;
  HWND dialog = nullptr;
  // Falls back to the window given to CreateUI, which may itself be null; the call still succeeds.
  if (FAILED(progressDialog->GetWindow(&dialog)) || !dialog) dialog = ownerWindow;
  *window = dialog;
  return S_OK;
}

HRESULT CNSEDefaultOperationCBImpl::QueryKey(BOOL newPassword, LPWSTR* key) {
  // Succeeds with the key left null, as AskKey and AskNewKey preset it, so callers must test the
  // key and not just the result.
  if (noUserInterface) return S_OK;
  HWND owner = nullptr;
  MessageOwner(true, &owner);
  LPWSTR password = nullptr;
  const HRESULT hr = nse::QuerySecureFolderPassword(owner, newPassword, FALSE, &password);
  if (FAILED(hr)) return hr;
  // The caller receives its own copy, to be freed with CoTaskMemFree; a missing password becomes
  // an empty string.
  const HRESULT copied = SHStrDupW(password ? password : L"", key);
  if (password) {
    // Clears the password before its memory is freed. The volatile pointer keeps the compiler from
    // dropping these writes as dead stores.
    for (volatile wchar_t* c = password; *c; ++c) *c = 0;
    CoTaskMemFree(password);
  }
  return copied;
}

STDMETHODIMP CNSEDefaultOperationCBImpl::AskKey(int, LPCWSTR itemName, LPCWSTR, LPCWSTR, LPWSTR* key) {
  if (!itemName) return E_INVALIDARG;
  if (!key) return E_POINTER;
  *key = nullptr;
  return QueryKey(FALSE, key);
}

STDMETHODIMP CNSEDefaultOperationCBImpl::AskNewKey(int, LPCWSTR itemName, LPCWSTR, LPCWSTR errorText, LPWSTR* key) {
  if (!itemName || !errorText) return E_INVALIDARG;
  if (!key) return E_POINTER;
  *key = nullptr;
  return QueryKey(TRUE, key);
}

STDMETHODIMP CNSEDefaultOperationCBImpl::PauseTimer() {
  if (!progressDialog) return E_UNEXPECTED;
  return progressDialog->PauseTimer();
}

STDMETHODIMP CNSEDefaultOperationCBImpl::ResumeTimer() {
  if (!progressDialog) return E_UNEXPECTED;
  return progressDialog->ResumeTimer();
}

STDMETHODIMP CNSEDefaultOperationCBImpl::AddStatus(int status) {
  // The first value added turns "accept everything" into "accept only the listed ones"; duplicates
  // are ignored.
  if (std::find(acceptedStatus.begin(), acceptedStatus.end(), status) == acceptedStatus.end())
    acceptedStatus.push_back(status);
  return S_OK;
}

STDMETHODIMP CNSEDefaultOperationCBImpl::AddOperation(int operation) {
  if (std::find(acceptedOperations.begin(), acceptedOperations.end(), operation) == acceptedOperations.end())
    acceptedOperations.push_back(operation);
  return S_OK;
}

STDMETHODIMP CNSEDefaultOperationCBImpl::SetFolder(LPCWSTR folder) {
  // Null or an empty string removes the folder restriction. Give the folder without a trailing
  // separator, since Notify compares it with ParentOf's result.
  filterFolder = folder ? folder : L"";
  return S_OK;
}

STDMETHODIMP CNSEDefaultOperationCBImpl::GetCount(int* count) {
  if (!count) return E_POINTER;
  *count = notificationCount;
  return S_OK;
}

STDMETHODIMP CNSEDefaultOperationCBImpl::Enable(BOOL enable) {
  // Counting is off until this is called with TRUE. Switching it does not reset the count or the
  // filter.
  filterEnabled = enable;
  return S_OK;
}

STDMETHODIMP CNSEDownloadOperationCBImpl::AskOverwrite(LPCWSTR, LPCWSTR, FILETIME sourceTime,
                                                       FILETIME destinationTime, BOOL* yes) {
  if (!yes) return E_POINTER;
  const auto ticks = [](FILETIME t) {
    // Joins both halves into one number, so the high part decides first: high 1, low 0 is later
    // than high 0, low 0xFFFFFFFF. Equal times give FALSE and keep the local file.
    return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | static_cast<ULONGLONG>(t.dwLowDateTime);
  };
  *yes = ticks(sourceTime) > ticks(destinationTime) ? TRUE : FALSE;
  return S_OK;
}

STDMETHODIMP CNSEDownloadOperationCBImpl::SetCurrentItem(LPCWSTR path, LPCWSTR) {
  // The qualified name calls the base version directly; an unqualified call would come back here
  // without end. The caller's destination is ignored.
  return CNSEDefaultOperationCBImpl::SetCurrentItem(path, L"Computer");
}

HRESULT CreateDownloadOperationCB(HWND owner, BOOL modal, BOOL severalItems, INSEOperationCB** result) {
  return CreateOperationCB<CNSEDownloadOperationCBImpl>(owner, modal, FALSE, severalItems,
                                                        nse_progress_kind::downloading, result);
}
