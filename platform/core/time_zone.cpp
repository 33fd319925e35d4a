// GetTimeZoneInformation over the host's zone database (tzset, localtime_r) or a test's source.
#include "platform/core/time_zone.h"

#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"

namespace {

std::mutex& source_mutex() {
  static std::mutex mutex;
  return mutex;
}

win::time_zone_source& installed_source() {
  static win::time_zone_source source;
  return source;
}

void copy_name(WCHAR (&target)[32], const char* name) {
  std::size_t i = 0;
  for (; name && name[i] && i < 31; ++i) target[i] = static_cast<WCHAR>(static_cast<unsigned char>(name[i]));
  target[i] = 0;
}

DWORD host_zone(TIME_ZONE_INFORMATION& information) {
  // localtime_r does not read TZ again by itself; the zone may have changed since the last call.
  tzset();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) {
    SetLastError(ERROR_INVALID_DATA);
    return TIME_ZONE_ID_INVALID;
  }
  const bool daylight_now = local.tm_isdst > 0;
  // Seconds east of UTC; the standard offset while daylight time is in force is the zone's own.
  const long standard = daylight_now ? -timezone : local.tm_gmtoff;
  long daylight = daylight_now ? local.tm_gmtoff : standard;
  bool keeps_daylight = daylight_now;
  // Half-month steps over the coming year find a daylight period of the zone's current rules.
  for (int step = 1; step <= 24 && !keeps_daylight; ++step) {
    const std::time_t sample = now + static_cast<std::time_t>(step) * 15 * 86400;
    std::tm then{};
    if (localtime_r(&sample, &then) && then.tm_isdst > 0) {
      keeps_daylight = true;
      daylight = then.tm_gmtoff;
    }
  }
  information = TIME_ZONE_INFORMATION{};
  information.Bias = static_cast<LONG>(-standard / 60);
  information.StandardBias = 0;
  information.DaylightBias = keeps_daylight ? static_cast<LONG>(-(daylight - standard) / 60) : 0;
  copy_name(information.StandardName, tzname[0]);
  copy_name(information.DaylightName, keeps_daylight ? tzname[1] : tzname[0]);
  if (!keeps_daylight) return TIME_ZONE_ID_UNKNOWN;
  return daylight_now ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

}  // namespace

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation) {
  if (!lpTimeZoneInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  win::time_zone_source source;
  {
    std::lock_guard<std::mutex> lock(source_mutex());
    source = installed_source();
  }
  return source ? source(*lpTimeZoneInformation) : host_zone(*lpTimeZoneInformation);
}

namespace win {

time_zone_source set_time_zone_source(time_zone_source source) {
  std::lock_guard<std::mutex> lock(source_mutex());
  time_zone_source previous = std::move(installed_source());
  installed_source() = std::move(source);
  return previous;
}

}  // namespace win
