// Ordinal comparison of wide texts (CompareStringOrdinal) and the C library's case-insensitive
// wide comparison (_wcsicmp).
#pragma once

#include "platform/core/types.h"

constexpr int CSTR_LESS_THAN = 1;
constexpr int CSTR_EQUAL = 2;
constexpr int CSTR_GREATER_THAN = 3;

// Compares code unit by code unit in UTF-16 order (a character beyond the Basic Multilingual Plane
// sorts as its surrogate pair, so above U+D7FF and below U+E000), with bIgnoreCase through the
// layer's one upper-case table (win::upcase). A count of -1 takes the text up to its terminating
// zero; other counts include zeros. Answers CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN, or 0
// with ERROR_INVALID_PARAMETER for a null text or a count below -1.
int CompareStringOrdinal(LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2, int cchCount2, BOOL bIgnoreCase);

// Negative, zero or positive as the first text sorts before, with or after the second once both
// are lowered as the C library's default locale lowers them: only "A" to "Z" fold, every other
// character compares as it is, whatever the process's locale. A null text answers
// _NLSCMPERROR with errno EINVAL.
constexpr int _NLSCMPERROR = 0x7fffffff;
int _wcsicmp(const wchar_t* string1, const wchar_t* string2);
