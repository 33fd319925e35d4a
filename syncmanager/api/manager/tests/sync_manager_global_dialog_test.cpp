// The sync manager finds a single-instance dialog of another process by its key, through the
// framework's search, with no finder installed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/atl/atlbase.h"
#include "platform/tests/ui_test_support.h"
#include "syncmanager/api/sync_manager.h"
#include "testing/process/child_process.h"

namespace {

using namespace std::chrono_literals;

// Starts a second process that shows a dialog under a key, reads the window handle it prints in
// hex after "ready", and expects FindGlobalDialog to return that same handle. A key that differs
// in letter case alone must find nothing. The peer is then told to end its dialog, and its answer
// is checked.
TEST(sync_manager_global_dialog, a_dialog_of_another_process_is_found_by_its_key) {
  ASSERT_TRUE(ui_test::private_session);
  qm_testing::child_process peer({QM_GLOBAL_DIALOG_PEER, "Quillmere_PasswordDlg"});
  const auto ready = peer.read_line_within(30s);
  ASSERT_TRUE(ready) << "global_dialog_peer did not show its dialog";
  std::istringstream words(*ready);
  std::string word, handle;
  words >> word >> handle;
  ASSERT_EQ(word, "ready") << *ready;
  const HWND dialog = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoul(handle, nullptr, 16)));

  ATL::CComPtr<ISyncManager> manager;
  ASSERT_EQ(CreateSyncManagerImpl(&manager), S_OK);
  HWND found = nullptr;
  ASSERT_EQ(manager->FindGlobalDialog(L"Quillmere_PasswordDlg", &found), S_OK);
  EXPECT_EQ(found, dialog);
  // The non-null start value shows that a miss returns S_OK and also writes null to the output.
  found = reinterpret_cast<HWND>(1);
  ASSERT_EQ(manager->FindGlobalDialog(L"Quillmere_PasswordDLG", &found), S_OK);
  EXPECT_EQ(found, nullptr);

  // Other lines may come before "ended" and are skipped. A timeout yields "ended (none)", which
  // stops the loop and fails the check.
  peer.write_line("end 1");
  std::string line;
  while (line.rfind("ended", 0) != 0) line = peer.read_line_within(30s).value_or("ended (none)");
  EXPECT_EQ(line, "ended 1");
}

}  // namespace
