// Literals of values and the SQLite binders behind bound variables.
#include "client/db/vdb/sqlite_values.h"

#include <charconv>
#include <cmath>

#include <sqlite3.h>

#include "client/db/vdb/exceptions.h"

namespace vdb::sqlite::detail {

// Like the other binders, this hands SQLite's result code back to the caller and does not throw.
// index counts from 1, as SQLite numbers its parameters.
int bind_null(sqlite3_stmt* statement, int index) { return sqlite3_bind_null(statement, index); }

int bind_int64(sqlite3_stmt* statement, int index, long long value) {
  return sqlite3_bind_int64(statement, index, value);
}

int bind_double(sqlite3_stmt* statement, int index, double value) {
  return sqlite3_bind_double(statement, index, value);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so value need not live until the
// statement is stepped.
int bind_text(sqlite3_stmt* statement, int index, const std::string& value) {
  return sqlite3_bind_text(statement, index, value.c_str(), -1, SQLITE_TRANSIENT);
}

int bind_blob(sqlite3_stmt* statement, int index, const blob& value) {
  // An empty blob has no storage; SQLite binds a null data pointer as NULL.
  return sqlite3_bind_blob(statement, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

void throw_bind_failure(int code) { throw_bind_error(code); }

std::string double_literal(double value) {
  // As printf's "%.*g" with precision 17, independent of the locale.
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  // 17 significant digits are enough to read the same double back: 0.1 becomes
  // "0.10000000000000001", while 1.0 becomes "1". The longest result is far below 64 characters,
  // so the conversion cannot run out of room.
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 17);
  return std::string(buffer, result.ptr);
}

std::string text_literal(const std::string& value) {
  std::string text;
  text.reserve(value.size() + 2);
  text += '\'';
  for (char c : value) {
    // A quote inside the text is doubled, as SQL requires: it's becomes 'it''s'.
    if (c == '\'') text += '\'';
    text += c;
  }
  text += '\'';
  return text;
}

std::string blob_literal(const blob& value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text = "x'";
  // 3 covers the x and the two quotes, and each byte takes two digits; an empty blob gives x''.
  text.reserve(3 + 2 * value.size());
  for (std::uint32_t i = 0; i < value.size(); ++i) {
    // High half first: the byte 0x1f is written as "1f".
    text += digits[value.data()[i] >> 4];
    text += digits[value.data()[i] & 0x0f];
  }
  text += '\'';
  return text;
}

}  // namespace vdb::sqlite::detail
