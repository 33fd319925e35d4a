// The exception classes of the typed database layer and the texts of SQLite result
// codes. Interface kinds live in `vdb`, the SQLite engine's classes in `vdb::sqlite`; only the
// engine's classes are ever thrown.
#pragma once

#include <exception>
#include <string>

namespace vdb {

// Root of every failure of the layer; what() is the standard exception's text.
class database_exception : public std::exception {
 public:
  ~database_exception() override = default;
};

class database_open_exception : public database_exception {};
class not_a_database_exception : public database_exception {};
class database_corrupted_exception : public database_exception {};
class constraint_exception : public database_exception {};

namespace sqlite {

// The text of an SQLite result code: the name of an extended code that has one, else the text of
// its primary code (low eight bits) with the "sqlite: " prefix, else "Unknown error".
std::string sqlite_error_text(int code);

// An engine failure with a message of its own.
class sqlite_exception : public database_exception {
 public:
  explicit sqlite_exception(std::string message);
  ~sqlite_exception() override = default;
  const char* what() const noexcept override;
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// "Database error: %1%" with the text of the result code; `code` keeps the code.
class sqlite_error_exception : public sqlite_exception {
 public:
  explicit sqlite_error_exception(int code);
  int code;
};

// A miss in a connection's statement cache; caught inside the layer, never leaves it.
class sqlite_cache_exception : public sqlite_exception {
 public:
  sqlite_cache_exception();
};

// Reading or stepping a cursor or statement that has no current row.
class sqlite_out_of_range_exception : public sqlite_exception {
 public:
  sqlite_out_of_range_exception();
};

// "Can't open database '%1%'" with the UTF-8 path handed to SQLite.
class sqlite_open_exception : public database_open_exception {
 public:
  explicit sqlite_open_exception(const std::string& path);
  const char* what() const noexcept override;

 private:
  std::string message_;
};

// "File is not a database".
class sqlite_not_a_database_exception : public not_a_database_exception {
 public:
  const char* what() const noexcept override;
};

// "Database is corrupted" without a message, else the message.
class sqlite_corrupted_exception : public database_corrupted_exception {
 public:
  sqlite_corrupted_exception() = default;
  explicit sqlite_corrupted_exception(std::string message);
  const char* what() const noexcept override;

 private:
  std::string message_;
};

// "Database constraint violation".
class sqlite_constraint_exception : public constraint_exception {
 public:
  const char* what() const noexcept override;
};

// The message every raising site but the open passes for SQLITE_CORRUPT.
inline constexpr const char* corrupted_or_disk_full = "The database is corrupted or disk is full";

// The translation of result codes at each kind of site. Each throws for a code that is not a success
// code of its site; `path` is the UTF-8 path of the open.
[[noreturn]] void throw_open_error(int code, const std::string& path);
[[noreturn]] void throw_prepare_error(int code);
[[noreturn]] void throw_reset_error(int code);
[[noreturn]] void throw_bind_error(int code);

}  // namespace sqlite
}  // namespace vdb
