// Typed tables, typed query results with their iterators, table descriptors and schema
// databases.
//
// A schema class DB derives from database<DB> and declares its table members in order; each
// table member class T derives from table<DB,R>. Building a table member builds its prototype
// record (registering R's columns and indexes); right after each member the schema registers the
// table's descriptor in database<DB>::tables. The schema's constructor ends with `open`.
#pragma once

#include <iterator>
#include <list>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include "client/db/vdb/record.h"
#include "client/db/vdb/schema_nodes.h"
#include "client/db/vdb/sqlite_database.h"
#include "client/db/vdb/sqlite_nodes.h"

namespace vdb {

namespace detail {
template <class DB, class T>
struct table_site;

inline void require_connection(const boost::shared_ptr<sqlite::sqlite_database>& connection) {
  if (!connection) throw sqlite::sqlite_exception("Database is not open");
}
}  // namespace detail

// The typed result of a select over row class R.
template <class R>
class table_query_result {
 public:
  using connection_ptr = boost::shared_ptr<sqlite::sqlite_database>;
  using cursor_ptr = boost::shared_ptr<sqlite::sqlite_query_result_cursor>;

  // Walks the rows as records whose fields load lazily from the row. When the iterator moves on
  // or goes away, the changed columns of the current record are written back (UPDATE by primary
  // key). Copies share connection, cursor and record.
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = R;
    using difference_type = std::ptrdiff_t;
    using pointer = R*;
    using reference = R&;

    iterator(connection_ptr connection, cursor_ptr cursor)
        : connection_(std::move(connection)), cursor_(std::move(cursor)) {}
    iterator(const iterator&) = default;
    iterator& operator=(const iterator& other) {
      if (this != &other) {
        save();
        connection_ = other.connection_;
        cursor_ = other.cursor_;
        record_ = other.record_;
      }
      return *this;
    }
    // A failed write-back is lost here; call operator++ or save to see it.
    ~iterator() {
      try {
        save();
      } catch (...) {
      }
      record_.reset();
      cursor_.reset();
      connection_.reset();
    }

    // The record of the current row, created on first use with every field attached to the row.
    R* record() {
      if (!record_) {
        auto created = boost::make_shared<R>();
        created->bind(cursor_);
        record_ = created;
      }
      return record_.get();
    }
    // A detached copy of the current row's record, every field loaded. When the iterator holds
    // the record (with whatever the caller changed) that record is copied; otherwise the copy is
    // loaded from the row directly, column by column as copying a freshly bound record would
    // read them, without building that record.
    R copy() {
      if (record_ || !cursor_) return R(*record());
      return load_copy();
    }

    R& operator*() { return *record(); }
    R* operator->() { return record(); }

    iterator& operator++() {
      save();
      if (!cursor_) throw sqlite::sqlite_out_of_range_exception();
      cursor_->next();
      return *this;
    }

    // Equal exactly when both are at the end.
    bool operator==(const iterator& other) const { return at_end() && other.at_end(); }
    bool operator!=(const iterator& other) const { return !(*this == other); }
    bool at_end() const { return !cursor_ || cursor_->at_end(); }

    // Writes the modified columns of the current record back, keyed by the primary key, and
    // drops the record (also when nothing was written or the write failed).
    void save() {
      if (!record_) return;
      boost::shared_ptr<R> current;
      current.swap(record_);
      if (!current->is_modified()) return;
      auto set = current->modified_set();
      auto where = current->primary_key_where();
      detail::require_connection(connection_);
      connection_->execute(sqlite::make_query_update(sqlite::make_table_name_node<R>(), set, where));
    }

   private:
    // One named result, so that it is built in place (a record moves by copying its fields).
    R load_copy() {
      R detached;
      detached.load_detached(*cursor_);
      return detached;
    }

    connection_ptr connection_;
    cursor_ptr cursor_;
    boost::shared_ptr<R> record_;
  };

  table_query_result(connection_ptr connection, boost::shared_ptr<sqlite::sqlite_query_result> result)
      : connection_(std::move(connection)), result_(std::move(result)) {}
  table_query_result(const table_query_result&) = default;
  table_query_result& operator=(const table_query_result&) = default;
  virtual ~table_query_result() {
    result_.reset();
    connection_.reset();
  }

  // The first begin (or count) receives the cursor of the select itself; later ones run it again.
  iterator begin() { return iterator(connection_, result_->get_cursor()); }
  iterator end() { return iterator(connection_, boost::make_shared<sqlite::sqlite_query_result_cursor>()); }
  unsigned long long count() { return result_->count(); }

  const connection_ptr& connection() const { return connection_; }
  const boost::shared_ptr<sqlite::sqlite_query_result>& result() const { return result_; }

 private:
  connection_ptr connection_;
  boost::shared_ptr<sqlite::sqlite_query_result> result_;
};

// The base of a table member of schema DB over row class R.
template <class DB, class R>
class table {
 public:
  using record_type = R;
  using iterator = typename table_query_result<R>::iterator;
  using connection_ptr = boost::shared_ptr<sqlite::sqlite_database>;

  table() = default;
  table(const table&) = delete;
  table& operator=(const table&) = delete;
  virtual ~table() { all_rows_.reset(); }

  // SELECT of every column of R with the WHERE (none when empty).
  table_query_result<R> select(const boost::shared_ptr<sql_where_base>& where) const {
    detail::require_connection(connection_);
    auto query = where ? sqlite::make_query_select(sqlite::make_table_name_node<R>(), field_names(), where)
                       : sqlite::make_query_select(sqlite::make_table_name_node<R>(), field_names());
    return table_query_result<R>(connection_, connection_->execute(query));
  }

  // INSERT of every column of the record, the primary key included (NULL when never set).
  void insert(const R& record) {
    detail::require_connection(connection_);
    connection_->execute(sqlite::make_query_insert(sqlite::make_table_name_node<R>(), field_names(), record_values(record)));
  }

  // Deletes every row.
  void truncate() {
    detail::require_connection(connection_);
    connection_->execute(sqlite::make_query_truncate(sqlite::make_table_name_node<R>()));
  }

  // Iteration over all rows: the first begin uses the select run on first use; every later begin
  // runs it again.
  iterator begin() {
    ensure_all_rows();
    return iterator(connection_, all_rows_->get_cursor());
  }
  iterator end() {
    ensure_all_rows();
    return iterator(connection_, boost::make_shared<sqlite::sqlite_query_result_cursor>());
  }

  // The column-name list of R, built once per process and shared.
  static boost::shared_ptr<sql_field_name_list> field_names() {
    static const boost::shared_ptr<sql_field_name_list> names = [] {
      auto filled = sqlite::make_expression_list<sql_field_name_base>();
      for (const auto& info : record<R>::fields()) filled->add(info->get_name());
      return filled;
    }();
    return names;
  }

  // One value node per column of the record, in column order.
  static boost::shared_ptr<sql_value_list> record_values(const R& record_) {
    auto values = sqlite::make_expression_list<sql_value_base>();
    for (const auto& info : record<R>::fields()) values->add(info->get_value(record_));
    return values;
  }

  void set_connection(connection_ptr connection) { connection_ = std::move(connection); }
  void attach(connection_ptr connection) { set_connection(std::move(connection)); }
  const connection_ptr& connection() const { return connection_; }

 private:
  void ensure_all_rows() {
    boost::mutex::scoped_lock lock(all_rows_guard_);
    if (all_rows_) return;
    detail::require_connection(connection_);
    all_rows_ = connection_->execute(sqlite::make_query_select(sqlite::make_table_name_node<R>(), field_names()));
  }

  R prototype_;
  connection_ptr connection_;
  boost::mutex all_rows_guard_;
  boost::shared_ptr<sqlite::sqlite_query_result> all_rows_;
};

// The descriptor of one table of schema DB.
template <class DB>
class table_info_base {
 public:
  virtual ~table_info_base() = default;
  virtual boost::shared_ptr<sql_table_name_base> get_name() const = 0;
  virtual boost::shared_ptr<sql_table_signature_base> get_signature() const = 0;
  // Gives the schema object's table member the connection.
  virtual void set_connection(DB& schema, boost::shared_ptr<sqlite::sqlite_database> connection) const = 0;
  // The same as set_connection, under the name some callers use.
  void attach(DB& schema, boost::shared_ptr<sqlite::sqlite_database> connection) const {
    set_connection(schema, std::move(connection));
  }
};

// The descriptor of table member class T of DB: where T lies in DB, its name node and its
// definition node.
template <class DB, class T>
class table_info : public table_info_base<DB> {
  using R = typename T::record_type;

 public:
  explicit table_info(T DB::*member)
      : member_(member),
        name_(sqlite::make_table_name_node<R>()),
        signature_(sqlite::make_table_signature_node<DB, T>()) {}

  boost::shared_ptr<sql_table_name_base> get_name() const override { return name_; }
  boost::shared_ptr<sql_table_signature_base> get_signature() const override { return signature_; }
  void set_connection(DB& schema, boost::shared_ptr<sqlite::sqlite_database> connection) const override {
    (schema.*member_).set_connection(std::move(connection));
  }

  // Appends the table's descriptor to database<DB>::tables, once per process.
  static void register_table(T DB::*member);

 private:
  T DB::*member_;
  boost::shared_ptr<sql_table_name_base> name_;
  boost::shared_ptr<sql_table_signature_base> signature_;
};

// An empty member declared right after table member `Member`: registers the table.
template <class DB, class T, T DB::*Member>
struct table_registrar {
  table_registrar() { table_info<DB, T>::register_table(Member); }
  table_registrar(const table_registrar&) = delete;
  table_registrar& operator=(const table_registrar&) = delete;
};

// The base of a schema class DB: the folder of its database file and the connection.
template <class DB>
class database {
 public:
  using vdb_schema_type = DB;
  using table_list = std::list<boost::shared_ptr<table_info_base<DB>>>;
  using connection_ptr = boost::shared_ptr<sqlite::sqlite_database>;

  // An empty directory means a private temporary database.
  explicit database(std::wstring directory) : directory_(std::move(directory)) {}
  database(const database&) = delete;
  database& operator=(const database&) = delete;
  virtual ~database() { connection_.reset(); }

  // The schema's tables in declaration order.
  static table_list& tables() {
    static table_list list;
    return list;
  }
  static boost::mutex& tables_mutex() {
    static boost::mutex mutex;
    return mutex;
  }

  // Opens name + ".db3" in the directory. A file that cannot be opened is created when
  // create_if_missing is set (after a first attempt without creating it); an existing file is
  // never recreated. With create_tables each table is created if it does not exist. Every table
  // member then shares the connection.
  void open(bool create_if_missing, bool create_tables, std::string name) {
    if (directory_.empty()) {
      connection_ = boost::make_shared<sqlite::sqlite_database>(directory_, name, true);
      attach_tables(create_tables);
      return;
    }
    try {
      connection_ = boost::make_shared<sqlite::sqlite_database>(directory_, name, false);
      attach_tables(create_tables);
    } catch (const database_open_exception&) {
      if (!create_if_missing) throw;
      connection_ = boost::make_shared<sqlite::sqlite_database>(directory_, name, true);
      attach_tables(create_tables);
    }
  }

  query_result execute(const boost::shared_ptr<sql_query_base>& query) {
    detail::require_connection(connection_);
    return query_result(connection_, connection_->execute(query));
  }

  void begin_transaction() { execute(boost::make_shared<sqlite::sqlite_sql_query_begin_transaction>()); }
  void end_transaction() { execute(boost::make_shared<sqlite::sqlite_sql_query_end_transaction>()); }
  void rollback_transaction() { execute(boost::make_shared<sqlite::sqlite_sql_query_rollback_transaction>()); }

  // Runs `work` in one transaction: committed when it returns, rolled back when it throws, so that
  // no other connection (nor a crash) ever sees part of it.
  template <class Work>
  void in_transaction(Work&& work) {
    begin_transaction();
    try {
      work();
      end_transaction();
    } catch (...) {
      rollback_if_open();
      throw;
    }
  }

  // Rolls back only while a transaction is open (a failed COMMIT may have ended it, or may not),
  // and never lets a failure of the rollback hide the error that caused it.
  void rollback_if_open() noexcept {
    try {
      if (connection_ && connection_->transaction_open()) rollback_transaction();
    } catch (...) {
    }
  }

  const std::wstring& directory() const { return directory_; }
  const connection_ptr& connection() const { return connection_; }

 private:
  void attach_tables(bool create_tables) {
    for (const auto& info : tables()) {
      if (create_tables) execute(sqlite::make_query_create_table_if_not_exists(info->get_signature()));
      info->set_connection(static_cast<DB&>(*this), connection_);
    }
  }

  std::wstring directory_;
  connection_ptr connection_;
};

template <class DB, class T>
void table_info<DB, T>::register_table(T DB::*member) {
  detail::register_once<detail::table_site<DB, T>>([member] {
    boost::mutex::scoped_lock lock(database<DB>::tables_mutex());
    boost::shared_ptr<table_info_base<DB>> info = boost::make_shared<table_info<DB, T>>(member);
    database<DB>::tables().push_back(info);
  });
}

}  // namespace vdb
