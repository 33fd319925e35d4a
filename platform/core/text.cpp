// UTF-8 and UTF-16 conversions of wide text, with the Win32 entry points over them.
#include "platform/core/text.h"

#include "platform/core/errors.h"
#include "platform/core/last_error.h"

#include <algorithm>
#include <cstring>

namespace {

// Converts text between UTF-8, UTF-16 and wide strings that hold one code point per element.
// decode_utf8 and decode_wide walk their input and hand each character to a callback, which
// appends it in the target form, through encode_utf8 when that is UTF-8. The two Win32 entry
// points choose strict or lenient decoding by flag and build the whole result in a string before
// they measure or copy it. The functions in win do not fail on invalid input but put U+FFFD in its
// place, except that the host-name pair carries lone surrogates through so that such names survive
// the round trip.
constexpr char32_t k_replacement = 0xFFFD;

// The ANSI, OEM and thread code pages count as UTF-8 here; other code pages make both entry points
// fail.
bool is_code_page_utf8(UINT code_page) {
  return code_page == CP_UTF8 || code_page == CP_ACP || code_page == CP_OEMCP || code_page == CP_THREAD_ACP;
}

// Decodes UTF-8, calling emit(char32_t) for each character. Each maximal invalid subpart gives one
// U+FFFD (the Unicode recommendation). Returns false when `strict` and an invalid sequence is met.
template <class Emit>
bool decode_utf8(const unsigned char* s, std::size_t n, bool strict, Emit&& emit, bool lone_surrogates = false) {
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      emit(static_cast<char32_t>(b));
      ++i;
      continue;
    }
    int need = 0;
    // The range allowed for the first continuation byte. Some lead bytes narrow it below; later
    // continuation bytes take the full 80 to BF.
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    // C0 and C1 are left to the invalid branch, as they could only begin overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      // E0 followed by 80 to 9F would spell a value below U+0800, which has a shorter form.
      if (b == 0xE0) lo = 0xA0;
      // ED followed by A0 or more would spell a surrogate; wide_from_host_name asks for those to
      // pass.
      if (b == 0xED && !lone_surrogates) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      // A smaller byte after F0 would spell a value below U+10000, and one above 8F after F4 a
      // value beyond U+10FFFF.
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      if (strict) return false;
      emit(k_replacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      unsigned char c = j < n ? s[j] : 0;
      unsigned char first_lo = k == 0 ? lo : 0x80, first_hi = k == 0 ? hi : 0xBF;
      if (j >= n || c < first_lo || c > first_hi) {
        ok = false;
        break;
      }
      // E2 82 AC starts as 2, becomes 0x82 and then 0x20AC, six bits at a time.
      cp = (cp << 6) | (c & 0x3F);
    }
    // E2 82 41 gives one U+FFFD for the first two bytes, then 41 is read afresh as "A". Input that
    // ends inside a sequence is treated the same way.
    if (!ok) {
      if (strict) return false;
      emit(k_replacement);
      i = j;  // the maximal subpart ends before the offending byte
      continue;
    }
    emit(cp);
    i = j;
  }
  return true;
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Walks wide text as Unicode scalar values: a high surrogate followed by a low one is joined;
// other surrogates and values above U+10FFFF are invalid (U+FFFD, or false when strict).
template <class Emit>
bool decode_wide(const wchar_t* s, std::size_t n, bool strict, Emit&& emit) {
  for (std::size_t i = 0; i < n; ++i) {
    // A negative wchar_t becomes a large value here and is caught by the upper limit below.
    char32_t c = static_cast<char32_t>(static_cast<std::uint32_t>(s[i]));
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
      char32_t d = static_cast<char32_t>(static_cast<std::uint32_t>(s[i + 1]));
      if (d >= 0xDC00 && d <= 0xDFFF) {
        // D83D and DE00 join as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        emit(static_cast<char32_t>(0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00)));
        ++i;
        continue;
      }
    }
    if (is_surrogate(c) || c > 0x10FFFF) {
      if (strict) return false;
      c = k_replacement;
    }
    emit(c);
  }
  return true;
}

// Appends one to four bytes without checking the value, so a surrogate comes out as three bytes.
// host_name_from_wide relies on that; the other callers pass characters that decode_wide has
// already cleared of surrogates.
template <class Out>
void encode_utf8(char32_t c, Out& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

// Returns the number of wide characters, or 0 with the last error set. A character beyond U+FFFF
// counts as one, not as a surrogate pair. A cchWideChar of 0 asks for the size needed and leaves
// the buffer alone.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
  if (!is_code_page_utf8(CodePage) || lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 ||
      cchWideChar < 0 || (cchWideChar > 0 && lpWideCharStr == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // MB_PRECOMPOSED is accepted without effect, and only for the code pages not named CP_UTF8.
  DWORD allowed = MB_ERR_INVALID_CHARS | (CodePage == CP_UTF8 ? 0 : MB_PRECOMPOSED);
  if (dwFlags & ~allowed) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // With -1 the terminator is converted and counted too: "ab" gives 3. An explicit count adds no
  // terminator.
  std::size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
  std::wstring out;
  out.reserve(n);
  bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
  if (!decode_utf8(reinterpret_cast<const unsigned char*>(lpMultiByteStr), n, strict,
                   [&](char32_t c) { out.push_back(static_cast<wchar_t>(c)); })) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (cchWideChar == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<std::size_t>(cchWideChar)) {
    // A buffer that is too small still receives what fits: "abc" into two characters leaves "ab"
    // with no terminator, and the call returns 0.
    std::memcpy(lpWideCharStr, out.data(), static_cast<std::size_t>(cchWideChar) * sizeof(wchar_t));
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpWideCharStr, out.data(), out.size() * sizeof(wchar_t));
  return static_cast<int>(out.size());
}

// The same scheme in the other direction, with sizes in bytes. Both default-character arguments
// must be null, whichever code page is given.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar) {
  if (!is_code_page_utf8(CodePage) || lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 ||
      cbMultiByte < 0 || (cbMultiByte > 0 && lpMultiByteStr == nullptr) || lpDefaultChar != nullptr ||
      lpUsedDefaultChar != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (dwFlags & ~WC_ERR_INVALID_CHARS) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  std::size_t n = cchWideChar == -1 ? std::wcslen(lpWideCharStr) + 1 : static_cast<std::size_t>(cchWideChar);
  std::string out;
  out.reserve(n);
  bool strict = (dwFlags & WC_ERR_INVALID_CHARS) != 0;
  if (!decode_wide(lpWideCharStr, n, strict, [&](char32_t c) { encode_utf8(c, out); })) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (cbMultiByte == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<std::size_t>(cbMultiByte)) {
    // The cut is made by bytes, so the part copied may end inside a multi-byte character.
    std::memcpy(lpMultiByteStr, out.data(), static_cast<std::size_t>(cbMultiByte));
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpMultiByteStr, out.data(), out.size());
  return static_cast<int>(out.size());
}

namespace win {

std::wstring utf8_to_wide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  decode_utf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), false,
              [&](char32_t c) { out.push_back(static_cast<wchar_t>(c)); });
  return out;
}

std::string wide_to_utf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  decode_wide(text.data(), text.size(), false, [&](char32_t c) { encode_utf8(c, out); });
  return out;
}

// Differs from wide_to_utf8 in that a lone surrogate is written out instead of replaced: D800
// becomes ED A0 80, which wide_from_host_name reads back as D800. Joined pairs become one
// four-byte character, and values above U+10FFFF still become U+FFFD.
std::string host_name_from_wide(std::wstring_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    char32_t c = static_cast<char32_t>(static_cast<std::uint32_t>(name[i]));
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size()) {
      char32_t d = static_cast<char32_t>(static_cast<std::uint32_t>(name[i + 1]));
      if (d >= 0xDC00 && d <= 0xDFFF) {
        encode_utf8(static_cast<char32_t>(0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00)), out);
        ++i;
        continue;
      }
    }
    encode_utf8(c > 0x10FFFF ? k_replacement : c, out);
  }
  return out;
}

std::wstring wide_from_host_name(std::string_view name) {
  // Most names are ASCII, each byte its own character: every listed entry is converted.
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::wstring(name.begin(), name.end());
  std::wstring out;
  out.reserve(name.size());
  decode_utf8(
      reinterpret_cast<const unsigned char*>(name.data()), name.size(), false,
      [&](char32_t c) {
        // Two halves of a pair never come from a wide name (the pair is written as one character),
        // so they read as invalid rather than as a name that would map back elsewhere.
        if (c >= 0xDC00 && c <= 0xDFFF && !out.empty() && out.back() >= 0xD800 && out.back() <= 0xDBFF) {
          // The first half is already in the output, so it is replaced there. Afterwards the last
          // element is no longer a high surrogate, and a further low one is kept as a lone one.
          out.back() = static_cast<wchar_t>(k_replacement);
          c = k_replacement;
        }
        out.push_back(static_cast<wchar_t>(c));
      },
      true);
  return out;
}

std::u16string wide_to_utf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  decode_wide(text.data(), text.size(), false, [&](char32_t c) {
    if (c >= 0x10000) {
      // Splits the 20 bits left after the subtraction: U+1F600 leaves 0xF600, which gives D83D and
      // DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  });
  return out;
}

std::wstring utf16_to_wide(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // The length test comes before the look at the next unit, so a high surrogate at the very end
    // falls to the branch for lone ones.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
      ++i;
    } else if (is_surrogate(c)) {
      out.push_back(static_cast<wchar_t>(k_replacement));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

// Splits each unit by shifting, low byte first whatever the host's byte order: U+20AC gives AC 20.
// The terminator adds two zero bytes.
std::vector<BYTE> wide_to_utf16le(std::wstring_view text, bool with_terminator) {
  std::u16string units = wide_to_utf16(text);
  if (with_terminator) units.push_back(u'\0');
  std::vector<BYTE> bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes.push_back(static_cast<BYTE>(u & 0xFF));
    bytes.push_back(static_cast<BYTE>(u >> 8));
  }
  return bytes;
}

// Stops at the first zero unit or at the end of the data, and ignores an odd last byte. Units are
// put together from single bytes, so the buffer needs no alignment.
std::wstring utf16le_to_wide(const void* bytes, std::size_t size) {
  const BYTE* b = static_cast<const BYTE*>(bytes);
  std::u16string units;
  units.reserve(size / 2);
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    char16_t u = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  return utf16_to_wide(units);
}

// Escaping byte by byte is sound in UTF-8, where the bytes of a multi-byte character are 0x80 or
// above and cannot match these cases. Doubling the backslash keeps a real tab apart from a
// backslash followed by "t".
std::string one_line_utf8(std::wstring_view text) {
  std::string out;
  for (char c : wide_to_utf8(text)) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace win
