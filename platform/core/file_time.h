// Conversions between FILETIME and the host's time, over the whole range of both.
#pragma once

#include <time.h>

#include <cstdint>

#include "platform/core/types.h"

namespace win {

// Seconds from 1601-01-01 to 1970-01-01, both UTC.
constexpr std::int64_t seconds_from_1601_to_1970 = 11644473600LL;

// A host time (seconds and nanoseconds since 1970): times before 1601 give the zero FILETIME,
// times beyond the largest FILETIME (2^63 - 1 units, in the year 30828) give that one.
FILETIME filetime_from_host_time(std::int64_t seconds, std::int64_t nanoseconds);
inline FILETIME filetime_from_host_time(const timespec& time) { return filetime_from_host_time(time.tv_sec, time.tv_nsec); }

// The host time of a FILETIME; false for FILETIMEs of 2^63 and above (which Windows refuses as
// well) and for times the host's time_t cannot hold.
bool host_time_from_filetime(const FILETIME& time, timespec& out);

// FILETIME from and to nanoseconds since 1970-01-01 UTC. Nanoseconds cover 1677 to 2262 only:
// FILETIMEs outside that range give the nearest end of it.
FILETIME filetime_from_unix_ns(std::int64_t ns);
std::int64_t unix_ns_from_filetime(const FILETIME& time);

}  // namespace win
