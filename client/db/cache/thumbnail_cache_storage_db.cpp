// Opening the thumbnail cache's database.
#include "client/db/cache/thumbnail_cache_storage_db.h"

namespace vfs_quillmere {

thumbnail_cache_storage_db::thumbnail_cache_storage_db(const std::wstring& directory) : database(directory) {
  open(true, true, schema_name());
}

thumbnail_cache_storage_db::~thumbnail_cache_storage_db() = default;

}  // namespace vfs_quillmere
