// Icon locations, URLs, extensions, short paths and indirect strings.
#include "platform/shell/association_texts.h"

#include <cstring>
#include <cwctype>
#include <string>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/files/attributes.h"
#include "platform/kernel/library.h"
#include "platform/kernel/string_resources.h"
#include "platform/shell/icons/icon_sources.h"

namespace {

// Takes apart and resolves the short texts stored with associations, by plain scans over
// characters. The functions do not call one another; what the last two share is the thread's last
// error, which reports a failed path lookup and supplies the HRESULT of a failed module or string
// lookup. Letters and digits are tested as ASCII, so the locale changes nothing.
bool is_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool is_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// A failure is never reported as success, even when the lookup left no error behind.
HRESULT last_error_failure() {
  DWORD error = GetLastError();
  // HRESULT_FROM_WIN32(0) would be S_OK, hence E_FAIL for an error of zero.
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

}  // namespace

int PathParseIconLocationW(LPWSTR pszIconFile) {
  if (!pszIconFile) return 0;
  std::wstring text = pszIconFile;
  int index = 0;
  std::size_t comma = text.rfind(L',');
  if (comma != std::wstring::npos) {
    std::size_t at = comma + 1;
    while (at < text.size() && text[at] == L' ') ++at;
    bool negative = at < text.size() && text[at] == L'-';
    if (negative) ++at;
    // Wider than int, so one digit too many cannot overflow before the clamp: "x.dll,99999999999"
    // gives 2147483647.
    long long value = 0;
    while (at < text.size() && is_digit(text[at]) && value < 0x80000000LL) value = value * 10 + (text[at++] - L'0');
    if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
    index = static_cast<int>(negative ? -value : value);
    text.resize(comma);
  }
  // Quotes go after the index is cut off, so a quoted path followed by ",2" loses both.
  if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') text = text.substr(1, text.size() - 2);
  // The text only ever gets shorter, so it fits where it came from.
  std::memcpy(pszIconFile, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return index;
}

BOOL PathIsURLW(LPCWSTR pszPath) {
  if (!pszPath || !is_letter(pszPath[0])) return FALSE;
  std::size_t length = 1;
  while (is_letter(pszPath[length]) || is_digit(pszPath[length]) || pszPath[length] == L'+' ||
         pszPath[length] == L'-' || pszPath[length] == L'.')
    ++length;
  // The two-character minimum keeps a drive such as "C:" from passing as a scheme.
  return length >= 2 && pszPath[length] == L':' ? TRUE : FALSE;
}

LPWSTR PathFindExtensionW(LPCWSTR pszPath) {
  if (!pszPath) return nullptr;
  const wchar_t* dot = nullptr;
  const wchar_t* at = pszPath;
  for (; *at; ++at) {
    // A separator or blank discards the dot seen so far: "a.b\c" has no extension.
    if (*at == L'\\' || *at == L'/' || *at == L' ') dot = nullptr;
    else if (*at == L'.') dot = at;
  }
  return const_cast<LPWSTR>(dot ? dot : at);
}

DWORD GetShortPathNameW(LPCWSTR lpszLongPath, LPWSTR lpszShortPath, DWORD cchBuffer) {
  if (!lpszLongPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (GetFileAttributesW(lpszLongPath) == INVALID_FILE_ATTRIBUTES) return 0;
  const std::size_t length = std::wcslen(lpszLongPath);
  // A result of at least cchBuffer therefore means nothing was copied; "C:\a" needs 5 and returns
  // 4 once it fits.
  if (!lpszShortPath || cchBuffer < length + 1) return static_cast<DWORD>(length + 1);
  // memmove allows both arguments to be the same buffer.
  std::memmove(lpszShortPath, lpszLongPath, (length + 1) * sizeof(wchar_t));
  return static_cast<DWORD>(length);
}

HRESULT SHLoadIndirectString(LPCWSTR pszSource, LPWSTR pszOutBuf, UINT cchOutBuf, void**) {
  if (!pszSource || !pszOutBuf || cchOutBuf == 0) return E_INVALIDARG;
  std::wstring text;
  if (pszSource[0] != L'@') {
    text = pszSource;
  } else {
    std::wstring reference = pszSource + 1;
    std::size_t comma = reference.rfind(L',');
    // The length is tested first, so a text ending in its comma is refused before the next
    // character is read.
    if (comma == std::wstring::npos || comma + 2 > reference.size() || reference[comma + 1] != L'-')
      return E_INVALIDARG;
    unsigned long id = 0;
    for (std::size_t at = comma + 2; at < reference.size(); ++at) {
      // Checking the id before each digit keeps it below 655360, so it cannot wrap.
      if (!is_digit(reference[at]) || id > 0xFFFF) return E_INVALIDARG;
      id = id * 10 + (reference[at] - L'0');
    }
    if (comma + 2 == reference.size() || id > 0xFFFF) return E_INVALIDARG;
    HMODULE module = win::shell::detail::resource_module(reference.substr(0, comma));
    if (!module) return last_error_failure();
    const wchar_t* found = nullptr;
    // With a size of 0, LoadStringW stores a pointer into the resource itself. That text need not
    // be terminated, so the returned length bounds the copy.
    int length = LoadStringW(module, static_cast<UINT>(id), reinterpret_cast<LPWSTR>(&found), 0);
    if (length <= 0 || !found) return last_error_failure();
    text.assign(found, static_cast<std::size_t>(length));
  }
  if (text.size() + 1 > cchOutBuf) {
    pszOutBuf[0] = 0;
    return E_POINTER;
  }
  std::memcpy(pszOutBuf, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return S_OK;
}
