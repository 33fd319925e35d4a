// The header and details panes in a dialog of the test module: the header's icon and title by
// alignment and DPI, the details' rows and columns, two-line and link items, tooltips for cut-off
// values on the manual clock, the removal of tools and link clicks reaching the dialog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/render/render.h"
#include "utils/ui/details_pane.h"
#include "utils/ui/header_pane.h"
#include "utils/ui/tests/ui_framework_test_support.h"

namespace {

using namespace ui_framework_test;
namespace driver = qm_testing::ui;
using Item = Common::UI::CDetailsPane::CDetailsItem;

// Places header and details panes in a real dialog and compares the rectangles, styles and texts
// of their child controls with computed values. A test opens the dialog, creates a pane in it,
// adds items and calls RebuildTooltips before it measures anything in a details pane. Rectangles
// are taken in the coordinates of each control's parent, so a control inside a pane is measured
// from the pane's corner. The DPI is shared state: it is read before a test and put back once the
// dialog is gone. Tests destroy their panes themselves, before the dialog.
class Panes : public FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    previous_dpi_ = win::ui::dpi();
  }
  void TearDown() override {
    // A test that stopped at an assertion may leave the dialog open, so it is closed before the
    // DPI changes back and the base fixture is torn down.
    if (dialog.m_hWnd) dialog.DestroyWindow();
    win::ui::set_dpi(previous_dpi_);
    FrameworkTest::TearDown();
  }
  // The fixed 700 by 500 size leaves free room beside the panes. Pending messages are handled
  // before the caller goes on.
  void open() {
    ASSERT_NE(dialog.Create(nullptr), nullptr);
    SetWindowPos(dialog, nullptr, 0, 0, 700, 500, SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(dialog, SW_SHOW);
    ui_test::pump();
  }
  RECT where(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    // GetWindowRect answers in screen coordinates. The count of 2 converts both corners of the
    // rectangle.
    MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  // A pane of the size given, below the dialog's own controls.
  void make_details(Common::UI::CDetailsPane& pane, int width, int height) {
    RECT r{0, 230, width, 230 + height};
    ASSERT_NE(pane.Create(dialog, r, nullptr, WS_CHILD | WS_VISIBLE), nullptr);
  }

  FrameworkDialog dialog;
  UINT previous_dpi_ = 96;
};

TEST_F(Panes, TheHeaderPlacesIconAndTitleByAlignmentInsideDpiMargins) {
  for (UINT dpi : {96u, 144u}) {
    win::ui::set_dpi(dpi);
    // The dialog is opened anew for each DPI, after the setting, so that the dialog and the header
    // are both created under it.
    open();
    Common::UI::CHeaderPane header;
    RECT area{0, 0, 400, 60};
    ASSERT_NE(header.Create(dialog, area, nullptr, WS_CHILD | WS_VISIBLE), nullptr);
    ASSERT_NE(header.m_title.m_hWnd, nullptr);
    ASSERT_NE(header.m_icon.m_hWnd, nullptr);
    ASSERT_EQ(header.m_icon.m_image.LoadFromResource(module(), id(IDR_PICTURE), L"PNG"), S_OK);
    SetWindowTextW(header.m_title, L"Sync tasks");
    const int margin = dpi == 96 ? 11 : 16;  // trunc(11 × 1.5)
    const int left = margin, right = 400 - margin, w = ui_test_images::picture_size;
    HDC dc = GetDC(header);
    // The line height is measured with the title's own font, because the expected rectangles
    // depend on it. The old font goes back before the context is released.
    HGDIOBJ old = SelectObject(dc, header.m_title.m_hFont);
    TEXTMETRICW metrics{};
    ASSERT_TRUE(GetTextMetricsW(dc, &metrics));
    SelectObject(dc, old);
    ReleaseDC(header, dc);
    const int line = metrics.tmHeight, title_top = (60 - line) / 2, icon_top = (60 - w) / 2;
    // Alignment 0 puts the icon left with a gap of 5 before the title, 1 centres it over a title
    // of full width, and 2 puts it right. 7 stands for an unknown value: the icon gets no width
    // and the title the whole line. The rows build on each other, since the last one expects the
    // icon where the row with 7 left it.
    const struct {
      int alignment;
      bool icon_hidden;
      RECT icon, title;
    } cases[] = {
        {0, false, {left, icon_top, left + w, icon_top + w}, {left + w + 5, title_top, right, title_top + line}},
        {1, false, {left + (right - left - w) / 2, icon_top, left + (right - left - w) / 2 + w, icon_top + w},
         {left, title_top, right, title_top + line}},
        {2, false, {right - w, icon_top, right, icon_top + w}, {left, title_top, right - w - 5, title_top + line}},
        {7, false, {0, icon_top, 0, icon_top + w}, {left, title_top, right, title_top + line}},
        // A hidden icon is left where it was and gives the title the whole width.
        {0, true, {0, icon_top, 0, icon_top + w}, {left, title_top, right, title_top + line}},
    };
    for (const auto& c : cases) {
      header.m_nIconAlignment = c.alignment;
      header.m_bIconHidden = c.icon_hidden;
      header.UpdateLayout();
      EXPECT_TRUE(same(where(header.m_icon), c.icon)) << dpi << " alignment " << c.alignment << " " << describe(where(header.m_icon));
      EXPECT_TRUE(same(where(header.m_title), c.title)) << dpi << " alignment " << c.alignment << " " << describe(where(header.m_title));
    }
    // A hidden title stays where it was.
    header.m_bIconHidden = false;
    // With the icon shown at alignment 0, a title that was laid out would start w + 5 further
    // right. Finding it at left proves that the layout skipped it.
    header.m_bTitleHidden = true;
    header.m_nIconAlignment = 0;
    header.UpdateLayout();
    EXPECT_TRUE(same(where(header.m_title), (RECT{left, title_top, right, title_top + line})));
    EXPECT_EQ(header.m_title.m_nHeight, 25);

    // The title in its colour on the white band.
    header.m_bTitleHidden = false;
    header.UpdateLayout();
    win::ui::rendering picture;
    ASSERT_TRUE(win::ui::render_window_pixels(header, picture));
    int title_pixels = 0;
    // The mask drops the top byte, so only the colour is compared. Smoothed edges differ from it,
    // hence a count above 0 and not an exact number.
    for (auto p : picture.pixels) title_pixels += (p & 0x00FFFFFF) == 0x535353;
    EXPECT_GT(title_pixels, 0) << dpi;
    // The index is pixel (2, 2), which lies in the margin where neither icon nor title is drawn.
    EXPECT_EQ(picture.pixels[static_cast<std::size_t>(2 * picture.width + 2)] & 0x00FFFFFF, 0x00FFFFFFu) << dpi;
    header.DestroyWindow();
    dialog.DestroyWindow();
  }
}

TEST_F(Panes, DetailsFillColumnsOfFixedRowCountsWhileTheyFit) {
  open();
  // The widths sit on both sides of the limits. 300 holds two columns of 150 and so all 12 items,
  // 299 has room only for the first column of 9, and 149 is too narrow for even one.
  const struct {
    int inset_width;
    int placed;
  } cases[] = {{300, 12}, {299, 9}, {150, 9}, {149, 0}};
  for (const auto& c : cases) {
    Common::UI::CDetailsPane pane;
    // The 18 extra pixels are the inset of 9 on the left and on the right.
    make_details(pane, c.inset_width + 18, 200);
    for (int i = 0; i < 12; ++i) pane.AddItem((L"value " + std::to_wstring(i)).c_str(), (L"Label " + std::to_wstring(i)).c_str());
    pane.RebuildTooltips();
    int placed = 0;
    for (int i = 0; i < 12; ++i) {
      const auto& item = *pane.m_items[static_cast<std::size_t>(i)];
      ASSERT_TRUE(item.m_pLabel && item.m_pValue) << i;
      // Items without room stay in m_items with their controls hidden, so they are skipped here
      // and only the visible ones are counted.
      if (!IsWindowVisible(item.m_pValue->m_hWnd)) continue;
      ++placed;
      // A column takes 9 rows of 19 pixels. At width 300, item 10 is in column 1, row 1, and so
      // starts at x = 159 and y = 28.
      const int column = i / 9, row = i % 9, x = 9 + column * (c.inset_width / 2);
      EXPECT_TRUE(same(where(item.m_pLabel->m_hWnd), (RECT{x, 9 + row * 19, x + 70, 9 + row * 19 + 15})))
          << c.inset_width << " item " << i << " " << describe(where(item.m_pLabel->m_hWnd));
      EXPECT_EQ(where(item.m_pValue->m_hWnd).left, x + 74) << c.inset_width << " item " << i;
      // With a single column the value runs to the end of the inset: at 299 the right edge is 9 +
      // 299 = 308, not half of that.
      EXPECT_EQ(where(item.m_pValue->m_hWnd).right, x + c.inset_width / (c.inset_width >= 300 ? 2 : 1))
          << c.inset_width << " item " << i;
    }
    EXPECT_EQ(placed, c.placed) << c.inset_width;
    // Twelve items with a label and a value each give 24 tools, also at the widths where some or
    // all of them are hidden.
    EXPECT_EQ(SendMessageW(pane.m_hTooltip, TTM_GETTOOLCOUNT, 0, 0), 24) << "a tool per control";
    EXPECT_EQ(pane.m_items[0]->m_pLabel->GetStyle() & 3, SS_RIGHT);
    // The item was added as "Label 0"; the colon comes from the pane.
    EXPECT_EQ(driver::text(pane.m_items[0]->m_pLabel->m_hWnd), L"Label 0:");
    EXPECT_EQ(pane.m_items[0]->m_pValue->m_clrText, 0x00505050u);
    EXPECT_EQ(pane.m_items[0]->m_pLabel->m_clrText, 0u);
    pane.DestroyWindow();
  }
}

TEST_F(Panes, TwoLineItemsTakeTheirHeightAndKeepTheColumnsCount) {
  open();
  Common::UI::CDetailsPane pane;
  make_details(pane, 318, 200);
  pane.AddItem(L"one", L"A");
  pane.AddValueItem(L"two lines of text", L"B");
  pane.AddItem(L"three", L"C");
  // These seven bring the total to ten, one more than a column holds. They are two-line items of
  // 30 plus a gap of 4, so the ninth item starts at 81 + 5 × 34 = 251, below the pane's height of
  // 200.
  for (int i = 0; i < 7; ++i) pane.AddValueItem(L"more", L"D");
  pane.RebuildTooltips();
  auto value = [&](int i) { return where(pane.m_items[static_cast<std::size_t>(i)]->m_pValue->m_hWnd); };
  EXPECT_EQ(value(0).top, 9);
  EXPECT_EQ(value(1).top, 28);
  EXPECT_EQ(value(1).bottom - value(1).top, 30);
  EXPECT_TRUE(pane.m_items[1]->m_pValue->GetStyle() & 0x2000);
  EXPECT_FALSE(pane.m_items[0]->m_pValue->GetStyle() & 0x2000);
  // The next item follows the real height of the one before it: 28 + 30 + 4 = 62, not the 47 that
  // rows of 19 would give.
  EXPECT_EQ(value(2).top, 28 + 30 + 4);
  // The ninth item lies below the pane, still in the first column; the tenth starts the second.
  EXPECT_GT(value(8).top, 200);
  EXPECT_EQ(value(8).left, 9 + 74);
  EXPECT_EQ(value(9).left, 9 + 150 + 74);
  EXPECT_EQ(value(9).top, 9);
  pane.DestroyWindow();
}

TEST_F(Panes, LinkItemsFollowTheirValueOrTheLabelAndTheirClicksReachTheDialog) {
  open();
  Common::UI::CDetailsPane pane;
  make_details(pane, 318, 200);
  // An empty value creates no value control, and the link takes over its place up to the right
  // edge of the column.
  pane.AddLinkItem(L"Folder", L"", L"open", 3001);
  pane.AddLinkItem(L"Owner", L"me", L"change", 3002);
  pane.AddHeader(L"Transfers");
  pane.RebuildTooltips();
  ui_test::pump();
  const Item& bare = *pane.m_items[0];
  EXPECT_EQ(bare.m_pValue, nullptr);
  ASSERT_NE(bare.m_pLink, nullptr);
  EXPECT_TRUE(same(where(bare.m_pLink->m_hWnd), (RECT{9 + 74, 9, 309, 24}))) << describe(where(bare.m_pLink->m_hWnd));
  EXPECT_EQ(GetDlgCtrlID(bare.m_pLink->m_hWnd), 3001);
  // A static control without SS_NOTIFY sends no click notification to its parent.
  EXPECT_TRUE(bare.m_pLink->GetStyle() & SS_NOTIFY);

  const Item& with_value = *pane.m_items[1];
  ASSERT_NE(with_value.m_pValue, nullptr);
  const RECT v = where(with_value.m_pValue->m_hWnd);
  EXPECT_EQ(v.left, 9 + 74);
  EXPECT_GT(v.right, v.left);
  EXPECT_FALSE(with_value.m_pValue->GetStyle() & 0x4000) << "no ellipsis beside a link";
  // The link begins 4 pixels after the value, so the value may not fill the rest of the column
  // here as it does in a plain item.
  EXPECT_EQ(where(with_value.m_pLink->m_hWnd).left, v.right + 4);

  const Item& title = *pane.m_items[2];
  EXPECT_EQ(title.m_pLabel, nullptr);
  // The third row starts at 9 + 2 × 19 = 47. A header has no label, so its text begins at the
  // column's left edge.
  EXPECT_TRUE(same(where(title.m_pValue->m_hWnd), (RECT{9, 47, 309, 62}))) << describe(where(title.m_pValue->m_hWnd));

  // Commands that arrived while the pane was built must not count as the click.
  dialog.commands.clear();
  driver::click_at(bare.m_pLink->m_hWnd, POINT{3, 7});
  ui_test::pump();
  ASSERT_EQ(dialog.commands.size(), 1u);
  EXPECT_EQ(dialog.commands[0].id, 3001);
  // The link is a child of the pane and not of the dialog, so the command must be passed on with
  // the link's handle still in it.
  EXPECT_EQ(dialog.commands[0].control, bare.m_pLink->m_hWnd);
  pane.DestroyWindow();
}

TEST_F(Panes, ACutValueShowsAnEllipsisAndItsWholeTextAsATooltip) {
  // Time moves only through advance, which lets the tooltip delay pass without waiting.
  win::manual_tick_clock clock(10000);
  open();
  Common::UI::CDetailsPane pane;
  make_details(pane, 318, 200);
  const std::wstring long_text = L"C:\\Users\\someone\\Documents\\Quillmere\\Projects\\A very long folder name";
  pane.AddItem(long_text.c_str(), L"Path");
  pane.AddItem(L"12 MB", L"Size");
  // A command's own tip shows over it whatever its width; a command without one follows the rule.
  pane.AddLinkItem(nullptr, nullptr, L"Delete", 3003, L"Delete this version");
  pane.AddLinkItem(nullptr, nullptr, L"Download", 3004);
  pane.RebuildTooltips();
  ui_test::pump();
  HWND cut = pane.m_items[0]->m_pValue->m_hWnd, fits = pane.m_items[1]->m_pValue->m_hWnd;
  HWND with_tip = pane.m_items[2]->m_pLink->m_hWnd, without_tip = pane.m_items[3]->m_pLink->m_hWnd;
  {
    win::ui::drawing_recorder recorder(cut);
    // Invalidating and updating makes the control paint at once, while the recorder is attached to
    // it.
    InvalidateRect(cut, nullptr, TRUE);
    UpdateWindow(cut);
    const auto texts = calls_of(recorder.calls(), L"DrawTextW");
    ASSERT_FALSE(texts.empty());
    EXPECT_TRUE(texts.back().format & DT_END_ELLIPSIS);
  }
  const struct {
    HWND control;
    std::wstring tip;
  } cases[] = {{cut, long_text}, {fits, L""}, {with_tip, L"Delete this version"}, {without_tip, L""}};
  for (const auto& c : cases) {
    driver::move_to(c.control, POINT{10, 5});
    ui_test::pump();
    // The move must be processed before the clock advances, and the pump after it lets the timer
    // that has come due show the tip.
    clock.advance(500);
    ui_test::pump();
    EXPECT_EQ(driver::tooltip_text(c.control), c.tip);
    // The point lies outside the pane, which ends at x = 318, so the next control starts from a
    // fresh hover.
    driver::move_to(dialog, POINT{600, 400});
    ui_test::pump();
  }
  EXPECT_EQ(pane.RemoveAllItems(), S_OK);
  EXPECT_EQ(SendMessageW(pane.m_hTooltip, TTM_GETTOOLCOUNT, 0, 0), 0);
  EXPECT_TRUE(pane.m_items.empty());
  // The handle was saved before the removal, because the item that held it no longer exists.
  EXPECT_FALSE(IsWindow(cut));
  EXPECT_EQ(GetWindow(pane, GW_CHILD), nullptr);
  pane.DestroyWindow();
}

TEST_F(Panes, AddTooltipNeedsTheTooltipWindow) {
  open();
  Common::UI::CDetailsPane pane;
  make_details(pane, 318, 200);
  EXPECT_EQ(pane.AddTooltip(dialog), E_FAIL) << "before the first rebuild";
  pane.RebuildTooltips();
  int count = -1;
  EXPECT_EQ(pane.AddTooltip(dialog, &count), S_OK);
  // The pane holds no items, so the dialog is its only tool. The start value of -1 would show a
  // count that was never written.
  EXPECT_EQ(count, 1);
  DestroyWindow(pane.m_hTooltip);
  EXPECT_EQ(pane.AddTooltip(dialog), E_FAIL);
  pane.AddItem(L"x", L"y");
  // Without the tooltip window the tools cannot be removed and the call reports that, yet the
  // items are still dropped.
  EXPECT_EQ(pane.RemoveAllItems(), E_FAIL);
  EXPECT_TRUE(pane.m_items.empty());
  pane.DestroyWindow();
}

}  // namespace
