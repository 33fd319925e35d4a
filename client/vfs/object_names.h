// Names of the per-user kernel objects: a fixed prefix, "_" and the owner SID of the process.
#pragma once

#include <string>

namespace vfs {

// Built once per process by init_object_names (through ensure_object_names), read-only afterwards.
extern std::wstring dir_cache_mutex_name;           // "Local\Quillmere_dir_cache_mutex__<sid>"
extern std::wstring thumbnail_cache_mutex_name;     // "Local\Quillmere_thumbnail_cache_mutex__<sid>"
extern std::wstring session_mutex_name;             // "Local\Quillmere_session_mutex_<sid>"
extern std::wstring session_mutex_instance_name;    // "Local\Quillmere_session_mutex_instance_<sid>"
extern std::wstring session_block_name;             // "Local\Quillmere_MMF_UID_<sid>"
extern std::wstring session_block_mutex_name;       // "Local\Quillmere_Mutex_UID_<sid>"
extern std::wstring transfer_block_name;            // "Local\Quillmere_HTTP_STREAM_MMF_UID_<sid>"
extern std::wstring transfer_block_mutex_name;      // "Local\Quillmere_HTTP_STREAM_Mutex_UID_<sid>"
extern std::wstring user_settings_block_name;       // "Local\Quillmere_User_Settings_MMF_UID_<sid>"
extern std::wstring user_settings_block_mutex_name; // "Local\Quillmere_User_settings_Mutex_UID_<sid>"

// Sizes of the shared blocks in bytes.
constexpr unsigned session_block_size = 2176;
constexpr unsigned transfer_block_size = 1024;
constexpr unsigned user_settings_block_size = 2048;

// Builds every name from the owner SID of the process.
void init_object_names();
// Runs init_object_names once per process. Its exceptions pass on (a later call tries again); the
// process ends when the one-time initialisation itself fails.
void ensure_object_names();

}  // namespace vfs
