// Migration steps 1.5.2.0 to 1.7.4.57 on real files of the 1.5.0.5 layout: the columns each step
// adds, weekday start times, filter sizes, path-pattern filters and the one-way mirror's matrix.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syncmanager/db/default_rule_matrix.h"
#include "syncmanager/db/migration_steps_1_5_2_to_1_7_4.h"
#include "syncmanager/db/tests/sync_db_test_support.h"

namespace {

using namespace sync_db_test;
namespace migrator = sync::migrator;
using table_rows = std::vector<std::vector<std::string>>;

// The old layout is written out by hand because these tests check which columns the real steps
// add. A test that stores a later version must itself add the columns its steps rely on.
class steps_1_5_2_to_1_7_4 : public drive_fixture {
 protected:
  // The layout a 1.5.0.5 file has: the tables of that time with their columns of that time.
  void write_1_5_0_5_file(const std::string& version, const std::vector<std::string>& statements) {
    std::filesystem::remove(db_file());
    raw_db db(db_file());
    exec(db, "CREATE TABLE version (rid INTEGER, ver TEXT, CONSTRAINT primary_key PRIMARY KEY (rid))");
    // The version text alone decides which steps run. The tables below are the same whatever
    // version is passed.
    exec(db, "INSERT INTO version VALUES(1, '" + version + "')");
    exec(db, "CREATE TABLE bindings (rid INTEGER, enabled INTEGER, type INTEGER, mode INTEGER, src_path TEXT COLLATE "
             "NOCASE, dst_path TEXT COLLATE NOCASE, item_name TEXT COLLATE NOCASE, last_sync_time INTEGER, "
             "last_sync_result INTEGER, last_sync_log_id TEXT, sym_tasks_count INTEGER, CONSTRAINT primary_key PRIMARY "
             "KEY (rid))");
    exec(db, "CREATE TABLE rules (rid INTEGER, binding_id INTEGER, src_state INTEGER, dst_state INTEGER, result_action "
             "INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid), CONSTRAINT unique_action UNIQUE (binding_id, "
             "src_state, dst_state))");
    exec(db, "CREATE TABLE filters (rid INTEGER, binding_id INTEGER, enabled INTEGER, allow INTEGER, type INTEGER, "
             "regexp TEXT, timestamp INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid))");
    exec(db, "CREATE TABLE schedules (rid INTEGER, binding_id INTEGER, enabled INTEGER, type INTEGER, daily_start_time "
             "INTEGER, daily_week_mask INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid))");
    exec(db, "CREATE TABLE state (rid INTEGER, binding_id INTEGER, relative_path TEXT COLLATE NOCASE, name TEXT "
             "COLLATE NOCASE, src_date INTEGER, src_size INTEGER, dst_date INTEGER, dst_size INTEGER, CONSTRAINT "
             "primary_key PRIMARY KEY (rid), CONSTRAINT unique_path UNIQUE (binding_id, relative_path, name))");
    // The extra statements run last, so they can alter the tables as well as fill them.
    for (const auto& statement : statements) exec(db, statement);
  }
  void migrate() { migrator::run_chain(folder(), migrator::steps_up_to_1_7_4_57()); }
  std::vector<std::string> columns(const std::string& table) {
    std::vector<std::string> names;
    // In a row of table_info, index 1 is the column name and index 2 its declared type. The rows
    // come in column order, so the lists also show the order of the additions.
    for (const auto& row : all("PRAGMA table_info(" + table + ")")) names.push_back(row[1] + " " + row[2]);
    return names;
  }
};

TEST_F(steps_1_5_2_to_1_7_4, the_columns_arrive_in_step_order_with_their_types) {
  write_1_5_0_5_file("1.5.0.5", {});
  migrate();
  EXPECT_EQ(all("SELECT ver FROM version"), (table_rows{{"1.7.4.57"}}));
  // ADD COLUMN appends at the end, so the positions reveal the step order: start times, then the
  // idle columns, then stop times. The old daily_start_time stays in its place.
  EXPECT_EQ(columns("schedules"),
            (std::vector<std::string>{"rid INTEGER", "binding_id INTEGER", "enabled INTEGER", "type INTEGER",
                                      "daily_start_time INTEGER", "daily_week_mask INTEGER", "daily_start_time_mon INTEGER",
                                      "daily_start_time_tue INTEGER", "daily_start_time_wed INTEGER",
                                      "daily_start_time_thu INTEGER", "daily_start_time_fri INTEGER",
                                      "daily_start_time_sat INTEGER", "on_idle INTEGER", "on_idle_delay INTEGER",
                                      "daily_stop_time INTEGER", "daily_stop_time_mon INTEGER",
                                      "daily_stop_time_tue INTEGER", "daily_stop_time_wed INTEGER",
                                      "daily_stop_time_thu INTEGER", "daily_stop_time_fri INTEGER",
                                      "daily_stop_time_sat INTEGER", "daily_stop_week_mask INTEGER"}));
  EXPECT_EQ(columns("bindings"),
            (std::vector<std::string>{"rid INTEGER", "enabled INTEGER", "type INTEGER", "mode INTEGER", "src_path TEXT",
                                      "dst_path TEXT", "item_name TEXT", "last_sync_time INTEGER",
                                      "last_sync_result INTEGER", "last_sync_log_id TEXT", "sym_tasks_count INTEGER",
                                      "email_notification INTEGER", "email_notification_flags INTEGER",
                                      "last_sync_transferred_bytes_src INTEGER", "last_sync_transferred_bytes_dst INTEGER",
                                      "prev_errors_count INTEGER", "device_id TEXT", "custom_name TEXT",
                                      "email_notification_cc TEXT", "hidden INTEGER", "permanent_full_sync INTEGER"}));
  EXPECT_EQ(columns("filters").back(), "size INTEGER");
}

TEST_F(steps_1_5_2_to_1_7_4, weekday_start_times_copy_the_old_one_and_filters_get_size_zero) {
  // The second schedule has no start time and the third filter no pattern, to show how the steps
  // treat NULL.
  write_1_5_0_5_file("1.5.0.5", {
      "INSERT INTO schedules(rid, binding_id, daily_start_time, daily_week_mask) VALUES(1, 1, 3600, 62), (2, 1, NULL, 1)",
      "INSERT INTO filters(rid, binding_id, type, regexp) VALUES(1, 1, 1, 'a'), (2, 1, 2, 'b'), (3, 1, 3, NULL)",
  });
  migrate();
  // The mask 62 has only bits 1 to 5 set, yet all six new columns receive 3600, so the copy does
  // not look at the mask. A NULL start time is copied as NULL.
  EXPECT_EQ(all("SELECT daily_start_time, daily_start_time_mon, daily_start_time_tue, daily_start_time_wed, "
                "daily_start_time_thu, daily_start_time_fri, daily_start_time_sat, daily_week_mask FROM schedules ORDER BY rid"),
            (table_rows{{"3600", "3600", "3600", "3600", "3600", "3600", "3600", "62"},
                        {"NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "1"}}));
  // Stop times get no starting value. DISTINCT folds both schedules into one row, so a single
  // differing type would add a second row and fail the comparison.
  EXPECT_EQ(all("SELECT DISTINCT typeof(daily_stop_time), typeof(daily_stop_time_sat), typeof(daily_stop_week_mask) FROM schedules"),
            (table_rows{{"null", "null", "null"}}));
  EXPECT_EQ(all("SELECT size FROM filters ORDER BY rid"), (table_rows{{"0"}, {"0"}, {"0"}}));
}

TEST_F(steps_1_5_2_to_1_7_4, an_interrupted_first_step_runs_again_over_its_own_columns) {
  // This is the state after a stop between adding columns and storing the version: two columns
  // exist, but the file still says 1.5.0.5. The step must accept them and add the rest.
  write_1_5_0_5_file("1.5.0.5", {
      "ALTER TABLE schedules ADD COLUMN daily_start_time_mon INTEGER",
      "ALTER TABLE filters ADD COLUMN size INTEGER",
      "INSERT INTO schedules(rid, daily_start_time, daily_start_time_mon) VALUES(1, 60, 5)",
      "INSERT INTO filters(rid, size) VALUES(1, 99)",
  });
  migrate();
  EXPECT_EQ(all("SELECT ver FROM version"), (table_rows{{"1.7.4.57"}}));
  // The 5 is overwritten by the old start time of 60, and the filter's 99 below by 0. As the
  // version was never raised, values found in these columns count as unfinished work.
  EXPECT_EQ(all("SELECT daily_start_time_mon, daily_start_time_sat FROM schedules"), (table_rows{{"60", "60"}}));
  EXPECT_EQ(all("SELECT size FROM filters"), (table_rows{{"0"}}));
}

TEST_F(steps_1_5_2_to_1_7_4, a_column_that_exists_keeps_its_values) {
  // The hidden column is already there with a 1, although the stored version says that its step
  // has yet to run.
  write_1_5_0_5_file("1.7.3.9", {
      "ALTER TABLE bindings ADD COLUMN hidden INTEGER",
      "INSERT INTO bindings(rid, type, hidden) VALUES(1, 2, 1)",
  });
  {
    raw_db db(db_file());
    // The columns of the steps up to 1.7.2.9, which a 1.7.3.9 file has.
    for (const char* column : {"email_notification INTEGER", "email_notification_flags INTEGER",
                               "last_sync_transferred_bytes_src INTEGER", "last_sync_transferred_bytes_dst INTEGER",
                               "prev_errors_count INTEGER", "device_id TEXT", "custom_name TEXT",
                               "email_notification_cc TEXT"}) {
      exec(db, std::string("ALTER TABLE bindings ADD COLUMN ") + column);
    }
  }
  migrate();
  // The 1 survives because an existing column is left as it is. In the same run
  // permanent_full_sync is added new and holds NULL.
  EXPECT_EQ(all("SELECT hidden, typeof(permanent_full_sync) FROM bindings"), (table_rows{{"1", "null"}}));
  EXPECT_EQ(all("SELECT ver FROM version"), (table_rows{{"1.7.4.57"}}));
  // No step before 1.7.3.14 ran: the schedules kept their old columns.
  EXPECT_EQ(columns("schedules").size(), 6u);
}

TEST_F(steps_1_5_2_to_1_7_4, only_name_patterns_with_an_escaped_backslash_become_path_patterns) {
  // After C++ unescaping, filter 1 holds two backslashes in a row, the regular expression for one
  // literal backslash, while filter 2 holds a single one before the dot. Filters 5 to 7 contain
  // the double backslash too, but their type is not 6.
  write_1_5_0_5_file("1.7.4.3", {
      "INSERT INTO filters(rid, type, regexp) VALUES"
      "(1, 6, '^C:\\\\Users\\\\.*$'), (2, 6, '.*\\.txt$'), (3, 6, ''), (4, 6, NULL), (5, 7, 'a\\\\b'), (6, 1, 'x\\\\y'),"
      "(7, NULL, 'p\\\\q')",
  });
  {
    raw_db db(db_file());
    exec(db, "ALTER TABLE filters ADD COLUMN size INTEGER");
  }
  migrate();
  // Only filter 1 changes, from type 6 to 7, and its pattern text stays the same. Empty and NULL
  // patterns keep type 6.
  EXPECT_EQ(all("SELECT rid, type, regexp FROM filters ORDER BY rid"),
            (table_rows{{"1", "7", "^C:\\\\Users\\\\.*$"}, {"2", "6", ".*\\.txt$"}, {"3", "6", ""}, {"4", "6", "NULL"},
                        {"5", "7", "a\\\\b"}, {"6", "1", "x\\\\y"}, {"7", "NULL", "p\\\\q"}}));
}

TEST_F(steps_1_5_2_to_1_7_4, one_way_mirrors_get_the_default_matrix_of_their_type) {
  // Task 1 has two old rules and task 2 has none, so the step must both replace and create. Task 3
  // is of another type and must keep its rule.
  write_1_5_0_5_file("1.7.4.20", {
      "INSERT INTO bindings(rid, type) VALUES(1, 6), (2, 6), (3, 3)",
      "INSERT INTO rules(rid, binding_id, src_state, dst_state, result_action) VALUES"
      "(100, 1, 4, 0, 0), (101, 1, 0, 0, 3), (102, 3, 4, 0, 2)",
  });
  migrate();
  const sync::rule_matrix& mirror = *sync::default_rule_matrix(6);
  table_rows expected;
  // These loops build 49 rows in the same order as the query sorts them, source state first.
  for (int src = 0; src < 7; ++src) {
    for (int dst = 0; dst < 7; ++dst) {
      expected.push_back({std::to_string(src), std::to_string(dst), std::to_string(mirror[src][dst])});
    }
  }
  for (int task : {1, 2}) {
    SCOPED_TRACE(task);
    EXPECT_EQ(all("SELECT src_state, dst_state, result_action FROM rules WHERE binding_id = " + std::to_string(task) +
                  " ORDER BY src_state, dst_state"),
              expected);
  }
  // Old rules are deleted, not updated in place. Where no rid is given, SQLite numbers a new row
  // one above the highest, so with row 102 present the new rows cannot take 100 or 101 and hide a
  // missing delete.
  EXPECT_EQ(all("SELECT COUNT(*) FROM rules WHERE rid IN (100, 101)"), (table_rows{{"0"}}));
  EXPECT_EQ(all("SELECT rid, src_state, dst_state, result_action FROM rules WHERE binding_id = 3"),
            (table_rows{{"102", "4", "0", "2"}}));
}

TEST(default_rule_matrix, types_share_and_differ_as_they_should) {
  // Types run from 1 to 7. A number just outside gives a null pointer, so callers must check
  // before dereferencing.
  EXPECT_EQ(sync::default_rule_matrix(0), nullptr);
  EXPECT_EQ(sync::default_rule_matrix(8), nullptr);
  // These compare pointers, not contents: types 3, 4 and 7 share one table, and a change to it
  // would reach all three.
  EXPECT_EQ(sync::default_rule_matrix(3), sync::default_rule_matrix(4));
  EXPECT_EQ(sync::default_rule_matrix(3), sync::default_rule_matrix(7));
  const auto& backup = *sync::default_rule_matrix(3);
  const auto& mirror = *sync::default_rule_matrix(6);
  for (int row = 0; row < 7; ++row) {
    SCOPED_TRACE(row);
    // The backup and the one-way mirror may differ only in source states 4 and 6. An edit to any
    // other row must be made in both tables.
    if (row == 4 || row == 6) {
      EXPECT_NE(backup[row], mirror[row]);
    } else {
      EXPECT_EQ(backup[row], mirror[row]);
    }
  }
  // One full row each is pinned for types 1, 2 and 5, which the comparisons above do not cover.
  // Here, for type 1, source state 0 with destination state 4 gives action 5.
  EXPECT_EQ((*sync::default_rule_matrix(1))[0], (std::array<int, 7>{1, 0, 0, 1, 5, 0, 0}));
  EXPECT_EQ((*sync::default_rule_matrix(2))[4], (std::array<int, 7>{4, 2, 2, 4, 0, 6, 0}));
  EXPECT_EQ((*sync::default_rule_matrix(5))[3], (std::array<int, 7>{0, 0, 0, 0, 0, 6, 8}));
}

}  // namespace
