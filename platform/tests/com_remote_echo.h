// The echo object of the remote sample library, served in-process by the call tests and from a
// second process by the port tests.
#pragma once

#include <optional>
#include <string>

#include "platform/atl/atlcom.h"
#include "platform/tests/com_remote_test_support.h"
#include "platform/windows.h"
#include "remote_sample.h"

namespace qm_test {

// Keeps a null text apart from an empty one, and takes the length from the caller so that zeros
// inside the text survive.
inline std::optional<std::wstring> text_of(const wchar_t* text, std::size_t length) {
  return text ? std::optional<std::wstring>(std::wstring(text, length)) : std::nullopt;
}
inline std::optional<std::wstring> text_of(BSTR text) { return text_of(text, text ? SysStringLen(text) : 0); }

// The caller owns the copy. Null is handled apart because SysAllocStringLen would turn it into an
// empty string.
inline BSTR copy_of(BSTR text) { return text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr; }

// The object on the far side.
class CRemoteEcho : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IRemoteEcho {
 public:
  BEGIN_COM_MAP(CRemoteEcho)
  COM_INTERFACE_ENTRY(IRemoteEcho)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  // The object has no type information, so the late-bound methods are refused; calls go through
  // the vtable.
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPWSTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  STDMETHODIMP EchoText(BSTR text, BSTR* echoed) override {
    *echoed = copy_of(text);
    return S_OK;
  }
  STDMETHODIMP EchoPath(LPWSTR path, LPWSTR* echoed) override {
    *echoed = nullptr;
    // SHStrDupW allocates with the COM task allocator, so the caller frees the result with
    // CoTaskMemFree.
    return path ? SHStrDupW(path, echoed) : S_FALSE;
  }
  STDMETHODIMP EchoNames(SAFEARRAY* names, SAFEARRAY** echoed) override {
    *echoed = nullptr;
    // A null array is a valid input and comes back null with S_OK. The copy keeps the lower bound
    // and duplicates the strings.
    return names ? SafeArrayCopy(names, echoed) : S_OK;
  }
  STDMETHODIMP EchoNumbers(BYTE small, SHORT middle, LONG value, LONG_PTR handle, ULONGLONG big, RemoteShade shade,
                           BYTE* small_back, SHORT* middle_back, LONG* value_back, LONG_PTR* handle_back,
                           ULONGLONG* big_back, RemoteShade* shade_back) override {
    *small_back = small;
    *middle_back = middle;
    *value_back = value;
    *handle_back = handle;
    *big_back = big;
    *shade_back = shade;
    return S_OK;
  }
  STDMETHODIMP EchoRecord(REMOTE_RECORD* record, REMOTE_RECORD* echoed) override {
    *echoed = *record;
    // The assignment above copied the pointers too. Label and path each need their own allocation,
    // or the caller would free the same memory twice.
    echoed->inner.label = copy_of(record->inner.label);
    echoed->path = nullptr;
    if (record->path) SHStrDupW(record->path, &echoed->path);
    return S_OK;
  }
  STDMETHODIMP Child(LONG which, IRemoteEcho** child) override {
    *child = nullptr;
    // Zero stands for a success without an object; any other value makes a new echo object with
    // one reference for the caller.
    if (which == 0) return S_FALSE;
    return ATL::CComCreator<ATL::CComObject<CRemoteEcho>>::CreateInstance(nullptr, win::iid_of<IRemoteEcho>(),
                                                                           reinterpret_cast<void**>(child));
  }
  STDMETHODIMP Fail(BSTR description) override {
    // The error object must be set on this thread before the failure is returned. A null
    // description becomes an empty text.
    qm_test::posed_error::set(win::iid_of<IRemoteEcho>(), L"RemoteEcho", text_of(description).value_or(L""), 7);
    return E_ACCESSDENIED;
  }
  STDMETHODIMP Share(IRemoteEcho*, LONG* count) override {
    *count = 1;
    return S_OK;
  }
  STDMETHODIMP Here(LONG) override { return S_OK; }
  // Waits on a handle of this process (one duplicated into it, say).
  STDMETHODIMP WaitOn(LONG_PTR handle, LONG milliseconds, LONG* result) override {
    *result = static_cast<LONG>(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), static_cast<DWORD>(milliseconds)));
    // The outcome of the wait travels in result, 0 for signalled or 258 for a timeout, so a
    // timeout is not a failed call.
    return S_OK;
  }
  // Opens the named event and duplicates it into another process: the handle's value there.
  STDMETHODIMP HandTo(BSTR name, LONG pid, LONG_PTR* handle) override {
    *handle = 0;
    // The duplicate gets the same access as this handle, so the other process can both set the
    // event and wait on it.
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name);
    if (!event) return HRESULT_FROM_WIN32(GetLastError());
    HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, static_cast<DWORD>(pid));
    HANDLE theirs = nullptr;
    const BOOL made = process && DuplicateHandle(GetCurrentProcess(), event, process, &theirs, 0, FALSE, DUPLICATE_SAME_ACCESS);
    // Read before the handles are closed, since CloseHandle may change the last error. It covers a
    // failed OpenProcess as well as a failed duplication.
    const DWORD error = made ? 0 : GetLastError();
    if (process) CloseHandle(process);
    // Closes only this process's handle. The duplicate belongs to the other process, and its value
    // means nothing here.
    CloseHandle(event);
    if (!made) return HRESULT_FROM_WIN32(error);
    *handle = reinterpret_cast<LONG_PTR>(theirs);
    return S_OK;
  }
};

}  // namespace qm_test
