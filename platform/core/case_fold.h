// One upper-case table for every name the layer compares without regard to case (registry keys
// and values, file name patterns, drive and share names), whatever the process's locale.
#pragma once

#include <string>
#include <string_view>

namespace win {

// The simple (one to one) upper case of a character of the Basic Multilingual Plane, as the
// registry and NTFS compare names; other characters, surrogates and characters beyond the plane
// stay as they are. The table is fixed: names kept folded in stored files rely on it never
// changing, so it does not follow later Unicode versions.
wchar_t upcase_from_table(wchar_t c);
// Names are mostly ASCII and compared by the million: those characters are settled inline.
inline wchar_t upcase(wchar_t c) {
  if (c < L'a') return c;
  if (c <= L'z') return static_cast<wchar_t>(c - (L'a' - L'A'));
  if (c < 0xB5) return c;
  return upcase_from_table(c);
}
std::wstring upcase(std::wstring_view text);

// Comparisons of texts through upcase, character by character.
bool equal_ignoring_case(std::wstring_view a, std::wstring_view b);
// Negative, zero or positive as a sorts before, with or after b.
int compare_ignoring_case(std::wstring_view a, std::wstring_view b);

}  // namespace win
