// Typed column values of records: lazy loading from a row cursor and change tracking.
#pragma once

#include <string>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "client/db/vdb/blob.h"
#include "client/db/vdb/sqlite_database.h"
#include "client/db/vdb/sqlite_values.h"

namespace vdb {

namespace detail {
// The cursor reader of each value type that can be a column.
template <class T>
struct cursor_reader;
#define VDB_CURSOR_READER(type, getter)                                                 \
  template <>                                                                           \
  struct cursor_reader<type> {                                                          \
    static type read(sqlite::sqlite_query_result_cursor& cursor, int column) {         \
      return cursor.getter(column);                                                     \
    }                                                                                   \
  }
VDB_CURSOR_READER(bool, get_bool);
VDB_CURSOR_READER(short, get_short);
VDB_CURSOR_READER(int, get_int);
VDB_CURSOR_READER(long long, get_int64);
VDB_CURSOR_READER(double, get_double);
VDB_CURSOR_READER(std::string, get_string);
VDB_CURSOR_READER(unsigned int, get_uint);
VDB_CURSOR_READER(blob, get_blob);
#undef VDB_CURSOR_READER
}  // namespace detail

class field_base {};

// One column value of a record. `column` is the column's position in the table and in every row
// the table layer reads; `max_length` and `flags` only reach the column's declared type.
//
// A field attached to a row cursor loads its column the first time the value is needed and never
// reads the cursor again until it is attached anew. Setting a value marks the field modified
// when it was NULL or the value differs; nothing makes a field NULL again.
template <class T, int column, int max_length, int flags>
class field : public field_base {
 public:
  using value_type = T;
  static constexpr int column_number = column;
  static constexpr int max_length_value = max_length;
  static constexpr int flags_value = flags;
  using cursor_ptr = boost::shared_ptr<sqlite::sqlite_query_result_cursor>;

  field() : value_(), is_null_(true), loaded_(false), modified_(false) {}

  // A detached snapshot: loads the source first; the copy is loaded and not modified.
  field(const field& other) : value_(), is_null_(true), loaded_(true), modified_(false) {
    other.fetch();
    is_null_ = other.is_null_;
    if (!is_null_) value_ = other.value_;
  }
  field& operator=(const field&) = delete;
  virtual ~field() = default;

  // Loads value and NULL state from the cursor's current row unless already loaded.
  void fetch() const {
    if (loaded_) return;
    if (cursor_) {
      is_null_ = cursor_->is_null(column);
      if (!is_null_) value_ = detail::cursor_reader<T>::read(*cursor_, column);
    }
    loaded_ = true;
  }

  // The value, or zero, false or empty when NULL.
  T get() const {
    fetch();
    return is_null_ ? T() : value_;
  }
  bool is_null() const {
    fetch();
    return is_null_;
  }
  void set(const T& value) {
    fetch();
    modified_ = modified_ || is_null_ || value_ != value;
    is_null_ = false;
    value_ = value;
  }
  bool differs(const T& value) const {
    fetch();
    return is_null_ || value_ != value;
  }
  bool equals(const T& value) const {
    fetch();
    return !is_null_ && value_ == value;
  }

  // Reads value and NULL state from the cursor's current row and leaves the field detached:
  // loaded, not modified and bound to no cursor, as a copy of a field attached to that row is.
  void load_detached(sqlite::sqlite_query_result_cursor& cursor) {
    cursor_.reset();
    is_null_ = cursor.is_null(column);
    value_ = is_null_ ? T() : detail::cursor_reader<T>::read(cursor, column);
    loaded_ = true;
    modified_ = false;
  }

  // Binds the field to a row cursor: not loaded, not modified; value and NULL state are read
  // afresh at the next fetch.
  void attach(cursor_ptr cursor) {
    cursor_ = std::move(cursor);
    loaded_ = false;
    modified_ = false;
  }
  bool is_modified() const { return modified_; }
  bool is_loaded() const { return loaded_; }

 private:
  mutable T value_;
  mutable bool is_null_;
  cursor_ptr cursor_;
  mutable bool loaded_;
  bool modified_;
};

namespace sqlite {

// A value node of the field's current value (loading it first); NULL fields give a NULL node
// holding the type's zero.
template <class T, int column, int max_length, int flags>
boost::shared_ptr<sql_value_base> make_field_value(const field<T, column, max_length, flags>& f) {
  const bool null = f.is_null();
  return boost::make_shared<sqlite_sql_value<T>>(f.get(), null);
}

}  // namespace sqlite
}  // namespace vdb
