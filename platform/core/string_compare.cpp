// Ordinal and C-library case-insensitive comparisons of wide texts.
#include "platform/core/string_compare.h"

#include <cerrno>
#include <cstddef>
#include <cwchar>

#include "platform/core/case_fold.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"

namespace {

// Walks one text as the UTF-16 code units Windows would hold, so that the order of characters
// beyond the Basic Multilingual Plane matches the order of their surrogate pairs.
class utf16_units {
 public:
  utf16_units(const wchar_t* text, std::size_t length, bool upper) : text_(text), length_(length), upper_(upper) {}

  bool done() const { return pending_ == 0 && next_ == length_; }
  unsigned next() {
    if (pending_ != 0) {
      const unsigned unit = pending_;
      pending_ = 0;
      return unit;
    }
    wchar_t c = text_[next_++];
    if (upper_) c = win::upcase(c);
    const auto value = static_cast<unsigned>(c);
    if (value < 0x10000 || value > 0x10FFFF) return value & 0xFFFF;
    pending_ = 0xDC00 + ((value - 0x10000) & 0x3FF);
    return 0xD800 + ((value - 0x10000) >> 10);
  }

 private:
  const wchar_t* text_;
  std::size_t length_;
  bool upper_;
  std::size_t next_ = 0;
  unsigned pending_ = 0;
};

}  // namespace

int CompareStringOrdinal(LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2, int cchCount2, BOOL bIgnoreCase) {
  if (!lpString1 || !lpString2 || cchCount1 < -1 || cchCount2 < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::size_t length1 = cchCount1 == -1 ? std::wcslen(lpString1) : static_cast<std::size_t>(cchCount1);
  const std::size_t length2 = cchCount2 == -1 ? std::wcslen(lpString2) : static_cast<std::size_t>(cchCount2);
  // Texts equal code unit for code unit are equal in either mode: a walk pairs mostly such names.
  if (length1 == length2 && std::wmemcmp(lpString1, lpString2, length1) == 0) return CSTR_EQUAL;
  // A run of ASCII characters (most names) is settled directly: each is one code unit, upper-cased
  // as the table would.
  const std::size_t common = length1 < length2 ? length1 : length2;
  std::size_t start = 0;
  for (; start < common; ++start) {
    wchar_t x = lpString1[start];
    wchar_t y = lpString2[start];
    // Equal ASCII characters stay equal upper-cased: most of a name's characters end here.
    if (x == y && x >= 0 && x < 0x80) continue;
    if (x >= 0x80 || y >= 0x80 || x < 0 || y < 0) break;
    if (bIgnoreCase) {
      x = win::upcase(x);
      y = win::upcase(y);
    }
    if (x != y) return x < y ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  utf16_units a(lpString1 + start, length1 - start, bIgnoreCase != FALSE);
  utf16_units b(lpString2 + start, length2 - start, bIgnoreCase != FALSE);
  while (!a.done() && !b.done()) {
    const unsigned x = a.next();
    const unsigned y = b.next();
    if (x != y) return x < y ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  if (a.done() && b.done()) return CSTR_EQUAL;
  return a.done() ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

int _wcsicmp(const wchar_t* string1, const wchar_t* string2) {
  if (!string1 || !string2) {
    errno = EINVAL;
    return _NLSCMPERROR;
  }
  const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  for (;; ++string1, ++string2) {
    const wchar_t x = lower(*string1);
    const wchar_t y = lower(*string2);
    if (x != y || x == 0) return static_cast<int>(x) - static_cast<int>(y);
  }
}
