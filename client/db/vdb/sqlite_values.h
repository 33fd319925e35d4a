// Typed values, bound variables and column types.
//
// One template per family, with the per-type rules in `value_traits<T>`:
//   T                    literal                      bound as                 column type
//   bool                 1 / 0                        int64 1 / 0              INTEGER
//   int, long, long long decimal                      int64                    INTEGER
//   short                decimal                      text of the decimal      INTEGER
//   double               %.17g ("inf", "-nan" ...)   double                   REAL
//   std::string          'text' with ' doubled        text up to its first NUL TEXT
//   unsigned int         decimal                      text of the decimal      TEXT
//   unsigned long long   decimal                      text of the decimal      TEXT
//   vdb::blob            x'hex' (lowercase)           blob (empty binds NULL)  TEXT
//   enumerations         decimal of the value         text of the decimal      INTEGER
// A NULL value renders "NULL" and binds NULL whatever its type. A TEXT column with nonzero flags
// renders "TEXT COLLATE NOCASE".
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "client/db/vdb/blob.h"
#include "client/db/vdb/sql_nodes.h"

namespace vdb::sqlite {

namespace detail {
// SQLite binders; each returns SQLite's result code. Text and blobs are bound as transient copies.
int bind_null(sqlite3_stmt* statement, int index);
int bind_int64(sqlite3_stmt* statement, int index, long long value);
int bind_double(sqlite3_stmt* statement, int index, double value);
int bind_text(sqlite3_stmt* statement, int index, const std::string& value);
int bind_blob(sqlite3_stmt* statement, int index, const blob& value);
[[noreturn]] void throw_bind_failure(int code);

std::string double_literal(double value);
std::string text_literal(const std::string& value);
std::string blob_literal(const blob& value);
}  // namespace detail

template <class T, class Enable = void>
struct value_traits;

template <>
struct value_traits<bool> {
  static std::string literal(bool value) { return value ? "1" : "0"; }
  static int bind(sqlite3_stmt* s, int i, bool value) { return detail::bind_int64(s, i, value ? 1 : 0); }
  static const char* type_name() { return "INTEGER"; }
};

// Signed integers bound as 64-bit integers.
template <class T>
struct signed_integer_traits {
  static std::string literal(T value) { return std::to_string(value); }
  static int bind(sqlite3_stmt* s, int i, T value) { return detail::bind_int64(s, i, static_cast<long long>(value)); }
  static const char* type_name() { return "INTEGER"; }
};
template <>
struct value_traits<int> : signed_integer_traits<int> {};
template <>
struct value_traits<long> : signed_integer_traits<long> {};
template <>
struct value_traits<long long> : signed_integer_traits<long long> {};

// Numbers bound as the text of their decimal digits.
template <class T>
struct decimal_text_traits {
  static std::string literal(T value) { return std::to_string(value); }
  static int bind(sqlite3_stmt* s, int i, T value) { return detail::bind_text(s, i, std::to_string(value)); }
};
template <>
struct value_traits<short> : decimal_text_traits<short> {
  static const char* type_name() { return "INTEGER"; }
};
template <>
struct value_traits<unsigned int> : decimal_text_traits<unsigned int> {
  static const char* type_name() { return "TEXT"; }
};
template <>
struct value_traits<unsigned long long> : decimal_text_traits<unsigned long long> {
  static const char* type_name() { return "TEXT"; }
};

template <class T>
struct value_traits<T, std::enable_if_t<std::is_enum_v<T>>> {
  using underlying = std::underlying_type_t<T>;
  static std::string literal(T value) { return std::to_string(static_cast<underlying>(value)); }
  static int bind(sqlite3_stmt* s, int i, T value) {
    return detail::bind_text(s, i, std::to_string(static_cast<underlying>(value)));
  }
  static const char* type_name() { return "INTEGER"; }
};

template <>
struct value_traits<double> {
  static std::string literal(double value) { return detail::double_literal(value); }
  static int bind(sqlite3_stmt* s, int i, double value) { return detail::bind_double(s, i, value); }
  static const char* type_name() { return "REAL"; }
};

template <>
struct value_traits<std::string> {
  static std::string literal(const std::string& value) { return detail::text_literal(value); }
  static int bind(sqlite3_stmt* s, int i, const std::string& value) { return detail::bind_text(s, i, value); }
  static const char* type_name() { return "TEXT"; }
};

template <>
struct value_traits<blob> {
  static std::string literal(const blob& value) { return detail::blob_literal(value); }
  static int bind(sqlite3_stmt* s, int i, const blob& value) { return detail::bind_blob(s, i, value); }
  static const char* type_name() { return "TEXT"; }
};

// A bound variable: created by a value node's bound rendering, bound after the statement is
// prepared. It owns a copy of the value.
template <class T>
class sqlite_sql_variable : public sql_variable_base {
 public:
  sqlite_sql_variable(int index, T value, bool is_null) : index_(index), value_(std::move(value)), is_null_(is_null) {}

  void bind(sqlite3_stmt* statement) const override {
    const int code = is_null_ ? detail::bind_null(statement, index_) : value_traits<T>::bind(statement, index_, value_);
    if (code != 0) detail::throw_bind_failure(code);
  }

  int index() const { return index_; }
  const T& value() const { return value_; }
  bool is_null() const { return is_null_; }

 private:
  int index_;
  T value_;
  bool is_null_;
};

// A value node: a copy of the value and its NULL flag.
template <class T>
class sqlite_sql_value : public sql_value_base {
 public:
  using value_type = T;
  using sql_expression_base::render_bound;

  sqlite_sql_value(T value, bool is_null) : sql_value_base(is_null), value_(std::move(value)) {}

  std::string render() const override { return is_null() ? "NULL" : value_traits<T>::literal(value_); }

  std::string render_bound(sql_variable_list& variables, int& counter) const override {
    ++counter;
    variables.push_back(boost::make_shared<sqlite_sql_variable<T>>(counter, value_, is_null()));
    // Appended rather than inserted before the digits: cheaper, and it keeps GCC's -O3
    // string-overflow check from misfiring on the insert.
    std::string text = "?";
    text += std::to_string(counter);
    return text;
  }

  const T& value() const { return value_; }

 private:
  T value_;
};

// The declared type of a column of value type T. max_length is carried, never rendered.
template <class T>
class sqlite_sql_field_type : public sql_field_type_base {
 public:
  sqlite_sql_field_type() = default;
  sqlite_sql_field_type(int max_length, int flags) : max_length_(max_length), flags_(flags) {}

  std::string render() const override {
    std::string text = value_traits<T>::type_name();
    if (flags_ != 0 && text == "TEXT") text += " COLLATE NOCASE";
    return text;
  }

  int max_length() const { return max_length_; }
  int flags() const { return flags_; }

 private:
  int max_length_ = 0;
  int flags_ = 0;
};

// A value node that is not NULL, holding a copy of the value.
template <class T>
boost::shared_ptr<sql_value_base> make_value(const T& value) {
  return boost::make_shared<sqlite_sql_value<T>>(value, false);
}

inline boost::shared_ptr<sql_value_base> make_value(const char* value) { return make_value(std::string(value)); }

}  // namespace vdb::sqlite
