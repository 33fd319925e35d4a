// The thumbnail cache of a cloud session: thumbnails of cloud files in a database file of the
// client's temporary folder, shared by the user's processes under a named mutex, and the access
// holder that keeps the mutex while it lives.
#pragma once

#include <functional>
#include <string>

#include <boost/shared_ptr.hpp>

#include "client/cloud/exceptions.h"
#include "client/db/cache/thumbnail_cache_storage_db.h"
#include "client/vfs/model.h"
#include "utils/interprocess/named_mutex.h"

namespace vfs_quillmere {

// The thumbnail value of the vfs model.
using item_thumbnail = vfs::item::item_thumbnail;

class thumbnail_cache_storage {
 public:
  using database_ptr = boost::shared_ptr<thumbnail_cache_storage_db>;
  // Local seconds since 1970-01-01 UTC.
  using clock_type = std::function<long long()>;

  // Creates or opens the named mutex of the user and session; opens nothing else yet.
  thumbnail_cache_storage(const std::string& session_id, std::wstring directory);
  virtual ~thumbnail_cache_storage();
  thumbnail_cache_storage(const thumbnail_cache_storage&) = delete;
  thumbnail_cache_storage& operator=(const thumbnail_cache_storage&) = delete;

  // The mutex name of a session: the user's per-user base name, then a digest of the session id
  // (the id itself is a credential and must not appear in a kernel-object name).
  static std::wstring mutex_name(const std::string& session_id);

  // Waits for the named mutex without a time limit; unlock gives it back.
  void lock();
  void unlock();

  database_ptr get_database();

  // The stored thumbnail when it was stored for this very time; otherwise, or when the stored
  // row is damaged (its size and its bytes disagree), item_not_found_exception.
  item_thumbnail get_thumbnail(const std::string& user_id, const std::string& id, long long time);
  // Replaces the user's thumbnail of the item. Null data counts as an empty thumbnail.
  void put_thumbnail(const std::string& user_id, const std::string& id, long long time,
                     const item_thumbnail& thumbnail);
  // Empties both tables and closes the database.
  void clear();

  void set_clock(clock_type clock);
  const std::wstring& mutex_name() const { return mutex_name_; }

 private:
  long long now() const;

  std::wstring mutex_name_;
  utils::interprocess::named_mutex mutex_;
  std::wstring directory_;
  database_ptr database_;
  clock_type clock_;
};

// Holds the storage's named mutex from construction to destruction; must be released on the
// thread that built it.
class thumbnail_cache_storage_proxy {
 public:
  explicit thumbnail_cache_storage_proxy(boost::shared_ptr<thumbnail_cache_storage> storage);
  ~thumbnail_cache_storage_proxy();
  thumbnail_cache_storage_proxy(const thumbnail_cache_storage_proxy&) = delete;
  thumbnail_cache_storage_proxy& operator=(const thumbnail_cache_storage_proxy&) = delete;

  item_thumbnail get_thumbnail(const std::string& user_id, const std::string& id, long long time) {
    return storage_->get_thumbnail(user_id, id, time);
  }
  void put_thumbnail(const std::string& user_id, const std::string& id, long long time,
                     const item_thumbnail& thumbnail) {
    storage_->put_thumbnail(user_id, id, time, thumbnail);
  }
  void clear() { storage_->clear(); }

 private:
  boost::shared_ptr<thumbnail_cache_storage> storage_;
};

}  // namespace vfs_quillmere
