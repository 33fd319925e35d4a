// StrCmpLogicalW over wide texts: digit runs compared by value, other characters without case.
#include "platform/shell/logical_compare.h"

#include <cwctype>

namespace {

bool is_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

}  // namespace

int StrCmpLogicalW(LPCWSTR a, LPCWSTR b) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  while (*a && *b) {
    if (is_digit(*a) && is_digit(*b)) {
      const wchar_t* za = a;
      const wchar_t* zb = b;
      while (*za == L'0') ++za;
      while (*zb == L'0') ++zb;
      const wchar_t* ea = za;
      const wchar_t* eb = zb;
      while (is_digit(*ea)) ++ea;
      while (is_digit(*eb)) ++eb;
      // More significant digits: the larger number.
      if (ea - za != eb - zb) return ea - za < eb - zb ? -1 : 1;
      for (const wchar_t *x = za, *y = zb; x < ea; ++x, ++y)
        if (*x != *y) return *x < *y ? -1 : 1;
      // Same value: fewer leading zeros first.
      if (za - a != zb - b) return za - a < zb - b ? -1 : 1;
      a = ea;
      b = eb;
      continue;
    }
    const wint_t la = std::towlower(static_cast<wint_t>(*a));
    const wint_t lb = std::towlower(static_cast<wint_t>(*b));
    if (la != lb) return la < lb ? -1 : 1;
    ++a;
    ++b;
  }
  if (*a) return 1;
  if (*b) return -1;
  return 0;
}
