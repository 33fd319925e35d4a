// Thin exports over the registry and over the process-status functions.
#include "shellutils/shellutils.h"

#include <vector>

namespace {

// The key a call works on: the root itself, or its sub-key, closed when the call is done. The
// caller's root is never closed.
class working_key {
 public:
  working_key(HKEY root, LPCWSTR sub_key, bool create) : key_(root) {
    if (sub_key) status_ = create ? RegCreateKeyW(root, sub_key, &opened_) : RegOpenKeyW(root, sub_key, &opened_);
    if (opened_) key_ = opened_;
  }
  ~working_key() {
    if (opened_) RegCloseKey(opened_);
  }
  working_key(const working_key&) = delete;
  working_key& operator=(const working_key&) = delete;

  LSTATUS status() const { return status_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_;
  HKEY opened_ = nullptr;
  LSTATUS status_ = ERROR_SUCCESS;
};

// A failure whose cause the system did not record must not read as success.
HRESULT last_error_result() {
  DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

}  // namespace

namespace ShellUtils {

HRESULT GetRegValue(HKEY root, LPCWSTR sub_key, LPCWSTR value_name, LPDWORD type, LPVOID data, LPDWORD size) {
  working_key key(root, sub_key, false);
  if (key.status() != ERROR_SUCCESS) return HRESULT_FROM_WIN32(key.status());
  return HRESULT_FROM_WIN32(RegQueryValueExW(key.get(), value_name, nullptr, type, static_cast<BYTE*>(data), size));
}

HRESULT SetRegValue(HKEY root, LPCWSTR sub_key, LPCWSTR value_name, DWORD type, LPCVOID data, DWORD size) {
  working_key key(root, sub_key, true);
  if (key.status() != ERROR_SUCCESS) return HRESULT_FROM_WIN32(key.status());
  return HRESULT_FROM_WIN32(RegSetValueExW(key.get(), value_name, 0, type, static_cast<const BYTE*>(data), size));
}

HRESULT DeleteRegValue(HKEY root, LPCWSTR sub_key, LPCWSTR value_name) {
  // Opened by creating, as the settings store has always done: a missing key is left behind empty.
  working_key key(root, sub_key, true);
  if (key.status() != ERROR_SUCCESS) return HRESULT_FROM_WIN32(key.status());
  return HRESULT_FROM_WIN32(RegDeleteValueW(key.get(), value_name));
}

HRESULT DeleteRegKey(HKEY root, LPCWSTR sub_key) { return static_cast<HRESULT>(SHDeleteKeyW(root, sub_key)); }

HRESULT GetProcessFileName(DWORD process_id, LPWSTR* path) {
  if (!path) return E_POINTER;
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process_id);
  if (!process) return last_error_result();
  HRESULT hr = S_OK;
  HMODULE program = nullptr;
  DWORD needed = 0;
  if (!EnumProcessModules(process, &program, sizeof(program), &needed)) {
    hr = last_error_result();
  } else {
    // A name that fills the buffer may have been cut: ask again with more room until it fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
      DWORD length = GetModuleFileNameExW(process, program, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) {
        hr = last_error_result();
        break;
      }
      if (length < buffer.size() - 1) {
        hr = SHStrDupW(buffer.data(), path);
        break;
      }
      if (buffer.size() >= 32768) {
        hr = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        break;
      }
      buffer.resize(buffer.size() * 2);
    }
  }
  CloseHandle(process);
  return hr;
}

}  // namespace ShellUtils
