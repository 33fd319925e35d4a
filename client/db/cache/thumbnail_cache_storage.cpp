// The thumbnail cache: the session's named mutex, lookups by user, item and time, replacement
// and clearing.
#include "client/db/cache/thumbnail_cache_storage.h"

#include <openssl/evp.h>

#include <cstring>
#include <ctime>

#include <boost/make_shared.hpp>

#include "client/vfs/object_names.h"

namespace vfs_quillmere {

namespace {

using row_type = thumbnail_cache_storage_db::record_file_thumbnails;

// Keeps thumbnails as rows keyed by user and item in a database that is opened on first use. A put
// deletes the old row and inserts the new one in one transaction; a get selects with the same
// condition and rejects a row stored for another time. Neither takes the named mutex: the proxy
// locks it in its constructor and unlocks it in its destructor, so callers that want exclusion
// between processes go through the proxy. Clearing also lets go of the database, and the next
// access opens it again.
boost::shared_ptr<vdb::sql_where_base> user_and_id(const std::string& user_id, const std::string& id) {
  using namespace vdb::sqlite;
  return make_where(make_and(make_equal(make_field_name_node<row_type, row_type::field_user_id>(), make_value(user_id)),
                             make_equal(make_field_name_node<row_type, row_type::field_id>(), make_value(id))));
}

std::wstring sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr)) {
    throw filesystem_exception("Cannot compute the digest of the session id");
  }
  static const wchar_t hex[] = L"0123456789abcdef";
  std::wstring result;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte goes first: 0x3f becomes "3f", and the 32 bytes of SHA-256 become
    // 64 characters.
    result += hex[digest[i] >> 4];
    result += hex[digest[i] & 0xf];
  }
  return result;
}

}  // namespace

std::wstring thumbnail_cache_storage::mutex_name(const std::string& session_id) {
  vfs::ensure_object_names();
  return vfs::thumbnail_cache_mutex_name + sha256_hex(session_id);
}

thumbnail_cache_storage::thumbnail_cache_storage(const std::string& session_id, std::wstring directory)
    : mutex_name_(mutex_name(session_id)),
      mutex_(mutex_name_, utils::interprocess::create_or_open),
      directory_(std::move(directory)) {}

thumbnail_cache_storage::~thumbnail_cache_storage() {
  database_.reset();
  directory_.clear();
}

void thumbnail_cache_storage::lock() { mutex_.lock(); }
void thumbnail_cache_storage::unlock() { mutex_.unlock(); }

void thumbnail_cache_storage::set_clock(clock_type clock) { clock_ = std::move(clock); }

long long thumbnail_cache_storage::now() const {
  return clock_ ? clock_() : static_cast<long long>(std::time(nullptr));
}

thumbnail_cache_storage::database_ptr thumbnail_cache_storage::get_database() {
  // A failed open throws before the assignment, so database_ stays empty and the next call tries
  // again.
  if (!database_) database_ = boost::make_shared<thumbnail_cache_storage_db>(directory_);
  return database_;
}

item_thumbnail thumbnail_cache_storage::get_thumbnail(const std::string& user_id, const std::string& id,
                                                      long long time) {
  auto result = get_database()->file_thumbnails.select(user_and_id(user_id, id));
  auto it = result.begin();
  // The times must be equal, not merely newer: a row stored for 100 is a miss for 99 and for 101.
  if (it == result.end() || it->time.is_null() || it->time.get() != time) throw item_not_found_exception();
  const vdb::blob stored = it->data.get();
  const unsigned int size = it->size.get();
  // A row whose size disagrees with its bytes is damaged: handing out the stored size would let
  // the caller read past the buffer, so the thumbnail is fetched again instead.
  if (size != stored.size()) throw item_not_found_exception();
  item_thumbnail thumbnail;
  thumbnail.size = stored.size();
  // An empty thumbnail goes back with null data and size 0.
  if (!stored.empty()) {
    thumbnail.data.reset(new unsigned char[stored.size()]);
    std::memcpy(thumbnail.data.get(), stored.data(), stored.size());
  }
  return thumbnail;
}

void thumbnail_cache_storage::put_thumbnail(const std::string& user_id, const std::string& id, long long time,
                                            const item_thumbnail& thumbnail) {
  const long long added = now();
  // Null data with a size of 500 is stored as size 0 and no bytes, so the size check in
  // get_thumbnail still agrees.
  const unsigned int size = thumbnail.data ? thumbnail.size : 0;
  row_type row;
  row.user_id.set(user_id);
  row.id.set(id);
  row.time.set(time);
  row.time_added.set(added);
  row.data.set(size ? vdb::blob(thumbnail.data.get(), size) : vdb::blob());
  row.size.set(size);
  // The old row goes only together with the new one: a busy database or a crash between the two
  // never leaves the item without its row.
  auto db = get_database();
  db->in_transaction([&] {
    // The delete comes first because unique_name covers user_id and id; for a new item it simply
    // matches no row.
    db->execute(vdb::sqlite::make_query_delete(vdb::sqlite::make_table_name_node<row_type>(), user_and_id(user_id, id)));
    db->file_thumbnails.insert(row);
  });
}

void thumbnail_cache_storage::clear() {
  get_database()->directory_thumbnails.truncate();
  get_database()->file_thumbnails.truncate();
  database_.reset();
}

thumbnail_cache_storage_proxy::thumbnail_cache_storage_proxy(boost::shared_ptr<thumbnail_cache_storage> storage)
    : storage_(std::move(storage)) {
  // If this throws, the destructor does not run, so a mutex that was not obtained is not unlocked.
  storage_->lock();
}

thumbnail_cache_storage_proxy::~thumbnail_cache_storage_proxy() {
  // An exception leaving a destructor would end the process. The unlock comes before the reset,
  // which may destroy the storage and its mutex.
  try {
    storage_->unlock();
  } catch (...) {
  }
  storage_.reset();
}

}  // namespace vfs_quillmere
