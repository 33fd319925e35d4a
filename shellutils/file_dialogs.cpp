// The open and save dialog exports over the common file-name dialogs.
#include <vector>

#include "platform/shell/file_name_dialogs.h"
#include "shellutils/shellutils.h"

namespace {

// The dialogs' file-name buffer, in characters.
constexpr DWORD k_buffer_size = 66560;

using file_name_dialog = BOOL (*)(LPOPENFILENAMEW);

HRESULT run(file_name_dialog dialog, DWORD flags, HWND owner, LPCWSTR title, LPCWSTR initial_name, LPCWSTR filter,
            LPWSTR* path) {
  if (!path) return E_POINTER;
  // A name that does not fit the buffer with its terminator is refused before any dialog shows.
  if (initial_name && std::wcslen(initial_name) >= k_buffer_size) return E_INVALIDARG;
  std::vector<WCHAR> buffer(k_buffer_size, L'\0');
  if (initial_name) std::wcscpy(buffer.data(), initial_name);
  OPENFILENAMEW request{};
  request.lStructSize = sizeof(request);
  request.hwndOwner = owner;
  request.lpstrFilter = filter;
  request.nFilterIndex = 1;
  request.lpstrFile = buffer.data();
  request.nMaxFile = k_buffer_size;
  request.lpstrTitle = title;
  request.Flags = flags;
  if (!dialog(&request)) return E_FAIL;
  return SHStrDupW(buffer.data(), path);
}

}  // namespace

namespace ShellUtils {

HRESULT OpenFileDialog(HWND owner, LPCWSTR title, LPCWSTR initial_name, LPCWSTR filter, LPWSTR* path) {
  return run(GetOpenFileNameW, OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT, owner, title, initial_name,
             filter, path);
}

HRESULT SaveFileDialog(HWND owner, LPCWSTR title, LPCWSTR initial_name, LPCWSTR filter, LPWSTR* path) {
  return run(GetSaveFileNameW, OFN_EXPLORER | OFN_OVERWRITEPROMPT, owner, title, initial_name, filter, path);
}

}  // namespace ShellUtils
