// The host's time zone as GetTimeZoneInformation reports it, over a source tests can replace.
#pragma once

#include <functional>

#include "platform/core/system_time.h"
#include "platform/core/types.h"

constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

// The zone of TZ (read afresh on every call): Bias is UTC minus local standard time in minutes,
// StandardBias 0, DaylightBias what daylight time adds to Bias (-60 for one hour ahead); the names
// are the zone's abbreviations. Answers TIME_ZONE_ID_DAYLIGHT or TIME_ZONE_ID_STANDARD for a zone
// that keeps daylight time within the coming year, by the time in force now, and
// TIME_ZONE_ID_UNKNOWN (DaylightBias 0) for one that does not. The transition dates are left zero:
// the host's rules are not expressed as Windows transition rules. A null pointer gives
// TIME_ZONE_ID_INVALID with ERROR_INVALID_PARAMETER.
DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation);

namespace win {

// What GetTimeZoneInformation answers instead of the host's zone: fills the structure and gives the
// result. Tests pin a zone, a daylight state or a failure with it, whatever the host's date.
using time_zone_source = std::function<DWORD(TIME_ZONE_INFORMATION& information)>;

// Replaces the source for the whole process and answers the previous one; an empty source puts the
// host's zone back.
time_zone_source set_time_zone_source(time_zone_source source);

}  // namespace win
