// Schedules: next start and stop times per type in a fixed zone, the zone's bias, the input-idle
// condition across a wrap of the tick, new and loaded rows, and setters that write through while
// the task is out of service.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/tick_count.h"
#include "platform/core/time_zone.h"
#include "platform/tests/scoped_time_zone.h"
#include "platform/ui/input.h"
#include "syncmanager/engine/schedule_impl.h"
#include "syncmanager/engine/tests/engine_test_support.h"

namespace {

using namespace engine_test;
using sync::schedule_impl;
using day_times = schedule_impl::day_times;

// The zone of these tests: one hour east of UTC and on daylight time, so local time is UTC + 2 h.
DWORD fixed_zone(TIME_ZONE_INFORMATION& information) {
  // The biases are in minutes and satisfy UTC = local + bias, so places east of UTC have negative
  // ones. The returned state selects which extra bias counts: with daylight time in force the sum
  // is -60 + -60 = -120 minutes. The 7200 seconds subtracted in local() are this same sum, so both
  // have to change together.
  information = TIME_ZONE_INFORMATION{};
  information.Bias = -60;
  information.StandardBias = 0;
  information.DaylightBias = -60;
  return TIME_ZONE_ID_DAYLIGHT;
}

// Seconds since 1970 of a time of day in the fixed zone.
std::int64_t local(int y, unsigned m, unsigned d, int hours, int minutes = 0, int seconds = 0) {
  using namespace std::chrono;
  // sys_days turns the calendar date into whole days since 1970 without consulting any time zone,
  // so the result does not depend on the host. For 2024-06-03 06:00 the day gives 1717372800, the
  // hours add 21600 and the zone takes off 7200, which makes 1717387200.
  const sys_days day{year_month_day{year{y}, month{m}, std::chrono::day{d}}};
  return duration_cast<std::chrono::seconds>(day.time_since_epoch()).count() + hours * 3600 + minutes * 60 + seconds -
         7200;
}

constexpr std::int64_t hour = 3600;
constexpr std::int64_t day = 86400;
// 2024-06-02 is a Sunday, 2024-06-03 a Monday.
const std::int64_t sunday = local(2024, 6, 2, 0);
// Local midnight on Monday is 1717365600, which is still Sunday 22:00 in UTC. A weekday taken from
// the UTC date instead of the local one would therefore pick the wrong mask bit and the wrong
// day's time in the cases below.
const std::int64_t monday = local(2024, 6, 3, 0);

// Index 0 is Sunday and index 6 Saturday, the same order as the bits of the week masks. The values
// are seconds after local midnight.
day_times every_day(std::int64_t seconds) { return {seconds, seconds, seconds, seconds, seconds, seconds, seconds}; }

// A schedule held in memory only, as the time computations see it.
boost::shared_ptr<schedule_impl> schedule_of(int type, std::uint16_t start_mask, const day_times& starts,
                                             std::uint16_t stop_mask = 0, const day_times& stops = every_day(0)) {
  // The container is null and the task pointer empty, so such a schedule has no row behind it and
  // serves only calls that compute from the values passed here. The idle condition is off.
  return boost::make_shared<schedule_impl>(nullptr, boost::weak_ptr<sync::binding>(), 1, true, type, starts, start_mask,
                                           stops, stop_mask, false, 600, true);
}

// The zone's state now is the fixed one; the host's zone, whose rules say what a given date's bias
// is, stays two hours east of UTC the whole year.
class zone_fixture : public ::testing::Test {
 protected:
  // The call hands back the source that was in force, and TearDown puts exactly that one back, so
  // later tests do not inherit the fixed zone.
  void SetUp() override { previous_zone_ = win::set_time_zone_source(fixed_zone); }
  void TearDown() override { win::set_time_zone_source(previous_zone_); }

 private:
  // In a POSIX zone string the sign counts westward, so -2 means two hours east of UTC. No
  // daylight rule follows, hence the offset is the same on each date. It has to agree with
  // fixed_zone, because the expected times are computed with a single offset.
  qm_test::scoped_time_zone host_zone_{"<+02>-2"};
  win::time_zone_source previous_zone_;
};

using schedule_times = zone_fixture;

// A start must lie strictly after the reference: at 05:59:59 the 06:00 start of the same day is
// the answer, at 06:00:00 it is the next masked day. When Monday is the only masked day, that
// means seven days on.
TEST_F(schedule_times, daily_starts_come_on_the_first_masked_day_after_the_reference) {
  struct start_case {
    const char* what;
    std::uint16_t mask;
    day_times starts;
    std::int64_t reference;
    std::int64_t expected;
  };
  // The unmasked days keep midnight, so reading the slot of a wrong day gives a visibly wrong
  // time. Monday starts at 10:00 and Tuesday at 08:00, which also shows that the time is taken
  // from the day found and not from the reference's day.
  day_times mon_tue = every_day(0);
  mon_tue[1] = 10 * hour;
  mon_tue[2] = 8 * hour;
  day_times late_sunday = every_day(6 * hour);
  // Sunday's own time is 23:30 and the reference is 23:45 on that day. The search has to leave
  // Sunday, which is not masked, and take Monday's 06:00, only six hours and a quarter later.
  late_sunday[0] = 23 * hour + 30 * 60;
  // Mask bit 0 is Sunday, so 2 is Monday, 6 is Monday and Tuesday, 8 is Wednesday and 127 the
  // whole week. The case before 1970 has the local second -61200, which belongs to day -1; a
  // division that truncates toward zero would put it into day 0 and shift the weekday.
  const start_case cases[] = {
      {"Monday only, just before 06:00", 2, every_day(6 * hour), monday + 6 * hour - 1, monday + 6 * hour},
      {"Monday only, exactly 06:00: a week on", 2, every_day(6 * hour), monday + 6 * hour, monday + 7 * day + 6 * hour},
      {"Monday only, from Sunday 23:00", 2, every_day(6 * hour), sunday + 23 * hour, monday + 6 * hour},
      {"every day at midnight, from midnight: the next day", 127, every_day(0), monday, monday + day},
      {"the reference's day is not masked though its time is to come", 8, every_day(6 * hour), monday + 5 * hour,
       monday + 2 * day + 6 * hour},
      {"per-day times: Monday's time still to come", 6, mon_tue, monday + 10 * hour - 1, monday + 10 * hour},
      {"per-day times: Monday's time passed, Tuesday's own time", 6, mon_tue, monday + 10 * hour, monday + day + 8 * hour},
      {"per-day times: Tuesday 08:00 exactly, back to Monday", 6, mon_tue, monday + day + 8 * hour,
       monday + 7 * day + 10 * hour},
      {"an unmasked reference day after its own time moves on to the masked day", 2, late_sunday,
       sunday + 23 * hour + 45 * 60, monday + 6 * hour},
      {"bits above Saturday are ignored", static_cast<std::uint16_t>(0x80 | 2), every_day(6 * hour), monday + 7 * hour,
       monday + 7 * day + 6 * hour},
      {"03:00 UTC is 05:00 local: a 06:00 start is 04:00 UTC that day", 127, every_day(6 * hour),
       local(2024, 6, 3, 5), local(2024, 6, 3, 6)},
      {"a reference before 1970", 127, every_day(6 * hour), local(1969, 12, 31, 7), local(1970, 1, 1, 6)},
  };
  for (const auto& c : cases) {
    auto schedule = schedule_of(sync::daily, c.mask, c.starts);
    // For a daily schedule the general call and the daily computation must agree, so both are held
    // to the same expected value.
    EXPECT_EQ(schedule->get_next_occurence_time(c.reference), c.expected) << c.what;
    EXPECT_EQ(schedule->next_start_time(c.reference), c.expected) << c.what;
  }
  // The fixed zone's 06:00 local start on 2024-06-03 is 04:00 UTC.
  EXPECT_EQ(local(2024, 6, 3, 6), 1717387200);
}

// A daily start computed across a change of daylight time keeps its wall-clock time: the bias is
// the one in force at the start, whatever is in force when it is computed.
TEST(schedule_zone, a_daily_start_across_a_daylight_change_keeps_its_local_time) {
  // This sets the rules by which the bias of a given date is found. The source installed in the
  // loop says only which state is in force at the moment of computing, and the two are varied
  // independently.
  qm_test::scoped_time_zone berlin("Europe/Berlin");
  struct change_case {
    const char* what;
    DWORD state_now;
    std::int64_t reference;
    std::int64_t start_time;
    std::int64_t expected;
  };
  // 2024-03-31 02:00 CET became 03:00 CEST (01:00 UTC); 2024-10-27 03:00 CEST became 02:00 CET.
  const change_case cases[] = {
      {"Saturday noon in winter to Sunday 06:00 summer time", TIME_ZONE_ID_STANDARD, 1711796400, 6 * hour,
       1711857600},
      {"the same while summer time is in force now", TIME_ZONE_ID_DAYLIGHT, 1711796400, 6 * hour, 1711857600},
      {"Saturday noon in summer to Sunday 06:00 winter time", TIME_ZONE_ID_DAYLIGHT, 1729936800, 6 * hour,
       1730005200},
      {"the same while winter time is in force now", TIME_ZONE_ID_STANDARD, 1729936800, 6 * hour, 1730005200},
      {"02:30 is skipped on the day of the change: 03:30 summer time", TIME_ZONE_ID_STANDARD, 1711796400,
       2 * hour + 30 * 60, 1711848600},
      {"02:30 comes twice: the second, winter time one", TIME_ZONE_ID_DAYLIGHT, 1729936800, 2 * hour + 30 * 60,
       1729992600},
  };
  for (const auto& c : cases) {
    // The source refers to the loop's current case, so it must be replaced by the previous one
    // before that case goes out of scope at the end of the pass.
    const auto previous = win::set_time_zone_source([&](TIME_ZONE_INFORMATION& information) {
      information = TIME_ZONE_INFORMATION{};
      information.Bias = -60;
      information.DaylightBias = -60;
      return c.state_now;
    });
    // Starts and stops get the same mask and times, so one expected value checks both
    // computations.
    auto schedule = schedule_of(sync::daily, 127, every_day(c.start_time), 127, every_day(c.start_time));
    EXPECT_EQ(schedule->get_next_occurence_time(c.reference), c.expected) << c.what;
    EXPECT_EQ(schedule->get_next_stop_time(c.reference), c.expected) << c.what;
    win::set_time_zone_source(previous);
  }
}

// The start values differ from the stop values on purpose: a stop computed from the start mask
// would fall on Sunday, and one using the start times would come at 06:00 instead of 18:00. As
// with starts, a reference exactly at the stop time moves on a full week.
TEST_F(schedule_times, daily_stops_use_the_stop_mask_and_the_stop_times) {
  day_times stops = every_day(6 * hour);
  stops[1] = 18 * hour;
  auto schedule = schedule_of(sync::daily, 127, every_day(6 * hour), 2, stops);
  EXPECT_EQ(schedule->get_next_stop_time(monday + 17 * hour), monday + 18 * hour);
  EXPECT_EQ(schedule->get_next_stop_time(monday + 18 * hour), monday + 7 * day + 18 * hour);
  EXPECT_EQ(schedule->next_stop_time(sunday), monday + 18 * hour);
  // An empty stop mask never stops a run.
  EXPECT_EQ(schedule_of(sync::daily, 127, every_day(6 * hour), 0, stops)->get_next_stop_time(monday), 0);
  // 0x180 sets only bits 7 and 8, which stand for no weekday. The mask is not zero, yet it has to
  // count as empty, or a search for a masked day would find none.
  EXPECT_EQ(schedule_of(sync::daily, 127, every_day(6 * hour), 0x180, stops)->get_next_stop_time(monday), 0);
}

// Zero stands for "no such time" in both answers, so a caller must not take it for a moment in
// 1970.
TEST_F(schedule_times, each_type_gives_its_own_start_and_only_daily_ones_stop) {
  struct type_case {
    int type;
    std::uint16_t mask;
    std::int64_t reference;
    std::int64_t start;
    std::int64_t stop;
  };
  // The very_often starts lie on multiples of 30 seconds since 1970, strictly after the reference:
  // 89 gives 90, and 90 gives 120. The hourly type adds 3600 to whatever the reference is. Types
  // outside the known ones, negative included, yield neither start nor stop.
  const type_case cases[] = {
      {sync::very_often, 127, 0, 30, 0},
      {sync::very_often, 127, 89, 90, 0},
      {sync::very_often, 127, 90, 120, 0},
      {sync::very_often, 127, monday + 1, monday + 30, 0},
      {sync::hourly, 127, 0, 3600, 0},
      // Counted from the reference, not the clock's hour.
      {sync::hourly, 127, monday + 1234, monday + 1234 + 3600, 0},
      {sync::daily, 127, monday, monday + 6 * hour, monday + 7 * hour},
      // An empty start mask starts nothing; the stop mask is a matter of its own.
      {sync::daily, 0, monday, 0, monday + 7 * hour},
      {sync::daily, 0x80, monday, 0, monday + 7 * hour},
      {3, 127, monday, 0, 0},
      {4, 127, monday, 0, 0},
      {-1, 127, monday, 0, 0},
  };
  for (const auto& c : cases) {
    // Both masks and both time tables are filled for each type, so a zero stop comes from the type
    // and not from missing stop settings.
    auto schedule = schedule_of(c.type, c.mask, every_day(6 * hour), 127, every_day(7 * hour));
    EXPECT_EQ(schedule->get_next_occurence_time(c.reference), c.start) << c.type << " " << c.reference;
    EXPECT_EQ(schedule->get_next_stop_time(c.reference), c.stop) << c.type << " " << c.reference;
  }
  // The two computations are called directly on one object: the hourly one gives 100 + 3600 = 3700
  // although the schedule is of another type, so the choice by type is made above them.
  auto schedule = schedule_of(sync::very_often, 127, every_day(0));
  EXPECT_EQ(schedule->next_very_often_time(89), 90);
  EXPECT_EQ(schedule->next_hourly_time(100), 3700);
}

TEST(schedule_zone, the_bias_follows_the_zone_state_in_force) {
  struct bias_case {
    DWORD result;
    LONG bias;
    LONG standard_bias;
    LONG daylight_bias;
    std::int64_t expected;
  };
  // The result is in seconds: the base bias plus the one belonging to the state, times 60. With
  // 300, 10 and -60 standard time gives 310 * 60 = 18600, whereas the unknown state uses the base
  // alone, 300 * 60 = 18000. The invalid state and the unlisted value 7 also fall back to the base
  // bias.
  const bias_case cases[] = {
      {TIME_ZONE_ID_DAYLIGHT, -60, 0, -60, -7200},
      {TIME_ZONE_ID_STANDARD, -60, 0, -60, -3600},
      {TIME_ZONE_ID_STANDARD, 300, 10, -60, 18600},
      {TIME_ZONE_ID_UNKNOWN, 300, 10, -60, 18000},
      {TIME_ZONE_ID_INVALID, 120, 30, -60, 7200},
      {7, -330, 0, 0, -19800},
  };
  for (const auto& c : cases) {
    // A fresh source for each case returns both the fields and the state. The previous source is
    // put back within the same pass, since this one refers to the case.
    auto previous = win::set_time_zone_source([&](TIME_ZONE_INFORMATION& information) {
      information = TIME_ZONE_INFORMATION{};
      information.Bias = c.bias;
      information.StandardBias = c.standard_bias;
      information.DaylightBias = c.daylight_bias;
      return c.result;
    });
    EXPECT_EQ(sync::get_time_zone_bias(), c.expected) << c.result << " " << c.bias;
    win::set_time_zone_source(previous);
  }
}

// ---- the idle condition --------------------------------------------------------------------------

class schedule_idle : public ::testing::Test {
 protected:
  // An empty source drops whatever the test installed. One of the sources below writes to a local
  // variable of its test and must not be called after that test has ended.
  void TearDown() override { win::set_last_input_source({}); }

  // The mask and the daily times play no part here; the idle flag and the delay in seconds are the
  // values under test.
  boost::shared_ptr<schedule_impl> idle_schedule(bool on_idle, std::int64_t delay) {
    return boost::make_shared<schedule_impl>(nullptr, boost::weak_ptr<sync::binding>(), 1, true, sync::hourly,
                                             every_day(0), 127, every_day(0), 0, on_idle, delay, true);
  }
};

TEST_F(schedule_idle, a_start_waits_for_whole_seconds_of_idle_time_across_a_tick_wrap) {
  struct idle_case {
    const char* what;
    ULONGLONG input_tick;
    ULONGLONG idle_milliseconds;
    bool expected;
  };
  // Idle time is compared in whole seconds, so 599999 ms counts as 599 and is not enough. The last
  // input is kept as a 32-bit tick: an input at 0xFFFFFFFF - 1000 followed by 600000 ms leaves the
  // low 32 bits of the clock at 598999, and only an unsigned 32-bit difference gives 600000 again.
  const idle_case cases[] = {
      {"599.999 s", 1000000, 599999, false},
      {"600 s", 1000000, 600000, true},
      {"an hour", 1000000, 3600000, true},
      {"just now", 1000000, 0, false},
      {"599.999 s across the 32-bit wrap", 0xFFFFFFFFull - 1000, 599999, false},
      {"600 s across the 32-bit wrap", 0xFFFFFFFFull - 1000, 600000, true},
      {"600 s after an input beyond the wrap", 0x100000000ull + 5, 600000, true},
  };
  win::manual_tick_clock clock;
  // One schedule serves all the cases, which works because the last input is read anew at each
  // check and nothing is remembered between them.
  auto schedule = idle_schedule(true, 600);
  for (const auto& c : cases) {
    // The order matters: the input is noted at the tick set first, and the clock moves on only
    // afterwards. Noting it after the advance would make the idle time zero in each case.
    clock.set(c.input_tick);
    win::note_user_input();
    clock.advance(c.idle_milliseconds);
    EXPECT_EQ(schedule->check_additional_conditions(), c.expected) << c.what;
  }
}

// The source both reports a failure and returns FALSE. With the flag off the condition must hold
// at once, so a machine whose input state cannot be read does not hold up a schedule that never
// asked for idleness.
TEST_F(schedule_idle, without_the_idle_flag_the_input_is_never_read) {
  win::set_last_input_source([](LASTINPUTINFO&) {
    ADD_FAILURE() << "the last input was read";
    return FALSE;
  });
  EXPECT_TRUE(idle_schedule(false, 600)->check_additional_conditions());
}

TEST_F(schedule_idle, an_unreadable_last_input_fails_with_its_text) {
  UINT size_asked = 0;
  // This source behaves like the system call when it fails: it sets the last error and returns
  // FALSE. It also keeps the structure size the caller filled in, which the real call requires.
  win::set_last_input_source([&](LASTINPUTINFO& info) {
    size_asked = info.cbSize;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  });
  try {
    idle_schedule(true, 600)->check_additional_conditions();
    ADD_FAILURE() << "no failure";
  } catch (const sync::runtime_exception& error) {
    // The text is compared as a whole, so neither the error code nor a system message may be
    // appended to it.
    EXPECT_STREQ(error.what(), "schedule_input_idle_impl::condition_reached(): Error getting info");
  }
  // The structure consists of two 32-bit fields, the size and the tick, which makes 8 bytes.
  EXPECT_EQ(size_asked, 8u);
}

// ---- rows ----------------------------------------------------------------------------------------

class schedule_rows : public engine_fixture {
 protected:
  void SetUp() override {
    engine_fixture::SetUp();
    // A fatal assertion in the base SetUp leaves only that function, so control returns here all
    // the same. Without this check a task would be made on an engine that is not set up.
    if (HasFatalFailure()) return;
    task = task_in_service();
    rid = std::to_string(rid_of(task));
  }
  // The value comes back as text, in the form std::to_string gives the members, so that the two
  // can be compared directly.
  std::string stored(const std::string& column, std::int64_t schedule_rid) {
    return value("SELECT " + column + " FROM schedules WHERE rid = " + std::to_string(schedule_rid));
  }
  static std::int64_t rid_of_schedule(const boost::shared_ptr<sync::schedule>& schedule) {
    // The schedule interface has no row id, so the cast down to the engine's own type is needed.
    // It suits only schedules made by the engine: another implementation would give a null pointer
    // here.
    return boost::dynamic_pointer_cast<schedule_impl>(schedule)->get_rid();
  }

  // Schedules are constructed with a weak pointer to their task, so this pointer matters for its
  // lifetime; one test drops it to see a schedule outlive its task.
  boost::shared_ptr<sync::binding> task;
  std::string rid;
};

// The values a schedule holds, as one text per value in column order.
std::vector<std::string> values_of(sync::schedule& s) {
  // The order here must match value_columns below, 21 values in all, because rows read from the
  // table are compared with this list position by position. Flags become "1" or "0", as the table
  // returns them.
  std::vector<std::string> values = {std::to_string(s.get_enabled()), std::to_string(s.get_type())};
  for (int d = 0; d < 7; ++d) values.push_back(std::to_string(s.get_daily_start_time(d)));
  values.push_back(std::to_string(s.get_daily_week_mask()));
  values.push_back(std::to_string(s.get_on_idle_flag()));
  values.push_back(std::to_string(s.get_on_idle_delay()));
  for (int d = 0; d < 7; ++d) values.push_back(std::to_string(s.get_daily_stop_time(d)));
  values.push_back(std::to_string(s.get_daily_stop_week_mask()));
  values.push_back(std::to_string(s.get_daily_stop_delayed()));
  return values;
}

// Sunday's columns carry no day suffix; the other six end in the day's short name. Adding a column
// means extending values_of at the same position and the count of 21 in the test of null columns.
const char* const value_columns =
    "enabled, type, daily_start_time, daily_start_time_mon, daily_start_time_tue, daily_start_time_wed, "
    "daily_start_time_thu, daily_start_time_fri, daily_start_time_sat, daily_week_mask, on_idle, on_idle_delay, "
    "daily_stop_time, daily_stop_time_mon, daily_stop_time_tue, daily_stop_time_wed, daily_stop_time_thu, "
    "daily_stop_time_fri, daily_stop_time_sat, daily_stop_week_mask, stop_delayed";

TEST_F(schedule_rows, a_new_row_holds_the_defaults_and_its_assigned_id) {
  sql("INSERT INTO schedules(binding_id, type) VALUES(999, 0)");  // an earlier row of another task
  auto created = task->create_schedule();
  const std::int64_t schedule_rid = rid_of_schedule(created);
  // The foreign row inserted first already has an id, so the new schedule cannot end up with 1 by
  // chance. An id that was assumed instead of read back from the insert would show here.
  EXPECT_EQ(schedule_rid, count("SELECT MAX(rid) FROM schedules"));
  EXPECT_NE(schedule_rid, 1);
  // A new schedule is enabled, hourly, starts at midnight on all days and has an idle delay of 600
  // seconds with the idle flag off. The stop times are 06:00 (21600) except Sunday's, which is 0.
  const std::vector<std::string> defaults = {"1", "1", "0", "0", "0", "0", "0", "0", "0", "127", "0",
                                             "600", "0", "21600", "21600", "21600", "21600", "21600", "21600",
                                             "0", "1"};
  EXPECT_EQ(values_of(*created), defaults);
  EXPECT_EQ(rows(std::string("SELECT ") + value_columns + " FROM schedules WHERE rid = " + std::to_string(schedule_rid)),
            std::vector<std::vector<std::string>>{defaults});
  EXPECT_EQ(stored("binding_id", schedule_rid), rid);
  // The task's list holds it, and a new start of the engine finds the same row.
  EXPECT_EQ(task->get_schedules(), sync::schedule_list{created});
  auto loaded = reload(rid_of(task))->get_schedules();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(rid_of_schedule(loaded.front()), schedule_rid);
  EXPECT_EQ(values_of(*loaded.front()), defaults);
  // The empty stop mask never stops a run.
  EXPECT_EQ(created->get_next_stop_time(monday), 0);
}

TEST_F(schedule_rows, null_columns_load_as_zero_and_false) {
  // Only the owner is given, and the remaining values load as zero. The defaults of a new
  // schedule, such as 127 or 600, therefore come from create_schedule and not from the table.
  sql("INSERT INTO schedules(binding_id) VALUES(" + rid + ")");
  auto loaded = schedule_impl::load_schedules(container, task);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(values_of(*loaded.front()), std::vector<std::string>(21, "0"));
  // Only the task's own rows, none of another task's.
  sql("INSERT INTO schedules(binding_id, type) VALUES(" + std::to_string(rid_of(task) + 1) + ", 2)");
  EXPECT_EQ(schedule_impl::load_schedules(container, task).size(), 1u);
}

// One setter with its column. The held value must equal the default of a new row and the fresh one
// must differ from it, or the tests that use these cases lose their meaning.
struct setter_case {
  const char* column;
  std::function<void(sync::schedule&)> held;   // sets the value a new row already has
  std::function<void(sync::schedule&)> fresh;  // sets another value
  // Reads the value back through the getter, as text comparable with the stored column.
  std::function<std::string(sync::schedule&)> member;
};

std::vector<setter_case> setters() {
  using S = sync::schedule;
  // The fresh values probe limits: 86399 is the last second of a day, 5000000000 does not fit into
  // 32 bits, and 0x4002 (16386) has a bit above Saturday, which is stored and returned even though
  // the time computation ignores it. The day indexes check that 0 goes to the column without
  // suffix, 3 to _wed and 6 to _sat. A change of a default in create_schedule needs the matching
  // held value changed here.
  return {
      {"enabled", [](S& s) { s.set_enabled(true); }, [](S& s) { s.set_enabled(false); },
       [](S& s) { return std::to_string(s.get_enabled()); }},
      {"type", [](S& s) { s.set_type(1); }, [](S& s) { s.set_type(2); },
       [](S& s) { return std::to_string(s.get_type()); }},
      {"daily_start_time", [](S& s) { s.set_daily_start_time(0, 0); }, [](S& s) { s.set_daily_start_time(0, 3600); },
       [](S& s) { return std::to_string(s.get_daily_start_time(0)); }},
      {"daily_start_time_wed", [](S& s) { s.set_daily_start_time(3, 0); },
       [](S& s) { s.set_daily_start_time(3, 7200); }, [](S& s) { return std::to_string(s.get_daily_start_time(3)); }},
      {"daily_start_time_sat", [](S& s) { s.set_daily_start_time(6, 0); },
       [](S& s) { s.set_daily_start_time(6, 86399); }, [](S& s) { return std::to_string(s.get_daily_start_time(6)); }},
      {"daily_week_mask", [](S& s) { s.set_daily_week_mask(127); }, [](S& s) { s.set_daily_week_mask(0x4002); },
       [](S& s) { return std::to_string(s.get_daily_week_mask()); }},
      {"daily_stop_time", [](S& s) { s.set_daily_stop_time(0, 0); }, [](S& s) { s.set_daily_stop_time(0, 600); },
       [](S& s) { return std::to_string(s.get_daily_stop_time(0)); }},
      {"daily_stop_time_mon", [](S& s) { s.set_daily_stop_time(1, 21600); },
       [](S& s) { s.set_daily_stop_time(1, 43200); }, [](S& s) { return std::to_string(s.get_daily_stop_time(1)); }},
      {"daily_stop_time_fri", [](S& s) { s.set_daily_stop_time(5, 21600); },
       [](S& s) { s.set_daily_stop_time(5, 1); }, [](S& s) { return std::to_string(s.get_daily_stop_time(5)); }},
      {"daily_stop_week_mask", [](S& s) { s.set_daily_stop_week_mask(0); }, [](S& s) { s.set_daily_stop_week_mask(64); },
       [](S& s) { return std::to_string(s.get_daily_stop_week_mask()); }},
      {"on_idle", [](S& s) { s.set_on_idle_flag(false); }, [](S& s) { s.set_on_idle_flag(true); },
       [](S& s) { return std::to_string(s.get_on_idle_flag()); }},
      {"on_idle_delay", [](S& s) { s.set_on_idle_delay(600); }, [](S& s) { s.set_on_idle_delay(5000000000); },
       [](S& s) { return std::to_string(s.get_on_idle_delay()); }},
      {"stop_delayed", [](S& s) { s.set_daily_stop_delayed(true); }, [](S& s) { s.set_daily_stop_delayed(false); },
       [](S& s) { return std::to_string(s.get_daily_stop_delayed()); }},
  };
}

TEST_F(schedule_rows, setters_write_their_column_then_the_member) {
  for (const auto& setter : setters()) {
    // Each case gets a schedule of its own, so it starts from the defaults whatever the earlier
    // cases have set.
    auto schedule = task->create_schedule();
    const std::int64_t schedule_rid = rid_of_schedule(schedule);
    const std::string before = setter.member(*schedule);
    const std::vector<std::string> others = values_of(*schedule);
    // The trace begins after the creation, so that it sees only the statements of the setter.
    vdb_test::statement_trace trace(raw());
    setter.fresh(*schedule);
    EXPECT_EQ(trace.starting_with("UPDATE schedules").size(), 1u) << setter.column;
    const std::string after = setter.member(*schedule);
    EXPECT_NE(after, before) << setter.column;
    EXPECT_EQ(stored(setter.column, schedule_rid), after) << setter.column;
    // Read back by a new start of the engine, only this value differs.
    std::vector<std::string> reloaded;
    // Rows of the earlier passes are still in the table, so the schedule of this pass is picked
    // out by its id.
    for (const auto& loaded : schedule_impl::load_schedules(container, task)) {
      if (rid_of_schedule(loaded) == schedule_rid) reloaded = values_of(*loaded);
    }
    EXPECT_EQ(reloaded, values_of(*schedule)) << setter.column;
    int differences = 0;
    // Exactly one position may differ from the values before the change. A setter that wrote a
    // neighbouring day's column would already fail the comparison of column and member above; one
    // that changed a second value as well would give 2 here.
    for (std::size_t i = 0; i < others.size(); ++i) differences += others[i] != reloaded[i];
    EXPECT_EQ(differences, 1) << setter.column;
  }
}

// The comparison with the held value takes place after the task was taken out of service, so even
// a setter that changes nothing costs a stop and a new worker.
TEST_F(schedule_rows, setters_given_the_held_value_write_nothing_yet_restart_the_worker) {
  for (const auto& setter : setters()) {
    auto schedule = task->create_schedule();
    const std::string before = setter.member(*schedule);
    const int workers = workers_made;
    // The calls recorded so far are thrown away, so that the first one seen later belongs to the
    // setter.
    worker_calls.take();
    vdb_test::statement_trace trace(raw());
    setter.held(*schedule);
    EXPECT_TRUE(trace.statements().empty()) << setter.column;
    EXPECT_EQ(setter.member(*schedule), before) << setter.column;
    // The acquisition stopped the worker and the release made a fresh one.
    EXPECT_EQ(workers_made, workers + 1) << setter.column;
    const auto calls = worker_calls.take();
    // Ends the test when nothing was recorded, since front() on an empty list is undefined.
    ASSERT_FALSE(calls.empty());
    // The stop is a plain one, without force. That fits the refusal below: a setter does not break
    // off a run in order to get at the task.
    EXPECT_EQ(calls.front(), "stop force=0 keep=0 alternate=0 reason=0") << setter.column;
  }
}

TEST_F(schedule_rows, during_a_run_setters_are_refused_and_change_nothing) {
  for (const auto& setter : setters()) {
    auto schedule = task->create_schedule();
    const std::int64_t schedule_rid = rid_of_schedule(schedule);
    const std::string member = setter.member(*schedule);
    const std::string row = stored(setter.column, schedule_rid);
    // From here on the task counts as being in a run, and taking it out of service has to fail.
    // The flag is cleared again before the final change, which must succeed.
    running = true;
    const int workers = workers_made;
    try {
      setter.fresh(*schedule);
      ADD_FAILURE() << setter.column << " changed during a run";
    } catch (const sync::binding_busy_exception& error) {
      EXPECT_STREQ(error.what(), "Synchronization is in progress");
    }
    running = false;
    EXPECT_EQ(setter.member(*schedule), member) << setter.column;
    EXPECT_EQ(stored(setter.column, schedule_rid), row) << setter.column;
    // A refused setter makes no new worker; the one in service stays, in contrast to the restart
    // after a successful acquisition.
    EXPECT_EQ(workers_made, workers) << setter.column;
    // The task was not left out of service: the next change goes through.
    setter.fresh(*schedule);
    EXPECT_NE(setter.member(*schedule), member) << setter.column;
  }
}

TEST_F(schedule_rows, a_failed_write_keeps_the_old_value_and_gives_the_task_back) {
  auto schedule = task->create_schedule();
  // The trigger makes each UPDATE of the table fail inside SQLite, so the setter gets past the
  // acquisition and fails in the write itself.
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON schedules BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const int workers = workers_made;
  EXPECT_ANY_THROW(schedule->set_type(sync::daily));
  // The member is set only after the write has succeeded, so object and row still agree after the
  // failure.
  EXPECT_EQ(schedule->get_type(), sync::hourly);
  EXPECT_EQ(stored("type", rid_of_schedule(schedule)), "1");
  // The worker count shows that the task was released on the way out through the exception, too;
  // otherwise it would stay out of service.
  EXPECT_EQ(workers_made, workers + 1);
  sql("DROP TRIGGER refuse");
  // The same value is set again on purpose. Had the object kept it from the failed attempt, the
  // setter would take it for the held value and write nothing, and the row would still say 1.
  schedule->set_type(sync::daily);
  EXPECT_EQ(stored("type", rid_of_schedule(schedule)), "2");
}

TEST_F(schedule_rows, a_schedule_outliving_its_task_still_writes_its_row) {
  auto schedule = task->create_schedule();
  const std::int64_t schedule_rid = rid_of_schedule(schedule);
  // From here the schedule has no task to take out of service or give back. It still reaches the
  // database without it, and the worker count below stays as it was.
  task.reset();
  const int workers = workers_made;
  schedule->set_daily_week_mask(4);
  EXPECT_EQ(stored("daily_week_mask", schedule_rid), "4");
  EXPECT_EQ(schedule->get_daily_week_mask(), 4);
  EXPECT_EQ(workers_made, workers);
}

TEST_F(schedule_rows, removal_deletes_rows_and_leaves_the_object) {
  auto first = task->create_schedule();
  auto second = task->create_schedule();
  task->remove_schedule(first);
  // The second schedule must survive the removal of the first, in the list as well as in the
  // table.
  EXPECT_EQ(task->get_schedules(), sync::schedule_list{second});
  EXPECT_EQ(count("SELECT COUNT(*) FROM schedules WHERE rid = " + std::to_string(rid_of_schedule(first))), 0);
  EXPECT_EQ(first->get_type(), sync::hourly);  // a removed schedule stays readable
  // Setting a removed schedule changes the object and no row.
  first->set_type(sync::daily);
  EXPECT_EQ(first->get_type(), sync::daily);
  EXPECT_EQ(count("SELECT COUNT(*) FROM schedules"), 1);

  // The row belongs to another task id, so the count of 1 after remove_schedules shows that the
  // deletion goes by the owner and does not empty the table.
  sql("INSERT INTO schedules(binding_id, type) VALUES(" + std::to_string(rid_of(task) + 1) + ", 2)");
  schedule_impl::remove_schedules(container, task);
  EXPECT_EQ(count("SELECT COUNT(*) FROM schedules WHERE binding_id = " + rid), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM schedules"), 1);

  // Removing the task removes its schedules with it.
  task->create_schedule();
  // A schedule was created just before, so there is a row for this removal to delete; the other
  // task's row must again be the one that remains.
  sync::binding_impl::remove_binding(container, task);
  EXPECT_EQ(count("SELECT COUNT(*) FROM schedules WHERE binding_id = " + rid), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM schedules"), 1);
}

// A schedule of another implementation than the engine's own.
class foreign_schedule : public sync::schedule {
 public:
  // The returned values do not matter. The class exists to be handed to remove_schedule, which has
  // to refuse an object that is no schedule_impl and so has no row id to delete by.
  std::int64_t get_next_occurence_time(std::int64_t) override { return 0; }
  std::int64_t get_next_stop_time(std::int64_t) override { return 0; }
  bool check_additional_conditions() override { return true; }
  bool get_enabled() override { return true; }
  void set_enabled(bool) override {}
  int get_type() override { return 0; }
  void set_type(int) override {}
  std::int64_t get_daily_start_time(int) override { return 0; }
  void set_daily_start_time(int, std::int64_t) override {}
  std::uint16_t get_daily_week_mask() override { return 0; }
  void set_daily_week_mask(std::uint16_t) override {}
  std::int64_t get_daily_stop_time(int) override { return 0; }
  void set_daily_stop_time(int, std::int64_t) override {}
  std::uint16_t get_daily_stop_week_mask() override { return 0; }
  void set_daily_stop_week_mask(std::uint16_t) override {}
  bool get_on_idle_flag() override { return false; }
  void set_on_idle_flag(bool) override {}
  std::int64_t get_on_idle_delay() override { return 0; }
  void set_on_idle_delay(std::int64_t) override {}
  bool get_daily_stop_delayed() override { return false; }
  void set_daily_stop_delayed(bool) override {}
};

TEST_F(schedule_rows, invalid_arguments_and_day_indexes_are_refused_by_their_texts) {
  auto schedule = task->create_schedule();
  const int workers = workers_made;
  // Each entry pairs a call with the exact text it must fail with, and the text names the function
  // that refused. The day indexes are tried just outside both ends, -1 and 7, as valid ones run
  // from 0 to 6.
  expect_refused({
      {[&] { schedule_impl::load_schedules(nullptr, task); }, "schedule_impl::load_schedules(): Invalid argument"},
      {[&] { schedule_impl::load_schedules(container, nullptr); }, "schedule_impl::load_schedules(): Invalid argument"},
      {[&] { schedule_impl::create_schedule(nullptr, task); }, "schedule_impl::create_schedule(): Invalid argument"},
      {[&] { schedule_impl::create_schedule(container, nullptr); }, "schedule_impl::create_schedule(): Invalid argument"},
      {[&] { schedule_impl::remove_schedule(container, boost::make_shared<foreign_schedule>()); },
       "schedule_impl::remove_schedule(): Invalid argument"},
      {[&] { schedule_impl::remove_schedule(container, nullptr); }, "schedule_impl::remove_schedule(): Invalid argument"},
      {[&] { schedule_impl::remove_schedule(nullptr, schedule); }, "schedule_impl::remove_schedule(): Invalid argument"},
      {[&] { schedule_impl::remove_schedules(nullptr, task); }, "schedule_impl::remove_schedules(): Invalid argument"},
      {[&] { schedule->get_daily_start_time(7); }, "schedule_impl::get_daily_start_time(): Day index is out of range"},
      {[&] { schedule->get_daily_stop_time(-1); }, "schedule_impl::get_daily_stop_time(): Day index is out of range"},
      {[&] { schedule->set_daily_start_time(-1, 0); }, "schedule_impl::set_daily_start_time(): Day index is out of range"},
      {[&] { schedule->set_daily_stop_time(7, 0); }, "schedule_impl::set_daily_stop_time(): Day index is out of range"},
  });
  // A refused day index never took the task out of service.
  EXPECT_EQ(workers_made, workers);
  // The one row is that of the schedule created at the start: the refused creations added none,
  // and the refused removals deleted none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM schedules"), 1);
}

}  // namespace
