// The SQLite connection, its statement cache, statements, results and cursors.
#include "client/db/vdb/sqlite_database.h"

#include <ctime>
#include <utility>

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <sqlite3.h>

#include "platform/files/drives.h"
#include "platform/files/path.h"

namespace vdb::sqlite {
namespace {

// The UTF-8 host path of the database file: empty for an empty directory (a private temporary
// database), else the Windows path of the directory joined with name + ".db3" and mapped onto the
// host. A directory that maps onto no host folder cannot be opened.
std::string database_file_path(const std::wstring& directory, const std::string& name) {
  if (directory.empty()) return {};
  const win::path file = win::path(directory) / win::path(name + ".db3");
  try {
    return win::host_path(file);
  } catch (const std::exception&) {
    throw sqlite_open_exception(file.string());
  }
}

}  // namespace

// ---- statement ---------------------------------------------------------------------------------

sqlite_statement::sqlite_statement(sqlite3_stmt* handle) : handle_(handle) {}

sqlite_statement::~sqlite_statement() { sqlite3_finalize(handle_); }

// sqlite3_reset reports the error of the run it ends, so a statement whose last step failed can
// throw here although the reset itself did its work. The done flag is then left set.
void sqlite_statement::reset() {
  const int code = sqlite3_reset(handle_);
  if (code != SQLITE_OK) throw_reset_error(code);
  done_ = false;
}

void sqlite_statement::bind(const sql_variable_list& variables) {
  // A reset keeps the old bindings, so without this line a value from an earlier run could reach
  // the next one. Bind only after reset, because SQLite refuses to bind to a statement that is in
  // the middle of a run.
  sqlite3_clear_bindings(handle_);
  for (const auto& variable : variables) variable->bind(handle_);
}

bool sqlite_statement::step() {
  // Stepping past the end would make SQLite start the query over, so a finished statement must be
  // reset first.
  if (done_) throw sqlite_out_of_range_exception();
  const int code = sqlite3_step(handle_);
  if (code == SQLITE_ROW) return true;
  done_ = true;
  if (code == SQLITE_DONE) return false;
  if (code == SQLITE_CORRUPT || code == SQLITE_CONSTRAINT || code == SQLITE_NOTADB) throw_prepare_error(code);
  // The reset ends the failed run and returns its error code, which goes into the exception. The
  // three codes above throw without a reset, so the caller has to discard the statement; the
  // cursor's next() does so.
  throw sqlite_error_exception(sqlite3_reset(handle_));
}

// Tests only the done flag. The readers therefore also rely on a first step having been taken,
// which the cursor's constructors do.
void sqlite_statement::require_row() const {
  if (done_) throw sqlite_out_of_range_exception();
}

bool sqlite_statement::is_null(int column) const {
  require_row();
  return sqlite3_column_type(handle_, column) == SQLITE_NULL;
}

std::string sqlite_statement::get_string(int column) const {
  require_row();
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle_, column));
  // SQL NULL comes back as a null pointer and is read as an empty string; use is_null to tell the
  // two apart.
  return text ? std::string(text) : std::string();
}

bool sqlite_statement::get_bool(int column) const {
  require_row();
  // Only the integer 1 is true: 0, 2 and NULL (read as 0) all give false.
  return sqlite3_column_int(handle_, column) == 1;
}

short sqlite_statement::get_short(int column) const {
  require_row();
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle_, column));
  // Converting from text checks the range: 40000 throws boost::bad_lexical_cast instead of
  // wrapping to a negative short. NULL becomes the empty text and throws as well.
  return boost::lexical_cast<short>(text ? text : "");
}

int sqlite_statement::get_int(int column) const {
  require_row();
  return sqlite3_column_int(handle_, column);
}

long long sqlite_statement::get_int64(int column) const {
  require_row();
  return sqlite3_column_int64(handle_, column);
}

double sqlite_statement::get_double(int column) const {
  require_row();
  return sqlite3_column_double(handle_, column);
}

unsigned int sqlite_statement::get_uint(int column) const {
  require_row();
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle_, column));
  // Going through text keeps the upper half of the range: 4294967295 arrives whole, where
  // sqlite3_column_int would give -1. NULL throws, as in get_short.
  return boost::lexical_cast<unsigned int>(text ? text : "");
}

blob sqlite_statement::get_blob(int column) const {
  require_row();
  const int size = sqlite3_column_bytes(handle_, column);
  const void* data = sqlite3_column_blob(handle_, column);
  return blob(data, static_cast<std::uint32_t>(size));
}

// ---- connection ------------------------------------------------------------------------------

sqlite_database::sqlite_database(const std::wstring& directory, const std::string& name, bool create)
    : path_(database_file_path(directory, name)) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  sqlite3* handle = nullptr;
  const int code = sqlite3_open_v2(path_.c_str(), &handle, flags, nullptr);
  if (code != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails. The constructor is about to throw, so
    // the destructor will not run and the handle must be closed here.
    if (handle) sqlite3_close(handle);
    throw_open_error(code, path_);
  }
  // Other connections, in this process or others, hold the file's locks only briefly: wait for them.
  sqlite3_busy_timeout(handle, busy_timeout_ms);
  handle_ = handle;
}

sqlite_database::~sqlite_database() {
  boost::mutex::scoped_lock lock(cache_mutex_);
  // The cached statements have to be finalized first: sqlite3_close refuses to close a connection
  // that still has some. Statement pointers held by cursors die here too, so cursors must not
  // outlive the connection.
  cache_.clear();
  sqlite3_close(handle_);
}

// SQLite leaves autocommit mode while a transaction is open. Asking it directly also covers a
// transaction that SQLite rolled back by itself after an error.
bool sqlite_database::transaction_open() const { return sqlite3_get_autocommit(handle_) == 0; }

void sqlite_database::set_busy_timeout(int milliseconds) { sqlite3_busy_timeout(handle_, milliseconds); }

// The sweep and the release call this with the cache mutex held, so a replacement clock must not
// call back into methods that take that mutex.
long long sqlite_database::now() const { return clock_ ? clock_() : static_cast<long long>(std::time(nullptr)); }

void sqlite_database::set_clock(clock_type clock) {
  boost::mutex::scoped_lock lock(cache_mutex_);
  clock_ = std::move(clock);
}

std::vector<sqlite_database::cache_entry_info> sqlite_database::cache_snapshot() const {
  boost::mutex::scoped_lock lock(cache_mutex_);
  std::vector<cache_entry_info> entries;
  for (const cache_entry& entry : cache_) entries.push_back({entry.sql, entry.in_use, entry.last_used});
  return entries;
}

// A miss is reported by exception, which prepare catches as its signal to compile the text.
// Entries in use are skipped, so two open cursors over the same query get a statement each.
std::list<sqlite_database::cache_entry>::iterator sqlite_database::find_idle(const std::string& sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (!it->in_use && it->sql == sql) return it;
  }
  throw sqlite_cache_exception();
}

void sqlite_database::sweep() {
  const long long current = now();
  for (auto it = cache_.begin(); it != cache_.end();) {
    // The comparison is strict: a statement stamped at 100 survives a sweep at 160 and goes at
    // 161.
    if (!it->in_use && current - it->last_used > idle_seconds) {
      it = cache_.erase(it);
    } else {
      ++it;
    }
  }
}

sqlite_statement* sqlite_database::prepare(const boost::shared_ptr<sql_query_base>& query) {
  sql_variable_list variables;
  const std::string sql = query->render_bound(variables);
  return prepare(sql, variables);
}

sqlite_statement* sqlite_database::prepare(const std::string& sql, const sql_variable_list& variables) {
  boost::mutex::scoped_lock lock(cache_mutex_);
  try {
    auto entry = find_idle(sql);
    entry->in_use = true;
    try {
      // Reset before bind, for the reason given in bind. An error from either passes the outer
      // handler, which takes only the cache miss, and reaches the caller.
      entry->statement->reset();
      entry->statement->bind(variables);
    } catch (...) {
      // A statement that failed to reset or rebind is never handed out again.
      cache_.erase(entry);
      throw;
    }
    return entry->statement.get();
  } catch (const sqlite_cache_exception&) {
    // No idle statement with this text: prepare a new one below.
  }

  sqlite3_stmt* handle = nullptr;
  const int code = sqlite3_prepare_v2(handle_, sql.c_str(), -1, &handle, nullptr);
  if (code != SQLITE_OK) {
    if (handle) sqlite3_finalize(handle);
    throw_prepare_error(code);
  }
  boost::shared_ptr<sqlite_statement> statement;
  try {
    // Until the wrapper exists nothing owns the raw handle, so a failed allocation has to finalize
    // it by hand. Afterwards the shared pointer does that, also when the reset or bind below
    // throws.
    statement = boost::make_shared<sqlite_statement>(handle);
  } catch (...) {
    sqlite3_finalize(handle);
    throw;
  }
  statement->reset();
  statement->bind(variables);
  // A new entry starts out in use, so it is already claimed when it enters the cache.
  cache_entry entry;
  entry.sql = sql;
  entry.statement = statement;
  cache_.push_back(std::move(entry));
  // The cache keeps the ownership; the plain pointer stays valid until its entry is erased.
  return statement.get();
}

void sqlite_database::release_statement(sqlite_statement* statement) {
  boost::mutex::scoped_lock lock(cache_mutex_);
  // Sweeping comes first, while the statement being returned is still marked in use. A new entry
  // carries the stamp 0 until it is first released, so a sweep between marking it idle and
  // stamping it would drop it at once.
  sweep();
  for (cache_entry& entry : cache_) {
    if (entry.in_use && entry.statement.get() == statement) {
      entry.in_use = false;
      // May throw after the entry is already marked idle. The cursor's next() then discards the
      // statement, which works because discard_statement does not look at the in-use mark.
      entry.statement->reset();
      entry.last_used = now();
      return;
    }
  }
}

void sqlite_database::discard_statement(sqlite_statement* statement) {
  boost::mutex::scoped_lock lock(cache_mutex_);
  sweep();
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->statement.get() == statement) {
      cache_.erase(it);
      return;
    }
  }
}

// The cursor's constructor takes the first step, so a statement that yields no rows has run to its
// end on return, and its errors are thrown from here. A select stops on its first row and keeps
// its statement until the cursor ends or is destroyed.
boost::shared_ptr<sqlite_query_result> sqlite_database::execute(const boost::shared_ptr<sql_query_base>& query) {
  auto result = boost::make_shared<sqlite_query_result>(this, query);
  result->set_first_cursor(boost::make_shared<sqlite_query_result_cursor>(this, result->sql(), result->variables()));
  return result;
}

// ---- cursor ------------------------------------------------------------------------------------

sqlite_query_result_cursor::sqlite_query_result_cursor(sqlite_database* connection,
                                                       const boost::shared_ptr<sql_query_base>& query)
    : connection_(connection) {
  statement_ = connection_->prepare(query);
  // If the first step fails, next() discards the statement before rethrowing. That matters because
  // the destructor does not run for a cursor whose constructor throws.
  next();
}

sqlite_query_result_cursor::sqlite_query_result_cursor(sqlite_database* connection, const std::string& sql,
                                                       const sql_variable_list& variables)
    : connection_(connection) {
  statement_ = connection_->prepare(sql, variables);
  next();
}

// Returns the statement of a cursor abandoned before its last row. After the end or a discard the
// pointer is null and there is nothing to return.
sqlite_query_result_cursor::~sqlite_query_result_cursor() {
  if (connection_ && statement_) {
    try {
      connection_->release_statement(statement_);
    } catch (...) {
    }
  }
}

void sqlite_query_result_cursor::discard() noexcept {
  if (statement_) {
    try {
      if (connection_) connection_->discard_statement(statement_);
    } catch (...) {
    }
    // Cleared even if the discard threw, so the destructor does not hand the statement back again
    // and the cursor counts as at its end.
    statement_ = nullptr;
  }
}

bool sqlite_query_result_cursor::at_end() const { return !statement_ || statement_->done(); }

void sqlite_query_result_cursor::next() {
  if (at_end()) throw sqlite_out_of_range_exception();
  try {
    if (statement_->step()) return;
    connection_->release_statement(statement_);
    // Once released, the statement may be claimed by another cursor at any moment, so this one
    // must forget it.
    statement_ = nullptr;
  } catch (...) {
    discard();
    throw;
  }
}

// All column getters go through here. A failed read ends the whole cursor, not just that column:
// after get_short throws on a NULL, at_end() is true and the remaining rows are out of reach. The
// return type is deduced, so this definition must stay above the getters.
template <class F>
auto sqlite_query_result_cursor::read(F&& reader) {
  if (at_end()) throw sqlite_out_of_range_exception();
  try {
    return reader(static_cast<const sqlite_statement&>(*statement_));
  } catch (...) {
    discard();
    throw;
  }
}

bool sqlite_query_result_cursor::is_null(int column) {
  return read([column](const sqlite_statement& s) { return s.is_null(column); });
}

std::string sqlite_query_result_cursor::get_string(int column) {
  return read([column](const sqlite_statement& s) { return s.get_string(column); });
}

bool sqlite_query_result_cursor::get_bool(int column) {
  return read([column](const sqlite_statement& s) { return s.get_bool(column); });
}

short sqlite_query_result_cursor::get_short(int column) {
  return read([column](const sqlite_statement& s) { return s.get_short(column); });
}

int sqlite_query_result_cursor::get_int(int column) {
  return read([column](const sqlite_statement& s) { return s.get_int(column); });
}

long long sqlite_query_result_cursor::get_int64(int column) {
  return read([column](const sqlite_statement& s) { return s.get_int64(column); });
}

double sqlite_query_result_cursor::get_double(int column) {
  return read([column](const sqlite_statement& s) { return s.get_double(column); });
}

unsigned int sqlite_query_result_cursor::get_uint(int column) {
  return read([column](const sqlite_statement& s) { return s.get_uint(column); });
}

blob sqlite_query_result_cursor::get_blob(int column) {
  return read([column](const sqlite_statement& s) { return s.get_blob(column); });
}

// ---- result ------------------------------------------------------------------------------------

sqlite_query_result::sqlite_query_result(sqlite_database* connection, boost::shared_ptr<sql_query_base> query)
    : connection_(connection), query_(std::move(query)) {
  // Uses the member, because the parameter has been moved from.
  sql_ = query_->render_bound(variables_);
}

sqlite_query_result::~sqlite_query_result() = default;

void sqlite_query_result::set_first_cursor(boost::shared_ptr<sqlite_query_result_cursor> cursor) {
  boost::mutex::scoped_lock lock(mutex_);
  first_cursor_ = std::move(cursor);
}

boost::shared_ptr<sqlite_query_result_cursor> sqlite_query_result::get_cursor() {
  {
    boost::mutex::scoped_lock lock(mutex_);
    if (first_cursor_) {
      boost::shared_ptr<sqlite_query_result_cursor> cursor;
      // Taking the cursor out under the lock ensures that only one caller gets it.
      cursor.swap(first_cursor_);
      return cursor;
    }
  }
  // Runs outside the lock, since the first step may wait for other connections. It executes the
  // query anew, so a statement that writes would write again.
  return boost::make_shared<sqlite_query_result_cursor>(connection_, sql_, variables_);
}

// A cursor already stands on its first row, so each next() accounts for the row it leaves: with
// three rows the third call reaches the end and the result is 3. An empty result gives 0 without a
// call.
unsigned long long sqlite_query_result::count() {
  auto cursor = get_cursor();
  unsigned long long rows = 0;
  while (!cursor->at_end()) {
    cursor->next();
    ++rows;
  }
  return rows;
}

}  // namespace vdb::sqlite
