// Opening a task log database: the folder and file made when missing, the first settings and
// version rows, existing rows kept, and an empty pointer (the file untouched) for every failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "syncmanager/logger/task_log_database.h"
#include "syncmanager/logger/tests/log_test_support.h"

namespace {

using namespace log_test;

// Adds nothing to its base and only gives these tests a suite of their own. The program sees the
// settings folder as L:\settings, and host("settings") is the path by which the tests reach the
// same folder directly.
class task_log_opening : public settings_drive {};

TEST_F(task_log_opening, a_first_opening_makes_the_folder_the_file_and_the_first_rows) {
  ASSERT_FALSE(std::filesystem::exists(host("settings")));
  auto db = sync::OpenTaskLogDatabase("3f2a");
  ASSERT_TRUE(db);
  EXPECT_EQ(db->connection()->path(), log_file("3f2a"));
  // Settings rows are seeded in parameter order, so rid 1 holds parameter 0, rid 2 parameter 1 and
  // rid 3 parameter 2.
  EXPECT_EQ(query("3f2a", "SELECT rid, parameter, value_ll FROM settings ORDER BY rid"),
            (table_rows{{"1", "0", "1"}, {"2", "1", "432000"}, {"3", "2", "10"}}));
  // typeof checks the stored class as well as the value, so a version written as a blob fails here
  // even if its bytes match.
  EXPECT_EQ(query("3f2a", "SELECT rid, ver, typeof(ver) FROM version"), (table_rows{{"1", "1.7.31.2", "text"}}));
  // SQLite keeps the text of each CREATE statement, and rowid order is creation order here.
  // Changing a definition's wording or spacing, or the order of layout(), therefore breaks this
  // comparison even when the columns stay equal.
  table_rows tables;
  for (const auto& definition : layout()) tables.push_back({"CREATE TABLE " + definition});
  EXPECT_EQ(query("3f2a", "SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid"), tables);
  for (const char* table : {"binding_sessions", "filters", "schedules", "records"}) {
    EXPECT_EQ(query("3f2a", std::string("SELECT COUNT(*) FROM ") + table), (table_rows{{"0"}})) << table;
  }
}

// Each table is judged by itself: a version row with rid 4 stays while the empty settings table
// gets its three defaults. A settings table holding only parameter 1 counts as filled, so
// parameters 0 and 2 are not added.
TEST_F(task_log_opening, existing_rows_are_kept_and_defaults_go_only_into_an_empty_table) {
  struct existing_case {
    const char* name;
    const char* setup;
    table_rows settings;
    table_rows version;
  };
  const existing_case cases[] = {
      {"changed settings and an older version",
       "INSERT INTO settings VALUES(1, 0, 2); INSERT INTO settings VALUES(2, 2, 30);"
       "INSERT INTO version VALUES(1, '1.5');",
       {{"0", "2"}, {"2", "30"}},
       {{"1", "1.5"}}},
      {"a version row but no settings",
       "INSERT INTO version VALUES(4, '1.7.4');",
       {{"0", "1"}, {"1", "432000"}, {"2", "10"}},
       {{"4", "1.7.4"}}},
      {"settings but no version row",
       "INSERT INTO settings VALUES(9, 1, 86400);",
       {{"1", "86400"}},
       {{"1", "1.7.31.2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(host("settings"));
    ASSERT_TRUE(sync::OpenTaskLogDatabase("t"));
    // The opening above builds the tables but also seeds them, so both are emptied to let the
    // case's own rows be the only ones the next opening finds.
    run("t", "DELETE FROM settings; DELETE FROM version;");
    run("t", c.setup);
    auto db = sync::OpenTaskLogDatabase("t");
    ASSERT_TRUE(db);
    EXPECT_EQ(query("t", "SELECT parameter, value_ll FROM settings ORDER BY parameter"), c.settings);
    EXPECT_EQ(query("t", "SELECT rid, ver FROM version"), c.version);
  }
}

TEST_F(task_log_opening, a_table_without_a_column_is_left_as_it_is) {
  make_folder("settings");
  {
    // The inner scope ends the raw connection before the log is opened through the code under
    // test.
    raw_db db(log_file("old"));
    // The shortened table still has binding_session_id, the column that the index made on opening
    // needs.
    exec(db, "CREATE TABLE records (rid INTEGER, binding_session_id INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid))");
    exec(db, "INSERT INTO records VALUES(5, 2)");
  }
  ASSERT_TRUE(sync::OpenTaskLogDatabase("old"));
  EXPECT_EQ(query("old", "SELECT sql FROM sqlite_master WHERE name = 'records'"),
            (table_rows{{"CREATE TABLE records (rid INTEGER, binding_session_id INTEGER, CONSTRAINT primary_key "
                         "PRIMARY KEY (rid))"}}));
  // SELECT * returning just two values shows that no column was added to the old table.
  EXPECT_EQ(query("old", "SELECT * FROM records"), (table_rows{{"5", "2"}}));
  // The old records table plus the five that were missing make six.
  EXPECT_EQ(query("old", "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), (table_rows{{"6"}}));
}

TEST_F(task_log_opening, an_older_log_gains_the_index_of_records_by_run_and_keeps_its_tables) {
  make_folder("settings");
  {
    // A log as earlier versions left it: the schema's tables alone, with records of two runs.
    sync::SyncLoggerLogDb_db old(L"L:\\settings", "task_log_older");
  }
  run("older", "INSERT INTO records (rid, binding_session_id, relative_path) VALUES (1, 1, 'a'), (2, 2, 'b'), (3, 1, 'c')");
  const auto tables = query("older", "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
  // Indexes that SQLite makes itself for constraints have a NULL sql column, so this filter counts
  // only those created by a statement.
  ASSERT_EQ(query("older", "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
            (table_rows{{"0"}}));
  // The second round proves that opening a log which already has the index succeeds and does not
  // add another.
  for (int opening = 0; opening < 2; ++opening) ASSERT_TRUE(sync::OpenTaskLogDatabase("older"));
  EXPECT_EQ(query("older", "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
            (table_rows{{"records_binding_session_id", "records"}}));
  EXPECT_EQ(query("older", "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid"), tables);
  EXPECT_EQ(query("older", "SELECT rid FROM records WHERE binding_session_id = 1 ORDER BY rid"),
            (table_rows{{"1"}, {"3"}}));
  const auto plan = query("older", "EXPLAIN QUERY PLAN SELECT * FROM records WHERE binding_session_id = 1 ORDER BY rid");
  ASSERT_FALSE(plan.empty());
  // The last column of a plan row is its description. A separate sort for ORDER BY would add a
  // final row without the index name, so looking at the last row also shows that the index
  // delivers the records in rid order.
  EXPECT_NE(plan.back().back().find("records_binding_session_id"), std::string::npos) << plan.back().back();
}

TEST_F(task_log_opening, failures_give_an_empty_pointer_and_leave_the_file_as_it_was) {
  struct failure_case {
    const char* name;
    // Prepares the settings folder; returns the host path whose bytes must not change ("" for none).
    std::function<std::string()> prepare;
  };
  const failure_case cases[] = {
      {"a file that is no database",
       [this] {
         make_folder("settings");
         write("settings/task_log_x.db3", vdb_test::random_bytes(8192));
         return log_file("x");
       }},
      {"a text file",
       [this] {
         make_folder("settings");
         write("settings/task_log_x.db3", "just some words, no database");
         return log_file("x");
       }},
      {"a damaged database",
       [this] {
         {
           // The pointer lives only in this block, so the database is released before its bytes
           // are damaged.
           auto db = sync::OpenTaskLogDatabase("x");
           // A throw is used because gtest's ASSERT macros need a function returning void, and
           // this lambda returns a string.
           if (!db) throw std::runtime_error("no first opening");
         }
         vdb_test::clobber_page(log_file("x"), 1, 4096);
         return log_file("x");
       }},
      {"a file where the settings folder should be",
       [this] {
         write("settings", "in the way");
         return host("settings");
       }},
      {"a folder where the log file should be",
       [this] {
         make_folder("settings/task_log_x.db3");
         // A folder has no bytes to compare, so the empty path skips the content check; the
         // listing below still applies.
         return std::string();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes whatever the last case left, be it a folder or a plain file named settings.
    std::filesystem::remove_all(host("settings"));
    const std::string kept = c.prepare();
    const std::string before = kept.empty() ? "" : qm_test::read_file(kept);
    EXPECT_FALSE(sync::OpenTaskLogDatabase("x"));
    if (!kept.empty()) {
      EXPECT_EQ(qm_test::read_file(kept), before);
    }
    // Nothing else appeared beside it (no journal, no second file).
    if (std::filesystem::is_directory(host("settings"))) {
      for (const auto& entry : std::filesystem::directory_iterator(host("settings"))) {
        // A leftover such as task_log_x.db3-journal would fail here.
        EXPECT_EQ(entry.path().filename().string(), "task_log_x.db3");
      }
    }
  }
}

TEST_F(task_log_opening, without_a_settings_folder_nothing_is_opened) {
  struct provider_case {
    const char* name;
    sync::user_settings_directory_provider provider;
  };
  const provider_case cases[] = {
      {"an empty folder", [] { return win::path(); }},
      {"no provider", nullptr},
      {"a provider that throws", []() -> win::path { throw std::runtime_error("not signed in"); }},
      {"a folder on no drive", [] { return win::path(L"Q:\\settings"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The setter hands back the provider it replaces, which must be put back before the next case.
    // The check between is an EXPECT, so a failure there does not skip the restoring.
    auto previous = sync::SetUserSettingsDirectoryProvider(c.provider);
    EXPECT_FALSE(sync::OpenTaskLogDatabase("x"));
    sync::SetUserSettingsDirectoryProvider(previous);
  }
  // Checked after all four cases: none may fall back to the fixture's usual folder and create it.
  EXPECT_FALSE(std::filesystem::exists(host("settings")));
}

TEST_F(task_log_opening, the_settings_folder_is_the_providers_answer_and_empty_without_one) {
  EXPECT_EQ(sync::GetUserSettingsDirectory(), win::path(L"L:\\settings"));
  EXPECT_FALSE(std::filesystem::exists(host("settings"))) << "asking never creates the folder";
  auto previous = sync::SetUserSettingsDirectoryProvider(nullptr);
  EXPECT_TRUE(sync::GetUserSettingsDirectory().empty());
  sync::SetUserSettingsDirectoryProvider(previous);
}

TEST_F(task_log_opening, an_empty_log_id_names_the_file_by_the_prefix_alone) {
  ASSERT_TRUE(sync::OpenTaskLogDatabase(""));
  // The name is the prefix, the id and the extension joined, with nothing put in place of an empty
  // id.
  EXPECT_TRUE(std::filesystem::exists(host("settings/task_log_.db3")));
}

TEST_F(task_log_opening, two_openings_are_two_connections_to_one_file) {
  auto first = sync::OpenTaskLogDatabase("pair");
  auto second = sync::OpenTaskLogDatabase("pair");
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(first.get(), second.get());
  EXPECT_NE(first->connection().get(), second->connection().get());
  sync::SyncLoggerLogDb_db::record_binding_sessions row;
  row.start_time.set(77);
  first->binding_sessions.insert(row);
  // The row is visible to the second connection right after the insert, so the insert must not be
  // left in an open transaction.
  auto seen = second->binding_sessions.select({});
  auto it = seen.begin();
  ASSERT_TRUE(it != seen.end());
  EXPECT_EQ(it->start_time.get(), 77);
  // Still seeded once: the second opening found the rows of the first.
  EXPECT_EQ(query("pair", "SELECT COUNT(*) FROM settings"), (table_rows{{"3"}}));
  EXPECT_EQ(query("pair", "SELECT COUNT(*) FROM version"), (table_rows{{"1"}}));
}

}  // namespace
