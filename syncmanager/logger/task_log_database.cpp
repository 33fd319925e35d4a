// Opening a task log database in the user settings folder, with the rows a new log starts with.
#include "syncmanager/logger/task_log_database.h"

#include <mutex>
#include <stdexcept>
#include <utility>

#include <sqlite3.h>

#include "utils/filesystem/filesystem.h"

namespace quillmere::sync {

namespace {

std::mutex& provider_mutex() {
  static std::mutex mutex;
  return mutex;
}

user_settings_directory_provider& provider() {
  static user_settings_directory_provider current;
  return current;
}

bool table_is_empty(auto& table) {
  auto first = table.begin();
  return first == table.end();
}

void seed_settings(SyncLoggerLogDb_db& db) {
  if (!table_is_empty(db.settings)) return;
  SyncLoggerLogDb_db::record_settings row;
  for (const auto& [parameter, value] : {std::pair{log_setting_retention_mode, log_default_retention_mode},
                                         std::pair{log_setting_max_age, log_default_max_age},
                                         std::pair{log_setting_max_sessions, log_default_max_sessions}}) {
    row.parameter.set(parameter);
    row.value_ll.set(value);
    db.settings.insert(row);
  }
}

// A log written by any other version is used as it is: the row is never compared or migrated.
void seed_version(SyncLoggerLogDb_db& db) {
  if (!table_is_empty(db.version)) return;
  using record = SyncLoggerLogDb_db::record_version;
  auto names = vdb::sqlite::make_expression_list<vdb::sql_field_name_base>();
  names->add(vdb::sqlite::make_field_name_node<record, record::field_rid>());
  names->add(vdb::sqlite::make_field_name_node<record, record::field_ver>());
  auto values = vdb::sqlite::make_expression_list<vdb::sql_value_base>();
  values->add(vdb::sqlite::make_value(log_version_rid));
  values->add(vdb::sqlite::make_value(std::string(log_current_version)));
  db.execute(vdb::sqlite::make_query_insert(vdb::sqlite::make_table_name_node<record>(), names, values));
}

// A run's records are read by run, page after page: an index on the run makes each page a range of
// the index instead of a pass over the whole table. Older logs gain it on their next opening; the
// tables stay as they are, so every version still reads the file. An index that cannot be made
// (a file another program holds locked) only makes the reading slower, so the opening goes on.
void index_records_by_run(SyncLoggerLogDb_db& db) {
  sqlite3_exec(db.connection()->native_handle(),
               "CREATE INDEX IF NOT EXISTS records_binding_session_id ON records (binding_session_id)", nullptr, nullptr,
               nullptr);
}

}  // namespace

user_settings_directory_provider SetUserSettingsDirectoryProvider(user_settings_directory_provider replacement) {
  std::lock_guard<std::mutex> lock(provider_mutex());
  return std::exchange(provider(), std::move(replacement));
}

win::path GetUserSettingsDirectory() {
  user_settings_directory_provider current;
  {
    std::lock_guard<std::mutex> lock(provider_mutex());
    current = provider();
  }
  return current ? current() : win::path();
}

boost::shared_ptr<SyncLoggerLogDb_db> OpenTaskLogDatabase(const std::string& log_id) {
  try {
    const win::path folder = GetUserSettingsDirectory();
    // The typed layer takes an empty folder for a private temporary database, which would swallow
    // the run's log without a trace.
    if (folder.empty()) throw std::runtime_error("Can't create log directory");
    // A folder made meanwhile by another process is as good as one made here.
    if (!utils::filesystem::exists(folder) && !utils::filesystem::create_directories(folder) &&
        !utils::filesystem::exists(folder)) {
      throw std::runtime_error("Can't create log directory");
    }
    auto db = boost::shared_ptr<SyncLoggerLogDb_db>(new SyncLoggerLogDb_db(folder.wstring(), task_log_prefix + log_id));
    seed_settings(*db);
    seed_version(*db);
    index_records_by_run(*db);
    return db;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace quillmere::sync
