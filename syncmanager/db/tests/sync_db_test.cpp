// The task database file: its exact layout, the version row, reopening, case folding of the unique
// paths, the health check and the recovery from the backup copy.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <functional>
#include <string>
#include <vector>

#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/files/file_handle.h"
#include "syncmanager/db/sync_db.h"
#include "syncmanager/db/tests/sync_db_test_support.h"
#include "utils/exceptions.h"

namespace {

using namespace sync_db_test;
using table_rows = std::vector<std::vector<std::string>>;

// One entry per table in the order of creation, each the text that follows "CREATE TABLE ". SQLite
// keeps the text of a definition as it was given, so spacing and column order count in the
// comparisons. The tests take the table name up to the first space.
const std::vector<std::string> layout = {
    "version (rid INTEGER, ver TEXT, CONSTRAINT primary_key PRIMARY KEY (rid))",
    "bindings (rid INTEGER, enabled INTEGER, type INTEGER, mode INTEGER, src_path TEXT COLLATE NOCASE, dst_path TEXT "
    "COLLATE NOCASE, item_name TEXT COLLATE NOCASE, last_sync_time INTEGER, last_sync_result INTEGER, "
    "last_sync_log_id TEXT, sym_tasks_count INTEGER, email_notification INTEGER, email_notification_flags INTEGER, "
    "last_sync_transferred_bytes_src INTEGER, last_sync_transferred_bytes_dst INTEGER, prev_errors_count INTEGER, "
    "device_id TEXT, custom_name TEXT, email_notification_cc TEXT, hidden INTEGER, permanent_full_sync INTEGER, "
    "last_stop_sync_reason INTEGER, errors_severity INTEGER, flags INTEGER, upload_cache_max INTEGER, "
    "enable_upload_cache_max INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid))",
    "rules (rid INTEGER, binding_id INTEGER, src_state INTEGER, dst_state INTEGER, result_action INTEGER, CONSTRAINT "
    "primary_key PRIMARY KEY (rid), CONSTRAINT unique_action UNIQUE (binding_id, src_state, dst_state))",
    "filters (rid INTEGER, binding_id INTEGER, enabled INTEGER, allow INTEGER, type INTEGER, regexp TEXT, timestamp "
    "INTEGER, size INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid))",
    "schedules (rid INTEGER, binding_id INTEGER, enabled INTEGER, type INTEGER, daily_start_time INTEGER, "
    "daily_start_time_mon INTEGER, daily_start_time_tue INTEGER, daily_start_time_wed INTEGER, daily_start_time_thu "
    "INTEGER, daily_start_time_fri INTEGER, daily_start_time_sat INTEGER, daily_week_mask INTEGER, on_idle INTEGER, "
    "on_idle_delay INTEGER, daily_stop_time INTEGER, daily_stop_time_mon INTEGER, daily_stop_time_tue INTEGER, "
    "daily_stop_time_wed INTEGER, daily_stop_time_thu INTEGER, daily_stop_time_fri INTEGER, daily_stop_time_sat "
    "INTEGER, daily_stop_week_mask INTEGER, stop_delayed INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid))",
    "state (rid INTEGER, binding_id INTEGER, relative_path TEXT COLLATE NOCASE, name TEXT COLLATE NOCASE, src_date "
    "INTEGER, src_size INTEGER, dst_date INTEGER, dst_size INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid), "
    "CONSTRAINT unique_path UNIQUE (binding_id, relative_path, name))",
};

// Works on the database file and its backup copy, using the container, the check and the recovery,
// and looks at the result through separate connections or as raw bytes.
class sync_db_file : public drive_fixture {
 protected:
  // Gives name and definition of each table. Row ids of sqlite_master grow in a new file, so
  // ordering by them gives the order of creation.
  table_rows tables() {
    raw_db db(db_file());
    return rows(db, "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
  }
  // A file with tasks, rules and item states, as a run of the engine leaves it.
  void write_tasks(const std::string& host_path, const std::string& task_name) {
    // Empties a file left from before. SQLite takes a file of zero length for an empty database,
    // so the tables can then be created.
    qm_test::write_file(host_path, "");
    {
      raw_db db(host_path);
      for (const auto& definition : layout) exec(db, "CREATE TABLE " + definition);
      exec(db, "INSERT INTO version VALUES(1, '1.7.31.2')");
      // The name tells later which of two otherwise equal files survived. It is pasted between
      // quotes and must not contain one itself.
      exec(db, "INSERT INTO bindings(rid, type, custom_name) VALUES(7, 3, '" + task_name + "')");
      exec(db, "INSERT INTO rules(binding_id, src_state, dst_state, result_action) VALUES(7, 1, 2, 4)");
      exec(db, "INSERT INTO state(binding_id, relative_path, name) VALUES(7, 'a', 'b.txt'), (7, 'a', 'c.txt')");
    }
  }
};

TEST_F(sync_db_file, a_new_file_has_the_six_tables_and_the_version_row) {
  sync::sync_db_locking_container container(folder());
  table_rows expected;
  for (const auto& definition : layout) {
    // The expected text has no IF NOT EXISTS, although the schema is created with it, because
    // SQLite leaves these words out of the stored definition.
    expected.push_back({definition.substr(0, definition.find(' ')), "CREATE TABLE " + definition});
  }
  EXPECT_EQ(tables(), expected);
  EXPECT_EQ(all("SELECT rid, ver FROM version"), (table_rows{{"1", "1.7.31.2"}}));
  EXPECT_EQ(all("SELECT typeof(rid), typeof(ver) FROM version"), (table_rows{{"integer", "text"}}));
  // The indexes SQLite makes for UNIQUE constraints have no SQL text, so a count of 0 means that
  // no separate CREATE INDEX was run.
  EXPECT_EQ(all("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), (table_rows{{"0"}}));
}

TEST_F(sync_db_file, the_create_statements_are_the_definitions_without_a_semicolon) {
  // Constructing the schema object declares the tables that the loop goes through; the empty path
  // names no file.
  auto db = boost::make_shared<sync::sync_db>(win::path(), true, false);
  std::vector<std::string> rendered;
  for (const auto& table : sync::sync_db::tables()) {
    auto create = vdb::sqlite::make_query_create_table_if_not_exists(table->get_signature());
    rendered.push_back(create->render());
    vdb::sql_variable_list variables;
    // The bound form must be the same text with no variables, since SQLite accepts no parameters
    // in a table definition.
    EXPECT_EQ(create->render_bound(variables), rendered.back());
    EXPECT_TRUE(variables.empty());
  }
  std::vector<std::string> expected;
  for (const auto& definition : layout) expected.push_back("CREATE TABLE IF NOT EXISTS " + definition);
  EXPECT_EQ(rendered, expected);
}

TEST_F(sync_db_file, reopening_writes_nothing) {
  { sync::sync_db_locking_container first(folder()); }
  // The whole content is compared byte for byte, so even a rewritten version row or a changed
  // header counter would show.
  const std::string before = qm_test::read_file(db_file());
  {
    sync::sync_db_locking_container second(folder());
    EXPECT_EQ(second.db->connection()->path(), db_file());
  }
  EXPECT_EQ(qm_test::read_file(db_file()), before);
}

// Opening adds what is absent but does not upgrade: an older version text stays, and so does a
// table with fewer columns.
TEST_F(sync_db_file, an_existing_version_row_is_kept_and_missing_tables_are_added) {
  struct version_case {
    const char* row;
    table_rows expected;
  };
  const version_case cases[] = {
      {"(5, '1.7.31.2')", {{"5", "1.7.31.2"}}},
      {"(1, '1.7.30.0')", {{"1", "1.7.30.0"}}},
      {"(NULL, NULL)", {{"1", "NULL"}}},  // SQLite gives the row its row id
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    std::filesystem::remove(db_file());
    {
      raw_db db(db_file());
      exec(db, "CREATE TABLE version (rid INTEGER, ver TEXT, CONSTRAINT primary_key PRIMARY KEY (rid))");
      exec(db, std::string("INSERT INTO version VALUES") + c.row);
      // An older bindings table with fewer columns and one task.
      exec(db, "CREATE TABLE bindings (rid INTEGER, enabled INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid))");
      exec(db, "INSERT INTO bindings VALUES(3, 1)");
    }
    sync::sync_db_locking_container container(folder());
    EXPECT_EQ(all("SELECT rid, ver FROM version"), c.expected);
    // Two values come back, so the later columns were not added to the existing table.
    EXPECT_EQ(all("SELECT * FROM bindings"), (table_rows{{"3", "1"}}));
    const table_rows found = tables();
    // Must be fatal, because the lines below index up to the sixth table.
    ASSERT_EQ(found.size(), 6u);
    EXPECT_EQ(found[1][1], "CREATE TABLE bindings (rid INTEGER, enabled INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid))");
    // The first two tables were made by the test; the other four follow in the order of the
    // layout.
    for (std::size_t i = 2; i < 6; ++i) EXPECT_EQ(found[i][1], "CREATE TABLE " + layout[i]);
  }
}

TEST_F(sync_db_file, opening_without_creation_neither_creates_a_file_nor_tables) {
  // With both flags false a missing file is an error, and the failed attempt must not leave an
  // empty file behind.
  EXPECT_THROW(sync::sync_db(folder(), false, false), vdb::database_open_exception);
  EXPECT_FALSE(present("data/sync_db.db3"));

  {
    raw_db db(db_file());
    exec(db, "CREATE TABLE version (rid INTEGER, ver TEXT)");
  }
  sync::sync_db db(folder(), false, false);
  // Only the table made by the raw connection is there, so opening succeeded without adding the
  // other five.
  EXPECT_EQ(tables().size(), 1u);
  // The table member is attached all the same; its first statement fails.
  EXPECT_THROW(db.state.truncate(), vdb::sqlite::sqlite_error_exception);
}

TEST_F(sync_db_file, unique_paths_fold_the_case_of_ascii_letters_only) {
  sync::sync_db_locking_container container(folder());
  // No rid is set, so SQLite numbers the rows and a refusal can only come from the unique path.
  auto insert_state = [&](long long binding, const char* path, const char* name) {
    sync::sync_db::record_state row;
    row.binding_id.set(binding);
    row.relative_path.set(path);
    row.name.set(name);
    container.db->state.insert(row);
  };
  struct clash_case {
    const char* label;
    long long binding;
    const char* path;
    const char* name;
    bool refused;
  };
  insert_state(1, "Docs/Letters", "Report.TXT");
  insert_state(1, "\xC3\x84rger", "\xC3\xA4pfel.txt");  // "Ärger", "äpfel.txt"
  // NOCASE folds only A to Z. "Ä" is C3 84 and "ä" is C3 A4 in UTF-8, so names that differ in them
  // count as different. Accepted rows stay in the table for the following cases, so each must
  // differ from all earlier ones.
  const clash_case cases[] = {
      {"same text", 1, "Docs/Letters", "Report.TXT", true},
      {"ASCII case of the path", 1, "DOCS/letters", "Report.TXT", true},
      {"ASCII case of the name", 1, "Docs/Letters", "report.txt", true},
      {"another task", 2, "Docs/Letters", "Report.TXT", false},
      {"another name", 1, "Docs/Letters", "Report2.TXT", false},
      {"non-ASCII case of the path", 1, "\xC3\xA4rger", "\xC3\xA4pfel.txt", false},
      {"non-ASCII case of the name", 1, "\xC3\x84rger", "\xC3\x84pfel.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string before = all("SELECT COUNT(*) FROM state")[0][0];
    if (c.refused) {
      EXPECT_THROW(insert_state(c.binding, c.path, c.name), vdb::constraint_exception);
      // A refused insert must leave the number of rows as it was, neither adding the new row nor
      // replacing the old one.
      EXPECT_EQ(all("SELECT COUNT(*) FROM state")[0][0], before);
    } else {
      EXPECT_NO_THROW(insert_state(c.binding, c.path, c.name));
    }
  }
  // Other text columns compare with case.
  sync::sync_db::record_bindings task;
  task.custom_name.set("Photos");
  task.src_path.set("C:\\Photos");
  container.db->bindings.insert(task);
  // Builds a condition comparing one column with a text. The collation of the column decides, so
  // the same helper shows both behaviours.
  auto where = [](auto name, const char* value) {
    return vdb::sqlite::make_where(vdb::sqlite::make_equal(name, vdb::sqlite::make_value(value)));
  };
  using bindings = sync::sync_db::record_bindings;
  // custom_name is declared without NOCASE and finds nothing for "PHOTOS", while src_path has it
  // and matches "c:\PHOTOS".
  EXPECT_EQ(container.db->bindings.select(where(vdb::sqlite::make_field_name_node<bindings, bindings::field_custom_name>(), "PHOTOS")).count(), 0u);
  EXPECT_EQ(container.db->bindings.select(where(vdb::sqlite::make_field_name_node<bindings, bindings::field_src_path>(), "c:\\PHOTOS")).count(), 1u);
}

TEST_F(sync_db_file, a_rule_cell_is_unique_per_task) {
  sync::sync_db_locking_container container(folder());
  sync::sync_db::record_rules rule;
  rule.binding_id.set(4);
  rule.src_state.set(1);
  rule.dst_state.set(2);
  rule.result_action.set(3);
  container.db->rules.insert(rule);
  // The same cell, task 4 with states 1 and 2, is refused a second time. Below only the task
  // changes and the insert passes, so the clash lies in these three columns and not in the rid.
  EXPECT_THROW(container.db->rules.insert(rule), vdb::sqlite::sqlite_constraint_exception);
  rule.binding_id.set(5);
  EXPECT_NO_THROW(container.db->rules.insert(rule));
}

TEST_F(sync_db_file, a_text_longer_than_its_declared_length_is_stored_whole) {
  sync::sync_db_locking_container container(folder());
  sync::sync_db::record_state row;
  row.binding_id.set(1);
  row.relative_path.set("p");
  // The column is plain TEXT in the file and SQLite sets no limit from a declaration, so all 300
  // characters must come back.
  row.name.set(std::string(300, 'n'));
  container.db->state.insert(row);
  EXPECT_EQ(all("SELECT length(name) FROM state"), (table_rows{{"300"}}));
}

// ---- health check ----------------------------------------------------------------------------

TEST_F(sync_db_file, the_check_fails_for_a_missing_foreign_or_damaged_file) {
  // A missing file gives false and not an exception, and checking must not create it.
  EXPECT_FALSE(sync::check_sync_db(folder()));
  EXPECT_FALSE(present("data/sync_db.db3"));

  // Random bytes carry no SQLite header, so this covers a file that is no database at all.
  qm_test::write_file(db_file(), random_bytes(8192));
  EXPECT_FALSE(sync::check_sync_db(folder()));

  std::filesystem::remove(db_file());
  write_tasks(db_file(), "damaged");
  {
    raw_db db(db_file());
    // Adds 300 rows, numbered 1 to 300, so that the table damaged below has real content.
    exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
             "INSERT INTO state(binding_id, relative_path, name) SELECT 7, 'folder/' || i, 'file ' || i FROM n");
  }
  const int page_size = std::stoi(all("PRAGMA page_size")[0][0]);
  // rootpage is the number of the page where the table's tree begins. It is never page 1, which
  // holds the header and the schema, so after the damage the file still opens as a database and
  // only a look into the table can find the fault.
  const int state_root = std::stoi(all("SELECT rootpage FROM sqlite_master WHERE name = 'state'")[0][0]);
  // The file has to pass first; otherwise the failure below would not prove that the damaged page
  // was noticed.
  ASSERT_TRUE(sync::check_sync_db(folder()));
  clobber_page(db_file(), state_root, page_size);
  EXPECT_FALSE(sync::check_sync_db(folder()));
}

TEST_F(sync_db_file, the_check_passes_a_fresh_file_and_leaves_it_unchanged) {
  { sync::sync_db_locking_container container(folder()); }
  const std::string before = qm_test::read_file(db_file());
  EXPECT_TRUE(sync::check_sync_db(folder()));
  // The check may only read: neither the bytes change nor does a journal stay behind.
  EXPECT_EQ(qm_test::read_file(db_file()), before);
  EXPECT_FALSE(present("data/sync_db.db3-journal"));
}

TEST_F(sync_db_file, a_zero_length_file_is_an_empty_sound_database) {
  qm_test::write_file(db_file(), "");
  EXPECT_TRUE(sync::check_sync_db(folder()));
  // Still empty, so the check did not write a database header either.
  EXPECT_EQ(qm_test::read_file(db_file()), "");
}

TEST_F(sync_db_file, the_check_passes_other_failures_on) {
  { sync::sync_db_locking_container container(folder()); }
  raw_db holder(db_file());
  // An exclusive transaction keeps other connections from reading. The check must then throw and
  // not return false, because false stands for a damaged file and a busy one is not damaged.
  exec(holder, "BEGIN EXCLUSIVE");
  exec(holder, "INSERT INTO bindings(type) VALUES(2)");
  EXPECT_THROW(sync::check_sync_db(folder()), vdb::sqlite::sqlite_error_exception);
  exec(holder, "ROLLBACK");
  // Once the lock is gone the same file passes, with the uncommitted task rolled back.
  EXPECT_TRUE(sync::check_sync_db(folder()));
}

// ---- recovery ----------------------------------------------------------------------------------

TEST_F(sync_db_file, recovery_restores_the_backup_without_item_states) {
  // Both files have the same tables and rows and differ only in the task's name, which shows below
  // which one is in place.
  write_tasks(db_file(), "broken");
  write_tasks(backup_file(), "from backup");
  sync::recover_sync_db(folder());
  // The backup takes the place of the main file and does not remain as a copy, so a second
  // recovery would find none.
  EXPECT_FALSE(present("data/sync_db.bak"));
  EXPECT_EQ(all("SELECT rid, custom_name FROM bindings"), (table_rows{{"7", "from backup"}}));
  EXPECT_EQ(all("SELECT binding_id, src_state, dst_state, result_action FROM rules"), (table_rows{{"7", "1", "2", "4"}}));
  // The backup held two item states; they are removed, while its tasks and rules are kept.
  EXPECT_EQ(all("SELECT COUNT(*) FROM state"), (table_rows{{"0"}}));
  // With a backup present the broken file is replaced and does not go to the recycle bin.
  EXPECT_TRUE(recycled().empty());
}

TEST_F(sync_db_file, recovery_without_a_backup_recycles_the_file_and_the_next_open_starts_afresh) {
  write_tasks(db_file(), "broken");
  // Kept to show that the very same bytes arrive in the recycle bin.
  const std::string old = qm_test::read_file(db_file());
  sync::recover_sync_db(folder());
  EXPECT_FALSE(present("data/sync_db.db3"));
  EXPECT_EQ(recycled(), std::vector<std::string>{old});
  // Recovery itself creates nothing. The new file with its tables and version row comes from this
  // ordinary open.
  sync::sync_db_locking_container container(folder());
  EXPECT_EQ(all("SELECT COUNT(*) FROM bindings"), (table_rows{{"0"}}));
  EXPECT_EQ(all("SELECT rid, ver FROM version"), (table_rows{{"1", "1.7.31.2"}}));
}

TEST_F(sync_db_file, recovery_failures_reach_the_caller) {
  // arrange prepares the files, check looks at what the failure left behind and also undoes what
  // arrange set up, and expected_class tests the type of the exception.
  struct failure_case {
    const char* label;
    std::function<void()> arrange;
    std::function<void()> check;  // after the failure
    std::string text;             // what() of the failure; empty: only its start is checked below
    std::string text_start;
    bool (*expected_class)(const std::exception&);
  };
  // Shared by two lambdas of the refused move: arrange opens it and check closes it.
  HANDLE held = INVALID_HANDLE_VALUE;
  const std::string damaged = random_bytes(4096);
  const failure_case cases[] = {
      {"neither file", [] {}, [&] { EXPECT_FALSE(present("data/sync_db.db3")); }, "item not found", "",
       [](const std::exception& e) { return dynamic_cast<const utils::item_not_found_exception*>(&e) != nullptr; }},
      {"damaged backup",
       [&] { qm_test::write_file(backup_file(), damaged); },
       [&] {
         // The move came before the failure: the backup is gone and its damaged bytes now stand at
         // the main path, where they are found to be no database.
         EXPECT_FALSE(present("data/sync_db.bak"));
         EXPECT_EQ(qm_test::read_file(db_file()), damaged);
       },
       "File is not a database", "",
       [](const std::exception& e) { return dynamic_cast<const vdb::not_a_database_exception*>(&e) != nullptr; }},
      {"refused move",
       [&] {
         write_tasks(db_file(), "in use");
         write_tasks(backup_file(), "backup");
         // Share mode 0 lets nobody else open or replace the file while the handle is open, so
         // moving the backup over it is refused.
         held = CreateFileW(L"S:\\data\\sync_db.db3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
         // A failed ASSERT leaves only this lambda, which is why the loop asks for fatal failures
         // after arrange.
         ASSERT_NE(held, INVALID_HANDLE_VALUE);
       },
       [&] {
         // The handle must be closed first, or the query below could not open the file either.
         CloseHandle(held);
         // A refused move loses nothing: the backup is still there and the main file has its old
         // content.
         EXPECT_TRUE(present("data/sync_db.bak"));
         EXPECT_EQ(all("SELECT custom_name FROM bindings"), (table_rows{{"in use"}}));
       },
       "", "Move file",
       [](const std::exception& e) { return dynamic_cast<const utils::item_locked_exception*>(&e) != nullptr; }},
      {"cancelled recycle",
       [&] {
         write_tasks(db_file(), "kept");
         // No backup is written here, so recovery takes the way through the recycle bin. The
         // simulated failure stays set until check puts it back to 0.
         win::set_recycle_bin_failure(ERROR_CANCELLED);
       },
       [&] {
         win::set_recycle_bin_failure(0);
         EXPECT_EQ(all("SELECT custom_name FROM bindings"), (table_rows{{"kept"}}));
       },
       "Operation cancelled by user: call returned error", "",
       [](const std::exception& e) { return dynamic_cast<const utils::system_error_exception*>(&e) != nullptr; }},
      {"refused recycle",
       [&] {
         write_tasks(db_file(), "kept");
         // The same path as the cancelled case with another error code, which must lead to a
         // different message.
         win::set_recycle_bin_failure(ERROR_ACCESS_DENIED);
       },
       [&] {
         win::set_recycle_bin_failure(0);
         EXPECT_EQ(all("SELECT custom_name FROM bindings"), (table_rows{{"kept"}}));
       },
       "Placing file system object to the recycle bin failed: call returned error", "",
       [](const std::exception& e) { return dynamic_cast<const utils::system_error_exception*>(&e) != nullptr; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Removes what the previous case left, since whether each of the two files exists decides the
    // way recovery takes.
    std::filesystem::remove(db_file());
    std::filesystem::remove(backup_file());
    c.arrange();
    if (HasFatalFailure()) return;
    try {
      sync::recover_sync_db(folder());
      ADD_FAILURE() << "the recovery must fail";
    } catch (const std::exception& e) {
      // The functions use dynamic_cast, so a class derived from the named one is accepted too.
      EXPECT_TRUE(c.expected_class(e)) << e.what();
      if (!c.text.empty()) {
        EXPECT_EQ(std::string(e.what()), c.text);
      }
      if (!c.text_start.empty()) {
        // rfind with position 0 finds the text only at the very beginning, so this is a test for
        // the prefix; the rest of the message is left open.
        EXPECT_EQ(std::string(e.what()).rfind(c.text_start, 0), 0u) << e.what();
      }
    }
    // Runs even when recovery did not fail, because ADD_FAILURE does not stop the test, so the
    // handle and the simulated failure are cleaned up in either case.
    c.check();
  }
}

}  // namespace
