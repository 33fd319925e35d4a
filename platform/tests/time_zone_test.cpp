// GetTimeZoneInformation: the host's zone by its TZ rules, and the source tests put in its place.
#include "platform/core/time_zone.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/tests/scoped_time_zone.h"

namespace {

std::wstring name_of(const WCHAR (&name)[32]) { return std::wstring(name); }

// A rule whose 30 days of daylight time lie months away from today, so the zone is on standard
// time now whatever the date of the run.
std::string standard_now_with_daylight_rule() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  const int today = utc.tm_yday + 1;
  const int first = today <= 182 ? today + 100 : today - 150;
  return "QST-1QDT,J" + std::to_string(first) + "/2,J" + std::to_string(first + 30) + "/2";
}

struct zone_case {
  std::string tz;
  DWORD result;
  LONG bias;
  LONG daylight_bias;
  const wchar_t* standard_name;
  const wchar_t* daylight_name;
};

TEST(TimeZone, ReportsTheHostZoneInMinutes) {
  const zone_case cases[] = {
      {"UTC0", TIME_ZONE_ID_UNKNOWN, 0, 0, L"UTC", L"UTC"},
      {"QMT-5:30", TIME_ZONE_ID_UNKNOWN, -330, 0, L"QMT", L"QMT"},
      {"QWT+4", TIME_ZONE_ID_UNKNOWN, 240, 0, L"QWT", L"QWT"},
      // Daylight time the whole year: the zone is on daylight time now, one hour ahead.
      {"QST-1QDT,J1/0,J365/25", TIME_ZONE_ID_DAYLIGHT, -60, -60, L"QST", L"QDT"},
      {"QST+3QDT+2,J1/0,J365/25", TIME_ZONE_ID_DAYLIGHT, 180, -60, L"QST", L"QDT"},
      // Half an hour of daylight saving.
      {"QST-10:30QDT-11,J1/0,J365/25", TIME_ZONE_ID_DAYLIGHT, -630, -30, L"QST", L"QDT"},
      {standard_now_with_daylight_rule(), TIME_ZONE_ID_STANDARD, -60, -60, L"QST", L"QDT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    qm_test::scoped_time_zone zone(c.tz.c_str());
    TIME_ZONE_INFORMATION information;
    std::memset(&information, 0x5A, sizeof information);
    EXPECT_EQ(GetTimeZoneInformation(&information), c.result);
    EXPECT_EQ(information.Bias, c.bias);
    EXPECT_EQ(information.StandardBias, 0);
    EXPECT_EQ(information.DaylightBias, c.daylight_bias);
    EXPECT_EQ(name_of(information.StandardName), c.standard_name);
    EXPECT_EQ(name_of(information.DaylightName), c.daylight_name);
    EXPECT_EQ(information.StandardDate.wMonth, 0);
    EXPECT_EQ(information.DaylightDate.wMonth, 0);
  }
}

TEST(TimeZone, NullStructureIsRefused) {
  SetLastError(0);
  EXPECT_EQ(GetTimeZoneInformation(nullptr), TIME_ZONE_ID_INVALID);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(TimeZone, ATestSourceStandsInForTheHostUntilRemoved) {
  qm_test::scoped_time_zone zone("UTC0");
  auto previous = win::set_time_zone_source([](TIME_ZONE_INFORMATION& information) {
    information = TIME_ZONE_INFORMATION{};
    information.Bias = -60;
    information.DaylightBias = -60;
    return TIME_ZONE_ID_DAYLIGHT;
  });
  EXPECT_FALSE(previous);
  TIME_ZONE_INFORMATION information{};
  EXPECT_EQ(GetTimeZoneInformation(&information), TIME_ZONE_ID_DAYLIGHT);
  EXPECT_EQ(information.Bias, -60);
  EXPECT_EQ(information.DaylightBias, -60);

  // A failing source is answered as it fails.
  win::set_time_zone_source([](TIME_ZONE_INFORMATION&) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return TIME_ZONE_ID_INVALID;
  });
  EXPECT_EQ(GetTimeZoneInformation(&information), TIME_ZONE_ID_INVALID);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

  EXPECT_TRUE(win::set_time_zone_source({}));
  EXPECT_EQ(GetTimeZoneInformation(&information), TIME_ZONE_ID_UNKNOWN);
  EXPECT_EQ(information.Bias, 0);
}

}  // namespace
