// The tree list driven as a user: the empty-list painting, double clicks that expand with the focus
// kept, Ctrl, Shift and Ctrl+Shift check marks, child check boxes, the header check, the filter,
// sorting with pinned items, divider double clicks, timers, Shift+wheel, keys to the parent, and
// rows removed from another thread while the list repaints.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/ui/gdi/gdi.h"
#include "platform/ui/theme/theme.h"
#include "tray/treelist/tests/tree_list_test_support.h"

namespace {

using namespace tree_list_test;
namespace driver = qm_testing::ui;

// Holds four top-level rows in the order Alpha, Bravo, Charlie, Delta. four_rows builds a new list
// and new row objects, so a test that loops over cases destroys the window at the end of a pass
// and starts the next one without marks, focus or sorting.
struct TreeListTest : TreeListFixture {
  boost::shared_ptr<test_row> a, b, c, d;
  void four_rows() {
    make_list();
    standard_columns();
    a = row(L"Alpha");
    b = row(L"Bravo");
    c = row(L"Charlie");
    d = row(L"Delta");
    for (auto& r : {a, b, c, d}) tree.InsertItem(nullptr, r);
    refresh();
    driver::focus(list);
    ui_test::pump();
  }
  // Goes by the row objects, not by their place on screen, so the order of the result stays the
  // same after sorting, filtering or expanding.
  std::vector<int> marks() { return {a->checked, b->checked, c->checked, d->checked}; }
};

TEST_F(TreeListTest, EmptyListPaintsGreyTextTenPixelsBelowTheHeader) {
  for (const wchar_t* text : {L"No tasks yet", L""}) {
    make_list();
    standard_columns();
    tree.SetEmptyText(text);
    refresh();
    // The recorder starts after the refresh. UpdateWindow then paints before it returns, so the
    // recorded calls are complete when they are read.
    win::ui::drawing_recorder recorder(list);
    InvalidateRect(list, nullptr, TRUE);
    UpdateWindow(list);
    // The header's rectangle is in screen coordinates, while the text's is in the list's client
    // area; the bottom edge is converted before the 10 pixels are added.
    RECT header_rect{};
    GetWindowRect(header_window, &header_rect);
    POINT bottom{0, header_rect.bottom};
    ScreenToClient(list, &bottom);
    std::vector<win::ui::drawing_call> texts;
    for (const auto& call : recorder.calls())
      if (call.function == L"DrawTextW" && call.window == list) texts.push_back(call);
    if (*text) {
      ASSERT_FALSE(texts.empty());
      EXPECT_EQ(texts.back().text, text);
      EXPECT_EQ(texts.back().rect.top, bottom.y + 10);
      EXPECT_EQ(texts.back().format, static_cast<UINT>(DT_CENTER | DT_NOPREFIX));
      EXPECT_EQ(texts.back().text_color, GetSysColor(COLOR_GRAYTEXT));
    } else {
      // An empty string must cause no text call at all, not a call with empty text.
      EXPECT_TRUE(texts.empty());
    }
    DestroyWindow(list);
    list = nullptr;
  }
}

TEST_F(TreeListTest, DoubleClickExpandsOnlyParentsAndKeepsTheFocusedItem) {
  make_list();
  standard_columns();
  auto parent = row(L"Parent"), lone = row(L"Lone"), kid = row(L"Kid");
  tree.InsertItem(nullptr, parent);
  tree.InsertItem(nullptr, lone);
  tree.InsertChildItem(parent, nullptr, kid);
  refresh();
  ASSERT_EQ(tree.rows.size(), 2u);
  // x 80 is right of the check box and the expand glyph, so the click lands on the row itself and
  // moves the focus.
  driver::click_at(list, in_row(1, 80));
  ui_test::pump();
  ASSERT_EQ(tree.GetFocusedItem(), lone);
  // Lone has no children, so the double click has nothing to expand and the count stays at 2.
  driver::double_click_at(list, in_row(1, 80));
  ui_test::pump();
  EXPECT_EQ(tree.rows.size(), 2u);
  driver::double_click_at(list, in_row(0, 80));
  ui_test::pump();
  // Kid takes row 1 below its parent, which pushes Lone from row 1 to row 2; the next click
  // therefore goes to row 2.
  ASSERT_EQ(tree.rows.size(), 3u);
  EXPECT_EQ(tree.GetItemAt(1), kid);
  // The focus moved with its item, then went away when the item was filtered out.
  driver::click_at(list, in_row(2, 80));
  ui_test::pump();
  ASSERT_EQ(tree.GetFocusedItem(), lone);
  // Collapsing brings Lone back from row 2 to row 1. A focus kept as a row number would now point
  // past the last row, so it has to follow the item.
  parent->expanded = 0;
  refresh();
  EXPECT_EQ(tree.GetFocusedRow(), 1);
  EXPECT_EQ(tree.GetFocusedItem(), lone);
  lone->shown = false;
  tree.SetHideFiltered(TRUE);
  ui_test::pump();
  EXPECT_EQ(tree.GetFocusedRow(), -1);
}

TEST_F(TreeListTest, ExpandGlyphClickFlipsExpansion) {
  make_list();
  standard_columns();
  auto parent = row(L"Parent");
  tree.InsertItem(nullptr, parent);
  tree.InsertChildItem(parent, nullptr, row(L"Kid"));
  refresh();
  // x 31 is the middle of the glyph, which comes after the check box on a top-level row. One
  // single click is enough here, unlike on the rest of the row.
  driver::click_at(list, in_row(0, 21 + 10));
  ui_test::pump();
  EXPECT_EQ(parent->expanded, 1);
  EXPECT_EQ(tree.rows.size(), 2u);
}

struct MarkCase {
  const char* label;
  // Row -1 stands for a click in the empty area below the rows.
  std::vector<std::pair<int, WPARAM>> clicks;  // row and the keys held (MK_CONTROL, MK_SHIFT)
  std::vector<int> marks;
};

TEST_F(TreeListTest, CtrlShiftAndEmptyAreaClicks) {
  // The clicks build on each other. In the last range case, row 0 is marked, Ctrl adds row 3, and
  // Ctrl+Shift on row 1 adds 1 to 3 while row 0 stays, so all four end up marked. With Shift alone
  // the range replaces the earlier marks.
  const MarkCase cases[] = {
      {"plain", {{1, 0}}, {0, 1, 0, 0}},
      {"plain then plain", {{1, 0}, {3, 0}}, {0, 0, 0, 1}},
      {"ctrl adds", {{1, 0}, {3, MK_CONTROL}}, {0, 1, 0, 1}},
      {"ctrl toggles off", {{0, 0}, {2, MK_SHIFT}, {1, MK_CONTROL}}, {1, 0, 1, 0}},
      {"shift range", {{1, 0}, {3, MK_SHIFT}}, {0, 1, 1, 1}},
      {"shift range upwards", {{2, 0}, {0, MK_SHIFT}}, {1, 1, 1, 0}},
      {"shift clears others", {{0, 0}, {3, MK_CONTROL}, {2, 0}, {1, MK_SHIFT}}, {0, 1, 1, 0}},
      {"ctrl+shift adds range", {{0, 0}, {3, MK_CONTROL}, {1, MK_CONTROL | MK_SHIFT}}, {1, 1, 1, 1}},
      {"empty area clears", {{1, 0}, {3, MK_CONTROL}, {-1, 0}}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    four_rows();
    for (const auto& [r, keys] : c.clicks) {
      // The keys are set both as key state and as flags of the click, so the list sees the same
      // keys whichever of the two it reads. They are released after the pump, when the click has
      // been handled.
      if (keys & MK_CONTROL) hold(VK_CONTROL, true);
      if (keys & MK_SHIFT) hold(VK_SHIFT, true);
      const POINT at = r < 0 ? POINT{100, 280} : in_row(r, 80);
      driver::click_with_keys(list, at, keys);
      ui_test::pump();
      if (keys & MK_SHIFT) hold(VK_SHIFT, false);
      if (keys & MK_CONTROL) hold(VK_CONTROL, false);
    }
    EXPECT_EQ(marks(), c.marks) << c.label;
    // The handle is cleared with the window, so nothing uses the destroyed one before the next
    // pass makes its own.
    DestroyWindow(list);
    list = nullptr;
  }
}

TEST_F(TreeListTest, CheckBoxClickTogglesTopLevelRowsOnly) {
  four_rows();
  auto kid = row(L"Kid");
  tree.InsertChildItem(a, nullptr, kid);
  // With Alpha expanded the rows are Alpha 0, Kid 1, Bravo 2, Charlie 3 and Delta 4, which is why
  // Bravo's box is clicked in row 2.
  a->expanded = 1;
  refresh();
  driver::click_at(list, in_row(2, 10));  // Bravo's box
  ui_test::pump();
  driver::click_at(list, in_row(3, 10));  // Charlie's box
  ui_test::pump();
  // Two box clicks leave two marks: unlike a plain click on a row, a click on the box doesn't
  // clear the others.
  EXPECT_EQ(marks(), (std::vector<int>{0, 1, 1, 0}));
  // The child's box (at the same place, indented by a level) is a plain click on its row: the
  // other marks go and the row takes the only one.
  driver::click_at(list, in_row(1, 20 + 10));
  ui_test::pump();
  EXPECT_EQ(marks(), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(kid->checked, 1);
  EXPECT_EQ(tree.GetFocusedItem(), kid);
}

TEST_F(TreeListTest, HeaderCheckFromAllNoneAndSome) {
  struct Case {
    std::vector<int> before;
    std::vector<int> after;
    WPARAM summary;
  } cases[] = {
      {{1, 1, 1, 1}, {0, 0, 0, 0}, 0},
      {{0, 0, 0, 0}, {1, 1, 1, 1}, 1},
      {{0, 1, 0, 1}, {1, 1, 1, 1}, 1},
  };
  for (const auto& c : cases) {
    four_rows();
    tree.header.columns[0].header_check_box = 1;
    int i = 0;
    // The loop variable c hides the fixture's row of that name, hence this->c.
    for (auto& r : {a, b, this->c, d}) tree.SetItemChecked(r, c.before[static_cast<size_t>(i++)]);
    // Setting the start marks may send summaries too. The log is emptied here so that the check
    // below sees those of the click, of which exactly one is allowed.
    ui_test::clear_log();
    RECT item{};
    SendMessageW(header_window, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
    driver::click_at(header_window, POINT{item.left + 10, item.bottom / 2});
    ui_test::pump();
    EXPECT_EQ(marks(), c.after);
    EXPECT_EQ(parent_messages(WM_TREELIST_CHECK_SUMMARY), std::vector<WPARAM>{c.summary});
    DestroyWindow(list);
    list = nullptr;
  }
}

TEST_F(TreeListTest, NoCheckableRowsCountAsAllChecked) {
  four_rows();
  for (auto& r : {a, b, c, d}) r->check_box = false;
  // Rows without check boxes don't hold the header back, so it counts as checked; a list with no
  // rows at all gives 0.
  EXPECT_EQ(tree.UpdateHeaderCheck(), 1);
  EXPECT_EQ(tree.header.columns[0].check_state, 1);
  for (auto& r : {a, b, c, d}) tree.RemoveItem(r);
  EXPECT_EQ(tree.UpdateHeaderCheck(), 0);
}

TEST_F(TreeListTest, FilterHidesRowsAndKeepsThemUnchecked) {
  four_rows();
  b->shown = false;
  tree.SetHideFiltered(TRUE);
  ui_test::pump();
  ASSERT_EQ(tree.rows.size(), 3u);
  EXPECT_EQ(tree.GetItemIndex(b), -1);
  // Check-all passes over the hidden Bravo. Three marks remain, and GetCheckedItems agrees with
  // them.
  tree.SetAllChecked(TRUE);
  EXPECT_EQ(marks(), (std::vector<int>{1, 0, 1, 1}));
  std::list<CTreeListCtrl::ItemPtr> checked;
  tree.GetCheckedItems(checked);
  EXPECT_EQ(checked.size(), 3u);
}

TEST_F(TreeListTest, HeaderClicksSortAscendingThenDescendingPinnedFirst) {
  four_rows();
  auto kid1 = row(L"zz"), kid2 = row(L"aa");
  tree.InsertChildItem(b, nullptr, kid1);
  tree.InsertChildItem(b, nullptr, kid2);
  c->pinned = true;
  RECT item{};
  SendMessageW(header_window, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
  // 60 pixels into the item is beside the header's check box area, so the click sorts.
  const POINT at{item.left + 60, item.bottom / 2};
  auto order = [this] {
    std::vector<std::wstring> names;
    for (const auto& r : tree.rows) names.push_back(r->GetText(0).GetString());
    return names;
  };
  auto sort_flags = [this] {
    HDITEMW h{};
    h.mask = HDI_FORMAT;
    SendMessageW(header_window, HDM_GETITEMW, 0, reinterpret_cast<LPARAM>(&h));
    return h.fmt & (HDF_SORTUP | HDF_SORTDOWN);
  };
  driver::click_at(header_window, at);
  ui_test::pump();
  // Charlie is pinned and stays on top in both directions; the other three are what the sort turns
  // around.
  EXPECT_EQ(order(), (std::vector<std::wstring>{L"Charlie", L"Alpha", L"Bravo", L"Delta"}));
  EXPECT_EQ(sort_flags(), HDF_SORTUP);
  driver::click_at(header_window, at);
  ui_test::pump();
  EXPECT_EQ(order(), (std::vector<std::wstring>{L"Charlie", L"Delta", L"Bravo", L"Alpha"}));
  EXPECT_EQ(sort_flags(), HDF_SORTDOWN);
  // Children are ordered among themselves under their parent: in descending order zz comes before
  // aa. Bravo is collapsed, so this can't be read from the visible rows.
  EXPECT_EQ(b->children[0], kid1);
}

TEST_F(TreeListTest, DividerDoubleClickMeasuresRowsOnScreen) {
  four_rows();
  // The notification is sent to the list by hand, in the form the header uses to report a double
  // click on a divider, with iItem naming the column.
  NMHEADERW nm{};
  nm.hdr.hwndFrom = header_window;
  nm.hdr.code = HDN_DIVIDERDBLCLICKW;
  nm.iItem = 1;
  a->bytes = 123456789;
  SendMessageW(list, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
  // The text's width depends on the font, so the check is just that more than the fixed 10 pixels
  // was measured.
  EXPECT_GT(SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0), 10);
  nm.iItem = 0;
  SendMessageW(list, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
  HDC dc = GetDC(list);
  // The names must be measured in the list's own font, or the widths would not match what the list
  // computed.
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0)));
  int widest = 0;
  for (auto& r : {a, b, c, d}) {
    SIZE extent{};
    GetTextExtentPoint32W(dc, r->name.c_str(), static_cast<int>(r->name.size()), &extent);
    widest = std::max<int>(widest, extent.cx);
  }
  SelectObject(dc, old);
  ReleaseDC(list, dc);
  // The widest name plus 10, 20 and 21 pixels of fixed parts: a widest name of 40 pixels gives 91.
  EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0), 10 + widest + 20 + 21);
  // With no rows on screen the column gets 0.
  for (auto& r : {a, b, c, d}) tree.RemoveItem(r);
  refresh();
  SendMessageW(list, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
  EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0), 0);
}

TEST_F(TreeListTest, TimerOneAnimatesOtherTimersAreSwallowedShiftWheelToo) {
  four_rows();
  a->animates = true;
  ui_test::clear_log();
  SendMessageW(list, WM_TIMER, 1, 0);
  // Timer 1 asks the row for its next frame; timer 7 must not, so the count stays at 1.
  EXPECT_EQ(a->frames_asked, 1);
  SendMessageW(list, WM_TIMER, 7, 0);
  EXPECT_EQ(a->frames_asked, 1);
  // Enough rows to scroll, then a wheel notch with and without Shift.
  for (int i = 0; i < 40; ++i) tree.InsertItem(nullptr, row(L"More"));
  refresh();
  // The list is still at the top, so a top index of 0 shows that the notch with Shift did nothing.
  // The same notch without Shift then scrolls, which proves there was room to.
  driver::wheel(list, -1, MK_SHIFT);
  ui_test::pump();
  EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 0);
  driver::wheel(list, -1);
  ui_test::pump();
  EXPECT_GT(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 0);
}

TEST_F(TreeListTest, KeysReachTheParentAndSelectionIsReported) {
  four_rows();
  driver::click_at(list, in_row(2, 80));
  ui_test::pump();
  std::vector<std::pair<WPARAM, LPARAM>> selected;
  for (const auto& m : ui_test::messages({WM_TREELIST_ROW_SELECTED}))
    if (m.hwnd == top) selected.emplace_back(m.wParam, m.lParam);
  ASSERT_FALSE(selected.empty());
  // wParam 1 reports the row as selected and lParam is its index, here row 2. The last message
  // counts, since one click may report more than once.
  EXPECT_EQ(selected.back(), (std::pair<WPARAM, LPARAM>{1, 2}));
  ui_test::clear_log();
  for (BYTE key : {VK_RETURN, VK_DELETE, VK_APPS, VK_DOWN}) {
    driver::press(list, key);
    ui_test::pump();
  }
  // The down arrow is pressed too but is missing from the expected keys: it stays with the list.
  EXPECT_EQ(parent_messages(WM_KEYDOWN), (std::vector<WPARAM>{VK_RETURN, VK_DELETE, VK_APPS}));
  ui_test::clear_log();
  hold(VK_SHIFT, true);
  // Windows delivers F10 as a system key, so it arrives as WM_SYSKEYDOWN; the parent gets it as
  // the context-menu key.
  SendMessageW(list, WM_SYSKEYDOWN, VK_F10, 0);
  hold(VK_SHIFT, false);
  EXPECT_EQ(parent_messages(WM_KEYDOWN), std::vector<WPARAM>{VK_APPS});
}

TEST_F(TreeListTest, LinkCellShowsTheHandAndRunsTheFirstLink) {
  four_rows();
  // Static because the callbacks capture nothing and still have to write to it.
  static int ran = -1;
  TreeListLink first{}, second{};
  wcscpy(first.text, L"Open");
  wcscpy(second.text, L"Stop");
  first.callback = [](const boost::shared_ptr<CTreeListItemBase>&, int column, int index, INT_PTR) { ran = column * 10 + index; };
  second.callback = first.callback;
  a->links = {first, second};
  // The cell's text is made of the link texts, each followed by a space.
  EXPECT_EQ(a->GetText(4), ATL::CStringW(L"Open Stop "));
  RECT cell{};
  cell.top = 4;
  cell.left = LVIR_BOUNDS;
  SendMessageW(list, LVM_GETSUBITEMRECT, 0, reinterpret_cast<LPARAM>(&cell));
  driver::click_at(list, POINT{cell.left + 7, cell.top + 8});
  ui_test::pump();
  // Column 4 and link 0 give 4 * 10 + 0 = 40; the second link would give 41.
  EXPECT_EQ(ran, 40);
  EXPECT_EQ(a->GetCursor(POINT{7, 8}, 4), LoadCursorW(nullptr, IDC_HAND));
  EXPECT_EQ(a->GetCursor(POINT{7, 8}, 0), nullptr);
}

TEST_F(TreeListTest, RowsDrawnThemedAndClassic) {
  for (bool themed : {true, false}) {
    win::ui::set_themes_enabled(themed);
    four_rows();
    a->bytes = 4096;
    a->maximum = 10;
    a->position = 5;
    win::ui::drawing_recorder recorder(list);
    InvalidateRect(list, nullptr, TRUE);
    UpdateWindow(list);
    std::vector<std::wstring> texts;
    // Calls with DT_CALCRECT just measure and put nothing on screen, so they don't count as drawn
    // text.
    for (const auto& call : recorder.calls())
      if (call.function == L"DrawTextW" && !(call.format & DT_CALCRECT)) texts.push_back(call.text);
    for (const wchar_t* name : {L"Alpha", L"Bravo", L"Charlie", L"Delta"})
      EXPECT_NE(std::find(texts.begin(), texts.end(), name), texts.end()) << themed;
    EXPECT_NE(std::find(texts.begin(), texts.end(), a->GetText(1).GetString()), texts.end());
    DestroyWindow(list);
    list = nullptr;
  }
  // The theme switch outlives the window, so it is turned back on for the tests that follow.
  win::ui::set_themes_enabled(true);
}

// Another thread removes and adds rows while the window thread repaints and refreshes.
TEST_F(TreeListTest, RowsRemovedFromAnotherThreadWhileRepainting) {
  four_rows();
  std::vector<boost::shared_ptr<test_row>> extra;
  for (int i = 0; i < 50; ++i) {
    extra.push_back(row(L"Task"));
    tree.InsertItem(nullptr, extra.back());
  }
  // All 54 rows are in the list before the thread starts; the 50 extra ones are then removed while
  // the window is painting.
  refresh();
  std::atomic<bool> done{false};
  std::thread remover([&] {
    for (auto& r : extra) {
      tree.RemoveItem(r);
      // Posting doesn't wait for the window's thread, so the removals run on while it paints.
      PostMessageW(list, WM_TREELIST_REFRESH, 0, 0);
    }
    done = true;
  });
  // Painting and pumping alternate until the last removal, so the posted refreshes are handled
  // between paints.
  while (!done) {
    InvalidateRect(list, nullptr, TRUE);
    UpdateWindow(list);
    ui_test::pump();
  }
  remover.join();
  // Refreshes may still be queued when the loop ends; this one brings the rows and the control's
  // count to the final state before both are compared.
  refresh();
  EXPECT_EQ(tree.rows.size(), 4u);
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 4);
}

}  // namespace
