// Reading and writing rows of the task database: what each stored value reads as, NULL columns,
// lazy loading from the row cursor, change marks and reads without a current row.
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>

#include <memory>
#include <string>
#include <vector>

#include "syncmanager/db/sync_db.h"
#include "syncmanager/db/tests/sync_db_test_support.h"

namespace {

using namespace sync_db_test;
using table_rows = std::vector<std::vector<std::string>>;
using bindings_row = sync::sync_db::record_bindings;
using schedules_row = sync::sync_db::record_schedules;

// Keeps one container open on a new database for the whole test. Values are put in through a
// second, short-lived connection, so what the row classes read was not written by them.
class sync_db_rows : public drive_fixture {
 protected:
  void SetUp() override {
    drive_fixture::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so this one has to stop
    // by itself before opening anything.
    if (HasFatalFailure()) return;
    container_ = std::make_unique<sync::sync_db_locking_container>(folder());
  }
  void TearDown() override {
    // The database is released before the base fixture takes down the folder it was opened in.
    container_.reset();
    drive_fixture::TearDown();
  }
  sync::sync_db& db() { return *container_->db; }
  void raw(const std::string& sql) {
    raw_db connection(db_file());
    exec(connection, sql);
  }

  std::unique_ptr<sync::sync_db_locking_container> container_;
};

// A flag is true only for the number 1: both 2 and -1 read as false, though as integers they keep
// their value. SQLite's integer affinity turns '1' and 1.0 into the integer 1 on storing, whereas
// 'yes' stays a text and reads as 0.
TEST_F(sync_db_rows, stored_values_read_as_their_column_types) {
  struct read_case {
    const char* stored;  // SQL literal put into bindings.enabled and bindings.type
    bool as_bool;
    int as_int;
  };
  const read_case cases[] = {
      {"1", true, 1},      {"0", false, 0},      {"2", false, 2},     {"-1", false, -1},
      {"NULL", false, 0},  {"'1'", true, 1},     {"'yes'", false, 0}, {"1.0", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // Each case inserts rid 1 again, which the primary key would refuse while the old row is
    // there.
    raw("DELETE FROM bindings");
    raw(std::string("INSERT INTO bindings(rid, enabled, type) VALUES(1, ") + c.stored + ", " + c.stored + ")");
    auto result = db().bindings.select({});
    auto it = result.begin();
    ASSERT_FALSE(it.at_end());
    EXPECT_EQ(it->enabled.get(), c.as_bool);
    EXPECT_EQ(it->type.get(), c.as_int);
  }
}

TEST_F(sync_db_rows, week_masks_are_read_from_their_text) {
  struct mask_case {
    const char* stored;
    short value;
  };
  // The ends matter here: -32768 is the lowest 16-bit value, and NULL gives 0 without any
  // conversion error.
  const mask_case cases[] = {{"127", 127}, {"'65'", 65}, {"-32768", -32768}, {"0", 0}, {"NULL", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    raw("DELETE FROM schedules");
    raw(std::string("INSERT INTO schedules(rid, daily_week_mask) VALUES(1, ") + c.stored + ")");
    auto result = db().schedules.select({});
    auto it = result.begin();
    EXPECT_EQ(it->daily_week_mask.get(), c.value);
  }
  // A text that is no 16-bit number fails the read and leaves the column unloaded.
  for (const char* stored : {"'abc'", "''", "40000", "1.5"}) {
    SCOPED_TRACE(stored);
    raw("DELETE FROM schedules");
    raw(std::string("INSERT INTO schedules(rid, daily_week_mask) VALUES(1, ") + stored + ")");
    auto result = db().schedules.select({});
    auto it = result.begin();
    // Selecting and stepping to the row succeed; the conversion happens only in get(). 40000 lies
    // above 32767, 1.5 stays a real number in the integer column, and an empty text is not treated
    // like NULL.
    EXPECT_THROW(it->daily_week_mask.get(), boost::bad_lexical_cast);
    EXPECT_FALSE(it->daily_week_mask.is_loaded());
  }
}

TEST_F(sync_db_rows, null_columns_read_as_zero_but_stay_null_when_written) {
  raw("INSERT INTO bindings(rid) VALUES(4)");
  std::unique_ptr<bindings_row> copy;
  {
    auto result = db().bindings.select({});
    auto it = result.begin();
    EXPECT_EQ(it->enabled.get(), false);
    EXPECT_EQ(it->type.get(), 0);
    EXPECT_EQ(it->last_sync_time.get(), 0);
    EXPECT_EQ(it->custom_name.get(), "");
    // The columns have just been read as 0 or empty text, and still they render as NULL: the value
    // handed out does not replace the stored state.
    EXPECT_EQ(vdb::sqlite::make_field_value(it->custom_name)->render(), "NULL");
    EXPECT_EQ(vdb::sqlite::make_field_value(it->type)->render(), "NULL");
    EXPECT_EQ(vdb::sqlite::make_field_value(it->enabled)->render(), "NULL");
    // Taken before type is set to 3, so the copy still carries the original NULL type.
    copy = std::make_unique<bindings_row>(*it);
    // Changing one column writes that column only.
    it->type.set(3);
  }
  // No update is called in the test: the changed column has reached the file by the time the
  // iterator and the result are gone.
  EXPECT_EQ(all("SELECT type, typeof(enabled), typeof(custom_name), typeof(last_sync_time) FROM bindings"),
            (table_rows{{"3", "null", "null", "null"}}));
  // A copy inserted as a new row keeps its NULL columns NULL, not 0 or empty text.
  copy->rid.set(5);
  db().bindings.insert(*copy);
  EXPECT_EQ(all("SELECT typeof(type), typeof(enabled), typeof(custom_name) FROM bindings WHERE rid = 5"),
            (table_rows{{"null", "null", "null"}}));
}

TEST_F(sync_db_rows, a_new_row_reads_empty_and_renders_null_without_a_cursor) {
  bindings_row fresh;
  EXPECT_EQ(fresh.custom_name.get(), "");
  EXPECT_TRUE(fresh.custom_name.is_null());
  EXPECT_EQ(vdb::sqlite::make_field_value(fresh.custom_name)->render(), "NULL");
  EXPECT_EQ(vdb::sqlite::make_field_value(fresh.upload_cache_max)->render(), "NULL");
  // Reading and rendering must not count as a change.
  EXPECT_FALSE(fresh.is_modified());
}

TEST_F(sync_db_rows, a_loaded_column_keeps_its_value_until_attached_anew) {
  raw("INSERT INTO bindings(rid, custom_name, type) VALUES(1, 'first', 2), (2, 'second', 3)");
  auto cursor = db().bindings.select({}).result()->get_cursor();
  bindings_row row;
  // Binding only attaches the cursor; a column is fetched at its first get().
  row.bind(cursor);
  EXPECT_EQ(row.custom_name.get(), "first");
  cursor->next();
  // Loaded: the cursor is not read again.
  EXPECT_EQ(row.custom_name.get(), "first");
  // Not yet loaded: the current row is read.
  EXPECT_EQ(row.type.get(), 3);
  row.custom_name.set("changed");
  EXPECT_TRUE(row.custom_name.is_modified());
  // Attaching again clears the change mark and reads afresh.
  row.bind(cursor);
  EXPECT_FALSE(row.custom_name.is_modified());
  EXPECT_FALSE(row.is_modified());
  // The changed text is dropped, and the name of the row the cursor stands on now is read.
  EXPECT_EQ(row.custom_name.get(), "second");
}

TEST_F(sync_db_rows, a_read_without_a_current_row_is_out_of_range_and_leaves_the_column_unloaded) {
  raw("INSERT INTO bindings(rid, custom_name) VALUES(1, 'only')");
  auto cursor = db().bindings.select({}).result()->get_cursor();
  bindings_row row;
  row.bind(cursor);
  cursor->next();
  // With a single row one step passes the end, and every read below depends on that.
  ASSERT_TRUE(cursor->at_end());
  try {
    row.custom_name.get();
    ADD_FAILURE() << "a read past the last row must fail";
  } catch (const vdb::sqlite::sqlite_out_of_range_exception& e) {
    EXPECT_STREQ(e.what(), "Out of range");
  }
  EXPECT_FALSE(row.custom_name.is_loaded());
  // Rendering a column that is not loaded reads it from the cursor, so it fails in the same way as
  // get().
  EXPECT_THROW(vdb::sqlite::make_field_value(row.rid), vdb::sqlite::sqlite_out_of_range_exception);
  EXPECT_FALSE(row.rid.is_loaded());
}

TEST_F(sync_db_rows, the_version_row_is_read_through_the_all_rows_result) {
  // Starts from a database the container has just created, so its only row is the one written at
  // creation.
  std::vector<std::string> seen;
  for (auto it = db().version.begin(); it != db().version.end(); ++it) {
    seen.push_back(std::to_string(it->rid.get()) + " " + it->ver.get());
  }
  EXPECT_EQ(seen, std::vector<std::string>{"1 1.7.31.2"});
  // A second walk runs the kept query again.
  seen.clear();
  for (auto it = db().version.begin(); it != db().version.end(); ++it) seen.push_back(it->ver.get());
  EXPECT_EQ(seen, std::vector<std::string>{"1.7.31.2"});
}

}  // namespace
