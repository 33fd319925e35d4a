// Acting on windows as a person would: typing, keys, clicks and pictures played by the window's own
// process for another process's dialog (ui_peer), its children listed across the port, real boxes
// that wait for their answer with the modal dialogs' observer, and an item of an open menu chosen
// by its text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/shell_message_box.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/session/drive.h"
#include "platform/windows.h"
#include "testing/process/child_process.h"
#include "testing/ui/driver.h"
#include "ui_test_support.h"

namespace {

using namespace std::chrono_literals;

std::vector<HWND> children_of(HWND parent) {
  std::vector<HWND> all;
  EnumChildWindows(
      parent,
      [](HWND hwnd, LPARAM param) {
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

HWND child_with_id(HWND parent, int id) {
  for (HWND hwnd : children_of(parent))
    if (GetWindowLongPtrW(hwnd, GWLP_ID) == id) return hwnd;
  return nullptr;
}

std::wstring text_of(HWND hwnd) {
  wchar_t text[256] = {};
  GetWindowTextW(hwnd, text, 256);
  return text;
}

class UiDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm-ui-drive-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ::setenv("QUILLMERE_KERNEL_OBJECTS", (folder_ + "/objects").c_str(), 1);
    previous_cap_ = win::ui::set_send_timeout(5000);
    win::reset_message_boxes();
  }
  void TearDown() override {
    win::ui::show_message_boxes(false);
    win::ui::set_modal_dialog_observer(nullptr);
    win::ui::set_send_timeout(previous_cap_);
    win::ui::leave_session();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string folder_;
  DWORD previous_cap_ = 0;
};

TEST_F(UiDrive, AnotherProcesssDialogIsTypedIntoClickedAndPicturedByItsOwnProcess) {
  qm_testing::child_process peer({QM_UI_PEER, "drive"});
  const auto ready = peer.read_line_within(30s);
  ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << peer.status();
  std::istringstream words(*ready);
  std::string word, dialog_text;
  words >> word >> dialog_text;
  const auto dialog = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoul(dialog_text, nullptr, 16)));

  // Its children, listed by its process: the marker, the button and the field.
  const std::vector<HWND> children = children_of(dialog);
  EXPECT_EQ(children.size(), 3u);
  HWND ok = child_with_id(dialog, IDOK);
  HWND field = child_with_id(dialog, 100);
  ASSERT_TRUE(ok && field);

  const std::wstring typed = L"Hello, World! (x=1)";
  ASSERT_TRUE(win::ui::drive_type(field, typed)) << GetLastError();
  EXPECT_EQ(text_of(field), typed);
  // Shift+Home selects what the field holds, and the next character replaces it.
  ASSERT_TRUE(win::ui::drive_key(dialog, 0x24, win::ui::drive_shift));
  ASSERT_TRUE(win::ui::drive_type(field, L"Z"));
  EXPECT_EQ(text_of(field), L"Z");
  SetLastError(0);
  EXPECT_FALSE(win::ui::drive_type(field, L"\u00e9"));
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(text_of(field), L"Z") << "nothing is typed when a character has no key";

  const std::string picture = folder_ + "/peer.png";
  ASSERT_TRUE(win::ui::drive_picture(dialog, picture)) << GetLastError();
  std::string head(8, '\0');
  std::ifstream(picture, std::ios::binary).read(head.data(), 8);
  EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));

  ASSERT_TRUE(win::ui::drive_click(ok)) << GetLastError();
  const auto ended = peer.read_line_within(30s);
  EXPECT_EQ(ended.value_or("(nothing)"), "ended 1");
  SetLastError(0);
  EXPECT_FALSE(win::ui::drive_click(ok));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  peer.write_line("exit");
  peer.wait_exit_within(30s);
}

TEST_F(UiDrive, ShownBoxesWaitForTheirAnswerAndTheObserverHearsOfThem) {
  std::vector<std::string> heard;
  std::mutex heard_lock;
  win::ui::set_modal_dialog_observer([&](HWND, bool shown, INT_PTR result) {
    std::lock_guard guard(heard_lock);
    heard.push_back(shown ? "shown" : "ended " + std::to_string(result));
  });
  win::ui::show_message_boxes(true);
  auto answer = std::async(std::launch::async, [] {
    const int got = ShowShellMessageBox(nullptr, L"Go on?", L"Drive question", MB_YESNO | MB_ICONQUESTION);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    return got;
  });
  const HWND box = qm_testing::ui::wait_for_window(L"#32770", L"Drive question", 10s);
  ASSERT_NE(box, nullptr);
  HWND no = nullptr;
  for (HWND hwnd : children_of(box))
    if (win::ui::readable_text(text_of(hwnd)) == L"No") no = hwnd;
  ASSERT_NE(no, nullptr);
  ASSERT_EQ(answer.wait_for(200ms), std::future_status::timeout) << "the box waits";
  ASSERT_TRUE(win::ui::drive_click(no)) << GetLastError();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get(), IDNO);
  const auto boxes = win::recorded_message_boxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().answer, IDNO);
  EXPECT_FALSE(boxes.back().unscripted);
  {
    std::lock_guard guard(heard_lock);
    EXPECT_EQ(heard, (std::vector<std::string>{"shown", "ended 7"}));
  }
  // Without shown boxes an unscripted box answers its first button at once.
  win::ui::show_message_boxes(false);
  EXPECT_EQ(ShowShellMessageBox(nullptr, L"Go on?", L"Drive question", MB_YESNO), IDYES);
}

TEST_F(UiDrive, AnItemOfAnOpenMenuIsChosenByItsTextThroughItsSubmenu) {
  std::promise<HWND> owner_made;
  auto chosen = std::async(std::launch::async, [&owner_made] {
    HWND owner = ui_test::top(L"Menu owner", WS_POPUP | WS_VISIBLE);
    owner_made.set_value(owner);
    HMENU menu = CreatePopupMenu();
    HMENU more = CreatePopupMenu();
    AppendMenuW(more, MF_STRING, 12, L"&Second\tCtrl+S");
    AppendMenuW(menu, MF_STRING, 11, L"&First");
    AppendMenuW(menu, MF_STRING | MF_POPUP, reinterpret_cast<UINT_PTR>(more), L"&More");
    const auto command = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD, 100, 100, 0, owner, nullptr));
    DestroyMenu(menu);
    DestroyWindow(owner);
    return command;
  });
  owner_made.get_future().wait();
  HWND level = nullptr;
  ASSERT_TRUE(qm_testing::ui::wait_until(
      [&] {
        level = qm_testing::ui::wait_for_window(L"#32768", L"", 0ms);
        return level != nullptr;
      },
      10s));
  SetLastError(0);
  EXPECT_FALSE(win::ui::drive_choose(level, L"Third"));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  ASSERT_TRUE(win::ui::drive_choose(level, L"second")) << GetLastError();
  ASSERT_EQ(chosen.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(chosen.get(), 12u);
}

}  // namespace
