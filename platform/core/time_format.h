// Times of day as text in the user's locale (GetTimeFormatW).
#pragma once

#include "platform/core/system_time.h"
#include "platform/core/thread_locale.h"
#include "platform/core/types.h"

constexpr DWORD TIME_NOSECONDS = 0x00000002;

// The time of day of `lpTime` (the local time when null) in the one form the layer speaks, English
// (United States): "h:mm:ss AM", or "h:mm AM" with TIME_NOSECONDS; the date fields are not read.
// Returns the characters written with the terminator, or with cchTime 0 the size needed.
// Failures return 0 with the last error: ERROR_INSUFFICIENT_BUFFER for a buffer too short (its
// content is then undefined), ERROR_INVALID_PARAMETER for a locale other than the defaults and
// en-US, a time field out of range (hour 24 included), a negative size or a null buffer with a size,
// ERROR_INVALID_FLAGS for other flags, ERROR_NOT_SUPPORTED for a format picture.
int GetTimeFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCWSTR lpFormat, LPWSTR lpTimeStr,
                   int cchTime);
