// One start and stop schedule of a task (`sync::schedule`). The order of the virtual operations is
// the interface's slot order: never reorder, insert or remove one.
#pragma once

#include <cstdint>

#include "syncmanager/shared/sync_namespace.h"

namespace quillmere::sync {

// Times of day are seconds after local midnight; days are 0 (Sunday) to 6 (Saturday), and day n is
// bit 1 << n of a week mask. Reference and returned times are seconds since 1970, 0 meaning none.
class schedule {
 public:
  virtual ~schedule() = default;
  virtual std::int64_t get_next_occurence_time(std::int64_t reference) = 0;                     // 1
  virtual std::int64_t get_next_stop_time(std::int64_t reference) = 0;                          // 2
  virtual bool check_additional_conditions() = 0;                                               // 3
  virtual bool get_enabled() = 0;                                                               // 4
  virtual void set_enabled(bool enabled) = 0;                                                   // 5
  virtual int get_type() = 0;                                                                   // 6
  virtual void set_type(int type) = 0;                                                          // 7
  virtual std::int64_t get_daily_start_time(int day) = 0;                                       // 8
  virtual void set_daily_start_time(int day, std::int64_t seconds) = 0;                         // 9
  virtual std::uint16_t get_daily_week_mask() = 0;                                              // 10
  virtual void set_daily_week_mask(std::uint16_t mask) = 0;                                     // 11
  virtual std::int64_t get_daily_stop_time(int day) = 0;                                        // 12
  virtual void set_daily_stop_time(int day, std::int64_t seconds) = 0;                          // 13
  virtual std::uint16_t get_daily_stop_week_mask() = 0;                                         // 14
  virtual void set_daily_stop_week_mask(std::uint16_t mask) = 0;                                // 15
  virtual bool get_on_idle_flag() = 0;                                                          // 16
  virtual void set_on_idle_flag(bool on_idle) = 0;                                              // 17
  virtual std::int64_t get_on_idle_delay() = 0;                                                 // 18
  virtual void set_on_idle_delay(std::int64_t seconds) = 0;                                     // 19
  virtual bool get_daily_stop_delayed() = 0;                                                    // 20
  virtual void set_daily_stop_delayed(bool delayed) = 0;                                        // 21
};

}  // namespace quillmere::sync
