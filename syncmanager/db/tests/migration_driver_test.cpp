// The migration driver over real files: which steps run for a stored version, the version checks,
// leftover XML files, column tests and additions, and a step that fails part-way.
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "syncmanager/db/migration_driver.h"
#include "syncmanager/db/sync_db.h"
#include "syncmanager/db/sync_exceptions.h"
#include "syncmanager/db/tests/sync_db_test_support.h"
#include "syncmanager/shared/sql_builders.h"
#include "utils/exceptions.h"

namespace {

using namespace sync_db_test;
namespace migrator = sync::migrator;
using table_rows = std::vector<std::vector<std::string>>;

// Each test writes a real database file, runs the chain over it and reads the result back with raw
// SQL. The steps are mostly recorders, so a test sees which steps the driver picks without any
// schema change mixed in.
class migration : public drive_fixture {
 protected:
  // An old file: the version table with the given row and a bindings table of two columns.
  void write_old_file(const std::string& version_row) {
    // Tests call this in a loop, and CREATE TABLE would fail on a file that still has its tables
    // from the previous case.
    std::filesystem::remove(db_file());
    raw_db db(db_file());
    exec(db, "CREATE TABLE version (rid INTEGER, ver TEXT, CONSTRAINT primary_key PRIMARY KEY (rid))");
    if (!version_row.empty()) exec(db, "INSERT INTO version VALUES" + version_row);
    exec(db, "CREATE TABLE bindings (rid INTEGER, enabled INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid))");
  }
  // A chain of the real versions whose steps only note that they ran.
  std::vector<migrator::step> recording_chain(std::vector<std::string>& ran) {
    std::vector<migrator::step> chain;
    for (const auto& version : migrator::chain_versions()) {
      // The version is copied into the lambda, but the list is held by reference, so the caller's
      // vector must outlive the chain.
      chain.push_back({version, [&ran, version](const boost::shared_ptr<sync::sync_db>&) { ran.push_back(version); }});
    }
    return chain;
  }
  std::vector<std::string> versions_from(const std::string& first) {
    const auto& all_versions = migrator::chain_versions();
    // A version that is not in the chain gives an empty list, the same as expecting no step at
    // all.
    auto it = std::find(all_versions.begin(), all_versions.end(), first);
    return std::vector<std::string>(it, all_versions.end());
  }
};

TEST_F(migration, the_stored_version_decides_which_steps_run) {
  struct version_case {
    const char* stored;
    std::string first_step;  // empty: none runs
  };
  const version_case cases[] = {
      {"1.5.0.2", "1.5.0.3"},   {"1.5.0.3", "1.5.0.5"},   {"1.7.3.9", "1.7.3.14"}, {"1.7.4.3", "1.7.4.20"},
      {"1.7.16.1", "1.7.16.2"}, {"1.7.16.0", "1.7.16.2"}, {"1.7.22.10", "1.7.30.0"}, {"1.7.30.0", ""},
      {"1.7.31.2", ""},         {"2.0.0.0", ""},          {"1.10.0.0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    write_old_file(std::string("(1, '") + c.stored + "')");
    // The raw bytes are kept so that a run without steps can be shown to leave the whole file
    // alone, not just its version row.
    const std::string before = qm_test::read_file(db_file());
    std::vector<std::string> ran;
    migrator::run_chain(folder(), recording_chain(ran));
    if (c.first_step.empty()) {
      EXPECT_TRUE(ran.empty());
      EXPECT_EQ(qm_test::read_file(db_file()), before);
    } else {
      EXPECT_EQ(ran, versions_from(c.first_step));
      // The recorders never touch the version row, so this value was written by the driver itself,
      // and it is the last step's version whichever step came first.
      EXPECT_EQ(all("SELECT ver FROM version WHERE rid = 1"), (table_rows{{"1.7.30.0"}}));
    }
  }
}

TEST_F(migration, the_chain_is_the_twenty_three_steps_in_order) {
  const auto& versions = migrator::chain_versions();
  ASSERT_EQ(versions.size(), 23u);
  EXPECT_EQ(versions.front(), "1.5.0.3");
  EXPECT_EQ(versions.back(), "1.7.30.0");
  // Each version must be strictly older than its successor, which rules out duplicates as well as
  // a wrong order.
  for (std::size_t i = 1; i < versions.size(); ++i) {
    EXPECT_TRUE(migrator::is_older(migrator::parse_version(versions[i - 1]), migrator::parse_version(versions[i])))
        << versions[i - 1] << " before " << versions[i];
  }
}

TEST_F(migration, unusable_version_rows_are_refused_before_any_step) {
  struct row_case {
    std::string row;  // empty: no row at all
    std::string text;
  };
  // With a row at rid 1, text that is not exactly four groups of digits joined by dots gets the
  // format message, and so does NULL. Without a row at rid 1 the record counts as corrupted, even
  // when another rid holds a usable version.
  const row_case cases[] = {
      {"(1, '1.7.30')", "Incorrect database version format"},
      {"(1, ' 1.7.30.0')", "Incorrect database version format"},
      {"(1, '1.7.30.0 ')", "Incorrect database version format"},
      {"(1, '1.7.30.0.1')", "Incorrect database version format"},
      {"(1, 'a1.7.30.0')", "Incorrect database version format"},
      {"(1, '1.-7.30.0')", "Incorrect database version format"},
      {"(1, '')", "Incorrect database version format"},
      {"(1, NULL)", "Incorrect database version format"},
      {"", "Database version record corrupted"},
      {"(2, '1.5.0.3')", "Database version record corrupted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    write_old_file(c.row);
    std::vector<std::string> ran;
    // The message matters as well as the type, hence the catch block in place of EXPECT_THROW. An
    // exception of another type leaves the test body and fails the test.
    try {
      migrator::run_chain(folder(), recording_chain(ran));
      ADD_FAILURE() << "the version row must be refused";
    } catch (const sync::db_migration_exception& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
    EXPECT_TRUE(ran.empty());
  }
  // This text has the right shape, but 99999999999 does not fit a 32-bit integer. The failure
  // therefore comes from the number conversion and not as a db_migration_exception.
  write_old_file("(1, '1.99999999999.0.0')");
  std::vector<std::string> ran;
  EXPECT_THROW(migrator::run_chain(folder(), recording_chain(ran)), boost::bad_lexical_cast);
  EXPECT_TRUE(ran.empty());
}

// SQLite normally creates a missing file when it is opened, so the absence of the file afterwards
// is checked along with the empty step list.
TEST_F(migration, a_folder_without_a_database_gets_none) {
  std::vector<std::string> ran;
  migrator::run_chain(folder(), recording_chain(ran));
  EXPECT_TRUE(ran.empty());
  EXPECT_FALSE(present("data/sync_db.db3"));
}

// A process killed between SQLite making the file and making its tables leaves an empty file; the
// next start must not fail on it for ever, nor take a file holding tasks for such a one.
TEST_F(migration, a_file_whose_creation_was_cut_short_gets_the_current_layout) {
  make_folder("data");
  write("data/sync_db.db3", "");
  ASSERT_EQ(std::filesystem::file_size(db_file()), 0u);
  std::vector<std::string> ran;
  migrator::run_chain(folder(), recording_chain(ran));
  EXPECT_TRUE(ran.empty());
  { sync::sync_db_locking_container container(folder()); }
  // The container above lives only within its braces, so it is gone before these queries read the
  // file. The version is already the current one although no step ran.
  EXPECT_EQ(all("SELECT rid, ver FROM version"), (table_rows{{"1", sync::sync_db_current_version}}));
  EXPECT_EQ(all("SELECT COUNT(*) FROM bindings"), (table_rows{{"0"}}));

  // A file with its tasks table but no version table is damaged, not new.
  std::filesystem::remove(db_file());
  {
    raw_db db(db_file());
    exec(db, "CREATE TABLE bindings (rid INTEGER, enabled INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid))");
    exec(db, "INSERT INTO bindings VALUES (7, 1)");
  }
  // The kind of exception is left open here. What counts is that the run fails, no step starts and
  // task 7 is still in the table.
  EXPECT_ANY_THROW(migrator::run_chain(folder(), recording_chain(ran)));
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(all("SELECT rid FROM bindings"), (table_rows{{"7"}}));
}

TEST_F(migration, leftover_xml_files_go_first) {
  // The names probe the edges of the match: bindings.xml and a.xml.bak go, while the upper-case
  // A.XML, a.xml.tmp and the bare name xml stay. The folder old.xml goes with its contents, but
  // sub is not searched, so sub/notes.xml survives. There is no database here, so the clean-up
  // does not depend on one.
  for (const char* name : {"bindings.xml", "a.xml.bak", "A.XML", "a.xml.tmp", "abc", "x.db3", "xml"}) write(std::string("data/") + name);
  make_folder("data/old.xml/inner");
  write("data/old.xml/inner/file.txt");
  make_folder("data/sub");
  write("data/sub/notes.xml");
  std::vector<std::string> ran;
  migrator::run_chain(folder(), recording_chain(ran));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(host("data"))) {
    left.push_back(std::filesystem::relative(entry.path(), host("data")).string());
  }
  // Directory iteration has no fixed order. Sorting by bytes puts the upper-case A.XML first in
  // the expected list.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"A.XML", "a.xml.tmp", "abc", "sub", "sub/notes.xml", "x.db3", "xml"}));
}

TEST_F(migration, a_folder_that_cannot_be_listed_stops_the_migration) {
  try {
    migrator::remove_legacy_xml_files(L"S:\\missing");
    ADD_FAILURE() << "a missing folder must fail";
  } catch (const utils::utils_exception& e) {
    // Calling rfind with position 0 tests for a prefix only, so the rest of the message may vary.
    EXPECT_EQ(std::string(e.what()).rfind("Find first file", 0), 0u) << e.what();
  }
}

TEST_F(migration, columns_are_tested_by_exact_name_and_added_with_their_types) {
  write_old_file("(1, '1.5.0.2')");
  auto db = boost::make_shared<sync::sync_db>(folder(), false, false);
  EXPECT_TRUE(migrator::column_exists(db, "bindings", "enabled"));
  // SQLite itself ignores case in column names, but this test is exact, so callers must spell a
  // column as it was created. An unknown table answers false and does not throw.
  EXPECT_FALSE(migrator::column_exists(db, "bindings", "Enabled"));
  EXPECT_FALSE(migrator::column_exists(db, "bindings", "enable"));
  EXPECT_FALSE(migrator::column_exists(db, "missing", "enabled"));

  struct added_case {
    const char* column;
    boost::shared_ptr<vdb::sql_field_type_base> type;
    const char* type_text;
  };
  // The four integral types, bool among them, all render as INTEGER, and only the string type
  // gives TEXT.
  const added_case cases[] = {
      {"last_sync_time", vdb::sqlite::make_field_type<long long>(), "INTEGER"},
      {"custom_name", vdb::sqlite::make_field_type<std::string>(), "TEXT"},
      {"hidden", vdb::sqlite::make_field_type<bool>(), "INTEGER"},
      {"flags", vdb::sqlite::make_field_type<int>(), "INTEGER"},
      {"daily_week_mask", vdb::sqlite::make_field_type<short>(), "INTEGER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(c.type->render(), c.type_text);
    migrator::add_column(db, "bindings", c.column, c.type);
    EXPECT_TRUE(migrator::column_exists(db, "bindings", c.column));
  }
  db.reset();
  // SQLite edits the stored CREATE text when a column is added: new columns follow the last
  // existing one in call order, ahead of the table constraint.
  EXPECT_EQ(all("SELECT sql FROM sqlite_master WHERE name = 'bindings'")[0][0],
            "CREATE TABLE bindings (rid INTEGER, enabled INTEGER, last_sync_time INTEGER, custom_name TEXT, hidden "
            "INTEGER, flags INTEGER, daily_week_mask INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid))");
}

TEST_F(migration, a_step_that_fails_part_way_leaves_nothing_and_runs_again) {
  write_old_file("(1, '1.7.22.2')");
  {
    raw_db db(db_file());
    exec(db, "INSERT INTO bindings VALUES(1, 1)");
    // Refuses the step's last statement once, as a full disk would.
    exec(db, "CREATE TABLE fail_once (armed INTEGER)");
    exec(db, "INSERT INTO fail_once VALUES(1)");
    // The trigger fires only for updates that set enabled. The step's new column and its update of
    // flags therefore succeed first, which leaves real work to undo when the last statement is
    // refused.
    exec(db, "CREATE TRIGGER refuse BEFORE UPDATE OF enabled ON bindings WHEN (SELECT armed FROM fail_once) = 1 "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  std::vector<std::string> ran;
  auto chain = recording_chain(ran);
  // Only the last step is replaced. It notes its own run, so the list still shows whether it
  // started.
  chain.back().update_schema = [&ran](const boost::shared_ptr<sync::sync_db>& db) {
    ran.push_back("1.7.30.0");
    migrator::add_column(db, "bindings", "flags", vdb::sqlite::make_field_type<int>());
    db->execute(vdb::sqlite::make_query_update(
        vdb::sqlite::make_table_name("bindings"),
        vdb::sqlite::make_set(vdb::sqlite::make_field_name("flags"), vdb::sqlite::make_value(0x100)),
        vdb::sqlite::make_where(vdb::sqlite::make_equal(vdb::sqlite::make_field_name("rid"), vdb::sqlite::make_value(1)))));
    db->execute(vdb::sqlite::make_query_update(
        vdb::sqlite::make_table_name("bindings"),
        vdb::sqlite::make_set(vdb::sqlite::make_field_name("enabled"), vdb::sqlite::make_value(0)),
        vdb::sqlite::make_where(vdb::sqlite::make_equal(vdb::sqlite::make_field_name("rid"), vdb::sqlite::make_value(1)))));
  };
  // RAISE(ABORT) reports a constraint error in SQLite, which arrives here as constraint_exception.
  EXPECT_THROW(migrator::run_chain(folder(), chain), vdb::constraint_exception);
  EXPECT_EQ(all("SELECT ver FROM version"), (table_rows{{"1.7.22.2"}}));
  // Selecting every column shows that the added flags column is gone too: one value more in the
  // row would mean that the schema change had outlived the failure.
  EXPECT_EQ(all("SELECT * FROM bindings"), (table_rows{{"1", "1"}}));

  {
    raw_db db(db_file());
    exec(db, "UPDATE fail_once SET armed = 0");
  }
  // The failed attempt has already noted itself, so the list is emptied to count the second run
  // alone.
  ran.clear();
  migrator::run_chain(folder(), chain);
  EXPECT_EQ(ran, std::vector<std::string>{"1.7.30.0"});
  EXPECT_EQ(all("SELECT ver FROM version"), (table_rows{{"1.7.30.0"}}));
  // 0x100 reads back as 256. Adding flags again would fail if the first attempt had left the
  // column behind.
  EXPECT_EQ(all("SELECT rid, enabled, flags FROM bindings"), (table_rows{{"1", "0", "256"}}));
}

}  // namespace
