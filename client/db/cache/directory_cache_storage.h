// The directory cache of a cloud session: the listings of the cloud folders that the session has
// fetched, kept in a private temporary database behind one recursive lock, and the access holder
// through which every use of it goes.
#pragma once

#include <functional>
#include <string>

#include <boost/lexical_cast.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "client/db/cache/directory_cache_storage_db.h"
#include "client/cloud/exceptions.h"
#include "client/db/cache/listing_parsers.h"
#include "client/transport/request_response.h"

namespace vfs_quillmere {

// Two clocks are never mixed here: row times and a folder's date_modified are the server's
// "DirUpdateTime" stamps; date_updated and the expiry gate are local seconds since 1970 (UTC).
class directory_cache_storage {
 public:
  using database_ptr = boost::shared_ptr<directory_cache_storage_db>;
  using record_files = directory_cache_storage_db::record_files;
  using record_directories = directory_cache_storage_db::record_directories;
  using field_name_ptr = boost::shared_ptr<vdb::sql_field_name_base>;
  using value_ptr = boost::shared_ptr<vdb::sql_value_base>;
  // Local seconds since 1970-01-01 UTC.
  using clock_type = std::function<long long()>;

  // A listing older than this many seconds (by its date_updated) is dropped by the expiry.
  static constexpr long long expiry_seconds = 3600;

  // Nothing is opened yet; an empty directory gives a private temporary database.
  explicit directory_cache_storage(std::wstring directory);
  virtual ~directory_cache_storage();
  directory_cache_storage(const directory_cache_storage&) = delete;
  directory_cache_storage& operator=(const directory_cache_storage&) = delete;

  // The recursive lock; taken by the access holder, never by the operations themselves.
  void lock();
  void unlock();

  // The schema object, opened on first use and again after clear.
  database_ptr get_database();

  // Named values; a missing name throws item_not_found_exception ("Item not found").
  std::string get_global_variable(const std::string& name);
  void set_global_variable(const std::string& name, const std::string& value);
  template <class T>
  T get_global_variable(const std::string& name) {
    return boost::lexical_cast<T>(get_global_variable(name));
  }
  template <class T>
  void set_global_variable(const std::string& name, const T& value) {
    set_global_variable(name, boost::lexical_cast<std::string>(value));
  }

  // The one live cached item of the folder whose column equals the value, as a detached copy.
  // None: item_not_found_exception; several: filesystem_exception naming the first one.
  record_files find_file(const std::string& user_id, const std::string& parent_dir_id, const field_name_ptr& column,
                         const value_ptr& value);
  record_directories find_directory(const std::string& user_id, const std::string& parent_dir_id,
                                    const field_name_ptr& column, const value_ptr& value);

  // The cached children of a folder: files neither removed nor trashed; folders not removed.
  vdb::table_query_result<record_files> get_files(const std::string& user_id, const std::string& dir_id);
  vdb::table_query_result<record_directories> get_directories(const std::string& user_id, const std::string& dir_id);

  // Single rows after the client's own changes, under a cached folder only. The row goes in under
  // a new row id whatever row id it carries. A cached copy as new or newer, or another item of the
  // same name, makes it fail with vdb::constraint_exception.
  void put_file(const std::string& user_id, const std::string& dir_id, long long time, record_files row);
  void put_directory(const std::string& user_id, const std::string& dir_id, long long time, record_directories row);

  // Updates of rows whose time is not newer than `time`; missing rows change nothing.
  void update_file_fields(const std::string& user_id, const std::string& id, long long time,
                          const field_name_ptr& column, const value_ptr& value);
  void update_file(const std::string& user_id, const std::string& id, long long time,
                   const boost::shared_ptr<vdb::sql_set_item_list>& items);
  void update_directory_fields(const std::string& user_id, const std::string& id, long long time,
                               const field_name_ptr& column, const value_ptr& value);
  // Removals of rows strictly older than `time`: a file row stays as a removed marker, a folder
  // row is deleted.
  void remove_file(const std::string& user_id, const std::string& id, long long time);
  void remove_directory(const std::string& user_id, const std::string& id, long long time);

  // The folder's last listing stamp (0 when none); a folder counts as cached when it is above 0.
  long long get_last_dir_sync(const std::string& dir_id);
  bool is_directory_synced(const std::string& dir_id);
  void set_last_dir_sync(const std::string& user_id, const std::string& dir_id, long long date_modified);
  // Moves the stamp of the folder that holds file `id` to `time` (also backwards).
  void touch_parent_sync(const std::string& user_id, const std::string& id, long long time);
  long long get_file_time(const std::string& id);
  long long get_directory_time(const std::string& id);

  // At most once an hour: drops every listing whose row was written more than an hour ago.
  void expire_stale_listings();
  // Empties every table and closes the database.
  void clear();

  // Stores one listing answer in one transaction: with "ResponseType" 1 the folder's rows of each
  // kind that has a parser are replaced by the answer's entries (folders, then files); the
  // folder's last sync row always takes the answer's "DirUpdateTime". The expiry runs after the
  // commit. Any failure rolls the whole listing back and passes on unchanged.
  void update_from_response(const std::string& user_id, const std::string& dir_id,
                            const boost::shared_ptr<directory_list_parser_base>& directory_parser,
                            const boost::shared_ptr<file_list_parser_base>& file_parser,
                            const boost::shared_ptr<transport::request_response_section>& answer, bool short_info);

  // Replaces the local clock (tests step it instead of waiting).
  void set_clock(clock_type clock);
  long long now() const;
  long long last_expire_time() const { return last_expire_time_; }

 private:
  long long last_expire_time_ = 0;
  boost::recursive_mutex mutex_;
  std::wstring directory_;
  database_ptr database_;
  clock_type clock_;
};

// Holds the storage's lock from construction to destruction and forwards every operation.
class directory_cache_storage_proxy {
 public:
  using record_files = directory_cache_storage::record_files;
  using record_directories = directory_cache_storage::record_directories;
  using field_name_ptr = directory_cache_storage::field_name_ptr;
  using value_ptr = directory_cache_storage::value_ptr;

  explicit directory_cache_storage_proxy(boost::shared_ptr<directory_cache_storage> storage);
  ~directory_cache_storage_proxy();
  directory_cache_storage_proxy(const directory_cache_storage_proxy&) = delete;
  directory_cache_storage_proxy& operator=(const directory_cache_storage_proxy&) = delete;

  const boost::shared_ptr<directory_cache_storage>& storage() const { return storage_; }

  record_files find_file(const std::string& user_id, const std::string& parent_dir_id, const field_name_ptr& column,
                         const value_ptr& value) {
    return storage_->find_file(user_id, parent_dir_id, column, value);
  }
  record_directories find_directory(const std::string& user_id, const std::string& parent_dir_id,
                                    const field_name_ptr& column, const value_ptr& value) {
    return storage_->find_directory(user_id, parent_dir_id, column, value);
  }
  template <class T>
  T get_global_variable(const std::string& name) {
    return storage_->get_global_variable<T>(name);
  }
  template <class T>
  void set_global_variable(const std::string& name, const T& value) {
    storage_->set_global_variable<T>(name, value);
  }
  vdb::table_query_result<record_files> get_files(const std::string& user_id, const std::string& dir_id) {
    return storage_->get_files(user_id, dir_id);
  }
  vdb::table_query_result<record_directories> get_directories(const std::string& user_id, const std::string& dir_id) {
    return storage_->get_directories(user_id, dir_id);
  }
  void clear() { storage_->clear(); }
  void update_from_response(const std::string& user_id, const std::string& dir_id,
                            const boost::shared_ptr<directory_list_parser_base>& directory_parser,
                            const boost::shared_ptr<file_list_parser_base>& file_parser,
                            const boost::shared_ptr<transport::request_response_section>& answer, bool short_info) {
    storage_->update_from_response(user_id, dir_id, directory_parser, file_parser, answer, short_info);
  }
  void put_file(const std::string& user_id, const std::string& dir_id, long long time, record_files row) {
    storage_->put_file(user_id, dir_id, time, row);
  }
  void put_directory(const std::string& user_id, const std::string& dir_id, long long time, record_directories row) {
    storage_->put_directory(user_id, dir_id, time, row);
  }
  void update_file_fields(const std::string& user_id, const std::string& id, long long time,
                          const field_name_ptr& column, const value_ptr& value) {
    storage_->update_file_fields(user_id, id, time, column, value);
  }
  void update_file(const std::string& user_id, const std::string& id, long long time,
                   const boost::shared_ptr<vdb::sql_set_item_list>& items) {
    storage_->update_file(user_id, id, time, items);
  }
  void update_directory_fields(const std::string& user_id, const std::string& id, long long time,
                               const field_name_ptr& column, const value_ptr& value) {
    storage_->update_directory_fields(user_id, id, time, column, value);
  }
  void remove_file(const std::string& user_id, const std::string& id, long long time) {
    storage_->remove_file(user_id, id, time);
  }
  void remove_directory(const std::string& user_id, const std::string& id, long long time) {
    storage_->remove_directory(user_id, id, time);
  }
  bool is_directory_synced(const std::string& dir_id) { return storage_->is_directory_synced(dir_id); }
  long long get_last_dir_sync(const std::string& dir_id) { return storage_->get_last_dir_sync(dir_id); }
  long long get_file_time(const std::string& id) { return storage_->get_file_time(id); }
  long long get_directory_time(const std::string& id) { return storage_->get_directory_time(id); }
  void touch_parent_sync(const std::string& user_id, const std::string& id, long long time) {
    storage_->touch_parent_sync(user_id, id, time);
  }

 private:
  boost::shared_ptr<directory_cache_storage> storage_;
};

}  // namespace vfs_quillmere
