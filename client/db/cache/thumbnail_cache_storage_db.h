// The thumbnail cache's database, "thumbnail_cache_storage_db.db3": file thumbnails keyed by user
// and item, and a twin table for folders that nothing fills.
#pragma once

#include <string>

#include "client/db/vdb/vdb.h"

namespace vfs_quillmere {

class thumbnail_cache_storage_db : public vdb::database<thumbnail_cache_storage_db> {
 public:
  // time is the item's modification time when the thumbnail was fetched (the freshness key);
  // time_added the local seconds since 1970 when the row was stored; size the byte count the
  // caller gave, kept as decimal text.
  struct record_file_thumbnails : vdb::record<record_file_thumbnails> {
    static std::string table_name() { return "file_thumbnails"; }
    VDB_FIELD(rid, long long, 0, 0, 0);
    VDB_FIELD(user_id, std::string, 1, 64, 0);
    VDB_FIELD(id, std::string, 2, 64, 0);
    VDB_FIELD(time_added, long long, 3, 0, 0);
    VDB_FIELD(time, long long, 4, 0, 0);
    VDB_FIELD(data, vdb::blob, 5, 100000, 0);
    VDB_FIELD(size, unsigned int, 6, 0, 0);
    VDB_INDEX(primary_key, 0, rid);
    VDB_INDEX(unique_name, 1, user_id, id);
  };

  struct record_directory_thumbnails : vdb::record<record_directory_thumbnails> {
    static std::string table_name() { return "directory_thumbnails"; }
    VDB_FIELD(rid, long long, 0, 0, 0);
    VDB_FIELD(user_id, std::string, 1, 64, 0);
    VDB_FIELD(id, std::string, 2, 64, 0);
    VDB_FIELD(time_added, long long, 3, 0, 0);
    VDB_FIELD(time, long long, 4, 0, 0);
    VDB_FIELD(data, vdb::blob, 5, 100000, 0);
    VDB_FIELD(size, unsigned int, 6, 0, 0);
    VDB_INDEX(primary_key, 0, rid);
    VDB_INDEX(unique_name, 1, user_id, id);
  };

  VDB_TABLE(file_thumbnails, record_file_thumbnails);
  VDB_TABLE(directory_thumbnails, record_directory_thumbnails);

  static std::string schema_name() { return "thumbnail_cache_storage_db"; }

  // Opens (creating when missing) the database file in the directory and creates missing tables.
  explicit thumbnail_cache_storage_db(const std::wstring& directory);
  ~thumbnail_cache_storage_db() override;
};

}  // namespace vfs_quillmere
