// The abstract SQL node classes of `vdb`. Every statement is a tree of
// immutable nodes; each renders a literal form (values written as SQL literals) and a bound form
// (values written as numbered parameters "?N" and handed over as variables).
//
// Nodes have no virtual destructor: they are always created in a shared pointer of their concrete
// class (the factories of sqlite_nodes.h do this), which deletes them as that class. The bases'
// destructors are protected so that nothing deletes a node through a base.
#pragma once

#include <list>
#include <string>

#include <boost/shared_ptr.hpp>

struct sqlite3_stmt;

namespace vdb {

// A value waiting to be bound to a prepared statement at its parameter number.
class sql_variable_base {
 public:
  virtual void bind(sqlite3_stmt* statement) const = 0;

 protected:
  ~sql_variable_base() = default;
};

// The variables of one bound rendering, in the order they were created.
using sql_variable_list = std::list<boost::shared_ptr<sql_variable_base>>;

class sql_expression_base {
 public:
  // The literal form.
  virtual std::string render() const = 0;
  // The bound form: parent nodes pass the same list and counter down to their children. The
  // default is the literal form; nodes that can contain values override it (and must bring the
  // one-argument form back into scope with `using sql_expression_base::render_bound;`).
  virtual std::string render_bound(sql_variable_list& variables, int& counter) const {
    (void)variables;
    (void)counter;
    return render();
  }
  // The bound form of a whole statement: numbering starts at 1.
  virtual std::string render_bound(sql_variable_list& variables) const {
    int counter = 0;
    return render_bound(variables, counter);
  }

 protected:
  ~sql_expression_base() = default;
};

#define VDB_ABSTRACT_NODE(name, base) \
  class name : public base {          \
   protected:                         \
    ~name() = default;                \
  }

// Names, types and definitions.
VDB_ABSTRACT_NODE(sql_field_name_base, sql_expression_base);
VDB_ABSTRACT_NODE(sql_table_name_base, sql_expression_base);
VDB_ABSTRACT_NODE(sql_index_name_base, sql_expression_base);
VDB_ABSTRACT_NODE(sql_index_type_base, sql_expression_base);
VDB_ABSTRACT_NODE(sql_field_type_base, sql_expression_base);
VDB_ABSTRACT_NODE(sql_field_signature_base, sql_expression_base);
VDB_ABSTRACT_NODE(sql_index_signature_base, sql_expression_base);
VDB_ABSTRACT_NODE(sql_table_signature_base, sql_expression_base);

// Conditions and assignments.
VDB_ABSTRACT_NODE(sql_where_base, sql_expression_base);
VDB_ABSTRACT_NODE(sql_equal_base, sql_expression_base);
VDB_ABSTRACT_NODE(sql_less_than_base, sql_expression_base);
VDB_ABSTRACT_NODE(sql_less_or_equal_base, sql_expression_base);
VDB_ABSTRACT_NODE(sql_and_base, sql_expression_base);
VDB_ABSTRACT_NODE(sql_set_item_base, sql_expression_base);
VDB_ABSTRACT_NODE(sql_set_base, sql_expression_base);

// Queries: the root of a statement.
VDB_ABSTRACT_NODE(sql_query_base, sql_expression_base);
VDB_ABSTRACT_NODE(sql_query_select_base, sql_query_base);
VDB_ABSTRACT_NODE(sql_query_insert_base, sql_query_base);
VDB_ABSTRACT_NODE(sql_query_update_base, sql_query_base);
VDB_ABSTRACT_NODE(sql_query_delete_base, sql_query_base);
VDB_ABSTRACT_NODE(sql_query_truncate_base, sql_query_base);
VDB_ABSTRACT_NODE(sql_query_create_table_if_not_exists_base, sql_query_base);
VDB_ABSTRACT_NODE(sql_query_begin_transaction_base, sql_query_base);
VDB_ABSTRACT_NODE(sql_query_end_transaction_base, sql_query_base);
VDB_ABSTRACT_NODE(sql_query_rollback_transaction_base, sql_query_base);

#undef VDB_ABSTRACT_NODE

// A value: the literal or parameter of one value of a statement, with its NULL flag.
class sql_value_base : public sql_expression_base {
 public:
  explicit sql_value_base(bool is_null) : is_null_(is_null) {}
  virtual bool is_null() const { return is_null_; }

 protected:
  ~sql_value_base() = default;

 private:
  bool is_null_;
};

// A comma-separated list of nodes of one kind (column names, definitions, constraints, set
// items, values), rendered in list order.
template <class T>
class sql_typed_expression_list_base : public sql_expression_base {
 public:
  using item_type = T;
  using items_type = std::list<boost::shared_ptr<T>>;

  // Appends a shared copy of the node at the end.
  virtual void add(const boost::shared_ptr<T>& item) = 0;
  virtual const items_type& items() const = 0;
  std::size_t size() const { return items().size(); }
  bool empty() const { return items().empty(); }

 protected:
  ~sql_typed_expression_list_base() = default;
};

// The lists that queries and definitions are made of.
using sql_field_name_list = sql_typed_expression_list_base<sql_field_name_base>;
using sql_field_signature_list = sql_typed_expression_list_base<sql_field_signature_base>;
using sql_index_signature_list = sql_typed_expression_list_base<sql_index_signature_base>;
using sql_set_item_list = sql_typed_expression_list_base<sql_set_item_base>;
using sql_value_list = sql_typed_expression_list_base<sql_value_base>;

}  // namespace vdb
