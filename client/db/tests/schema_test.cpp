// A small schema declared as classes on a real SQLite file: CREATE text, open cases, typed
// selects with lazy fields, write-back of changed columns, insert, truncate, iteration and
// transactions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "client/db/tests/test_support.h"
#include "client/db/vdb/vdb.h"

namespace {

using namespace vdb;
using namespace vdb::sqlite;
using vdb_test::statement_trace;
using vdb_test::temp_dir;

// Declares a schema of two tables and drives it against real SQLite databases, checking rows,
// statement texts and the exceptions thrown. A record filled with set goes in through insert; a
// select yields a result whose begin runs the query and whose iterator hands out records that read
// their columns from the cursor on demand. Changed columns are written back through the primary
// key when the iterator steps or is destroyed, so the inner blocks in the tests decide when an
// UPDATE happens. Column, index and table lists are static and shared by all tests, while the row
// tests each get their own directory.
struct test_db : database<test_db> {
  struct record_notes : record<record_notes> {
    static std::string table_name() { return "notes"; }
    VDB_FIELD(rid, long long, 0, 0, 0);
    VDB_FIELD(flag, bool, 1, 0, 0);
    VDB_FIELD(count, int, 2, 0, 0);
    VDB_FIELD(price, double, 3, 0, 0);
    // The final 1 makes the column NOCASE, which affects both lookups by title and the unique
    // index below: "FIRST" finds "first", and "SAME" collides with "same".
    VDB_FIELD(title, std::string, 4, 260, 1);
    VDB_FIELD(owner, std::string, 5, 64, 0);
    VDB_FIELD(hits, unsigned int, 6, 0, 0);
    VDB_FIELD(data, blob, 7, 100000, 0);
    // A single INTEGER primary key is SQLite's row id, so inserting NULL makes SQLite assign the
    // number. Write-back also uses this key to find its row.
    VDB_INDEX(primary_key, 0, rid);
    // Title and owner are unique together, so two owners may hold the same title.
    VDB_INDEX(unique_title, 1, title, owner);
  };
  // A table without any index.
  struct record_log : record<record_log> {
    // With no primary key, rows of this table can be inserted and read, but a changed one cannot
    // be written back.
    static std::string table_name() { return "log"; }
    VDB_FIELD(at, long long, 0, 0, 0);
    VDB_FIELD(line, std::string, 1, 0, 0);
  };

  VDB_TABLE(notes, record_notes);
  VDB_TABLE(log, record_log);

  explicit test_db(const std::wstring& directory, bool create_if_missing = true, bool create_tables = true)
      : database(directory) {
    // The call sits in the constructor body because the table members must exist before open can
    // connect them and create their tables.
    open(create_if_missing, create_tables, "test_db");
  }
};

using note = test_db::record_notes;

// The tests also compare parts of this text: the first 27 characters are "CREATE TABLE IF NOT
// EXISTS ", and what follows is the table definition.
const char* const create_notes =
    "CREATE TABLE IF NOT EXISTS notes (rid INTEGER, flag INTEGER, count INTEGER, price REAL, title TEXT COLLATE "
    "NOCASE, owner TEXT, hits TEXT, data TEXT, CONSTRAINT primary_key PRIMARY KEY (rid), CONSTRAINT unique_title "
    "UNIQUE (title, owner))";
const char* const create_log = "CREATE TABLE IF NOT EXISTS log (at INTEGER, line TEXT)";

// Just title, owner and count are set; rid and the other columns stay NULL, which the tests on row
// ids and NULL fields depend on.
note make_note(const std::string& title, const std::string& owner = "me", int count = 0) {
  note n;
  n.title.set(title);
  n.owner.set(owner);
  n.count.set(count);
  return n;
}

boost::shared_ptr<sql_where_base> where_title(const std::string& title) {
  // The column name comes from the field class, so a condition cannot name a column the record
  // lacks. The comparison follows the column's collation and therefore ignores case.
  return make_where(make_equal(make_field_name_node<note, note::field_title>(), make_value(title)));
}

std::vector<std::string> titles(test_db& db) {
  std::vector<std::string> found;
  // begin runs a new select on each call, so this returns what is stored at that moment and not
  // what an older record remembers.
  for (auto it = db.notes.begin(); it != db.notes.end(); ++it) found.push_back(it->title.get());
  return found;
}

// ---- declarations ----------------------------------------------------------------------------

TEST(schema, registers_the_declaration_in_order) {
  // Constructing the schema is what triggers registration. An earlier test may have done it
  // already, and the lists must look the same either way.
  test_db db(L"");
  std::vector<std::string> tables;
  for (const auto& info : test_db::tables()) tables.push_back(info->get_name()->render());
  EXPECT_EQ(tables, (std::vector<std::string>{"notes", "log"}));

  std::vector<std::string> columns;
  for (const auto& info : note::fields()) columns.push_back(info->get_signature()->render());
  EXPECT_EQ(columns, (std::vector<std::string>{"rid INTEGER", "flag INTEGER", "count INTEGER", "price REAL",
                                               "title TEXT COLLATE NOCASE", "owner TEXT", "hits TEXT", "data TEXT"}));
  std::vector<std::string> indexes;
  for (const auto& info : note::indexes()) indexes.push_back(info->get_signature()->render());
  EXPECT_EQ(indexes, (std::vector<std::string>{"CONSTRAINT primary_key PRIMARY KEY (rid)",
                                               "CONSTRAINT unique_title UNIQUE (title, owner)"}));
  EXPECT_EQ(note::index_unique_title::fields().size(), 2u);
  EXPECT_EQ(note::index_unique_title::field_names()->render(), "title, owner");
  EXPECT_TRUE(test_db::record_log::indexes().empty());

  // A second schema object and more records register nothing again.
  test_db again(L"");
  note extra;
  // Copying a record also constructs its members, so it is checked along with plain construction
  // for adding entries twice.
  note copy(extra);
  EXPECT_EQ(test_db::tables().size(), 2u);
  EXPECT_EQ(note::fields().size(), 8u);
  EXPECT_EQ(note::indexes().size(), 2u);
  EXPECT_EQ(note::index_primary_key::fields().size(), 1u);
}

TEST(schema, create_text_matches_character_for_character) {
  test_db db(L"");
  std::vector<std::string> statements;
  for (const auto& info : test_db::tables()) {
    statements.push_back(make_query_create_table_if_not_exists(info->get_signature())->render());
    sql_variable_list variables;
    // A CREATE statement has no values, so its bound form must equal the literal one and leave the
    // variable list empty.
    EXPECT_EQ(make_query_create_table_if_not_exists(info->get_signature())->render_bound(variables),
              statements.back());
    EXPECT_TRUE(variables.empty());
  }
  EXPECT_EQ(statements, (std::vector<std::string>{create_notes, create_log}));
  const std::string notes_definition = make_table_signature_node<test_db, test_db::table_notes>()->render();
  // The signature alone must match the CREATE text with its leading keywords cut off, from the
  // table name to the closing parenthesis.
  EXPECT_EQ(notes_definition, std::string(create_notes).substr(std::string("CREATE TABLE IF NOT EXISTS ").size()));
  // SQLite took the same statements.
  sqlite3_stmt* statement = nullptr;
  // SQLite keeps the text of each CREATE in sqlite_master, and ordering by rowid returns the
  // tables in the order they were created.
  sqlite3_prepare_v2(db.connection()->native_handle(), "SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid",
                     -1, &statement, nullptr);
  std::vector<std::string> stored;
  while (sqlite3_step(statement) == SQLITE_ROW) stored.push_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  sqlite3_finalize(statement);
  // SQLite stores the statement without IF NOT EXISTS, so the first 27 characters are replaced by
  // "CREATE TABLE " before comparing.
  EXPECT_EQ(stored, (std::vector<std::string>{std::string("CREATE TABLE ") + (create_notes + 27),
                                              std::string("CREATE TABLE ") + (create_log + 27)}));
}

// ---- open cases ------------------------------------------------------------------------------

enum class file_state { missing, database, not_a_database };

struct open_case {
  file_state state;
  bool create_if_missing;
  bool create_tables;
  const char* outcome;  // "opened", "opened without tables", or the class and text thrown
};

// All twelve combinations of file state and flags. SQLite reads a file when it is first needed, so
// a foreign file fails inside open only if tables are to be created there; otherwise the first
// select reports it. An existing database ends as "opened" even without create_tables because its
// tables are already there. The placeholder <dir> is filled in by the test.
const open_case open_cases[] = {
    {file_state::missing, true, true, "opened"},
    {file_state::missing, true, false, "opened without tables"},
    {file_state::missing, false, true, "sqlite_open_exception: Can't open database '<dir>/test_db.db3'"},
    {file_state::missing, false, false, "sqlite_open_exception: Can't open database '<dir>/test_db.db3'"},
    {file_state::database, true, true, "opened"},
    {file_state::database, true, false, "opened"},
    {file_state::database, false, true, "opened"},
    {file_state::database, false, false, "opened"},
    {file_state::not_a_database, true, true, "sqlite_not_a_database_exception: File is not a database"},
    {file_state::not_a_database, false, true, "sqlite_not_a_database_exception: File is not a database"},
    {file_state::not_a_database, true, false, "opened, then the first select: File is not a database"},
    {file_state::not_a_database, false, false, "opened, then the first select: File is not a database"},
};

class open : public ::testing::TestWithParam<open_case> {};

TEST_P(open, case_) {
  const open_case& c = GetParam();
  temp_dir dir;
  const auto file = dir.path() / "test_db.db3";
  // The content must not be empty, since SQLite takes an empty file for a new database; this text
  // cannot pass for its header.
  const std::string garbage(3000, 'g');
  if (c.state == file_state::database) {
    // This object lives just for the block, so the file is closed again before the open under
    // test.
    test_db db(dir.wstr());
    db.notes.insert(make_note("kept"));
  } else if (c.state == file_state::not_a_database) {
    // The temporary stream is flushed and closed at the end of the statement, before SQLite reads
    // the file.
    std::ofstream(file) << garbage;
  }

  std::string outcome;
  try {
    // Two levels of try tell the failures apart: the outer one catches what the constructor
    // throws, the inner one what the first select throws on a schema that did open.
    test_db db(dir.wstr(), c.create_if_missing, c.create_tables);
    try {
      const auto rows = db.notes.select({}).count();
      outcome = "opened";
      if (c.state == file_state::database) {
        // The one row is the note stored during preparation, so opening must not have recreated or
        // emptied the table.
        EXPECT_EQ(rows, 1u);
      }
    } catch (const sqlite_error_exception& e) {
      // A missing table shows itself only here: the select fails with SQLite's generic error,
      // which is read as "opened without tables".
      outcome = "opened without tables";
      EXPECT_STREQ(e.what(), "Database error: sqlite: Generic error");
    } catch (const sqlite_not_a_database_exception& e) {
      outcome = std::string("opened, then the first select: ") + e.what();
    }
    // Both tables must hold a connection after any successful open, even if the select has just
    // failed.
    EXPECT_TRUE(db.notes.connection() && db.log.connection());
  } catch (const sqlite_open_exception& e) {
    outcome = std::string("sqlite_open_exception: ") + e.what();
  } catch (const sqlite_not_a_database_exception& e) {
    outcome = std::string("sqlite_not_a_database_exception: ") + e.what();
  }
  std::string expected = c.outcome;
  // The directory differs from run to run, so its path is put in place of the five characters of
  // "<dir>".
  if (auto at = expected.find("<dir>"); at != std::string::npos) expected.replace(at, 5, dir.str());
  EXPECT_EQ(outcome, expected);

  // A missing file exists afterwards only when it could be created; a foreign file is untouched.
  EXPECT_EQ(std::filesystem::exists(file), c.state != file_state::missing || c.create_if_missing);
  if (c.state == file_state::not_a_database) {
    std::ifstream in(file);
    // Reading the whole file back shows that neither opening nor the failed statement changed a
    // byte.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), garbage);
  }
}

// Named by the case's inputs so that test names stay the same from run to run.
std::string open_case_name(const ::testing::TestParamInfo<open_case>& info) {
  // The names are indexed by the numeric value of file_state, so their order must follow the enum.
  static const char* const states[] = {"missing", "database", "not_a_database"};
  // GoogleTest accepts only unique names of letters, digits and underscores here. State and both
  // flags together are unique, for example "missing_create_no_tables".
  return std::string(states[static_cast<int>(info.param.state)]) +
         (info.param.create_if_missing ? "_create" : "_no_create") +
         (info.param.create_tables ? "_tables" : "_no_tables");
}

INSTANTIATE_TEST_SUITE_P(file_and_flags, open, ::testing::ValuesIn(open_cases), open_case_name);

TEST(schema, empty_directories_give_separate_temporary_databases) {
  test_db first(L"");
  test_db second(L"");
  // Were the two objects to share one database, the second count below would be 1.
  first.notes.insert(make_note("only in the first"));
  EXPECT_EQ(first.notes.select({}).count(), 1u);
  EXPECT_EQ(second.notes.select({}).count(), 0u);
}

TEST(schema, an_existing_table_with_other_columns_is_left_alone) {
  temp_dir dir;
  {
    sqlite3* raw = nullptr;
    sqlite3_open((dir.str() + "/test_db.db3").c_str(), &raw);
    // The table is made through a plain SQLite connection with one column, where the schema
    // declares two.
    sqlite3_exec(raw, "CREATE TABLE log (at INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
  }
  test_db db(dir.wstr());
  auto cursor = db.connection()->execute(boost::make_shared<sqlite_sql_query_pragma>(
      boost::make_shared<sqlite_sql_table_info>(make_table_name("log"))));
  EXPECT_EQ(cursor->count(), 1u);
}

// ---- rows --------------------------------------------------------------------------------------

class schema_rows : public ::testing::Test {
 protected:
  // The order matters: db is built from the path in dir, and members are destroyed in reverse, so
  // the database closes before dir goes.
  temp_dir dir;
  test_db db{dir.wstr()};
};

TEST_F(schema_rows, insert_writes_every_column_and_null_keys_get_a_row_id) {
  const unsigned char bytes[] = {9, 8, 7};
  note n = make_note("first", "me", 3);
  n.flag.set(true);
  n.price.set(2.5);
  // The value is above 2147483647, the largest signed 32-bit number, so a detour through int would
  // change it.
  n.hits.set(4000000000u);
  n.data.set(blob(bytes, 3));
  db.notes.insert(n);
  db.notes.insert(make_note("second"));

  auto result = db.notes.select(where_title("FIRST"));  // NOCASE column
  auto it = result.begin();
  // The assertion stops the test here if nothing was found, before the fields of a row that isn't
  // there are read.
  ASSERT_NE(it, result.end());
  // The rid was never set, so the 1 comes from SQLite; the next insert gets 2.
  EXPECT_EQ(it->rid.get(), 1);
  EXPECT_TRUE(it->flag.get());
  EXPECT_EQ(it->count.get(), 3);
  EXPECT_EQ(it->price.get(), 2.5);
  EXPECT_EQ(it->title.get(), "first");
  EXPECT_EQ(it->owner.get(), "me");
  EXPECT_EQ(it->hits.get(), 4000000000u);
  EXPECT_EQ(it->data.get(), blob(bytes, 3));
  ++it;
  EXPECT_EQ(it, result.end());

  // The result is a temporary that is gone after this statement, yet the iterator can still read
  // its row.
  auto second = db.notes.select(where_title("second")).begin();
  EXPECT_EQ(second->rid.get(), 2);
  EXPECT_TRUE(second->flag.is_null());
  EXPECT_TRUE(second->data.is_null());
  // A NULL blob reads as an empty one, so is_null is needed to tell the two apart.
  EXPECT_EQ(second->data.get(), blob());
}

TEST_F(schema_rows, a_violated_unique_index_leaves_the_table_unchanged) {
  db.notes.insert(make_note("same"));
  // The same owner and a title that differs only in case break the unique index.
  EXPECT_THROW(db.notes.insert(make_note("SAME")), sqlite_constraint_exception);
  db.notes.insert(make_note("same", "someone else"));
  // Two rows remain: the first insert and the one with another owner. The refused one left nothing
  // behind.
  EXPECT_EQ(db.notes.select({}).count(), 2u);
}

TEST_F(schema_rows, fields_load_lazily_from_the_row) {
  db.notes.insert(make_note("a", "me", 1));
  db.notes.insert(make_note("b", "me", 2));
  auto result = db.notes.select({});
  auto it = result.begin();
  // The iterator owns the record, so this pointer is used only while some iterator still holds it.
  note* first = it.record();
  EXPECT_FALSE(first->title.is_loaded());
  EXPECT_FALSE(first->count.is_loaded());
  EXPECT_EQ(first->title.get(), "a");
  EXPECT_TRUE(first->title.is_loaded());
  EXPECT_FALSE(first->count.is_loaded());
  EXPECT_EQ(it.record(), first);  // the same record until the iterator moves

  // A record is bound to the cursor, not to the row: a field not loaded before the cursor moves
  // reads the row the cursor then stands on, a loaded one keeps its value.
  auto holder = it;  // shares record and cursor
  ++it;
  EXPECT_EQ(holder->title.get(), "a");
  // Row a had count 1. The field had not been read before the step, so it now loads the 2 of row
  // b, while the title loaded earlier is still "a".
  EXPECT_EQ(holder->count.get(), 2);
  EXPECT_NE(it.record(), holder.record());
  EXPECT_EQ(it->title.get(), "b");
  EXPECT_EQ(it->count.get(), 2);
}

TEST_F(schema_rows, save_writes_only_changed_columns) {
  db.notes.insert(make_note("a", "me", 1));
  db.notes.insert(make_note("b", "me", 2));
  db.notes.insert(make_note("c", "me", 3));
  // Tracing starts after the inserts, so only the statements of the loop are recorded.
  statement_trace trace(db.connection()->native_handle());
  {
    auto result = db.notes.select({});
    // The step writes a changed record back before moving on, so no explicit save appears in the
    // loop.
    for (auto it = result.begin(); it != result.end(); ++it) {
      if (it->title.get() == "a") it->count.set(1);           // the same value: no change
      if (it->title.get() == "b") it->owner.set("you");       // one text column
      if (it->title.get() == "c") {
        it->count.set(30);
        it->flag.set(false);  // NULL before: a change even to false
      }
    }
  }
  // Row a produces nothing because setting an equal value is no change. In row c count was set
  // before flag, but the columns come out in declaration order. The WHERE is rendered first, which
  // gives rid ?1 and the columns the numbers after it.
  EXPECT_EQ(trace.starting_with("UPDATE"),
            (std::vector<std::string>{"UPDATE notes SET owner = ?2 WHERE rid = ?1",
                                      "UPDATE notes SET flag = ?2, count = ?3 WHERE rid = ?1"}));
  std::vector<std::string> owners;
  std::vector<int> counts;
  for (auto it = db.notes.begin(); it != db.notes.end(); ++it) {
    owners.push_back(it->owner.get());
    counts.push_back(it->count.get());
  }
  EXPECT_EQ(owners, (std::vector<std::string>{"me", "you", "me"}));
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 30}));

  // Without this the two UPDATEs from above would still be in the trace and the last check would
  // fail.
  trace.clear();
  {
    auto result = db.notes.select({});
    // Reading a field loads it but doesn't mark it as changed, so stepping writes nothing.
    for (auto it = result.begin(); it != result.end(); ++it) it->title.get();
  }
  EXPECT_TRUE(trace.starting_with("UPDATE").empty());
}

TEST_F(schema_rows, the_iterator_writes_back_when_it_goes_away) {
  db.notes.insert(make_note("a"));
  {
    // The iterator never steps, so the end of this block is the only moment at which the new count
    // can be saved.
    auto it = db.notes.select({}).begin();
    it->count.set(7);
  }
  EXPECT_EQ(db.notes.select(where_title("a")).begin()->count.get(), 7);
}

TEST_F(schema_rows, a_failed_write_back_is_thrown_by_the_step_and_lost_by_the_destructor) {
  db.notes.insert(make_note("a"));
  db.notes.insert(make_note("b"));
  {
    auto result = db.notes.select(where_title("b"));
    auto it = result.begin();
    it->title.set("A");  // collides with "a" (NOCASE)
    // The step reports the collision to its caller, who can react to it; the row keeps the title
    // "b".
    EXPECT_THROW(++it, sqlite_constraint_exception);
  }
  {
    auto it = db.notes.select(where_title("b")).begin();
    // The same collision now arises in the destructor, where the error is dropped. Code that must
    // know whether a change was saved has to step the iterator.
    it->title.set("a");
  }  // no exception leaves the destructor
  EXPECT_EQ(titles(db), (std::vector<std::string>{"a", "b"}));
}

TEST_F(schema_rows, a_table_without_primary_key_cannot_write_back) {
  test_db::record_log line;
  line.at.set(1);
  line.line.set("started");
  db.log.insert(line);
  auto result = db.log.select({});
  auto it = result.begin();
  // Setting the field succeeds; the missing key matters only when the step tries to write the row
  // back.
  it->line.set("changed");
  try {
    ++it;
    // Reached only if the step didn't throw. EXPECT_THROW would check the type but not the
    // message, hence the explicit try.
    ADD_FAILURE() << "no exception";
  } catch (const sqlite_exception& e) {
    EXPECT_STREQ(e.what(), "Table log has no primary key");
  }
  // A new select reads the stored row, which must not show the changed text.
  EXPECT_EQ(db.log.begin()->line.get(), "started");
}

TEST_F(schema_rows, truncate_empties_only_its_table) {
  db.notes.insert(make_note("a"));
  db.notes.insert(make_note("b"));
  test_db::record_log line;
  line.line.set("x");
  db.log.insert(line);
  db.notes.truncate();
  EXPECT_EQ(db.notes.select({}).count(), 0u);
  // On an empty table begin is already at the end, so a loop over it does nothing.
  EXPECT_EQ(db.notes.begin(), db.notes.end());
  EXPECT_EQ(db.log.select({}).count(), 1u);
}

TEST_F(schema_rows, every_begin_of_a_table_runs_the_select_again) {
  db.notes.insert(make_note("a"));
  EXPECT_EQ(titles(db), (std::vector<std::string>{"a"}));
  db.notes.insert(make_note("b"));
  // The second call must see the row inserted after the first one, so the table object keeps no
  // earlier result.
  EXPECT_EQ(titles(db), (std::vector<std::string>{"a", "b"}));
}

TEST_F(schema_rows, count_then_iteration_runs_the_select_twice) {
  db.notes.insert(make_note("a"));
  auto result = db.notes.select({});
  // Counting runs the query by itself and keeps no rows for the iteration below.
  EXPECT_EQ(result.count(), 1u);
  db.notes.insert(make_note("b"));
  int rows = 0;
  for (auto it = result.begin(); it != result.end(); ++it) ++rows;
  // begin runs the select anew and therefore also finds "b", although count had reported 1.
  EXPECT_EQ(rows, 2);
}

TEST_F(schema_rows, iterator_positions) {
  db.notes.insert(make_note("a"));
  auto empty = db.notes.select(where_title("none"));
  EXPECT_EQ(empty.count(), 0u);
  EXPECT_TRUE(empty.begin() == empty.end());
  EXPECT_TRUE(empty.end() == empty.end());

  auto result = db.notes.select({});
  auto it = result.begin();
  auto copy = it;
  // Two iterators on the same row still compare as different, so a comparison is useful for
  // detecting the end, not for comparing positions.
  EXPECT_FALSE(it == copy);
  EXPECT_TRUE(it != result.end());
  // Copies share the cursor: stepping one moves both.
  ++copy;
  // The table has one row, so stepping the copy took the shared cursor past it, and the original
  // is at its end too.
  EXPECT_TRUE(it == result.end());

  // Past the end: a step still saves, then throws; fields of the end's record cannot load.
  auto end = result.end();
  // Dereferencing the end is allowed and gives a record; the exception comes when a field tries to
  // load without a row.
  EXPECT_THROW(end->title.get(), sqlite_out_of_range_exception);
  EXPECT_THROW(++end, sqlite_out_of_range_exception);
  EXPECT_THROW(++it, sqlite_out_of_range_exception);
}

TEST_F(schema_rows, a_copied_record_is_a_detached_snapshot) {
  db.notes.insert(make_note("a", "me", 5));
  db.notes.insert(make_note("b", "me", 6));
  auto result = db.notes.select({});
  auto it = result.begin();
  // The value is set before the copy is taken, so the copy has to carry the 50 from memory, not
  // the 5 in the table.
  it->count.set(50);
  // Copying loads the fields that have not been read yet, such as title, because the copy can no
  // longer turn to the cursor later.
  note copy(*it);
  EXPECT_TRUE(copy.title.is_loaded());
  // The copy takes over the value without the mark of a change, which stays with the iterator's
  // record.
  EXPECT_FALSE(copy.count.is_modified());
  EXPECT_EQ(copy.count.get(), 50);
  ++it;  // writes 50 back
  ++it;
  EXPECT_EQ(it, result.end());
  // The cursor has passed both rows by now, so these values can come only from the copy itself.
  EXPECT_EQ(copy.title.get(), "a");
  EXPECT_EQ(copy.owner.get(), "me");
  EXPECT_TRUE(copy.flag.is_null());
}

TEST_F(schema_rows, the_iterators_copy_equals_a_copy_of_its_record) {
  // The zero in the middle would cut the blob short if it were handled as a C string.
  const unsigned char bytes[] = {1, 0, 2};
  note full = make_note("full", "me", 7);
  full.flag.set(true);
  full.price.set(-0.25);
  full.hits.set(4000000000u);
  full.data.set(blob(bytes, 3));
  db.notes.insert(full);
  // The second row leaves most columns NULL, so both ways of copying are also compared on missing
  // values.
  db.notes.insert(make_note("sparse"));

  // Each way of copying gets its own result and cursor, so loading fields on one side cannot
  // influence the other.
  auto by_record = db.notes.select({});
  auto by_copy = db.notes.select({});
  auto a = by_record.begin();
  auto b = by_copy.begin();
  for (int row = 0; row < 2; ++row, ++a, ++b) {
    SCOPED_TRACE(row);
    const note expected(*a);
    const note copy = b.copy();
    // The lambda is generic because each field has a type of its own. Apart from equal values, it
    // requires the iterator's copy to be fully loaded and unchanged.
    auto same = [](const auto& x, const auto& y) {
      EXPECT_EQ(x.is_null(), y.is_null());
      EXPECT_EQ(x.get(), y.get());
      EXPECT_TRUE(y.is_loaded());
      EXPECT_FALSE(y.is_modified());
    };
    same(expected.rid, copy.rid);
    same(expected.flag, copy.flag);
    same(expected.count, copy.count);
    same(expected.price, copy.price);
    same(expected.title, copy.title);
    same(expected.owner, copy.owner);
    same(expected.hits, copy.hits);
    same(expected.data, copy.data);
  }
  EXPECT_EQ(b, by_copy.end());
  // At the end there is no row to copy, so copy throws instead of returning an empty record.
  EXPECT_THROW(by_copy.end().copy(), sqlite_out_of_range_exception);

  // A record the caller changed is what gets copied.
  auto changed = db.notes.select(where_title("full")).begin();
  changed->count.set(70);
  // The table still holds 7 at this point, since the iterator has neither stepped nor gone away;
  // the 70 must come from its record.
  const note copy = changed.copy();
  EXPECT_EQ(copy.count.get(), 70);
  EXPECT_FALSE(copy.count.is_modified());
}

TEST_F(schema_rows, transactions) {
  db.begin_transaction();
  db.notes.insert(make_note("rolled back"));
  // The connection sees its own uncommitted insert, so the count is 1 before the rollback and 0
  // after it.
  EXPECT_EQ(db.notes.select({}).count(), 1u);
  db.rollback_transaction();
  EXPECT_EQ(db.notes.select({}).count(), 0u);

  db.begin_transaction();
  db.notes.insert(make_note("kept"));
  db.notes.insert(make_note("kept too"));
  db.end_transaction();
  EXPECT_EQ(titles(db), (std::vector<std::string>{"kept", "kept too"}));

  // Nothing is counted or nested: SQLite refuses what makes no sense.
  EXPECT_THROW(db.end_transaction(), sqlite_error_exception);
  EXPECT_THROW(db.rollback_transaction(), sqlite_error_exception);
  db.begin_transaction();
  // The refused second begin leaves the first transaction open, which is why the rollback that
  // follows succeeds.
  EXPECT_THROW(db.begin_transaction(), sqlite_error_exception);
  db.rollback_transaction();
}

TEST_F(schema_rows, execute_runs_any_query_on_the_schema_connection) {
  db.notes.insert(make_note("a"));
  query_result result = db.execute(make_query_delete(make_table_name("notes"), where_title("a")));
  EXPECT_EQ(result.connection, db.connection());
  // The row is gone although result was never iterated, so execute runs the statement right away.
  EXPECT_EQ(db.notes.select({}).count(), 0u);
}

TEST_F(schema_rows, results_keep_the_database_open_beyond_the_schema_object) {
  db.notes.insert(make_note("a"));
  // A second schema object opens the same file as the fixture and therefore sees the note inserted
  // through db.
  auto keep = std::make_unique<test_db>(dir.wstr());
  auto result = keep->notes.select({});
  // The result must hold on to the connection itself, because its select runs only at begin, after
  // the schema object is destroyed.
  keep.reset();
  EXPECT_EQ(result.begin()->title.get(), "a");
}

}  // namespace
