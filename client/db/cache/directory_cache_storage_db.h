// The directory cache's database: its four tables (global variables, last folder syncs, files,
// folders), their columns in column order and their constraints, declared as typed-layer classes.
//
// The declaration order decides the column numbers, the order of columns and constraints in each
// CREATE statement and the order in which the tables are created; keep it as it is.
#pragma once

#include <string>

#include "client/db/vdb/vdb.h"

namespace vfs_quillmere {

class directory_cache_storage_db : public vdb::database<directory_cache_storage_db> {
 public:
  // Named text values of the cache ("has_shared_folders", ...); names compare with case.
  struct record_global_variables : vdb::record<record_global_variables> {
    static std::string table_name() { return "global_variables"; }
    VDB_FIELD(rid, long long, 0, 0, 0);
    VDB_FIELD(name, std::string, 1, 64, 0);
    VDB_FIELD(value, std::string, 2, 64, 0);
    VDB_INDEX(primary_key, 0, rid);
    VDB_INDEX(unique_name, 1, name);
  };

  // One row per folder and user whose listing is cached. date_modified is the server's stamp of
  // the last listing, date_updated the local time the row was written.
  struct record_last_dir_syncs : vdb::record<record_last_dir_syncs> {
    static std::string table_name() { return "last_dir_syncs"; }
    VDB_FIELD(rid, long long, 0, 0, 0);
    VDB_FIELD(dir_id, std::string, 1, 64, 0);
    VDB_FIELD(user_id, std::string, 2, 64, 0);
    VDB_FIELD(date_modified, long long, 3, 0, 0);
    VDB_FIELD(date_updated, long long, 4, 0, 0);
    VDB_INDEX(primary_key, 0, rid);
    VDB_INDEX(unique_id, 1, dir_id, user_id);
  };

  // One row per file of a cached listing; also the in-memory form of a listed cloud file.
  struct record_files : vdb::record<record_files> {
    static std::string table_name() { return "files"; }
    VDB_FIELD(rid, long long, 0, 0, 0);
    VDB_FIELD(time, long long, 1, 0, 0);
    VDB_FIELD(removed, bool, 2, 0, 0);
    VDB_FIELD(id, std::string, 3, 64, 0);
    VDB_FIELD(user_id, std::string, 4, 64, 0);
    VDB_FIELD(parent_dir_id, std::string, 5, 64, 0);
    VDB_FIELD(name, std::string, 6, 260, 1);
    VDB_FIELD(link, std::string, 7, 520, 0);
    VDB_FIELD(direct_link, std::string, 8, 520, 0);
    VDB_FIELD(direct_link2, std::string, 9, 520, 0);
    VDB_FIELD(stream_link, std::string, 10, 520, 0);
    VDB_FIELD(stream_link2, std::string, 11, 520, 0);
    VDB_FIELD(html_embed, std::string, 12, 520, 0);
    VDB_FIELD(description, std::string, 13, 1024, 0);
    VDB_FIELD(access, int, 14, 0, 0);
    VDB_FIELD(price, double, 15, 0, 0);
    VDB_FIELD(size, long long, 16, 0, 0);
    VDB_FIELD(has_password, bool, 17, 0, 0);
    VDB_FIELD(time_accessed, long long, 18, 0, 0);
    VDB_FIELD(time_modified, long long, 19, 0, 0);
    VDB_FIELD(time_deleted, long long, 20, 0, 0);
    VDB_FIELD(encrypted, int, 21, 0, 0);
    VDB_FIELD(short_info, bool, 22, 0, 0);
    VDB_FIELD(file_group_id, std::string, 23, 64, 0);
    VDB_FIELD(edit_link, std::string, 24, 520, 0);
    VDB_FIELD(version, int, 25, 0, 0);
    VDB_FIELD(hash, std::string, 26, 32, 0);
    VDB_INDEX(primary_key, 0, rid);
    VDB_INDEX(unique_id, 1, id, user_id, parent_dir_id);
    VDB_INDEX(file_unique_name, 1, name, parent_dir_id, user_id, removed);
  };

  // One row per folder of a cached listing; also the in-memory form of a listed cloud folder.
  // user_id and parent_dir_id stand before id here, and removed is a number, not a flag.
  struct record_directories : vdb::record<record_directories> {
    static std::string table_name() { return "directories"; }
    VDB_FIELD(rid, long long, 0, 0, 0);
    VDB_FIELD(time, long long, 1, 0, 0);
    VDB_FIELD(removed, long long, 2, 0, 0);
    VDB_FIELD(user_id, std::string, 3, 64, 0);
    VDB_FIELD(parent_dir_id, std::string, 4, 64, 0);
    VDB_FIELD(id, std::string, 5, 64, 0);
    VDB_FIELD(name, std::string, 6, 260, 1);
    VDB_FIELD(link, std::string, 7, 520, 0);
    VDB_FIELD(description, std::string, 8, 1024, 0);
    VDB_FIELD(time_created, long long, 9, 0, 0);
    VDB_FIELD(time_modified, long long, 10, 0, 0);
    VDB_FIELD(time_deleted, long long, 11, 0, 0);
    VDB_FIELD(is_homefolder, bool, 12, 0, 0);
    VDB_FIELD(is_share, bool, 13, 0, 0);
    VDB_FIELD(access, int, 14, 0, 0);
    VDB_FIELD(encrypted, int, 15, 0, 0);
    VDB_FIELD(short_info, bool, 16, 0, 0);
    VDB_FIELD(sharing_id, std::string, 17, 64, 0);
    VDB_FIELD(display_subfolders, bool, 18, 0, 0);
    VDB_FIELD(display_content, bool, 19, 0, 0);
    VDB_FIELD(enable_download, bool, 20, 0, 0);
    VDB_FIELD(enable_upload, bool, 21, 0, 0);
    VDB_FIELD(can_share, bool, 22, 0, 0);
    VDB_INDEX(primary_key, 0, rid);
    VDB_INDEX(unique_id, 1, id, user_id, parent_dir_id);
    VDB_INDEX(dir_unique_name, 1, name, user_id, parent_dir_id, removed);
  };

  VDB_TABLE(global_variables, record_global_variables);
  VDB_TABLE(last_dir_syncs, record_last_dir_syncs);
  VDB_TABLE(files, record_files);
  VDB_TABLE(directories, record_directories);

  static std::string schema_name() { return "directory_cache_storage_db"; }

  // Opens (creating when missing) "directory_cache_storage_db.db3" in the directory, or a private
  // temporary database when the directory is empty, and creates the missing tables.
  explicit directory_cache_storage_db(const std::wstring& directory);
  ~directory_cache_storage_db() override;
};

}  // namespace vfs_quillmere
