// Records, column descriptors, indexes and their one-time registration.
//
// A row class R derives from record<R> and declares, in column order, one field member per
// column, then one member per index. The first construction of an R in the process registers
// every column (record<R>::fields), the key columns of every index (I::fields) and every index
// (record<R>::indexes), in declaration order; later constructions only test flags. Each
// registration site has its own flag and mutex, each list its own mutex (site before list).
#pragma once

#include <atomic>
#include <list>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include "client/db/vdb/field.h"
#include "client/db/vdb/schema_nodes.h"
#include "client/db/vdb/sqlite_database.h"
#include "client/db/vdb/sqlite_nodes.h"

namespace vdb {

class index_info;

namespace detail {

// A once-per-process registration site, identified by a tag type.
template <class Site>
struct registration_site {
  static std::atomic<bool>& done() {
    static std::atomic<bool> flag{false};
    return flag;
  }
  static boost::mutex& mutex() {
    static boost::mutex site_mutex;
    return site_mutex;
  }
};

// Runs `perform` once per process for the site; a `perform` that throws leaves the site open
// for the next attempt.
template <class Site, class Perform>
void register_once(Perform&& perform) {
  using site = registration_site<Site>;
  if (site::done().load(std::memory_order_acquire)) return;
  boost::mutex::scoped_lock lock(site::mutex());
  if (site::done().load(std::memory_order_relaxed)) return;
  perform();
  site::done().store(true, std::memory_order_release);
}

template <class R, class F>
struct field_site;
template <class R, class I, class F>
struct key_site;
template <class R, class I>
struct index_site;

// The record and field classes of a pointer to a field member.
template <auto Member>
struct member_traits;
template <class R, class F, F R::*Member>
struct member_traits<Member> {
  using record_type = R;
  using field_type = F;
};

}  // namespace detail

// The descriptor of one column of row class R.
template <class R>
class field_info_base {
 public:
  virtual ~field_info_base() = default;
  virtual boost::shared_ptr<sql_field_name_base> get_name() const = 0;
  virtual boost::shared_ptr<sql_field_signature_base> get_signature() const = 0;
  // A value node of the record's field (loading it first).
  virtual boost::shared_ptr<sql_value_base> get_value(const R& record) const = 0;
  // The record's field's modified flag; loads nothing.
  virtual bool is_modified(const R& record) const = 0;
  // Binds the record's field to a row cursor.
  virtual void attach(R& record, boost::shared_ptr<sqlite::sqlite_query_result_cursor> cursor) const = 0;
  // Loads the record's field from the cursor's current row, detached from the cursor.
  virtual void load_detached(R& record, sqlite::sqlite_query_result_cursor& cursor) const = 0;
  // The same as attach, under the name some callers use.
  void bind(R& record, boost::shared_ptr<sqlite::sqlite_query_result_cursor> cursor) const {
    attach(record, std::move(cursor));
  }
};

// The base of every row class R.
template <class R>
class record {
 public:
  using vdb_record_type = R;
  using field_list = std::list<boost::shared_ptr<field_info_base<R>>>;
  using index_list = std::list<boost::shared_ptr<index_info>>;

  virtual ~record() = default;

  // One descriptor per column, in column order.
  static field_list& fields() {
    static field_list list;
    return list;
  }
  static boost::mutex& fields_mutex() {
    static boost::mutex mutex;
    return mutex;
  }
  // One descriptor per index, in declaration order.
  static index_list& indexes() {
    static index_list list;
    return list;
  }
  static boost::mutex& indexes_mutex() {
    static boost::mutex mutex;
    return mutex;
  }
  // The key columns of the primary key (kind 0), once its index has registered.
  static const field_list*& primary_key_fields() {
    static const field_list* keys = nullptr;
    return keys;
  }

  // Binds every field to the row cursor, in column order.
  void bind(const boost::shared_ptr<sqlite::sqlite_query_result_cursor>& cursor) {
    for (const auto& info : fields()) info->attach(self(), cursor);
  }
  // Loads every field from the cursor's current row, in column order, and leaves them detached:
  // the state a copy of a record freshly bound to that row has.
  void load_detached(sqlite::sqlite_query_result_cursor& cursor) {
    for (const auto& info : fields()) info->load_detached(self(), cursor);
  }
  // True when any field is modified.
  bool is_modified() const {
    for (const auto& info : fields()) {
      if (info->is_modified(self())) return true;
    }
    return false;
  }
  // "SET column = value, ..." of the modified fields, in column order.
  boost::shared_ptr<sql_set_base> modified_set() const {
    auto items = sqlite::make_expression_list<sql_set_item_base>();
    for (const auto& info : fields()) {
      if (info->is_modified(self())) items->add(sqlite::make_set_item(info->get_name(), info->get_value(self())));
    }
    return sqlite::make_set(items);
  }
  // "WHERE key = value [AND ...]" over the primary key's columns: ((k1 AND k2) AND k3) ...
  boost::shared_ptr<sql_where_base> primary_key_where() const {
    const field_list* keys = primary_key_fields();
    if (!keys || keys->empty()) throw sqlite::sqlite_exception("Table " + R::table_name() + " has no primary key");
    boost::shared_ptr<sql_expression_base> condition;
    for (const auto& key : *keys) {
      auto equal = sqlite::make_equal(key->get_name(), key->get_value(self()));
      condition = condition ? boost::shared_ptr<sql_expression_base>(sqlite::make_and(condition, equal))
                            : boost::shared_ptr<sql_expression_base>(equal);
    }
    return sqlite::make_where(condition);
  }

 protected:
  record() = default;
  record(const record&) = default;
  record& operator=(const record&) = delete;

 private:
  const R& self() const { return static_cast<const R&>(*this); }
  R& self() { return static_cast<R&>(*this); }
};

// The descriptor of column F of row class R: where F lies in R, its name node and its
// definition node, both built once.
template <class R, class F>
class field_info : public field_info_base<R> {
 public:
  explicit field_info(F R::*member)
      : member_(member),
        name_(sqlite::make_field_name_node<R, F>()),
        signature_(sqlite::make_field_signature_node<R, F>()) {}
  ~field_info() override {
    signature_.reset();
    name_.reset();
  }

  boost::shared_ptr<sql_field_name_base> get_name() const override { return name_; }
  boost::shared_ptr<sql_field_signature_base> get_signature() const override { return signature_; }
  boost::shared_ptr<sql_value_base> get_value(const R& record) const override {
    return sqlite::make_field_value(record.*member_);
  }
  bool is_modified(const R& record) const override { return (record.*member_).is_modified(); }
  void attach(R& record, boost::shared_ptr<sqlite::sqlite_query_result_cursor> cursor) const override {
    (record.*member_).attach(std::move(cursor));
  }
  void load_detached(R& record, sqlite::sqlite_query_result_cursor& cursor) const override {
    (record.*member_).load_detached(cursor);
  }

  // Appends the column's descriptor to record<R>::fields, once per process.
  static void register_field(F R::*member) {
    detail::register_once<detail::field_site<R, F>>([member] {
      boost::mutex::scoped_lock lock(record<R>::fields_mutex());
      boost::shared_ptr<field_info_base<R>> info = boost::make_shared<field_info<R, F>>(member);
      record<R>::fields().push_back(info);
    });
  }

 private:
  F R::*member_;
  boost::shared_ptr<sql_field_name_base> name_;
  boost::shared_ptr<sql_field_signature_base> signature_;
};

// An empty member declared right after field member `Member`: its construction registers the
// column. Copies register nothing.
template <class R, class F, F R::*Member>
struct field_registrar {
  field_registrar() { field_info<R, F>::register_field(Member); }
  field_registrar(const field_registrar&) {}
  field_registrar& operator=(const field_registrar&) = delete;
};

// The descriptor of one index: its name node and its constraint node.
class index_info {
 public:
  template <class R, class I>
  static index_info make() {
    return index_info(I::kind_value, sqlite::make_index_name_node<R, I>(), sqlite::make_index_signature_node<R, I>());
  }

  boost::shared_ptr<sql_index_name_base> get_name() const { return name_; }
  boost::shared_ptr<sql_index_signature_base> get_signature() const { return signature_; }
  int kind() const { return kind_; }

  // Appends index I's descriptor to record<R>::indexes, once per process.
  template <class R, class I>
  static void register_index() {
    detail::register_once<detail::index_site<R, I>>([] {
      boost::mutex::scoped_lock lock(record<R>::indexes_mutex());
      auto info = boost::make_shared<index_info>(make<R, I>());
      if (I::kind_value == 0 && !record<R>::primary_key_fields()) record<R>::primary_key_fields() = &I::fields();
      record<R>::indexes().push_back(info);
    });
  }

 private:
  index_info(int kind, boost::shared_ptr<sql_index_name_base> name, boost::shared_ptr<sql_index_signature_base> signature)
      : kind_(kind), name_(std::move(name)), signature_(std::move(signature)) {}

  int kind_;
  boost::shared_ptr<sql_index_name_base> name_;
  boost::shared_ptr<sql_index_signature_base> signature_;
};

// The base of index member class I of row class R: kind 0 is the primary key, any other kind a
// unique constraint. `Keys` are the key columns as pointers to R's field members, in key order.
// Constructing the index registers its key columns, then the index.
template <class R, class I, int kind, auto... Keys>
class index {
 public:
  static constexpr int kind_value = kind;
  using field_list = typename record<R>::field_list;

  index() {
    (register_key<Keys>(), ...);
    index_info::register_index<R, I>();
  }
  index(const index&) {}
  index& operator=(const index&) = delete;
  virtual ~index() = default;

  // One descriptor per key column, in key order (separate from those of record<R>::fields).
  static field_list& fields() {
    static field_list list;
    return list;
  }
  static boost::mutex& fields_mutex() {
    static boost::mutex mutex;
    return mutex;
  }
  // The key columns' name nodes, shared with the index's constraint node.
  static boost::shared_ptr<sql_field_name_list> field_names() {
    return sqlite::sqlite_sql_index_signature_templ<R, I>::key_names();
  }

 private:
  template <auto Key>
  static void register_key() {
    using F = typename detail::member_traits<Key>::field_type;
    static_assert(std::is_same_v<typename detail::member_traits<Key>::record_type, R>, "key of another record");
    detail::register_once<detail::key_site<R, I, F>>([] {
      boost::mutex::scoped_lock lock(fields_mutex());
      boost::shared_ptr<field_info_base<R>> info = boost::make_shared<field_info<R, F>>(Key);
      fields().push_back(info);
    });
  }
};

}  // namespace vdb
