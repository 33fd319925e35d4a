// Helpers of the vdb tests that build nodes: field-name and value lists from braces, the names of
// descriptor lists, NULL values of a type,
// what a bound rendering hands to SQLite, tables of node cases, and queries written as text.
#pragma once

#include "client/db/vdb/sqlite_nodes.h"
#include "client/db/vdb/sqlite_values.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace vdb_test {

// The rendered names of a list of descriptors (columns, indexes, tables), in list order.
template <class List>
std::vector<std::string> rendered_names(const List& list) {
  std::vector<std::string> found;
  for (const auto& info : list) found.push_back(info->get_name()->render());
  return found;
}

inline boost::shared_ptr<vdb::sql_field_name_list> names(std::initializer_list<const char*> list) {
  auto result = vdb::sqlite::make_expression_list<vdb::sql_field_name_base>();
  for (const char* name : list) result->add(vdb::sqlite::make_field_name(name));
  return result;
}

inline boost::shared_ptr<vdb::sql_value_list> values(
    std::initializer_list<boost::shared_ptr<vdb::sql_value_base>> list) {
  auto result = vdb::sqlite::make_expression_list<vdb::sql_value_base>();
  for (const auto& value : list) result->add(value);
  return result;
}

// A NULL of the column type T.
template <class T>
boost::shared_ptr<vdb::sql_value_base> null_value() {
  return boost::make_shared<vdb::sqlite::sqlite_sql_value<T>>(T(), true);
}

// What a bound rendering hands over: quote() of each parameter ?1..?n as SQLite receives it, and
// for each variable of the list, in list order, the parameter number it binds.
struct bound_values {
  std::vector<std::string> by_number;
  std::vector<int> list_order;
};

inline bound_values inspect(const vdb::sql_variable_list& variables) {
  bound_values result;
  const int n = static_cast<int>(variables.size());
  if (n == 0) return result;
  std::string sql = "SELECT ";
  for (int i = 1; i <= n; ++i) sql += (i > 1 ? ", quote(?" : "quote(?") + std::to_string(i) + ")";
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  auto run = [&](const std::function<void(sqlite3_stmt*)>& bind) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
    bind(statement);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
    std::vector<std::string> columns;
    for (int i = 0; i < n; ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
      columns.push_back(text ? text : "");
    }
    sqlite3_finalize(statement);
    return columns;
  };
  result.by_number = run([&](sqlite3_stmt* s) {
    for (const auto& v : variables) v->bind(s);
  });
  for (const auto& v : variables) {
    const auto columns = run([&](sqlite3_stmt* s) { v->bind(s); });
    int number = 0;
    for (int i = 0; i < n; ++i) {
      if (columns[i] != "NULL") number = i + 1;
    }
    result.list_order.push_back(number);
  }
  sqlite3_close(db);
  return result;
}

// One node with the texts and bound values it must render.
struct node_case {
  const char* label;
  boost::shared_ptr<vdb::sql_expression_base> node;
  std::string literal;
  std::string bound;
  std::vector<std::string> values_by_number;  // quote() of ?1, ?2, ...
  std::vector<int> list_order;                // parameter numbers in variable-list order
};

inline void check_node_cases(const std::vector<node_case>& cases) {
  for (const node_case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.node->render(), c.literal);
    vdb::sql_variable_list variables;
    EXPECT_EQ(c.node->render_bound(variables), c.bound);
    const bound_values bound = inspect(variables);
    EXPECT_EQ(bound.by_number, c.values_by_number);
    EXPECT_EQ(bound.list_order, c.list_order);
    // Rendering the same tree again gives the same text and the same numbering.
    vdb::sql_variable_list again;
    EXPECT_EQ(c.node->render_bound(again), c.bound);
    EXPECT_EQ(again.size(), variables.size());
  }
}

// A query written as text, for statements no node builds.
class text_query : public vdb::sql_query_base {
 public:
  explicit text_query(std::string sql) : sql_(std::move(sql)) {}
  std::string render() const override { return sql_; }

 private:
  std::string sql_;
};

inline boost::shared_ptr<vdb::sql_query_base> sql(const std::string& text) { return boost::make_shared<text_query>(text); }

}  // namespace vdb_test
