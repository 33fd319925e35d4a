// The reporter program run as the tray's crash catcher runs it: a crash parameter file, the report
// dialog in the program's own process found and pictured from here, the sign-in the tray was
// running waited out through the tray's session, "Send report" pressed, and the report at the
// emulator's support endpoint.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/transport/https_client.h"
#include "client/transport/tests/transport_sandbox.h"
#include "client/vfs/entry_points.h"
#include "client/vfs/model.h"
#include "platform/core/text.h"
#include "platform/files/drives.h"
#include "platform/windows.h"
#include "reporter/resource.h"
#include "reporter/tests/report_test_support.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "testing/process/child_process.h"
#include "testing/ui/driver.h"
#include "utils/filesystem/filesystem.h"

namespace {

namespace ui = qm_testing::ui;
using namespace qm_reporter_test;
using namespace std::chrono_literals;

// A PNG file written whole (its end chunk is there) and its width and height.
struct picture {
  bool whole = false;
  std::uint32_t width = 0, height = 0;
};
picture read_picture(const std::string& file) {
  const std::string bytes = qm_transport_test::read_file(file);
  picture p;
  static const std::string k_end("IEND\xAE\x42\x60\x82", 8);
  if (bytes.size() < 33 || bytes.compare(1, 3, "PNG") != 0 || bytes.compare(bytes.size() - 8, 8, k_end) != 0) return p;
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
  };
  p.whole = true;
  p.width = be32(16);
  p.height = be32(20);
  return p;
}

class ReporterProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = qm_transport_test::sandbox() + "/tmp/program-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    holder_ = std::make_unique<qm_transport_test::session_holder_scope>();
    qm_testing::account_settings account;
    account.user_name = k_user;
    account.password = k_password;
    emulator_.add_account(account);
    emulator_.start();
    utils::filesystem::create_directories(vfs::get_temp_directory().get());
    vfs_quillmere::transport::https::set_retry_sleeper([](int) {});
  }
  void TearDown() override {
    try {
      vfs::quillmere()->logoff();
    } catch (const std::exception&) {
    }
    tray_.reset();
    vfs_quillmere::transport::https::set_retry_sleeper(nullptr);
    vfs_quillmere::transport::https::reset_https_client();
    emulator_.stop();
    holder_.reset();
    CoUninitialize();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  void sign_in() {
    vfs::proxy_settings proxy;
    vfs::connection_settings connection;
    connection.ApiAddress = emulator_.base_address();
    vfs::quillmere()->login(k_user, k_password, proxy, connection, boost::shared_ptr<vfs::login_callback>());
  }

  // The report dialog: the top-level "Quillmere Support Center" without an owner (its progress
  // dialogs carry the same caption and are owned by it).
  static HWND report_dialog() {
    for (HWND top = ::GetTopWindow(nullptr); top; top = ::GetWindow(top, GW_HWNDNEXT))
      if (ui::text(top) == L"Quillmere Support Center" && ::GetWindowLongPtrW(top, GWLP_HWNDPARENT) == 0) return top;
    return nullptr;
  }

  std::string folder_;
  std::unique_ptr<qm_transport_test::session_holder_scope> holder_;
  qm_testing::cloud_emulator emulator_;
  std::unique_ptr<scripted_tray> tray_;
};

TEST_F(ReporterProgram, ACrashReportIsShownPicturedAndSentAfterTheTraysSignIn) {
  // The crashed tray's files and the parameter file its catcher wrote.
  const std::string dump = folder_ + "/Quillmere_Tray_exe_31.dmp", info = folder_ + "/Quillmere_Tray_exe_31.info.txt";
  std::ofstream(dump) << "dump bytes";
  std::ofstream(info) << "exception report";
  const std::string ini = folder_ + "/Quillmere_Tray_exe_31.ini";
  std::ofstream(ini) << "file0=" << win::from_host_path(dump).string() << "\nfile1=" << win::from_host_path(info).string()
                     << "\n";
  // The restarted tray is still signing in when the reporter asks: four answers "in progress",
  // then signed in.
  tray_ = std::make_unique<scripted_tray>(QM_FAKE_TRAY, folder_, "state 4 4 4 4 1\n");
  ASSERT_TRUE(tray_->ready());

  const std::string snapshots = folder_ + "/snapshots", boxes = folder_ + "/boxes.txt";
  std::filesystem::create_directories(snapshots);
  ::setenv("QUILLMERE_UI_SNAPSHOT_DIR", snapshots.c_str(), 1);
  ::setenv("QUILLMERE_DIALOG_RECORD", boxes.c_str(), 1);
  ::setenv("QUILLMERE_UPDATE_SERVER", (emulator_.base_address() + "/").c_str(), 1);
  qm_testing::child_process reporter({QM_REPORTER_PROGRAM, "--crash", "--ini", win::from_host_path(ini).string()});
  ::unsetenv("QUILLMERE_UI_SNAPSHOT_DIR");
  ::unsetenv("QUILLMERE_DIALOG_RECORD");
  ::unsetenv("QUILLMERE_UPDATE_SERVER");

  // The dialog asks the tray's session first; while the tray reports its sign-in running, the
  // tray signs in the session every process of the user shares.
  ASSERT_TRUE(ui::wait_until([&] { return !tray_->session_calls().empty(); }, 30s)) << reporter.status();
  sign_in();
  // The account's sync database and a task log, for the log archive a crash report always sends.
  const std::string settings = win::host_path(vfs::quillmere()->get_user_settings_directory().get());
  std::filesystem::create_directories(settings + "/settings");
  std::ofstream(settings + "/settings/sync_db.db3", std::ios::binary) << "sync database";
  std::ofstream(settings + "/task_log_1.log") << "first log";
  HWND dialog = nullptr;
  ASSERT_TRUE(ui::wait_until([&] { return (dialog = report_dialog()) != nullptr; }, 30s)) << reporter.status();
  DWORD pid = 0;
  ::GetWindowThreadProcessId(dialog, &pid);
  EXPECT_EQ(static_cast<pid_t>(pid), reporter.pid()) << "the dialog is the program's";

  // The program pictures its dialog once the gathering is over and the dialog waits for the user.
  RECT frame{};
  ASSERT_TRUE(::GetWindowRect(dialog, &frame));
  std::string pictured;
  ASSERT_TRUE(ui::wait_until([&] {
    for (const auto& e : std::filesystem::directory_iterator(snapshots)) {
      const picture p = read_picture(e.path().string());
      if (p.whole && p.width == static_cast<std::uint32_t>(frame.right - frame.left) &&
          p.height == static_cast<std::uint32_t>(frame.bottom - frame.top))
        pictured = e.path().string();
    }
    return !pictured.empty();
  }, 60s)) << reporter.status();
  const std::string pictures = QM_PICTURES_DIR;
  std::filesystem::create_directories(pictures);
  std::filesystem::copy_file(pictured, pictures + "/reporter_program_crash_report.png",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_GT(std::filesystem::file_size(pictured), 1000u);

  ASSERT_TRUE(::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_SEND_REPORT, BN_CLICKED), 0)) << ::GetLastError();
  EXPECT_EQ(reporter.wait_exit_within(60s).value_or(-1), 0) << reporter.status();
  EXPECT_FALSE(::IsWindow(dialog));

  const auto sent = emulator_.support_messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].user_name, k_user);
  EXPECT_EQ(sent[0].type, "1");
  const auto entries = unzip(sent[0].attachment);
  EXPECT_EQ(names(entries), (std::vector<std::string>{"Quillmere_Tray_exe_31.dmp", "Quillmere_Tray_exe_31.info.txt",
                                                      "Quillmere_settings.txt", "Quillmere_sync_logs_and_settings.zip",
                                                      "Quillmere_report_description.txt"}));
  EXPECT_EQ(entry(entries, "Quillmere_Tray_exe_31.dmp"), "dump bytes");
  EXPECT_NE(entry(entries, "Quillmere_report_description.txt")
                .find(utf16le(L"Report type: APPCRASH\r\nUser name: " + win::utf8_to_wide(k_user)).substr(2)),
            std::string::npos);
  EXPECT_EQ(names(unzip(entry(entries, "Quillmere_sync_logs_and_settings.zip"))),
            (std::vector<std::string>{"sync_db.db3", "task_log_1.log"}));
  EXPECT_FALSE(std::filesystem::exists(dump)) << "the report took the crash files over";
  EXPECT_FALSE(std::filesystem::exists(info));

  // The tray's session: its state asked until the sign-in ended, then the sign-in asked for over
  // the dialog with the reporter's explanation; never signed out by the reporter.
  const auto calls = tray_->session_calls();
  ASSERT_EQ(calls.size(), 6u) << ::testing::PrintToString(calls);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(calls[i].rfind("ISession::GetState", 0), 0u) << calls[i];
  EXPECT_EQ(calls[5].rfind("ISession::Login2 " + std::to_string(reinterpret_cast<std::uintptr_t>(dialog)) +
                               " Please login to your Quillmere account to send a report to Quillmere Support.",
                           0),
            0u)
      << calls[5];
  std::ifstream shown(boxes);
  for (std::string box; std::getline(shown, box);) ADD_FAILURE() << "the program showed a box: " << box;
}

// The program has no way round its dialog: whatever its environment holds (a variable the
// start-up's tests once used to take the dialog's start down instead), it shows the dialog, and
// ends with 0 once the user closes it.
TEST_F(ReporterProgram, TheProgramShowsItsDialogWhateverItsEnvironmentHolds) {
  const std::string report = folder_ + "/Quillmere_Tray_exe.info.txt";
  std::ofstream(report) << "process report";
  tray_ = std::make_unique<scripted_tray>(QM_FAKE_TRAY, folder_, "state 1\n");
  ASSERT_TRUE(tray_->ready());
  sign_in();
  const std::string record = folder_ + "/start record.txt", boxes = folder_ + "/boxes.txt";
  ::setenv("QUILLMERE_REPORTER_RECORD", record.c_str(), 1);
  ::setenv("QUILLMERE_DIALOG_RECORD", boxes.c_str(), 1);
  ::setenv("QUILLMERE_UPDATE_SERVER", (emulator_.base_address() + "/").c_str(), 1);
  // The program shows real boxes; under the test policy they answer at once and are recorded.
  ::setenv("QUILLMERE_UI_POLICY", "test", 1);
  qm_testing::child_process reporter({QM_REPORTER_PROGRAM, win::from_host_path(report).string()});
  ::unsetenv("QUILLMERE_REPORTER_RECORD");
  ::unsetenv("QUILLMERE_DIALOG_RECORD");
  ::unsetenv("QUILLMERE_UPDATE_SERVER");
  ::unsetenv("QUILLMERE_UI_POLICY");

  HWND dialog = nullptr;
  EXPECT_TRUE(ui::wait_until([&] { return (dialog = report_dialog()) != nullptr || reporter.ended(); }, 60s))
      << reporter.status();
  EXPECT_FALSE(std::filesystem::exists(record)) << "the program wrote " << qm_transport_test::read_file(record);
  ASSERT_NE(dialog, nullptr) << "no report dialog; " << reporter.status();
  DWORD pid = 0;
  ::GetWindowThreadProcessId(dialog, &pid);
  EXPECT_EQ(static_cast<pid_t>(pid), reporter.pid()) << "the dialog is the program's";
  ASSERT_TRUE(::PostMessageW(dialog, WM_CLOSE, 0, 0)) << ::GetLastError();
  EXPECT_EQ(reporter.wait_exit_within(60s).value_or(-1), 0) << reporter.status();
  EXPECT_TRUE(emulator_.support_messages().empty()) << "a closed dialog sends nothing";
}

}  // namespace
