// Expansion of environment variable references in text.
#include "platform/kernel/environment.h"

#include <unistd.h>

#include <cwchar>
#include <optional>
#include <string>

#include "platform/core/case_fold.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/files/special_folders.h"

extern char** environ;

namespace {

// Windows keeps strings of the environment in counted strings of at most this many characters.
constexpr std::size_t k_max_chars = 32767;

std::optional<std::wstring> temp_folder() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return std::nullopt;
  std::wstring folder(buffer, length);
  if (folder.size() > 1 && folder.back() == L'\\' && folder[folder.size() - 2] != L':') folder.pop_back();
  return folder;
}

// Windows' variable names ignore case; the host's do not, so the first match in the environment
// wins.
std::optional<std::wstring> variable(std::wstring_view name) {
  if (win::equal_ignoring_case(name, L"TEMP") || win::equal_ignoring_case(name, L"TMP")) return temp_folder();
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    if (win::equal_ignoring_case(win::utf8_to_wide(text.substr(0, equals)), name))
      return win::utf8_to_wide(text.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace

DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize) {
  if (!lpSrc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring_view source(lpSrc);
  std::wstring out;
  std::size_t pos = 0;
  while (pos < source.size()) {
    std::size_t open = source.find(L'%', pos);
    if (open == std::wstring_view::npos) break;
    std::size_t close = source.find(L'%', open + 1);
    if (close == std::wstring_view::npos) break;
    out.append(source.substr(pos, open - pos));
    std::wstring_view name = source.substr(open + 1, close - open - 1);
    std::optional<std::wstring> value = name.empty() ? std::nullopt : variable(name);
    if (value) {
      out += *value;
      pos = close + 1;
    } else {
      // An unknown name keeps its text; its closing "%" may open the next reference.
      out.append(source.substr(open, close - open));
      pos = close;
    }
  }
  out.append(source.substr(pos));
  if (out.size() > k_max_chars) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  DWORD needed = static_cast<DWORD>(out.size() + 1);
  if (lpDst && nSize >= needed) std::wmemcpy(lpDst, out.c_str(), needed);
  return needed;
}
