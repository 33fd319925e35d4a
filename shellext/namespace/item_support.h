// What every item object shares: the client failures as results, the error box, texts handed out
// in task memory, dates, the shell's type names and the rule for names that become local paths.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "platform/windows.h"

namespace nse {

constexpr HRESULT k_wait_timeout = static_cast<HRESULT>(0x80070102);    // the shared session stayed locked
constexpr HRESULT k_not_found = static_cast<HRESULT>(0x80070002);       // ERROR_FILE_NOT_FOUND
constexpr HRESULT k_exists_on_rename = static_cast<HRESULT>(0x80070050);  // ERROR_FILE_EXISTS
constexpr HRESULT k_exists_on_create = static_cast<HRESULT>(0x800700B7);  // ERROR_ALREADY_EXISTS
constexpr HRESULT k_key_not_set = static_cast<HRESULT>(0x80070773);     // no password set up yet
constexpr HRESULT k_invalid_name = static_cast<HRESULT>(0x8007007B);    // ERROR_INVALID_NAME

// Which client failures a call answers with a result of their own; any other failure is shown
// (ShowErrorMessage, only while signed in) and answered E_FAIL.
enum client_failure : unsigned {
  on_timeout = 0x01,            // interprocess_session_timeout: k_wait_timeout
  on_not_found = 0x02,          // item_not_found_exception: k_not_found, not shown
  on_exists_rename = 0x04,      // item_already_exists_exception: k_exists_on_rename
  on_exists_create = 0x08,      // item_already_exists_exception: k_exists_on_create
  on_key_required = 0x10,       // encryption_key_required_exception: E_ACCESSDENIED
  on_key_not_set = 0x20,        // encryption_key_not_set_exception: k_key_not_set
  on_not_started = 0x40,        // session_not_started_exception: E_FAIL, not shown
  on_expired_relogin = 0x80,    // session_expired_exception: shown, the tray signs in again, E_FAIL
};

// The result of the exception being handled (call it inside a catch block only).
HRESULT ClientFailure(unsigned handled);

// Puts a fixed answer into an out pointer: E_POINTER without one.
template <class T>
HRESULT Give(T value, T* out) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// A copy of the text in task memory: E_POINTER without out, E_OUTOFMEMORY when it cannot be had.
HRESULT DupText(const std::wstring& text, LPWSTR* out);

// Client times (seconds since 1970) as OLE dates; a time below 1 is no date (E_FAIL).
HRESULT TimeToDate(long long seconds, DATE* date);

// The shell's type name of a file name's kind, as SHGetFileInfoW gives it: of the extension
// (".txt"), of "*" for a name without one, of a folder with FILE_ATTRIBUTE_DIRECTORY. False when
// the shell has none.
bool ShellTypeName(const std::wstring& extension, DWORD attributes, std::wstring& name);

// True for a name that is one element of a local path: not empty, not "." or "..", without a
// separator, a drive colon, a character file names cannot hold, and not a device name.
bool IsPlainName(const std::wstring& name);

// The path split at its backslashes.
std::vector<std::wstring> SplitPath(const std::wstring& path);
// `base` and `rest` joined with one backslash.
std::wstring JoinPath(const std::wstring& base, const std::wstring& rest);

}  // namespace nse

// Shows the exception's text in an error box captioned with the drive's name, only while a
// session is signed in (E_UNEXPECTED without showing anything when none is).
HRESULT ShowErrorMessage(HWND owner, const std::exception& e);
