// Opening the directory cache's database.
#include "client/db/cache/directory_cache_storage_db.h"

namespace vfs_quillmere {

directory_cache_storage_db::directory_cache_storage_db(const std::wstring& directory) : database(directory) {
  open(true, true, schema_name());
}

directory_cache_storage_db::~directory_cache_storage_db() = default;

}  // namespace vfs_quillmere
