// Helpers of the task log tests: drive L: over a temporary folder with the user settings folder
// L:\settings, raw SQLite access to the log files beside the typed layer, and the COM balance
// (module lock, task memory, BSTRs) checked at the end of every test.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/db/tests/test_support.h"
#include "platform/atl/atlbase.h"
#include "platform/com/allocators.h"
#include "platform/tests/files_test_support.h"
#include "syncmanager/logger/task_log_database.h"

namespace log_test {

using vdb_test::exec;
using vdb_test::raw_db;
using vdb_test::rows;
using vdb_test::scalar;
using table_rows = std::vector<std::vector<std::string>>;

// The six CREATE statements of a log, in table order, without "CREATE TABLE IF NOT EXISTS ".
inline const std::vector<std::string>& layout() {
  static const std::vector<std::string> definitions = {
      "version (rid INTEGER, ver TEXT, CONSTRAINT primary_key PRIMARY KEY (rid))",
      "settings (rid INTEGER, parameter INTEGER, value_ll INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid), "
      "CONSTRAINT unique_parameter UNIQUE (parameter))",
      "binding_sessions (rid INTEGER, app_version TEXT, orig_binding_id TEXT, sync_type INTEGER, sync_mode INTEGER, "
      "source TEXT COLLATE NOCASE, destination TEXT COLLATE NOCASE, name TEXT COLLATE NOCASE, start_time INTEGER, "
      "end_time INTEGER, to_quillmere INTEGER, result INTEGER, uploaded_items INTEGER, uploaded_size INTEGER, "
      "downloaded_items INTEGER, downloaded_size INTEGER, created_local_dirs INTEGER, created_remote_dirs INTEGER, "
      "removed_local INTEGER, removed_remote INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid))",
      "filters (rid INTEGER, binding_session_id INTEGER, enabled INTEGER, allow INTEGER, type INTEGER, regexp TEXT, "
      "timestamp INTEGER, size INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid))",
      "schedules (rid INTEGER, binding_session_id INTEGER, stop_delayed INTEGER, type INTEGER, daily_start_time_sun "
      "INTEGER, daily_start_time_mon INTEGER, daily_start_time_tue INTEGER, daily_start_time_wed INTEGER, "
      "daily_start_time_thu INTEGER, daily_start_time_fri INTEGER, daily_start_time_sat INTEGER, daily_week_mask "
      "INTEGER, on_idle INTEGER, on_idle_delay INTEGER, daily_stop_time_sun INTEGER, daily_stop_time_mon INTEGER, "
      "daily_stop_time_tue INTEGER, daily_stop_time_wed INTEGER, daily_stop_time_thu INTEGER, daily_stop_time_fri "
      "INTEGER, daily_stop_time_sat INTEGER, daily_stop_week_mask INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid))",
      "records (rid INTEGER, binding_session_id INTEGER, timestamp INTEGER, action INTEGER, state INTEGER, "
      "relative_path TEXT COLLATE NOCASE, size INTEGER, time_spent INTEGER, description TEXT, CONSTRAINT primary_key "
      "PRIMARY KEY (rid))",
  };
  return definitions;
}

// New York's time zone (with daylight saving time) for the scope, written out so that no zone
// database is needed; the previous zone comes back at the end.
class new_york_time {
 public:
  new_york_time() {
    const char* zone = std::getenv("TZ");
    had_zone_ = zone != nullptr;
    if (zone) old_zone_ = zone;
    ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    ::tzset();
  }
  ~new_york_time() {
    if (had_zone_)
      ::setenv("TZ", old_zone_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  new_york_time(const new_york_time&) = delete;
  new_york_time& operator=(const new_york_time&) = delete;

 private:
  bool had_zone_ = false;
  std::string old_zone_;
};

// Drive L: with the settings folder L:\settings (not made yet) as the provider's answer; every
// test ends with the COM counts where they began.
class settings_drive : public TempDrive {
 protected:
  settings_drive() : TempDrive(L"L:") {}

  void SetUp() override {
    TempDrive::SetUp();
    if (HasFatalFailure()) return;
    task_blocks_ = win::com::live_task_blocks();
    bstrs_ = win::com::live_bstrs();
    previous_ = sync::SetUserSettingsDirectoryProvider([] { return win::path(L"L:\\settings"); });
  }
  void TearDown() override {
    sync::SetUserSettingsDirectoryProvider(previous_);
    EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), 0) << "an object is still alive";
    EXPECT_EQ(win::com::live_task_blocks(), task_blocks_) << "task memory leaked";
    EXPECT_EQ(win::com::live_bstrs(), bstrs_) << "a BSTR leaked";
    TempDrive::TearDown();
  }

  // The host path of a log file in the settings folder.
  std::string log_file(const std::string& log_id) const { return host("settings/task_log_" + log_id + ".db3"); }

  // Every row of a query on a log file, beside the layer.
  table_rows query(const std::string& log_id, const std::string& sql) const {
    raw_db db(log_file(log_id));
    return rows(db, sql);
  }
  void run(const std::string& log_id, const std::string& sql) const {
    raw_db db(log_file(log_id));
    exec(db, sql);
  }

 private:
  sync::user_settings_directory_provider previous_;
  long task_blocks_ = 0;
  long bstrs_ = 0;
};

}  // namespace log_test
