// Schedules: loading, creating and removing their rows, the next start and stop per type, the
// input-idle condition, and the setters that take the task out of service while they write.
#include "syncmanager/engine/schedule_impl.h"

#include <chrono>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include "platform/core/system_time.h"
#include "platform/core/tick_count.h"
#include "platform/core/time_zone.h"
#include "platform/ui/input.h"
#include "syncmanager/engine/store_support.h"

namespace quillmere::sync {

namespace {

using row = sync_db::record_schedules;
namespace q = store::q;
using lock_guard = boost::recursive_mutex::scoped_lock;

constexpr std::int64_t day_seconds = 86400;
// Only the seven day bits of a week mask count.
constexpr std::uint16_t week_bits = 0x7F;

std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  if (value % divisor != 0 && (value < 0) != (divisor < 0)) --quotient;
  return quotient;
}

// 0 Sunday to 6 Saturday, of a day counted from 1970-01-01.
int weekday_of(std::int64_t day) {
  return static_cast<int>(std::chrono::weekday(std::chrono::sys_days(std::chrono::days(day))).c_encoding());
}

// The zone's bias at a UTC time, by the daylight rule in force on that date: a start computed
// across a change of daylight time keeps its wall-clock time. Where the date cannot be converted,
// the bias in force now is the best there is.
std::int64_t bias_at(std::int64_t utc) {
  using namespace std::chrono;
  const sys_seconds moment{seconds(utc)};
  const sys_days day = floor<days>(moment);
  const year_month_day date{day};
  const hh_mm_ss time{moment - day};
  SYSTEMTIME universal{};
  universal.wYear = static_cast<WORD>(static_cast<int>(date.year()));
  universal.wMonth = static_cast<WORD>(static_cast<unsigned>(date.month()));
  universal.wDay = static_cast<WORD>(static_cast<unsigned>(date.day()));
  universal.wDayOfWeek = static_cast<WORD>(weekday(day).c_encoding());
  universal.wHour = static_cast<WORD>(time.hours().count());
  universal.wMinute = static_cast<WORD>(time.minutes().count());
  universal.wSecond = static_cast<WORD>(time.seconds().count());
  SYSTEMTIME local{};
  if (static_cast<int>(date.year()) < 1601 || static_cast<int>(date.year()) > 30827 ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
    return get_time_zone_bias();
  const sys_days local_day{year_month_day{year{local.wYear}, month{local.wMonth}, std::chrono::day{local.wDay}}};
  const std::int64_t local_seconds = duration_cast<seconds>(local_day.time_since_epoch()).count() +
                                     local.wHour * 3600 + local.wMinute * 60 + local.wSecond;
  return utc - local_seconds;
}

// The UTC time of a local wall-clock time. A time skipped by the change to daylight time comes
// out an hour later on the clock; a time that comes twice is its later, standard-time one.
std::int64_t utc_of_local(std::int64_t local) {
  const std::int64_t guess = local + bias_at(local);
  return local + bias_at(guess);
}

// The first masked day's time strictly after the reference, in local time. Whether the reference's
// own day still counts is decided by that day's time, masked or not.
std::int64_t next_daily_time(std::int64_t reference, const schedule_impl::day_times& times, std::uint16_t mask) {
  if ((mask & week_bits) == 0) return 0;
  const std::int64_t local = reference - bias_at(reference);
  std::int64_t day = floor_div(local, day_seconds);
  const std::int64_t time_of_day = local - day * day_seconds;
  if (time_of_day >= times[weekday_of(day)]) ++day;
  while ((mask & (1u << weekday_of(day))) == 0) ++day;
  return utc_of_local(day * day_seconds + times[weekday_of(day)]);
}

void check_day(int day, const char* operation) {
  if (day < 0 || day > 6) throw runtime_exception(std::string("schedule_impl::") + operation + "(): Day index is out of range");
}

std::int64_t rid_of_task(const schedule_impl::container_ptr& container, const boost::shared_ptr<binding>& task,
                         const char* invalid_argument) {
  // A schedule belongs to a task: without one there is no row id to bind it to.
  if (!task) throw runtime_exception(invalid_argument);
  return store::task_rid(container, task, invalid_argument);
}

boost::shared_ptr<schedule> make_schedule(const schedule_impl::container_ptr& container,
                                          const boost::shared_ptr<binding>& task, row& record) {
  const schedule_impl::day_times start_times = {
      record.daily_start_time.get(),     record.daily_start_time_mon.get(), record.daily_start_time_tue.get(),
      record.daily_start_time_wed.get(), record.daily_start_time_thu.get(), record.daily_start_time_fri.get(),
      record.daily_start_time_sat.get()};
  const schedule_impl::day_times stop_times = {
      record.daily_stop_time.get(),     record.daily_stop_time_mon.get(), record.daily_stop_time_tue.get(),
      record.daily_stop_time_wed.get(), record.daily_stop_time_thu.get(), record.daily_stop_time_fri.get(),
      record.daily_stop_time_sat.get()};
  return boost::make_shared<schedule_impl>(
      container, boost::weak_ptr<binding>(task), record.rid.get(), record.enabled.get(), record.type.get(), start_times,
      static_cast<std::uint16_t>(record.daily_week_mask.get()), stop_times,
      static_cast<std::uint16_t>(record.daily_stop_week_mask.get()), record.on_idle.get(), record.on_idle_delay.get(),
      record.stop_delayed.get());
}

}  // namespace

std::int64_t get_time_zone_bias() {
  TIME_ZONE_INFORMATION information{};
  switch (GetTimeZoneInformation(&information)) {
    case TIME_ZONE_ID_STANDARD:
      return (static_cast<std::int64_t>(information.Bias) + information.StandardBias) * 60;
    case TIME_ZONE_ID_DAYLIGHT:
      return (static_cast<std::int64_t>(information.Bias) + information.DaylightBias) * 60;
    default:
      return static_cast<std::int64_t>(information.Bias) * 60;
  }
}

bool schedule_input_idle_impl::condition_reached() const {
  LASTINPUTINFO info{};
  info.cbSize = sizeof(info);
  if (!GetLastInputInfo(&info)) throw runtime_exception("schedule_input_idle_impl::condition_reached(): Error getting info");
  // In 32 bits, so a wrap of the tick between the input and now still gives the right difference.
  const DWORD idle_milliseconds = static_cast<DWORD>(GetTickCount64()) - info.dwTime;
  return static_cast<std::int64_t>(idle_milliseconds / 1000) >= delay_;
}

schedule_list schedule_impl::load_schedules(container_ptr container, boost::shared_ptr<binding> task) {
  const std::int64_t rid = rid_of_task(container, task, "schedule_impl::load_schedules(): Invalid argument");
  lock_guard db_lock(container->mutex);
  auto result = container->db->schedules.select(store::where(store::equal<row, row::field_binding_id>(rid)));
  schedule_list schedules;
  for (auto it = result.begin(); it != result.end(); ++it) schedules.push_back(make_schedule(container, task, *it));
  return schedules;
}

boost::shared_ptr<schedule> schedule_impl::create_schedule(container_ptr container, boost::shared_ptr<binding> task) {
  const std::int64_t rid = rid_of_task(container, task, "schedule_impl::create_schedule(): Invalid argument");
  lock_guard db_lock(container->mutex);
  row record;
  record.binding_id.set(rid);
  record.enabled.set(true);
  record.type.set(hourly);
  record.daily_start_time.set(0);
  record.daily_start_time_mon.set(0);
  record.daily_start_time_tue.set(0);
  record.daily_start_time_wed.set(0);
  record.daily_start_time_thu.set(0);
  record.daily_start_time_fri.set(0);
  record.daily_start_time_sat.set(0);
  record.daily_week_mask.set(static_cast<short>(week_bits));
  record.on_idle.set(false);
  record.on_idle_delay.set(600);
  // Sunday's stop starts at midnight, the other days' at 06:00; the empty stop mask keeps them all
  // out of effect until a day is chosen.
  record.daily_stop_time.set(0);
  record.daily_stop_time_mon.set(21600);
  record.daily_stop_time_tue.set(21600);
  record.daily_stop_time_wed.set(21600);
  record.daily_stop_time_thu.set(21600);
  record.daily_stop_time_fri.set(21600);
  record.daily_stop_time_sat.set(21600);
  record.daily_stop_week_mask.set(0);
  record.stop_delayed.set(true);
  // What the host adds is on disk when the call returns, not with the item states of a run.
  container->db->commit_batch();
  container->db->schedules.insert(record);
  const std::int64_t schedule_rid = store::last_insert_rid(*container->db);
  auto result = container->db->schedules.select(store::where(store::equal<row, row::field_rid>(schedule_rid)));
  auto it = result.begin();
  return make_schedule(container, task, *it);
}

void schedule_impl::remove_schedule(container_ptr container, boost::shared_ptr<schedule> schedule) {
  auto impl = boost::dynamic_pointer_cast<schedule_impl>(schedule);
  if (!container || !container->db || !impl) throw runtime_exception("schedule_impl::remove_schedule(): Invalid argument");
  lock_guard db_lock(container->mutex);
  container->db->execute(q::make_query_delete(q::make_table_name_node<row>(),
                                              store::where(store::equal<row, row::field_rid>(impl->get_rid()))));
}

void schedule_impl::remove_schedules(container_ptr container, boost::shared_ptr<binding> task) {
  const std::int64_t rid = rid_of_task(container, task, "schedule_impl::remove_schedules(): Invalid argument");
  lock_guard db_lock(container->mutex);
  container->db->execute(q::make_query_delete(q::make_table_name_node<row>(),
                                              store::where(store::equal<row, row::field_binding_id>(rid))));
}

schedule_impl::schedule_impl(container_ptr container, boost::weak_ptr<binding> task, std::int64_t rid, bool enabled,
                             int type, const day_times& start_times, std::uint16_t start_mask,
                             const day_times& stop_times, std::uint16_t stop_mask, bool on_idle,
                             std::int64_t on_idle_delay, bool stop_delayed)
    : container_(std::move(container)),
      task_(std::move(task)),
      rid_(rid),
      enabled_(enabled),
      type_(type),
      start_times_(start_times),
      start_mask_(start_mask),
      stop_times_(stop_times),
      stop_mask_(stop_mask),
      on_idle_(on_idle),
      on_idle_delay_(on_idle_delay),
      stop_delayed_(stop_delayed) {}

schedule_impl::~schedule_impl() = default;

// ---- times ---------------------------------------------------------------------------------------

std::int64_t schedule_impl::get_next_occurence_time(std::int64_t reference) {
  lock_guard lock(lock_);
  switch (type_) {
    case very_often:
      return next_very_often_time(reference);
    case hourly:
      return next_hourly_time(reference);
    case daily:
      return next_start_time(reference);
    default:
      return 0;
  }
}

// Very-often and hourly schedules never stop a run.
std::int64_t schedule_impl::get_next_stop_time(std::int64_t reference) {
  lock_guard lock(lock_);
  return type_ == daily ? next_stop_time(reference) : 0;
}

std::int64_t schedule_impl::next_very_often_time(std::int64_t reference) { return reference / 30 * 30 + 30; }

// Counted from the reference, not aligned to the clock's hour.
std::int64_t schedule_impl::next_hourly_time(std::int64_t reference) { return reference + 3600; }

std::int64_t schedule_impl::next_start_time(std::int64_t reference) {
  lock_guard lock(lock_);
  return next_daily_time(reference, start_times_, start_mask_);
}

std::int64_t schedule_impl::next_stop_time(std::int64_t reference) {
  lock_guard lock(lock_);
  return next_daily_time(reference, stop_times_, stop_mask_);
}

bool schedule_impl::check_additional_conditions() {
  lock_guard lock(lock_);
  if (!on_idle_) return true;
  return schedule_input_idle_impl(on_idle_delay_).condition_reached();
}

// ---- values --------------------------------------------------------------------------------------

std::int64_t schedule_impl::get_rid() { return rid_; }

bool schedule_impl::get_enabled() {
  lock_guard lock(lock_);
  return enabled_;
}

int schedule_impl::get_type() {
  lock_guard lock(lock_);
  return type_;
}

std::int64_t schedule_impl::get_daily_start_time(int day) {
  check_day(day, "get_daily_start_time");
  lock_guard lock(lock_);
  return start_times_[day];
}

std::uint16_t schedule_impl::get_daily_week_mask() {
  lock_guard lock(lock_);
  return start_mask_;
}

std::int64_t schedule_impl::get_daily_stop_time(int day) {
  check_day(day, "get_daily_stop_time");
  lock_guard lock(lock_);
  return stop_times_[day];
}

std::uint16_t schedule_impl::get_daily_stop_week_mask() {
  lock_guard lock(lock_);
  return stop_mask_;
}

bool schedule_impl::get_on_idle_flag() {
  lock_guard lock(lock_);
  return on_idle_;
}

std::int64_t schedule_impl::get_on_idle_delay() {
  lock_guard lock(lock_);
  return on_idle_delay_;
}

bool schedule_impl::get_daily_stop_delayed() {
  lock_guard lock(lock_);
  return stop_delayed_;
}

// ---- setters -------------------------------------------------------------------------------------

template <class Write>
void schedule_impl::change(Write&& write) {
  // While a run of the task is in progress the acquisition fails, so a running sync never sees its
  // schedule change under it; the task's worker restarts with the new values on release, even when
  // nothing changed. A schedule whose task is gone still writes its row.
  auto task = task_.lock();
  if (task) task->acquire(false, false);
  try {
    lock_guard lock(lock_);
    lock_guard db_lock(container_->mutex);
    write();
  } catch (...) {
    // What made the write fail is the caller's news, not a failure to give the task back.
    if (task) {
      try {
        task->release();
      } catch (...) {
      }
    }
    throw;
  }
  if (task) task->release();
}

template <class F, class Stored>
void schedule_impl::write_column(const Stored& value) {
  container_->db->execute(q::make_query_update(q::make_table_name_node<row>(),
                                               q::make_set(store::column<row, F>(), q::make_value(value)),
                                               store::where(store::equal<row, row::field_rid>(rid_))));
}

template <class F, class Stored, class T>
void schedule_impl::write_through(T& member, const T& value) {
  if (member == value) return;
  write_column<F>(static_cast<Stored>(value));
  member = value;
}

template <class... Fields>
void schedule_impl::write_day(day_times& times, int day, std::int64_t seconds) {
  int index = 0;
  ((index++ == day ? write_through<Fields, long long>(times[day], seconds) : void()), ...);
}

void schedule_impl::set_enabled(bool enabled) {
  change([&] { write_through<row::field_enabled, bool>(enabled_, enabled); });
}

void schedule_impl::set_type(int type) {
  change([&] { write_through<row::field_type, int>(type_, type); });
}

void schedule_impl::set_daily_start_time(int day, std::int64_t seconds) {
  check_day(day, "set_daily_start_time");
  change([&] {
    write_day<row::field_daily_start_time, row::field_daily_start_time_mon, row::field_daily_start_time_tue,
              row::field_daily_start_time_wed, row::field_daily_start_time_thu, row::field_daily_start_time_fri,
              row::field_daily_start_time_sat>(start_times_, day, seconds);
  });
}

void schedule_impl::set_daily_week_mask(std::uint16_t mask) {
  change([&] { write_through<row::field_daily_week_mask, short>(start_mask_, mask); });
}

void schedule_impl::set_daily_stop_time(int day, std::int64_t seconds) {
  check_day(day, "set_daily_stop_time");
  change([&] {
    write_day<row::field_daily_stop_time, row::field_daily_stop_time_mon, row::field_daily_stop_time_tue,
              row::field_daily_stop_time_wed, row::field_daily_stop_time_thu, row::field_daily_stop_time_fri,
              row::field_daily_stop_time_sat>(stop_times_, day, seconds);
  });
}

void schedule_impl::set_daily_stop_week_mask(std::uint16_t mask) {
  change([&] { write_through<row::field_daily_stop_week_mask, short>(stop_mask_, mask); });
}

void schedule_impl::set_on_idle_flag(bool on_idle) {
  change([&] { write_through<row::field_on_idle, bool>(on_idle_, on_idle); });
}

void schedule_impl::set_on_idle_delay(std::int64_t seconds) {
  change([&] { write_through<row::field_on_idle_delay, long long>(on_idle_delay_, seconds); });
}

void schedule_impl::set_daily_stop_delayed(bool delayed) {
  change([&] { write_through<row::field_stop_delayed, bool>(stop_delayed_, delayed); });
}

}  // namespace quillmere::sync
