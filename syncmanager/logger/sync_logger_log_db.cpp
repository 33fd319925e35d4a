// The log database writer: one run's rows in the task's log database.
#include "syncmanager/logger/sync_logger_log_db.h"

#include <sqlite3.h>

#include <ctime>
#include <exception>
#include <thread>
#include <utility>

#include "platform/com/allocators.h"
#include "syncmanager/api/binding_interfaces.h"
#include "syncmanager/api/resource.h"
#include "syncmanager/engine/filter.h"
#include "syncmanager/engine/schedule.h"
#include "syncmanager/engine/store_support.h"
#include "syncmanager/engine/task.h"
#include "syncmanager/logger/binding_log_interfaces.h"
#include "syncmanager/logger/logger_services.h"
#include "syncmanager/logger/task_log_database.h"
#include "utils/exceptions.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/text_conversion.h"

namespace {

using log_db = sync::SyncLoggerLogDb_db;

// What readers of the log expect in the run's row and its records.
constexpr const char* written_app_version = "1.7.31.2";
constexpr const char* device_not_found_text = "<Device not found>";
constexpr const char* pending_upload_text = "File pending upload or incorrectly uploaded";
constexpr const char* exclude_prefix = "Exclude: ";
constexpr const char* no_include_match_text = "Doesn't match any Include filter";
constexpr int error_state_base = 100;
constexpr int skipped_state_base = 200;
constexpr int filtered_state = 200;
constexpr int notification_state_base = 300;
constexpr int result_stopped_with_reason = 2;

long long now() { return static_cast<long long>(std::time(nullptr)); }

bool is_busy(const vdb::sqlite::sqlite_error_exception& error) { return (error.code & 0xff) == SQLITE_BUSY; }

std::string utf8(const win::path& path) { return utils::wstring_to_utf8(path.wstring()); }

// A folder of the task as the run's row keeps it: a portable device that is not connected is
// named as such, a folder that cannot be read at all is left NULL.
template <class Field, class Getter>
void set_folder(Field& field, Getter&& getter) {
  try {
    field.set(utf8(getter()));
  } catch (const utils::device_not_found_exception&) {
    field.set(std::string(device_not_found_text));
  } catch (const std::exception&) {
  }
}

// The texts of the four notifications; other events have none.
bool notification_text(int event, std::string& text) {
  UINT id = 0;
  switch (event) {
    case 0:
      id = IDS_LOG_SLEEP;
      break;
    case 1:
      id = IDS_LOG_RESUMED_AFTER_SLEEP;
      break;
    case 2:
      id = IDS_LOG_TASK_PAUSED;
      break;
    case 3:
      id = IDS_LOG_TASK_RESUMED;
      break;
    default:
      return false;
  }
  text = utils::wstring_to_utf8(LoadStringExpanded(id));
  return true;
}

// "Exclude: " and the filter's display text, or empty when the text cannot be made.
std::string exclude_description(const boost::shared_ptr<sync::filter>& matched) {
  LPWSTR text = nullptr;
  std::string description;
  try {
    if (SUCCEEDED(sync::FormatFilterText(matched, &text)) && text) {
      description = exclude_prefix + utils::wstring_to_utf8(text);
    }
  } catch (const std::exception&) {
  }
  CoTaskMemFree(text);
  return description;
}

}  // namespace

CSyncLoggerLogDb::CSyncLoggerLogDb(boost::shared_ptr<sync::binding> task) : CSyncLoggerLogDb(std::move(task), {}) {}

CSyncLoggerLogDb::CSyncLoggerLogDb(boost::shared_ptr<sync::binding> task, busy_retry retry)
    : CSyncLoggerBase(std::move(task)), retry_(retry) {}

CSyncLoggerLogDb::~CSyncLoggerLogDb() { database_.reset(); }

// Runs the write until it goes through. A busy database pauses and tries again until the limit
// has passed (false: given up); any other failure leaves to the caller.
template <class Write>
bool CSyncLoggerLogDb::retry_while_busy(Write&& write) {
  const auto give_up = std::chrono::steady_clock::now() + retry_.limit;
  for (;;) {
    try {
      write();
      return true;
    } catch (const vdb::sqlite::sqlite_error_exception& error) {
      if (!is_busy(error)) throw;
    }
    ++busy_waits_;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(retry_.pause);
  }
}

// One INSERT, retried while busy; false when the row was dropped. An SQLite error other than a
// busy database leaves to the caller.
template <class Table, class Row>
bool CSyncLoggerLogDb::insert(Table& table, const Row& row) {
  try {
    return retry_while_busy([&] { table.insert(row); });
  } catch (const vdb::sqlite::sqlite_error_exception&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

// Records belong to the run's row: without it they would be shown by no reader and pruned by no
// retention, so none is written before the row exists.
void CSyncLoggerLogDb::write_record(int action, int state, const std::string& path, std::int64_t size,
                                    std::int64_t time_spent, const std::string* description) {
  if (!database_ || run_id_ == 0) return;
  log_db::record_records row;
  row.binding_session_id.set(static_cast<long long>(run_id_));
  row.timestamp.set(now());
  row.action.set(action);
  row.state.set(state);
  row.relative_path.set(path);
  row.size.set(static_cast<long long>(size));
  row.time_spent.set(static_cast<long long>(time_spent));
  if (description) row.description.set(*description);
  insert(database_->records, row);
}

void CSyncLoggerLogDb::log_task(boost::shared_ptr<sync::task> item_task) {
  CSyncLoggerBase::log_task(item_task);
  if (!database_ || run_id_ == 0) return;
  const int status = item_task->get_status();
  const std::string description = status == sync::finished_with_warning ? pending_upload_text : "";
  write_record(item_task->get_operation(), status, utf8(item_task->get_relative_path()), item_task->get_total_bytes(),
               item_task->get_time_spent(), &description);
}

void CSyncLoggerLogDb::log_error(const std::exception& error, const win::path& path, int severity) {
  CSyncLoggerBase::log_error(error, path, severity);
  const std::string description = error.what();
  write_record(0, error_state_base + severity, utf8(path), 0, 0, &description);
}

void CSyncLoggerLogDb::log_skipped(int reason, const win::path& path) {
  CSyncLoggerBase::log_skipped(reason, path);
  const std::string description;
  write_record(0, skipped_state_base + reason, utf8(path), 0, 0, &description);
}

void CSyncLoggerLogDb::log_filtered(int reason, const win::path& path, boost::shared_ptr<sync::filter> matched) {
  CSyncLoggerBase::log_filtered(reason, path, matched);
  if (!database_ || run_id_ == 0) return;
  std::string description;
  if (reason == 2) description = exclude_description(matched);
  if (reason == 1) description = no_include_match_text;
  matched.reset();
  write_record(0, filtered_state, utf8(path), 0, 0, &description);
}

void CSyncLoggerLogDb::log_notification(int event) {
  CSyncLoggerBase::log_notification(event);
  if (!database_ || run_id_ == 0) return;
  std::string description;
  const bool has_text = notification_text(event, description);
  write_record(0, notification_state_base + event, std::string(), 0, 0, has_text ? &description : nullptr);
}

// The task's log prunes itself through a connection of its own; whatever fails is of no
// consequence to the run.
void CSyncLoggerLogDb::apply_retention() {
  try {
    ATL::CComPtr<ISyncManagerBinding> object;
    if (FAILED(sync::CreateBindingObject(task_, &object)) || !object) return;
    ATL::CComPtr<ISyncManagerBindingLog> log;
    if (FAILED(object->GetLog(&log)) || !log) return;
    log->ApplyRetention();
  } catch (const std::exception&) {
  }
}

// The run's row, and its rid read back. False when the row is not there, so that nothing of the
// run is attributed to another run's rid.
bool CSyncLoggerLogDb::write_run_row() {
  log_db::record_binding_sessions row;
  row.app_version.set(std::string(written_app_version));
  row.orig_binding_id.set(task_->get_id());
  row.sync_type.set(task_->get_type());
  row.sync_mode.set(task_->get_mode());
  set_folder(row.source, [this] { return task_->get_src_path(); });
  set_folder(row.destination, [this] { return task_->get_dst_path(); });
  row.name.set(utf8(task_->get_item_name()));
  row.start_time.set(now());
  row.end_time.set(0LL);
  row.to_quillmere.set(to_cloud_);
  if (!insert(database_->binding_sessions, row)) return false;
  run_id_ = sync::store::last_insert_rid(*database_);
  return run_id_ != 0;
}

void CSyncLoggerLogDb::write_filters() {
  for (const auto& filter : task_->get_filters()) {
    log_db::record_filters row;
    row.binding_session_id.set(static_cast<long long>(run_id_));
    row.enabled.set(filter->get_enabled());
    row.allow.set(filter->get_allow());
    row.type.set(filter->get_type());
    row.regexp.set(filter->get_regexp());
    row.timestamp.set(static_cast<long long>(filter->get_timestamp()));
    row.size.set(static_cast<long long>(filter->get_size()));
    insert(database_->filters, row);
  }
}

void CSyncLoggerLogDb::write_schedules() {
  for (const auto& schedule : task_->get_schedules()) {
    log_db::record_schedules row;
    row.binding_session_id.set(static_cast<long long>(run_id_));
    row.stop_delayed.set(schedule->get_daily_stop_delayed());
    row.type.set(schedule->get_type());
    row.daily_week_mask.set(static_cast<short>(schedule->get_daily_week_mask()));
    row.on_idle.set(schedule->get_on_idle_flag());
    row.on_idle_delay.set(static_cast<long long>(schedule->get_on_idle_delay()));
    row.daily_stop_week_mask.set(static_cast<short>(schedule->get_daily_stop_week_mask()));
    // Each day is a column of its own type; day 0 is Sunday.
    const auto start = [&](int day) { return static_cast<long long>(schedule->get_daily_start_time(day)); };
    const auto stop = [&](int day) { return static_cast<long long>(schedule->get_daily_stop_time(day)); };
    row.daily_start_time_sun.set(start(0));
    row.daily_start_time_mon.set(start(1));
    row.daily_start_time_tue.set(start(2));
    row.daily_start_time_wed.set(start(3));
    row.daily_start_time_thu.set(start(4));
    row.daily_start_time_fri.set(start(5));
    row.daily_start_time_sat.set(start(6));
    row.daily_stop_time_sun.set(stop(0));
    row.daily_stop_time_mon.set(stop(1));
    row.daily_stop_time_tue.set(stop(2));
    row.daily_stop_time_wed.set(stop(3));
    row.daily_stop_time_thu.set(stop(4));
    row.daily_stop_time_fri.set(stop(5));
    row.daily_stop_time_sat.set(stop(6));
    insert(database_->schedules, row);
  }
}

void CSyncLoggerLogDb::begin_session() {
  CSyncLoggerBase::begin_session();
  apply_retention();
  database_ = sync::OpenTaskLogDatabase(CSyncLoggerBase::get_id());
  if (!database_) return;
  try {
    // The pauses between attempts are the writer's own, so that a lock is waited for only as long
    // as the retry allows.
    database_->connection()->set_busy_timeout(0);
    if (!write_run_row()) return;
    write_filters();
    write_schedules();
  } catch (const std::exception&) {
  }
}

// The end of the run goes into the run's row as its inserts do: a browser or a retention pass on
// another connection may hold the lock for a moment, and the run must not stay "never ended".
void CSyncLoggerLogDb::complete_run_row() {
  std::uint32_t result = static_cast<std::uint32_t>(task_->get_last_sync_result());
  if (result == result_stopped_with_reason) {
    const std::uint32_t reason = static_cast<std::uint32_t>(task_->get_last_stop_sync_reason()) & 0xffffu;
    result = (reason << 16) + result_stopped_with_reason;
  }
  const auto& c = counters_;
  const auto where = sync::store::where(
      sync::store::equal<log_db::record_binding_sessions, log_db::record_binding_sessions::field_rid>(
          static_cast<long long>(run_id_)));
  // Each attempt lets go of its reading cursor before the pause, so that the holder of the lock can
  // finish its own write meanwhile.
  retry_while_busy([&] {
    auto found = database_->binding_sessions.select(where);
    auto it = found.begin();
    if (it == found.end()) return;
    auto* row = it.record();
    row->result.set(static_cast<int>(result));
    row->end_time.set(now());
    row->uploaded_items.set(static_cast<long long>(c.uploaded_items));
    row->uploaded_size.set(static_cast<long long>(c.uploaded_size));
    row->downloaded_items.set(static_cast<long long>(c.downloaded_items));
    row->downloaded_size.set(static_cast<long long>(c.downloaded_size));
    row->created_local_dirs.set(static_cast<long long>(c.created_local_dirs));
    row->created_remote_dirs.set(static_cast<long long>(c.created_remote_dirs));
    row->removed_local.set(static_cast<long long>(c.removed_local_items));
    row->removed_remote.set(static_cast<long long>(c.removed_remote_items));
    it.save();
  });
}

void CSyncLoggerLogDb::end_session() {
  CSyncLoggerBase::end_session();
  if (!database_) return;
  try {
    if (run_id_ != 0) complete_run_row();
  } catch (const std::exception&) {
  }
  apply_retention();
}
