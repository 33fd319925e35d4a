// Owner-drawn buttons: the parent draws each paint from WM_DRAWITEM, whose state follows a press,
// the focus and disabling, and a click still gives BN_CLICKED.
#include <gtest/gtest.h>

#include "platform/tests/ui_notify_support.h"
#include "testing/ui/driver.h"

namespace {

namespace driver = qm_testing::ui;
using OwnerDrawnButtonTest = ui_test::control_test;

// WM_DRAWITEM carries this number as CtlID and WM_COMMAND carries it in the low word of wParam.
// The second button takes 78, so the two can be told apart.
constexpr int kButtonId = 77;

TEST_F(OwnerDrawnButtonTest, EachPaintAsksTheParentWithTheButtonsState) {
  std::vector<DRAWITEMSTRUCT> drawn;
  // Put in before the buttons are created, so their first paints are answered too.
  ui_test::answers().push_back([&](HWND hwnd, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
    if (hwnd != top || message != WM_DRAWITEM) return std::nullopt;
    // The struct is copied because the pointer in lParam is good only while the message is being
    // handled.
    drawn.push_back(*reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
    return TRUE;
  });
  HWND button = ui_test::control(top, L"Button", BS_OWNERDRAW, kButtonId, 10, 10, 50, 51);
  HWND other = ui_test::control(top, L"Button", BS_PUSHBUTTON, kButtonId + 1, 100, 10, 50, 20);
  ASSERT_NE(button, nullptr);
  const auto last_paint = [&]() -> DRAWITEMSTRUCT {
    // Paints made during the step itself are dropped, so the step must leave the button invalid
    // for UpdateWindow to paint it. If no paint follows, the zeroed struct fails the CtlType
    // check, even in rows that expect state 0.
    drawn.clear();
    UpdateWindow(button);
    return drawn.empty() ? DRAWITEMSTRUCT{} : drawn.back();
  };
  struct step {
    const char* name;
    std::function<void()> act;
    UINT state;
  };
  // The steps build on each other and can't be reordered: the focus taken in the second lasts
  // through the press and the release until the fifth moves it away.
  const step steps[] = {
      {"plain", [&] { InvalidateRect(button, nullptr, TRUE); }, 0u},
      {"focused", [&] { SetFocus(button); }, ODS_FOCUS},
      {"pushed with the focus", [&] { SendMessageW(button, BM_SETSTATE, TRUE, 0); }, ODS_SELECTED | ODS_FOCUS},
      {"released", [&] { SendMessageW(button, BM_SETSTATE, FALSE, 0); }, ODS_FOCUS},
      {"focus elsewhere", [&] { SetFocus(other); }, 0u},
      {"disabled", [&] { EnableWindow(button, FALSE); }, ODS_DISABLED},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    s.act();
    const DRAWITEMSTRUCT item = last_paint();
    EXPECT_EQ(item.CtlType, ODT_BUTTON);
    EXPECT_EQ(item.CtlID, static_cast<UINT>(kButtonId));
    EXPECT_EQ(item.hwndItem, button);
    EXPECT_EQ(item.itemAction, ODA_DRAWENTIRE);
    EXPECT_EQ(item.itemState, s.state);
    EXPECT_NE(item.hDC, nullptr);
    // The rectangle is in the button's own client coordinates, so the button placed at 10,10 with
    // size 50 by 51 gives 0,0 to 50,51.
    EXPECT_EQ(item.rcItem.left, 0);
    EXPECT_EQ(item.rcItem.top, 0);
    EXPECT_EQ(item.rcItem.right, 50);
    EXPECT_EQ(item.rcItem.bottom, 51);
  }
}

TEST_F(OwnerDrawnButtonTest, AClickDrawsThePressAndGivesClicked) {
  std::vector<UINT> states;
  ui_test::answers().push_back([&](HWND hwnd, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
    if (hwnd != top || message != WM_DRAWITEM) return std::nullopt;
    states.push_back(reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->itemState);
    return TRUE;
  });
  HWND button = ui_test::control(top, L"Button", BS_OWNERDRAW, kButtonId, 10, 10, 50, 51);
  ASSERT_NE(button, nullptr);
  // The paints and messages of creation are delivered and then forgotten, so what is checked below
  // comes from the click alone.
  ui_test::pump();
  ui_test::clear_log();
  states.clear();
  POINT at{25, 25};
  ClientToScreen(button, &at);
  win::ui::mouse_input(WM_MOUSEMOVE, at);
  win::ui::mouse_input(WM_LBUTTONDOWN, at, MK_LBUTTON);
  ui_test::pump();
  // Forces a paint still pending after the input, so that the last state is the current one.
  UpdateWindow(button);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), ODS_SELECTED | ODS_FOCUS);
  win::ui::mouse_input(WM_LBUTTONUP, at);
  ui_test::pump();
  UpdateWindow(button);
  EXPECT_EQ(states.back(), static_cast<UINT>(ODS_FOCUS));
  const auto commands = ui_test::messages({WM_COMMAND});
  ASSERT_EQ(commands.size(), 1u);
  // BN_CLICKED is 0 in the high word, so wParam is plainly 77.
  EXPECT_EQ(commands[0].wParam, MAKEWPARAM(kButtonId, BN_CLICKED));
}

}  // namespace
