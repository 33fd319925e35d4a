// The tree list's header and cell values driven over a real list: proportional column widths at
// the first layout and after widening, the fixed height, the header check box click, the sort
// arrow's place themed and classic, and cell texts and measured widths by kind.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/ui/gdi/gdi.h"
#include "platform/ui/theme/theme.h"
#include "tray/treelist/tests/tree_list_test_support.h"

namespace {

using namespace tree_list_test;

// Adds nothing to the shared fixture; the tests here choose their own window sizes and columns.
struct HeaderTest : TreeListFixture {};

int column_width(HWND list, int column) {
  return static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
}

TEST_F(HeaderTest, PercentColumnsShareTheFreeWidthThenGrowByTheirShare) {
  make_list(700, 200);
  // A negative width is a percentage of the free width, a positive one is pixels. The three shares
  // add up to 100.
  const int widths[] = {-40, 180, -30, 68, -30, 68, 50};
  for (int i = 0; i < 7; ++i) ASSERT_EQ(tree.InsertColumn(i, L"C", widths[i]), i);
  ASSERT_EQ(tree.header.columns.size(), 7u);
  EXPECT_EQ(tree.header.columns[0].percent, 40);
  EXPECT_EQ(tree.header.columns[1].percent, 0);
  MoveWindow(list, 0, 0, 900, 200, TRUE);
  RECT client{};
  GetClientRect(list, &client);
  // The fixed columns take 366 pixels and room is kept for a vertical scroll bar. With a client
  // width of 900 and a 17 pixel scroll bar, 517 remain: 40 percent gives 206 and 30 percent gives
  // 155, rounded down.
  const int free_width = client.right - (180 + 68 + 68 + 50) - GetSystemMetrics(SM_CXVSCROLL);
  const struct {
    int column, percent;
  } shares[] = {{0, 40}, {2, 30}, {4, 30}};
  for (const auto& s : shares) EXPECT_EQ(column_width(list, s.column), free_width * s.percent / 100) << s.column;
  EXPECT_EQ(column_width(list, 1), 180);
  // The window grows by 100 pixels, so a column's gain in pixels equals its percentage: 206
  // becomes 246. The fixed columns keep their width.
  MoveWindow(list, 0, 0, 1000, 200, TRUE);
  for (const auto& s : shares)
    EXPECT_EQ(column_width(list, s.column), free_width * s.percent / 100 + s.percent) << s.column;
  EXPECT_EQ(column_width(list, 6), 50);
}

TEST_F(HeaderTest, RecordsFollowDeletedItems) {
  make_list();
  tree.InsertColumn(0, L"A", -50);
  tree.InsertColumn(1, L"B", 80);
  tree.InsertColumn(2, L"C", -50);
  // When the middle column goes, the record of column C has to move to index 1 with it. A stale
  // record there would show B's 0 percent.
  ASSERT_TRUE(SendMessageW(list, LVM_DELETECOLUMN, 1, 0));
  ASSERT_EQ(tree.header.columns.size(), 2u);
  EXPECT_EQ(tree.header.columns[1].percent, 50);
}

TEST_F(HeaderTest, HeightIsTwentyThreeWhateverTheFont) {
  make_list();
  standard_columns();
  for (int height : {-8, -11, -40}) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    wcscpy(lf.lfFaceName, L"Tahoma");
    HFONT font = CreateFontIndirectW(&lf);
    SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    RECT area{0, 0, 300, 300};
    // HDM_LAYOUT asks the header where it wants to be inside area. The header answers with its
    // height in position and moves area.top down to leave the rest to the rows.
    WINDOWPOS position{};
    HDLAYOUT layout{&area, &position};
    SendMessageW(header_window, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&layout));
    EXPECT_EQ(position.cy, 23) << height;
    EXPECT_EQ(area.top, 23) << height;
    // The font is taken out of use before it is deleted, since a window must not be left with a
    // deleted font.
    SendMessageW(list, WM_SETFONT, 0, FALSE);
    DeleteObject(font);
  }
  // The layout answers above are just replies to a message; this checks the height the window
  // really has.
  RECT r{};
  GetWindowRect(header_window, &r);
  EXPECT_EQ(r.bottom - r.top, 23);
}

TEST_F(HeaderTest, CheckBoxClickChecksAllWithoutPressOrSort) {
  make_list();
  standard_columns();
  tree.header.columns[0].header_check_box = 1;
  auto a = row(L"Alpha"), b = row(L"Beta");
  tree.InsertItem(nullptr, a);
  tree.InsertItem(nullptr, b);
  refresh();
  RECT item{};
  SendMessageW(header_window, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
  // 10 pixels into the item hits the check box.
  qm_testing::ui::click_at(header_window, POINT{item.left + 10, (item.bottom - item.top) / 2});
  ui_test::pump();
  EXPECT_TRUE(a->checked && b->checked);
  EXPECT_EQ(tree.header.columns[0].check_state, 1);
  // A click on the box has to end there: no column is sorted, no item stays pressed, and one
  // summary goes to the parent.
  EXPECT_EQ(tree.sort_column, -1);
  EXPECT_EQ(tree.header.pressed_item, -1);
  EXPECT_EQ(parent_messages(WM_TREELIST_CHECK_SUMMARY), std::vector<WPARAM>{1});
  // A click beside the box is an ordinary header click: it sorts.
  qm_testing::ui::click_at(header_window, POINT{item.left + 60, (item.bottom - item.top) / 2});
  ui_test::pump();
  EXPECT_EQ(tree.sort_column, 0);
  EXPECT_TRUE(a->checked && b->checked);
}

// Where the sort arrow goes: a strip at the top with the new themed arrows, else after the text.
// The pixels that differ between the item drawn with and without the mark are the arrow's.
TEST_F(HeaderTest, SortArrowPlaceThemedAndClassic) {
  make_list();
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // The bitmap is made from the screen's device context, because a fresh memory context holds a
  // monochrome bitmap and would yield one without colours.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 200, 23);
  HGDIOBJ old = SelectObject(dc, bitmap);
  SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(header_window, WM_GETFONT, 0, 0)));
  const RECT rect{0, 0, 200, 23};
  wchar_t text[] = L"Name";
  // Both drawings go to the same bitmap with the same text, so the sort flag is the one thing that
  // differs between the two sets of pixels.
  auto draw = [&](int format) {
    HDITEMW item{};
    item.fmt = format;
    item.pszText = text;
    tree.header.DrawItem(dc, rect, item, 0, 0, 0);
    return win::ui::bitmap_pixels(bitmap);
  };
  SIZE extent{};
  GetTextExtentPoint32W(dc, text, 4, &extent);
  for (bool themed : {true, false}) {
    win::ui::set_themes_enabled(themed);
    const auto plain = draw(HDF_STRING), marked = draw(HDF_STRING | HDF_SORTUP);
    ASSERT_EQ(plain.size(), marked.size());
    // Starts inside out, so the first differing pixel sets all four sides. One at x 60, y 9 gives
    // 60, 9, 61, 10, as right and bottom are exclusive. With no difference right stays below left
    // and the check after the loops fails.
    RECT changed{200, 23, -1, -1};
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 200; ++x)
        if (plain[static_cast<size_t>(y * 200 + x)] != marked[static_cast<size_t>(y * 200 + x)]) {
          changed.left = std::min<LONG>(changed.left, x);
          changed.top = std::min<LONG>(changed.top, y);
          changed.right = std::max<LONG>(changed.right, x + 1);
          changed.bottom = std::max<LONG>(changed.bottom, y + 1);
        }
    ASSERT_GT(changed.right, changed.left) << themed;
    // Themed, the arrow keeps to the top 6 pixel rows. Classic, it starts no earlier than the end
    // of the text, which begins at 5, and stays within the next 20 pixels.
    if (themed) {
      EXPECT_LE(changed.bottom, 6);
    } else {
      EXPECT_GE(changed.left, 5 + extent.cx);
      EXPECT_LE(changed.right, 5 + extent.cx + 20);
      EXPECT_GE(changed.top, 6);
    }
  }
  win::ui::set_themes_enabled(true);
  // The bitmap has to leave the device context first; one that is still selected can't be deleted.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
}

TEST_F(HeaderTest, TextIsMeasuredWholeThenFittedBesideBoxAndArrow) {
  make_list();
  win::ui::set_themes_enabled(false);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 300, 23);
  HGDIOBJ old = SelectObject(dc, bitmap);
  SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(header_window, WM_GETFONT, 0, 0)));
  wchar_t text[] = L"Transferred";
  SIZE extent{};
  GetTextExtentPoint32W(dc, text, 11, &extent);
  const int t = extent.cx;
  // With a text 60 pixels wide: centred gives 5 + 135 / 2 = 72 to 132, right gives 135 to 195, and
  // beside the 20 pixel arrow 115 to 175. In an item of width 60 the text is cut to 5 to 40. At
  // width 24 the arrow leaves 4 pixels, less than the left margin, so nothing is drawn.
  const struct {
    const char* name;
    int format, width, check_box;
    int left, right;  // of the drawn text; 0, 0 when none is drawn
  } cases[] = {
      {"left", HDF_STRING, 200, 0, 5, 5 + t},
      {"after a check box", HDF_STRING, 200, 1, 24, 24 + t},
      {"centred", HDF_STRING | HDF_CENTER, 200, 0, 5 + (200 - t - 5) / 2, 5 + (200 - t - 5) / 2 + t},
      {"right", HDF_STRING | HDF_RIGHT, 200, 0, 200 - t - 5, 200 - 5},
      {"right beside the arrow", HDF_STRING | HDF_RIGHT | HDF_SORTDOWN, 200, 0, 200 - 20 - t - 5, 200 - 20 - 5},
      {"cut to the room left by the arrow", HDF_STRING | HDF_SORTUP, t, 0, 5, t - 20},
      {"no room at all", HDF_STRING | HDF_SORTUP, 24, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HDITEMW item{};
    item.fmt = c.format;
    item.pszText = text;
    win::ui::drawing_recorder recorder(dc);
    tree.header.DrawItem(dc, RECT{0, 0, c.width, 23}, item, 0, c.check_box, 0);
    std::vector<RECT> drawn;
    for (const auto& call : recorder.calls())
      if (call.function == L"DrawTextW") drawn.push_back(call.rect);
    // A right edge of 0 marks the case without any text call; the position checks below would have
    // no rectangle to look at.
    if (c.right == 0) {
      EXPECT_TRUE(drawn.empty());
      continue;
    }
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].left, c.left);
    EXPECT_EQ(drawn[0].right, c.right);
  }
  win::ui::set_themes_enabled(true);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
}

// The column decides which of the values matter: bytes for 1, position, maximum and progress_text
// for 2, number and decimals for 3. A null text means that any text but an empty one will do.
struct CellCase {
  const wchar_t* label;
  int column;
  unsigned long long bytes;
  int position, maximum;
  const wchar_t* progress_text;
  double number;
  unsigned decimals;
  const wchar_t* text;
};

TEST_F(HeaderTest, CellTextsAndMeasuredWidthsByKind) {
  make_list();
  const CellCase cases[] = {
      {L"size zero", 1, 0, 0, 0, L"", 0, 2, L""},
      {L"size", 1, 2048, 0, 0, L"", 0, 2, nullptr},
      {L"range 0-0", 2, 0, 0, 0, L"Waiting", 0, 2, L"0/0"},
      {L"progress", 2, 0, 3, 7, L"", 0, 2, L"3/7"},
      {L"three decimals", 3, 0, 0, 0, L"", 2.5, 3, L"2.500"},
      {L"no decimals", 3, 0, 0, 0, L"", 2.5, 0, L"2"},
  };
  HDC screen = GetDC(list);
  HDC dc = CreateCompatibleDC(screen);
  for (const auto& c : cases) {
    // The item gets all values, including those that its case's column doesn't show.
    auto item = row(L"x", c.bytes);
    item->position = c.position;
    item->maximum = c.maximum;
    item->progress_text = c.progress_text;
    item->number = c.number;
    item->decimals = c.decimals;
    const std::wstring text = item->GetText(c.column).GetString();
    if (c.text) EXPECT_EQ(text, c.text) << c.label;
    else EXPECT_FALSE(text.empty()) << c.label;
    // Starts at -1, so a measurement that was never written can't match.
    int width = -1;
    item->DrawCell(dc, RECT{0, 0, 100, 19}, c.column, 0, &width);
    SIZE extent{};
    if (c.column == 2) {
      // The width of a progress cell comes from its own text, not from the 3/7 that GetText
      // returns. Without such a text the bar counts as 100 pixels, 110 in all with the margin.
      const std::wstring bar_text = c.progress_text;
      GetTextExtentPoint32W(dc, bar_text.c_str(), static_cast<int>(bar_text.size()), &extent);
      EXPECT_EQ(width, 10 + (bar_text.empty() ? 100 : extent.cx + 5)) << c.label;
    } else {
      GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
      // A size of zero has an empty text and so measures just the 10 pixels of margin.
      EXPECT_EQ(width, 10 + extent.cx) << c.label;
    }
  }
  DeleteDC(dc);
  ReleaseDC(list, screen);
}

TEST_F(HeaderTest, EmptyRangeFillsNoBarAndShowsOnlyItsText) {
  make_list();
  win::ui::set_themes_enabled(false);
  auto item = row(L"x");
  item->progress_text = L"Waiting";
  HDC screen = GetDC(list);
  HDC dc = CreateCompatibleDC(screen);
  win::ui::drawing_recorder recorder(dc);
  item->DrawCell(dc, RECT{0, 0, 120, 19}, 2, 0, nullptr);
  int bars = 0;
  std::wstring drawn;
  for (const auto& call : recorder.calls()) {
    // The bar is told from other fills by its corner at 1, 1, just inside the cell's edge.
    if (call.function == L"FillRect" && call.rect.left == 1 && call.rect.top == 1) ++bars;
    // Texts are joined, so a second one, such as 0/0, would show up in the comparison.
    if (call.function == L"DrawTextW" && !(call.format & DT_CALCRECT)) drawn += call.text;
  }
  EXPECT_EQ(bars, 0);
  EXPECT_EQ(drawn, L"Waiting");
  item->maximum = 4;
  item->position = 2;
  // Without this the calls of the first drawing would be searched again.
  recorder.clear();
  item->DrawCell(dc, RECT{0, 0, 120, 19}, 2, 0, nullptr);
  RECT bar{};
  for (const auto& call : recorder.calls())
    if (call.function == L"FillRect" && call.rect.left == 1 && call.rect.top == 1) bar = call.rect;
  // A cell 120 wide leaves 118 inside its edges; position 2 of 4 fills half, 59, so the bar ends
  // at 60.
  EXPECT_EQ(bar.right, 1 + 118 / 2);
  win::ui::set_themes_enabled(true);
  DeleteDC(dc);
  ReleaseDC(list, screen);
}

TEST_F(HeaderTest, CompareUsesTextsCaseInsensitivelySizesIncluded) {
  auto small = row(L"apple", 900), large = row(L"Apple", 2 * 1024);
  EXPECT_EQ(small->Compare(large, 0), 0);
  // Sizes are compared by their formatted texts and not by their byte counts, so the result must
  // equal a case-insensitive comparison of what the cells show.
  EXPECT_EQ(small->Compare(large, 1),
            _wcsicmp(small->GetText(1).GetString(), large->GetText(1).GetString()));
}

TEST_F(HeaderTest, FactoryRefusesNullHolderAndUnknownKinds) {
  std::unique_ptr<FieldDataBase> value;
  // The last argument receives the new object; without it the call fails although kind 1 is known.
  EXPECT_EQ(CreateFieldData(nullptr, 1, 0, nullptr), E_POINTER);
  EXPECT_EQ(CreateFieldData(nullptr, 6, 0, &value), E_INVALIDARG);
  // Kinds run from 1 to 5, which makes 6 above the first one refused. The same holder is reused,
  // so a new value replaces the one before it.
  for (int kind = 1; kind <= 5; ++kind) {
    ASSERT_EQ(CreateFieldData(nullptr, kind, 0, &value), S_OK);
    EXPECT_EQ(value->kind, kind);
  }
}

}  // namespace
