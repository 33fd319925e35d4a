// Rendering of conditions, assignments and queries, and the node factories.
#include "client/db/vdb/sqlite_nodes.h"

namespace vdb::sqlite {

// The literal form needs no counter, so the order in which children are rendered has no effect on
// the result. fields_ and table_ are dereferenced without a test and must be set; where_ and
// trailing_ may be empty. Fields "id, name" and table "t" alone give "SELECT id, name FROM t".
std::string sqlite_sql_query_select::render() const {
  std::string text = "SELECT " + fields_->render() + " FROM " + table_->render();
  if (where_) text += " " + where_->render();
  if (trailing_) text += " " + trailing_->render();
  return text;
}

// Appended piece by piece into one buffer: this runs for every select, and the column list alone
// is a few hundred characters.
std::string sqlite_sql_query_select::render_bound(sql_variable_list& variables, int& counter) const {
  // Each part gets its own statement because rendering can advance counter and append to
  // variables. In a single chain of + the order of these calls would be unspecified, and the
  // parameter numbers with it.
  std::string fields = fields_->render_bound(variables, counter);
  std::string table = table_->render_bound(variables, counter);
  std::string where = where_ ? where_->render_bound(variables, counter) : std::string();
  // Rendered after the WHERE, so a value bound in the trailing clause is numbered after those of
  // the condition.
  std::string trailing = trailing_ ? trailing_->render_bound(variables, counter) : std::string();
  std::string text;
  // 15 is "SELECT " (7) plus " FROM " (6) plus the two blanks before the optional parts; if one of
  // those is absent, a byte or two stays spare.
  text.reserve(15 + fields.size() + table.size() + where.size() + trailing.size());
  text += "SELECT ";
  text += fields;
  text += " FROM ";
  text += table;
  // The test is on the pointer, not on the rendered text, so blanks fall exactly where render()
  // puts them.
  if (where_) {
    text += ' ';
    text += where;
  }
  if (trailing_) {
    text += ' ';
    text += trailing;
  }
  return text;
}

// An empty where_ leaves the condition out, and the statement then changes every row of the table.
std::string sqlite_sql_query_update::render() const {
  std::string text = "UPDATE " + table_->render() + " " + set_->render();
  if (where_) text += " " + where_->render();
  return text;
}

std::string sqlite_sql_query_update::render_bound(sql_variable_list& variables, int& counter) const {
  // The WHERE takes its numbers before the SET, although it stands last in the text. For "UPDATE t
  // SET a = 5, b = 6 WHERE c = 7" the 7 is bound first, then 5, then 6. Code that supplies values
  // by position has to follow this order.
  std::string where = where_ ? where_->render_bound(variables, counter) : std::string();
  std::string set = set_->render_bound(variables, counter);
  // Only one rendering call is left in this expression, so the numbering cannot depend on
  // evaluation order here.
  std::string text = "UPDATE " + table_->render_bound(variables, counter) + " " + set;
  if (where_) text += " " + where;
  return text;
}

// Unlike select and update, where_ is dereferenced without a test. To delete every row, use
// make_query_truncate, whose node has no condition.
std::string sqlite_sql_query_delete::render() const {
  return "DELETE FROM " + table_->render() + " " + where_->render();
}

std::string sqlite_sql_query_delete::render_bound(sql_variable_list& variables, int& counter) const {
  // Kept in a local so that the condition is numbered before the table name is rendered.
  std::string where = where_->render_bound(variables, counter);
  return "DELETE FROM " + table_->render_bound(variables, counter) + " " + where;
}

// The name goes into the SQL exactly as given, without quoting, so text that needs quotes as an
// SQL identifier must arrive already quoted.
boost::shared_ptr<sql_field_name_base> make_field_name(const std::string& name) {
  return boost::make_shared<sqlite_sql_field_name>(name);
}

boost::shared_ptr<sql_table_name_base> make_table_name(const std::string& name) {
  return boost::make_shared<sqlite_sql_table_name>(name);
}

boost::shared_ptr<sql_where_base> make_where(const boost::shared_ptr<sql_expression_base>& condition) {
  return boost::make_shared<sqlite_sql_where>(condition);
}

// The new node shares ownership of name and value and does not clone them, so one name node can
// serve in many conditions and queries.
boost::shared_ptr<sql_equal_base> make_equal(const boost::shared_ptr<sql_field_name_base>& name,
                                             const boost::shared_ptr<sql_value_base>& value) {
  return boost::make_shared<sqlite_sql_equal>(name, value);
}

boost::shared_ptr<sql_and_base> make_and(const boost::shared_ptr<sql_expression_base>& left,
                                         const boost::shared_ptr<sql_expression_base>& right) {
  return boost::make_shared<sqlite_sql_and>(left, right);
}

boost::shared_ptr<sql_less_than_base> make_less_than(const boost::shared_ptr<sql_field_name_base>& name,
                                                     const boost::shared_ptr<sql_value_base>& value) {
  return boost::make_shared<sqlite_sql_less_than>(name, value);
}

boost::shared_ptr<sql_less_or_equal_base> make_less_or_equal(const boost::shared_ptr<sql_field_name_base>& name,
                                                             const boost::shared_ptr<sql_value_base>& value) {
  return boost::make_shared<sqlite_sql_less_or_equal>(name, value);
}

// No check for NULL is needed: in a SET clause "=" assigns, whereas in a condition it compares.
boost::shared_ptr<sql_set_item_base> make_set_item(const boost::shared_ptr<sql_field_name_base>& name,
                                                   const boost::shared_ptr<sql_value_base>& value) {
  return boost::make_shared<sqlite_sql_set_item>(name, value);
}

boost::shared_ptr<sql_set_base> make_set(const boost::shared_ptr<sql_set_item_list>& items) {
  return boost::make_shared<sqlite_sql_set>(items);
}

boost::shared_ptr<sql_set_base> make_set(const boost::shared_ptr<sql_field_name_base>& name1,
                                         const boost::shared_ptr<sql_value_base>& value1,
                                         const boost::shared_ptr<sql_field_name_base>& name2,
                                         const boost::shared_ptr<sql_value_base>& value2) {
  // The two assignments may be created in either order, because numbers are handed out at
  // rendering and not at construction. The list keeps name1 before name2, so value1 is numbered
  // first.
  auto items = boost::make_shared<sqlite_sql_typed_expression_list<sql_set_item_base>>(make_set_item(name1, value1),
                                                                                       make_set_item(name2, value2));
  return make_set(items);
}

boost::shared_ptr<sql_query_select_base> make_query_select(const boost::shared_ptr<sql_table_name_base>& table,
                                                           const boost::shared_ptr<sql_field_name_list>& fields,
                                                           const boost::shared_ptr<sql_where_base>& where) {
  return boost::make_shared<sqlite_sql_query_select>(table, fields, where);
}

boost::shared_ptr<sql_query_select_base> make_query_select(const boost::shared_ptr<sql_table_name_base>& table,
                                                           const boost::shared_ptr<sql_field_name_list>& fields) {
  // The constructor's default arguments leave both the WHERE and the trailing clause empty, so the
  // query reads the whole table.
  return boost::make_shared<sqlite_sql_query_select>(table, fields);
}

boost::shared_ptr<sql_query_insert_base> make_query_insert(const boost::shared_ptr<sql_table_name_base>& table,
                                                           const boost::shared_ptr<sql_field_name_list>& fields,
                                                           const boost::shared_ptr<sql_value_list>& values) {
  return boost::make_shared<sqlite_sql_query_insert>(table, fields, values);
}

// An empty where pointer is accepted and gives an update without a condition.
boost::shared_ptr<sql_query_update_base> make_query_update(const boost::shared_ptr<sql_table_name_base>& table,
                                                           const boost::shared_ptr<sql_set_base>& set,
                                                           const boost::shared_ptr<sql_where_base>& where) {
  return boost::make_shared<sqlite_sql_query_update>(table, set, where);
}

boost::shared_ptr<sql_query_delete_base> make_query_delete(const boost::shared_ptr<sql_table_name_base>& table,
                                                           const boost::shared_ptr<sql_where_base>& where) {
  return boost::make_shared<sqlite_sql_query_delete>(table, where);
}

boost::shared_ptr<sql_query_truncate_base> make_query_truncate(const boost::shared_ptr<sql_table_name_base>& table) {
  return boost::make_shared<sqlite_sql_query_truncate>(table);
}

boost::shared_ptr<sql_query_create_table_if_not_exists_base> make_query_create_table_if_not_exists(
    const boost::shared_ptr<sql_table_signature_base>& signature) {
  // The signature is stored as a node and turned into text only when the query is rendered.
  return boost::make_shared<sqlite_sql_query_create_table_if_not_exists>(signature);
}

}  // namespace vdb::sqlite
