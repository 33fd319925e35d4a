// The connection on real SQLite files: opening, the statement cache and its sweep, cursors reading
// every type, failures by class and text, and values that never change what SQL does.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <boost/lexical_cast.hpp>

#include "client/db/tests/test_support.h"
#include "client/db/tests/node_helpers.h"
#include "platform/files/drives.h"
#include "client/db/vdb/vdb.h"

namespace {

using namespace vdb;
using namespace vdb::sqlite;
using vdb_test::temp_dir;
using vdb_test::names;
using vdb_test::null_value;
using vdb_test::values;

// Runs sqlite_database against real SQLite databases, with queries built from the vdb node helpers
// around one table, items. The fixture opens a fresh file and creates that table before each of
// its tests; the opening tests build their own connections. The cache tests find entries by a
// query's bound text, in which values are placeholders, and check how many there are and whether
// one is in use. A statement is in use while a cursor stands on a row and turns idle when the
// cursor reaches its end or is destroyed, so the lifetime of results and cursors, temporaries
// included, decides what these tests see.
template <class T>
boost::shared_ptr<sql_field_signature_base> column(const char* name, int flags = 0) {
  return boost::make_shared<sqlite_sql_field_signature>(make_field_name(name),
                                                        boost::make_shared<sqlite_sql_field_type<T>>(0, flags));
}

// items (rid INTEGER, b INTEGER, i INTEGER, ll INTEGER, d REAL, s TEXT, u TEXT, bl TEXT, sh INTEGER,
//        CONSTRAINT primary_key PRIMARY KEY (rid), CONSTRAINT unique_s UNIQUE (s))
boost::shared_ptr<sql_query_base> create_items() {
  auto columns = make_expression_list<sql_field_signature_base>();
  columns->add(column<long long>("rid"));
  columns->add(column<bool>("b"));
  columns->add(column<int>("i"));
  columns->add(column<long long>("ll"));
  columns->add(column<double>("d"));
  columns->add(column<std::string>("s"));
  columns->add(column<unsigned int>("u"));
  columns->add(column<blob>("bl"));
  columns->add(column<short>("sh"));
  auto constraints = make_expression_list<sql_index_signature_base>();
  constraints->add(boost::make_shared<sqlite_sql_index_signature>(
      boost::make_shared<sqlite_sql_index_name>("primary_key"), boost::make_shared<sqlite_sql_index_type>(0),
      names({"rid"})));
  // The failure tests rely on this constraint: inserting a second row with the same s is how they
  // make a step fail after a successful prepare.
  constraints->add(boost::make_shared<sqlite_sql_index_signature>(
      boost::make_shared<sqlite_sql_index_name>("unique_s"), boost::make_shared<sqlite_sql_index_type>(1),
      names({"s"})));
  return make_query_create_table_if_not_exists(
      boost::make_shared<sqlite_sql_table_signature>(make_table_name("items"), columns, constraints));
}

// The position here is the column number the cursors read: rid is 0, i is 2, s is 5 and sh is 8.
// Inserting a name in the middle would shift the numbers used throughout the tests. It is a
// lambda, so each call builds a new list.
const auto all_columns = [] { return names({"rid", "b", "i", "ll", "d", "s", "u", "bl", "sh"}); };

// Columns other than rid and s stay NULL. Both values must be new to the table, as rid is the
// primary key and s is unique.
boost::shared_ptr<sql_query_base> insert_s(long long rid, const std::string& s) {
  return make_query_insert(make_table_name("items"), names({"rid", "s"}), values({make_value(rid), make_value(s)}));
}

boost::shared_ptr<sql_query_base> select_where(const char* column_name, boost::shared_ptr<sql_value_base> value) {
  return make_query_select(make_table_name("items"), all_columns(),
                           make_where(make_equal(make_field_name(column_name), std::move(value))));
}

boost::shared_ptr<sql_query_base> select_all() { return make_query_select(make_table_name("items"), all_columns()); }

// The collected values are dropped and the text alone is compared, so insert_s(0, "") stands for
// an insert of whatever values.
std::string text_of(const boost::shared_ptr<sql_query_base>& query) {
  sql_variable_list variables;
  return query->render_bound(variables);
}

// Entries of the connection's cache with the text of the query.
int cached(const sqlite_database& db, const boost::shared_ptr<sql_query_base>& query, bool* any_in_use = nullptr) {
  // A count rather than a yes or no, because the same text can be cached twice when two cursors
  // need it at once.
  int n = 0;
  // Cleared first, so a caller may preset the flag to true and still trust a false afterwards.
  if (any_in_use) *any_in_use = false;
  for (const auto& entry : db.cache_snapshot()) {
    if (entry.sql == text_of(query)) {
      ++n;
      if (any_in_use && entry.in_use) *any_in_use = true;
    }
  }
  return n;
}

class connection : public ::testing::Test {
 protected:
  void SetUp() override {
    db = boost::make_shared<sqlite_database>(dir.wstr(), "test", true);
    db->execute(create_items());
  }

  // Declared before db and therefore destroyed after it: the connection is released while its
  // folder object still exists.
  temp_dir dir;
  boost::shared_ptr<sqlite_database> db;
};

// ---- opening --------------------------------------------------------------------------------

TEST(open, creates_the_file_named_after_the_name_with_db3) {
  temp_dir dir;
  sqlite_database db(dir.wstr(), "cache", true);
  EXPECT_EQ(db.path(), dir.str() + "/cache.db3");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "cache.db3"));
}

TEST(open, a_trailing_separator_is_not_doubled) {
  temp_dir dir;
  sqlite_database db(dir.wstr() + L"/", "cache", true);
  EXPECT_EQ(db.path(), dir.str() + "/cache.db3");
}

TEST(open, a_wide_directory_is_converted_to_utf8) {
  temp_dir dir;
  // The literal is split before c and d because a hex escape swallows every hex digit after it:
  // "\xaf" followed directly by c would be read as \xafc. The wide name below spells the same
  // folder in code points, for example U+20AC for the bytes e2 82 ac.
  const std::string folder = dir.str() + "/\xc3\x9cn\xc3\xaf" "c\xc3\xb8" "d\xe2\x82\xac \xf0\x9f\x93\x81";
  std::filesystem::create_directory(folder);
  sqlite_database db(dir.wstr() + L"/\u00dcn\u00efc\u00f8d\u20ac \U0001F4C1", "x", true);
  EXPECT_EQ(db.path(), folder + "/x.db3");
  EXPECT_TRUE(std::filesystem::exists(folder + "/x.db3"));
}

TEST(open, a_windows_directory_is_mapped_onto_its_host_folder) {
  temp_dir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  win::scoped_drive drive(L"Q:", dir.str());
  sqlite_database db(L"Q:\\sub", "cache", true);
  EXPECT_EQ(db.path(), dir.str() + "/sub/cache.db3");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "sub" / "cache.db3"));
  // Create is off, so this succeeds only by finding the file the first connection made; the
  // trailing backslash must lead to the same path.
  sqlite_database trailing(L"Q:\\sub\\", "cache", false);
  EXPECT_EQ(trailing.path(), dir.str() + "/sub/cache.db3");
}

TEST(open, a_directory_on_no_drive_cannot_be_opened) {
  // Removes a mapping that may exist already, so the outcome does not depend on the state of the
  // drives.
  win::unmap_drive(L"R:");
  try {
    sqlite_database db(L"R:\\nowhere", "cache", true);
    // Reached only when nothing was thrown. The try block is used instead of EXPECT_THROW because
    // the message is checked too, and here it keeps the Windows form of the path.
    ADD_FAILURE() << "opened";
  } catch (const sqlite_open_exception& e) {
    EXPECT_STREQ(e.what(), "Can't open database 'R:\\nowhere\\cache.db3'");
  }
}

TEST(open, a_missing_file_without_create_fails_with_the_path) {
  temp_dir dir;
  try {
    sqlite_database db(dir.wstr(), "missing", false);
    ADD_FAILURE() << "opened";
  } catch (const sqlite_open_exception& e) {
    EXPECT_EQ(std::string(e.what()), "Can't open database '" + dir.str() + "/missing.db3'");
  }
  // The failed open must not leave an empty file behind, which a later open without create would
  // accept.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.db3"));
  // The interface kind catches it too.
  EXPECT_THROW(sqlite_database(dir.wstr(), "missing", false), vdb::database_open_exception);
}

TEST(open, a_missing_folder_fails_even_with_create) {
  temp_dir dir;
  EXPECT_THROW(sqlite_database(dir.wstr() + L"/no/such/folder", "x", true), sqlite_open_exception);
}

TEST(open, an_empty_directory_opens_a_private_temporary_database) {
  // Create is false here and true below, yet both open: with no directory, neither the name nor
  // the flag matters.
  sqlite_database first(L"", "ignored", false);
  sqlite_database second(L"", "ignored", true);
  EXPECT_EQ(first.path(), "");
  first.execute(create_items());
  first.execute(insert_s(1, "only in the first"));
  EXPECT_EQ(first.execute(select_all())->count(), 1u);
  try {
    // The table is missing from the second database, so SQLite refuses the statement with its
    // generic error code.
    second.execute(select_all());
    ADD_FAILURE() << "the second database sees the first one's table";
  } catch (const sqlite_error_exception& e) {
    EXPECT_EQ(e.code, SQLITE_ERROR);
  }
}

TEST(open, a_file_that_is_not_a_database_fails_at_the_first_query) {
  temp_dir dir;
  // The file needs wrong bytes, since SQLite takes an empty file for a new database.
  const std::string garbage(4096, 'x');
  std::ofstream(dir.path() / "bad.db3") << garbage;
  sqlite_database db(dir.wstr(), "bad", false);  // SQLite reads the header later
  try {
    db.execute(create_items());
    ADD_FAILURE() << "no exception";
  } catch (const sqlite_not_a_database_exception& e) {
    EXPECT_STREQ(e.what(), "File is not a database");
  }
  EXPECT_TRUE(db.cache_snapshot().empty());
  std::ifstream in(dir.path() / "bad.db3");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The refused file keeps its content; the failed create statement wrote nothing over it.
  EXPECT_EQ(content, garbage);
}

TEST(open, a_read_only_folder_refuses_a_new_database) {
  temp_dir dir;
  std::filesystem::create_directory(dir.path() / "ro");
  chmod((dir.path() / "ro").c_str(), 0555);
  const std::wstring ro = dir.wstr() + L"/ro";
  // Root ignores permission bits, so the attempt runs without privileges. It reports its outcome
  // as text, which is compared outside.
  const std::string text = vdb_test::run_unprivileged([&]() -> std::string {
    try {
      sqlite_database db(ro, "new", true);
      return "opened";
    } catch (const sqlite_open_exception& e) {
      return std::string("sqlite_open_exception: ") + e.what();
    }
  });
  EXPECT_EQ(text, "sqlite_open_exception: Can't open database '" + dir.str() + "/ro/new.db3'");
}

TEST(open, a_database_in_a_read_only_folder_reads_but_refuses_writes) {
  temp_dir dir;
  std::filesystem::create_directory(dir.path() / "ro");
  {
    // The inner scope closes this connection before the permissions change, so the later one
    // starts from a finished file.
    sqlite_database db(dir.wstr() + L"/ro", "data", true);
    db.execute(create_items());
    db.execute(insert_s(1, "one"));
  }
  // The file itself stays writable for everyone. What stops the insert is the folder, where SQLite
  // cannot create the journal it needs for a write.
  chmod((dir.path() / "ro" / "data.db3").c_str(), 0666);
  chmod((dir.path() / "ro").c_str(), 0555);
  const std::wstring ro = dir.wstr() + L"/ro";
  const std::string text = vdb_test::run_unprivileged([&]() -> std::string {
    sqlite_database db(ro, "data", false);
    std::string result = "rows " + std::to_string(db.execute(select_all())->count());
    try {
      db.execute(insert_s(2, "two"));
      return result + ", inserted";
    } catch (const sqlite_error_exception& e) {
      result += ", " + std::to_string(e.code) + " " + e.what();
    }
    result += ", cached " + std::to_string(cached(db, insert_s(2, "two")));
    return result;
  });
  // Code 8 is SQLITE_READONLY. The read succeeded first, and the failed insert left no statement
  // in the cache.
  EXPECT_EQ(text, "rows 1, 8 Database error: sqlite: Attempt to write a readonly database, cached 0");
}

// ---- the statement cache ------------------------------------------------------------------

TEST_F(connection, an_insert_has_happened_when_execute_returns_and_its_statement_is_idle) {
  // The result is kept alive on purpose: the statement must be idle because the insert has
  // finished, not because the result was destroyed.
  auto result = db->execute(insert_s(1, "a"));
  bool in_use = true;
  EXPECT_EQ(cached(*db, insert_s(1, "a"), &in_use), 1);
  EXPECT_FALSE(in_use);
  EXPECT_EQ(db->execute(select_all())->count(), 1u);
}

TEST_F(connection, one_query_shape_is_prepared_once) {
  db->execute(insert_s(1, "a"));
  db->execute(insert_s(2, "b"));
  db->execute(insert_s(3, "c"));
  // The three inserts differ in their values only, so they share one text and one entry.
  EXPECT_EQ(cached(*db, insert_s(0, "")), 1);

  // The same SELECT with other values, after the first cursor has reached its end...
  auto first = db->execute(select_where("rid", make_value(1LL)));
  auto cursor = first->get_cursor();
  // The condition on rid matches one row, so a single step reaches the end and gives the statement
  // back while the cursor still exists.
  cursor->next();
  EXPECT_TRUE(cursor->at_end());
  auto second = db->execute(select_where("rid", make_value(2LL)));
  // This cursor is a temporary: it stands on its row while the string is read and is gone at the
  // end of the line.
  EXPECT_EQ(second->get_cursor()->get_string(5), "b");
  EXPECT_EQ(cached(*db, select_where("rid", make_value(0LL))), 1);

  // ...or after it has been destroyed while standing on a row.
  { auto standing = db->execute(select_where("rid", make_value(3LL))); }
  EXPECT_EQ(cached(*db, select_where("rid", make_value(0LL))), 1);
}

TEST_F(connection, a_statement_in_use_is_not_shared) {
  db->execute(insert_s(1, "a"));
  db->execute(insert_s(2, "b"));
  auto first = db->execute(select_all())->get_cursor();
  // The cursor must stand on a row, otherwise its statement would be idle already and the second
  // select would reuse it.
  ASSERT_FALSE(first->at_end());
  auto second = db->execute(select_all())->get_cursor();
  bool in_use = false;
  EXPECT_EQ(cached(*db, select_all(), &in_use), 2);
  EXPECT_TRUE(in_use);
  // Both read independently.
  EXPECT_EQ(first->get_int64(0), 1);
  second->next();
  EXPECT_EQ(second->get_int64(0), 2);
  EXPECT_EQ(first->get_int64(0), 1);
  first.reset();
  second.reset();
  // Both entries stay after the cursors are gone; release makes a statement idle and does not
  // merge duplicates.
  EXPECT_EQ(cached(*db, select_all(), &in_use), 2);
  EXPECT_FALSE(in_use);
}

TEST_F(connection, idle_statements_are_swept_after_more_than_60_seconds) {
  long long now = 1000;
  // The test's own variable serves as the clock, so a minute passes by assignment.
  db->set_clock([&now] { return now; });
  auto shape_a = select_where("rid", make_value(1LL));
  auto shape_b = select_where("s", make_value(std::string("x")));
  auto shape_c = select_where("i", make_value(1));
  db->execute(shape_a);  // released at 1000
  now = 1060;
  db->execute(shape_b);  // this release sweeps: a has been idle for exactly 60 s and stays
  EXPECT_EQ(cached(*db, shape_a), 1);
  now = 1061;
  db->execute(shape_c);  // a has been idle for 61 s and goes; b (1 s) stays
  EXPECT_EQ(cached(*db, shape_a), 0);
  EXPECT_EQ(cached(*db, shape_b), 1);
  EXPECT_EQ(cached(*db, shape_c), 1);

  // A clock that went back leaves entries whose time lies in the future.
  now = 10;
  db->execute(shape_a);
  // Entry b was released at 1060, so at time 10 its idle time is -1050 s, which is not above 60,
  // and it stays.
  EXPECT_EQ(cached(*db, shape_b), 1);

  // A discard sweeps as well.
  now = 5000;
  db->execute(insert_s(1, "dup"));
  EXPECT_THROW(db->execute(insert_s(2, "dup")), sqlite_constraint_exception);
  EXPECT_EQ(cached(*db, shape_a), 0);
  EXPECT_EQ(cached(*db, shape_b), 0);
  EXPECT_EQ(cached(*db, shape_c), 0);
}

TEST_F(connection, a_statement_in_use_is_never_swept) {
  long long now = 1000;
  db->set_clock([&now] { return now; });
  db->execute(insert_s(1, "a"));
  auto cursor = db->execute(select_all())->get_cursor();  // in use from 1000 on
  now = 9000;
  // Releasing this statement runs a sweep at 9000. The open cursor's statement dates from 1000,
  // 8000 s ago, and is spared because it is in use.
  db->execute(select_where("rid", make_value(1LL)));
  bool in_use = false;
  EXPECT_EQ(cached(*db, select_all(), &in_use), 1);
  EXPECT_TRUE(in_use);
  EXPECT_EQ(cursor->get_string(5), "a");
}

TEST_F(connection, a_failed_prepare_caches_nothing) {
  // Without columns and values the text is not valid SQL for SQLite, so it fails in prepare,
  // before a step is made.
  auto broken = make_query_insert(make_table_name("items"), names({}), values({}));
  try {
    db->execute(broken);
    ADD_FAILURE() << "no exception";
  } catch (const sqlite_error_exception& e) {
    EXPECT_EQ(e.code, SQLITE_ERROR);
    EXPECT_STREQ(e.what(), "Database error: sqlite: Generic error");
  }
  EXPECT_EQ(cached(*db, broken), 0);
}

TEST_F(connection, a_failed_step_discards_its_statement) {
  db->execute(insert_s(1, "dup"));
  EXPECT_EQ(cached(*db, insert_s(0, "")), 1);
  try {
    db->execute(insert_s(2, "dup"));  // reuses the idle statement, whose step fails
    // The catch below names the interface's exception, so callers can handle the violation without
    // knowing SQLite's classes.
    ADD_FAILURE() << "no exception";
  } catch (const vdb::constraint_exception& e) {
    EXPECT_STREQ(e.what(), "Database constraint violation");
  }
  // The entry was idle and reusable before the failure; its absence shows that the failed
  // statement was dropped and not put back.
  EXPECT_EQ(cached(*db, insert_s(0, "")), 0);
  db->execute(insert_s(2, "other"));  // prepares afresh
  EXPECT_EQ(cached(*db, insert_s(0, "")), 1);
  EXPECT_EQ(db->execute(select_all())->count(), 2u);
}

TEST_F(connection, a_locked_database_gives_the_busy_code_and_discards_the_statement) {
  // With no waiting time a held lock is reported at once instead of after the connection's usual
  // wait.
  db->set_busy_timeout(0);
  db->execute(insert_s(1, "a"));
  auto query = select_where("rid", make_value(1LL));
  db->execute(query);  // idle in the cache
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir.str() + "/test.db3").c_str(), &other), SQLITE_OK);
  // An exclusive transaction on a second, plain SQLite connection shuts out readers as well as
  // writers, so even the select below fails.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  try {
    db->execute(query);
    ADD_FAILURE() << "no exception";
  } catch (const sqlite_error_exception& e) {
    EXPECT_EQ(e.code, SQLITE_BUSY);
    EXPECT_STREQ(e.what(), "Database error: sqlite: The database file is locked");
  }
  EXPECT_EQ(cached(*db, query), 0);
  // A write is refused the same way, without waiting.
  EXPECT_THROW(db->execute(insert_s(2, "b")), sqlite_error_exception);
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // The dropped statement is prepared again, and the connection works as before once the lock is
  // gone.
  EXPECT_EQ(db->execute(query)->count(), 1u);
}

TEST_F(connection, a_lock_another_connection_holds_for_a_while_is_waited_for) {
  db->execute(insert_s(1, "a"));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir.str() + "/test.db3").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Taken before the holder thread starts, so its 300 ms sleep lies wholly inside the measured
  // time; the check for 250 leaves some slack.
  const auto started = std::chrono::steady_clock::now();
  std::thread holder([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the other user's work
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  // An exception escaping here would destroy a thread that is still joinable and end the process,
  // so it is turned into a test failure and the join is reached.
  EXPECT_NO_THROW(db->execute(insert_s(2, "b")));
  EXPECT_NO_THROW(EXPECT_EQ(db->execute(select_all())->count(), 2u));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
  // The join comes before the close because the holder thread still uses the other connection for
  // its COMMIT.
  holder.join();
  sqlite3_close(other);
}

// ---- cursors --------------------------------------------------------------------------------

TEST_F(connection, a_cursor_reads_every_type) {
  // The leading zero byte shows that a blob is read by its length and not as text that ends at the
  // first NUL.
  const unsigned char bytes[] = {0x00, 0x01, 0xAB, 0xFF};
  db->execute(make_query_insert(make_table_name("items"), all_columns(),
                                values({make_value(1LL), make_value(true), make_value(-42), make_value(1LL << 40),
                                        make_value(0.1), make_value(std::string("t\xc3\xa9xt")),
                                        make_value(4000000000u), make_value(blob(bytes, 4)),
                                        make_value(static_cast<short>(-7))})));
  db->execute(make_query_insert(make_table_name("items"), all_columns(),
                                values({make_value(2LL), null_value<bool>(), null_value<int>(), null_value<long long>(),
                                        null_value<double>(), null_value<std::string>(), null_value<unsigned int>(),
                                        null_value<blob>(), null_value<short>()})));
  auto cursor = db->execute(select_all())->get_cursor();
  for (int c = 0; c < 9; ++c) EXPECT_FALSE(cursor->is_null(c)) << c;
  EXPECT_EQ(cursor->get_int64(0), 1);
  EXPECT_TRUE(cursor->get_bool(1));
  EXPECT_EQ(cursor->get_int(2), -42);
  // 1 << 40 does not fit in 32 bits, so a reading cut to an int would give 0.
  EXPECT_EQ(cursor->get_int64(3), 1LL << 40);
  // Exact comparison is right here: the double is bound and read back as the same eight bytes,
  // without passing through decimal text.
  EXPECT_EQ(cursor->get_double(4), 0.1);
  EXPECT_EQ(cursor->get_string(5), "t\xc3\xa9xt");
  // 4000000000 is above the largest 32-bit int, 2147483647, so a reading through int could not
  // return it.
  EXPECT_EQ(cursor->get_uint(6), 4000000000u);
  EXPECT_EQ(cursor->get_blob(7), blob(bytes, 4));
  EXPECT_EQ(cursor->get_short(8), -7);
  cursor->next();
  for (int c = 1; c < 9; ++c) EXPECT_TRUE(cursor->is_null(c)) << c;
  // NULL reads as an empty value without an error, so is_null is what tells it from a stored empty
  // one.
  EXPECT_EQ(cursor->get_blob(7), blob());
  EXPECT_EQ(cursor->get_string(5), "");
  cursor->next();
  EXPECT_TRUE(cursor->at_end());
}

TEST_F(connection, get_bool_is_true_only_for_1) {
  for (int i : {0, 1, 2, -1}) {
    // The values -1, 0, 1 and 2 get the rids 9, 10, 11 and 12, which makes the reading order
    // differ from the insertion order.
    db->execute(make_query_insert(make_table_name("items"), names({"rid", "i"}),
                                  values({make_value(static_cast<long long>(i + 10)), make_value(i)})));
  }
  auto cursor = db->execute(select_all())->get_cursor();
  std::vector<bool> read;
  while (!cursor->at_end()) {
    read.push_back(cursor->get_bool(2));
    cursor->next();
  }
  // Rows come in rid order: -1, 0, 1, 2.
  EXPECT_EQ(read, (std::vector<bool>{false, false, true, false}));
}

TEST_F(connection, get_uint_reads_text) {
  db->execute(insert_s(1, "42"));
  // The conversion accepts a minus sign and wraps around: -1 becomes 2^32 - 1 = 4294967295.
  db->execute(insert_s(2, "-1"));
  db->execute(insert_s(3, "abc"));
  auto query = make_query_select(make_table_name("items"), names({"s"}));
  auto cursor = db->execute(query)->get_cursor();
  // SQLite reads s through its unique index, so the rows come in text order: -1, 42, abc.
  EXPECT_EQ(cursor->get_uint(0), 4294967295u);
  cursor->next();
  EXPECT_EQ(cursor->get_uint(0), 42u);
  cursor->next();
  // A failed conversion costs more than the one value: the cursor gives up its statement, so the
  // remaining rows are out of reach.
  EXPECT_THROW(cursor->get_uint(0), boost::bad_lexical_cast);
  // The cursor lost its statement, and the statement left the cache.
  EXPECT_TRUE(cursor->at_end());
  EXPECT_THROW(cursor->get_string(0), sqlite_out_of_range_exception);
  EXPECT_EQ(cached(*db, query), 0);
}

TEST_F(connection, a_select_without_rows_is_at_its_end) {
  auto result = db->execute(select_where("rid", make_value(99LL)));
  auto cursor = result->get_cursor();
  EXPECT_TRUE(cursor->at_end());
  EXPECT_THROW(cursor->get_string(0), sqlite_out_of_range_exception);
  EXPECT_THROW(cursor->is_null(0), sqlite_out_of_range_exception);
  EXPECT_THROW(cursor->next(), sqlite_out_of_range_exception);
  bool in_use = true;
  EXPECT_EQ(cached(*db, select_where("rid", make_value(99LL)), &in_use), 1);
  // The cursor still exists, but it gave its statement back as soon as the first step found no
  // row.
  EXPECT_FALSE(in_use);
  EXPECT_EQ(result->count(), 0u);
}

TEST_F(connection, a_detached_cursor_is_at_its_end) {
  sqlite_query_result_cursor detached;
  EXPECT_TRUE(detached.at_end());
  EXPECT_THROW(detached.next(), sqlite_out_of_range_exception);
  EXPECT_THROW(detached.get_int(0), sqlite_out_of_range_exception);
}

TEST_F(connection, the_first_cursor_is_handed_out_once) {
  db->execute(insert_s(1, "a"));
  auto result = db->execute(select_all());
  EXPECT_EQ(result->count(), 1u);  // takes the first cursor
  // The new row tells a second run from a remembered answer: a stored count would still be 1.
  db->execute(insert_s(2, "b"));
  EXPECT_EQ(result->count(), 2u);  // runs the query again
  auto cursor = result->get_cursor();
  EXPECT_EQ(cursor->get_int64(0), 1);
}

// A select that counts its bound renderings.
class counting_select : public sql_query_select_base {
 public:
  using sql_expression_base::render_bound;
  explicit counting_select(boost::shared_ptr<sql_query_base> inner) : inner_(std::move(inner)) {}
  std::string render() const override { return inner_->render(); }
  std::string render_bound(sql_variable_list& variables, int& counter) const override {
    // Counts inside a const method, hence the mutable member. The rest is passed on, so the text
    // and the bound values are those of the wrapped select.
    ++renders;
    return inner_->render_bound(variables, counter);
  }
  mutable std::atomic<int> renders{0};

 private:
  boost::shared_ptr<sql_query_base> inner_;
};

TEST_F(connection, a_result_renders_its_query_once_for_all_its_runs) {
  db->execute(insert_s(1, "a"));
  db->execute(insert_s(2, "b"));
  auto query = boost::make_shared<counting_select>(select_where("s", make_value(std::string("b"))));
  auto result = db->execute(query);
  EXPECT_EQ(result->count(), 1u);  // the first run
  auto cursor = result->get_cursor();  // runs the select again, with the same value bound
  ASSERT_FALSE(cursor->at_end());
  EXPECT_EQ(cursor->get_int64(0), 2);
  EXPECT_EQ(result->get_cursor()->get_string(5), "b");  // and again, while the other stands on its row
  // Must come before the call of cached below, which renders the query itself and would raise the
  // counter.
  EXPECT_EQ(query->renders, 1);
  bool in_use = false;
  // The count's statement was idle again and served the first cursor. That cursor kept it on its
  // row, so the last run had to prepare a second one.
  EXPECT_EQ(cached(*db, query, &in_use), 2);
  EXPECT_TRUE(in_use);
}

TEST_F(connection, values_never_change_what_sql_does) {
  // The last entry is built with an explicit length, because a plain literal would be cut at its
  // NUL before it reached the database.
  const std::vector<std::string> hostile = {
      "it's",
      "'); DROP TABLE items; --",
      "x' OR '1'='1",
      "Robert'); DELETE FROM items WHERE ('1'='1",
      "\"double\" and `back` quotes; SELECT * FROM sqlite_master",
      "?1 ?2 :name @p $x",
      "NULL",
      std::string("before\0'); DROP TABLE items; --", 32),
  };
  long long rid = 1;
  for (const auto& text : hostile) db->execute(insert_s(rid++, text));
  EXPECT_EQ(db->execute(select_all())->count(), hostile.size());
  for (const auto& text : hostile) {
    // Bound text ends at its first NUL byte; everything else arrives byte for byte.
    const std::string stored = text.substr(0, text.find('\0'));
    // Searches with the full text: the value in the condition is bound like the inserted one, so
    // it is cut at the same place and still matches.
    auto cursor = db->execute(select_where("s", make_value(text)))->get_cursor();
    ASSERT_FALSE(cursor->at_end()) << stored;
    EXPECT_EQ(cursor->get_string(5), stored);
  }
  // The literal form doubles single quotes, so even run as text it stays one value.
  for (const auto& text : {std::string("a'); DROP TABLE items; --"), std::string("''")}) {
    // render writes the values into the text, unlike render_bound. The two quotes of the second
    // text become four inside the enclosing pair.
    auto literal = insert_s(rid++, text)->render();
    char* error = nullptr;
    // Goes straight to the SQLite handle, where a quote that was not doubled could end the value
    // and start another statement.
    ASSERT_EQ(sqlite3_exec(db->native_handle(), literal.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    auto cursor = db->execute(select_where("rid", make_value(rid - 1)))->get_cursor();
    EXPECT_EQ(cursor->get_string(5), text);
  }
  EXPECT_EQ(db->execute(select_all())->count(), hostile.size() + 2);
}

TEST_F(connection, several_threads_share_one_connection) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      try {
        for (int k = 0; k < 100; ++k) {
          // Each thread has its own block of ids, thread 2 using 2000 to 2099, so neither rid nor
          // the text made from it collides.
          const long long rid = t * 1000 + k;
          std::string text = "v";  // appended: GCC's -O3 overflow check misfires on "v" + ...
          text += std::to_string(rid);
          db->execute(insert_s(rid, text));
          auto cursor = db->execute(select_where("rid", make_value(rid)))->get_cursor();
          if (cursor->get_string(5) != text) ++failures;
        }
      } catch (const std::exception& e) {
        // An exception leaving a thread function would end the whole process, so it is counted
        // here and checked after the joins.
        ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(db->execute(select_all())->count(), 400u);
  // With the threads joined and their cursors destroyed, a statement still in use would be one
  // that was not given back.
  for (const auto& entry : db->cache_snapshot()) EXPECT_FALSE(entry.in_use) << entry.sql;
}

TEST(query_result, keeps_its_connection_alive) {
  temp_dir dir;
  // Declared after dir, so it is destroyed first and lets go of the connection before the folder
  // object goes.
  vdb::query_result kept;
  {
    auto db = boost::make_shared<sqlite_database>(dir.wstr(), "kept", true);
    db->execute(create_items());
    db->execute(insert_s(1, "a"));
    // Pairs the result with its connection. The local db ends with this scope, so from then on
    // kept is what holds the connection open for the read below.
    kept = vdb::query_result(db, db->execute(select_all()));
  }
  EXPECT_EQ(kept.result->get_cursor()->get_string(5), "a");
}

}  // namespace
