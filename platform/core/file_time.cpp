// FILETIME and host times converted through whole seconds and their remainder, so that no step
// can overflow whatever the date.
#include "platform/core/file_time.h"

#include <limits>

namespace win {
namespace {

// Converts between FILETIME, a count of 100-nanosecond units since 1601, and host times counted
// from 1970. Both ways split the value into whole seconds and a remainder, shift the seconds by
// the epoch difference and join them again. Conversions clamp at the ends of the target range,
// except host_time_from_filetime, which returns false and leaves its output untouched.
constexpr std::uint64_t units_per_second = 10000000ULL;
constexpr std::uint64_t largest_filetime = (1ULL << 63) - 1;

FILETIME from_units(std::uint64_t units) {
  return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

std::uint64_t units_of(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

FILETIME filetime_from_host_time(std::int64_t seconds, std::int64_t nanoseconds) {
  // 922337203685 whole seconds fit in the largest FILETIME, so this is 910692730085 seconds after
  // 1970.
  constexpr auto most_seconds = static_cast<std::int64_t>(largest_filetime / units_per_second) - seconds_from_1601_to_1970;
  // Whole seconds carry what the nanoseconds have outside 0..999,999,999.
  std::int64_t carry = nanoseconds / 1000000000;
  nanoseconds %= 1000000000;
  // Division truncates toward zero, so -1 ns gives carry 0 and remainder -1; this turns them into
  // carry -1 and 999,999,999.
  if (nanoseconds < 0) {
    nanoseconds += 1000000000;
    --carry;
  }
  // Compared before adding, so that no sum can overflow.
  if (seconds < -seconds_from_1601_to_1970 - carry) return from_units(0);
  if (seconds > most_seconds - carry) return from_units(largest_filetime);
  auto since_1601 = static_cast<std::uint64_t>(seconds + carry + seconds_from_1601_to_1970);
  std::uint64_t units = since_1601 * units_per_second + static_cast<std::uint64_t>(nanoseconds) / 100;
  // The last permitted second can still pass the limit through its fraction; the unsigned sum has
  // room for that, so it is clamped here.
  return from_units(units > largest_filetime ? largest_filetime : units);
}

bool host_time_from_filetime(const FILETIME& time, timespec& out) {
  std::uint64_t units = units_of(time);
  if (units > largest_filetime) return false;
  std::int64_t seconds = static_cast<std::int64_t>(units / units_per_second) - seconds_from_1601_to_1970;
  // This can only fail where time_t is narrower than 64 bits.
  if (seconds < std::numeric_limits<time_t>::min() || seconds > std::numeric_limits<time_t>::max()) return false;
  out.tv_sec = static_cast<time_t>(seconds);
  out.tv_nsec = static_cast<long>(units % units_per_second) * 100;
  return true;
}

FILETIME filetime_from_unix_ns(std::int64_t ns) {
  // Before 1970 both parts can be negative; filetime_from_host_time normalises them.
  std::int64_t seconds = ns / 1000000000;
  std::int64_t rest = ns % 1000000000;
  return filetime_from_host_time(seconds, rest);
}

std::int64_t unix_ns_from_filetime(const FILETIME& time) {
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
  std::uint64_t units = units_of(time);
  if (units > largest_filetime) return most;
  // The division happens on the count from 1601, so it rounds down even before 1970: half a second
  // before 1970 gives seconds -1 and rest 500,000,000.
  std::int64_t seconds = static_cast<std::int64_t>(units / units_per_second) - seconds_from_1601_to_1970;
  std::int64_t rest = static_cast<std::int64_t>(units % units_per_second) * 100;
  // The remainder is taken off before dividing, so the product and sum below cannot exceed the
  // maximum.
  if (seconds > (most - rest) / 1000000000) return most;
  if (seconds < least / 1000000000 + 1) return least;
  return seconds * 1000000000 + rest;
}

}  // namespace win
