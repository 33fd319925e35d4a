// The per-user kernel-object names: prefixes, separators and the owner SID, built once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client/vfs/object_names.h"

namespace {

// The SID must be in the environment before the first ensure_object_names call, because that call
// fixes the names for the whole process.
TEST(ObjectNames, PrefixUnderscoreAndOwnerSidBuiltOncePerProcess) {
  ::setenv("QUILLMERE_USER_SID", "S-1-5-21-1004336348-1177238915-682003330-1001", 1);
  std::vector<std::thread> threads;
  // The four threads race into the one-time initialisation. One builds the names while the others
  // wait for it, so after the joins they can be read without a lock.
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { vfs::ensure_object_names(); });
  for (auto& t : threads) t.join();
  const std::wstring sid = L"S-1-5-21-1004336348-1177238915-682003330-1001";
  struct expected {
    // A reference to the global itself, so the comparison reads the name as it stands when the
    // loop runs.
    const std::wstring& name;
    std::wstring text;
  };
  const expected cases[] = {
      {vfs::dir_cache_mutex_name, L"Local\\Quillmere_dir_cache_mutex__" + sid},
      {vfs::thumbnail_cache_mutex_name, L"Local\\Quillmere_thumbnail_cache_mutex__" + sid},
      {vfs::session_mutex_name, L"Local\\Quillmere_session_mutex_" + sid},
      {vfs::session_mutex_instance_name, L"Local\\Quillmere_session_mutex_instance_" + sid},
      {vfs::session_block_name, L"Local\\Quillmere_MMF_UID_" + sid},
      {vfs::session_block_mutex_name, L"Local\\Quillmere_Mutex_UID_" + sid},
      {vfs::transfer_block_name, L"Local\\Quillmere_HTTP_STREAM_MMF_UID_" + sid},
      {vfs::transfer_block_mutex_name, L"Local\\Quillmere_HTTP_STREAM_Mutex_UID_" + sid},
      {vfs::user_settings_block_name, L"Local\\Quillmere_User_Settings_MMF_UID_" + sid},
      {vfs::user_settings_block_mutex_name, L"Local\\Quillmere_User_settings_Mutex_UID_" + sid},
  };
  for (const auto& c : cases) EXPECT_EQ(c.name, c.text);
  // Built once: a later change of the account does not rename the objects of this process.
  ::setenv("QUILLMERE_USER_SID", "S-1-5-21-9-9-9-9", 1);
  // Succeeds without building again, so the name checked next still ends in the first SID.
  vfs::ensure_object_names();
  EXPECT_EQ(vfs::session_block_name, L"Local\\Quillmere_MMF_UID_" + sid);
  // Holder and readers each pass these sizes when they create or open a block, so a change here
  // has to reach all the processes together.
  EXPECT_EQ(vfs::session_block_size, 2176u);
  EXPECT_EQ(vfs::transfer_block_size, 1024u);
  EXPECT_EQ(vfs::user_settings_block_size, 2048u);
}

}  // namespace
