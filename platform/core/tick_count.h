// The millisecond tick of the system (GetTickCount64) over one clock of the layer that tests can
// drive by hand.
#pragma once

#include "platform/core/types.h"

// Milliseconds since the system started; never goes back. While a manual clock is set (below), the
// value that clock holds.
ULONGLONG GetTickCount64();

namespace win {

// Replaces the system's tick by a value that moves only when told to, for the whole process: code
// that measures time in ticks (speeds, timers, schedules) can then be tested without waiting.
// Clocks do not nest; the destructor goes back to the system's tick.
class manual_tick_clock {
 public:
  explicit manual_tick_clock(ULONGLONG start = 0);
  ~manual_tick_clock();
  manual_tick_clock(const manual_tick_clock&) = delete;
  manual_tick_clock& operator=(const manual_tick_clock&) = delete;

  void set(ULONGLONG ticks);
  void advance(ULONGLONG milliseconds);
  ULONGLONG now() const;
};

}  // namespace win
