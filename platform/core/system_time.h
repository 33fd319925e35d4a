// The system clock as Windows and its C run time give it: FILETIME of now, and the CRT's local date and time texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/types.h"

// A calendar time; wDayOfWeek counts from Sunday (0).
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;
using PSYSTEMTIME = SYSTEMTIME*;

// A time zone's rules; only its presence matters here (see SystemTimeToTzSpecificLocalTime).
struct TIME_ZONE_INFORMATION {
  LONG Bias;
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
};
using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;

// A UTC time as local time of the host's zone (TZ, read afresh on every call), by the daylight
// rule in force on that date, not today's. Only the current zone is served: a given zone gives
// ERROR_NOT_SUPPORTED. ERROR_INVALID_PARAMETER for fields out of range; milliseconds pass through.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                     const SYSTEMTIME* lpUniversalTime, LPSYSTEMTIME lpLocalTime);

// The local time in the host's time zone (TZ), to the millisecond.
void GetLocalTime(LPSYSTEMTIME lpSystemTime);

// The current time (UTC) in 100 ns units since 1601.
void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);

namespace win {

// Replaces the system's wall clock by a time that moves only when told to, for the whole process:
// GetLocalTime, GetSystemTimeAsFileTime and the CRT's date and time texts then answer it, so code
// that reads the time of day (defaults, schedules, date pickers) can be tested at a chosen moment.
// The time is UTC seconds since 1970 plus milliseconds; the local forms still follow TZ. Clocks do
// not nest (a second one throws std::logic_error); the destructor goes back to the system's clock.
class manual_wall_clock {
 public:
  explicit manual_wall_clock(std::int64_t unix_seconds, int milliseconds = 0);
  ~manual_wall_clock();
  manual_wall_clock(const manual_wall_clock&) = delete;
  manual_wall_clock& operator=(const manual_wall_clock&) = delete;

  void set(std::int64_t unix_seconds, int milliseconds = 0);
  void advance_seconds(std::int64_t seconds);
  std::int64_t now() const;
};

}  // namespace win

// The local date as "MM/DD/YY" and the local 24-hour time as "HH:MM:SS", each with its terminator
// (9 characters in all). A null buffer or a size of 0 gives EINVAL; a buffer shorter than 9 gives
// ERANGE and an empty text. Local means the host's time zone (TZ).
errno_t _strdate_s(char* buffer, std::size_t size);
errno_t _strtime_s(char* buffer, std::size_t size);
