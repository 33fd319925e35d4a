// The per-user kernel-object names, built once per process from the owner SID.
#include "client/vfs/object_names.h"

#include <cstdlib>

#include "platform/windows.h"
#include "utils/debug/process_info.h"
#include "utils/text_conversion.h"

namespace vfs {

// Constant-initialised, so that static initialisers elsewhere may build the names before this
// file's own initialisation runs without seeing them reset afterwards.
constinit std::wstring dir_cache_mutex_name;
constinit std::wstring thumbnail_cache_mutex_name;
constinit std::wstring session_mutex_name;
constinit std::wstring session_mutex_instance_name;
constinit std::wstring session_block_name;
constinit std::wstring session_block_mutex_name;
constinit std::wstring transfer_block_name;
constinit std::wstring transfer_block_mutex_name;
constinit std::wstring user_settings_block_name;
constinit std::wstring user_settings_block_mutex_name;

namespace {

INIT_ONCE names_once = INIT_ONCE_STATIC_INIT;

BOOL build_names(PINIT_ONCE, PVOID, PVOID*) {
  init_object_names();
  return TRUE;
}

}  // namespace

void init_object_names() {
  std::wstring sid = utils::utf8_to_wstring(utils::debug::process_info().get_owner_sid());
  // The two cache prefixes end in "_" already, so their names carry two before the SID.
  dir_cache_mutex_name = L"Local\\Quillmere_dir_cache_mutex_" + std::wstring(L"_") + sid;
  thumbnail_cache_mutex_name = L"Local\\Quillmere_thumbnail_cache_mutex_" + std::wstring(L"_") + sid;
  session_mutex_name = L"Local\\Quillmere_session_mutex" + std::wstring(L"_") + sid;
  session_mutex_instance_name = L"Local\\Quillmere_session_mutex_instance" + std::wstring(L"_") + sid;
  session_block_name = L"Local\\Quillmere_MMF_UID" + std::wstring(L"_") + sid;
  session_block_mutex_name = L"Local\\Quillmere_Mutex_UID" + std::wstring(L"_") + sid;
  transfer_block_name = L"Local\\Quillmere_HTTP_STREAM_MMF_UID" + std::wstring(L"_") + sid;
  transfer_block_mutex_name = L"Local\\Quillmere_HTTP_STREAM_Mutex_UID" + std::wstring(L"_") + sid;
  user_settings_block_name = L"Local\\Quillmere_User_Settings_MMF_UID" + std::wstring(L"_") + sid;
  user_settings_block_mutex_name = L"Local\\Quillmere_User_settings_Mutex_UID" + std::wstring(L"_") + sid;
}

void ensure_object_names() {
  // A failure to read the owner SID passes on as its exception (a later call tries again); a
  // failure of the one-time machinery itself leaves the process no way to name its objects.
  if (!::InitOnceExecuteOnce(&names_once, build_names, nullptr, nullptr)) std::abort();
}

}  // namespace vfs
