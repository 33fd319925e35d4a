// Migration steps 1.7.4.58 to 1.7.30.0 and the whole chain from the oldest layout: added columns,
// delayed stops, e-mail flags, shifted start times of hourly tasks and default matrices.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "syncmanager/db/default_rule_matrix.h"
#include "syncmanager/db/migration_steps_1_7_4_58_to_1_7_30.h"
#include "syncmanager/db/tests/sync_db_test_support.h"

namespace {

using namespace sync_db_test;
namespace migrator = sync::migrator;
using table_rows = std::vector<std::vector<std::string>>;

// The layout of a 1.5.0.2 file: the oldest the chain starts from.
const std::vector<std::string> oldest_layout = {
    "CREATE TABLE version (rid INTEGER, ver TEXT, CONSTRAINT primary_key PRIMARY KEY (rid))",
    "CREATE TABLE bindings (rid INTEGER, enabled INTEGER, type INTEGER, mode INTEGER, src_path TEXT COLLATE NOCASE, "
    "dst_path TEXT COLLATE NOCASE, item_name TEXT COLLATE NOCASE, last_sync_time INTEGER, last_sync_result INTEGER, "
    "last_sync_log_id TEXT, sym_tasks_count INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid))",
    "CREATE TABLE rules (rid INTEGER, binding_id INTEGER, src_state INTEGER, dst_state INTEGER, result_action INTEGER, "
    "CONSTRAINT primary_key PRIMARY KEY (rid), CONSTRAINT unique_action UNIQUE (binding_id, src_state, dst_state))",
    "CREATE TABLE filters (rid INTEGER, binding_id INTEGER, enabled INTEGER, allow INTEGER, type INTEGER, regexp TEXT, "
    "timestamp INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid))",
    "CREATE TABLE schedules (rid INTEGER, binding_id INTEGER, enabled INTEGER, type INTEGER, daily_start_time INTEGER, "
    "daily_week_mask INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid))",
    "CREATE TABLE state (rid INTEGER, binding_id INTEGER, relative_path TEXT COLLATE NOCASE, name TEXT COLLATE NOCASE, "
    "src_date INTEGER, src_size INTEGER, dst_date INTEGER, dst_size INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid), "
    "CONSTRAINT unique_path UNIQUE (binding_id, relative_path, name))",
};

// Fixture for the later part of the chain. A test builds a file of a chosen version with
// write_file, runs migrator::migrate on the same folder and reads the outcome back through
// separate connections.
class late_steps : public drive_fixture {
 protected:
  // The random source outlives a single test, and the hourly test installs a lambda that refers to
  // its own locals. It is replaced by an empty one before the next test can draw from it.
  void TearDown() override {
    migrator::set_random_source({});
    drive_fixture::TearDown();
  }
  // A file of the given version: the oldest layout, the columns of every step up to that version
  // (run through the real steps), then the statements.
  void write_file(const std::string& version, const std::vector<std::string>& statements) {
    // Tests call this in a loop, and the CREATE TABLE statements below have no IF NOT EXISTS, so
    // each call has to start without a file.
    std::filesystem::remove(db_file());
    {
      // The inner block closes this connection before run_chain opens the same file.
      raw_db db(db_file());
      for (const auto& create : oldest_layout) exec(db, create);
      exec(db, "INSERT INTO version VALUES(1, '1.5.0.2')");
    }
    std::vector<migrator::step> earlier;
    for (const auto& s : migrator::all_steps()) {
      if (!migrator::is_older(migrator::parse_version(version), migrator::parse_version(s.version))) earlier.push_back(s);
    }
    migrator::run_chain(folder(), earlier);
    raw_db db(db_file());
    // The wanted version need not be the number of a step, so the exact text is stored whatever
    // the chain left there.
    exec(db, "UPDATE version SET ver = '" + version + "'");
    for (const auto& statement : statements) exec(db, statement);
  }
  // Rows come ordered by source and then destination state, the order in which expected_matrix
  // builds its list, so the two can be compared directly.
  table_rows matrix_rows(int task) {
    return all("SELECT src_state, dst_state, result_action FROM rules WHERE binding_id = " + std::to_string(task) +
               " ORDER BY src_state, dst_state");
  }
};

// Gives the 49 cells of a type's 7 by 7 default matrix as text rows of source state, destination
// state and action. The type must be one that has a default matrix, because the returned pointer
// is dereferenced straight away.
table_rows expected_matrix(int type) {
  const sync::rule_matrix& matrix = *sync::default_rule_matrix(type);
  table_rows expected;
  for (int src = 0; src < 7; ++src) {
    for (int dst = 0; dst < 7; ++dst) expected.push_back({std::to_string(src), std::to_string(dst), std::to_string(matrix[src][dst])});
  }
  return expected;
}

TEST_F(late_steps, a_1_7_4_57_file_gains_the_last_columns_and_delayed_stops) {
  // The schedule is stored while its table has no stop_delayed column, so the 1 found below can
  // only come from the migration.
  write_file("1.7.4.57", {"INSERT INTO bindings(rid, type) VALUES(1, 2)", "INSERT INTO schedules(rid, binding_id, type) VALUES(1, 1, 0)"});
  migrator::migrate(folder());
  EXPECT_EQ(all("SELECT ver FROM version"), (table_rows{{"1.7.30.0"}}));
  // typeof tells a stored NULL from a 0 or an empty text: the new task columns are added without a
  // value for existing tasks.
  EXPECT_EQ(all("SELECT typeof(last_stop_sync_reason), typeof(errors_severity), typeof(flags), typeof(upload_cache_max), "
                "typeof(enable_upload_cache_max) FROM bindings"),
            (table_rows{{"null", "null", "null", "null", "null"}}));
  EXPECT_EQ(all("SELECT stop_delayed FROM schedules"), (table_rows{{"1"}}));
}

// When stop_delayed is already there, migration must neither fail on the duplicate column nor fill
// it. The 0 stays 0 and even the NULL stays NULL, so the value 1 goes in only together with a
// newly added column.
TEST_F(late_steps, an_existing_delayed_stop_column_keeps_its_values) {
  write_file("1.7.4.58", {"ALTER TABLE schedules ADD COLUMN stop_delayed INTEGER",
                          "INSERT INTO schedules(rid, binding_id, type, stop_delayed) VALUES(1, 1, 0, 0), (2, 1, 0, NULL)"});
  migrator::migrate(folder());
  EXPECT_EQ(all("SELECT stop_delayed FROM schedules ORDER BY rid"), (table_rows{{"0"}, {"NULL"}}));
}

TEST_F(late_steps, email_flags_gain_their_new_bits) {
  struct flags_case {
    const char* version;
    const char* stored;
    const char* migrated;
  };
  const flags_case cases[] = {
      {"1.7.6.2", "2", "1282"},   // 0x2 -> 0x502
      {"1.7.6.2", "5", "261"},    // 0x5 -> 0x105
      {"1.7.6.2", "NULL", "256"}, // NULL -> 0x100
      {"1.7.16.0", "2", "1026"},  // 0x2 -> 0x402
      {"1.7.16.0", "NULL", "NULL"},
      {"1.7.22.2", "2", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.stored);
    // The stored value is pasted in as an SQL literal, so "NULL" becomes a real NULL and not a
    // text.
    write_file(c.version, {std::string("INSERT INTO bindings(rid, type, email_notification_flags) VALUES(1, 2, ") + c.stored + ")"});
    migrator::migrate(folder());
    EXPECT_EQ(all("SELECT email_notification_flags FROM bindings"), (table_rows{{c.migrated}}));
  }
}

TEST_F(late_steps, hourly_tasks_move_their_last_start_once_per_hourly_schedule) {
  // One draw for each hourly schedule that belongs to a task. The results fit a shift of 1 + draw
  // * 3600 / 2^32, rounded down: 0 gives 1 second, 4294967295 gives 3600 and 2147483648 gives
  // 1801.
  std::vector<std::uint32_t> draws = {0u, 4294967295u, 2147483648u, 0u};
  std::size_t next = 0;
  // at() throws if the migration asks for a fifth number, so an extra draw cannot pass unnoticed.
  migrator::set_random_source([&] { return draws.at(next++); });
  write_file("1.7.16.2", {
      "INSERT INTO bindings(rid, type, last_sync_time) VALUES(1, 2, 1000), (2, 2, 5000), (3, 2, NULL), (4, 2, 7)",
      // Task 1: one hourly schedule; task 2: two; task 3: one with a NULL time; task 4: daily only;
      // schedule 6 belongs to no task.
      "INSERT INTO schedules(rid, binding_id, type) VALUES(1, 1, 1), (2, 2, 1), (3, 2, 1), (4, 3, 1), (5, 4, 0), (6, 99, 1)",
  });
  migrator::migrate(folder());
  // Task 2 takes two draws, tasks 1 and 3 one each. The daily schedule and the schedule without a
  // task take none.
  EXPECT_EQ(next, 4u);
  // Task 2 gets both of its shifts added up, 5000 + 3600 + 1801 = 10401. The NULL time of task 3
  // counts as 0 and becomes 1, and task 4 keeps its 7.
  EXPECT_EQ(all("SELECT rid, last_sync_time FROM bindings ORDER BY rid"),
            (table_rows{{"1", "1001"}, {"2", std::to_string(5000 + 3600 + 1801)}, {"3", "1"}, {"4", "7"}}));
}

// No source is installed here, so the built-in generator is used. Its numbers are unknown, and
// only the range can be checked: a shift of 1 to 3600 seconds on top of 100.
TEST_F(late_steps, the_system_generator_keeps_shifts_within_an_hour) {
  write_file("1.7.16.2", {"INSERT INTO bindings(rid, type, last_sync_time) VALUES(1, 2, 100)",
                          "INSERT INTO schedules(rid, binding_id, type) VALUES(1, 1, 1)"});
  migrator::migrate(folder());
  const long long moved = std::stoll(all("SELECT last_sync_time FROM bindings")[0][0]);
  EXPECT_GE(moved, 101);
  EXPECT_LE(moved, 3700);
}

TEST_F(late_steps, every_task_gets_the_default_matrix_of_its_type) {
  write_file("1.7.17.0", {
      "INSERT INTO bindings(rid, type) VALUES(1, 1), (2, 2), (3, 3), (4, 4), (5, 5), (6, 6), (7, 7), (8, 9), (9, NULL)",
      "INSERT INTO rules(rid, binding_id, src_state, dst_state, result_action) VALUES"
      "(500, 5, 0, 0, 2), (801, 8, 1, 1, 3), (901, 9, 2, 2, 4)",
  });
  migrator::migrate(folder());
  // Tasks 1 to 7 were stored with a type equal to their rid, so one number serves as both task and
  // type.
  for (int task = 1; task <= 7; ++task) {
    SCOPED_TRACE(task);
    EXPECT_EQ(matrix_rows(task), expected_matrix(task));
  }
  // Types 3, 4 and 7 share one matrix, checked here on top of the comparison by type.
  EXPECT_EQ(matrix_rows(4), expected_matrix(3));
  EXPECT_EQ(matrix_rows(7), expected_matrix(3));
  // Tasks of type 9 and of type NULL have no default matrix, and the rules they already had must
  // survive untouched.
  EXPECT_EQ(all("SELECT rid, result_action FROM rules WHERE binding_id IN (8, 9) ORDER BY rid"),
            (table_rows{{"801", "3"}, {"901", "4"}}));
  // The old rule of task 5 is gone by its rid, so existing rules are deleted and written anew and
  // not merely updated.
  EXPECT_EQ(all("SELECT COUNT(*) FROM rules WHERE rid = 500"), (table_rows{{"0"}}));
}

TEST_F(late_steps, the_oldest_file_reaches_the_current_layout_and_opens_for_use) {
  std::filesystem::remove(db_file());
  {
    raw_db db(db_file());
    for (const auto& create : oldest_layout) exec(db, create);
    exec(db, "INSERT INTO version VALUES(1, '1.5.0.2')");
    // Type 4 and forward slashes are old forms. The task comes out as type 3 with source and
    // destination exchanged and with backslashes, which is why '/Backup' is expected as the source
    // below.
    exec(db, "INSERT INTO bindings(rid, enabled, type, src_path, dst_path, last_sync_time) VALUES(1, 1, 4, 'C:/Data', '/Backup', 50)");
    exec(db, "INSERT INTO schedules(rid, binding_id, type, daily_start_time, daily_week_mask) VALUES(1, 1, 0, 3600, 62)");
    exec(db, "INSERT INTO filters(rid, binding_id, type, regexp) VALUES(1, 1, 6, 'a\\\\b')");
    exec(db, "INSERT INTO state(binding_id, relative_path, name) VALUES(1, 'x', 'y')");
  }
  migrator::migrate(folder());
  EXPECT_EQ(all("SELECT ver FROM version"), (table_rows{{"1.7.30.0"}}));
  EXPECT_EQ(all("SELECT type, src_path, dst_path, email_notification_flags FROM bindings"),
            (table_rows{{"3", "\\Backup", "C:\\Data", "256"}}));
  EXPECT_EQ(matrix_rows(1), expected_matrix(3));
  EXPECT_EQ(all("SELECT type, size FROM filters"), (table_rows{{"7", "0"}}));
  // The single start time of the old layout, 3600, is also found in the Saturday column that the
  // chain adds.
  EXPECT_EQ(all("SELECT daily_start_time_sat, daily_week_mask, stop_delayed FROM schedules"), (table_rows{{"3600", "62", "1"}}));
  EXPECT_EQ(all("SELECT COUNT(*) FROM state"), (table_rows{{"0"}}));

  // Every column of the current layout is there, whatever its place.
  std::set<std::string> current;
  std::set<std::string> migrated;
  for (const char* table : {"version", "bindings", "rules", "filters", "schedules", "state"}) {
    // Column 1 of a table_info row is the column name.
    for (const auto& row : all(std::string("PRAGMA table_info(") + table + ")")) migrated.insert(std::string(table) + "." + row[1]);
  }
  // Column names are cut out of the rendered definition: from "rules (rid INTEGER, binding_id
  // INTEGER, ..." come rules.rid and rules.binding_id.
  for (const auto& table : sync::sync_db::tables()) {
    const std::string definition = table->get_signature()->render();
    const std::string name = table->get_name()->render();
    std::size_t at = definition.find('(') + 1;
    while (at < definition.size()) {
      std::size_t end = definition.find_first_of(" ", at);
      const std::string column = definition.substr(at, end - at);
      // Constraints follow the columns, and their own lists contain ", " as well, so reading on
      // would take pieces of them for columns.
      if (column == "CONSTRAINT") break;
      current.insert(name + "." + column);
      at = definition.find(", ", end);
      if (at == std::string::npos) break;
      at += 2;
    }
  }
  // Sets are compared because added columns stand at the end of a migrated table, not at their
  // place in the current definition.
  EXPECT_EQ(migrated, current);

  sync::sync_db_locking_container container(folder());
  auto tasks = container.db->bindings.select({});
  auto task = tasks.begin();
  ASSERT_FALSE(task.at_end());
  EXPECT_EQ(task->type.get(), 3);
  // The column was added as NULL, which reads as false.
  EXPECT_EQ(task->enable_upload_cache_max.get(), false);
  // The only schedule is of type 0, so the shift for hourly tasks leaves the time at 50.
  EXPECT_EQ(task->last_sync_time.get(), 50);
}

}  // namespace
