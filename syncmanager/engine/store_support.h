// Helpers the task's stores share: the row id a task stands for, typed column and condition nodes,
// and the row id of the last insert.
#pragma once

#include <cstdint>

#include <boost/pointer_cast.hpp>
#include <boost/shared_ptr.hpp>

#include "syncmanager/db/sync_db.h"
#include "syncmanager/db/sync_exceptions.h"
#include "syncmanager/engine/binding_impl.h"
#include "syncmanager/shared/sql_builders.h"

namespace quillmere::sync::store {

namespace q = vdb::sqlite;

// The row id of a task given to a store: 0 for no task; a task of another class, like an empty
// container, is refused with the operation's "Invalid argument" text.
inline std::int64_t task_rid(const binding_impl::container_ptr& container, const boost::shared_ptr<binding>& task,
                             const char* invalid_argument) {
  if (!container || !container->db) throw runtime_exception(invalid_argument);
  if (!task) return 0;
  auto impl = boost::dynamic_pointer_cast<binding_impl>(task);
  if (!impl) throw runtime_exception(invalid_argument);
  return impl->get_rid();
}

template <class R, class F>
boost::shared_ptr<vdb::sql_field_name_base> column() {
  return q::make_field_name_node<R, F>();
}

template <class R, class F, class T>
boost::shared_ptr<vdb::sql_expression_base> equal(const T& value) {
  return q::make_equal(column<R, F>(), q::make_value(value));
}

inline boost::shared_ptr<vdb::sql_expression_base> both(const boost::shared_ptr<vdb::sql_expression_base>& left,
                                                        const boost::shared_ptr<vdb::sql_expression_base>& right) {
  return q::make_and(left, right);
}

inline boost::shared_ptr<vdb::sql_where_base> where(const boost::shared_ptr<vdb::sql_expression_base>& condition) {
  return q::make_where(condition);
}

// Run right after the insert on the same connection (under the database's lock where it is
// shared), so no other insert comes in between. A read: it goes to the connection itself, so an
// open batch of item-state writes stays open.
template <class DB>
std::int64_t last_insert_rid(DB& db) {
  vdb::query_result result(db.connection(), db.connection()->execute(q::make_query_get_last_identity()));
  auto row = result.begin();
  return row.get_item()->cursor->get_int64(0);
}

}  // namespace quillmere::sync::store
