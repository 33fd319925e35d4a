// The owner SID of the current process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "testing/process/child_process.h"
#include "platform/windows.h"
#include "utils/debug/process_info.h"
#include "utils/text_conversion.h"

namespace {

// Checks that the owner SID is the text of the effective user's account SID and that a second
// process of the account reports the same. QUILLMERE_USER_SID takes the place of the real SID, so
// both tests clear it first.
TEST(ProcessInfo, OwnerSidIsTheAccountSidInUtf8) {
  ::unsetenv("QUILLMERE_USER_SID");
  std::string sid = utils::debug::process_info().get_owner_sid();
  EXPECT_EQ(sid, utils::wstring_to_utf8(win::account_sid(::geteuid())));
  if (::geteuid() == 0) EXPECT_EQ(sid, "S-1-5-18");
  else EXPECT_EQ(sid.rfind("S-1-5-21-", 0), 0u);
  for (char c : sid) EXPECT_TRUE(static_cast<unsigned char>(c) < 128);
  // With ASCII only, each byte becomes one wide character, so the lengths match.
  EXPECT_EQ(utils::utf8_to_wstring(sid).size(), sid.size());
  // Repeated calls keep nothing and agree.
  EXPECT_EQ(utils::debug::process_info().get_owner_sid(), sid);
}

TEST(ProcessInfo, ProcessesOfOneAccountAgreeAndAnotherAccountDiffers) {
  ::unsetenv("QUILLMERE_USER_SID");
  std::string mine = utils::debug::process_info().get_owner_sid();
  qm_testing::child_process same({QM_INTERPROCESS_HELPER, "owner-sid"});
  EXPECT_EQ(same.read_line(), mine);
  // A process posing as another user.
  ::setenv("QUILLMERE_USER_SID", "S-1-5-21-111-222-333-1001", 1);
  // The variable must be set before this child starts, as it receives its environment then.
  qm_testing::child_process other({QM_INTERPROCESS_HELPER, "owner-sid"});
  EXPECT_EQ(other.read_line(), "S-1-5-21-111-222-333-1001");
  ::unsetenv("QUILLMERE_USER_SID");
}

}  // namespace
