// Rendering of the sync manager's further SQL nodes, and their factories.
#include "syncmanager/shared/sql_builders.h"

#include <initializer_list>
#include <utility>

namespace vdb::sqlite {

// With a literal NULL the value renders itself as the second word, so a column c gives "c NOT
// NULL". An ordinary "c <> NULL" would be neither true nor false in SQL and match no row.
std::string sqlite_sql_not_equal::render() const {
  return name_->render() + (value_->is_null() ? " NOT " : " <> ") + value_->render();
}

std::string sqlite_sql_not_equal::render_bound(sql_variable_list& variables, int& counter) const {
  // The value is rendered into a local first because C++ leaves the evaluation order of the
  // operands of + open. Inside one expression, the name and the value could draw their numbers
  // from the counter in either order.
  std::string value = value_->render_bound(variables, counter);
  // IS NOT accepts a parameter on its right and treats NULL as a comparable value, so a bound NULL
  // selects the rows whose column is set.
  return name_->render_bound(variables, counter) + (value_->is_null() ? " IS NOT " : " <> ") + value;
}

std::string sqlite_sql_in::render_bound(sql_variable_list& variables, int& counter) const {
  // The operand's variables enter the list before any of the name's, although its text comes
  // second. The separate statement fixes that order, and the list and the numbers in the text have
  // to stay in step.
  std::string operand = operand_->render_bound(variables, counter);
  return name_->render_bound(variables, counter) + " IN " + operand;
}

std::string sqlite_sql_limit::render() const {
  // Without an order the text starts at LIMIT, and SQLite is then free to choose which rows fall
  // inside the limit. Offset 20, count 10 and order c give "ORDER BY c LIMIT 20,10", which skips
  // 20 rows and returns up to 10.
  std::string text = order_ ? "ORDER BY " + order_->render() + " LIMIT " : "LIMIT ";
  // In SQLite's comma form the offset comes first, the reverse of "LIMIT count OFFSET offset".
  // Swapping the two numbers would still be valid SQL but return other rows.
  if (offset_ != 0) text += std::to_string(offset_) + ",";
  return text + std::to_string(count_);
}

std::string sqlite_sql_query_alter_table::render_bound(sql_variable_list& variables, int& counter) const {
  // The alteration takes its parameter numbers before the table does, so it is rendered ahead of
  // the text that it ends.
  std::string alteration = alteration_->render_bound(variables, counter);
  return "ALTER TABLE " + table_->render_bound(variables, counter) + " " + alteration;
}

// AND binds tighter than OR: joining "a OR b" to "c" with AND reads as "a OR (b AND c)" unless the
// OR is first wrapped by make_expression_in_brackets.
boost::shared_ptr<sql_or_base> make_or(const boost::shared_ptr<sql_expression_base>& left,
                                       const boost::shared_ptr<sql_expression_base>& right) {
  return boost::make_shared<sqlite_sql_or>(left, right);
}

// The pattern goes in with no ESCAPE clause, so each % or _ in it acts as a wildcard, even one
// that came from ordinary text.
boost::shared_ptr<sql_like_base> make_like(const boost::shared_ptr<sql_field_name_base>& name,
                                           const boost::shared_ptr<sql_value_base>& pattern) {
  return boost::make_shared<sqlite_sql_like>(name, pattern);
}

// Against a value that is not NULL, rows whose column is NULL do not match, since SQL's <> gives
// NULL for them.
boost::shared_ptr<sql_not_equal_base> make_not_equal(const boost::shared_ptr<sql_field_name_base>& name,
                                                     const boost::shared_ptr<sql_value_base>& value) {
  return boost::make_shared<sqlite_sql_not_equal>(name, value);
}

boost::shared_ptr<sql_greater_than_base> make_greater_than(const boost::shared_ptr<sql_field_name_base>& name,
                                                           const boost::shared_ptr<sql_value_base>& value) {
  return boost::make_shared<sqlite_sql_greater_than>(name, value);
}

boost::shared_ptr<sql_expression_in_brackets_base> make_expression_in_brackets(
    const boost::shared_ptr<sql_expression_base>& inner) {
  return boost::make_shared<sqlite_sql_expression_in_brackets>(inner);
}

// SQLite keeps the last rowid per connection, so this query has to run on the connection that did
// the insert, before another insert there changes it.
boost::shared_ptr<sql_query_get_last_identity_base> make_query_get_last_identity() {
  return boost::make_shared<sqlite_sql_query_get_last_identity>();
}

// On a key conflict SQLite deletes the old row and inserts a new one. Columns left out of the
// field list therefore get their defaults instead of keeping their old values.
boost::shared_ptr<sql_query_insert_or_replace_base> make_query_insert_or_replace(
    const boost::shared_ptr<sql_table_name_base>& table, const boost::shared_ptr<sql_field_name_list>& fields,
    const boost::shared_ptr<sql_value_list>& values) {
  return boost::make_shared<sqlite_sql_query_insert_or_replace>(table, fields, values);
}

boost::shared_ptr<sql_field_signature_base> make_field_signature(const boost::shared_ptr<sql_field_name_base>& name,
                                                                 const boost::shared_ptr<sql_field_type_base>& type) {
  return boost::make_shared<sqlite_sql_field_signature>(name, type);
}

// SQLite does not add a column that is PRIMARY KEY or UNIQUE, and a NOT NULL column needs a
// default other than NULL.
boost::shared_ptr<sql_add_column_base> make_add_column(const boost::shared_ptr<sql_field_signature_base>& definition) {
  return boost::make_shared<sqlite_sql_add_column>(definition);
}

boost::shared_ptr<sql_query_alter_table_base> make_query_alter_table(
    const boost::shared_ptr<sql_table_name_base>& table,
    const boost::shared_ptr<sql_alter_table_expression_base>& alteration) {
  return boost::make_shared<sqlite_sql_query_alter_table>(table, alteration);
}

boost::shared_ptr<sql_query_select_base> make_query_select(const boost::shared_ptr<sql_table_name_base>& table,
                                                           const boost::shared_ptr<sql_field_name_list>& fields,
                                                           const boost::shared_ptr<sql_where_base>& where,
                                                           const boost::shared_ptr<sql_expression_base>& tail) {
  return boost::make_shared<sqlite_sql_query_select>(table, fields, where, tail);
}

boost::shared_ptr<sql_query_update_base> make_query_update(const boost::shared_ptr<sql_table_name_base>& table,
                                                           const boost::shared_ptr<sql_set_base>& set) {
  return boost::make_shared<sqlite_sql_query_update>(table, set);
}

namespace {

using name_ptr = boost::shared_ptr<sql_field_name_base>;
using value_ptr = boost::shared_ptr<sql_value_base>;

// Builds the list behind the fixed-size make_set forms. Assignments are added in the order of the
// pairs, and the closing make_set call takes the finished list, so it resolves to the shared list
// overload and not back to the forms below.
boost::shared_ptr<sql_set_base> set_of(std::initializer_list<std::pair<name_ptr, value_ptr>> pairs) {
  auto items = make_expression_list<sql_set_item_base>();
  for (const auto& [name, value] : pairs) items->add(make_set_item(name, value));
  return make_set(items);
}

}  // namespace

boost::shared_ptr<sql_set_base> make_set(const name_ptr& name1, const value_ptr& value1) {
  return set_of({{name1, value1}});
}

boost::shared_ptr<sql_set_base> make_set(const name_ptr& name1, const value_ptr& value1, const name_ptr& name2,
                                         const value_ptr& value2, const name_ptr& name3, const value_ptr& value3) {
  return set_of({{name1, value1}, {name2, value2}, {name3, value3}});
}

boost::shared_ptr<sql_set_base> make_set(const name_ptr& name1, const value_ptr& value1, const name_ptr& name2,
                                         const value_ptr& value2, const name_ptr& name3, const value_ptr& value3,
                                         const name_ptr& name4, const value_ptr& value4) {
  return set_of({{name1, value1}, {name2, value2}, {name3, value3}, {name4, value4}});
}

boost::shared_ptr<sql_set_item_list> make_expression_list(const boost::shared_ptr<sql_set_item_base>& item) {
  // The explicit template argument selects the shared template that makes an empty list. This
  // function is no template, so the call cannot recurse.
  auto items = make_expression_list<sql_set_item_base>();
  items->add(item);
  return items;
}

}  // namespace vdb::sqlite
