// The progress pane in a host window at 96 and 144 DPI: the inset, the progress bar and line 1 at
// the bottom, the two buttons sharing one centred place with the label below, and a click on Pause
// reaching the parent.
#include <gtest/gtest.h>

#include "platform/tests/ui_notify_support.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/resources/dialog_template.h"
#include "testing/ui/driver.h"
#include "tray/syncui/sync_progress_pane.h"
#include "tray/syncui/tests/sync_progress_pane_template.h"
#include "tray/syncui/tests/syncui_pane_fixture.h"

namespace {

// Supplies dialog 630 from the test template, so that the pane has a template to be created from
// in this test program.
const win::resource_table g_pane_resources{win::ui::dialog_resource(630, sync_progress_pane_test::pane_dialog())};

struct SyncProgressPaneTest : SyncUiPaneTest {
  // The control's rectangle in the parent's client coordinates. Mapping two points converts both
  // corners of the RECT in one call.
  RECT place(HWND parent, int id) {
    RECT r{};
    HWND control = GetDlgItem(parent, id);
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
};

TEST_F(SyncProgressPaneTest, LayoutAtNinetySixAndOneFortyFourDpi) {
  struct Case {
    UINT dpi;
    // The larger inset follows the DPI with the fraction dropped: 11 * 144 / 96 = 16.5, expected
    // as 16.
    int inset;
  } cases[] = {{96, 11}, {144, 16}};
  for (const auto& c : cases) {
    const UINT previous = win::ui::set_dpi(c.dpi);
    CSyncProgressPane pane;
    pane.line2_hidden = TRUE;
    ASSERT_NE(pane.Create(top), nullptr);
    MoveWindow(pane.m_hWnd, 0, 0, 480, 90, TRUE);
    // At 96 DPI this gives right 469, bottom 79 and x 359; at 144 DPI 464, 74 and 354. The button
    // column stays 110 wide at both, only the inset scales.
    const int right = 480 - c.inset, bottom = 90 - c.inset, x = right - 110;
    const RECT bar = place(pane.m_hWnd, 631), line1 = place(pane.m_hWnd, 636);
    EXPECT_EQ(bar.left, c.inset) << c.dpi;
    EXPECT_EQ(bar.right - bar.left, x - c.inset) << c.dpi;
    EXPECT_EQ(bar.bottom, bottom) << c.dpi;
    EXPECT_EQ(bar.bottom - bar.top, 15) << c.dpi;
    EXPECT_EQ(line1.bottom, bar.top - 10) << c.dpi;
    EXPECT_EQ(line1.bottom - line1.top, 20) << c.dpi;
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(pane.m_hWnd, 635)));
    const RECT pause = place(pane.m_hWnd, 632), resume = place(pane.m_hWnd, 633), label = place(pane.m_hWnd, 634);
    EXPECT_TRUE(pause.left == resume.left && pause.top == resume.top && pause.right == resume.right &&
                pause.bottom == resume.bottom);
    EXPECT_EQ(pause.left, x + (right - x - 50) / 2) << c.dpi;
    // The column is taller than the space between the insets, so the half is negative and C++
    // rounds it towards zero: 11 + (-3) / 2 = 10 at 96 DPI and 16 + (-13) / 2 = 10 at 144.
    EXPECT_EQ(pause.top, c.inset + (bottom - c.inset - 71) / 2) << c.dpi;
    EXPECT_EQ(pause.right - pause.left, 50);
    EXPECT_EQ(pause.bottom - pause.top, 51);
    EXPECT_EQ(label.top, pause.top + 53);
    EXPECT_EQ(label.left, x);
    EXPECT_EQ(label.right, right);
    pane.DestroyWindow();
    win::ui::set_dpi(previous);
  }
}

TEST_F(SyncProgressPaneTest, ShownLineTwoSitsBetweenBarAndLineOne) {
  CSyncProgressPane pane;
  ASSERT_NE(pane.Create(top), nullptr);
  MoveWindow(pane.m_hWnd, 0, 0, 480, 120, TRUE);
  const RECT bar = place(pane.m_hWnd, 631), line2 = place(pane.m_hWnd, 635), line1 = place(pane.m_hWnd, 636);
  EXPECT_EQ(line2.bottom, bar.top - 10);
  EXPECT_EQ(line1.bottom, line2.top - 10);
  pane.DestroyWindow();
}

TEST_F(SyncProgressPaneTest, PauseClickReachesTheParent) {
  CSyncProgressPane pane;
  pane.line2_hidden = TRUE;
  ASSERT_NE(pane.Create(top), nullptr);
  MoveWindow(pane.m_hWnd, 0, 0, 480, 90, TRUE);
  // Pause and Resume occupy the same rectangle, so Resume is hidden to leave Pause uncovered at
  // the clicked point.
  ShowWindow(GetDlgItem(pane.m_hWnd, 633), SW_HIDE);
  // Cleared after the set-up, so the count below covers the click alone.
  ui_test::clear_log();
  qm_testing::ui::click_at(GetDlgItem(pane.m_hWnd, 632), POINT{25, 25});
  ui_test::pump();
  int seen = 0;
  // The pane gets the button's WM_COMMAND too, hence the filter on the host window. Exactly one is
  // expected: a command forwarded twice fails as much as a lost one.
  for (const auto& m : ui_test::messages({WM_COMMAND}))
    if (m.hwnd == top && LOWORD(m.wParam) == 632) ++seen;
  EXPECT_EQ(seen, 1);
  // Both are owner-drawn buttons whose pictures the button draws itself.
  for (int id : {632, 633})
    EXPECT_EQ(GetWindowLongW(GetDlgItem(pane.m_hWnd, id), GWL_STYLE) & BS_TYPEMASK, static_cast<LONG>(BS_OWNERDRAW)) << id;
  pane.DestroyWindow();
}

TEST_F(SyncProgressPaneTest, PicturesAreLoadedAndTheBandIsNotBlack) {
  CSyncProgressPane pane;
  ASSERT_NE(pane.Create(top), nullptr);
  MoveWindow(pane.m_hWnd, 0, 0, 480, 90, TRUE);
  ASSERT_TRUE(pane.background_picture.IsLoaded());
  EXPECT_EQ(pane.background_picture.GetWidth(), 800u);
  EXPECT_EQ(pane.background_picture.GetHeight(), 91u);
  // Each state's picture must have the 50 by 51 size that the layout test expects of the buttons.
  for (Common::UI::CImageButton* button : {&pane.pause_button, &pane.resume_button})
    for (Common::UI::CStateImage* state : {&button->m_imgNormal, &button->m_imgHot, &button->m_imgPressed, &button->m_imgDisabled}) {
      ASSERT_TRUE(state->image.IsLoaded());
      EXPECT_EQ(state->image.GetWidth(), 50u);
      EXPECT_EQ(state->image.GetHeight(), 51u);
    }
  // Paints at once; the bitmap read next has to exist by then.
  UpdateWindow(pane.m_hWnd);
  ASSERT_NE(pane.background_bitmap, nullptr);
  const auto pixels = win::ui::bitmap_pixels(pane.background_bitmap);
  // Fatal on a mismatch, because the loop indexes by this size: its last index is 89 * 480 + 240 =
  // 42960 of 43200 pixels.
  ASSERT_EQ(pixels.size(), 480u * 90u);
  // The band is dark blue from top to bottom: blue above red in every row of the middle column.
  for (int y = 0; y < 90; ++y) {
    const std::uint32_t p = pixels[static_cast<std::size_t>(y) * 480 + 240];
    const int red = (p >> 16) & 0xFF, blue = p & 0xFF;
    // The margin rules out greys: a row with red 30 needs blue of at least 51.
    EXPECT_GT(blue, red + 20) << y;
    EXPECT_GT(blue, 40) << y;
  }
  pane.DestroyWindow();
}

TEST_F(SyncProgressPaneTest, PaintsFromOneCachedBitmapDroppedOnResize) {
  CSyncProgressPane pane;
  ASSERT_NE(pane.Create(top), nullptr);
  MoveWindow(pane.m_hWnd, 0, 0, 480, 90, TRUE);
  UpdateWindow(pane.m_hWnd);
  HBITMAP first = pane.background_bitmap;
  ASSERT_NE(first, nullptr);
  InvalidateRect(pane.m_hWnd, nullptr, TRUE);
  UpdateWindow(pane.m_hWnd);
  // The same handle after a second full repaint shows that the bitmap was reused, not built again.
  EXPECT_EQ(pane.background_bitmap, first);
  // Only the width changes, 480 to 500, and that alone must drop the bitmap.
  MoveWindow(pane.m_hWnd, 0, 0, 500, 90, TRUE);
  EXPECT_EQ(pane.background_bitmap, nullptr);
  pane.DestroyWindow();
}

}  // namespace
