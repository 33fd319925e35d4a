// The About dialog driven as a user: its texts, and the problem report handed to a recording
// reporter beside the program (the report's unique name, the quoted path, the dialog serving its
// messages meanwhile, the file deleted after), or to no reporter at all.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/tests/private_environment.h"
#include "platform/windows.h"
#include "testing/ui/driver.h"
#include "tray/app/about_dialog.h"

namespace {

namespace driver = qm_testing::ui;

class AboutDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = qm_test::private_environment_root("tray-about");
    temp_ = std::getenv("TMPDIR");
    std::filesystem::create_directories(temp_);
    program_ = root + "/program";
    std::filesystem::create_directories(program_);
    // The reporter is looked for beside the running program, which the report describes.
    std::filesystem::copy_file("/proc/self/exe", program_ + "/Quillmere_Tray.exe",
                               std::filesystem::copy_options::overwrite_existing);
    win::set_image_name(win::from_host_path(program_ + "/Quillmere_Tray.exe").wstring());
    win::reset_message_boxes();
    for (const auto& e : std::filesystem::directory_iterator(temp_))
      if (e.path().filename().string().rfind("Quillmere_Tray_exe.info", 0) == 0) std::filesystem::remove(e.path());
    dialog_thread_ = std::thread([this] { result_ = CAboutDlg().DoModal(); });
    dialog_ = driver::wait_for_window(L"", L"About Quillmere");
  }
  void TearDown() override {
    if (dialog_) ::PostMessageW(dialog_, WM_COMMAND, IDCANCEL, 0);
    dialog_thread_.join();
    win::reset_image_name();
  }
  void install_reporter() {
    const std::string script = program_ + "/Quillmere_Reporter.exe";
    std::ofstream(script) << "#!/bin/sh\nsleep 0.3\nprintf '%s\\n' \"$@\" > '" << program_ << "/args.txt'\n";
    ::chmod(script.c_str(), 0755);
  }
  std::string temp_, program_;
  std::thread dialog_thread_;
  HWND dialog_ = nullptr;
  INT_PTR result_ = 0;
};

TEST_F(AboutDialog, ShowsTheProductAndVersionAndCloses) {
  ASSERT_NE(dialog_, nullptr);
  EXPECT_EQ(driver::text(dialog_), L"About Quillmere");
  EXPECT_EQ(driver::text(driver::child(dialog_, IDC_ABOUT_PRODUCT)), L"Quillmere Drive for Windows");
  EXPECT_EQ(driver::text(driver::child(dialog_, IDC_ABOUT_VERSION)), L"Version 1.7.31");
  EXPECT_EQ(driver::text(driver::child(dialog_, IDC_ABOUT_NAME)), L"Quillmere");
  EXPECT_FALSE(::IsWindowVisible(driver::child(dialog_, IDC_ABOUT_NAME)));
  ::PostMessageW(dialog_, WM_COMMAND, IDCANCEL, 0);
  dialog_thread_.join();
  dialog_thread_ = std::thread([] {});
  dialog_ = nullptr;
  EXPECT_EQ(result_, IDCANCEL);
}

TEST_F(AboutDialog, SendReportHandsANewlyNamedReportToTheReporterAndDeletesItAfter) {
  ASSERT_NE(dialog_, nullptr);
  std::ofstream(temp_ + "/Quillmere_Tray_exe.info.txt") << "older";
  std::ofstream(temp_ + "/Quillmere_Tray_exe.info (1).txt") << "older";
  install_reporter();
  driver::click(driver::child(dialog_, IDC_ABOUT_SEND_REPORT));
  // While the reporter runs, the dialog keeps answering.
  ASSERT_TRUE(driver::wait_until([&] { return std::filesystem::exists(temp_ + "/Quillmere_Tray_exe.info (2).txt"); }));
  DWORD_PTR answer = 0;
  EXPECT_NE(::SendMessageTimeoutW(dialog_, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &answer), 0);
  EXPECT_EQ(answer, std::wstring(L"About Quillmere").size());
  ASSERT_TRUE(driver::wait_until([&] { return !std::filesystem::exists(temp_ + "/Quillmere_Tray_exe.info (2).txt"); }, std::chrono::seconds(10)))
      << "reporter ran: " << std::filesystem::exists(program_ + "/args.txt") << " boxes: "
      << (win::recorded_message_boxes().empty() ? std::string() : win::wide_to_utf8(win::recorded_message_boxes()[0].text));
  std::ifstream args(program_ + "/args.txt");
  std::string line;
  std::getline(args, line);
  EXPECT_EQ(win::from_host_path(temp_ + "/Quillmere_Tray_exe.info (2).txt").wstring(), win::utf8_to_wide(line))
      << "the report path, one argument; recorded: " << std::filesystem::exists(program_ + "/args.txt");
  EXPECT_TRUE(std::filesystem::exists(temp_ + "/Quillmere_Tray_exe.info (1).txt"));
  for (const auto& box : win::recorded_message_boxes()) ADD_FAILURE() << win::wide_to_utf8(box.text);
  EXPECT_TRUE(::IsWindow(dialog_)) << "the dialog stays open";
}

TEST_F(AboutDialog, WithoutAReporterTheReportIsDeletedWithoutABox) {
  ASSERT_NE(dialog_, nullptr);
  std::filesystem::remove(program_ + "/Quillmere_Reporter.exe");
  driver::click(driver::child(dialog_, IDC_ABOUT_SEND_REPORT));
  // The report is made, then deleted when no reporter starts.
  EXPECT_TRUE(driver::wait_until([&] { return !std::filesystem::exists(temp_ + "/Quillmere_Tray_exe.info.txt"); }));
  driver::wait_idle(dialog_);
  for (const auto& box : win::recorded_message_boxes()) ADD_FAILURE() << win::wide_to_utf8(box.text);
  EXPECT_TRUE(::IsWindow(dialog_));
}

}  // namespace
