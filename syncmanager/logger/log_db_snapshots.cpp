// The read-only task, filter and schedule views of a logged run.
#include "syncmanager/logger/log_db_snapshots.h"

#include <stdexcept>
#include <utility>

#include "syncmanager/engine/store_support.h"
#include "utils/text_conversion.h"

namespace {

using log_db = sync::SyncLoggerLogDb_db;

// The sync state hosts show as a run in progress.
constexpr int sync_state_running = 3;

// Joins the parts into one text, such as "Function CSyncLoggerLogDBFilterSnapshot::sift not
// implemented", and throws it as std::runtime_error. Being noreturn, it lets the refusing methods
// that have a return type end without a return statement.
[[noreturn]] void refuse(const char* class_name, const char* operation, const char* tail) {
  throw std::runtime_error(std::string("Function ") + class_name + "::" + operation + tail);
}
// The tail brings the parentheses, so callers pass the bare method name: "get_flags" becomes
// "CSyncLoggerLogDBBindingSnapshot::get_flags() not implemented" after the leading word.
[[noreturn]] void refuse_binding(const char* operation) {
  refuse("CSyncLoggerLogDBBindingSnapshot", operation, "() not implemented");
}
// The filter text has no parentheses after the method name, unlike those of the binding and the
// schedule; code that compares these messages has to allow for both forms.
[[noreturn]] void refuse_filter(const char* operation) {
  refuse("CSyncLoggerLogDBFilterSnapshot", operation, " not implemented");
}
[[noreturn]] void refuse_schedule(const char* operation) {
  refuse("CSyncLoggerLogDBScheduleSnapshot", operation, "() not implemented");
}

// The log keeps texts in UTF-8; hosts get the task's paths in wide characters.
win::path path_of(const std::string& text) { return win::path(utils::utf8_to_wstring(text)); }

// The run's result with its stop reason in the high 16 bits.
std::uint32_t logged_result(const log_db::record_binding_sessions& row) {
  // The column is a signed int. Going through an unsigned type keeps the later right shift from
  // copying the sign bit: a stored value with the bits 0x80010002 is negative, yet splits into
  // 0x8001 and 2.
  return static_cast<std::uint32_t>(row.result.get());
}

// The rows of one run in one of its side tables.
template <class Table>
auto rows_of_run(Table& table, long long run) {
  using R = typename Table::record_type;
  // Works for any table whose record has a binding_session_id column, here filters and schedules.
  // The condition is the run's rid; no order of rows is asked for, so callers must not rely on
  // one.
  return table.select(sync::store::where(sync::store::equal<R, typename R::field_binding_session_id>(run)));
}

}  // namespace

// ---- filter ----------------------------------------------------------------------------------

CSyncLoggerLogDBFilterSnapshot::CSyncLoggerLogDBFilterSnapshot(const row_type& row) : row_(row) {}
CSyncLoggerLogDBFilterSnapshot::~CSyncLoggerLogDBFilterSnapshot() = default;

// A logged filter can be shown but not applied: the call throws instead of giving a verdict, and
// the two item references stay as they were.
bool CSyncLoggerLogDBFilterSnapshot::sift(const win::path&, boost::shared_ptr<vfs::item>&,
                                          boost::shared_ptr<vfs::item>&) {
  refuse_filter("sift");
}
// The getters answer from row_ and need no query, so they keep giving the values logged when the
// run started, whatever the task's filter is now.
bool CSyncLoggerLogDBFilterSnapshot::get_enabled() { return row_.enabled.get(); }
// Like the other setters of this class, it throws before touching row_, so the logged values
// cannot be changed through the snapshot.
void CSyncLoggerLogDBFilterSnapshot::set_enabled(bool) { refuse_filter("set_enabled"); }
bool CSyncLoggerLogDBFilterSnapshot::get_allow() { return row_.allow.get(); }
void CSyncLoggerLogDBFilterSnapshot::set_allow(bool) { refuse_filter("set_allow"); }
int CSyncLoggerLogDBFilterSnapshot::get_type() { return row_.type.get(); }
void CSyncLoggerLogDBFilterSnapshot::set_type(int) { refuse_filter("set_type"); }
std::string CSyncLoggerLogDBFilterSnapshot::get_regexp() { return row_.regexp.get(); }
void CSyncLoggerLogDBFilterSnapshot::set_regexp(const std::string&) { refuse_filter("set_regexp"); }
std::int64_t CSyncLoggerLogDBFilterSnapshot::get_timestamp() { return row_.timestamp.get(); }
void CSyncLoggerLogDBFilterSnapshot::set_timestamp(std::int64_t) { refuse_filter("set_timestamp"); }
std::int64_t CSyncLoggerLogDBFilterSnapshot::get_size() { return row_.size.get(); }
void CSyncLoggerLogDBFilterSnapshot::set_size(std::int64_t) { refuse_filter("set_size"); }

// ---- schedule --------------------------------------------------------------------------------

CSyncLoggerLogDBScheduleSnapshot::CSyncLoggerLogDBScheduleSnapshot(const row_type& row) : row_(row) {}
CSyncLoggerLogDBScheduleSnapshot::~CSyncLoggerLogDBScheduleSnapshot() = default;

// The stored start times are not evaluated against the given time. A caller that wants to show
// when the schedule applied has to read the per-day times and the week mask instead.
std::int64_t CSyncLoggerLogDBScheduleSnapshot::get_next_occurence_time(std::int64_t) {
  refuse_schedule("get_next_occurence_time");
}
std::int64_t CSyncLoggerLogDBScheduleSnapshot::get_next_stop_time(std::int64_t) {
  refuse_schedule("get_next_stop_time");
}
bool CSyncLoggerLogDBScheduleSnapshot::check_additional_conditions() { refuse_schedule("check_additional_conditions"); }
// The schedules table has no enabled column, unlike the filters table, so there is nothing to read
// and each logged schedule reports itself as enabled.
bool CSyncLoggerLogDBScheduleSnapshot::get_enabled() { return true; }
void CSyncLoggerLogDBScheduleSnapshot::set_enabled(bool) { refuse_schedule("set_enabled"); }
int CSyncLoggerLogDBScheduleSnapshot::get_type() { return row_.type.get(); }
void CSyncLoggerLogDBScheduleSnapshot::set_type(int) { refuse_schedule("set_type"); }

// The days run from 0 for Sunday to 6 for Saturday. Each weekday has its own column, hence the
// switch: day 3 reads daily_start_time_wed.
std::int64_t CSyncLoggerLogDBScheduleSnapshot::get_daily_start_time(int day) {
  switch (day) {
    case 0:
      return row_.daily_start_time_sun.get();
    case 1:
      return row_.daily_start_time_mon.get();
    case 2:
      return row_.daily_start_time_tue.get();
    case 3:
      return row_.daily_start_time_wed.get();
    case 4:
      return row_.daily_start_time_thu.get();
    case 5:
      return row_.daily_start_time_fri.get();
    case 6:
      return row_.daily_start_time_sat.get();
    default:
      // A day outside 0 to 6 gives 0 rather than an exception, which a caller cannot tell from a
      // stored 0.
      return 0;
  }
}
void CSyncLoggerLogDBScheduleSnapshot::set_daily_start_time(int, std::int64_t) {
  refuse_schedule("set_daily_start_time");
}
// The column is a signed short while the interface uses an unsigned 16-bit mask. The cast keeps
// the bits: a stored -1 reads as 65535, and a mask of 5 stays 5.
std::uint16_t CSyncLoggerLogDBScheduleSnapshot::get_daily_week_mask() {
  return static_cast<std::uint16_t>(row_.daily_week_mask.get());
}
void CSyncLoggerLogDBScheduleSnapshot::set_daily_week_mask(std::uint16_t) { refuse_schedule("set_daily_week_mask"); }

// Uses the same day numbers as the start times but a separate set of seven columns; swapping two
// of them here would show the wrong day without any error.
std::int64_t CSyncLoggerLogDBScheduleSnapshot::get_daily_stop_time(int day) {
  switch (day) {
    case 0:
      return row_.daily_stop_time_sun.get();
    case 1:
      return row_.daily_stop_time_mon.get();
    case 2:
      return row_.daily_stop_time_tue.get();
    case 3:
      return row_.daily_stop_time_wed.get();
    case 4:
      return row_.daily_stop_time_thu.get();
    case 5:
      return row_.daily_stop_time_fri.get();
    case 6:
      return row_.daily_stop_time_sat.get();
    default:
      // The same answer as for the start times: an unknown day reads as 0 and does not throw.
      return 0;
  }
}
void CSyncLoggerLogDBScheduleSnapshot::set_daily_stop_time(int, std::int64_t) {
  refuse_schedule("set_daily_stop_time");
}
// Separate from the start mask, with the same change from signed to unsigned; the two masks may
// name different days.
std::uint16_t CSyncLoggerLogDBScheduleSnapshot::get_daily_stop_week_mask() {
  return static_cast<std::uint16_t>(row_.daily_stop_week_mask.get());
}
void CSyncLoggerLogDBScheduleSnapshot::set_daily_stop_week_mask(std::uint16_t) {
  refuse_schedule("set_daily_stop_week_mask");
}
bool CSyncLoggerLogDBScheduleSnapshot::get_on_idle_flag() { return row_.on_idle.get(); }
void CSyncLoggerLogDBScheduleSnapshot::set_on_idle_flag(bool) { refuse_schedule("set_on_idle_flag"); }
std::int64_t CSyncLoggerLogDBScheduleSnapshot::get_on_idle_delay() { return row_.on_idle_delay.get(); }
void CSyncLoggerLogDBScheduleSnapshot::set_on_idle_delay(std::int64_t) { refuse_schedule("set_on_idle_delay"); }
// Answers from the stop_delayed column, which the table declares ahead of the daily times and
// apart from the other stop columns.
bool CSyncLoggerLogDBScheduleSnapshot::get_daily_stop_delayed() { return row_.stop_delayed.get(); }
void CSyncLoggerLogDBScheduleSnapshot::set_daily_stop_delayed(bool) { refuse_schedule("set_daily_stop_delayed"); }

// ---- binding ---------------------------------------------------------------------------------

CSyncLoggerLogDBBindingSnapshot::CSyncLoggerLogDBBindingSnapshot(boost::shared_ptr<sync::SyncLoggerLogDb_db> database,
                                                                 const row_type& row)
    : database_(std::move(database)), row_(row) {}

// The row copy goes first, then the share of the log.
CSyncLoggerLogDBBindingSnapshot::~CSyncLoggerLogDBBindingSnapshot() = default;

// Built whole before it is handed out: a failure of the log leaves the caller's list as it was.
void CSyncLoggerLogDBBindingSnapshot::get_filters(sync::filter_list& filters) {
  // Collects into a local list because the query, the allocation and the push can each throw;
  // until the swap below, the caller's list has not been touched.
  sync::filter_list found;
  // Each call queries the log again through database_, so the snapshot's share of the database has
  // to be held for as long as filters may be asked for.
  auto rows = rows_of_run(database_->filters, row_.rid.get());
  for (auto it = rows.begin(), end = rows.end(); it != end; ++it) {
    // The new snapshot goes straight into a shared_ptr, so it is freed if the list cannot grow. It
    // is built from the current row, which spares the filter object any link to the log.
    found.push_back(boost::shared_ptr<sync::filter>(new CSyncLoggerLogDBFilterSnapshot(*it.record())));
  }
  // Replaces the caller's list and does not append to it. A run logged without filters therefore
  // leaves it empty, and the former entries are released along with the local list.
  filters.swap(found);
}

// Hosts show one schedule per task; the log keeps every schedule the task had.
void CSyncLoggerLogDBBindingSnapshot::get_schedules(sync::schedule_list& schedules) {
  sync::schedule_list found;
  auto rows = rows_of_run(database_->schedules, row_.rid.get());
  auto first = rows.begin();
  // A run may have no schedule rows, so the iterator has to be compared with the end before its
  // record is read.
  if (first != rows.end()) {
    // Takes the first row the query yields. With three schedules logged for the run, the caller
    // gets a list of one; which one depends on the row order, as the query sets none.
    found.push_back(boost::shared_ptr<sync::schedule>(new CSyncLoggerLogDBScheduleSnapshot(*first.record())));
  }
  // Done even when no row was found, so entries from an earlier call do not linger in the caller's
  // list.
  schedules.swap(found);
}

// Acquire and release do nothing, and they do not throw as the refused operations do, so code that
// brackets its reads with this pair also works on a logged run.
void CSyncLoggerLogDBBindingSnapshot::acquire(bool, bool) {}
void CSyncLoggerLogDBBindingSnapshot::release() {}
// The session row has no enabled column. Unlike the schedule snapshot, which answers true in that
// case, the binding throws, so generic code must not ask for this value.
bool CSyncLoggerLogDBBindingSnapshot::get_enabled() { refuse_binding("get_enabled"); }
void CSyncLoggerLogDBBindingSnapshot::set_enabled(bool, bool) { refuse_binding("set_enabled"); }
int CSyncLoggerLogDBBindingSnapshot::get_type() { return row_.sync_type.get(); }
void CSyncLoggerLogDBBindingSnapshot::set_type(int) { refuse_binding("set_type"); }
int CSyncLoggerLogDBBindingSnapshot::get_flags() { refuse_binding("get_flags"); }
void CSyncLoggerLogDBBindingSnapshot::set_flags(int) { refuse_binding("set_flags"); }
int CSyncLoggerLogDBBindingSnapshot::get_mode() { return row_.sync_mode.get(); }
void CSyncLoggerLogDBBindingSnapshot::set_mode(int) { refuse_binding("set_mode"); }
// The id of the task that ran, not the rid of the run: two runs of one task give the same id here.
std::string CSyncLoggerLogDBBindingSnapshot::get_id() { return row_.orig_binding_id.get(); }
// The row holds UTF-8, so each call converts the text and returns a new path; the same goes for
// the destination and the item name.
win::path CSyncLoggerLogDBBindingSnapshot::get_src_path() { return path_of(row_.source.get()); }
void CSyncLoggerLogDBBindingSnapshot::set_src_path(const win::path&) { refuse_binding("set_src_path"); }
win::path CSyncLoggerLogDBBindingSnapshot::get_dst_path() { return path_of(row_.destination.get()); }
void CSyncLoggerLogDBBindingSnapshot::set_dst_path(const win::path&) { refuse_binding("set_dst_path"); }
win::path CSyncLoggerLogDBBindingSnapshot::get_item_name() { return path_of(row_.name.get()); }
void CSyncLoggerLogDBBindingSnapshot::set_item_name(const win::path&) { refuse_binding("set_item_name"); }
// The overload that returns a list throws, while the one above that fills a list passed by
// reference reads the log. Readers of a logged run have to use the latter.
sync::schedule_list CSyncLoggerLogDBBindingSnapshot::get_schedules() { refuse_binding("get_schedules"); }
boost::shared_ptr<sync::schedule> CSyncLoggerLogDBBindingSnapshot::create_schedule() {
  refuse_binding("create_schedule");
}
void CSyncLoggerLogDBBindingSnapshot::remove_schedule(boost::shared_ptr<sync::schedule>) {
  refuse_binding("remove_schedule");
}
// Split in the same way as the schedules: this form throws, and the form with an output list
// works.
sync::filter_list CSyncLoggerLogDBBindingSnapshot::get_filters() { refuse_binding("get_filters"); }
boost::shared_ptr<sync::filter> CSyncLoggerLogDBBindingSnapshot::create_filter() { refuse_binding("create_filter"); }
void CSyncLoggerLogDBBindingSnapshot::remove_filter(boost::shared_ptr<sync::filter>) {
  refuse_binding("remove_filter");
}
// For the rules both forms throw, so there is no working overload to turn to as there is for
// filters and schedules.
boost::shared_ptr<sync::rules> CSyncLoggerLogDBBindingSnapshot::get_rules() { refuse_binding("get_rules"); }
void CSyncLoggerLogDBBindingSnapshot::get_rules(boost::shared_ptr<sync::rules>&) { refuse_binding("get_rules"); }
sync::item_state_list CSyncLoggerLogDBBindingSnapshot::load_item_states(const win::path&) {
  refuse_binding("load_item_states");
}
void CSyncLoggerLogDBBindingSnapshot::load_item_states(const win::path&, sync::item_state_list&) {
  refuse_binding("load_item_states");
}
// The log's tables keep item events but no item states, so loading, creating and removing states
// are all refused. The caller gets an exception, not a null pointer to test for.
boost::shared_ptr<sync::item_state> CSyncLoggerLogDBBindingSnapshot::create_item_state(const win::path&, std::int64_t,
                                                                                       std::int64_t, std::int64_t,
                                                                                       std::int64_t) {
  refuse_binding("create_item_state");
}
boost::shared_ptr<sync::item_state> CSyncLoggerLogDBBindingSnapshot::create_item_state(const win::path&) {
  refuse_binding("create_item_state");
}
void CSyncLoggerLogDBBindingSnapshot::remove_item_state(boost::shared_ptr<sync::item_state>) {
  refuse_binding("remove_item_state");
}
void CSyncLoggerLogDBBindingSnapshot::remove_item_state(const win::path&) { refuse_binding("remove_item_state"); }
// The low 16 bits are the result: a logged 0x00030001 gives 1. The mask keeps the answer within 0
// to 65535, so it is never negative.
int CSyncLoggerLogDBBindingSnapshot::get_last_sync_result() { return static_cast<int>(logged_result(row_) & 0xffffu); }
std::string CSyncLoggerLogDBBindingSnapshot::get_last_sync_log_id() { refuse_binding("get_last_sync_log_id"); }
// The time of the sync is the start of the run; end_time is not used here.
std::int64_t CSyncLoggerLogDBBindingSnapshot::get_last_sync_time() { return row_.start_time.get(); }
std::int64_t CSyncLoggerLogDBBindingSnapshot::get_next_occurence_time() { refuse_binding("get_next_occurence_time"); }
std::int64_t CSyncLoggerLogDBBindingSnapshot::get_next_stop_time() { refuse_binding("get_next_stop_time"); }
// Both transfer totals read as 0 without an exception, whatever the run moved; the byte counts
// that the log holds are the uploaded_size and downloaded_size columns of the session row.
std::int64_t CSyncLoggerLogDBBindingSnapshot::get_last_sync_transferred_bytes_src() { return 0; }
std::int64_t CSyncLoggerLogDBBindingSnapshot::get_last_sync_transferred_bytes_dst() { return 0; }
void CSyncLoggerLogDBBindingSnapshot::set_prev_errors_count(int) { refuse_binding("set_prev_errors_count"); }
int CSyncLoggerLogDBBindingSnapshot::get_prev_errors_count() { refuse_binding("get_prev_errors_count"); }
// A constant for any logged run: neither end_time nor the result is looked at, so this value
// cannot tell whether the run has ended.
int CSyncLoggerLogDBBindingSnapshot::get_sync_state() { return sync_state_running; }
int CSyncLoggerLogDBBindingSnapshot::get_sync_progress() { refuse_binding("get_sync_progress"); }
// Both forms throw without writing to their argument, so a caller that catches the exception still
// has its former contents.
void CSyncLoggerLogDBBindingSnapshot::get_sync_progress_info(sync::progress_block&) {
  refuse_binding("get_sync_progress_info");
}
void CSyncLoggerLogDBBindingSnapshot::get_sync_progress_info(std::wstring&) {
  refuse_binding("get_sync_progress_info");
}
sync::task_list CSyncLoggerLogDBBindingSnapshot::get_sync_tasks() { refuse_binding("get_sync_tasks"); }
// The snapshot describes a past run and controls nothing: starting, stopping and pausing throw, so
// a command sent to it by mistake is noticed and not silently dropped.
void CSyncLoggerLogDBBindingSnapshot::start_sync(bool) { refuse_binding("start_sync"); }
void CSyncLoggerLogDBBindingSnapshot::stop_sync(bool, bool, int) { refuse_binding("stop_sync"); }
// The other half of the logged result: 0x00030001 gives 3. The shift works on the unsigned value,
// so the reason stays within 0 to 65535 even when the stored int is negative.
int CSyncLoggerLogDBBindingSnapshot::get_last_stop_sync_reason() { return static_cast<int>(logged_result(row_) >> 16); }
void CSyncLoggerLogDBBindingSnapshot::set_last_stop_sync_reason(int) { refuse_binding("set_last_stop_sync_reason"); }
void CSyncLoggerLogDBBindingSnapshot::start_reverse_backup(const win::path&, std::int64_t, std::int64_t, bool) {
  refuse_binding("start_reverse_backup");
}
int CSyncLoggerLogDBBindingSnapshot::get_sym_tasks_count() { refuse_binding("get_sym_tasks_count"); }
void CSyncLoggerLogDBBindingSnapshot::set_sym_tasks_count(int) { refuse_binding("set_sym_tasks_count"); }
bool CSyncLoggerLogDBBindingSnapshot::get_use_email_notification() { refuse_binding("get_use_email_notification"); }
void CSyncLoggerLogDBBindingSnapshot::set_use_email_notification(bool) { refuse_binding("set_use_email_notification"); }
int CSyncLoggerLogDBBindingSnapshot::get_email_notification_flags() { refuse_binding("get_email_notification_flags"); }
void CSyncLoggerLogDBBindingSnapshot::set_email_notification_flags(int) {
  refuse_binding("set_email_notification_flags");
}
std::string CSyncLoggerLogDBBindingSnapshot::get_email_notification_cc() {
  refuse_binding("get_email_notification_cc");
}
void CSyncLoggerLogDBBindingSnapshot::set_email_notification_cc(const std::string&) {
  refuse_binding("set_email_notification_cc");
}
std::string CSyncLoggerLogDBBindingSnapshot::get_device_id() { refuse_binding("get_device_id"); }
void CSyncLoggerLogDBBindingSnapshot::set_device_id(const std::string&) { refuse_binding("set_device_id"); }
void CSyncLoggerLogDBBindingSnapshot::block_file(const win::path&, int) { refuse_binding("block_file"); }
void CSyncLoggerLogDBBindingSnapshot::unblock_file(const win::path&) { refuse_binding("unblock_file"); }
bool CSyncLoggerLogDBBindingSnapshot::is_file_blocked(const win::path&) { refuse_binding("is_file_blocked"); }
void CSyncLoggerLogDBBindingSnapshot::pause(bool) { refuse_binding("pause"); }
void CSyncLoggerLogDBBindingSnapshot::do_user_interaction(bool) { refuse_binding("do_user_interaction"); }
// Comes from the same column as get_item_name but stays in UTF-8 as stored, while that method
// converts it to a wide path.
std::string CSyncLoggerLogDBBindingSnapshot::get_custom_name() { return row_.name.get(); }
void CSyncLoggerLogDBBindingSnapshot::set_custom_name(const std::string&) { refuse_binding("set_custom_name"); }
bool CSyncLoggerLogDBBindingSnapshot::get_hidden() { refuse_binding("get_hidden"); }
void CSyncLoggerLogDBBindingSnapshot::set_hidden(bool) { refuse_binding("set_hidden"); }
// Reads as 0 and does not throw, although its setter does; the session row has no column for this
// rate.
std::int64_t CSyncLoggerLogDBBindingSnapshot::get_permanent_full_sync_rate() { return 0; }
void CSyncLoggerLogDBBindingSnapshot::set_permanent_full_sync_rate(std::int64_t) {
  refuse_binding("set_permanent_full_sync_rate");
}
int CSyncLoggerLogDBBindingSnapshot::get_errors_severity() { refuse_binding("get_errors_severity"); }
void CSyncLoggerLogDBBindingSnapshot::set_errors_severity(int) { refuse_binding("set_errors_severity"); }
void CSyncLoggerLogDBBindingSnapshot::notify_event(int) { refuse_binding("notify_event"); }
bool CSyncLoggerLogDBBindingSnapshot::get_upload_cache_enabled() { refuse_binding("get_upload_cache_enabled"); }
void CSyncLoggerLogDBBindingSnapshot::enable_upload_cache(bool) { refuse_binding("enable_upload_cache"); }
// No upload cache setting is part of the session row, so the getters throw here just as the
// setters do.
std::int64_t CSyncLoggerLogDBBindingSnapshot::get_upload_cache_max_size() {
  refuse_binding("get_upload_cache_max_size");
}
void CSyncLoggerLogDBBindingSnapshot::set_upload_cache_max_size(std::int64_t) {
  refuse_binding("set_upload_cache_max_size");
}
