// Opening a task log database.
#include "syncmanager/logger/log_db.h"

namespace quillmere::sync {

SyncLoggerLogDb_db::SyncLoggerLogDb_db(const std::wstring& directory, const std::string& stem)
    : database(directory) {
  open(true, true, stem);
}

}  // namespace quillmere::sync
