// The Sync & Backup Manager page: the speed lists with their inverted unit pairing and the refusal
// of a list without a choice (signed out, Reset disabled), and, signed in at the emulator, Reset
// deleting the wizard's saved defaults at once, whatever the sheet's Cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "client/transport/https_client.h"
#include "client/transport/tests/transport_sandbox.h"
#include "client/vfs/entry_points.h"
#include "client/vfs/session_holder.h"
#include "platform/com/shell_message_box.h"
#include "platform/ui/controls/controls.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "platform/files/drives.h"
#include "testing/ui/driver.h"
#include "tray/settings/sbm_page.h"
#include "tray/settings/settings_dialog.h"
#include "utils/filesystem/filesystem.h"
#include "utils/settings/settings_groups.h"
#include "tray/settings/tests/settings_page_fixture.h"
#include "utils/settings/tests/settings_test_support.h"

namespace {

namespace driver = qm_testing::ui;
using namespace tray_settings;

// Checks the Sync & Backup Manager page in two ways. The first group stores values, opens the page
// alone in a host window on the user-interface thread, reads the lists' selections, applies, and
// reads the settings back. The second signs in once for the whole group, puts a defaults file in
// place before its test, and runs the full settings sheet on its own thread while the test's
// thread clicks in it. Answers to message boxes have to be scripted before the step that raises
// the box, and the boxes are then checked from a record.
class SbmPageTest : public tray_settings_test::PageTest<CSettingsSBMPage> {
 protected:

  void SetUp() override {
    qm_test::SettingsTest::SetUp();
    win::reset_message_boxes();
    // Has to come before open_page(), which creates the host window and the page through this
    // thread.
    start_ui();
  }
  static LRESULT selected(HWND window, int id) {
    // CB_GETCURSEL gives -1 when no entry is chosen, the value the case table uses for a stored
    // number that matches no entry.
    return ::SendMessageW(driver::child(window, id), CB_GETCURSEL, 0, 0);
  }
};

TEST_F(SbmPageTest, TheStoredSpeedDisplayShowsWithTheUnitsInvertedAndNoChoiceIsRefused) {
  // The unit entry is 1 minus the stored bits: 1 shows entry 0 and 0 shows entry 1. Mode 2 and
  // bits 7 match no entry, so their lists open without a choice.
  const struct {
    DWORD mode, bits;
    LRESULT mode_entry, unit_entry;
  } cases[] = {
      {0, 1, 0, 0}, {1, 0, 1, 1}, {2, 1, -1, 0}, {0, 7, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << "/" << c.bits);
    // Clears the record for each case. Without it the box from {2, 1} would still be counted at
    // {0, 7}, and the size would be 2 instead of 1.
    win::reset_message_boxes();
    ASSERT_TRUE(ModuleSettings().Sync.SpeedDisplayMode.WriteValue(c.mode));
    ASSERT_TRUE(ModuleSettings().Sync.SpeedDisplayBits.WriteValue(c.bits));
    HWND window = open_page();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(selected(window, IDC_SPEED_MODE), c.mode_entry);
    EXPECT_EQ(selected(window, IDC_SPEED_UNIT), c.unit_entry);
    EXPECT_FALSE(::IsWindowEnabled(driver::child(window, IDC_RESET_DEFAULTS))) << "signed out";
    const bool complete = c.mode_entry >= 0 && c.unit_entry >= 0;
    // Scripted beforehand because apply() returns only after the page's Apply has finished, so
    // this thread could not answer the box in between.
    if (!complete) win::script_message_boxes({IDOK});
    EXPECT_EQ(apply(), complete ? S_OK : E_FAIL);
    const auto boxes = win::recorded_message_boxes();
    if (complete) {
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(ModuleSettings().Sync.SpeedDisplayMode.GetValue(), c.mode);
      EXPECT_EQ(ModuleSettings().Sync.SpeedDisplayBits.GetValue(), c.bits);
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text,
                L"Saving Sync & Backup Manager settings failed: One or more invalid values in Sync & Backup Manager "
                L"settings");
      EXPECT_EQ(ModuleSettings().Sync.SpeedDisplayMode.GetValue(), c.mode) << "nothing saved";
    }
  }

  // Bytes stored, Bits chosen: 1 is stored.
  ASSERT_TRUE(ModuleSettings().Sync.SpeedDisplayBits.WriteValue(0));
  // open_page() closes the page of the last case first, so the new page loads the 0 just written
  // and opens at entry 1. Mode is still 0 from that case, a valid choice, so this Apply can
  // succeed.
  HWND window = open_page();
  HWND unit = driver::child(window, IDC_SPEED_UNIT);
  ASSERT_TRUE(driver::select(unit, 0));
  ASSERT_TRUE(driver::wait_until([&] { return selected(window, IDC_SPEED_UNIT) == 0; }));
  EXPECT_EQ(apply(), S_OK);
  EXPECT_EQ(ModuleSettings().Sync.SpeedDisplayBits.GetValue(), 1u);
}

// The process's client signed in at the emulator, so that Reset is offered.
class SbmResetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the X's in place, which is why the string is built first and passed as
    // writable data.
    folder_ = new std::string(qm_transport_test::sandbox() + "/tmp/sbm-XXXXXX");
    ASSERT_TRUE(::mkdtemp(folder_->data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (*folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (*folder_ + "/user.db3").c_str(), 1);
    // Created after both hive variables point into the new folder, so that what is opened from
    // here on uses the private files.
    holder_ = new qm_transport_test::session_holder_scope();
    emulator_ = new qm_testing::cloud_emulator();
    qm_testing::account_settings account;
    account.user_name = "settings@example.com";
    account.password = "settings secret";
    emulator_->add_account(account);
    emulator_->start();
    utils::filesystem::create_directories(vfs::get_temp_directory().get());
    // Retries of a request do not pause while this empty sleeper is set; TearDownTestSuite takes
    // it out again.
    vfs_quillmere::transport::https::set_retry_sleeper([](int) {});
    vfs::proxy_settings proxy;
    vfs::connection_settings connection;
    // Read after start(), so that the login below goes to the running emulator, with the account
    // added to it above.
    connection.ApiAddress = emulator_->base_address();
    vfs::quillmere()->login(account.user_name, account.password, proxy, connection,
                            boost::shared_ptr<vfs::login_callback>());
  }
  static void TearDownTestSuite() {
    try {
      // Logs off while the emulator still runs. An exception is swallowed so that the sleeper, the
      // client and the emulator are still cleaned up.
      vfs::quillmere()->logoff();
    } catch (const std::exception&) {
    }
    vfs_quillmere::transport::https::set_retry_sleeper(nullptr);
    vfs_quillmere::transport::https::reset_https_client();
    emulator_->stop();
    delete emulator_;
    delete holder_;
    delete folder_;
  }
  void SetUp() override {
    win::reset_message_boxes();
    // Stops here if the shared sign-in did not succeed, since Reset would then be disabled.
    ASSERT_TRUE(vfs::quillmere()->logged_in());
    defaults_ = vfs::quillmere()->get_user_settings_directory().get();
    utils::filesystem::create_directories(defaults_);
    // Until this line defaults_ is the directory, which has to be created before the file name is
    // appended.
    defaults_ /= win::path(L"default_settings.xml");
    host_file_ = win::host_path(defaults_);
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is looked for.
    std::ofstream(host_file_) << "<settings/>";
    ASSERT_TRUE(std::filesystem::exists(host_file_));
  }

  driver::strict_policy policy;
  win::path defaults_;
  std::string host_file_;
  static std::string* folder_;
  static qm_transport_test::session_holder_scope* holder_;
  static qm_testing::cloud_emulator* emulator_;
};

std::string* SbmResetTest::folder_ = nullptr;
qm_transport_test::session_holder_scope* SbmResetTest::holder_ = nullptr;
qm_testing::cloud_emulator* SbmResetTest::emulator_ = nullptr;

TEST_F(SbmResetTest, NoKeepsTheDefaultsAndYesDeletesThemAtOnceWhateverCancelFollows) {
  CSettingsDlg dialog;
  // Set after result is written. The flag is polled across threads, while the plain result is read
  // only after join().
  std::atomic<bool> ended{false};
  INT_PTR result = 0;
  std::thread modal([&] {
    result = dialog.DoModal(nullptr);
    ended = true;
  });
  HWND sheet = driver::wait_for_window(L"", L"Quillmere Settings");
  ASSERT_NE(sheet, nullptr);
  driver::wait_idle(sheet);
  HWND list = driver::child(sheet, IDC_PAGE_LIST);
  // Index 4 is this page: the list runs General, Stream, Logging, Proxy server, Sync & Backup
  // Manager.
  ASSERT_TRUE(driver::select(list, 4));
  HWND page = nullptr;
  // The page is recognised by being visible and holding the Reset button; the loop leaves its
  // handle in page on a match.
  ASSERT_TRUE(driver::wait_until([&] {
    for (page = ::GetWindow(sheet, GW_CHILD); page; page = ::GetWindow(page, GW_HWNDNEXT))
      if (::IsWindowVisible(page) && ::GetDlgItem(page, IDC_RESET_DEFAULTS)) return true;
    return false;
  }));
  HWND reset = driver::child(page, IDC_RESET_DEFAULTS);
  EXPECT_TRUE(::IsWindowEnabled(reset)) << "signed in";

  win::script_message_boxes({IDNO});
  driver::click(reset);
  ASSERT_TRUE(driver::wait_until([&] { return win::recorded_message_boxes().size() == 1; }));
  // The box can be recorded before the click's handler has acted on the answer, so the file is
  // checked only once the sheet is idle.
  driver::wait_idle(sheet);
  auto boxes = win::recorded_message_boxes();
  EXPECT_EQ(boxes[0].text, L"Do you want to reset the default options for new tasks?");
  EXPECT_EQ(boxes[0].owner, page);
  // The mask ignores other style bits: 0x04 for Yes/No and 0x20 for the question icon must both be
  // present, giving 0x24.
  EXPECT_EQ(boxes[0].style & (MB_YESNO | MB_ICONQUESTION), static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
  EXPECT_TRUE(std::filesystem::exists(host_file_)) << "No keeps the file";

  win::script_message_boxes({IDYES});
  driver::click(reset);
  ASSERT_TRUE(driver::wait_until([&] { return !std::filesystem::exists(host_file_); })) << "Yes deletes it at once";
  // The sheet is still open, so the deletion did not wait for it to close.
  EXPECT_FALSE(ended.load());

  driver::click(driver::child(sheet, IDCANCEL));
  ASSERT_TRUE(driver::wait_until([&] { return ended.load(); }));
  modal.join();
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_FALSE(std::filesystem::exists(host_file_)) << "Cancel does not bring it back";
  // One box for No and one for Yes, as the record is not cleared between them.
  EXPECT_EQ(win::recorded_message_boxes().size(), 2u) << "nothing shown after the deletion";
}

}  // namespace
