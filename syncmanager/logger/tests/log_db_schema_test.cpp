// The task log schema: its CREATE statements byte for byte, how each column type is stored and read
// back, which texts compare without case, the keys, and reopening an existing file.
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>

#include <string>
#include <vector>

#include "client/db/tests/node_helpers.h"
#include "syncmanager/logger/log_db.h"
#include "syncmanager/logger/tests/log_test_support.h"

namespace {

using namespace log_test;
using db_type = sync::SyncLoggerLogDb_db;

// Prepares the folder that the log files go into. The tests write through the typed schema object
// and look at the same file with plain SQL, or the other way round, so neither side is checked
// only against itself.
class log_schema : public settings_drive {
 protected:
  void SetUp() override {
    settings_drive::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the setup would go on without its drive.
    if (HasFatalFailure()) return;
    make_folder("settings");
  }
  // The default stem task_log_s belongs to the "s" that the tests pass to query, run and log_file.
  // The file stays open as long as the returned object is held.
  boost::shared_ptr<db_type> open(const std::string& stem = "task_log_s") {
    return boost::make_shared<db_type>(L"L:\\settings", stem);
  }
};

TEST_F(log_schema, the_create_statements_are_the_six_definitions_in_table_order) {
  // The object has to be built first, because its construction declares the tables that the loop
  // walks through.
  auto db = open();
  std::vector<std::string> rendered;
  for (const auto& table : db_type::tables()) {
    auto create = vdb::sqlite::make_query_create_table_if_not_exists(table->get_signature());
    vdb::sql_variable_list variables;
    rendered.push_back(create->render_bound(variables));
    // Nothing may be left as a bound variable: the statement text must be complete in itself.
    EXPECT_TRUE(variables.empty());
  }
  std::vector<std::string> expected;
  for (const auto& definition : layout()) expected.push_back("CREATE TABLE IF NOT EXISTS " + definition);
  EXPECT_EQ(rendered, expected);

  table_rows stored;
  // SQLite keeps the statement in sqlite_master without IF NOT EXISTS, so the stored text differs
  // from the executed one by just that. The table name is the definition up to its first space.
  for (const auto& definition : layout()) stored.push_back({definition.substr(0, definition.find(' ')), "CREATE TABLE " + definition});
  EXPECT_EQ(query("s", "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid"), stored);
  // The indexes SQLite makes by itself for UNIQUE and PRIMARY KEY constraints have a null sql
  // column. Leaving them out, the count of 0 shows that no index is created by a statement of its
  // own.
  EXPECT_EQ(query("s", "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
            (table_rows{{"0"}}));
  // The schema object itself writes no rows: those come from the opener.
  for (const char* table : {"version", "settings", "binding_sessions", "filters", "schedules", "records"}) {
    EXPECT_EQ(query("s", std::string("SELECT COUNT(*) FROM ") + table), (table_rows{{"0"}})) << table;
  }
}

TEST_F(log_schema, the_all_rows_query_selects_every_column_in_order) {
  auto db = open();
  // Attached after opening, so the statements that build the schema are not in the trace. Calling
  // begin() is enough to run the query.
  vdb_test::statement_trace trace(db->connection()->native_handle());
  { auto first = db->version.begin(); }
  { auto first = db->settings.begin(); }
  EXPECT_EQ(trace.starting_with("SELECT"),
            (std::vector<std::string>{"SELECT rid, ver FROM version", "SELECT rid, parameter, value_ll FROM settings"}));
}

TEST_F(log_schema, reopening_changes_neither_tables_nor_rows) {
  {
    auto db = open();
    db_type::record_records row;
    row.description.set("kept");
    db->records.insert(row);
  }
  // Read after the block above has closed the database, so the bytes are those of a finished file.
  const std::string before = qm_test::read_file(log_file("s"));
  {
    auto db = open();
    auto all = db->records.select({});
    auto it = all.begin();
    ASSERT_TRUE(it != all.end());
    EXPECT_EQ(it->description.get(), "kept");
  }
  // Comparing the bytes is stricter than comparing rows: even a rewrite that left the same content
  // behind could be noticed.
  EXPECT_EQ(qm_test::read_file(log_file("s")), before);
}

TEST_F(log_schema, a_null_rid_gets_one_more_than_the_highest_and_parameters_are_unique) {
  auto db = open();
  // The rid is never set and therefore goes in as NULL. SQLite then picks the number for an
  // INTEGER PRIMARY KEY. The same object can be inserted repeatedly, because an insert does not
  // write the chosen number back into it.
  db_type::record_settings setting;
  for (int parameter : {0, 1, 2}) {
    setting.parameter.set(parameter);
    setting.value_ll.set(parameter * 10);
    db->settings.insert(setting);
  }
  EXPECT_EQ(query("s", "SELECT rid, parameter FROM settings ORDER BY rid"),
            (table_rows{{"1", "0"}, {"2", "1"}, {"3", "2"}}));
  // Parameter 1 is already stored in the second row, so the UNIQUE constraint refuses this one.
  setting.parameter.set(1);
  EXPECT_THROW(db->settings.insert(setting), vdb::constraint_exception);

  // Removing the highest row frees its number. The highest is then 2, so the next row gets 2 + 1 =
  // 3 again. A rid is therefore no lasting identity once rows are deleted.
  run("s", "DELETE FROM settings WHERE rid = 3");
  setting.parameter.set(5);
  db->settings.insert(setting);
  EXPECT_EQ(query("s", "SELECT rid FROM settings WHERE parameter = 5"), (table_rows{{"3"}}));
}

// Reads one column of the first row of a table through the typed layer.
template <class R, class F>
auto read_first(F R::*field, auto& table) {
  // The empty condition selects all rows. The plain auto return type makes the result a copy, so
  // it stays valid after the row and the query are gone.
  auto all = table.select({});
  auto it = all.begin();
  // Fails loudly on an empty table, since a default value could pass for a stored one.
  if (it == all.end()) throw std::runtime_error("no row");
  return ((*it).*field).get();
}

TEST_F(log_schema, bool_columns_read_true_only_for_one) {
  struct bool_case {
    const char* stored;
    bool expected;
  };
  // Unlike a C++ conversion, 2 and -1 are not true here. The quoted '1' reads as true, and NULL
  // reads as false without an error.
  const bool_case cases[] = {{"1", true}, {"0", false}, {"2", false}, {"-1", false}, {"'1'", true}, {"NULL", false}};
  auto db = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // read_first takes whatever row comes first, so the rows of the previous case have to go.
    run("s", "DELETE FROM filters; DELETE FROM binding_sessions; DELETE FROM schedules;");
    run("s", std::string("INSERT INTO filters(rid, enabled, allow) VALUES(1, ") + c.stored + ", " + c.stored + ")");
    run("s", std::string("INSERT INTO binding_sessions(rid, to_quillmere) VALUES(1, ") + c.stored + ")");
    run("s", std::string("INSERT INTO schedules(rid, stop_delayed, on_idle) VALUES(1, ") + c.stored + ", " + c.stored + ")");
    EXPECT_EQ(read_first(&db_type::record_filters::enabled, db->filters), c.expected);
    EXPECT_EQ(read_first(&db_type::record_filters::allow, db->filters), c.expected);
    EXPECT_EQ(read_first(&db_type::record_binding_sessions::to_quillmere, db->binding_sessions), c.expected);
    EXPECT_EQ(read_first(&db_type::record_schedules::stop_delayed, db->schedules), c.expected);
    EXPECT_EQ(read_first(&db_type::record_schedules::on_idle, db->schedules), c.expected);
  }
  // Written through the layer, true is stored as 1 and false as 0.
  run("s", "DELETE FROM filters");
  db_type::record_filters row;
  row.enabled.set(true);
  row.allow.set(false);
  db->filters.insert(row);
  // typeof shows the storage class, which proves that the flag is kept as a number and not as text
  // that merely looks like one.
  EXPECT_EQ(query("s", "SELECT enabled, allow, typeof(enabled) FROM filters"), (table_rows{{"1", "0", "integer"}}));
}

TEST_F(log_schema, week_masks_are_sixteen_bit_numbers) {
  auto db = open();
  // Written through the layer: stored as numbers, read back unchanged.
  for (short mask : {short(127), short(0), short(-32768), short(32767)}) {
    SCOPED_TRACE(mask);
    run("s", "DELETE FROM schedules");
    db_type::record_schedules row;
    row.daily_week_mask.set(mask);
    row.daily_stop_week_mask.set(mask);
    db->schedules.insert(row);
    EXPECT_EQ(query("s", "SELECT typeof(daily_week_mask), daily_week_mask FROM schedules"),
              (table_rows{{"integer", std::to_string(mask)}}));
    EXPECT_EQ(read_first(&db_type::record_schedules::daily_week_mask, db->schedules), mask);
    EXPECT_EQ(read_first(&db_type::record_schedules::daily_stop_week_mask, db->schedules), mask);
  }
  struct stored_case {
    const char* stored;
    bool readable;
    bool null;
    short expected;
  };
  // Values put in by plain SQL can be anything. 40000 lies above 32767 and must be refused, not
  // wrapped round to -25536. Text is accepted if it is wholly a number, so '-5' reads as -5 while
  // '7x' fails. NULL is readable and gives 0, and only is_null tells it from a stored 0.
  const stored_case cases[] = {
      {"127", true, false, 127}, {"40000", false, false, 0}, {"-40000", false, false, 0},
      {"'7x'", false, false, 0}, {"NULL", true, true, 0},     {"'-5'", true, false, -5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    run("s", "DELETE FROM schedules");
    run("s", std::string("INSERT INTO schedules(rid, daily_week_mask) VALUES(1, ") + c.stored + ")");
    auto all = db->schedules.select({});
    auto it = all.begin();
    ASSERT_TRUE(it != all.end());
    if (!c.readable) {
      // The row itself can still be fetched, and the error appears only when this field is read.
      // One bad mask thus does not keep the row from being found.
      EXPECT_THROW(it->daily_week_mask.get(), boost::bad_lexical_cast);
      continue;
    }
    EXPECT_EQ(it->daily_week_mask.is_null(), c.null);
    EXPECT_EQ(it->daily_week_mask.get(), c.expected);
  }
}

// Texts that compare without case are the paths and the task name. For versions, ids, patterns and
// descriptions, case counts.
TEST_F(log_schema, only_the_path_and_name_texts_compare_without_case) {
  struct text_column {
    const char* table;
    const char* column;
    bool nocase;
  };
  const text_column columns[] = {
      {"version", "ver", false},
      {"binding_sessions", "app_version", false},
      {"binding_sessions", "orig_binding_id", false},
      {"binding_sessions", "source", true},
      {"binding_sessions", "destination", true},
      {"binding_sessions", "name", true},
      {"filters", "regexp", false},
      {"records", "relative_path", true},
      {"records", "description", false},
  };
  auto db = open();
  for (const auto& c : columns) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    const std::string table = c.table, column = c.column;
    // The two spellings differ only in ASCII letters, as does the one searched for. SQLite's
    // NOCASE folds just A to Z, so the umlaut is written alike everywhere.
    run("s", "INSERT INTO " + table + "(rid, " + column + ") VALUES(100, 'Docs\\Tax Ä'), (101, 'docs\\tax Ä')");
    EXPECT_EQ(query("s", "SELECT COUNT(*) FROM " + table + " WHERE " + column + " = 'DOCS\\TAX Ä'"),
              (table_rows{{c.nocase ? "2" : "0"}}));
    run("s", "DELETE FROM " + table + " WHERE rid >= 100");
    // Letters of either case sort together only where case does not count.
    run("s", "INSERT INTO " + table + "(rid, " + column + ") VALUES(110, 'b'), (111, 'A'), (112, 'C')");
    // Byte order puts capitals first, giving A, C, b and thus rows 111, 112, 110. Without case the
    // order is A, b, C, giving 111, 110, 112.
    EXPECT_EQ(query("s", "SELECT rid FROM " + table + " WHERE rid >= 100 ORDER BY " + column),
              c.nocase ? (table_rows{{"111"}, {"110"}, {"112"}}) : (table_rows{{"111"}, {"112"}, {"110"}}));
    run("s", "DELETE FROM " + table + " WHERE rid >= 100");
  }
}

TEST_F(log_schema, texts_longer_than_their_declared_length_are_stored_whole) {
  auto db = open();
  // Both texts exceed the declared limits: 20 characters against 15 for app_version and 300
  // against 256 for regexp. SQLite does not enforce a declared text length, and the typed layer
  // must not cut the text either.
  const std::string version(20, '9');
  const std::string pattern(300, '*');
  db_type::record_binding_sessions session;
  session.app_version.set(version);
  db->binding_sessions.insert(session);
  db_type::record_filters filter;
  filter.regexp.set(pattern);
  db->filters.insert(filter);
  EXPECT_EQ(read_first(&db_type::record_binding_sessions::app_version, db->binding_sessions), version);
  EXPECT_EQ(read_first(&db_type::record_filters::regexp, db->filters), pattern);
}

TEST_F(log_schema, every_row_class_lists_its_columns_in_number_order) {
  // The object is dropped at once. It is built only for the declarations, which outlive it.
  open();
  EXPECT_EQ(vdb_test::rendered_names(vdb::record<db_type::record_version>::fields()), (std::vector<std::string>{"rid", "ver"}));
  EXPECT_EQ(vdb_test::rendered_names(vdb::record<db_type::record_settings>::fields()),
            (std::vector<std::string>{"rid", "parameter", "value_ll"}));
  EXPECT_EQ(vdb_test::rendered_names(vdb::record<db_type::record_records>::fields()),
            (std::vector<std::string>{"rid", "binding_session_id", "timestamp", "action", "state", "relative_path",
                                      "size", "time_spent", "description"}));
  EXPECT_EQ(vdb::record<db_type::record_binding_sessions>::fields().size(), 20u);
  EXPECT_EQ(vdb::record<db_type::record_filters>::fields().size(), 8u);
  EXPECT_EQ(vdb::record<db_type::record_schedules>::fields().size(), 22u);
  // The column number of each field is its place in the list.
  EXPECT_EQ(db_type::record_schedules::field_daily_stop_week_mask::column_number, 21);
  EXPECT_EQ(db_type::record_binding_sessions::field_removed_remote::column_number, 19);
  // These lengths are part of the declaration only. Longer texts are still stored whole, so they
  // must not be relied on as an upper bound when reading.
  EXPECT_EQ(db_type::record_binding_sessions::field_source::max_length_value, 65536);
  EXPECT_EQ(db_type::record_binding_sessions::field_app_version::max_length_value, 15);
  EXPECT_EQ(db_type::record_filters::field_regexp::max_length_value, 256);
  EXPECT_EQ(db_type::record_version::field_ver::max_length_value, 12);
}

}  // namespace
