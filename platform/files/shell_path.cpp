// UNC and prefix tests of the shell's path helpers.
#include "platform/files/shell_path.h"

#include <cwchar>
#include <string_view>

#include "platform/core/case_fold.h"

BOOL PathIsUNCW(LPCWSTR pszPath) {
  if (pszPath == nullptr || pszPath[0] != L'\\' || pszPath[1] != L'\\') return FALSE;
  if (pszPath[2] == L'?' || pszPath[2] == L'.') {
    if (pszPath[3] != L'\\') return pszPath[2] == L'.' ? TRUE : FALSE;
    return std::wcsncmp(pszPath + 4, L"UNC", 3) == 0 && (pszPath[7] == L'\\' || pszPath[7] == L'\0') ? TRUE : FALSE;
  }
  return TRUE;
}

BOOL PathIsUNCServerShareW(LPCWSTR pszPath) {
  if (pszPath == nullptr || pszPath[0] != L'\\' || pszPath[1] != L'\\') return FALSE;
  bool seen_separator = false;
  for (const wchar_t* p = pszPath + 2; *p; ++p) {
    if (*p == L'\\') {
      if (seen_separator) return FALSE;
      seen_separator = true;
    }
  }
  return seen_separator ? TRUE : FALSE;
}

BOOL PathIsPrefixW(LPCWSTR pszPrefix, LPCWSTR pszPath) {
  if (!pszPrefix || !pszPath || !*pszPrefix) return FALSE;
  std::wstring_view prefix(pszPrefix), path(pszPath);
  if (path.size() < prefix.size() || !win::equal_ignoring_case(prefix, path.substr(0, prefix.size()))) return FALSE;
  // The prefix must end where an element of the path ends.
  return path.size() == prefix.size() || path[prefix.size()] == L'\\' || prefix.back() == L'\\' ? TRUE : FALSE;
}
