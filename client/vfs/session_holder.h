// The session holder: the per-user shared blocks and mutexes one long-lived process keeps alive.
#pragma once

#include "client/vfs/safe_data.h"
#include "platform/files/path.h"

namespace vfs {

// Creates the session block mutex (refusing a second holder with
// utils::item_already_exists_exception), the session, transfer and user-settings blocks, and
// writes the settings and temporary directories into the user-settings block. An empty
// temporary_root means the system temporary folder. The objects stay until stop_session_holder.
void start_session_holder(const win::path& temporary_root);
// Returns when a holder runs for this user; throws (utils::item_not_found_exception when the
// blocks are missing) otherwise.
void check_session_holder();
// Releases what start_session_holder created; harmless when nothing is held.
void stop_session_holder();
// The temporary directory the holder wrote, or the system temporary folder joined with
// "Quillmere" when no holder keeps the user-settings block.
safe_data_between_modules<win::path> get_temp_directory();

}  // namespace vfs
