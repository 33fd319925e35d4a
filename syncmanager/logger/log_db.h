// The log database of one sync task: its six tables declared as typed-layer classes.
//
// The declaration order decides the column numbers, the order of columns and constraints in each
// CREATE statement and the order in which the tables are created; keep it as it is, because log
// files written by every earlier version must keep opening unchanged.
#pragma once

#include <string>

#include "client/db/vdb/vdb.h"
#include "syncmanager/shared/sync_namespace.h"

namespace quillmere::sync {

class SyncLoggerLogDb_db : public vdb::database<SyncLoggerLogDb_db> {
 public:
  // The version of the application that created the file: one row.
  struct record_version : vdb::record<record_version> {
    static std::string table_name() { return "version"; }
    VDB_FIELD(rid, long long, 0, 0, 0);
    VDB_FIELD(ver, std::string, 1, 12, 0);
    VDB_INDEX(primary_key, 0, rid);
  };

  // The log's retention settings as parameter/value pairs, one row per parameter.
  struct record_settings : vdb::record<record_settings> {
    static std::string table_name() { return "settings"; }
    VDB_FIELD(rid, long long, 0, 0, 0);
    VDB_FIELD(parameter, int, 1, 0, 0);
    VDB_FIELD(value_ll, long long, 2, 0, 0);
    VDB_INDEX(primary_key, 0, rid);
    VDB_INDEX(unique_parameter, 1, parameter);
  };

  // One row per run of the task; the other tables refer to its rid.
  struct record_binding_sessions : vdb::record<record_binding_sessions> {
    static std::string table_name() { return "binding_sessions"; }
    VDB_FIELD(rid, long long, 0, 0, 0);
    VDB_FIELD(app_version, std::string, 1, 15, 0);
    VDB_FIELD(orig_binding_id, std::string, 2, 0, 0);
    VDB_FIELD(sync_type, int, 3, 0, 0);
    VDB_FIELD(sync_mode, int, 4, 0, 0);
    VDB_FIELD(source, std::string, 5, 65536, 1);
    VDB_FIELD(destination, std::string, 6, 65536, 1);
    VDB_FIELD(name, std::string, 7, 65536, 1);
    VDB_FIELD(start_time, long long, 8, 0, 0);
    VDB_FIELD(end_time, long long, 9, 0, 0);
    VDB_FIELD(to_quillmere, bool, 10, 0, 0);
    VDB_FIELD(result, int, 11, 0, 0);
    VDB_FIELD(uploaded_items, long long, 12, 0, 0);
    VDB_FIELD(uploaded_size, long long, 13, 0, 0);
    VDB_FIELD(downloaded_items, long long, 14, 0, 0);
    VDB_FIELD(downloaded_size, long long, 15, 0, 0);
    VDB_FIELD(created_local_dirs, long long, 16, 0, 0);
    VDB_FIELD(created_remote_dirs, long long, 17, 0, 0);
    VDB_FIELD(removed_local, long long, 18, 0, 0);
    VDB_FIELD(removed_remote, long long, 19, 0, 0);
    VDB_INDEX(primary_key, 0, rid);
  };

  // The task's filters as they were when a run started.
  struct record_filters : vdb::record<record_filters> {
    static std::string table_name() { return "filters"; }
    VDB_FIELD(rid, long long, 0, 0, 0);
    VDB_FIELD(binding_session_id, long long, 1, 0, 0);
    VDB_FIELD(enabled, bool, 2, 0, 0);
    VDB_FIELD(allow, bool, 3, 0, 0);
    VDB_FIELD(type, int, 4, 0, 0);
    VDB_FIELD(regexp, std::string, 5, 256, 0);
    VDB_FIELD(timestamp, long long, 6, 0, 0);
    VDB_FIELD(size, long long, 7, 0, 0);
    VDB_INDEX(primary_key, 0, rid);
  };

  // The task's schedules as they were when a run started; one column per weekday, Sunday first.
  struct record_schedules : vdb::record<record_schedules> {
    static std::string table_name() { return "schedules"; }
    VDB_FIELD(rid, long long, 0, 0, 0);
    VDB_FIELD(binding_session_id, long long, 1, 0, 0);
    VDB_FIELD(stop_delayed, bool, 2, 0, 0);
    VDB_FIELD(type, int, 3, 0, 0);
    VDB_FIELD(daily_start_time_sun, long long, 4, 0, 0);
    VDB_FIELD(daily_start_time_mon, long long, 5, 0, 0);
    VDB_FIELD(daily_start_time_tue, long long, 6, 0, 0);
    VDB_FIELD(daily_start_time_wed, long long, 7, 0, 0);
    VDB_FIELD(daily_start_time_thu, long long, 8, 0, 0);
    VDB_FIELD(daily_start_time_fri, long long, 9, 0, 0);
    VDB_FIELD(daily_start_time_sat, long long, 10, 0, 0);
    VDB_FIELD(daily_week_mask, short, 11, 0, 0);
    VDB_FIELD(on_idle, bool, 12, 0, 0);
    VDB_FIELD(on_idle_delay, long long, 13, 0, 0);
    VDB_FIELD(daily_stop_time_sun, long long, 14, 0, 0);
    VDB_FIELD(daily_stop_time_mon, long long, 15, 0, 0);
    VDB_FIELD(daily_stop_time_tue, long long, 16, 0, 0);
    VDB_FIELD(daily_stop_time_wed, long long, 17, 0, 0);
    VDB_FIELD(daily_stop_time_thu, long long, 18, 0, 0);
    VDB_FIELD(daily_stop_time_fri, long long, 19, 0, 0);
    VDB_FIELD(daily_stop_time_sat, long long, 20, 0, 0);
    VDB_FIELD(daily_stop_week_mask, short, 21, 0, 0);
    VDB_INDEX(primary_key, 0, rid);
  };

  // One row per logged item event of a run; rid grows in the order of logging.
  struct record_records : vdb::record<record_records> {
    static std::string table_name() { return "records"; }
    VDB_FIELD(rid, long long, 0, 0, 0);
    VDB_FIELD(binding_session_id, long long, 1, 0, 0);
    VDB_FIELD(timestamp, long long, 2, 0, 0);
    VDB_FIELD(action, int, 3, 0, 0);
    VDB_FIELD(state, int, 4, 0, 0);
    VDB_FIELD(relative_path, std::string, 5, 65536, 1);
    VDB_FIELD(size, long long, 6, 0, 0);
    VDB_FIELD(time_spent, long long, 7, 0, 0);
    VDB_FIELD(description, std::string, 8, 65536, 0);
    VDB_INDEX(primary_key, 0, rid);
  };

  VDB_TABLE(version, record_version);
  VDB_TABLE(settings, record_settings);
  VDB_TABLE(binding_sessions, record_binding_sessions);
  VDB_TABLE(filters, record_filters);
  VDB_TABLE(schedules, record_schedules);
  VDB_TABLE(records, record_records);

  // Opens `stem` + ".db3" in the folder, creating the file when it is missing, and creates every
  // table that does not exist yet. An empty folder would open a private temporary database, so
  // callers always pass one. Failures leave the constructor as the typed layer's exceptions.
  SyncLoggerLogDb_db(const std::wstring& directory, const std::string& stem);
};

}  // namespace quillmere::sync
