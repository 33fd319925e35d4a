// Helpers of the vdb tests that build nodes: field-name and value lists from braces, and NULL values of a type.
#pragma once

#include "client/db/vdb/sqlite_nodes.h"
#include "client/db/vdb/sqlite_values.h"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <initializer_list>

namespace vdb_test {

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

}  // namespace vdb_test
