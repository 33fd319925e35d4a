// GetTimeFormatW in the layer's one locale.
#include "platform/core/time_format.h"

#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"

namespace {

// Builds the time as English 12-hour text in a local array, so its length is known before the
// caller's buffer is touched. A null time is replaced by the local one before the range check, so
// both sources pass it. Each failure leaves through one helper that sets the last error and gives
// 0.
int fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

int GetTimeFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCWSTR lpFormat, LPWSTR lpTimeStr,
                   int cchTime) {
  if (Locale != LOCALE_USER_DEFAULT && Locale != LOCALE_SYSTEM_DEFAULT && Locale != LOCALE_EN_US) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  if (cchTime < 0 || (cchTime > 0 && !lpTimeStr)) return fail(ERROR_INVALID_PARAMETER);
  if (dwFlags & ~TIME_NOSECONDS) return fail(ERROR_INVALID_FLAGS);
  if (lpFormat) return fail(ERROR_NOT_SUPPORTED);

  SYSTEMTIME now;
  if (!lpTime) {
    GetLocalTime(&now);
    lpTime = &now;
  }
  if (lpTime->wHour > 23 || lpTime->wMinute > 59 || lpTime->wSecond > 59 || lpTime->wMilliseconds > 999) {
    return fail(ERROR_INVALID_PARAMETER);
  }

  // Hours 0 and 12 both leave remainder 0: 0:05 becomes 12:05 AM and 12:05 becomes 12:05 PM.
  const unsigned hour12 = lpTime->wHour % 12 == 0 ? 12 : lpTime->wHour % 12;
  const wchar_t* marker = lpTime->wHour < 12 ? L"AM" : L"PM";
  wchar_t text[32];
  if (dwFlags & TIME_NOSECONDS) {
    std::swprintf(text, 32, L"%u:%02u %ls", hour12, static_cast<unsigned>(lpTime->wMinute), marker);
  } else {
    std::swprintf(text, 32, L"%u:%02u:%02u %ls", hour12, static_cast<unsigned>(lpTime->wMinute),
                  static_cast<unsigned>(lpTime->wSecond), marker);
  }
  // Counts the terminator: "9:05 AM" has 7 characters and needs 8.
  const int needed = static_cast<int>(std::wcslen(text)) + 1;
  if (cchTime == 0) return needed;
  if (cchTime < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
  std::wmemcpy(lpTimeStr, text, needed);
  return needed;
}
