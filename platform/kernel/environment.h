// The process environment as Windows code reads it: ExpandEnvironmentStringsW.
#pragma once

#include "platform/core/types.h"

// Replaces every "%NAME%" of lpSrc by the variable's value; names match without regard to case,
// and TEMP and TMP are the user's temporary folder (GetTempPathW without its last "\"). Undefined
// names stay as written. Returns the characters the expansion needs, terminator included; the
// text is written only when nSize holds them all. 0 with ERROR_INVALID_PARAMETER for a null
// source, with ERROR_FILENAME_EXCED_RANGE when the expansion exceeds 32767 characters.
DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);
