// The health check of real SQLite files (sound, damaged, foreign, busy), untyped row iteration, and
// the restore of a database file from its backup copy on a temporary drive with its recycle bin.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/db/tests/node_helpers.h"
#include "client/db/tests/test_support.h"
#include "client/db/vdb/exceptions.h"
#include "client/db/vdb/sqlite_database.h"
#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/files/file_handle.h"
#include "platform/files/recycle_bin.h"
#include "platform/tests/files_test_support.h"
#include "syncmanager/shared/database_maintenance.h"
#include "syncmanager/shared/tests/recycle_drive_fixture.h"
#include "utils/exceptions.h"

namespace {

namespace fs = std::filesystem;
using namespace vdb;
using namespace vdb::sqlite;
using vdb_test::clobber_page;
using vdb_test::exec;

using vdb_test::sql;

// A database of one table spread over many pages of 1024 bytes.
void write_sound_database(const std::string& host_path) {
  sqlite3* db = nullptr;
  // A failed ASSERT leaves only this helper, not the test that called it, so the caller would
  // carry on without a usable file.
  ASSERT_EQ(sqlite3_open(host_path.c_str(), &db), SQLITE_OK);
  // The page size has to be set before the first table is created, as SQLite fixes it when it
  // first writes the database.
  exec(db, "PRAGMA page_size=1024");
  exec(db, "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)");
  // The index gives the integrity check a second structure to compare with the table's rows.
  exec(db, "CREATE INDEX items_name ON items(name)");
  // Counts i from 1 to 400. Each name has 12 + 5 + 12 = 29 characters, so the names alone take
  // 11,600 bytes, over 11 pages, and the index stores them again. Pages 2, 3 and 5 are therefore
  // in use when the damage test overwrites them.
  exec(db,
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
           "INSERT INTO items SELECT i, printf('item number %05d of the list', i) FROM n");
  sqlite3_close(db);
}

class integrity : public TempFolder {
 protected:
  std::wstring folder() const { return fs::path(host_).wstring(); }
  // Takes the name without its ending: the tests write "sound.db3" and open "sound".
  boost::shared_ptr<sqlite_database> open(const std::string& name) {
    return boost::make_shared<sqlite_database>(folder(), name, false);
  }
};

TEST_F(integrity, a_sound_file_passes) {
  write_sound_database(host("sound.db3"));
  auto connection = open("sound");
  EXPECT_TRUE(integrity_check(*connection));
  // The check changes nothing and can run again.
  EXPECT_TRUE(integrity_check(*connection));
}

TEST_F(integrity, a_file_with_a_clobbered_page_fails) {
  // Each page number gets a file of its own, so one kind of damage cannot hide the effect of
  // another.
  for (int page : {2, 3, 5}) {
    SCOPED_TRACE(page);
    const std::string name = "damaged" + std::to_string(page);
    write_sound_database(host(name + ".db3"));
    clobber_page(host(name + ".db3"), page, 1024);
    auto connection = open(name);
    // Depending on the page, SQLite may list the damage as rows or give up with an error.
    // integrity_check has to turn both into false.
    EXPECT_FALSE(integrity_check(*connection));
  }
}

TEST_F(integrity, a_file_that_is_no_database_fails_without_throwing) {
  // The file must have content: SQLite takes a file of zero bytes for a new, empty database, and
  // that would pass.
  qm_test::write_file(host("text.db3"), std::string(4096, 'x'));
  auto connection = open("text");
  EXPECT_FALSE(integrity_check(*connection));
}

TEST_F(integrity, other_sqlite_failures_pass_to_the_caller) {
  write_sound_database(host("busy.db3"));
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(host("busy.db3").c_str(), &holder), SQLITE_OK);
  // An exclusive transaction in SQLite's default journal mode keeps other connections from reading
  // too, so the check cannot even start on the file.
  exec(holder, "BEGIN EXCLUSIVE");
  exec(holder, "INSERT INTO items(name) VALUES('held')");
  auto connection = open("busy");
  try {
    integrity_check(*connection);
    ADD_FAILURE() << "a locked database must not pass or fail the check";
  } catch (const sqlite_error_exception& e) {
    // The low byte is the primary result code. An extended code such as SQLITE_BUSY_RECOVERY, 261,
    // gives 261 & 0xff = 5, which is SQLITE_BUSY.
    EXPECT_EQ(e.code & 0xff, SQLITE_BUSY);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(std::string(e.what()).rfind("Database error: ", 0), 0u) << e.what();
  }
  exec(holder, "ROLLBACK");
  sqlite3_close(holder);
  // The same connection is used again, which shows that the failed attempt left it in working
  // order and that only the lock stood in the way.
  EXPECT_TRUE(integrity_check(*connection));
}

TEST_F(integrity, only_one_row_reading_exactly_ok_is_sound) {
  struct answer_case {
    const char* query;
    bool sound;
  };
  // The cases separate the two conditions. Wrong case, a trailing space, a longer word, empty text
  // and NULL fail on the text; no row and two rows fail on the count, even when both rows read
  // "ok".
  const answer_case cases[] = {
      {"SELECT 'ok'", true},
      {"SELECT 'OK'", false},
      {"SELECT 'Ok'", false},
      {"SELECT 'ok '", false},
      {"SELECT 'okay'", false},
      {"SELECT ''", false},
      {"SELECT NULL", false},
      {"SELECT 'ok' WHERE 0", false},
      {"SELECT 'ok' UNION ALL SELECT 'ok'", false},
      {"SELECT 'row 2 missing from index' UNION ALL SELECT 'ok'", false},
  };
  // A database in memory is enough here, as the queries bring their own rows and need no table.
  auto connection = boost::make_shared<sqlite_database>(std::wstring(), "memory", true);
  for (const answer_case& c : cases) {
    SCOPED_TRACE(c.query);
    auto answer = connection->execute(sql(c.query));
    EXPECT_EQ(is_single_ok_row(*answer), c.sound);
  }
}

// ---- untyped rows --------------------------------------------------------------------------------

TEST(untyped_rows, a_result_without_rows_is_at_its_end_at_once) {
  auto connection = boost::make_shared<sqlite_database>(std::wstring(), "memory", true);
  query_result empty(connection, connection->execute(sql("SELECT 1 WHERE 0")));
  auto it = empty.begin();
  EXPECT_TRUE(it.at_end());
  EXPECT_TRUE(it == empty.end());
  int items = 0;
  // Goes through the loop form that callers use, in which the comparison with end() must stop it
  // before the first pass.
  for (auto row = empty.begin(); row != empty.end(); ++row) ++items;
  EXPECT_EQ(items, 0);
}

TEST(untyped_rows, an_item_is_kept_until_the_position_moves_on) {
  auto connection = boost::make_shared<sqlite_database>(std::wstring(), "memory", true);
  query_result rows(connection, connection->execute(sql("SELECT 10 UNION ALL SELECT 20 UNION ALL SELECT 30")));
  auto it = rows.begin();
  auto first = it.get_item();
  // Asking twice without moving gives the same item, not a new one for each call.
  EXPECT_EQ(it.get_item(), first);
  EXPECT_EQ(first->cursor->get_int(0), 10);
  ++it;
  auto second = it.get_item();
  EXPECT_NE(second, first);
  // Items are distinct but share one cursor, and the cursor moves. After ++it, first->cursor also
  // stands on the row with 20, so a value needed later must be read before moving on.
  EXPECT_EQ(second->cursor, first->cursor);
  EXPECT_EQ(second->cursor->get_int(0), 20);
  ++it;
  EXPECT_EQ(it.get_item()->cursor->get_int(0), 30);
  ++it;
  EXPECT_TRUE(it == rows.end());
  // At the end get_item still returns an item; the exception comes from reading a column through
  // its cursor.
  EXPECT_THROW(it.get_item()->cursor->get_int(0), sqlite_out_of_range_exception);
  // A second pass runs the query again from its start.
  std::vector<int> again;
  for (auto row = rows.begin(); row != rows.end(); ++row) again.push_back(row.get_item()->cursor->get_int(0));
  EXPECT_EQ(again, (std::vector<int>{10, 20, 30}));
}

TEST(untyped_rows, a_position_outlives_its_result_and_connection_handle) {
  // Starts on a cursor without a query, just so that the variable exists outside the block and can
  // be assigned inside it.
  query_result::iterator it(boost::make_shared<sqlite_query_result_cursor>());
  {
    auto connection = boost::make_shared<sqlite_database>(std::wstring(), "memory", true);
    query_result rows(connection, connection->execute(sql("SELECT 'a' UNION ALL SELECT 'b'")));
    // When the block ends, the result and the local connection pointer are gone. The position
    // alone has to keep alive whatever it needs to read and step.
    it = rows.begin();
  }
  EXPECT_EQ(it.get_item()->cursor->get_string(0), "a");
  ++it;
  EXPECT_EQ(it.get_item()->cursor->get_string(0), "b");
}

// ---- backup restore ------------------------------------------------------------------------------

class restore : public recycle_drive_fixture {
 protected:
  // Runs the operation and demands an exception of type E with exactly the given text. The handler
  // for E comes first, since the general one would otherwise take it. A different standard
  // exception is reported with its message instead of ending the test.
  template <class E>
  void expect_failure(const std::function<void()>& operation, const std::string& text) {
    try {
      operation();
      ADD_FAILURE() << "expected \"" << text << "\"";
    } catch (const E& e) {
      EXPECT_EQ(std::string(e.what()), text);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "wrong exception: " << e.what();
    }
  }
};

TEST_F(restore, moves_the_backup_or_recycles_the_database) {
  struct restore_case {
    const char* label;
    const char* backup;    // nullptr: none
    const char* database;  // nullptr: none
    const char* restored;  // what sync_db.db3 holds afterwards; nullptr: gone
    const char* recycled;  // what went to the recycle bin; nullptr: nothing
  };
  // The case with neither file is missing because it throws; it has a test of its own below.
  const restore_case cases[] = {
      {"backup over a database", "backup", "broken", "backup", nullptr},
      {"backup without a database", "backup", nullptr, "backup", nullptr},
      {"database without a backup", nullptr, "broken", nullptr, "broken"},
  };
  for (const restore_case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both folders are emptied for each case, so a file left by the previous one can neither act
    // as a backup nor be counted as recycled.
    fs::remove_all(host("data"));
    fs::remove_all(host("bin"));
    make_folder("data");
    make_folder("bin");
    if (c.backup) write("data/sync_db.bak", c.backup);
    if (c.database) write("data/sync_db.db3", c.database);
    // A bystander in the same folder, to show that only files of the given name are touched.
    write("data/other.db3", "other");

    // S: is the fixture's temporary drive, so S:\data is the folder that write and read address as
    // "data".
    restore_database_backup(win::path(L"S:\\data"), "sync_db");

    // Holds for every case: the backup was either moved away or never there.
    EXPECT_FALSE(present("data/sync_db.bak"));
    if (c.restored) {
      EXPECT_EQ(read("data/sync_db.db3"), c.restored);
    } else {
      EXPECT_FALSE(present("data/sync_db.db3"));
    }
    // In the first case the bin must stay empty although "broken" is gone: a replaced database is
    // overwritten by the move, not recycled.
    EXPECT_EQ(recycled(), c.recycled ? std::vector<std::string>{c.recycled} : std::vector<std::string>{});
    EXPECT_EQ(read("data/other.db3"), "other");
  }
}

TEST_F(restore, a_second_restore_without_a_new_backup_recycles_the_restored_file) {
  write("data/sync_db.bak", "backup");
  write("data/sync_db.db3", "broken");
  restore_database_backup(win::path(L"S:\\data"), "sync_db");
  EXPECT_EQ(read("data/sync_db.db3"), "backup");
  // The first call used up the backup, so this one takes the branch without a backup and sends the
  // restored content to the bin. One backup serves one restore.
  restore_database_backup(win::path(L"S:\\data"), "sync_db");
  EXPECT_FALSE(present("data/sync_db.db3"));
  EXPECT_EQ(recycled(), std::vector<std::string>{"backup"});
}

TEST_F(restore, neither_file_is_an_item_not_found) {
  expect_failure<utils::item_not_found_exception>(
      [] { restore_database_backup(win::path(L"S:\\data"), "sync_db"); }, "item not found");
}

TEST_F(restore, an_empty_folder_does_nothing) {
  write("data/sync_db.bak", "backup");
  write("data/sync_db.db3", "broken");
  // Only the folder is empty; the name matches real files, so their survival shows that the early
  // return came before any file operation.
  restore_database_backup(win::path(), "sync_db");
  EXPECT_EQ(read("data/sync_db.bak"), "backup");
  EXPECT_EQ(read("data/sync_db.db3"), "broken");
  EXPECT_TRUE(recycled().empty());
}

TEST_F(restore, refused_recycling_keeps_the_database) {
  struct refusal_case {
    DWORD code;
    const char* text;
  };
  // A cancelled operation has its own text, while the other two codes share the general one.
  const refusal_case cases[] = {
      {ERROR_CANCELLED, "Operation cancelled by user: call returned error"},
      {ERROR_ACCESS_DENIED, "Placing file system object to the recycle bin failed: call returned error"},
      {ERROR_SHARING_VIOLATION, "Placing file system object to the recycle bin failed: call returned error"},
  };
  // Written once, before the loop: each refusal must leave the file in place, and the next round
  // relies on it.
  write("data/sync_db.db3", "broken");
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.code);
    win::set_recycle_bin_failure(c.code);
    expect_failure<utils::system_error_exception>(
        [] { restore_database_backup(win::path(L"S:\\data"), "sync_db"); }, c.text);
    // Clears the simulated failure so that it does not outlast its round.
    win::set_recycle_bin_failure(0);
    EXPECT_EQ(read("data/sync_db.db3"), "broken");
    EXPECT_TRUE(recycled().empty());
  }
}

TEST_F(restore, a_refused_move_reports_it_and_keeps_both_files) {
  write("data/sync_db.bak", "backup");
  write("data/sync_db.db3", "broken");
  // A share mode of 0 lets no one else open the file while the handle lives, which makes Windows
  // refuse to replace it.
  HANDLE held = CreateFileW(L"S:\\data\\sync_db.db3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  try {
    restore_database_backup(win::path(L"S:\\data"), "sync_db");
    ADD_FAILURE() << "the move must be refused";
  } catch (const utils::utils_exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Move file", 0), 0u) << e.what();
  }
  // Closed before the contents are compared, as the exclusive handle could block reading the file
  // as well.
  CloseHandle(held);
  EXPECT_EQ(read("data/sync_db.bak"), "backup");
  EXPECT_EQ(read("data/sync_db.db3"), "broken");
}

TEST_F(restore, a_restored_backup_opens_as_the_database) {
  // A real database under the backup's name, so the restore has to deliver a file that SQLite can
  // open, not just matching bytes.
  write_sound_database(host("data/sync_db.bak"));
  write("data/sync_db.db3", "garbage that is no database at all, long enough to be read as a header.....");
  restore_database_backup(win::path(L"S:\\data"), "sync_db");
  // Opened only after the restore, so that no connection holds the file while it is being
  // replaced.
  auto connection = boost::make_shared<sqlite_database>(L"S:\\data", "sync_db", false);
  EXPECT_TRUE(integrity_check(*connection));
  query_result count(connection, connection->execute(sql("SELECT COUNT(*) FROM items")));
  // The 400 rows are those from write_sound_database, which shows that the data came from the
  // backup and not from a new, empty database.
  EXPECT_EQ(count.begin().get_item()->cursor->get_int(0), 400);
}

}  // namespace
