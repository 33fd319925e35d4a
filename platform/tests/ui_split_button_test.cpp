// Split buttons pressed as a user presses them: the body clicks, the drop-down part notifies the
// parent with its rectangle and clicks nothing, and the dialog code of both kinds.
#include <gtest/gtest.h>

#include "platform/tests/ui_notify_support.h"
#include "testing/ui/driver.h"

namespace {

namespace driver = qm_testing::ui;
using ui_test::notify_recorder;

using SplitButtonTest = ui_test::control_test;

// Creates real Button windows under the fixture's parent window and checks what they send back.
// The first test clicks four points around the split boundary and reads two channels after each:
// notifications through a recorder and WM_COMMAND through the message log. Each click must show up
// in one channel and not in the other. The second test only asks both split styles for their
// dialog code.
constexpr int ID_SPLIT = 12325;

TEST_F(SplitButtonTest, TheDropDownPartNotifiesAndTheBodyClicks) {
  HWND button = CreateWindowExW(0, L"Button", L"Finish", WS_CHILD | WS_VISIBLE | BS_SPLITBUTTON, 20, 20, 90, 23, top,
                                reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(ID_SPLIT)), nullptr, nullptr);
  ASSERT_NE(button, nullptr);
  const int part = win::ui::detail::split_part_width();
  ASSERT_GT(part, 0);
  // The points sit on both sides of the boundary: were the part 17 wide, x = 72 would be the last
  // body pixel and x = 73 the first of the part.
  const struct {
    const char* what;
    POINT at;
    bool dropped;
    bool clicked;
  } cases[] = {
      {"the body", {20, 11}, false, true},
      {"the last pixel of the body", {90 - part - 1, 11}, false, true},
      {"the first pixel of the drop-down part", {90 - part, 11}, true, false},
      {"the right edge", {89, 11}, true, false},
  };
  for (const auto& c : cases) {
    notify_recorder recorder;
    // Starts at -1 so that a rectangle never filled in cannot pass for the expected left and top
    // of 0.
    RECT reported{-1, -1, -1, -1};
    recorder.answer = [&](const NMHDR& header, LPARAM lParam) -> LRESULT {
      if (header.code == BCN_DROPDOWN) reported = reinterpret_cast<const NMBCDROPDOWN*>(lParam)->rcButton;
      return 0;
    };
    // Drops what creation and earlier cases logged; otherwise their commands would be counted for
    // this click.
    ui_test::clear_log();
    driver::click_at(button, c.at);
    ui_test::pump();
    const auto dropped = recorder.of(BCN_DROPDOWN);
    ASSERT_EQ(dropped.size(), c.dropped ? 1u : 0u) << c.what;
    if (c.dropped) {
      EXPECT_EQ(dropped[0].from, button) << c.what;
      EXPECT_EQ(reported.left, 0) << c.what;
      EXPECT_EQ(reported.top, 0) << c.what;
      EXPECT_EQ(reported.right, 90) << c.what;
      EXPECT_EQ(reported.bottom, 23) << c.what;
    }
    std::vector<WPARAM> commands;
    for (const auto& m : ui_test::messages({WM_COMMAND}))
      if (m.hwnd == top) commands.push_back(m.wParam);
    // Comparing the whole list catches a doubled click as well as a missing one.
    EXPECT_EQ(commands, c.clicked ? std::vector<WPARAM>{MAKEWPARAM(ID_SPLIT, BN_CLICKED)} : std::vector<WPARAM>{})
        << c.what;
  }
  // The part that drops down leaves the button up: a later body click is a click again.
  EXPECT_EQ(SendMessageW(button, BM_GETSTATE, 0, 0) & BST_PUSHED, 0);
  DestroyWindow(button);
}

TEST_F(SplitButtonTest, BothKindsTakePartInTheDefaultButton) {
  const struct {
    DWORD style;
    LRESULT code;
  } cases[] = {
      {BS_SPLITBUTTON, DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON},
      {BS_DEFSPLITBUTTON, DLGC_BUTTON | DLGC_DEFPUSHBUTTON},
  };
  for (const auto& c : cases) {
    HWND button = CreateWindowExW(0, L"Button", L"Finish", WS_CHILD | WS_VISIBLE | c.style, 0, 0, 90, 23, top,
                                  nullptr, nullptr, nullptr);
    EXPECT_EQ(SendMessageW(button, WM_GETDLGCODE, 0, 0), c.code) << c.style;
    DestroyWindow(button);
  }
}

}  // namespace
