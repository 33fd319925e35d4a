// The sync manager's further SQL nodes over the typed database layer: OR, LIKE, not-equal,
// greater-than, brackets, COUNT, IN, LIMIT (with an optional ORDER BY), the last-insert identity query, REPLACE INTO and ALTER TABLE ... ADD COLUMN,
// with their factories and the extra factory forms of the shared select, update and SET nodes.
//
// Bound rendering order decides parameter numbers, as in the shared nodes: OR renders its right
// child first; LIKE and not-equal render the value before the name, IN its operand before the
// name; REPLACE INTO renders values, columns, table; ALTER TABLE the alteration before the table.
// Nothing here adds brackets except the brackets node and the literal form of IN: a caller that
// mixes AND and OR groups the operands itself.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "client/db/vdb/sql_nodes.h"
#include "client/db/vdb/sqlite_nodes.h"
#include "client/db/vdb/sqlite_values.h"

namespace vdb {

#define VDB_SYNC_ABSTRACT_NODE(name, base) \
  class name : public base {               \
   protected:                              \
    ~name() = default;                     \
  }

VDB_SYNC_ABSTRACT_NODE(sql_or_base, sql_expression_base);
VDB_SYNC_ABSTRACT_NODE(sql_like_base, sql_expression_base);
VDB_SYNC_ABSTRACT_NODE(sql_not_equal_base, sql_expression_base);
VDB_SYNC_ABSTRACT_NODE(sql_greater_than_base, sql_expression_base);
VDB_SYNC_ABSTRACT_NODE(sql_expression_in_brackets_base, sql_expression_base);
// A COUNT stands where a column name may stand, in the column list of a select.
VDB_SYNC_ABSTRACT_NODE(sql_count_base, sql_field_name_base);
VDB_SYNC_ABSTRACT_NODE(sql_in_base, sql_expression_base);
VDB_SYNC_ABSTRACT_NODE(sql_limit_base, sql_expression_base);
VDB_SYNC_ABSTRACT_NODE(sql_query_get_last_identity_base, sql_query_base);
VDB_SYNC_ABSTRACT_NODE(sql_query_insert_or_replace_base, sql_query_base);
VDB_SYNC_ABSTRACT_NODE(sql_query_alter_table_base, sql_query_base);
VDB_SYNC_ABSTRACT_NODE(sql_alter_table_expression_base, sql_expression_base);
VDB_SYNC_ABSTRACT_NODE(sql_add_column_base, sql_alter_table_expression_base);

#undef VDB_SYNC_ABSTRACT_NODE

}  // namespace vdb

namespace vdb::sqlite {

// left " OR " right; the bound form renders the right child first.
class sqlite_sql_or : public sqlite_sql_junction<sql_or_base> {
 public:
  sqlite_sql_or(boost::shared_ptr<sql_expression_base> left, boost::shared_ptr<sql_expression_base> right)
      : sqlite_sql_junction(std::move(left), std::move(right), " OR ") {}
};

// name " LIKE " pattern; the bound form numbers the pattern before the name.
class sqlite_sql_like : public sqlite_sql_comparison<sql_like_base> {
 public:
  sqlite_sql_like(boost::shared_ptr<sql_field_name_base> name, boost::shared_ptr<sql_value_base> pattern)
      : sqlite_sql_comparison(std::move(name), std::move(pattern), " LIKE ") {}
};

// name " > " value; the bound form numbers the value before the name.
class sqlite_sql_greater_than : public sqlite_sql_comparison<sql_greater_than_base> {
 public:
  sqlite_sql_greater_than(boost::shared_ptr<sql_field_name_base> name, boost::shared_ptr<sql_value_base> value)
      : sqlite_sql_comparison(std::move(name), std::move(value), " > ") {}
};

// name " <> " value. Against a NULL value the literal form reads name " NOT NULL"; the bound form
// reads name " IS NOT ?N", since "NOT ?N" after a name is no valid SQL.
class sqlite_sql_not_equal : public sql_not_equal_base {
 public:
  using sql_expression_base::render_bound;
  sqlite_sql_not_equal(boost::shared_ptr<sql_field_name_base> name, boost::shared_ptr<sql_value_base> value)
      : name_(std::move(name)), value_(std::move(value)) {}
  std::string render() const override;
  std::string render_bound(sql_variable_list& variables, int& counter) const override;

 private:
  boost::shared_ptr<sql_field_name_base> name_;
  boost::shared_ptr<sql_value_base> value_;
};

// "(" inner ")".
class sqlite_sql_expression_in_brackets : public sql_expression_in_brackets_base {
 public:
  using sql_expression_base::render_bound;
  explicit sqlite_sql_expression_in_brackets(boost::shared_ptr<sql_expression_base> inner)
      : inner_(std::move(inner)) {}
  std::string render() const override { return "(" + inner_->render() + ")"; }
  std::string render_bound(sql_variable_list& variables, int& counter) const override {
    return "(" + inner_->render_bound(variables, counter) + ")";
  }

 private:
  boost::shared_ptr<sql_expression_base> inner_;
};

// "COUNT(" text ")", the counted expression kept verbatim; it holds no values.
class sqlite_sql_count : public sql_count_base {
 public:
  explicit sqlite_sql_count(std::string text) : text_(std::move(text)) {}
  std::string render() const override { return "COUNT(" + text_ + ")"; }

 private:
  std::string text_;
};

// name " IN (" operand ")". The operand is a bracketed sub-select in every use, so the bound form
// adds no brackets of its own: name " IN " operand.
class sqlite_sql_in : public sql_in_base {
 public:
  using sql_expression_base::render_bound;
  sqlite_sql_in(boost::shared_ptr<sql_field_name_base> name, boost::shared_ptr<sql_expression_base> operand)
      : name_(std::move(name)), operand_(std::move(operand)) {}
  std::string render() const override { return name_->render() + " IN (" + operand_->render() + ")"; }
  std::string render_bound(sql_variable_list& variables, int& counter) const override;

 private:
  boost::shared_ptr<sql_field_name_base> name_;
  boost::shared_ptr<sql_expression_base> operand_;
};

// "LIMIT " count, or "LIMIT " offset "," count when the offset is not 0, after "ORDER BY " name
// when an order is given. The numbers are written into the text in both forms.
class sqlite_sql_limit : public sql_limit_base {
 public:
  sqlite_sql_limit(std::uint64_t offset, std::uint64_t count, boost::shared_ptr<sql_field_name_base> order = {})
      : offset_(offset), count_(count), order_(std::move(order)) {}
  std::string render() const override;

 private:
  std::uint64_t offset_;
  std::uint64_t count_;
  boost::shared_ptr<sql_field_name_base> order_;
};

// "SELECT last_insert_rowid()": the same text in both forms, so one prepared statement serves.
class sqlite_sql_query_get_last_identity : public sql_query_get_last_identity_base {
 public:
  std::string render() const override { return "SELECT last_insert_rowid()"; }
};

// "REPLACE INTO " table "(" columns ") VALUES(" values ")".
class sqlite_sql_query_insert_or_replace : public sqlite_sql_row_write<sql_query_insert_or_replace_base> {
 public:
  sqlite_sql_query_insert_or_replace(boost::shared_ptr<sql_table_name_base> table,
                                     boost::shared_ptr<sql_field_name_list> fields,
                                     boost::shared_ptr<sql_value_list> values)
      : sqlite_sql_row_write("REPLACE INTO ", std::move(table), std::move(fields), std::move(values)) {}
};

// "ALTER TABLE " table " " alteration.
class sqlite_sql_query_alter_table : public sql_query_alter_table_base {
 public:
  using sql_expression_base::render_bound;
  sqlite_sql_query_alter_table(boost::shared_ptr<sql_table_name_base> table,
                               boost::shared_ptr<sql_alter_table_expression_base> alteration)
      : table_(std::move(table)), alteration_(std::move(alteration)) {}
  std::string render() const override { return "ALTER TABLE " + table_->render() + " " + alteration_->render(); }
  std::string render_bound(sql_variable_list& variables, int& counter) const override;

 private:
  boost::shared_ptr<sql_table_name_base> table_;
  boost::shared_ptr<sql_alter_table_expression_base> alteration_;
};

// "ADD COLUMN " definition.
class sqlite_sql_add_column : public sql_add_column_base {
 public:
  using sql_expression_base::render_bound;
  explicit sqlite_sql_add_column(boost::shared_ptr<sql_field_signature_base> definition)
      : definition_(std::move(definition)) {}
  std::string render() const override { return "ADD COLUMN " + definition_->render(); }
  std::string render_bound(sql_variable_list& variables, int& counter) const override {
    return "ADD COLUMN " + definition_->render_bound(variables, counter);
  }

 private:
  boost::shared_ptr<sql_field_signature_base> definition_;
};

// ---- factories -------------------------------------------------------------------------------

boost::shared_ptr<sql_or_base> make_or(const boost::shared_ptr<sql_expression_base>& left,
                                       const boost::shared_ptr<sql_expression_base>& right);
boost::shared_ptr<sql_like_base> make_like(const boost::shared_ptr<sql_field_name_base>& name,
                                           const boost::shared_ptr<sql_value_base>& pattern);
boost::shared_ptr<sql_not_equal_base> make_not_equal(const boost::shared_ptr<sql_field_name_base>& name,
                                                     const boost::shared_ptr<sql_value_base>& value);
boost::shared_ptr<sql_greater_than_base> make_greater_than(const boost::shared_ptr<sql_field_name_base>& name,
                                                           const boost::shared_ptr<sql_value_base>& value);
boost::shared_ptr<sql_expression_in_brackets_base> make_expression_in_brackets(
    const boost::shared_ptr<sql_expression_base>& inner);
boost::shared_ptr<sql_query_get_last_identity_base> make_query_get_last_identity();
boost::shared_ptr<sql_query_insert_or_replace_base> make_query_insert_or_replace(
    const boost::shared_ptr<sql_table_name_base>& table, const boost::shared_ptr<sql_field_name_list>& fields,
    const boost::shared_ptr<sql_value_list>& values);
boost::shared_ptr<sql_field_signature_base> make_field_signature(const boost::shared_ptr<sql_field_name_base>& name,
                                                                 const boost::shared_ptr<sql_field_type_base>& type);
boost::shared_ptr<sql_add_column_base> make_add_column(const boost::shared_ptr<sql_field_signature_base>& definition);
boost::shared_ptr<sql_query_alter_table_base> make_query_alter_table(
    const boost::shared_ptr<sql_table_name_base>& table,
    const boost::shared_ptr<sql_alter_table_expression_base>& alteration);

// A select whose tail (a LIMIT) follows the WHERE clause.
boost::shared_ptr<sql_query_select_base> make_query_select(const boost::shared_ptr<sql_table_name_base>& table,
                                                           const boost::shared_ptr<sql_field_name_list>& fields,
                                                           const boost::shared_ptr<sql_where_base>& where,
                                                           const boost::shared_ptr<sql_expression_base>& tail);
// An update of every row.
boost::shared_ptr<sql_query_update_base> make_query_update(const boost::shared_ptr<sql_table_name_base>& table,
                                                           const boost::shared_ptr<sql_set_base>& set);

// SET clauses of one, three and four assignments, in argument order.
boost::shared_ptr<sql_set_base> make_set(const boost::shared_ptr<sql_field_name_base>& name1,
                                         const boost::shared_ptr<sql_value_base>& value1);
boost::shared_ptr<sql_set_base> make_set(const boost::shared_ptr<sql_field_name_base>& name1,
                                         const boost::shared_ptr<sql_value_base>& value1,
                                         const boost::shared_ptr<sql_field_name_base>& name2,
                                         const boost::shared_ptr<sql_value_base>& value2,
                                         const boost::shared_ptr<sql_field_name_base>& name3,
                                         const boost::shared_ptr<sql_value_base>& value3);
boost::shared_ptr<sql_set_base> make_set(const boost::shared_ptr<sql_field_name_base>& name1,
                                         const boost::shared_ptr<sql_value_base>& value1,
                                         const boost::shared_ptr<sql_field_name_base>& name2,
                                         const boost::shared_ptr<sql_value_base>& value2,
                                         const boost::shared_ptr<sql_field_name_base>& name3,
                                         const boost::shared_ptr<sql_value_base>& value3,
                                         const boost::shared_ptr<sql_field_name_base>& name4,
                                         const boost::shared_ptr<sql_value_base>& value4);

// A new assignment list holding the one item.
boost::shared_ptr<sql_set_item_list> make_expression_list(const boost::shared_ptr<sql_set_item_base>& item);

}  // namespace vdb::sqlite
