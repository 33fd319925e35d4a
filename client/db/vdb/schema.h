// Declaring schemas as classes: the declaration macros over the typed layer's templates.
//
//   struct my_db : vdb::database<my_db> {
//     struct record_files : vdb::record<record_files> {
//       static std::string table_name() { return "files"; }
//       VDB_FIELD(rid, long long, 0, 0, 0);         // column 0: rid INTEGER
//       VDB_FIELD(name, std::string, 1, 260, 1);    // column 1: name TEXT COLLATE NOCASE
//       VDB_INDEX(primary_key, 0, rid);             // CONSTRAINT primary_key PRIMARY KEY (rid)
//       VDB_INDEX(unique_name, 1, name);            // CONSTRAINT unique_name UNIQUE (name)
//     };
//     VDB_TABLE(files, record_files);                // member `files` of class table_files
//     explicit my_db(const std::wstring& dir) : database(dir) { open(true, true, "my_db"); }
//   };
//
// VDB_FIELD declares the column class field_<column> (with its static name()), the member
// <column> and the empty member that registers the column. VDB_INDEX declares the index class
// index_<name> over the named key columns and its member. VDB_TABLE declares the table member
// class table_<member>, the member and its registration. Fields come first, in column order
// starting at 0, then the indexes, primary key first.
#pragma once

#include <string>

#include "client/db/vdb/field.h"
#include "client/db/vdb/record.h"
#include "client/db/vdb/table.h"

#define VDB_FIELD(column_name, T, column, max_length, flags)                                                  \
  struct field_##column_name : ::vdb::field<T, column, max_length, flags> {                                   \
    static std::string name() { return #column_name; }                                                        \
  };                                                                                                          \
  field_##column_name column_name;                                                                            \
  [[no_unique_address]] ::vdb::field_registrar<vdb_record_type, field_##column_name, &vdb_record_type::column_name> \
      column_name##_registration_

#define VDB_DETAIL_KEY(key) &vdb_record_type::key
#define VDB_DETAIL_KEYS_1(a) VDB_DETAIL_KEY(a)
#define VDB_DETAIL_KEYS_2(a, ...) VDB_DETAIL_KEY(a), VDB_DETAIL_KEYS_1(__VA_ARGS__)
#define VDB_DETAIL_KEYS_3(a, ...) VDB_DETAIL_KEY(a), VDB_DETAIL_KEYS_2(__VA_ARGS__)
#define VDB_DETAIL_KEYS_4(a, ...) VDB_DETAIL_KEY(a), VDB_DETAIL_KEYS_3(__VA_ARGS__)
#define VDB_DETAIL_KEYS_5(a, ...) VDB_DETAIL_KEY(a), VDB_DETAIL_KEYS_4(__VA_ARGS__)
#define VDB_DETAIL_KEYS_6(a, ...) VDB_DETAIL_KEY(a), VDB_DETAIL_KEYS_5(__VA_ARGS__)
#define VDB_DETAIL_KEYS_7(a, ...) VDB_DETAIL_KEY(a), VDB_DETAIL_KEYS_6(__VA_ARGS__)
#define VDB_DETAIL_KEYS_8(a, ...) VDB_DETAIL_KEY(a), VDB_DETAIL_KEYS_7(__VA_ARGS__)
#define VDB_DETAIL_PICK(_1, _2, _3, _4, _5, _6, _7, _8, name, ...) name
#define VDB_DETAIL_KEYS(...)                                                                              \
  VDB_DETAIL_PICK(__VA_ARGS__, VDB_DETAIL_KEYS_8, VDB_DETAIL_KEYS_7, VDB_DETAIL_KEYS_6, VDB_DETAIL_KEYS_5, \
                  VDB_DETAIL_KEYS_4, VDB_DETAIL_KEYS_3, VDB_DETAIL_KEYS_2, VDB_DETAIL_KEYS_1)(__VA_ARGS__)

// Up to eight key columns, named by their field members, in key order.
#define VDB_INDEX(index_name, kind, ...)                                                                  \
  struct index_##index_name                                                                               \
      : ::vdb::index<vdb_record_type, index_##index_name, kind, VDB_DETAIL_KEYS(__VA_ARGS__)> {           \
    static std::string name() { return #index_name; }                                                     \
  };                                                                                                      \
  index_##index_name index_##index_name##_

#define VDB_TABLE(member, R)                                                                               \
  struct table_##member : ::vdb::table<vdb_schema_type, R> {};                                             \
  table_##member member;                                                                                   \
  [[no_unique_address]] ::vdb::table_registrar<vdb_schema_type, table_##member, &vdb_schema_type::member> \
      member##_registration_
