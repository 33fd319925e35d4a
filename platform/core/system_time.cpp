// The system clock and the CRT's local date and time texts over clock_gettime and localtime_r.
#include "platform/core/system_time.h"

#include "platform/core/errors.h"
#include "platform/core/file_time.h"
#include "platform/core/last_error.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace {

// Whether a manual wall clock exists and its time in milliseconds since 1970; read without a lock.
std::atomic<bool> manual_owned{false};
// Turned on only after manual_ms holds the chosen time, so a reader that sees true does not get
// the initial 0.
std::atomic<bool> manual_set{false};
// Seconds and milliseconds share one number so that a single atomic store changes both together.
std::atomic<std::int64_t> manual_ms{0};

// Now, from the manual clock while one is in force.
timespec wall_now() {
  timespec now{};
  if (manual_set.load(std::memory_order_acquire)) {
    const std::int64_t ms = manual_ms.load(std::memory_order_acquire);
    // 1500 ms gives 1 second and 500000000 nanoseconds.
    now.tv_sec = static_cast<time_t>(ms / 1000);
    now.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    return now;
  }
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

errno_t format_now(char* buffer, std::size_t size, bool date) {
  if (!buffer || size == 0) return EINVAL;
  // A buffer too short for the text is still left holding an empty string.
  if (size < 9) {
    buffer[0] = '\0';
    return ERANGE;
  }
  std::time_t now = wall_now().tv_sec;
  std::tm local{};
  tzset();
  localtime_r(&now, &local);
  // tm_mon counts from 0 and tm_year from 1900, so 5 March 2024 arrives as 2, 5 and 124 and is
  // written 03/05/24.
  if (date)
    std::snprintf(buffer, size, "%02d/%02d/%02d", local.tm_mon + 1, local.tm_mday, local.tm_year % 100);
  else
    std::snprintf(buffer, size, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return 0;
}

// SYSTEMTIME has no room for a leap second.
SYSTEMTIME system_time_from_tm(const std::tm& t, WORD milliseconds) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.tm_year + 1900);
  st.wMonth = static_cast<WORD>(t.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(t.tm_wday);
  st.wDay = static_cast<WORD>(t.tm_mday);
  st.wHour = static_cast<WORD>(t.tm_hour);
  st.wMinute = static_cast<WORD>(t.tm_min);
  // A leap second, 60, is given as 59.
  st.wSecond = static_cast<WORD>(t.tm_sec > 59 ? 59 : t.tm_sec);
  st.wMilliseconds = milliseconds;
  return st;
}

}  // namespace

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  const timespec now = wall_now();
  *lpSystemTimeAsFileTime = win::filetime_from_host_time(now);
}

errno_t _strdate_s(char* buffer, std::size_t size) { return format_now(buffer, size, true); }
errno_t _strtime_s(char* buffer, std::size_t size) { return format_now(buffer, size, false); }

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  // One reading supplies both the seconds and the milliseconds, so they belong to the same moment.
  const timespec now = wall_now();
  std::tm local{};
  // localtime_r reads TZ only once per process; the zone may have changed since.
  tzset();
  localtime_r(&now.tv_sec, &local);
  *lpSystemTime = system_time_from_tm(local, static_cast<WORD>(now.tv_nsec / 1000000));
}

// Turns the UTC fields into a time_t and breaks that down as local time, which applies the
// daylight rule of that date. The output is written only after the checks have passed and the
// input has been read, so both pointers may name the same structure.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                     const SYSTEMTIME* lpUniversalTime, LPSYSTEMTIME lpLocalTime) {
  if (lpTimeZoneInformation) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!lpUniversalTime || !lpLocalTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SYSTEMTIME& u = *lpUniversalTime;
  // February is allowed 29 days in this table; whether the year has that day is settled after
  // timegm.
  static constexpr int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before the day because it indexes the table. wDayOfWeek is neither checked
  // nor used; the result's weekday comes from localtime_r.
  if (u.wYear < 1601 || u.wMonth < 1 || u.wMonth > 12 || u.wDay < 1 || u.wDay > days[u.wMonth - 1] ||
      u.wHour > 23 || u.wMinute > 59 || u.wSecond > 59 || u.wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::tm utc{};
  utc.tm_year = u.wYear - 1900;
  utc.tm_mon = u.wMonth - 1;
  utc.tm_mday = u.wDay;
  utc.tm_hour = u.wHour;
  utc.tm_min = u.wMinute;
  utc.tm_sec = u.wSecond;
  // timegm also normalises the fields in place: 29 February 2023 becomes 1 March, so tm_mday is 1,
  // differs from wDay and is rejected below.
  std::time_t instant = timegm(&utc);
  // localtime_r reads TZ only once per process; the zone may have changed since.
  tzset();
  std::tm local{};
  if (utc.tm_mday != u.wDay || !localtime_r(&instant, &local)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpLocalTime = system_time_from_tm(local, u.wMilliseconds);
  return TRUE;
}

namespace win {

// Claims ownership, stores the time and only then switches the clock on. A second clock throws
// before it changes the time, and since its constructor did not finish, no destructor runs to
// switch the first one off.
manual_wall_clock::manual_wall_clock(std::int64_t unix_seconds, int milliseconds) {
  bool expected = false;
  if (!manual_owned.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
    throw std::logic_error("a manual wall clock is already set");
  set(unix_seconds, milliseconds);
  manual_set.store(true, std::memory_order_release);
}

// Switched off before ownership is given up; in the other order a new clock could claim it and
// then have its manual_set cleared here.
manual_wall_clock::~manual_wall_clock() {
  manual_set.store(false, std::memory_order_release);
  manual_owned.store(false, std::memory_order_release);
}

// set(10, 250) stores 10250.
void manual_wall_clock::set(std::int64_t unix_seconds, int milliseconds) {
  manual_ms.store(unix_seconds * 1000 + milliseconds, std::memory_order_release);
}

void manual_wall_clock::advance_seconds(std::int64_t seconds) {
  // A single atomic addition, so advances made by several threads add up; the milliseconds part is
  // kept.
  manual_ms.fetch_add(seconds * 1000, std::memory_order_acq_rel);
}

// The milliseconds are cut off: 10250 gives 10.
std::int64_t manual_wall_clock::now() const { return manual_ms.load(std::memory_order_acquire) / 1000; }

}  // namespace win
