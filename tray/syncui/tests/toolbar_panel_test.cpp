// The toolbar panel in a host window: the right toolbar as wide as its buttons plus 5 at the right
// edge, or the rest beside a fixed left width, and button commands reaching the parent.
#include <gtest/gtest.h>

#include "platform/tests/ui_notify_support.h"
#include "testing/ui/driver.h"
#include "tray/syncui/tests/syncui_pane_fixture.h"
#include "tray/syncui/toolbar_panel.h"

namespace {

// Each test creates the panel's window under the host window and destroys it again; place gives a
// toolbar's rectangle in the panel's client coordinates.
struct ToolBarPanelTest : SyncUiPaneTest {
  CToolBarPanel panel;
  RECT place(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    MapWindowPoints(nullptr, panel.m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
};

TEST_F(ToolBarPanelTest, RightToolbarIsItsButtonWidthPlusFiveOrTheRest) {
  struct Case {
    int fixed_left, button_width, left_width, right_left, right_width;
  } cases[] = {{0, 130, 600 - 135, 600 - 135, 135}, {400, 130, 400, 400, 200}};
  for (const auto& c : cases) {
    ASSERT_NE(panel.Create(top), nullptr);
    // The panel lays itself out on WM_SIZE, so the fixed width and the button size must be in
    // place before the MoveWindow below.
    panel.fixed_left_width = c.fixed_left;
    panel.right_toolbar.AddButton(L"Hidden tasks", 7001, Common::UI::CToolBar::BUTTON_TEXT);
    SendMessageW(panel.right_toolbar.m_hWnd, TB_SETBUTTONSIZE, 0, MAKELPARAM(c.button_width, 30));
    // The toolbar may adjust a requested size, so the width the expectations rest on is checked
    // first.
    ASSERT_EQ(LOWORD(SendMessageW(panel.right_toolbar.m_hWnd, TB_GETBUTTONSIZE, 0, 0)), c.button_width);
    MoveWindow(panel.m_hWnd, 0, 0, 600, 40, TRUE);
    const RECT left = place(panel.left_toolbar.m_hWnd), right = place(panel.right_toolbar.m_hWnd);
    EXPECT_EQ(left.left, 0);
    EXPECT_EQ(left.right - left.left, c.left_width);
    EXPECT_EQ(right.left, c.right_left);
    EXPECT_EQ(right.right - right.left, c.right_width);
    EXPECT_EQ(right.bottom - right.top, 40);
    // The next case creates the same panel object again, which needs the old window gone.
    panel.DestroyWindow();
  }
}

TEST_F(ToolBarPanelTest, BothToolbarsArePaddedSixByZeroOverTheirStrip) {
  ASSERT_NE(panel.Create(top), nullptr);
  for (HWND toolbar : {panel.left_toolbar.m_hWnd, panel.right_toolbar.m_hWnd}) {
    ASSERT_NE(toolbar, nullptr);
    // The low word is the horizontal padding, 6, and the high word the vertical, 0.
    EXPECT_EQ(SendMessageW(toolbar, TB_GETPADDING, 0, 0), MAKELONG(6, 0));
  }
  // Each draws the light strip behind its buttons.
  for (Common::UI::CToolBar* toolbar : {&panel.left_toolbar, &panel.right_toolbar}) {
    ASSERT_TRUE(toolbar->m_imgBackground.IsLoaded());
    EXPECT_EQ(toolbar->m_imgBackground.GetWidth(), 20u);
    EXPECT_EQ(toolbar->m_imgBackground.GetHeight(), 32u);
  }
  panel.DestroyWindow();
}

TEST_F(ToolBarPanelTest, ButtonCommandsReachTheParent) {
  ASSERT_NE(panel.Create(top), nullptr);
  panel.left_toolbar.AddButton(L"Start", 7002, Common::UI::CToolBar::BUTTON_TEXT);
  MoveWindow(panel.m_hWnd, 0, 0, 600, 40, TRUE);
  RECT button{};
  // The button's size depends on its text, so the click point is taken from the toolbar instead of
  // being assumed.
  SendMessageW(panel.left_toolbar.m_hWnd, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&button));
  ui_test::clear_log();
  qm_testing::ui::click_at(panel.left_toolbar.m_hWnd, POINT{(button.left + button.right) / 2, (button.top + button.bottom) / 2});
  ui_test::pump();
  bool seen = false;
  for (const auto& m : ui_test::messages({WM_COMMAND}))
    if (m.hwnd == top && LOWORD(m.wParam) == 7002) seen = true;
  EXPECT_TRUE(seen);
  panel.DestroyWindow();
}

}  // namespace
