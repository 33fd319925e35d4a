// A schedule backed by its row of table `schedules`, its start and stop times, the input-idle
// condition and the local zone's bias the daily times are computed with.
#pragma once

#include <array>
#include <cstdint>

#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/weak_ptr.hpp>

#include "syncmanager/engine/binding_impl.h"
#include "syncmanager/engine/schedule.h"

namespace quillmere::sync {

// Column `type` of a schedule.
enum schedule_type : int {
  very_often = 0,
  hourly = 1,
  daily = 2,
};

// Seconds to subtract from a UTC time to get local time, by the zone's bias in force now.
std::int64_t get_time_zone_bias();

// Whether the user has left keyboard and mouse alone for at least the delay.
class schedule_input_idle_impl {
 public:
  explicit schedule_input_idle_impl(std::int64_t delay_seconds) : delay_(delay_seconds) {}
  // Throws runtime_exception when the last input cannot be read.
  bool condition_reached() const;

 private:
  std::int64_t delay_;
};

class schedule_impl : public schedule {
 public:
  using container_ptr = binding_impl::container_ptr;
  using day_times = std::array<std::int64_t, 7>;

  static schedule_list load_schedules(container_ptr container, boost::shared_ptr<binding> task);
  // A new row: enabled, hourly, every day in the start mask, no day in the stop mask.
  static boost::shared_ptr<schedule> create_schedule(container_ptr container, boost::shared_ptr<binding> task);
  static void remove_schedule(container_ptr container, boost::shared_ptr<schedule> schedule);
  static void remove_schedules(container_ptr container, boost::shared_ptr<binding> task);

  schedule_impl(container_ptr container, boost::weak_ptr<binding> task, std::int64_t rid, bool enabled, int type,
                const day_times& start_times, std::uint16_t start_mask, const day_times& stop_times,
                std::uint16_t stop_mask, bool on_idle, std::int64_t on_idle_delay, bool stop_delayed);
  ~schedule_impl() override;

  std::int64_t get_next_occurence_time(std::int64_t reference) override;
  std::int64_t get_next_stop_time(std::int64_t reference) override;
  bool check_additional_conditions() override;
  bool get_enabled() override;
  void set_enabled(bool enabled) override;
  int get_type() override;
  void set_type(int type) override;
  std::int64_t get_daily_start_time(int day) override;
  void set_daily_start_time(int day, std::int64_t seconds) override;
  std::uint16_t get_daily_week_mask() override;
  void set_daily_week_mask(std::uint16_t mask) override;
  std::int64_t get_daily_stop_time(int day) override;
  void set_daily_stop_time(int day, std::int64_t seconds) override;
  std::uint16_t get_daily_stop_week_mask() override;
  void set_daily_stop_week_mask(std::uint16_t mask) override;
  bool get_on_idle_flag() override;
  void set_on_idle_flag(bool on_idle) override;
  std::int64_t get_on_idle_delay() override;
  void set_on_idle_delay(std::int64_t seconds) override;
  bool get_daily_stop_delayed() override;
  void set_daily_stop_delayed(bool delayed) override;

  virtual std::int64_t get_rid();                                                               // 22
  virtual std::int64_t next_very_often_time(std::int64_t reference);                            // 23
  virtual std::int64_t next_hourly_time(std::int64_t reference);                                // 24
  virtual std::int64_t next_start_time(std::int64_t reference);                                 // 25
  virtual std::int64_t next_stop_time(std::int64_t reference);                                  // 26

 private:
  // Runs one setter's write between the task's acquire and release.
  template <class Write>
  void change(Write&& write);
  // The write-through of one column: nothing is written when the value is unchanged, and memory
  // follows only a statement that succeeded.
  template <class F, class Stored, class T>
  void write_through(T& member, const T& value);
  template <class F, class Stored>
  void write_column(const Stored& value);
  // The column of the day among the seven given, Sunday's first.
  template <class... Fields>
  void write_day(day_times& times, int day, std::int64_t seconds);

  boost::recursive_mutex lock_;
  container_ptr container_;
  boost::weak_ptr<binding> task_;
  const std::int64_t rid_;
  bool enabled_;
  int type_;
  day_times start_times_;
  std::uint16_t start_mask_;
  day_times stop_times_;
  std::uint16_t stop_mask_;
  bool on_idle_;
  std::int64_t on_idle_delay_;
  bool stop_delayed_;
};

}  // namespace quillmere::sync
