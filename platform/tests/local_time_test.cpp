// SystemTimeToTzSpecificLocalTime: the host's zone, with each date's own daylight rule.
#include <gtest/gtest.h>

#include "platform/tests/scoped_time_zone.h"
#include "platform/windows.h"

namespace {

// Checks the conversion of UTC to local time when no zone is passed, so that the process's own
// zone applies. The fixture holds a scoped zone as a member, which puts each test in
// Europe/Berlin, and the expected times are written out by hand for it. A table covers both
// offsets and the edges of the change, one test switches TZ between two calls, and the last covers
// refused input.
class LocalTimeOfUtc : public ::testing::Test {
 private:
  qm_test::scoped_time_zone zone_{"Europe/Berlin"};
};

TEST_F(LocalTimeOfUtc, EachDateTakesItsOwnDaylightRule) {
  struct Case {
    SYSTEMTIME utc;
    WORD day, hour, minute;
  } cases[] = {
      {{2024, 1, 0, 15, 10, 30, 0, 250}, 15, 11, 30},   // winter: UTC+1
      {{2024, 7, 0, 15, 10, 30, 0, 250}, 15, 12, 30},   // summer: UTC+2
      {{2024, 3, 0, 31, 0, 59, 0, 0}, 31, 1, 59},       // just before the change to summer time
      {{2024, 3, 0, 31, 1, 0, 0, 0}, 31, 3, 0},         // the hour that summer time skips
      {{2023, 12, 0, 31, 23, 30, 0, 0}, 1, 0, 30},      // into the next year
  };
  for (const auto& c : cases) {
    SYSTEMTIME local{};
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &c.utc, &local));
    EXPECT_EQ(local.wDay, c.day) << c.utc.wMonth << "/" << c.utc.wDay;
    EXPECT_EQ(local.wHour, c.hour) << c.utc.wMonth << "/" << c.utc.wDay;
    EXPECT_EQ(local.wMinute, c.minute);
    EXPECT_EQ(local.wMilliseconds, c.utc.wMilliseconds);
  }
}

TEST_F(LocalTimeOfUtc, AChangedZoneIsSeenAtTheNextCall) {
  SYSTEMTIME utc{2024, 7, 0, 15, 10, 0, 0, 0}, local{};
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
  EXPECT_EQ(local.wHour, 12);
  ::setenv("TZ", "America/New_York", 1);
  // The same instant, 10:00 UTC in July, is 12:00 in Berlin but 06:00 in New York (UTC-4); a zone
  // kept from the first call would give 12 again.
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
  EXPECT_EQ(local.wHour, 6);
}

TEST_F(LocalTimeOfUtc, BadFieldsAndGivenZonesAreRefused) {
  SYSTEMTIME local{};
  // 2023 is no leap year, so a plain 1 to 31 check would let this day through.
  SYSTEMTIME no_such_day{2023, 2, 0, 29, 0, 0, 0, 0};
  EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(nullptr, &no_such_day, &local));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SYSTEMTIME late{2024, 1, 0, 1, 24, 0, 0, 0};
  EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(nullptr, &late, &local));
  TIME_ZONE_INFORMATION zone{};
  SYSTEMTIME fine{2024, 1, 0, 1, 0, 0, 0, 0};
  EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(&zone, &fine, &local));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

}  // namespace
