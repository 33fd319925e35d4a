// The SQLite renderings of the SQL nodes (`vdb::sqlite::sqlite_sql_*`),
// the query nodes and the node factories (`vdb::sqlite::make_*`). Value nodes and column types
// are in sqlite_values.h.
//
// Bound rendering order decides parameter numbers: AND renders its right child before its left;
// comparisons and set items render the value before the name; typed lists render first to last;
// SELECT renders fields, table, WHERE, trailing clause; INSERT values, fields, table; UPDATE
// WHERE, SET, table; DELETE WHERE, table.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "client/db/vdb/sql_nodes.h"

namespace vdb::sqlite {

// ---- names, types, definitions -------------------------------------------------------------

class sqlite_sql_field_name : public sql_field_name_base {
 public:
  // The text is stored and rendered unchanged, with no quoting or case folding. Names that differ
  // only in case stay different strings here, although SQLite treats them as the same column.
  explicit sqlite_sql_field_name(std::string name) : name_(std::move(name)) {}
  std::string render() const override { return name_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

class sqlite_sql_table_name : public sql_table_name_base {
 public:
  explicit sqlite_sql_table_name(std::string name) : name_(std::move(name)) {}
  std::string render() const override { return name_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

class sqlite_sql_index_name : public sql_index_name_base {
 public:
  explicit sqlite_sql_index_name(std::string name) : name_(std::move(name)) {}
  std::string render() const override { return name_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// "PRIMARY KEY" for kind 0, "UNIQUE" for any other kind.
class sqlite_sql_index_type : public sql_index_type_base {
 public:
  explicit sqlite_sql_index_type(int kind) : kind_(kind) {}
  // Kind 0 is the only value with a meaning of its own; a new kind of constraint needs a branch
  // here, or it renders as "UNIQUE".
  std::string render() const override { return kind_ == 0 ? "PRIMARY KEY" : "UNIQUE"; }
  int kind() const { return kind_; }

 private:
  int kind_;
};

// A comma-separated list; ", " between items, nothing for an empty list.
template <class T>
class sqlite_sql_typed_expression_list : public sql_typed_expression_list_base<T> {
 public:
  using items_type = typename sql_typed_expression_list_base<T>::items_type;
  using sql_expression_base::render_bound;

  sqlite_sql_typed_expression_list() = default;
  // Both items go through add() so that the cached text of a name list is built here too. Called
  // from a constructor, the virtual add() resolves to this class's version.
  sqlite_sql_typed_expression_list(const boost::shared_ptr<T>& first, const boost::shared_ptr<T>& second) {
    add(first);
    add(second);
  }

  void add(const boost::shared_ptr<T>& item) override {
    // The item must be stored before remember() runs, because remember() uses the size of items_
    // to decide whether a separator is due.
    items_.push_back(item);
    // For a name list the item is dereferenced at once, so it must be non-null and already have
    // its final text. Lists of other types first touch it when rendering.
    if constexpr (caches_text) remember(*item);
  }
  const items_type& items() const override { return items_; }

  std::string render() const override {
    if constexpr (caches_text) {
      // The cached text is complete only while fixed_ holds; after that the loop below is the only
      // correct source.
      if (fixed_) return literal_text_;
    }
    std::string text;
    bool first = true;
    for (const auto& item : items_) {
      if (!first) text += ", ";
      first = false;
      text += item->render();
    }
    return text;
  }
  // Values are numbered in list order: with counter at some point and three value items, the first
  // item takes the next number and the third takes the last.
  std::string render_bound(sql_variable_list& variables, int& counter) const override {
    if constexpr (caches_text) {
      // Returning early leaves variables and counter untouched, which is right because remember()
      // has checked that no item in the list adds a variable or moves the counter.
      if (fixed_) return bound_text_;
    }
    std::string text;
    bool first = true;
    // Items are neither compared nor merged, so one added twice is written twice, and if it holds
    // a value it is rendered, and thus numbered, twice.
    for (const auto& item : items_) {
      if (!first) text += ", ";
      first = false;
      text += item->render_bound(variables, counter);
    }
    return text;
  }

 private:
  // A list of column names is rendered for every select and insert of its table (the column
  // list of a row class is shared by all of them), and names hold no values, so its text is
  // joined once, as the items are added. Nodes do not change once added, so the text stays valid;
  // an item whose bound form does hold values makes the list render item by item again.
  static constexpr bool caches_text = std::is_same_v<T, sql_field_name_base>;

  // Extends both cached strings by one item, or gives the cache up. Adding "id" and then "name"
  // leaves "id" after the first call and "id, name" after the second.
  void remember(const T& item) {
    // Once one item has ruled the cache out, later items cannot restore it, since the cached text
    // already lacks that earlier item.
    if (!fixed_) return;
    // A trial rendering against a throwaway list and counter, so that finding out whether the item
    // binds anything uses up no numbers of a real query.
    sql_variable_list variables;
    int counter = 0;
    std::string bound = item.render_bound(variables, counter);
    // Either sign is enough: a stored variable or a moved counter means the text depends on where
    // in a statement it is rendered, so it cannot be reused.
    if (!variables.empty() || counter != 0) {
      fixed_ = false;
      return;
    }
    // The new item is already in items_, so a size of 1 means it is the first and takes no
    // separator.
    if (items_.size() > 1) {
      literal_text_ += ", ";
      bound_text_ += ", ";
    }
    literal_text_ += item.render();
    bound_text_ += bound;
  }

  items_type items_;
  // Starts true and is only ever cleared. In lists of other item types it stays true but is never
  // consulted, so test it only under caches_text.
  bool fixed_ = true;
  // The literal and bound forms are kept apart because an item may render differently in the two;
  // both always cover the same items.
  std::string literal_text_;
  std::string bound_text_;
};

// name, one blank, type.
class sqlite_sql_field_signature : public sql_field_signature_base {
 public:
  // Only render() is overridden in this class and in the index and table signatures, so their
  // bound form is the one inherited from the base.
  sqlite_sql_field_signature(boost::shared_ptr<sql_field_name_base> name,
                             boost::shared_ptr<sql_field_type_base> type)
      : name_(std::move(name)), type_(std::move(type)) {}
  std::string render() const override { return name_->render() + " " + type_->render(); }
  const boost::shared_ptr<sql_field_name_base>& name() const { return name_; }
  const boost::shared_ptr<sql_field_type_base>& type() const { return type_; }

 private:
  boost::shared_ptr<sql_field_name_base> name_;
  boost::shared_ptr<sql_field_type_base> type_;
};

// "CONSTRAINT " name " " type " (" keys ")".
class sqlite_sql_index_signature : public sql_index_signature_base {
 public:
  sqlite_sql_index_signature(boost::shared_ptr<sql_index_name_base> name,
                             boost::shared_ptr<sql_index_type_base> type,
                             boost::shared_ptr<sql_field_name_list> keys)
      : name_(std::move(name)), type_(std::move(type)), keys_(std::move(keys)) {}
  // With name "pk", kind 0 and keys "id, day" this gives "CONSTRAINT pk PRIMARY KEY (id, day)",
  // the table constraint form, which allows keys of several columns.
  std::string render() const override {
    return "CONSTRAINT " + name_->render() + " " + type_->render() + " (" + keys_->render() + ")";
  }

 private:
  boost::shared_ptr<sql_index_name_base> name_;
  boost::shared_ptr<sql_index_type_base> type_;
  boost::shared_ptr<sql_field_name_list> keys_;
};

// table " (" columns ")", or table " (" columns ", " constraints ")".
class sqlite_sql_table_signature : public sql_table_signature_base {
 public:
  sqlite_sql_table_signature(boost::shared_ptr<sql_table_name_base> name,
                             boost::shared_ptr<sql_field_signature_list> fields,
                             boost::shared_ptr<sql_index_signature_list> indexes)
      : name_(std::move(name)), fields_(std::move(fields)), indexes_(std::move(indexes)) {}
  std::string render() const override {
    std::string text = name_->render() + " (" + fields_->render();
    // The separator belongs to the constraints, so a table without any must not get a dangling
    // comma. indexes_ may be an empty list but not a null pointer.
    if (!indexes_->empty()) text += ", " + indexes_->render();
    // Closes the bracket opened before the first column. Constraints have to stay inside it and
    // after the columns, as SQL requires.
    return text + ")";
  }

 private:
  boost::shared_ptr<sql_table_name_base> name_;
  boost::shared_ptr<sql_field_signature_list> fields_;
  boost::shared_ptr<sql_index_signature_list> indexes_;
};

// ---- conditions and assignments ------------------------------------------------------------

class sqlite_sql_where : public sql_where_base {
 public:
  using sql_expression_base::render_bound;
  // The condition can be a single comparison or a whole tree of AND nodes; it must be non-null,
  // since both render functions dereference it.
  explicit sqlite_sql_where(boost::shared_ptr<sql_expression_base> condition) : condition_(std::move(condition)) {}
  std::string render() const override { return "WHERE " + condition_->render(); }
  // Declaring this override hides the base class's other render_bound overloads, which the
  // using-declaration above makes visible again.
  std::string render_bound(sql_variable_list& variables, int& counter) const override {
    std::string condition = condition_->render_bound(variables, counter);
    std::string text;
    // 6 is the length of "WHERE ", so the text is built with a single allocation at most.
    text.reserve(6 + condition.size());
    text += "WHERE ";
    text += condition;
    return text;
  }

 private:
  boost::shared_ptr<sql_expression_base> condition_;
};

// name " = " value, or name " IS " value when the value node reports NULL.
class sqlite_sql_equal : public sql_equal_base {
 public:
  using sql_expression_base::render_bound;
  sqlite_sql_equal(boost::shared_ptr<sql_field_name_base> name, boost::shared_ptr<sql_value_base> value)
      : name_(std::move(name)), value_(std::move(value)) {}
  std::string render() const override { return name_->render() + op() + value_->render(); }
  std::string render_bound(sql_variable_list& variables, int& counter) const override {
    // The value comes before the name although it is written after it. The separate statement
    // fixes that order, which a single + expression would leave unspecified.
    std::string value = value_->render_bound(variables, counter);
    std::string text = name_->render_bound(variables, counter);
    text += op();
    text += value;
    return text;
  }

 private:
  // In SQL "x = NULL" is never true, so a condition on NULL would match no row; "x IS NULL" does
  // match. The choice is made at rendering, and both forms call this, so literal and bound text
  // use the same operator.
  const char* op() const { return value_->is_null() ? " IS " : " = "; }
  boost::shared_ptr<sql_field_name_base> name_;
  boost::shared_ptr<sql_value_base> value_;
};

// A comparison that always writes its fixed operator (less-than, less-or-equal, set item).
template <class Base>
class sqlite_sql_comparison : public Base {
 public:
  using sql_expression_base::render_bound;
  // op carries its own blanks, as in " < ", because nothing is added around it. Only the pointer
  // is stored, so it must outlive the node; the classes derived here pass string literals.
  sqlite_sql_comparison(boost::shared_ptr<sql_field_name_base> name, boost::shared_ptr<sql_value_base> value,
                        const char* op)
      : name_(std::move(name)), value_(std::move(value)), op_(op) {}
  std::string render() const override { return name_->render() + op_ + value_->render(); }
  std::string render_bound(sql_variable_list& variables, int& counter) const override {
    // Same order as in sqlite_sql_equal, so swapping one kind of comparison for another does not
    // shift parameter numbers.
    std::string value = value_->render_bound(variables, counter);
    std::string text = name_->render_bound(variables, counter);
    text += op_;
    text += value;
    return text;
  }

 private:
  boost::shared_ptr<sql_field_name_base> name_;
  boost::shared_ptr<sql_value_base> value_;
  const char* op_;
};

class sqlite_sql_less_than : public sqlite_sql_comparison<sql_less_than_base> {
 public:
  // A NULL value still gets "<", and the comparison is then never true in SQL, so no row matches.
  sqlite_sql_less_than(boost::shared_ptr<sql_field_name_base> name, boost::shared_ptr<sql_value_base> value)
      : sqlite_sql_comparison(std::move(name), std::move(value), " < ") {}
};

class sqlite_sql_less_or_equal : public sqlite_sql_comparison<sql_less_or_equal_base> {
 public:
  sqlite_sql_less_or_equal(boost::shared_ptr<sql_field_name_base> name, boost::shared_ptr<sql_value_base> value)
      : sqlite_sql_comparison(std::move(name), std::move(value), " <= ") {}
};

// name " = " value, also for a NULL value.
class sqlite_sql_set_item : public sqlite_sql_comparison<sql_set_item_base> {
 public:
  // Derives from the fixed-operator template and not from sqlite_sql_equal, because " IS " is not
  // an assignment in a SET clause.
  sqlite_sql_set_item(boost::shared_ptr<sql_field_name_base> name, boost::shared_ptr<sql_value_base> value)
      : sqlite_sql_comparison(std::move(name), std::move(value), " = ") {}
};

// Two conditions joined by a fixed operator, without brackets; the bound form renders the right
// child first.
template <class Base>
class sqlite_sql_junction : public Base {
 public:
  using sql_expression_base::render_bound;
  // No brackets are written, which is sound for AND because it groups the same way from either
  // side. An operator that binds less tightly, such as OR, would need brackets when nested under
  // AND.
  sqlite_sql_junction(boost::shared_ptr<sql_expression_base> left, boost::shared_ptr<sql_expression_base> right,
                      const char* op)
      : left_(std::move(left)), right_(std::move(right)), op_(op) {}
  std::string render() const override { return left_->render() + op_ + right_->render(); }
  std::string render_bound(sql_variable_list& variables, int& counter) const override {
    // In a nested condition this numbers values from right to left. For (a AND b) AND c the text
    // reads "a AND b AND c", but c is rendered first, then the left child renders b, and a comes
    // last.
    std::string right = right_->render_bound(variables, counter);
    std::string text = left_->render_bound(variables, counter);
    text += op_;
    text += right;
    return text;
  }

 private:
  boost::shared_ptr<sql_expression_base> left_;
  boost::shared_ptr<sql_expression_base> right_;
  // Not owned: like the operator of a comparison, it must point to text that outlives the node.
  const char* op_;
};

// left " AND " right.
class sqlite_sql_and : public sqlite_sql_junction<sql_and_base> {
 public:
  sqlite_sql_and(boost::shared_ptr<sql_expression_base> left, boost::shared_ptr<sql_expression_base> right)
      : sqlite_sql_junction(std::move(left), std::move(right), " AND ") {}
};

// "SET " items.
class sqlite_sql_set : public sql_set_base {
 public:
  using sql_expression_base::render_bound;
  // Holds the list itself and not its text, so an item added to the shared list later still
  // appears at the next rendering.
  explicit sqlite_sql_set(boost::shared_ptr<sql_set_item_list> items) : items_(std::move(items)) {}
  std::string render() const override { return "SET " + items_->render(); }
  std::string render_bound(sql_variable_list& variables, int& counter) const override {
    // The items are numbered from first to last, the opposite direction to an AND chain.
    return "SET " + items_->render_bound(variables, counter);
  }

 private:
  boost::shared_ptr<sql_set_item_list> items_;
};

// ---- PRAGMA operands ---------------------------------------------------------------------

class sqlite_sql_pragma_expression_base : public sql_expression_base {
 protected:
  // Protected, so code cannot delete an operand through a pointer to this base. A
  // boost::shared_ptr made from the concrete type still destroys it correctly, because it keeps
  // the deleter chosen at creation.
  ~sqlite_sql_pragma_expression_base() = default;
};

class sqlite_sql_integrity_check : public sqlite_sql_pragma_expression_base {
 public:
  std::string render() const override { return "integrity_check"; }
};

class sqlite_sql_table_info : public sqlite_sql_pragma_expression_base {
 public:
  explicit sqlite_sql_table_info(boost::shared_ptr<sql_table_name_base> table) : table_(std::move(table)) {}
  std::string render() const override { return "table_info(" + table_->render() + ")"; }

 private:
  boost::shared_ptr<sql_table_name_base> table_;
};

// ---- queries ---------------------------------------------------------------------------------

// "SELECT " fields " FROM " table [" " WHERE] [" " trailing clause]. The trailing clause (a row
// limit, an ordering) is for extensions of the layer; no factory here sets it.
class sqlite_sql_query_select : public sql_query_select_base {
 public:
  using sql_expression_base::render_bound;
  // The defaults make both optional parts empty pointers, which is what the render functions test
  // for. table and fields have no default and must be non-null.
  sqlite_sql_query_select(boost::shared_ptr<sql_table_name_base> table, boost::shared_ptr<sql_field_name_list> fields,
                          boost::shared_ptr<sql_where_base> where = {},
                          boost::shared_ptr<sql_expression_base> trailing = {})
      : table_(std::move(table)), fields_(std::move(fields)), where_(std::move(where)), trailing_(std::move(trailing)) {}
  std::string render() const override;
  std::string render_bound(sql_variable_list& variables, int& counter) const override;

 private:
  boost::shared_ptr<sql_table_name_base> table_;
  boost::shared_ptr<sql_field_name_list> fields_;
  boost::shared_ptr<sql_where_base> where_;
  boost::shared_ptr<sql_expression_base> trailing_;
};

// keyword table "(" fields ") VALUES(" values ")"; the bound form renders values, fields, table.
template <class Base>
class sqlite_sql_row_write : public Base {
 public:
  using sql_expression_base::render_bound;
  // keyword must end in a blank, since the table name follows directly. The numbers of fields and
  // values are not compared here; they have to agree, or SQLite rejects the statement.
  sqlite_sql_row_write(const char* keyword, boost::shared_ptr<sql_table_name_base> table,
                       boost::shared_ptr<sql_field_name_list> fields, boost::shared_ptr<sql_value_list> values)
      : keyword_(keyword), table_(std::move(table)), fields_(std::move(fields)), values_(std::move(values)) {}
  std::string render() const override {
    return keyword_ + table_->render() + "(" + fields_->render() + ") VALUES(" + values_->render() + ")";
  }
  std::string render_bound(sql_variable_list& variables, int& counter) const override {
    // Values are rendered first, so the first one takes the next free number and the rest follow
    // in column order. For fields "a, b" and values 1, 2 the 1 is bound before the 2.
    std::string values = values_->render_bound(variables, counter);
    std::string fields = fields_->render_bound(variables, counter);
    std::string table = table_->render_bound(variables, counter);
    return keyword_ + table + "(" + fields + ") VALUES(" + values + ")";
  }

 private:
  // A std::string and not a plain pointer, so the joins above start from a string and the node
  // does not depend on the lifetime of the argument.
  std::string keyword_;
  boost::shared_ptr<sql_table_name_base> table_;
  boost::shared_ptr<sql_field_name_list> fields_;
  boost::shared_ptr<sql_value_list> values_;
};

// "INSERT INTO " table "(" fields ") VALUES(" values ")".
class sqlite_sql_query_insert : public sqlite_sql_row_write<sql_query_insert_base> {
 public:
  sqlite_sql_query_insert(boost::shared_ptr<sql_table_name_base> table, boost::shared_ptr<sql_field_name_list> fields,
                          boost::shared_ptr<sql_value_list> values)
      : sqlite_sql_row_write("INSERT INTO ", std::move(table), std::move(fields), std::move(values)) {}
};

// "UPDATE " table " " SET [" " WHERE].
class sqlite_sql_query_update : public sql_query_update_base {
 public:
  using sql_expression_base::render_bound;
  // The where parameter may be left out or empty, in which case the update reaches all rows.
  sqlite_sql_query_update(boost::shared_ptr<sql_table_name_base> table, boost::shared_ptr<sql_set_base> set,
                          boost::shared_ptr<sql_where_base> where = {})
      : table_(std::move(table)), set_(std::move(set)), where_(std::move(where)) {}
  std::string render() const override;
  std::string render_bound(sql_variable_list& variables, int& counter) const override;

 private:
  boost::shared_ptr<sql_table_name_base> table_;
  boost::shared_ptr<sql_set_base> set_;
  boost::shared_ptr<sql_where_base> where_;
};

// "DELETE FROM " table " " WHERE (the WHERE is required).
class sqlite_sql_query_delete : public sql_query_delete_base {
 public:
  using sql_expression_base::render_bound;
  // where has no default here, so a delete of all rows cannot come from simply forgetting an
  // argument.
  sqlite_sql_query_delete(boost::shared_ptr<sql_table_name_base> table, boost::shared_ptr<sql_where_base> where)
      : table_(std::move(table)), where_(std::move(where)) {}
  std::string render() const override;
  std::string render_bound(sql_variable_list& variables, int& counter) const override;

 private:
  boost::shared_ptr<sql_table_name_base> table_;
  boost::shared_ptr<sql_where_base> where_;
};

// "DELETE FROM " table: emptying a table.
class sqlite_sql_query_truncate : public sql_query_truncate_base {
 public:
  using sql_expression_base::render_bound;
  explicit sqlite_sql_query_truncate(boost::shared_ptr<sql_table_name_base> table) : table_(std::move(table)) {}
  // SQLite has no TRUNCATE statement; a DELETE without a condition does the job and leaves the
  // table and its indexes in place.
  std::string render() const override { return "DELETE FROM " + table_->render(); }
  std::string render_bound(sql_variable_list& variables, int& counter) const override {
    return "DELETE FROM " + table_->render_bound(variables, counter);
  }

 private:
  boost::shared_ptr<sql_table_name_base> table_;
};

// "CREATE TABLE IF NOT EXISTS " definition.
class sqlite_sql_query_create_table_if_not_exists : public sql_query_create_table_if_not_exists_base {
 public:
  using sql_expression_base::render_bound;
  explicit sqlite_sql_query_create_table_if_not_exists(boost::shared_ptr<sql_table_signature_base> signature)
      : signature_(std::move(signature)) {}
  // If a table of that name exists, SQLite leaves it as it is, even when its columns differ. A
  // changed signature therefore does not alter a table created earlier.
  std::string render() const override { return "CREATE TABLE IF NOT EXISTS " + signature_->render(); }
  std::string render_bound(sql_variable_list& variables, int& counter) const override {
    return "CREATE TABLE IF NOT EXISTS " + signature_->render_bound(variables, counter);
  }

 private:
  boost::shared_ptr<sql_table_signature_base> signature_;
};

class sqlite_sql_query_begin_transaction : public sql_query_begin_transaction_base {
 public:
  // A plain BEGIN is deferred in SQLite: locks are taken at the first read or write, so that later
  // statement can be the one that reports a busy database.
  std::string render() const override { return "BEGIN TRANSACTION"; }
};

class sqlite_sql_query_end_transaction : public sql_query_end_transaction_base {
 public:
  // In SQLite END TRANSACTION is another spelling of COMMIT, so this keeps the changes; to drop
  // them, use the rollback node.
  std::string render() const override { return "END TRANSACTION"; }
};

class sqlite_sql_query_rollback_transaction : public sql_query_rollback_transaction_base {
 public:
  std::string render() const override { return "ROLLBACK TRANSACTION"; }
};

// "PRAGMA " expression.
class sqlite_sql_query_pragma : public sql_query_base {
 public:
  using sql_expression_base::render_bound;
  explicit sqlite_sql_query_pragma(boost::shared_ptr<sqlite_sql_pragma_expression_base> expression)
      : expression_(std::move(expression)) {}
  std::string render() const override { return "PRAGMA " + expression_->render(); }
  std::string render_bound(sql_variable_list& variables, int& counter) const override {
    return "PRAGMA " + expression_->render_bound(variables, counter);
  }

 private:
  boost::shared_ptr<sqlite_sql_pragma_expression_base> expression_;
};

// ---- factories -------------------------------------------------------------------------------

boost::shared_ptr<sql_field_name_base> make_field_name(const std::string& name);
// A table name node for code that names a table without a row class.
boost::shared_ptr<sql_table_name_base> make_table_name(const std::string& name);
boost::shared_ptr<sql_where_base> make_where(const boost::shared_ptr<sql_expression_base>& condition);
boost::shared_ptr<sql_equal_base> make_equal(const boost::shared_ptr<sql_field_name_base>& name,
                                             const boost::shared_ptr<sql_value_base>& value);
// Takes any two expressions, including the result of an earlier make_and, so longer conditions are
// built by nesting calls.
boost::shared_ptr<sql_and_base> make_and(const boost::shared_ptr<sql_expression_base>& left,
                                         const boost::shared_ptr<sql_expression_base>& right);
boost::shared_ptr<sql_less_than_base> make_less_than(const boost::shared_ptr<sql_field_name_base>& name,
                                                     const boost::shared_ptr<sql_value_base>& value);
boost::shared_ptr<sql_less_or_equal_base> make_less_or_equal(const boost::shared_ptr<sql_field_name_base>& name,
                                                             const boost::shared_ptr<sql_value_base>& value);
boost::shared_ptr<sql_set_item_base> make_set_item(const boost::shared_ptr<sql_field_name_base>& name,
                                                   const boost::shared_ptr<sql_value_base>& value);
boost::shared_ptr<sql_set_base> make_set(const boost::shared_ptr<sql_set_item_list>& items);
// A shortcut for two assignments; for any other number, fill a list from make_expression_list and
// pass it to the overload above.
boost::shared_ptr<sql_set_base> make_set(const boost::shared_ptr<sql_field_name_base>& name1,
                                         const boost::shared_ptr<sql_value_base>& value1,
                                         const boost::shared_ptr<sql_field_name_base>& name2,
                                         const boost::shared_ptr<sql_value_base>& value2);

// A new empty typed list of the item type asked for: make_expression_list<sql_field_name_base>().
template <class T>
boost::shared_ptr<sql_typed_expression_list_base<T>> make_expression_list() {
  // The pointer is returned as the base list type, and items are then appended through its virtual
  // add().
  return boost::make_shared<sqlite_sql_typed_expression_list<T>>();
}

boost::shared_ptr<sql_query_select_base> make_query_select(const boost::shared_ptr<sql_table_name_base>& table,
                                                           const boost::shared_ptr<sql_field_name_list>& fields,
                                                           const boost::shared_ptr<sql_where_base>& where);
boost::shared_ptr<sql_query_select_base> make_query_select(const boost::shared_ptr<sql_table_name_base>& table,
                                                           const boost::shared_ptr<sql_field_name_list>& fields);
boost::shared_ptr<sql_query_insert_base> make_query_insert(const boost::shared_ptr<sql_table_name_base>& table,
                                                           const boost::shared_ptr<sql_field_name_list>& fields,
                                                           const boost::shared_ptr<sql_value_list>& values);
boost::shared_ptr<sql_query_update_base> make_query_update(const boost::shared_ptr<sql_table_name_base>& table,
                                                           const boost::shared_ptr<sql_set_base>& set,
                                                           const boost::shared_ptr<sql_where_base>& where);
boost::shared_ptr<sql_query_delete_base> make_query_delete(const boost::shared_ptr<sql_table_name_base>& table,
                                                           const boost::shared_ptr<sql_where_base>& where);
boost::shared_ptr<sql_query_truncate_base> make_query_truncate(const boost::shared_ptr<sql_table_name_base>& table);
boost::shared_ptr<sql_query_create_table_if_not_exists_base> make_query_create_table_if_not_exists(
    const boost::shared_ptr<sql_table_signature_base>& signature);

}  // namespace vdb::sqlite
