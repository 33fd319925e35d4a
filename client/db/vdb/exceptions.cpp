// Exception classes and the texts of SQLite result codes.
#include "client/db/vdb/exceptions.h"

#include <boost/format.hpp>

namespace vdb::sqlite {
namespace {

// Pairs a full extended code with its name. An extended code carries its primary code in the low
// byte: 522 is 2 * 256 + 10, a kind of I/O error (10).
struct code_text {
  int code;
  const char* text;
};

// Extended codes with a name of their own (published SQLite values).
constexpr code_text extended_texts[] = {
    {261, "SQLITE_BUSY_RECOVERY"},
    {262, "SQLITE_LOCKED_SHAREDCACHE"},
    {264, "SQLITE_READONLY_RECOVERY"},
    {266, "SQLITE_IOERR_READ"},
    {267, "SQLITE_CORRUPT_VTAB"},
    {270, "SQLITE_CANTOPEN_NOTEMPDIR"},
    {520, "SQLITE_READONLY_CANTLOCK"},
    {522, "SQLITE_IOERR_SHORT_READ"},
    {778, "SQLITE_IOERR_WRITE"},
    {1034, "SQLITE_IOERR_FSYNC"},
    {1290, "SQLITE_IOERR_DIR_FSYNC"},
    {1546, "SQLITE_IOERR_TRUNCATE"},
    {1802, "SQLITE_IOERR_FSTAT"},
    {2058, "SQLITE_IOERR_UNLOCK"},
    {2314, "SQLITE_IOERR_RDLOCK"},
    {2570, "SQLITE_IOERR_DELETE"},
    {2826, "SQLITE_IOERR_BLOCKED"},
    {3082, "SQLITE_IOERR_NOMEM"},
    {3338, "SQLITE_IOERR_ACCESS"},
    {3594, "SQLITE_IOERR_CHECKRESERVEDLOCK"},
    {3850, "SQLITE_IOERR_LOCK"},
    {4106, "SQLITE_IOERR_CLOSE"},
    {4362, "SQLITE_IOERR_DIR_CLOSE"},
    {4618, "SQLITE_IOERR_SHMOPEN"},
    {4874, "SQLITE_IOERR_SHMSIZE"},
    {5130, "SQLITE_IOERR_SHMLOCK"},
    {5386, "SQLITE_IOERR_SHMMAP"},
    {5642, "SQLITE_IOERR_SEEK"},
};

// Primary codes 1 to 26, indexed by code.
constexpr const char* primary_texts[] = {
    nullptr,
    "sqlite: Generic error",
    "sqlite: Internal logic error in SQLite",
    "sqlite: Access permission denied",
    "sqlite: Callback routine requested an abort",
    "sqlite: The database file is locked",
    "sqlite: A table in the database is locked",
    "sqlite: A malloc() failed",
    "sqlite: Attempt to write a readonly database",
    "sqlite: Operation terminated by sqlite3_interrupt()",
    "sqlite: Some kind of disk I/O error occurred",
    "sqlite: The database disk image is malformed",
    "sqlite: Unknown opcode in sqlite3_file_control()",
    "sqlite: Insertion failed because database is full. Check if there is enough free disk space",
    "sqlite: Unable to open the database file",
    "sqlite: Database lock protocol error",
    "sqlite: SQLITE_EMPTY",
    "sqlite: The database schema changed",
    "sqlite: String or BLOB exceeds size limit",
    "sqlite: Abort due to constraint violation",
    "sqlite: Data type mismatch",
    "sqlite: Library used incorrectly",
    "sqlite: Uses OS features not supported on host",
    "sqlite: Authorization denied",
    "sqlite: SQLITE_FORMAT",
    "sqlite: 2nd parameter to sqlite3_bind out of range",
    "sqlite: File opened that is not a database file",
};

// The switches below compare these with the whole code, not its low byte. An extended code such as
// 267 (11 + 256) therefore reaches the default case and becomes an sqlite_error_exception that
// keeps 267.
constexpr int sqlite_corrupt = 11;
constexpr int sqlite_cantopen = 14;
constexpr int sqlite_constraint = 19;
constexpr int sqlite_notadb = 26;

}  // namespace

// The exact match must come before the masking, which would reduce 522 to 10 and lose the more
// specific name.
std::string sqlite_error_text(int code) {
  for (const code_text& entry : extended_texts) {
    if (entry.code == code) return entry.text;
  }
  // An extended code absent from the table falls back to its family: 2067 & 0xff is 19, the
  // constraint text. The mask also brings a negative code into 0 to 255.
  const int primary = code & 0xff;
  constexpr int primary_count = sizeof(primary_texts) / sizeof(primary_texts[0]);
  // The lower bound keeps the null entry at index 0 from being made into a std::string. The upper
  // bound stops codes such as 100 or 101 from reading past the 27 entries.
  if (primary > 0 && primary < primary_count) return primary_texts[primary];
  return "Unknown error";
}

sqlite_exception::sqlite_exception(std::string message) : message_(std::move(message)) {}

// The pointer refers to the exception's own string, so it is valid only while the exception object
// lives.
const char* sqlite_exception::what() const noexcept { return message_.c_str(); }

// The base is built before the member `code`, so the text is taken from the parameter. Code 5
// gives "Database error: sqlite: The database file is locked".
sqlite_error_exception::sqlite_error_exception(int code_)
    : sqlite_exception((boost::format("Database error: %1%") % sqlite_error_text(code_)).str()),
      code(code_) {}

sqlite_cache_exception::sqlite_cache_exception() : sqlite_exception("Cache exception") {}

sqlite_out_of_range_exception::sqlite_out_of_range_exception() : sqlite_exception("Out of range") {}

// Keeps its own message because it descends from database_open_exception; a handler for
// sqlite_exception does not catch it.
sqlite_open_exception::sqlite_open_exception(const std::string& path)
    : message_((boost::format("Can't open database '%1%'") % path).str()) {}

const char* sqlite_open_exception::what() const noexcept { return message_.c_str(); }

const char* sqlite_not_a_database_exception::what() const noexcept { return "File is not a database"; }

sqlite_corrupted_exception::sqlite_corrupted_exception(std::string message) : message_(std::move(message)) {}

const char* sqlite_corrupted_exception::what() const noexcept {
  // The empty case is what throw_open_error produces; throw_prepare_error supplies a message.
  return message_.empty() ? "Database is corrupted" : message_.c_str();
}

const char* sqlite_constraint_exception::what() const noexcept { return "Database constraint violation"; }

void throw_open_error(int code, const std::string& path) {
  switch (code) {
    case sqlite_corrupt: throw sqlite_corrupted_exception();
    // Only the open site turns 14 into an exception naming the path.
    case sqlite_cantopen: throw sqlite_open_exception(path);
    case sqlite_constraint: throw sqlite_constraint_exception();
    case sqlite_notadb: throw sqlite_not_a_database_exception();
    default: throw sqlite_error_exception(code);
  }
}

// Code 14 has no case here, so it ends as a generic error with the code kept. Code 19 becomes a
// constraint_exception, which callers can catch apart from other failures.
void throw_prepare_error(int code) {
  switch (code) {
    case sqlite_corrupt: throw sqlite_corrupted_exception(corrupted_or_disk_full);
    case sqlite_constraint: throw sqlite_constraint_exception();
    case sqlite_notadb: throw sqlite_not_a_database_exception();
    default: throw sqlite_error_exception(code);
  }
}

void throw_reset_error(int code) { throw_prepare_error(code); }

// Does no sorting by code: even 11 or 19 arrives as sqlite_error_exception, so handlers for the
// corruption or constraint kinds do not see bind failures.
void throw_bind_error(int code) { throw sqlite_error_exception(code); }

}  // namespace vdb::sqlite
