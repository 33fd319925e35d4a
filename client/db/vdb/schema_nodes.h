// SQL nodes of declared schemas: the names, types and definitions of columns, indexes and tables
// of record and schema classes, and their factories.
//
// A column class F names itself with `F::name()`, an index class I with `I::name()` and kind
// `I::kind_value`, a record class R its table with `R::table_name()`.
#pragma once

#include <string>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "client/db/vdb/field.h"
#include "client/db/vdb/sqlite_nodes.h"
#include "client/db/vdb/sqlite_values.h"

namespace vdb {
template <class R>
class record;
}  // namespace vdb

namespace vdb::sqlite {

// ---- columns ---------------------------------------------------------------------------------

template <class R, class F>
class sqlite_sql_field_name_templ : public sqlite_sql_field_name {
 public:
  sqlite_sql_field_name_templ() : sqlite_sql_field_name(F::name()) {}
};

template <class R, class F>
class sqlite_sql_field_type_templ : public sqlite_sql_field_type<typename F::value_type> {
 public:
  sqlite_sql_field_type_templ()
      : sqlite_sql_field_type<typename F::value_type>(F::max_length_value, F::flags_value) {}
};

// A column definition with a name node and a type node of its own.
template <class R, class F>
class sqlite_sql_field_signature_templ : public sqlite_sql_field_signature {
 public:
  sqlite_sql_field_signature_templ()
      : sqlite_sql_field_signature(boost::make_shared<sqlite_sql_field_name_templ<R, F>>(),
                                   boost::make_shared<sqlite_sql_field_type_templ<R, F>>()) {}
};

template <class R, class F>
boost::shared_ptr<sql_field_name_base> make_field_name_node() {
  return boost::make_shared<sqlite_sql_field_name_templ<R, F>>();
}

template <class R, class F>
boost::shared_ptr<sql_field_signature_base> make_field_signature_node() {
  return boost::make_shared<sqlite_sql_field_signature_templ<R, F>>();
}

// ---- indexes ---------------------------------------------------------------------------------

template <class R, class I>
class sqlite_sql_index_name_templ : public sqlite_sql_index_name {
 public:
  sqlite_sql_index_name_templ() : sqlite_sql_index_name(I::name()) {}
};

template <class R, class I>
class sqlite_sql_index_type_templ : public sqlite_sql_index_type {
 public:
  sqlite_sql_index_type_templ() : sqlite_sql_index_type(I::kind_value) {}
};

// "CONSTRAINT name KIND (keys)". Every constraint node of one index shares one key-name list.
template <class R, class I>
class sqlite_sql_index_signature_templ : public sqlite_sql_index_signature {
 public:
  sqlite_sql_index_signature_templ()
      : sqlite_sql_index_signature(boost::make_shared<sqlite_sql_index_name_templ<R, I>>(),
                                   boost::make_shared<sqlite_sql_index_type_templ<R, I>>(), key_names()) {}

  // The name nodes of the index's key columns, filled from its key list while it is empty.
  static boost::shared_ptr<sql_field_name_list> key_names() {
    static const boost::shared_ptr<sql_field_name_list> names = make_expression_list<sql_field_name_base>();
    if (names->empty()) {
      for (const auto& key : I::fields()) names->add(key->get_name());
    }
    return names;
  }
};

template <class R, class I>
boost::shared_ptr<sql_index_name_base> make_index_name_node() {
  return boost::make_shared<sqlite_sql_index_name_templ<R, I>>();
}

template <class R, class I>
boost::shared_ptr<sql_index_signature_base> make_index_signature_node() {
  return boost::make_shared<sqlite_sql_index_signature_templ<R, I>>();
}

// ---- tables ----------------------------------------------------------------------------------

template <class R>
class sqlite_sql_table_name_templ : public sqlite_sql_table_name {
 public:
  sqlite_sql_table_name_templ() : sqlite_sql_table_name(R::table_name()) {}
};

template <class R>
boost::shared_ptr<sql_table_name_base> make_table_name_node() {
  return boost::make_shared<sqlite_sql_table_name_templ<R>>();
}

// "table (columns[, constraints])" of table member class T (whose row class is
// T::record_type). Its column and constraint lists are built once per process from the row
// class's registered columns and indexes and shared by every definition node of the table.
template <class DB, class T>
class sqlite_sql_table_signature_templ : public sqlite_sql_table_signature {
  using R = typename T::record_type;

 public:
  sqlite_sql_table_signature_templ()
      : sqlite_sql_table_signature(boost::make_shared<sqlite_sql_table_name_templ<R>>(), field_signatures(),
                                   index_signatures()) {}

  static boost::shared_ptr<sql_field_signature_list> field_signatures() {
    static const boost::shared_ptr<sql_field_signature_list> list = [] {
      auto filled = make_expression_list<sql_field_signature_base>();
      for (const auto& info : record<R>::fields()) filled->add(info->get_signature());
      return filled;
    }();
    return list;
  }

  static boost::shared_ptr<sql_index_signature_list> index_signatures() {
    static const boost::shared_ptr<sql_index_signature_list> list = [] {
      auto filled = make_expression_list<sql_index_signature_base>();
      for (const auto& info : record<R>::indexes()) filled->add(info->get_signature());
      return filled;
    }();
    return list;
  }
};

template <class DB, class T>
boost::shared_ptr<sql_table_signature_base> make_table_signature_node() {
  return boost::make_shared<sqlite_sql_table_signature_templ<DB, T>>();
}

}  // namespace vdb::sqlite
