// The system clock and the CRT's local date and time texts.
#include "platform/core/system_time.h"
#include "platform/files/file_handle.h"

#include <gtest/gtest.h>

#include "platform/core/file_time.h"
#include "platform/tests/scoped_time_zone.h"


#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// The texts a clock 5 h 30 min ahead of UTC shows at `t`, computed without the host's zone data.
std::string shifted(std::time_t t, bool date) {
  std::time_t local = t + 5 * 3600 + 30 * 60;
  std::tm parts{};
  gmtime_r(&local, &parts);
  char text[40];
  if (date)
    std::snprintf(text, sizeof text, "%02d/%02d/%02d", parts.tm_mon + 1, parts.tm_mday, parts.tm_year % 100);
  else
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

TEST(SystemTime, DateAndTimeTextsAreLocal) {
  ::setenv("TZ", "QMT-5:30", 1);  // POSIX form: local time is UTC + 5:30
  ::tzset();
  for (bool date : {true, false}) {
    std::time_t before = std::time(nullptr);
    char text[9];
    ASSERT_EQ(date ? _strdate_s(text, sizeof text) : _strtime_s(text, sizeof text), 0);
    std::time_t after = std::time(nullptr);
    EXPECT_EQ(std::string(text).size(), 8u);
    EXPECT_TRUE(text == shifted(before, date) || text == shifted(after, date)) << text;
  }
  ::unsetenv("TZ");
  ::tzset();
}

TEST(SystemTime, ShortBuffersAreRefused) {
  char text[8] = "xxxxxxx";
  EXPECT_EQ(_strdate_s(text, sizeof text), ERANGE);
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(_strtime_s(nullptr, 9), EINVAL);
  EXPECT_EQ(_strtime_s(text, 0), EINVAL);
}

TEST(SystemTime, FileTimeOfNowCountsFrom1601) {
  // The precise clock, not time(): glibc's time() reads a coarse clock that can lag a tick behind,
  // which made "after" smaller than the file time right at a second boundary.
  const auto unix_seconds = [] {
    return static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  };
  std::int64_t before = unix_seconds();
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  std::int64_t after = unix_seconds();
  std::int64_t seconds = win::unix_ns_from_filetime(now) / 1000000000LL;
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  // 2000-01-01 is 12591158400 s after 1601-01-01.
  std::uint64_t units = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  EXPECT_GT(units / 10000000ULL, 12591158400ULL);
}

// A manual wall clock holds the time still for the local and the UTC forms, follows the zone across
// a change of daylight saving time, refuses a second clock and gives the system's clock back.
TEST(SystemTime, AManualWallClockIsTheTimeOfEveryReader) {
  qm_test::scoped_time_zone berlin("Europe/Berlin");
  const std::int64_t before_change = 1774745999;  // 2026-03-29 00:59:59 UTC, 01:59:59 in Berlin
  {
    win::manual_wall_clock clock(before_change, 250);
    EXPECT_THROW(win::manual_wall_clock second(0), std::logic_error);
    SYSTEMTIME local{};
    GetLocalTime(&local);
    EXPECT_EQ(local.wYear, 2026);
    EXPECT_EQ(local.wMonth, 3);
    EXPECT_EQ(local.wDay, 29);
    EXPECT_EQ(local.wDayOfWeek, 0);
    EXPECT_EQ(local.wHour, 1);
    EXPECT_EQ(local.wMinute, 59);
    EXPECT_EQ(local.wSecond, 59);
    EXPECT_EQ(local.wMilliseconds, 250);
    FILETIME file{};
    GetSystemTimeAsFileTime(&file);
    EXPECT_EQ(win::unix_ns_from_filetime(file), before_change * 1000000000LL + 250000000LL);
    char text[9];
    ASSERT_EQ(_strtime_s(text, sizeof text), 0);
    EXPECT_STREQ(text, "01:59:59");
    // One second later the clocks went forward an hour.
    clock.advance_seconds(1);
    EXPECT_EQ(clock.now(), before_change + 1);
    GetLocalTime(&local);
    EXPECT_EQ(local.wHour, 3);
    EXPECT_EQ(local.wMinute, 0);
    EXPECT_EQ(local.wSecond, 0);
    {
      // The zone is read afresh.
      qm_test::scoped_time_zone utc("UTC");
      GetLocalTime(&local);
      EXPECT_EQ(local.wHour, 1);
    }
  }
  FILETIME file{};
  GetSystemTimeAsFileTime(&file);
  EXPECT_GT(win::unix_ns_from_filetime(file) / 1000000000LL, before_change + 86400 * 200);
  win::manual_wall_clock again(0);
  EXPECT_EQ(again.now(), 0);
}

}  // namespace
