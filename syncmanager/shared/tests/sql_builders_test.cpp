// The sync manager's further SQL nodes: exact literal and bound text with the numbers of the bound
// values, and the statements run against a real SQLite file.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

#include "client/db/tests/node_helpers.h"
#include "client/db/tests/test_support.h"
#include "client/db/vdb/sqlite_database.h"
#include "syncmanager/shared/database_maintenance.h"
#include "syncmanager/shared/sql_builders.h"

namespace {

using namespace vdb;
using namespace vdb::sqlite;
using vdb_test::check_node_cases;
using vdb_test::node_case;
using vdb_test::names;
using vdb_test::null_value;
using vdb_test::values;

// These three shorthands keep the tables below readable: f makes a field name node, t a table name
// node and v a value node.
boost::shared_ptr<sql_field_name_base> f(const char* name) { return make_field_name(name); }
boost::shared_ptr<sql_table_name_base> t(const char* name) { return make_table_name(name); }
template <class T>
boost::shared_ptr<sql_value_base> v(T value) {
  // T comes from the argument, so its spelling picks the value type: v(1) holds an int, v(3LL) a
  // long long. Passing by value turns a string literal such as "x" into a const char* instead of
  // an array.
  return make_value(value);
}


// The page select of a logged run: rid of "records" with a WHERE and a LIMIT, in brackets.
boost::shared_ptr<sql_expression_base> page_select(std::uint64_t offset, std::uint64_t count) {
  // The brackets are part of the node, and the IN cases below depend on them: literal text shows
  // two pairs, the node's own and those of IN, while bound text shows one.
  return make_expression_in_brackets(make_query_select(t("records"), names({"rid"}),
                                                       make_where(make_equal(f("session_id"), v(3LL))),
                                                       boost::make_shared<sqlite_sql_limit>(offset, count)));
}

// A row holds a title, the node, its literal text, its bound text, the bound values in the order
// of their numbers, and the number each value reports. NULL reports 0 though it still takes a
// place: REPLACE of NULL and 2 gives VALUES(?1, ?2) with the values NULL, 2 and the numbers 0, 2.
std::vector<node_case> node_cases() {
  // These three conditions are shared by many rows, so the same node is rendered more than once.
  // The expected texts hold only if numbering starts again at ?1 for each row.
  auto a1 = make_equal(f("a"), v(1));
  auto b2 = make_equal(f("b"), v(2));
  auto c3 = make_equal(f("c"), v(3));
  // The 260 leaves no trace in the expected text, which is just TEXT COLLATE NOCASE.
  auto text_nocase = boost::make_shared<sqlite_sql_field_type<std::string>>(260, 1);
  auto integer = boost::make_shared<sqlite_sql_field_type<long long>>();
  // A select takes a list of field names, so COUNT(*) is added to such a list to stand where a
  // column would.
  auto counted = make_expression_list<sql_field_name_base>();
  counted->add(boost::make_shared<sqlite_sql_count>("*"));
  // Numbers follow the order of binding, not of reading. Conditions bind the right side first: in
  // a = 1 OR b = 2 the 2 becomes ?1 and the 1 becomes ?2. VALUES and SET lists run left to right.
  // An update binds its WHERE before its SET, so four columns take ?2 to ?5 and the condition ?1.
  // The figures of LIMIT stay in the text and use no number. Changing any of these orders breaks
  // the pairing of text and values.
  return {
      // Conditions.
      {"or binds its right child first", make_or(a1, b2), "a = 1 OR b = 2", "a = ?2 OR b = ?1", {"2", "1"}, {1, 2}},
      {"and of an or gets no brackets", make_and(make_or(a1, b2), c3), "a = 1 OR b = 2 AND c = 3",
       "a = ?3 OR b = ?2 AND c = ?1", {"3", "2", "1"}, {1, 2, 3}},
      {"or of an and gets no brackets", make_or(a1, make_and(b2, c3)), "a = 1 OR b = 2 AND c = 3",
       "a = ?3 OR b = ?2 AND c = ?1", {"3", "2", "1"}, {1, 2, 3}},
      {"brackets group an or", make_and(make_expression_in_brackets(make_or(a1, b2)), c3),
       "(a = 1 OR b = 2) AND c = 3", "(a = ?3 OR b = ?2) AND c = ?1", {"3", "2", "1"}, {1, 2, 3}},
      {"like numbers the pattern before the name", make_and(make_like(f("name"), v("%.txt")), b2),
       "name LIKE '%.txt' AND b = 2", "name LIKE ?2 AND b = ?1", {"2", "'%.txt'"}, {1, 2}},
      {"not equal", make_not_equal(f("state"), v(8)), "state <> 8", "state <> ?1", {"8"}, {1}},
      {"not equal numbers the value before the name", make_and(make_not_equal(f("state"), v(8)), b2),
       "state <> 8 AND b = 2", "state <> ?2 AND b = ?1", {"2", "8"}, {1, 2}},
      {"not equal against NULL", make_not_equal(f("name"), null_value<std::string>()), "name NOT NULL",
       "name IS NOT ?1", {"NULL"}, {0}},
      {"brackets", make_expression_in_brackets(a1), "(a = 1)", "(a = ?1)", {"1"}, {1}},
      {"greater than numbers the value before the name", make_and(make_greater_than(f("rid"), v(1000LL)), b2),
       "rid > 1000 AND b = 2", "rid > ?2 AND b = ?1", {"2", "1000"}, {1, 2}},

      // COUNT, LIMIT, IN.
      {"count", boost::make_shared<sqlite_sql_count>("*"), "COUNT(*)", "COUNT(*)", {}, {}},
      {"count as the select column", make_query_select(t("records"), counted, make_where(b2)),
       "SELECT COUNT(*) FROM records WHERE b = 2", "SELECT COUNT(*) FROM records WHERE b = ?1", {"2"}, {1}},
      {"count without where", make_query_select(t("records"), counted), "SELECT COUNT(*) FROM records",
       "SELECT COUNT(*) FROM records", {}, {}},
      {"limit at offset 0", boost::make_shared<sqlite_sql_limit>(0, 20), "LIMIT 20", "LIMIT 20", {}, {}},
      {"limit with offset", boost::make_shared<sqlite_sql_limit>(40, 20), "LIMIT 40,20", "LIMIT 40,20", {}, {}},
      {"limit of 64-bit numbers", boost::make_shared<sqlite_sql_limit>(18446744073709551615ULL, 1),
       "LIMIT 18446744073709551615,1", "LIMIT 18446744073709551615,1", {}, {}},
      {"ordered limit", boost::make_shared<sqlite_sql_limit>(0, 20, f("rid")), "ORDER BY rid LIMIT 20",
       "ORDER BY rid LIMIT 20", {}, {}},
      {"ordered limit with offset", boost::make_shared<sqlite_sql_limit>(40, 20, f("rid")), "ORDER BY rid LIMIT 40,20",
       "ORDER BY rid LIMIT 40,20", {}, {}},
      {"select with a limit tail", make_query_select(t("records"), names({"rid"}), make_where(b2),
                                                     boost::make_shared<sqlite_sql_limit>(40, 20)),
       "SELECT rid FROM records WHERE b = 2 LIMIT 40,20", "SELECT rid FROM records WHERE b = ?1 LIMIT 40,20", {"2"},
       {1}},
      {"in over a bracketed select", boost::make_shared<sqlite_sql_in>(f("rid"), page_select(0, 20)),
       "rid IN ((SELECT rid FROM records WHERE session_id = 3 LIMIT 20))",
       "rid IN (SELECT rid FROM records WHERE session_id = ?1 LIMIT 20)", {"3"}, {1}},
      {"in numbers its operand before the name",
       make_and(boost::make_shared<sqlite_sql_in>(f("rid"), page_select(40, 20)), b2),
       "rid IN ((SELECT rid FROM records WHERE session_id = 3 LIMIT 40,20)) AND b = 2",
       "rid IN (SELECT rid FROM records WHERE session_id = ?2 LIMIT 40,20) AND b = ?1", {"2", "3"}, {1, 2}},

      // Queries.
      {"identity query", make_query_get_last_identity(), "SELECT last_insert_rowid()", "SELECT last_insert_rowid()",
       {}, {}},
      {"replace into", make_query_insert_or_replace(t("t"), names({"a", "b"}), values({v(1), v("x")})),
       "REPLACE INTO t(a, b) VALUES(1, 'x')", "REPLACE INTO t(a, b) VALUES(?1, ?2)", {"1", "'x'"}, {1, 2}},
      {"replace into with NULL", make_query_insert_or_replace(t("t"), names({"a", "b"}), values({null_value<int>(), v(2)})),
       "REPLACE INTO t(a, b) VALUES(NULL, 2)", "REPLACE INTO t(a, b) VALUES(?1, ?2)", {"NULL", "2"}, {0, 2}},
      {"replace into of nothing", make_query_insert_or_replace(t("t"), names({}), values({})), "REPLACE INTO t() VALUES()",
       "REPLACE INTO t() VALUES()", {}, {}},
      {"field signature", make_field_signature(f("name"), text_nocase), "name TEXT COLLATE NOCASE",
       "name TEXT COLLATE NOCASE", {}, {}},
      {"add column", make_add_column(make_field_signature(f("size"), integer)), "ADD COLUMN size INTEGER",
       "ADD COLUMN size INTEGER", {}, {}},
      {"alter table", make_query_alter_table(t("bindings"), make_add_column(make_field_signature(f("name"), text_nocase))),
       "ALTER TABLE bindings ADD COLUMN name TEXT COLLATE NOCASE", "ALTER TABLE bindings ADD COLUMN name TEXT COLLATE NOCASE",
       {}, {}},

      // Factory forms over the shared nodes.
      {"update without where", make_query_update(t("t"), make_set(f("a"), v(1))), "UPDATE t SET a = 1",
       "UPDATE t SET a = ?1", {"1"}, {1}},
      {"set of one pair", make_set(f("a"), v(1)), "SET a = 1", "SET a = ?1", {"1"}, {1}},
      {"set of three pairs", make_set(f("a"), v(1), f("b"), v("x"), f("c"), null_value<long long>()),
       "SET a = 1, b = 'x', c = NULL", "SET a = ?1, b = ?2, c = ?3", {"1", "'x'", "NULL"}, {1, 2, 0}},
      {"set of four pairs", make_set(f("a"), v(1), f("b"), v(2), f("c"), v(3), f("d"), v(4)),
       "SET a = 1, b = 2, c = 3, d = 4", "SET a = ?1, b = ?2, c = ?3, d = ?4", {"1", "2", "3", "4"}, {1, 2, 3, 4}},
      {"one-item assignment list", make_expression_list(make_set_item(f("a"), v(5))), "a = 5", "a = ?1", {"5"}, {1}},
      {"update of four columns with where",
       make_query_update(t("t"), make_set(f("a"), v(1), f("b"), v(2), f("c"), v(3), f("d"), v(4)), make_where(a1)),
       "UPDATE t SET a = 1, b = 2, c = 3, d = 4 WHERE a = 1", "UPDATE t SET a = ?2, b = ?3, c = ?4, d = ?5 WHERE a = ?1",
       {"1", "1", "2", "3", "4"}, {1, 2, 3, 4, 5}},
  };
}

// A new node form needs only another row in node_cases(); both of its texts are then checked here.
TEST(sql_builders, nodes_render_their_literal_and_bound_text) { check_node_cases(node_cases()); }

TEST(sql_builders, the_identity_query_adds_no_variable_and_keeps_the_counter) {
  sql_variable_list variables;
  // Starting at 4 rather than 0 lets the test notice a counter that is reset as well as one that
  // is advanced.
  int counter = 4;
  EXPECT_EQ(make_query_get_last_identity()->render_bound(variables, counter), "SELECT last_insert_rowid()");
  EXPECT_TRUE(variables.empty());
  EXPECT_EQ(counter, 4);
}

// Gives each test a fresh database file with one empty table, so row ids and counts start from
// nothing and the tests do not depend on their order.
class sql_builders_file : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = boost::make_shared<sqlite_database>(folder_.wstr(), "builders", true);
    // The UNIQUE constraint on a is what gives REPLACE INTO a conflict to resolve. Without it a
    // second row with the same a would simply be added.
    run(vdb_test::sql("CREATE TABLE t (a INTEGER, b TEXT, CONSTRAINT u UNIQUE (a))"));
  }

  // Statements that return no rows go through here too, and their result is dropped. A failure
  // leaves as an exception, which ends the test unless it is expected, as in the last test.
  boost::shared_ptr<sqlite_query_result> run(const boost::shared_ptr<sql_query_base>& query) {
    return connection_->execute(query);
  }

  // Every row of a query of two columns, joined by "|".
  std::vector<std::string> rows(const std::string& sql) {
    // The query must yield at least two columns, since columns 0 and 1 are read as text whatever
    // their type: the integer 1 and "second" become "1|second".
    query_result result(connection_, run(vdb_test::sql(sql)));
    std::vector<std::string> found;
    for (auto it = result.begin(); it != result.end(); ++it) {
      auto item = it.get_item();
      found.push_back(item->cursor->get_string(0) + "|" + item->cursor->get_string(1));
    }
    return found;
  }

  // Members are destroyed in reverse order, so the fixture gives up its connection before the
  // folder that holds the database file. Keep the folder declared first.
  vdb_test::temp_dir folder_;
  boost::shared_ptr<sqlite_database> connection_;
};

// Names and values are matched by position, so both lists must keep the same order. Columns not
// named here, such as one added later, are left NULL in the new row.
boost::shared_ptr<sql_query_base> replace_row(int a, const char* b) {
  return make_query_insert_or_replace(t("t"), names({"a", "b"}), values({v(a), v(b)}));
}

// The third statement collides with the first on a = 1, so SQLite removes the old row and inserts
// the new one; the row with a = 2 is untouched.
TEST_F(sql_builders_file, replace_into_keeps_one_row_per_unique_key) {
  run(replace_row(1, "first"));
  run(replace_row(2, "other"));
  run(replace_row(1, "second"));
  // ORDER BY is needed because the replacement is a new row with a higher row id, and would
  // otherwise tend to come after 2.
  EXPECT_EQ(rows("SELECT a, b FROM t ORDER BY a"), (std::vector<std::string>{"1|second", "2|other"}));
}

// The row id belongs to the connection that made the insert, so the query has to run on the same
// one.
TEST_F(sql_builders_file, the_identity_query_reads_the_row_id_of_the_last_insert) {
  run(replace_row(7, "x"));
  run(replace_row(8, "y"));
  query_result identity(connection_, run(make_query_get_last_identity()));
  auto it = identity.begin();
  // A fatal check, because the next line reads the current row and must not run at the end of the
  // result.
  ASSERT_FALSE(it.at_end());
  // The second insert into an empty table has row id 2. It is not 8, because a is UNIQUE but not
  // the primary key and so does not double as the row id.
  EXPECT_EQ(it.get_item()->cursor->get_int64(0), 2);
}

TEST_F(sql_builders_file, an_added_column_shows_in_the_table_information) {
  run(make_query_alter_table(
      t("t"), make_add_column(make_field_signature(f("name"), boost::make_shared<sqlite_sql_field_type<std::string>>(0, 1)))));
  std::vector<std::string> columns;
  std::vector<std::string> types;
  // In each row of the table information, column 1 is the name and column 2 the declared type.
  auto info = get_table_info(connection_, t("t"));
  for (auto it = info.begin(); it != info.end(); ++it) {
    columns.push_back(it.get_item()->cursor->get_string(1));
    types.push_back(it.get_item()->cursor->get_string(2));
  }
  EXPECT_EQ(columns, (std::vector<std::string>{"a", "b", "name"}));
  // The type reads TEXT with no collation, so this list cannot prove NOCASE; the comparison
  // further down does that.
  EXPECT_EQ(types, (std::vector<std::string>{"INTEGER", "TEXT", "TEXT"}));
  // The new column folds case as its declaration says.
  run(replace_row(1, "x"));
  // Without a WHERE the update reaches every row, here the single one whose name is still NULL.
  run(make_query_update(t("t"), make_set(f("name"), v("Abc"))));
  // Under SQLite's default collation 'aBC' and "Abc" differ and no row would match.
  EXPECT_EQ(rows("SELECT a, b FROM t WHERE name = 'aBC'"), (std::vector<std::string>{"1|x"}));
}

// A real table has at least one column, so an empty list tells that the table is absent, with no
// exception to catch.
TEST_F(sql_builders_file, a_missing_table_lists_no_rows) {
  auto info = get_table_info(connection_, t("missing"));
  EXPECT_TRUE(info.begin() == info.end());
}

TEST_F(sql_builders_file, conditions_pick_the_rows_they_describe) {
  // Rows 1, 3 and 5 hold "odd.txt", rows 2, 4 and 6 hold "even.doc". Inserting a in rising order
  // makes it agree with the row id order.
  for (int a = 1; a <= 6; ++a) run(replace_row(a, a % 2 ? "odd.txt" : "even.doc"));
  // Returns the values of a that satisfy the condition; an empty tail adds nothing after the
  // WHERE. The query has no ORDER BY, so the expected lists lean on the rising order of the
  // inserts.
  auto select_a = [&](const boost::shared_ptr<sql_expression_base>& condition,
                      const boost::shared_ptr<sql_expression_base>& tail = {}) {
    std::vector<int> found;
    query_result result(connection_, run(make_query_select(t("t"), names({"a"}), make_where(condition), tail)));
    for (auto it = result.begin(); it != result.end(); ++it) found.push_back(it.get_item()->cursor->get_int(0));
    return found;
  };
  // LIKE ignores the case of ASCII letters by default in SQLite, so the upper case pattern finds
  // the lower case names.
  EXPECT_EQ(select_a(make_like(f("b"), v("%.TXT"))), (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(select_a(make_or(make_equal(f("a"), v(2)), make_equal(f("a"), v(5)))), (std::vector<int>{2, 5}));
  EXPECT_EQ(select_a(make_not_equal(f("b"), v("odd.txt"))), (std::vector<int>{2, 4, 6}));
  // A plain b <> NULL is never true in SQL and would pick nothing. The node switches to a NOT NULL
  // test, which all six rows pass.
  EXPECT_EQ(select_a(make_not_equal(f("b"), null_value<std::string>())), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(select_a(make_less_than(f("a"), v(100)), boost::make_shared<sqlite_sql_limit>(0, 2)),
            (std::vector<int>{1, 2}));
  // Offset 4 skips 1 to 4, and a count of 20 beyond the end just returns the two rows left.
  EXPECT_EQ(select_a(make_less_than(f("a"), v(100)), boost::make_shared<sqlite_sql_limit>(4, 20)),
            (std::vector<int>{5, 6}));
  // AND binds before OR when the caller adds no brackets.
  EXPECT_EQ(select_a(make_and(make_or(make_equal(f("a"), v(1)), make_equal(f("a"), v(2))), make_equal(f("a"), v(2)))),
            (std::vector<int>{1, 2}));
  // With brackets the row must be 1 or 2 and also 2, which leaves 2. Without them, as above, the
  // condition reads a = 1 OR (a = 2 AND a = 2) and row 1 stays in.
  EXPECT_EQ(select_a(make_and(make_expression_in_brackets(make_or(make_equal(f("a"), v(1)), make_equal(f("a"), v(2)))),
                              make_equal(f("a"), v(2)))),
            (std::vector<int>{2}));
  // The inner select finds 2, 4 and 6; LIMIT 1,5 skips the 2 and takes up to five more, leaving 4
  // and 6.
  auto page = make_expression_in_brackets(make_query_select(t("t"), names({"a"}), make_where(make_like(f("b"), v("even%"))),
                                                            boost::make_shared<sqlite_sql_limit>(1, 5)));
  EXPECT_EQ(select_a(boost::make_shared<sqlite_sql_in>(f("a"), page)), (std::vector<int>{4, 6}));
}

TEST_F(sql_builders_file, count_counts_the_rows_of_its_where) {
  for (int a = 1; a <= 5; ++a) run(replace_row(a, "x"));
  auto counted = make_expression_list<sql_field_name_base>();
  counted->add(boost::make_shared<sqlite_sql_count>("*"));
  query_result result(connection_, run(make_query_select(t("t"), counted, make_where(make_less_than(f("a"), v(4))))));
  auto it = result.begin();
  // COUNT without GROUP BY yields one row even when nothing matches, so an end here means the
  // query itself went wrong.
  ASSERT_FALSE(it.at_end());
  // Of the values 1 to 5, the condition a < 4 keeps 1, 2 and 3.
  EXPECT_EQ(it.get_item()->cursor->get_int(0), 3);
}

// The builder accepts empty lists and renders REPLACE INTO t() VALUES(), so the mistake shows up
// only when SQLite parses the statement.
TEST_F(sql_builders_file, an_empty_replace_is_refused_by_sqlite) {
  EXPECT_THROW(run(make_query_insert_or_replace(t("t"), names({}), values({}))), sqlite_error_exception);
}

}  // namespace
