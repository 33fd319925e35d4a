// An operation callback for tests: records every call as a line and answers from its fields.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/atl/atlcom.h"
#include "platform/com/allocators.h"
#include "shellext/integration/operation_model.h"

namespace qm_integration_test {

// Stands in for the user: a test sets the answer fields, passes the object to an operation and
// then compares the recorded lines. A line is the method name and its arguments separated by
// spaces, with progress as done/total. Neither the reference count nor the recording is locked, so
// calls must not overlap on several threads.
class recording_callback : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public INSEOperationCB {
 public:
  BEGIN_COM_MAP(recording_callback)
  COM_INTERFACE_ENTRY(INSEOperationCB)
  END_COM_MAP()

  // One reference for the caller.
  static recording_callback* make() {
    ATL::CComObject<recording_callback>* made = nullptr;
    ATL::CComObject<recording_callback>::CreateInstance(&made);
    // CreateInstance leaves the count at zero; this adds the caller's reference, and the matching
    // Release deletes the object.
    made->AddRef();
    return made;
  }

  std::vector<std::wstring> calls;
  // Answers both AskReplace and AskOverwrite.
  BOOL yes = TRUE;
  BOOL retry = FALSE;
  BOOL cancelled = FALSE;
  // Result of AskReplace, AskOverwrite and AskRetry. The answer is written even when this is a
  // failure.
  HRESULT question_result = S_OK;
  // Result of the cancel and pause queries and of the item, count and size progress; caching and
  // hash progress return S_OK regardless.
  HRESULT progress_result = S_OK;
  // The keys AskKey and AskNewKey answer in turn (an empty text answers a null key); an empty
  // queue cancels.
  std::deque<std::wstring> keys;
  // Runs inside ShowError, after its line is recorded; may be left empty.
  std::function<void(const std::wstring&)> on_error;

  STDMETHOD(AskReplace)(int kind, LPCWSTR item, LPCWSTR destination, BOOL* answer) override {
    calls.push_back(L"AskReplace " + std::to_wstring(kind) + L" " + text(item) + L" " + text(destination));
    *answer = yes;
    return question_result;
  }
  STDMETHOD(AskOverwrite)(LPCWSTR item, LPCWSTR folder, FILETIME source, FILETIME destination, BOOL* answer) override {
    // The times are reduced to one word, and equal times read "not newer".
    calls.push_back(L"AskOverwrite " + text(item) + L" " + text(folder) + (ticks(source) > ticks(destination) ? L" newer" : L" not newer"));
    *answer = yes;
    return question_result;
  }
  STDMETHOD(AskRetry)(int operation, LPCWSTR item, LPCWSTR other, LPCWSTR error, BOOL* answer) override {
    calls.push_back(L"AskRetry " + std::to_wstring(operation) + L" " + text(item) + L" " + text(other) + L" " + text(error));
    *answer = retry;
    return question_result;
  }
  STDMETHOD(ShowError)(LPCWSTR message) override {
    calls.push_back(L"ShowError " + text(message));
    if (on_error) on_error(text(message));
    return S_OK;
  }
  STDMETHOD(Notify)(int status, int operation, LPCWSTR path, LPCWSTR second) override {
    calls.push_back(L"Notify " + std::to_wstring(status) + L" " + std::to_wstring(operation) + L" " + text(path) + L" " + text(second));
    return S_OK;
  }
  // The cancel, pause and owner window queries leave no line, so the number of polls does not
  // affect a comparison of calls.
  STDMETHOD(HasUserCancelled)(BOOL* value) override {
    *value = cancelled;
    return progress_result;
  }
  STDMETHOD(IsPaused)(BOOL* value) override {
    *value = FALSE;
    return progress_result;
  }
  STDMETHOD(SetCurrentItem)(LPCWSTR path, LPCWSTR destination) override {
    calls.push_back(L"SetCurrentItem " + text(path) + L" " + text(destination));
    return progress_result;
  }
  STDMETHOD(SetItemsProgress)(ULONGLONG done, ULONGLONG total) override {
    calls.push_back(L"SetItemsProgress " + std::to_wstring(done) + L"/" + std::to_wstring(total));
    return progress_result;
  }
  STDMETHOD(SetSizeProgress)(ULONGLONG done, ULONGLONG total) override {
    calls.push_back(L"SetSizeProgress " + std::to_wstring(done) + L"/" + std::to_wstring(total));
    return progress_result;
  }
  STDMETHOD(SetCachingProgress)(ULONGLONG done, ULONGLONG total) override {
    calls.push_back(L"SetCachingProgress " + std::to_wstring(done) + L"/" + std::to_wstring(total));
    return S_OK;
  }
  STDMETHOD(SetHashProgress)(ULONGLONG done, ULONGLONG total) override {
    calls.push_back(L"SetHashProgress " + std::to_wstring(done) + L"/" + std::to_wstring(total));
    return S_OK;
  }
  // Behaves like a callback without a progress dialog.
  STDMETHOD(GetOwnerWindow)(HWND* window) override {
    *window = nullptr;
    return E_UNEXPECTED;
  }
  STDMETHOD(AskKey)(int operation, LPCWSTR item, LPCWSTR folder, LPCWSTR error, LPWSTR* key) override {
    calls.push_back(L"AskKey " + std::to_wstring(operation) + L" " + text(item) + L" " + text(folder) + L" " + text(error));
    return next_key(key);
  }
  STDMETHOD(AskNewKey)(int operation, LPCWSTR item, LPCWSTR folder, LPCWSTR error, LPWSTR* key) override {
    calls.push_back(L"AskNewKey " + std::to_wstring(operation) + L" " + text(item) + L" " + text(folder) + L" " + text(error));
    return next_key(key);
  }
  STDMETHOD(PauseTimer)() override {
    calls.push_back(L"PauseTimer");
    return S_OK;
  }
  STDMETHOD(ResumeTimer)() override {
    calls.push_back(L"ResumeTimer");
    return S_OK;
  }

  // The calls that begin with the prefix.
  std::vector<std::wstring> calls_of(const std::wstring& prefix) const {
    std::vector<std::wstring> out;
    // Compares plain text at the start of the line only: "AskRetry 1" would also find operation
    // 14, so a number in the prefix needs the space after it.
    for (const auto& c : calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }

 private:
  // A null argument stays distinguishable from an empty one, and a wstring must not be built from
  // null.
  static std::wstring text(LPCWSTR p) { return p ? p : L"(null)"; }
  static unsigned long long ticks(FILETIME t) {
    // The high word is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 2 and low 0 give 8,589,934,592.
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  }
  HRESULT next_key(LPWSTR* key) {
    *key = nullptr;
    // 0x800704C7 is HRESULT_FROM_WIN32(ERROR_CANCELLED). With the queue {"k", ""} the first call
    // answers k, the second a null key with S_OK, and the third this error.
    if (keys.empty()) return static_cast<HRESULT>(0x800704C7);
    // Copied, because pop_front destroys the element.
    const std::wstring next = keys.front();
    keys.pop_front();
    if (next.empty()) return S_OK;
    // The copy is allocated with CoTaskMemAlloc and belongs to the caller, who frees it with
    // CoTaskMemFree.
    return SHStrDupW(next.c_str(), key);
  }
};

}  // namespace qm_integration_test
