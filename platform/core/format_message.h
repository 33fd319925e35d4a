// FormatMessageW over the layer's English table of system message texts.
#pragma once

#include "platform/core/types.h"

#include <cstdarg>

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

constexpr WORD LANG_NEUTRAL = 0x00;
constexpr WORD LANG_ENGLISH = 0x09;
constexpr WORD SUBLANG_NEUTRAL = 0x00;
constexpr WORD SUBLANG_DEFAULT = 0x01;
constexpr WORD SUBLANG_SYS_DEFAULT = 0x02;
constexpr WORD SUBLANG_ENGLISH_US = 0x01;
constexpr DWORD MAKELANGID(WORD primary, WORD sub) { return (static_cast<DWORD>(sub) << 10) | primary; }
constexpr DWORD LANG_USER_DEFAULT = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
constexpr DWORD LANG_SYSTEM_DEFAULT = MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT);

// Only FORMAT_MESSAGE_FROM_SYSTEM is supported (with or without IGNORE_INSERTS, ALLOCATE_BUFFER
// and the whole MAX_WIDTH_MASK). Inserts are never expanded: a text holding "%1".."%99" needs
// IGNORE_INSERTS (ERROR_INVALID_PARAMETER otherwise). With MAX_WIDTH_MASK each line break of the
// text becomes a space; other widths give ERROR_INVALID_PARAMETER. Every language gets the English text. A Win32 code,
// or an HRESULT of the Win32 facility or a known COM HRESULT, gives the system's text, ending with
// "\r\n" as Windows' texts do. Returns the number of characters stored without the terminating
// zero; 0 on failure: ERROR_MR_MID_NOT_FOUND for codes without text, ERROR_INSUFFICIENT_BUFFER when
// nSize is too small, ERROR_INVALID_PARAMETER for unsupported flags. With ALLOCATE_BUFFER lpBuffer
// receives a LocalAlloc block (a LPWSTR*), freed with LocalFree.
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);

namespace win {
// The English system text of a message code (as FormatMessageW gives it), or null when there is none.
const wchar_t* system_message_text(DWORD code);
}  // namespace win
