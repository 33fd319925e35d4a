// The C runtime's wide formatting by the Windows compiler's rules: _vscwprintf and _vsnwprintf_s.
// glibc's wide printf reads "%s" as a narrow text; here it is a wide one, as the system's code
// expects.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <optional>
#include <string>

constexpr std::size_t _TRUNCATE = static_cast<std::size_t>(-1);

// The characters the formatted text holds, without the terminator; -1 for a malformed format.
//
// The rules, which differ from glibc's: "%s" and "%c" take a wide text and character, "%S" and
// "%C" a narrow (UTF-8) one, "h" makes either narrow and "l" or "w" wide; "l" on an integer is 32
// bits wide (long is), "ll" and "I64" 64, "I32" 32, a bare "I" the width of a pointer; "%p" shows
// sixteen upper-case hex digits; a null text shows "(null)". "%n" is refused.
int _vscwprintf(const wchar_t* format, va_list args);
int _scwprintf(const wchar_t* format, ...);

// Formats into buffer (size_of_buffer characters with the terminator), writing at most `count`
// characters (or as many as fit with _TRUNCATE). Returns the characters written. When the text
// is longer: with _TRUNCATE, or a count below size_of_buffer, the buffer holds its start cut there
// and -1 is returned; otherwise (it does not fit the buffer) the buffer is emptied and -1 returned
// with errno ERANGE. A null buffer or format or a zero size gives
// -1 with errno EINVAL.
int _vsnwprintf_s(wchar_t* buffer, std::size_t size_of_buffer, std::size_t count, const wchar_t* format, va_list args);
int _snwprintf_s(wchar_t* buffer, std::size_t size_of_buffer, std::size_t count, const wchar_t* format, ...);

namespace win {

// The formatted text by the rules above; nothing for a malformed format.
std::optional<std::wstring> format_wide(const wchar_t* format, va_list args);

}  // namespace win
