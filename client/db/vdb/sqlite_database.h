// The SQLite connection with its cache of prepared statements, statements, query
// results and row cursors.
//
// A query is rendered in the bound form; that text is the key of the statement cache, so one
// query shape is prepared once and afterwards only reset and rebound. A statement handed out by
// `prepare` is in use until it is released (it goes idle, reset) or discarded (finalized). Idle
// statements that have not been used for more than 60 seconds are swept whenever a statement is
// released or discarded.
#pragma once

#include <functional>
#include <list>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include "client/db/vdb/blob.h"
#include "client/db/vdb/exceptions.h"
#include "client/db/vdb/sql_nodes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vdb::sqlite {

class sqlite_database;

// One prepared statement, finalized by its destructor.
class sqlite_statement : private boost::noncopyable {
 public:
  explicit sqlite_statement(sqlite3_stmt* handle);
  virtual ~sqlite_statement();

  // sqlite3_reset; clears the done flag; other codes throw as a failed reset does.
  void reset();
  // Clears every binding, then binds each variable of the list from the front.
  void bind(const sql_variable_list& variables);
  // One step: true on a row, false at the end (done). Failures set done and throw.
  bool step();
  bool done() const { return done_; }

  // Column readers (0-based columns) of the current row; out of range when done.
  bool is_null(int column) const;
  std::string get_string(int column) const;
  bool get_bool(int column) const;
  short get_short(int column) const;
  int get_int(int column) const;
  long long get_int64(int column) const;
  double get_double(int column) const;
  unsigned int get_uint(int column) const;
  blob get_blob(int column) const;

  sqlite3_stmt* handle() const { return handle_; }

 private:
  void require_row() const;

  sqlite3_stmt* handle_;
  bool done_ = false;
};

class sqlite_query_result;

// The connection: one SQLite handle in serialized mode and its statement cache.
class sqlite_database : private boost::noncopyable {
 public:
  // Seconds on the clock that stamps idle statements; the C library's `time` unless replaced.
  using clock_type = std::function<long long()>;

  // How long a statement waits for the locks of other connections before it fails with
  // SQLITE_BUSY ("The database file is locked").
  static constexpr int busy_timeout_ms = 10000;

  // An idle statement older than this many seconds is swept.
  static constexpr long long idle_seconds = 60;

  // Opens `name` + ".db3" inside `directory`, or a private temporary database when the
  // directory is empty. With `create` the file is created when missing.
  sqlite_database(const std::wstring& directory, const std::string& name, bool create);
  virtual ~sqlite_database();

  // A statement for the query, marked in use, reset and bound, ready for its first step. Hand it
  // back with release_statement or discard_statement.
  sqlite_statement* prepare(const boost::shared_ptr<sql_query_base>& query);
  // The same for a query already rendered in bound form (its text and its variables).
  sqlite_statement* prepare(const std::string& sql, const sql_variable_list& variables);
  void release_statement(sqlite_statement* statement);
  void discard_statement(sqlite_statement* statement);

  // Runs the query: the result's first cursor has taken its first step.
  boost::shared_ptr<sqlite_query_result> execute(const boost::shared_ptr<sql_query_base>& query);

  // The UTF-8 path handed to SQLite (empty for a private temporary database).
  const std::string& path() const { return path_; }
  // The SQLite handle, for diagnostics such as sqlite3_trace_v2 in tests.
  sqlite3* native_handle() const { return handle_; }

  // Whether a transaction is open on the connection.
  bool transaction_open() const;

  // Replaces the busy time-out (0 fails at once).
  void set_busy_timeout(int milliseconds);

  // Replaces the clock of the cache sweep (tests use a clock of their own).
  void set_clock(clock_type clock);

  // A snapshot of the statement cache, in insertion order.
  struct cache_entry_info {
    std::string sql;
    bool in_use;
    long long last_used;
  };
  std::vector<cache_entry_info> cache_snapshot() const;

 private:
  struct cache_entry {
    bool in_use = true;
    long long last_used = 0;
    std::string sql;
    boost::shared_ptr<sqlite_statement> statement;
  };

  long long now() const;
  void sweep();  // under the cache mutex
  std::list<cache_entry>::iterator find_idle(const std::string& sql);  // throws sqlite_cache_exception

  sqlite3* handle_ = nullptr;
  std::string path_;
  mutable boost::mutex cache_mutex_;
  std::list<cache_entry> cache_;
  clock_type clock_;
};

// A row cursor over one statement of the connection's cache. It has a current row exactly while
// it holds a statement that is not done; a detached cursor behaves as one at the end.
class sqlite_query_result_cursor : private boost::noncopyable {
 public:
  sqlite_query_result_cursor() = default;
  // Prepares the query and takes the first step.
  sqlite_query_result_cursor(sqlite_database* connection, const boost::shared_ptr<sql_query_base>& query);
  // The same for a query already rendered in bound form.
  sqlite_query_result_cursor(sqlite_database* connection, const std::string& sql, const sql_variable_list& variables);
  virtual ~sqlite_query_result_cursor();

  // Advances; at the end the statement goes back to the cache; a failure discards it.
  void next();
  bool at_end() const;

  bool is_null(int column);
  std::string get_string(int column);
  bool get_bool(int column);
  short get_short(int column);
  int get_int(int column);
  long long get_int64(int column);
  double get_double(int column);
  unsigned int get_uint(int column);
  blob get_blob(int column);

 private:
  template <class F>
  auto read(F&& reader);
  void discard() noexcept;

  sqlite_database* connection_ = nullptr;
  sqlite_statement* statement_ = nullptr;
};

// The result of one executed query; hands out its first cursor once, later cursors run the query
// again from its start. Nodes never change, so the query's bound text and variables are rendered
// once, when the result is made, and every run of it (the first cursor's and the later ones')
// prepares from them.
class sqlite_query_result : private boost::noncopyable {
 public:
  sqlite_query_result(sqlite_database* connection, boost::shared_ptr<sql_query_base> query);
  virtual ~sqlite_query_result();

  boost::shared_ptr<sqlite_query_result_cursor> get_cursor();
  // The number of rows the query yields (uses up a cursor).
  unsigned long long count();

  // Used by execute: stores the first cursor.
  void set_first_cursor(boost::shared_ptr<sqlite_query_result_cursor> cursor);

  // The query's bound form, rendered once.
  const std::string& sql() const { return sql_; }
  const sql_variable_list& variables() const { return variables_; }

 private:
  sqlite_database* connection_;
  boost::shared_ptr<sql_query_base> query_;
  sql_variable_list variables_;
  std::string sql_;
  boost::mutex mutex_;
  boost::shared_ptr<sqlite_query_result_cursor> first_cursor_;
};

}  // namespace vdb::sqlite

namespace vdb {

// One row of an untyped iteration: read through its cursor's column getters.
class query_result_item {
 public:
  explicit query_result_item(boost::shared_ptr<sqlite::sqlite_query_result_cursor> cursor_ = {})
      : cursor(std::move(cursor_)) {}
  virtual ~query_result_item() = default;

  boost::shared_ptr<sqlite::sqlite_query_result_cursor> cursor;
};

// What the schema layer returns: the engine result with a share of its connection, which keeps
// the connection open while the result lives. The result is released before the connection.
class query_result {
 public:
  // Untyped iteration over rows that have no record class (pragmas, single values). A position
  // holds a cursor and the item of its current row, made on first request; two positions are
  // equal exactly when both are at the end. It also keeps a share of the connection, so that a
  // position outlives the result it came from safely.
  class iterator {
   public:
    explicit iterator(boost::shared_ptr<sqlite::sqlite_query_result_cursor> cursor,
                      boost::shared_ptr<sqlite::sqlite_database> connection = {})
        : connection_(std::move(connection)), cursor_(std::move(cursor)) {}
    iterator(const iterator&) = default;
    iterator& operator=(const iterator&) = default;
    // The item goes before the cursor it reads from.
    virtual ~iterator() {
      item_.reset();
      cursor_.reset();
      connection_.reset();
    }

    // The current row's item: the same one until the position moves on.
    boost::shared_ptr<query_result_item> get_item() {
      if (!item_) item_ = boost::make_shared<query_result_item>(cursor_);
      return item_;
    }

    iterator& operator++() {
      item_.reset();
      if (!cursor_) throw sqlite::sqlite_out_of_range_exception();
      cursor_->next();
      return *this;
    }

    bool at_end() const { return !cursor_ || cursor_->at_end(); }
    bool operator==(const iterator& other) const { return at_end() && other.at_end(); }
    bool operator!=(const iterator& other) const { return !(*this == other); }

   private:
    boost::shared_ptr<sqlite::sqlite_database> connection_;
    boost::shared_ptr<sqlite::sqlite_query_result_cursor> cursor_;
    boost::shared_ptr<query_result_item> item_;
  };

  // The first begin takes the executed query's own cursor; later ones run the query again.
  iterator begin() { return iterator(result->get_cursor(), connection); }
  iterator end() { return iterator(boost::make_shared<sqlite::sqlite_query_result_cursor>()); }

  query_result() = default;
  query_result(boost::shared_ptr<sqlite::sqlite_database> connection_,
               boost::shared_ptr<sqlite::sqlite_query_result> result_)
      : connection(std::move(connection_)), result(std::move(result_)) {}
  virtual ~query_result() {
    result.reset();
    connection.reset();
  }
  query_result(const query_result&) = default;
  query_result& operator=(const query_result&) = default;

  boost::shared_ptr<sqlite::sqlite_database> connection;
  boost::shared_ptr<sqlite::sqlite_query_result> result;
};

}  // namespace vdb
