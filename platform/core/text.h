// Text: UTF-8 conversion (MultiByteToWideChar / WideCharToMultiByte) and the UTF-16 forms that fixed
// byte layouts store. Wide text is wchar_t (UTF-32 on Linux); the ANSI code page is UTF-8.
#pragma once

#include "platform/core/types.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_PRECOMPOSED = 0x00000001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

// UTF-8 (CP_UTF8, and CP_ACP/CP_OEMCP/CP_THREAD_ACP, which are UTF-8 here) to wide text.
// cbMultiByte -1 takes the text up to and including its terminating zero. cchWideChar 0 asks for
// the number of wide characters needed. Invalid sequences become U+FFFD (one per maximal invalid
// subpart), unless MB_ERR_INVALID_CHARS is given: then the call fails with
// ERROR_NO_UNICODE_TRANSLATION. Fails with ERROR_INVALID_PARAMETER for a null text or a length of
// 0, ERROR_INSUFFICIENT_BUFFER when the buffer is too small, ERROR_INVALID_FLAGS for other flags.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar);

// Wide text to UTF-8, mirroring MultiByteToWideChar. Surrogate code points (a high one followed by a
// low one is joined into one character) and values above U+10FFFF become U+FFFD, unless
// WC_ERR_INVALID_CHARS is given. lpDefaultChar and lpUsedDefaultChar must be null for UTF-8.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar);

namespace win {

// The layer's one UTF-8 implementation, for its own code (no zero-byte cut, no last error).
std::wstring utf8_to_wide(std::string_view text);
std::string wide_to_utf8(std::wstring_view text);

// Wide text as UTF-8 on one line of a record file: backslash, tab, line feed and carriage return
// written as escapes, so that fields separated by tabs and records by line feeds stay apart.
std::string one_line_utf8(std::wstring_view text);

// Host file names of wide names and back: UTF-8, except that a surrogate without its partner is
// kept as the three bytes of its own code point (as WTF-8 does), so that names differing only in
// such characters stay different on the host and come back as they went in. Host names that are
// not valid this way read as text does (U+FFFD), as do surrogate pairs written as two halves.
std::string host_name_from_wide(std::wstring_view name);
std::wstring wide_from_host_name(std::string_view name);

// Wide text as UTF-16 code units and back (for fixed byte layouts: shared memory, registry values, files for other programs). Characters outside
// the BMP become surrogate pairs; unpaired surrogates and invalid values become U+FFFD.
std::u16string wide_to_utf16(std::wstring_view text);
std::wstring utf16_to_wide(std::u16string_view text);

// UTF-16LE bytes of wide text (optionally with the two-byte terminator), and wide text from
// UTF-16LE bytes (an odd last byte is ignored; the text ends at the first zero unit).
std::vector<BYTE> wide_to_utf16le(std::wstring_view text, bool with_terminator);
std::wstring utf16le_to_wide(const void* bytes, std::size_t size);

}  // namespace win
