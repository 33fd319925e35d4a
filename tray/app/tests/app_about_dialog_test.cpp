// The About dialog driven as a user: its texts; a second opening from another process; the update
// check through the tray's user-interface object at the emulator; and the problem report handed to
// the recording program as the reporter beside the program (the report's unique name, the quoted
// path, the dialog serving its messages meanwhile, the file deleted after), or to no reporter.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/private_environment.h"
#include "platform/ui/image/gdiplus.h"
#include "platform/ui/render/render.h"
#include "platform/windows.h"
#include "testing/cloud_emulator/cloud_emulator.h"
#include "testing/process/child_process.h"
#include "testing/ui/driver.h"
#include "tray/app/about_dialog.h"
#include "tray/app/tray_application.h"
#include "tray/app/tray_module.h"

namespace {

namespace driver = qm_testing::ui;

// Runs the About dialog on a thread of its own and drives it from the test's thread through
// clicks, posted commands and window texts. SetUp gives the process the name of a copy in a
// private folder, then starts GDI+ and the dialog in that order; TearDown closes the dialog, joins
// its thread and only then ends GDI+. The recording reporter writes args.txt and runs until
// release_reporter lets it go, so a test can look at the dialog meanwhile. The update test stands
// apart, since its module and emulator must exist before the dialog opens.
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
    // Holds for the whole process, so TearDown has to take it back.
    win::set_image_name(win::from_host_path(program_ + "/Quillmere_Tray.exe").wstring());
    // Boxes recorded by an earlier test would fail the checks below that allow none.
    win::reset_message_boxes();
    // Left-over reports would shift the number in the next report's name, which the tests expect
    // exactly.
    for (const auto& e : std::filesystem::directory_iterator(temp_))
      if (e.path().filename().string().rfind("Quillmere_Tray_exe.info", 0) == 0) std::filesystem::remove(e.path());
    // The program starts GDI+ before any window draws a picture.
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(GdiplusStartup(&gdiplus_, &input, nullptr), Gdiplus::Ok);
    // DoModal returns only when the dialog ends, hence the thread. It writes result_, which may be
    // read only after the join.
    dialog_thread_ = std::thread([this] { result_ = CAboutDlg().DoModal(); });
    dialog_ = driver::wait_for_window(L"", L"About Quillmere");
  }
  void TearDown() override {
    // The join below would not return while the dialog is open. A test that has closed it sets
    // dialog_ to null.
    if (dialog_) ::PostMessageW(dialog_, WM_COMMAND, IDCANCEL, 0);
    dialog_thread_.join();
    // After the join, because the dialog may draw with GDI+ until its thread has ended.
    if (gdiplus_) GdiplusShutdown(gdiplus_);
    win::reset_image_name();
    ::unsetenv("QM_RECORDING_LOG");
    ::unsetenv("QM_RECORDING_RELEASE");
  }
  // The recording program as the reporter; it runs until the gate is opened and closed.
  void install_reporter() {
    std::filesystem::copy_file(QM_RECORDING_PROGRAM, program_ + "/Quillmere_Reporter.exe",
                               std::filesystem::copy_options::overwrite_existing);
    gate_ = program_ + "/reporter-gate";
    // mkfifo fails on a path that exists, and an old args.txt would look as if the reporter had
    // already started.
    std::filesystem::remove(gate_);
    std::filesystem::remove(program_ + "/args.txt");
    ASSERT_EQ(::mkfifo(gate_.c_str(), 0600), 0);
    ::setenv("QM_RECORDING_LOG", (program_ + "/args.txt").c_str(), 1);
    ::setenv("QM_RECORDING_RELEASE", gate_.c_str(), 1);
  }
  void release_reporter() const {
    // Opening a pipe for writing blocks until it has a reader, so this goes on only once the
    // reporter waits at the gate; closing it then gives the reporter its end of file.
    const int gate = ::open(gate_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(gate, 0);
    ::close(gate);
  }
  std::string temp_, program_, gate_;
  std::thread dialog_thread_;
  HWND dialog_ = nullptr;
  INT_PTR result_ = 0;
  // The token that GDI+ gives at start-up; while it is 0 there is nothing to shut down.
  ULONG_PTR gdiplus_ = 0;
};

TEST_F(AboutDialog, ShowsTheProductAndVersionAndCloses) {
  ASSERT_NE(dialog_, nullptr);
  EXPECT_EQ(driver::text(dialog_), L"About Quillmere");
  EXPECT_EQ(driver::text(driver::child(dialog_, IDC_ABOUT_PRODUCT)), L"Quillmere Drive for Windows");
  EXPECT_EQ(driver::text(driver::child(dialog_, IDC_ABOUT_VERSION)), L"Version 1.7.31");
  EXPECT_EQ(driver::text(driver::child(dialog_, IDC_ABOUT_NAME)), L"Quillmere");
  // The control carries the name but must stay hidden, so its text and its visibility are checked
  // apart.
  EXPECT_FALSE(::IsWindowVisible(driver::child(dialog_, IDC_ABOUT_NAME)));
  ::PostMessageW(dialog_, WM_COMMAND, IDCANCEL, 0);
  dialog_thread_.join();
  // TearDown joins in any case, so an empty thread takes the place of the one just joined; the
  // null window keeps it from posting to a dialog that is gone.
  dialog_thread_ = std::thread([] {});
  dialog_ = nullptr;
  EXPECT_EQ(result_, IDCANCEL);
}

// The dialog wears the program's icon at both sizes and shows the logo in its picture control.
TEST_F(AboutDialog, WearsTheProgramsIconsAndShowsTheLogo) {
  ASSERT_NE(dialog_, nullptr);
  const struct {
    WPARAM kind;
    int size;
  } icons[] = {{ICON_SMALL, ::GetSystemMetrics(SM_CXSMICON)}, {ICON_BIG, ::GetSystemMetrics(SM_CXICON)}};
  for (const auto& i : icons) {
    SCOPED_TRACE(i.kind);
    HICON icon = reinterpret_cast<HICON>(::SendMessageW(dialog_, WM_GETICON, i.kind, 0));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    // GetIconInfo makes new bitmaps that belong to the caller, so both are deleted once the pixels
    // are copied.
    ASSERT_TRUE(::GetIconInfo(icon, &info));
    const std::vector<std::uint32_t> pixels = win::ui::bitmap_pixels(info.hbmColor);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(i.size * i.size));
    EXPECT_EQ(pixels[0] >> 24, 0u) << "a corner is transparent";
    // The top byte of a pixel is its opacity. For an icon of 32 pixels the middle is element 16 *
    // 32 + 16 = 528.
    EXPECT_EQ(pixels[static_cast<std::size_t>(i.size / 2 * i.size + i.size / 2)] >> 24, 0xFFu) << "the middle is drawn";
  }
  // The logo control, as the screen shows it: more than the dialog's face.
  HWND logo = driver::child(dialog_, IDC_ABOUT_LOGO);
  ASSERT_NE(logo, nullptr);
  // Painting has to be over before the picture is taken, or the logo could be missing from it.
  ASSERT_TRUE(driver::wait_idle(dialog_));
  win::ui::rendering picture;
  ASSERT_TRUE(win::ui::render_window_pixels(dialog_, picture));
  // Both rectangles are in screen coordinates while the picture begins at the dialog's corner, so
  // the corner is subtracted: a control at 130 in a dialog at 100 starts in column 30.
  RECT window{}, place{};
  ::GetWindowRect(dialog_, &window);
  ::GetWindowRect(logo, &place);
  // The face just left of the control.
  const std::uint32_t face = picture.pixels[static_cast<std::size_t>((place.top - window.top) * picture.width +
                                                                     (place.left - 2 - window.left))];
  int drawn = 0;
  for (LONG y = place.top; y < place.bottom; ++y)
    for (LONG x = place.left; x < place.right; ++x)
      drawn += picture.pixels[static_cast<std::size_t>((y - window.top) * picture.width + (x - window.left))] != face;
  const int area = static_cast<int>((place.right - place.left) * (place.bottom - place.top));
  // A tenth is enough, as a logo may leave much of its control in the colour of the face: of 100
  // by 50 pixels, more than 500 must differ.
  EXPECT_GT(drawn, area / 10) << "the logo is drawn over a fair part of its control";
}

TEST_F(AboutDialog, SendReportHandsANewlyNamedReportToTheReporterAndDeletesItAfter) {
  ASSERT_NE(dialog_, nullptr);
  // With the plain name and number 1 taken, the new report must get number 2. The older files also
  // show that only the report handed over is deleted.
  std::ofstream(temp_ + "/Quillmere_Tray_exe.info.txt") << "older";
  std::ofstream(temp_ + "/Quillmere_Tray_exe.info (1).txt") << "older";
  install_reporter();
  driver::click(driver::child(dialog_, IDC_ABOUT_SEND_REPORT));
  // While the reporter runs, the dialog keeps answering.
  ASSERT_TRUE(driver::wait_until([&] { return std::filesystem::exists(program_ + "/args.txt"); }, std::chrono::seconds(10)))
      << "the reporter started";
  // The gate still holds the reporter here, so the report must not have been deleted yet.
  EXPECT_TRUE(std::filesystem::exists(temp_ + "/Quillmere_Tray_exe.info (2).txt"));
  DWORD_PTR answer = 0;
  // Fails after 2000 ms if the dialog's thread takes no messages, as it would if it simply blocked
  // until the reporter ended. The answer is the title's length, 15.
  EXPECT_NE(::SendMessageTimeoutW(dialog_, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &answer), 0);
  EXPECT_EQ(answer, std::wstring(L"About Quillmere").size());
  EXPECT_TRUE(::IsWindowEnabled(dialog_)) << "the dialog stays enabled";
  release_reporter();
  // Deletion follows the reporter's end, which the test does not see directly, so the file is
  // polled for.
  ASSERT_TRUE(driver::wait_until([&] { return !std::filesystem::exists(temp_ + "/Quillmere_Tray_exe.info (2).txt"); }, std::chrono::seconds(10)))
      << "boxes: "
      << (win::recorded_message_boxes().empty() ? std::string() : win::wide_to_utf8(win::recorded_message_boxes()[0].text));
  std::ifstream args(program_ + "/args.txt");
  std::string line;
  std::getline(args, line);
  // The recording starts with the number of arguments. The report's name contains a space, so a
  // path passed without quotes would arrive as more than one.
  EXPECT_EQ(line, "1") << "one argument";
  std::getline(args, line);
  EXPECT_EQ(win::from_host_path(temp_ + "/Quillmere_Tray_exe.info (2).txt").wstring(), win::utf8_to_wide(line))
      << "the report path, one argument; recorded: " << std::filesystem::exists(program_ + "/args.txt");
  EXPECT_TRUE(std::filesystem::exists(temp_ + "/Quillmere_Tray_exe.info (1).txt"));
  // Each box counts as a failure and gives its text as the message.
  for (const auto& box : win::recorded_message_boxes()) ADD_FAILURE() << win::wide_to_utf8(box.text);
  EXPECT_TRUE(::IsWindow(dialog_)) << "the dialog stays open";
}

TEST_F(AboutDialog, WithoutAReporterTheReportIsDeletedWithoutABox) {
  ASSERT_NE(dialog_, nullptr);
  // Makes sure that no reporter is left from another test; removing a missing file is no error.
  std::filesystem::remove(program_ + "/Quillmere_Reporter.exe");
  driver::click(driver::child(dialog_, IDC_ABOUT_SEND_REPORT));
  // The report is made, then deleted when no reporter starts.
  EXPECT_TRUE(driver::wait_until([&] { return !std::filesystem::exists(temp_ + "/Quillmere_Tray_exe.info.txt"); }));
  // Lets the dialog finish its work on the click, so that a box shown late would be in the record
  // too.
  driver::wait_idle(dialog_);
  for (const auto& box : win::recorded_message_boxes()) ADD_FAILURE() << win::wide_to_utf8(box.text);
  EXPECT_TRUE(::IsWindow(dialog_));
}

TEST_F(AboutDialog, ASecondOpeningFromAnotherProcessFlashesTheOpenOneAndWaitsForIt) {
  ASSERT_NE(dialog_, nullptr);
  // Counted before the peer starts, so that flashes already recorded are not taken for its doing.
  const std::size_t flashes = win::ui::recorded_flashes().size();
  const std::string boxes = program_ + "/peer-boxes.txt";
  ::setenv("QUILLMERE_DIALOG_RECORD", boxes.c_str(), 1);
  // The peer inherits the variable set just above and records its boxes in that file; this process
  // drops it again right after the start.
  qm_testing::child_process peer({QM_ABOUT_PEER});
  ::unsetenv("QUILLMERE_DIALOG_RECORD");
  const std::string ready = peer.read_line_within(std::chrono::seconds(30)).value_or("");
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  // Cuts the six characters of "ready " and reads the rest as the peer's window, a handle that can
  // be posted to from this process.
  HWND peer_window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(ready.substr(6))));
  ASSERT_TRUE(driver::wait_until([&] { return win::ui::recorded_flashes().size() > flashes; }, std::chrono::seconds(20)))
      << peer.status();
  EXPECT_EQ(win::ui::recorded_flashes().back().hwnd, dialog_);
  EXPECT_EQ(win::ui::recorded_flashes().back().flags, static_cast<DWORD>(FLASHW_CAPTION));
  EXPECT_EQ(win::ui::recorded_flashes().back().count, 6u);
  // Only the peer's wait for this dialog takes posted messages: once it answered, it waits.
  ASSERT_TRUE(::PostMessageW(peer_window, WM_APP, 0, 0));
  ASSERT_EQ(peer.read_line_within(std::chrono::seconds(30)).value_or(""), "waiting");
  // No second dialog: closing this one ends the peer's wait with this one's result.
  ::PostMessageW(dialog_, WM_COMMAND, IDCANCEL, 0);
  // IDCANCEL is 2: the peer's DoModal returns the result of the dialog closed here, although it
  // opened none.
  EXPECT_EQ(peer.read_line_within(std::chrono::seconds(30)).value_or(""), "result 2");
  EXPECT_EQ(peer.wait_exit_within(std::chrono::seconds(30)), 0);
  // If the peer recorded nothing there may be no file; the loop then reads no line and the test
  // passes.
  std::ifstream shown(boxes);
  std::string box;
  while (std::getline(shown, box)) ADD_FAILURE() << "the peer showed a box: " << box;
}

// "Check for updates" runs the update check of the tray's own user-interface object over the
// dialog, then closes the dialog.
TEST(AboutDialogUpdate, CheckForUpdatesShowsTheCheckBoxOverTheDialogThenCloses) {
  qm_test::private_environment_root("tray-about");
  win::reset_message_boxes();
  qm_testing::cloud_emulator emulator;
  emulator.start();
  ::setenv("QUILLMERE_UPDATE_SERVER", (emulator.base_address() + "/").c_str(), 1);
  CQuillmere_TrayModule module;
  ATL::CComObject<CQMTrayApplication>* application = nullptr;
  ASSERT_EQ(ATL::CComObject<CQMTrayApplication>::CreateInstance(&application), S_OK);
  // CreateInstance gives an object without a reference, and this assignment takes the first. It is
  // made before the dialog opens, as the update button works through the module's object.
  module.m_spTrayApplication = application;
  INT_PTR result = 0;
  std::thread dialog_thread([&] {
    // An apartment belongs to a thread, so the dialog's thread enters and leaves its own.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    result = CAboutDlg().DoModal();
    CoUninitialize();
  });
  HWND dialog = driver::wait_for_window(L"", L"About Quillmere");
  ASSERT_NE(dialog, nullptr);
  driver::click(driver::child(dialog, IDC_ABOUT_CHECK_UPDATES));
  // No closing command is sent: the join returns only because the update check closes the dialog
  // by itself.
  dialog_thread.join();
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_FALSE(::IsWindow(dialog));
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"The currently installed version of Quillmere is up to date.");
  EXPECT_EQ(boxes[0].style, static_cast<UINT>(MB_ICONINFORMATION));
  // The window is gone by now, so its handle serves only as a value to compare.
  EXPECT_EQ(boxes[0].owner, dialog) << "over the About dialog";
  // Let go while the module and the emulator are still there.
  module.m_spTrayApplication.Release();
  ::unsetenv("QUILLMERE_UPDATE_SERVER");
  emulator.stop();
}

}  // namespace
