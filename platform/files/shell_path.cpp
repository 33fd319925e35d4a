// UNC path tests of the shell's path helpers.
#include "platform/files/shell_path.h"

#include <cwchar>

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
