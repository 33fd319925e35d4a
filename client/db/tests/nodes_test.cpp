// Node and query shapes → exact SQL text, literal and bound, and the
// numbering of bound values.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <thread>

#include "client/db/vdb/sqlite_nodes.h"
#include "client/db/vdb/sqlite_values.h"
#include "client/db/tests/node_helpers.h"

namespace {

using namespace vdb;
using namespace vdb::sqlite;
using vdb_test::names;
using vdb_test::null_value;
using vdb_test::values;
using vdb_test::bound_values;
using vdb_test::inspect;
using vdb_test::check_node_cases;
using vdb_test::node_case;


// Builds SQL node trees by hand and compares their rendered text with the exact expected string,
// once with literals and once with numbered parameters. The small builders feed one table of
// cases, and a shared checker renders each tree and lets an in-memory SQLite report which value
// each parameter received. Parameter numbers follow the order in which a node renders its
// children, which for updates and AND differs from the reading order of the text. Trees are shared
// between cases, and in one test between threads, so rendering has to leave them unchanged. The
// remaining tests cover lists that grow between renderings, hold an item that binds a value, or
// start from two items.
boost::shared_ptr<sql_field_name_base> f(const char* name) { return make_field_name(name); }
boost::shared_ptr<sql_table_name_base> t(const char* name) { return make_table_name(name); }
template <class T>
boost::shared_ptr<sql_value_base> v(T value) {
  // T is deduced from a by-value argument, so a string literal arrives as const char*, v(7) as an
  // int and v(7LL) as a long long.
  return make_value(value);
}
// A trailing clause as an extension of the layer would add one.
class limit_clause : public sql_expression_base {
 public:
  // Only the literal form is overridden. The select case with this clause expects "LIMIT 5" in its
  // bound text too, so it relies on the base class falling back to render() for a node that binds
  // nothing.
  std::string render() const override { return "LIMIT 5"; }
};

// The type node is taken as a shared pointer and may serve several columns, as integer does for
// rid and time in the table cases.
boost::shared_ptr<sql_field_signature_base> column(const char* name, boost::shared_ptr<sql_field_type_base> type) {
  return boost::make_shared<sqlite_sql_field_signature>(make_field_name(name), type);
}

// The kind decides the keyword: 0 gives PRIMARY KEY, while the cases with 1 and 7 both expect
// UNIQUE. Keys are rendered in the order given, for example "CONSTRAINT unique_name UNIQUE
// (name)".
boost::shared_ptr<sql_index_signature_base> constraint(const char* name, int kind,
                                                       std::initializer_list<const char*> keys) {
  return boost::make_shared<sqlite_sql_index_signature>(boost::make_shared<sqlite_sql_index_name>(name),
                                                        boost::make_shared<sqlite_sql_index_type>(kind), names(keys));
}

boost::shared_ptr<sql_table_signature_base> table_signature(
    const char* name, std::initializer_list<boost::shared_ptr<sql_field_signature_base>> columns,
    std::initializer_list<boost::shared_ptr<sql_index_signature_base>> constraints) {
  // Columns and constraints stay in separate lists because the signature joins them itself,
  // columns first. With no constraints the text must end after the last column, without a dangling
  // comma: "files (rid INTEGER, time INTEGER)".
  auto column_list = make_expression_list<sql_field_signature_base>();
  for (const auto& c : columns) column_list->add(c);
  auto constraint_list = make_expression_list<sql_index_signature_base>();
  for (const auto& c : constraints) constraint_list->add(c);
  return boost::make_shared<sqlite_sql_table_signature>(make_table_name(name), column_list, constraint_list);
}

// Each row gives a label, the node, its literal text, its bound text, the quoted values of ?1, ?2
// and so on, and the parameter number of each variable in list order. A 0 in the last column
// stands for a bound NULL: inspect binds one variable at a time and looks for the column that
// isn't NULL, so it cannot locate a NULL.
std::vector<node_case> shape_cases() {
  auto integer = boost::make_shared<sqlite_sql_field_type<long long>>();
  // The 1 is what adds COLLATE NOCASE to the type; the 260 leaves no trace in the rendered text.
  auto nocase = boost::make_shared<sqlite_sql_field_type<std::string>>(260, 1);
  // This node goes into several queries below, so a rendering that altered it would upset the
  // later cases.
  auto rid_is_7 = make_where(make_equal(f("rid"), v(7LL)));
  // AND numbers its right child first, so inside an update user_id takes ?1 and rid takes ?2,
  // although rid stands first in the text.
  auto rid_and_user = make_where(make_and(make_equal(f("rid"), v(7LL)), make_equal(f("user_id"), v("u"))));
  auto set_name = make_set(
      boost::make_shared<sqlite_sql_typed_expression_list<sql_set_item_base>>(make_set_item(f("name"), v("n")),
                                                                              make_set_item(f("size"), v(10))));
  // Both items of a pair can go through the constructor, as above; a list of one is filled with
  // add before the cases share it.
  auto set_one = make_expression_list<sql_set_item_base>();
  set_one->add(make_set_item(f("name"), v("n")));
  // Numbers can run against the text. In "update with and" the WHERE is rendered before the SET
  // and AND starts on its right: user_id gets ?1, rid ?2 and name ?3, so the values by number are
  // 'u', 7, 'n'. NULL changes the operator only for equality, where "= NULL" would match no row
  // and IS is used instead; "<" and the "=" of an assignment stay. An empty text is an ordinary
  // value and keeps "=".
  return {
      // Names and types.
      {"field name", f("name"), "name", "name", {}, {}},
      {"table name", t("files"), "files", "files", {}, {}},
      {"index name", boost::make_shared<sqlite_sql_index_name>("unique_id"), "unique_id", "unique_id", {}, {}},
      {"index kind 0", boost::make_shared<sqlite_sql_index_type>(0), "PRIMARY KEY", "PRIMARY KEY", {}, {}},
      {"index kind 1", boost::make_shared<sqlite_sql_index_type>(1), "UNIQUE", "UNIQUE", {}, {}},
      {"index kind 7", boost::make_shared<sqlite_sql_index_type>(7), "UNIQUE", "UNIQUE", {}, {}},
      {"column definition", column("name", nocase), "name TEXT COLLATE NOCASE", "name TEXT COLLATE NOCASE", {}, {}},
      {"primary key constraint", constraint("primary_key", 0, {"rid"}), "CONSTRAINT primary_key PRIMARY KEY (rid)",
       "CONSTRAINT primary_key PRIMARY KEY (rid)", {}, {}},
      {"unique constraint", constraint("unique_id", 1, {"id", "user_id", "parent_dir_id"}),
       "CONSTRAINT unique_id UNIQUE (id, user_id, parent_dir_id)",
       "CONSTRAINT unique_id UNIQUE (id, user_id, parent_dir_id)", {}, {}},
      {"table without constraints", table_signature("files", {column("rid", integer), column("time", integer)}, {}),
       "files (rid INTEGER, time INTEGER)", "files (rid INTEGER, time INTEGER)", {}, {}},
      {"table with constraints",
       table_signature("files", {column("rid", integer), column("name", nocase)},
                       {constraint("primary_key", 0, {"rid"}), constraint("unique_name", 1, {"name"})}),
       "files (rid INTEGER, name TEXT COLLATE NOCASE, CONSTRAINT primary_key PRIMARY KEY (rid), CONSTRAINT "
       "unique_name UNIQUE (name))",
       "files (rid INTEGER, name TEXT COLLATE NOCASE, CONSTRAINT primary_key PRIMARY KEY (rid), CONSTRAINT "
       "unique_name UNIQUE (name))",
       {},
       {}},
      {"empty list", names({}), "", "", {}, {}},
      {"one-item list", names({"rid"}), "rid", "rid", {}, {}},
      {"value list", values({v(1), v("a"), v(2.5)}), "1, 'a', 2.5", "?1, ?2, ?3", {"1", "'a'", "2.5"}, {1, 2, 3}},

      // Conditions.
      {"equal", make_equal(f("name"), v("abc")), "name = 'abc'", "name = ?1", {"'abc'"}, {1}},
      {"equal NULL", make_equal(f("name"), null_value<std::string>()), "name IS NULL", "name IS ?1", {"NULL"}, {0}},
      {"equal empty text is not NULL", make_equal(f("name"), v("")), "name = ''", "name = ?1", {"''"}, {1}},
      {"less than", make_less_than(f("time"), v(100LL)), "time < 100", "time < ?1", {"100"}, {1}},
      {"less or equal", make_less_or_equal(f("time"), v(100LL)), "time <= 100", "time <= ?1", {"100"}, {1}},
      {"less than NULL keeps its operator", make_less_than(f("time"), null_value<long long>()), "time < NULL",
       "time < ?1", {"NULL"}, {0}},
      {"where", make_where(make_equal(f("id"), v("x"))), "WHERE id = 'x'", "WHERE id = ?1", {"'x'"}, {1}},
      {"and binds its right child first", make_and(make_equal(f("a"), v(1)), make_equal(f("b"), v(2))),
       "a = 1 AND b = 2", "a = ?2 AND b = ?1", {"2", "1"}, {1, 2}},
      {"nested and", make_and(make_and(make_equal(f("x"), v(1)), make_equal(f("y"), v(2))), make_equal(f("z"), v(3))),
       "x = 1 AND y = 2 AND z = 3", "x = ?3 AND y = ?2 AND z = ?1", {"3", "2", "1"}, {1, 2, 3}},
      {"set item", make_set_item(f("name"), v("n")), "name = 'n'", "name = ?1", {"'n'"}, {1}},
      {"set item NULL keeps =", make_set_item(f("name"), null_value<std::string>()), "name = NULL", "name = ?1",
       {"NULL"}, {0}},
      {"set of two pairs", make_set(f("a"), v(1), f("b"), v(2)), "SET a = 1, b = 2", "SET a = ?1, b = ?2", {"1", "2"},
       {1, 2}},
      {"set of one item", make_set(set_one), "SET name = 'n'", "SET name = ?1", {"'n'"}, {1}},

      // Queries.
      {"select without where", make_query_select(t("files"), names({"rid", "name"})), "SELECT rid, name FROM files",
       "SELECT rid, name FROM files", {}, {}},
      {"select with where", make_query_select(t("files"), names({"rid", "name"}), make_where(make_equal(f("id"), v("i")))),
       "SELECT rid, name FROM files WHERE id = 'i'", "SELECT rid, name FROM files WHERE id = ?1", {"'i'"}, {1}},
      {"select with trailing clause",
       boost::make_shared<sqlite_sql_query_select>(t("files"), names({"rid"}), rid_is_7,
                                                   boost::make_shared<limit_clause>()),
       "SELECT rid FROM files WHERE rid = 7 LIMIT 5", "SELECT rid FROM files WHERE rid = ?1 LIMIT 5", {"7"}, {1}},
      {"insert renders values first", make_query_insert(t("files"), names({"rid", "name"}), values({v(1LL), v("n")})),
       "INSERT INTO files(rid, name) VALUES(1, 'n')", "INSERT INTO files(rid, name) VALUES(?1, ?2)", {"1", "'n'"},
       {1, 2}},
      {"insert with NULL", make_query_insert(t("files"), names({"rid", "name"}), values({null_value<long long>(), v("n")})),
       "INSERT INTO files(rid, name) VALUES(NULL, 'n')", "INSERT INTO files(rid, name) VALUES(?1, ?2)",
       {"NULL", "'n'"}, {0, 2}},
      {"insert of nothing", make_query_insert(t("t"), names({}), values({})), "INSERT INTO t() VALUES()",
       "INSERT INTO t() VALUES()", {}, {}},
      {"update renders where before set", make_query_update(t("files"), make_set(set_one), rid_is_7),
       "UPDATE files SET name = 'n' WHERE rid = 7", "UPDATE files SET name = ?2 WHERE rid = ?1", {"7", "'n'"}, {1, 2}},
      {"update with and", make_query_update(t("files"), make_set(set_one), rid_and_user),
       "UPDATE files SET name = 'n' WHERE rid = 7 AND user_id = 'u'",
       "UPDATE files SET name = ?3 WHERE rid = ?2 AND user_id = ?1", {"'u'", "7", "'n'"}, {1, 2, 3}},
      {"update of two columns", make_query_update(t("files"), set_name, rid_is_7),
       "UPDATE files SET name = 'n', size = 10 WHERE rid = 7", "UPDATE files SET name = ?2, size = ?3 WHERE rid = ?1",
       {"7", "'n'", "10"}, {1, 2, 3}},
      {"update without where", boost::make_shared<sqlite_sql_query_update>(t("files"), make_set(set_one)),
       "UPDATE files SET name = 'n'", "UPDATE files SET name = ?1", {"'n'"}, {1}},
      {"update by NULL key", make_query_update(t("files"), make_set(set_one), make_where(make_equal(f("rid"), null_value<long long>()))),
       "UPDATE files SET name = 'n' WHERE rid IS NULL", "UPDATE files SET name = ?2 WHERE rid IS ?1", {"NULL", "'n'"},
       {0, 2}},
      {"delete", make_query_delete(t("files"), rid_is_7), "DELETE FROM files WHERE rid = 7",
       "DELETE FROM files WHERE rid = ?1", {"7"}, {1}},
      {"truncate", make_query_truncate(t("files")), "DELETE FROM files", "DELETE FROM files", {}, {}},
      {"create table",
       make_query_create_table_if_not_exists(
           table_signature("files", {column("rid", integer)}, {constraint("primary_key", 0, {"rid"})})),
       "CREATE TABLE IF NOT EXISTS files (rid INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid))",
       "CREATE TABLE IF NOT EXISTS files (rid INTEGER, CONSTRAINT primary_key PRIMARY KEY (rid))", {}, {}},
      {"begin", boost::make_shared<sqlite_sql_query_begin_transaction>(), "BEGIN TRANSACTION", "BEGIN TRANSACTION", {}, {}},
      {"end", boost::make_shared<sqlite_sql_query_end_transaction>(), "END TRANSACTION", "END TRANSACTION", {}, {}},
      {"rollback", boost::make_shared<sqlite_sql_query_rollback_transaction>(), "ROLLBACK TRANSACTION",
       "ROLLBACK TRANSACTION", {}, {}},
      {"pragma integrity_check",
       boost::make_shared<sqlite_sql_query_pragma>(boost::make_shared<sqlite_sql_integrity_check>()),
       "PRAGMA integrity_check", "PRAGMA integrity_check", {}, {}},
      {"pragma table_info",
       boost::make_shared<sqlite_sql_query_pragma>(boost::make_shared<sqlite_sql_table_info>(t("files"))),
       "PRAGMA table_info(files)", "PRAGMA table_info(files)", {}, {}},
  };
}

// The checker renders every bound form twice, so a case also fails if the first rendering left
// something behind in the tree. A failure is reported under the label of its row.
TEST(nodes, shapes) { check_node_cases(shape_cases()); }

TEST(nodes, a_shared_tree_renders_the_same_from_several_threads) {
  // Four values make the numbering worth checking: the WHERE comes first and from the right,
  // giving user_id ?1 and rid ?2, then the SET continues with a as ?3 and b as ?4.
  auto query = make_query_update(
      t("files"), make_set(f("a"), v(1), f("b"), v("x")),
      make_where(make_and(make_equal(f("rid"), v(7LL)), make_equal(f("user_id"), v("u")))));
  std::vector<std::thread> threads;
  // The workers only count mismatches, and the single expectation runs on the main thread once
  // they have finished.
  std::atomic<int> mismatches{0};
  for (int i = 0; i < 4; ++i) {
    // Capturing by reference works because the threads are joined before query and mismatches go
    // out of scope.
    threads.emplace_back([&] {
      for (int k = 0; k < 500; ++k) {
        // A fresh list per rendering keeps the tree the only thing the threads share besides the
        // counter. It also makes the size check exact: one rendering adds four variables.
        sql_variable_list variables;
        if (query->render_bound(variables) != "UPDATE files SET a = ?3, b = ?4 WHERE rid = ?2 AND user_id = ?1" ||
            variables.size() != 4) {
          ++mismatches;
        }
      }
    });
  }
  // Destroying a std::thread that is still joinable ends the process, so each one is joined before
  // the vector goes away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0);
}

// A column name whose bound form carries a value: no schema builds one, but a list holding it
// must still number it like any other item.
class name_with_value : public sqlite_sql_field_name {
 public:
  using sql_expression_base::render_bound;
  // The base class gets the plain name, so the literal form stays "n" and just the bound form
  // differs.
  name_with_value() : sqlite_sql_field_name("n") {}
  // Declaring this two-argument form would hide the one-argument overload of the base, which is
  // why the using declaration above brings it back.
  std::string render_bound(sql_variable_list& variables, int& counter) const override {
    std::string text = "n";
    // The value draws its number from the caller's counter and adds itself to the caller's list.
    // With the counter at 3 the text becomes "n?4" and the counter ends at 4.
    text += make_value(5)->render_bound(variables, counter);
    return text;
  }
};

TEST(nodes, a_column_name_list_renders_the_names_it_holds_after_each_add) {
  auto list = make_expression_list<sql_field_name_base>();
  // One list serves all bound renderings of the plain names and must still be empty after them,
  // since a name binds nothing.
  sql_variable_list variables;
  // An empty list gives an empty text rather than an error.
  EXPECT_EQ(list->render(), "");
  EXPECT_EQ(list->render_bound(variables), "");
  list->add(f("a"));
  // Rendering between two adds matters: a text remembered from this call would still read "a"
  // after b is added.
  EXPECT_EQ(list->render_bound(variables), "a");
  list->add(f("b"));
  EXPECT_EQ(list->render(), "a, b");
  EXPECT_EQ(list->render_bound(variables), "a, b");
  EXPECT_TRUE(variables.empty());

  auto mixed = make_expression_list<sql_field_name_base>();
  mixed->add(f("a"));
  // The odd item sits in the middle, so the names on both sides show that separators and order
  // stay right around it.
  mixed->add(boost::make_shared<name_with_value>());
  mixed->add(f("c"));
  EXPECT_EQ(mixed->render(), "a, n, c");
  // The counter holds the last number already given out, as if three parameters had been rendered
  // earlier in the same statement.
  int counter = 3;
  EXPECT_EQ(mixed->render_bound(variables, counter), "a, n?4, c");
  // One variable although its number is 4: numbers come from the counter, not from the size of the
  // list.
  EXPECT_EQ(variables.size(), 1u);
  EXPECT_EQ(counter, 4);
}

TEST(nodes, the_set_item_list_has_a_two_item_form) {
  // The two-item constructor must give the same list as two calls of add, in argument order.
  sqlite_sql_typed_expression_list<sql_set_item_base> list(make_set_item(f("a"), v(1)), make_set_item(f("b"), v(2)));
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list.render(), "a = 1, b = 2");
}

}  // namespace
