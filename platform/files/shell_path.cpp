// UNC and prefix tests, the file-name part and pattern matching of the shell's path helpers.
#include "platform/files/shell_path.h"

#include <cwchar>
#include <string_view>

#include "platform/core/case_fold.h"

// Answers questions about Windows path text by scanning the characters alone, without asking the
// file system or keeping state. The UNC tests look at one leading character after another, so a
// short text ends the test at its terminator. Prefix and pattern tests fold case through the core
// helpers; PathMatchSpecW cuts its list into single patterns and tries each with match_one until
// one fits.
BOOL PathIsUNCW(LPCWSTR pszPath) {
  if (pszPath == nullptr || pszPath[0] != L'\\' || pszPath[1] != L'\\') return FALSE;
  if (pszPath[2] == L'?' || pszPath[2] == L'.') {
    // Without a backslash after it, the dot counts as the start of a server name, so "\\.x" is
    // TRUE while "\\?x" is FALSE.
    if (pszPath[3] != L'\\') return pszPath[2] == L'.' ? TRUE : FALSE;
    // Index 7 is read only after "UNC" matched at 4 to 6, which keeps it within the text. These
    // letters are compared with case.
    return std::wcsncmp(pszPath + 4, L"UNC", 3) == 0 && (pszPath[7] == L'\\' || pszPath[7] == L'\0') ? TRUE : FALSE;
  }
  return TRUE;
}

BOOL PathIsUNCServerW(LPCWSTR pszPath) {
  if (pszPath == nullptr || pszPath[0] != L'\\' || pszPath[1] != L'\\') return FALSE;
  return std::wcschr(pszPath + 2, L'\\') == nullptr ? TRUE : FALSE;
}

BOOL PathIsNetworkPathW(LPCWSTR pszPath) { return PathIsUNCW(pszPath); }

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
  // The length test comes first, so the boundary test below reads path[prefix.size()] only when
  // the path is longer.
  if (path.size() < prefix.size() || !win::equal_ignoring_case(prefix, path.substr(0, prefix.size()))) return FALSE;
  // The prefix must end where an element of the path ends.
  return path.size() == prefix.size() || path[prefix.size()] == L'\\' || prefix.back() == L'\\' ? TRUE : FALSE;
}

LPWSTR PathFindFileNameW(LPCWSTR pszPath) {
  if (pszPath == nullptr) return nullptr;
  const wchar_t* name = pszPath;
  for (const wchar_t* p = pszPath; *p; ++p)
    if ((*p == L'\\' || *p == L'/' || *p == L':') && p[1] != L'\0' && p[1] != L'\\' && p[1] != L'/') name = p + 1;
  return const_cast<LPWSTR>(name);
}

namespace {

bool same_letter(wchar_t a, wchar_t b) { return win::upcase(a) == win::upcase(b); }

// '*' with one backtrack point, as a listing's match does.
bool match_one(std::wstring_view pattern, const wchar_t* name) {
  if (pattern == L"*.*" || pattern == L"*") return true;
  std::size_t s = 0, star = std::wstring_view::npos;
  const wchar_t* resume = nullptr;
  // Tracing "*ab" on "aab": the star resumes at 0, "a" fits, "b" fails on the second "a", so the
  // star takes one more character and "ab" fits from 1.
  while (*name) {
    if (s < pattern.size() && pattern[s] == L'*') {
      star = s++;
      resume = name;
    } else if (s < pattern.size() && (pattern[s] == L'?' || same_letter(pattern[s], *name))) {
      ++s;
      ++name;
    } else if (star != std::wstring_view::npos) {
      s = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (s < pattern.size() && pattern[s] == L'*') ++s;
  return s == pattern.size();
}

}  // namespace

BOOL PathMatchSpecW(LPCWSTR pszFile, LPCWSTR pszSpec) {
  if (pszFile == nullptr || pszSpec == nullptr) return FALSE;
  std::wstring_view patterns(pszSpec);
  while (!patterns.empty()) {
    const std::size_t end = patterns.find(L';');
    std::wstring_view one = patterns.substr(0, end);
    while (!one.empty() && one.front() == L' ') one.remove_prefix(1);
    if (!one.empty() && match_one(one, pszFile)) return TRUE;
    // Needed before the step below: npos + 1 wraps to 0, which would remove nothing and repeat the
    // last pattern forever.
    if (end == std::wstring_view::npos) break;
    patterns.remove_prefix(end + 1);
  }
  return FALSE;
}
