// The list view with rows the parent holds or draws: owner data asked only for the rows in view,
// counts that keep or reset the scroll position, range selections, scrolling by wheel, keys and
// messages, rows drawn by the parent, custom draw of rows and cells seen in the rendering, a
// parent-laid-out header, column sizing, and parents that answer oddly.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/tests/ui_notify_support.h"
#include "platform/ui/controls/control_support.h"
#include "platform/ui/render/render.h"
#include "testing/ui/driver.h"

namespace {

namespace driver = qm_testing::ui;
using ui_test::notify_recorder;

// The control id passed to the list at creation. The owner-draw test expects the same number back
// as CtlID in its messages.
constexpr int kListId = 40;

// Base fixture for the list tests. The helpers all work on `list`, which stays null until make has
// run, so each test calls make before any of them.
struct ListViewOwnerDataTest : ui_test::control_test {
  HWND list = nullptr;

  // Creates the list as a child of `top` in report view and gives it equal columns titled "Column
  // 0", "Column 1" and so on. Messages sent during creation reach the answers registered by then,
  // so a test that wants to answer them registers its handler first.
  HWND make(DWORD style, int columns = 2, int width = 100) {
    list = ui_test::control(top, WC_LISTVIEWW, LVS_REPORT | LVS_SHOWSELALWAYS | style, kListId, 10, 10, 400, 300);
    EXPECT_NE(list, nullptr);
    for (int i = 0; i < columns; ++i) {
      LVCOLUMNW column{};
      column.mask = LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
      std::wstring title = L"Column " + std::to_wstring(i);
      column.pszText = title.data();
      column.cx = width;
      column.iSubItem = i;
      EXPECT_EQ(SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column)), i);
    }
    return list;
  }

  // Returns a row's rectangle in the list's client coordinates. The message reads the wanted part
  // from `left` and writes the result over the same structure, so `code` has to be stored before
  // the call.
  RECT item_rect(int item, int code = LVIR_BOUNDS) {
    RECT r{};
    r.left = code;
    SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&r));
    return r;
  }
  // Measures the row at the top of the view, so it works at any scroll position. The tests set a
  // row count or insert rows before they use it.
  int row_height() {
    const RECT r = item_rect(static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0)));
    return r.bottom - r.top;
  }
  // The window rectangle is in screen coordinates, but the difference of its edges is the height
  // wherever the header stands.
  int header_height() {
    RECT r{};
    GetWindowRect(reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)), &r);
    return r.bottom - r.top;
  }
  // Resizes the list so that its client area holds the header and exactly `rows` rows.
  void fit_rows(int rows) { MoveWindow(list, 10, 10, 400, header_height() + rows * row_height(), TRUE); }
  int top_index() { return static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0)); }
  // Forces a full paint before returning: the whole client area is made invalid and UpdateWindow
  // sends WM_PAINT directly. The notifications of that paint can therefore be checked on the next
  // line without pumping messages.
  void repaint() {
    InvalidateRect(list, nullptr, TRUE);
    UpdateWindow(list);
  }
  // Uses the label rectangle, not the whole row, so the point falls in the first column however
  // many columns follow. A click there needs the row to be scrolled into view already.
  POINT centre(int item) {
    const RECT r = item_rect(item, LVIR_LABEL);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // The pixels of the host window, and whether a rectangle of the list holds a pixel that passes.
  win::ui::rendering render() {
    win::ui::rendering out;
    EXPECT_TRUE(win::ui::render_window_pixels(top, out));
    return out;
  }
  // Counts the pixels of `in_list`, given in the list's client coordinates, for which `test`
  // holds. The bounds are half open, so a rectangle 100 wide and 20 high examines 2000 pixels.
  template <class Test>
  int count_pixels(const win::ui::rendering& picture, RECT in_list, Test test) {
    // The picture is of `top`, not of the list, so each point is shifted by the place of the
    // list's client origin in the host.
    POINT origin{0, 0};
    MapWindowPoints(list, top, &origin, 1);
    int found = 0;
    for (LONG y = in_list.top; y < in_list.bottom; ++y)
      for (LONG x = in_list.left; x < in_list.right; ++x) {
        const LONG px = x + origin.x, py = y + origin.y;
        // Points outside the picture are passed over and count as not found. A test that expects a
        // full rectangle of one colour thus also requires that rectangle to lie wholly inside the
        // picture.
        if (px < 0 || py < 0 || px >= picture.width || py >= picture.height) continue;
        if (test(picture.pixels[static_cast<std::size_t>(py * picture.width + px)])) ++found;
      }
    return found;
  }
};

// Owner-data display requests answered with "row R col C" and counted by row and sub-item.
struct display_answers {
  // The key is row, then sub-item; the value is how many display requests came for that cell.
  std::map<std::pair<int, int>, int> asked;
  std::vector<std::pair<int, int>> hints;
  // Copies of the whole structure, because the pointer in the notification is good only while it
  // is being handled.
  std::vector<NMLVODSTATECHANGE> ranges;
  std::vector<WORD> keys;
  // Meant to be called from a notify_recorder's `answer`. It returns 0 for each code, and the
  // parent's reply to a display request travels back in the item's text buffer.
  LRESULT answer(const NMHDR& h, LPARAM lParam) {
    if (h.code == LVN_GETDISPINFOW) {
      auto& item = reinterpret_cast<NMLVDISPINFOW*>(lParam)->item;
      // Counted before the mask is looked at, so a second request for the same cell shows up even
      // if it does not ask for text.
      ++asked[{item.iItem, item.iSubItem}];
      const std::wstring text = L"row " + std::to_wstring(item.iItem) + L" col " + std::to_wstring(item.iSubItem);
      if (item.mask & LVIF_TEXT) driver_copy(text, item.pszText, item.cchTextMax);
    } else if (h.code == LVN_ODCACHEHINT) {
      const auto& hint = *reinterpret_cast<const NMLVCACHEHINT*>(lParam);
      hints.emplace_back(hint.iFrom, hint.iTo);
    } else if (h.code == LVN_ODSTATECHANGED) {
      ranges.push_back(*reinterpret_cast<const NMLVODSTATECHANGE*>(lParam));
    } else if (h.code == LVN_KEYDOWN) {
      keys.push_back(reinterpret_cast<const NMLVKEYDOWN*>(lParam)->wVKey);
    }
    return 0;
  }
  // Copies at most capacity - 1 characters and always ends the text when there is room for
  // anything. With a capacity of 5, "row 3 col 0" becomes "row " and its terminator; a null buffer
  // or a capacity below 1 is left alone.
  static void driver_copy(const std::wstring& text, LPWSTR out, int capacity) {
    if (!out || capacity < 1) return;
    const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(capacity - 1));
    text.copy(out, n);
    out[n] = L'\0';
  }
  // The rows asked, each of which must have been asked once for each of `columns` sub-items.
  std::set<int> rows_asked_once(int columns) const {
    std::set<int> rows;
    // This pass finds cells asked more than once; the one after it finds columns that a requested
    // row was not asked for. Failures are reported here with row and sub-item, and the set of rows
    // goes back to the caller for comparison with the view.
    for (const auto& [key, times] : asked) {
      EXPECT_EQ(times, 1) << "row " << key.first << " sub-item " << key.second;
      rows.insert(key.first);
    }
    for (int row : rows)
      for (int c = 0; c < columns; ++c) EXPECT_EQ(asked.count({row, c}), 1u) << "row " << row << " sub-item " << c;
    return rows;
  }
};

// Both ends are included: range_set(3, 5) is {3, 4, 5}. It is empty if `from` is above `to`.
std::set<int> range_set(int from, int to) {
  std::set<int> out;
  for (int i = from; i <= to; ++i) out.insert(i);
  return out;
}

TEST_F(ListViewOwnerDataTest, AMillionRowsWithTwentyInViewAskOnlyForThoseOncePerRowAndColumn) {
  make(LVS_OWNERDATA);
  ASSERT_TRUE(SendMessageW(list, LVM_SETITEMCOUNT, 1000000, 0));
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 1000000);
  // Comes after the count is set, because fit_rows needs a row to measure. The pump that follows
  // lets the paints caused by the setup pass before any counting starts.
  fit_rows(20);
  ui_test::pump();
  EXPECT_EQ(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0), 20);

  // Declared before the recorder, so it is destroyed after it; the recorder's lambda holds a
  // reference to it.
  display_answers display;
  notify_recorder recorder;
  recorder.answer = [&](const NMHDR& h, LPARAM l) { return display.answer(h, l); };
  repaint();
  EXPECT_EQ(display.rows_asked_once(2), range_set(0, 19));
  EXPECT_EQ(display.hints, (std::vector<std::pair<int, int>>{{0, 19}}));

  // Row 500 brought into the page; the next paint asks for the rows now in view only.
  ASSERT_TRUE(SendMessageW(list, LVM_ENSUREVISIBLE, 500, FALSE));
  // The test does not fix where in the page row 500 lands. The two checks accept a top from 481 to
  // 500, and later expectations are built from the top actually found.
  const int top = top_index();
  EXPECT_LE(top, 500);
  EXPECT_GT(top + 20, 500);
  // Empties the counts in place. The recorder's lambda refers to this same object, so it goes on
  // filling it for the next paint.
  display = {};
  repaint();
  EXPECT_EQ(display.rows_asked_once(2), range_set(top, top + 19));
  // Its rectangle lies in the client area, and a hit test in it finds it.
  const RECT r = item_rect(500);
  RECT client{};
  GetClientRect(list, &client);
  EXPECT_GE(r.top, header_height());
  EXPECT_LE(r.bottom, client.bottom);
  LVHITTESTINFO info{};
  // Taken from the same rectangle code that was just checked, so this shows that LVM_GETITEMRECT
  // and LVM_HITTEST agree after scrolling.
  info.pt = centre(500);
  EXPECT_EQ(SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info)), 500);
  // The parent's texts are read back through the same request.
  wchar_t buffer[32] = {};
  LVITEMW read{};
  read.iSubItem = 1;
  read.pszText = buffer;
  read.cchTextMax = 32;
  // Row 777 is far outside the view, so its text has to be requested for this call. The result is
  // the length without the terminator: "row 777 col 1" has 13 characters.
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMTEXTW, 777, reinterpret_cast<LPARAM>(&read)), 13);
  EXPECT_EQ(std::wstring(buffer), L"row 777 col 1");
}

// Checks that a partly visible row does not count towards the page: the division rounds down.
TEST_F(ListViewOwnerDataTest, CountPerPageIsTheClientHeightBelowTheHeaderOverTheRowHeight) {
  make(LVS_OWNERDATA);
  SendMessageW(list, LVM_SETITEMCOUNT, 50, 0);
  const int row = row_height(), header = header_height();
  // With rows 20 pixels high, the four heights leave 200, 219, 19 and 61 pixels below the header,
  // which give 10, 10, 0 and 3 whole rows.
  const struct {
    int height;
    int per_page;
  } cases[] = {{header + 10 * row, 10}, {header + 10 * row + row - 1, 10}, {header + row - 1, 0}, {header + 3 * row + 1, 3}};
  for (const auto& c : cases) {
    MoveWindow(list, 10, 10, 400, c.height, TRUE);
    EXPECT_EQ(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0), c.per_page) << "client height " << c.height;
  }
}

// Checks what LVM_SETITEMCOUNT accepts and what it does to the scroll position, the update region
// and the states of rows that are cut off.
TEST_F(ListViewOwnerDataTest, ItemCountsKeepOrResetTheTopAndRefuseWhatIsOutOfRange) {
  make(LVS_OWNERDATA);
  SendMessageW(list, LVM_SETITEMCOUNT, 1000, 0);
  fit_rows(20);
  SendMessageW(list, LVM_ENSUREVISIBLE, 500, FALSE);
  const int top = top_index();
  ASSERT_GT(top, 0);
  // The cases run in this order on one list, and each starts from the state the former left. The
  // refused counts must therefore leave the 3000 rows of the second case standing.
  const struct {
    const char* what;
    // Kept at the full width of WPARAM. The low 32 bits of 1 << 40 are all zero, so a control that
    // cut the value to an int would see an acceptable count of 0 instead of refusing it.
    WPARAM count;
    LPARAM flags;
    BOOL accepted;
    int count_after, top_after;
  } cases[] = {
      {"a larger count under LVSICF_NOSCROLL", 2000, LVSICF_NOSCROLL, TRUE, 2000, top},
      {"the same with LVSICF_NOINVALIDATEALL too", 3000, LVSICF_NOSCROLL | LVSICF_NOINVALIDATEALL, TRUE, 3000, top},
      {"a count of -1", static_cast<WPARAM>(-1), LVSICF_NOSCROLL, FALSE, 3000, top},
      {"a count above 100,000,000", 100000001, LVSICF_NOSCROLL, FALSE, 3000, top},
      {"a count far above an int", static_cast<WPARAM>(1) << 40, LVSICF_NOSCROLL, FALSE, 3000, top},
      {"100,000,000 itself", 100000000, LVSICF_NOSCROLL, TRUE, 100000000, top},
      {"a count without LVSICF_NOSCROLL", 4000, 0, TRUE, 4000, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SendMessageW(list, LVM_SETITEMCOUNT, c.count, c.flags), c.accepted) << c.what;
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), c.count_after) << c.what;
    EXPECT_EQ(top_index(), c.top_after) << c.what;
  }
  // Rows added past the view repaint nothing under LVSICF_NOINVALIDATEALL; without it, all.
  UpdateWindow(list);
  ASSERT_TRUE(SendMessageW(list, LVM_SETITEMCOUNT, 4100, LVSICF_NOSCROLL | LVSICF_NOINVALIDATEALL));
  // The update region was emptied just before the count changed, so whatever GetUpdateRect finds
  // here comes from that one message. It returns zero for an empty region.
  EXPECT_FALSE(GetUpdateRect(list, nullptr, FALSE));
  ASSERT_TRUE(SendMessageW(list, LVM_SETITEMCOUNT, 4200, LVSICF_NOSCROLL));
  EXPECT_TRUE(GetUpdateRect(list, nullptr, FALSE));
  // A smaller count takes the states of the rows past it away and keeps the view within it.
  SendMessageW(list, LVM_ENSUREVISIBLE, 3990, FALSE);
  LVITEMW state{};
  state.state = state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  // Row 3995 is selected and focused so that both states sit on a row that the next, smaller count
  // removes.
  ASSERT_TRUE(SendMessageW(list, LVM_SETITEMSTATE, 3995, reinterpret_cast<LPARAM>(&state)));
  EXPECT_TRUE(SendMessageW(list, LVM_SETITEMCOUNT, 100, LVSICF_NOSCROLL));
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), -1);
  // With 100 rows and 20 to a page, the last full page begins at row 80, so the old top near the
  // end is pulled back to there.
  EXPECT_EQ(top_index(), 80);
}

// With owner data the parent holds the rows, so a range selection is expected as one
// LVN_ODSTATECHANGED with both ends included.
TEST_F(ListViewOwnerDataTest, ShiftClickFromRow3ToRow7GivesOneRangeNotification) {
  make(LVS_OWNERDATA);
  SendMessageW(list, LVM_SETITEMCOUNT, 100, 0);
  ui_test::pump();
  // This click sets the anchor at row 3. It happens before a recorder exists, so its own
  // notifications do not mix with those of the shift click.
  driver::click_at(list, centre(3));
  ui_test::pump();
  display_answers display;
  // Held by pointer so that it can be dropped partway through the test, before the second
  // recorder, `after`, starts.
  auto recorder = std::make_unique<notify_recorder>();
  recorder->answer = [&](const NMHDR& h, LPARAM l) { return display.answer(h, l); };
  driver::click_with_keys(list, centre(7), MK_SHIFT);
  ui_test::pump();
  ASSERT_EQ(display.ranges.size(), 1u);
  EXPECT_EQ(display.ranges[0].iFrom, 3);
  EXPECT_EQ(display.ranges[0].iTo, 7);
  EXPECT_EQ(display.ranges[0].uNewState, LVIS_SELECTED);
  EXPECT_EQ(display.ranges[0].hdr.hwndFrom, list);
  // No row-by-row reports of the selection; the focus moved to row 7 alone.
  for (const auto& n : recorder->of(LVN_ITEMCHANGED))
    EXPECT_EQ((n.new_state ^ n.old_state) & LVIS_SELECTED, 0u) << "row " << n.item;
  recorder.reset();
  // Rows 3 to 7 inclusive make five.
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 5);
  EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 3);
  // The search begins after the given row: from 5 it finds 6, from 7 it finds nothing, and from -1
  // it starts at row 0 and finds 3.
  EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, 5, LVNI_SELECTED), 6);
  EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, 7, LVNI_SELECTED), -1);
  EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 7);
  // The mark stays on the anchor while the focus goes to row 7, so a further shift click would
  // extend from row 3 again.
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), 3);
  // A plain click then clears the range in one report for row -1.
  notify_recorder after;
  driver::click_at(list, centre(1));
  ui_test::pump();
  // Asserted first because the next line takes element 0. In LVN_ITEMCHANGED an item of -1 means
  // that the change applies to all rows.
  ASSERT_FALSE(after.of(LVN_ITEMCHANGED).empty());
  EXPECT_EQ(after.of(LVN_ITEMCHANGED)[0].item, -1);
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 1);
}

// The counterpart of the owner-data case: when the list holds the rows itself, the same gesture
// gives an LVN_ITEMCHANGED for each row and no range notification.
TEST_F(ListViewOwnerDataTest, ShiftClickInAListOfItsOwnRowsReportsEachRow) {
  make(0);
  for (int i = 0; i < 10; ++i) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = i;
    item.pszText = const_cast<LPWSTR>(L"x");
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  }
  ui_test::pump();
  driver::click_at(list, centre(2));
  ui_test::pump();
  notify_recorder recorder;
  driver::click_with_keys(list, centre(5), MK_SHIFT);
  ui_test::pump();
  // Collects rows whose selected bit goes from off to on, so reports of focus alone are left out.
  // Row 2 was selected by the first click and is not among them: three rows are gained, but four
  // are selected in the end.
  std::set<int> gained;
  for (const auto& n : recorder.of(LVN_ITEMCHANGED))
    if ((n.new_state & LVIS_SELECTED) && !(n.old_state & LVIS_SELECTED)) gained.insert(n.item);
  EXPECT_EQ(gained, range_set(3, 5));
  EXPECT_TRUE(recorder.of(LVN_ODSTATECHANGED).empty());
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 4);
}

TEST_F(ListViewOwnerDataTest, TheWheelScrollsThreeRowsANotchAndKeysAreReportedAndKeptInView) {
  make(LVS_OWNERDATA);
  SendMessageW(list, LVM_SETITEMCOUNT, 1000, 0);
  fit_rows(10);
  ui_test::pump();
  // Each entry moves on from the position the previous one reached, and a negative notch scrolls
  // down. From 0 the tops are 3, then 3 + 6 = 9, then 9 - 3 = 6; five notches up would give -9 and
  // stop at 0; 250 down give 750.
  const struct {
    int notches;
    int top;
  } wheel[] = {{-1, 3}, {-2, 9}, {1, 6}, {5, 0}, {-250, 750}};
  for (const auto& w : wheel) {
    driver::wheel(list, w.notches);
    ui_test::pump();
    EXPECT_EQ(top_index(), w.top) << w.notches << " notches";
  }
  // The same chaining applies here, with a page of 10 rows: 0, 1, 11, 1. The bottom is 1000 - 10 =
  // 990, the last position that still fills the page.
  const struct {
    WORD code;
    int top;
  } scrolls[] = {{SB_TOP, 0}, {SB_LINEDOWN, 1}, {SB_PAGEDOWN, 11}, {SB_PAGEUP, 1}, {SB_BOTTOM, 990}};
  for (const auto& s : scrolls) {
    SendMessageW(list, WM_VSCROLL, MAKEWPARAM(s.code, 0), 0);
    EXPECT_EQ(top_index(), s.top) << "scroll code " << s.code;
  }
  SendMessageW(list, WM_VSCROLL, SB_TOP, 0);
  // Row 9 is the last one in view, so a single VK_DOWN moves the focus just past the edge. The
  // list then has to scroll by one row, no more, to show row 10.
  driver::click_at(list, centre(9));
  ui_test::pump();
  display_answers display;
  notify_recorder recorder;
  recorder.answer = [&](const NMHDR& h, LPARAM l) { return display.answer(h, l); };
  driver::press(list, VK_DOWN);
  ui_test::pump();
  EXPECT_EQ(display.keys, std::vector<WORD>{VK_DOWN});
  EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 10);
  EXPECT_EQ(top_index(), 1);
}

// ---- rows drawn by the parent

struct drawn_row {
  // These members are filled by position from a DRAWITEMSTRUCT, so their order must match the
  // braces in both handlers that build one. The device context is not kept, as it is of use only
  // while the message is handled.
  UINT type, id, item, state;
  HWND from;
  RECT rect;
};

TEST_F(ListViewOwnerDataTest, OwnerDrawnRowsAreMeasuredOnceAndDrawnOncePerVisibleRowWithTheirStates) {
  std::vector<MEASUREITEMSTRUCT> measured;
  std::vector<drawn_row> drawn;
  // Registered before make, so that WM_MEASUREITEM finds an answer whenever the list sends it.
  // Other messages get nullopt, which means no answer from this handler.
  ui_test::answers().push_back([&](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
    if (message == WM_MEASUREITEM) {
      auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      // Copied before the height is written, so the record shows what the control sent and not the
      // reply.
      measured.push_back(*m);
      m->itemHeight = 30;
      return TRUE;
    }
    if (message == WM_DRAWITEM) {
      const auto* d = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      drawn.push_back(drawn_row{d->CtlType, d->CtlID, d->itemID, d->itemState, d->hwndItem, d->rcItem});
      return TRUE;
    }
    return std::nullopt;
  });
  make(LVS_OWNERDRAWFIXED | LVS_OWNERDATA);
  SendMessageW(list, LVM_SETITEMCOUNT, 50, 0);
  // One measurement serves every row of a fixed-height list. The count is checked again at the
  // end, after resizing, clicks and repaints.
  ASSERT_EQ(measured.size(), 1u);
  EXPECT_EQ(measured[0].CtlType, ODT_LISTVIEW);
  EXPECT_EQ(measured[0].CtlID, static_cast<UINT>(kListId));
  EXPECT_EQ(row_height(), 30);
  fit_rows(5);
  ui_test::pump();
  driver::click_at(list, centre(2));
  ui_test::pump();
  // The click itself causes drawing. Clearing here leaves just the rows of the one repaint that
  // follows.
  drawn.clear();
  repaint();
  ASSERT_EQ(drawn.size(), 5u);
  for (UINT i = 0; i < 5; ++i) {
    EXPECT_EQ(drawn[i].type, ODT_LISTVIEW);
    EXPECT_EQ(drawn[i].from, list);
    EXPECT_EQ(drawn[i].id, static_cast<UINT>(kListId));
    EXPECT_EQ(drawn[i].item, i);
    // Rows are stacked without gaps under the header: row 3, for example, starts 90 pixels below
    // it.
    EXPECT_EQ(drawn[i].rect.top, header_height() + static_cast<LONG>(i) * 30);
    EXPECT_EQ(drawn[i].rect.bottom - drawn[i].rect.top, 30);
    // The exact comparison also rejects extra state bits: row 2 has both selection and focus, the
    // other rows have none.
    EXPECT_EQ(drawn[i].state, i == 2 ? ODS_SELECTED | ODS_FOCUS : 0u) << "row " << i;
  }
  // Ctrl with a click adds row 4 to the selection and takes the focus from row 2.
  driver::click_with_keys(list, centre(4), MK_CONTROL);
  ui_test::pump();
  drawn.clear();
  repaint();
  ASSERT_EQ(drawn.size(), 5u);
  // Row 2 keeps its selection and loses just the focus, which shows that the two states are
  // reported apart.
  EXPECT_EQ(drawn[2].state, ODS_SELECTED);
  EXPECT_EQ(drawn[4].state, ODS_SELECTED | ODS_FOCUS);
  EXPECT_EQ(measured.size(), 1u);
}

// ---- custom draw

struct ListViewCustomDrawTest : ListViewOwnerDataTest {
  // The base set-up runs first because make needs the host window. The list gets four rows in
  // three columns of 110 pixels and holds its own texts; the wide letters leave plenty of dark
  // pixels to count.
  void SetUp() override {
    ListViewOwnerDataTest::SetUp();
    make(0, 3, 110);
    for (int i = 0; i < 4; ++i) {
      std::wstring text = L"WWWWWWWW" + std::to_wstring(i);
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = i;
      item.pszText = text.data();
      SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
      // The same item is reused, with pszText still pointing at `text`, so all three cells of a
      // row carry the same string.
      for (int sub = 1; sub < 3; ++sub) {
        item.iSubItem = sub;
        SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
      }
    }
    ui_test::pump();
  }
};

// Each level of custom draw is requested by the reply to the level above: the prepaint reply asks
// for rows, the row reply asks for cells and for a call after the row is painted.
TEST_F(ListViewCustomDrawTest, SubItemDrawBringsOneStagePerColumnForEachRow) {
  notify_recorder recorder;
  std::vector<std::pair<DWORD_PTR, int>> cells;
  recorder.answer = [&](const NMHDR& h, LPARAM lParam) -> LRESULT {
    // The filter on the sender keeps custom draw notifications from other windows, such as the
    // list's header, out of the record.
    if (h.code != NM_CUSTOMDRAW || h.hwndFrom != list) return 0;
    const auto& cd = *reinterpret_cast<const NMLVCUSTOMDRAW*>(lParam);
    if (cd.nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    if (cd.nmcd.dwDrawStage == CDDS_ITEMPREPAINT) return CDRF_NOTIFYSUBITEMDRAW | CDRF_NOTIFYPOSTPAINT;
    if (cd.nmcd.dwDrawStage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM)) cells.emplace_back(cd.nmcd.dwItemSpec, cd.iSubItem);
    return CDRF_DODEFAULT;
  };
  repaint();
  std::vector<std::pair<DWORD_PTR, int>> expected;
  for (DWORD_PTR row = 0; row < 4; ++row)
    for (int sub = 0; sub < 3; ++sub) expected.emplace_back(row, sub);
  // Comparing vectors checks the order too: cells 0, 1 and 2 of row 0, then those of row 1, and so
  // on.
  EXPECT_EQ(cells, expected);
  std::size_t item_posts = 0, prepaints = 0;
  for (const auto& n : recorder.of(NM_CUSTOMDRAW)) {
    if (n.from != list) continue;
    // The comparison adds 1 or 0, so these two lines count the stages seen.
    item_posts += n.stage == CDDS_ITEMPOSTPAINT;
    prepaints += n.stage == CDDS_PREPAINT;
  }
  EXPECT_EQ(item_posts, 4u);
  EXPECT_EQ(prepaints, 1u);
}

// Allows for smoothed glyph edges, which blend the red with the background. A pixel of (255, 100,
// 100) passes, while a paler one of (255, 128, 128) does not.
bool reddish(std::uint32_t pixel) {
  const auto r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
  return r > 180 && g < 120 && b < 120;
}
// An exact match, including the top byte. Pixels hold red in the high colour byte, the reverse of
// COLORREF, where RGB(0, 0, 255) is 0xFF0000.
bool blue(std::uint32_t pixel) { return pixel == 0x0000FFu; }
// True when the three channels average below 160. Strong colours pass as well: pure red sums to
// 255, under the limit of 480.
bool dark(std::uint32_t pixel) {
  const auto r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
  return r + g + b < 3 * 160;
}

TEST_F(ListViewCustomDrawTest, AChangedTextColourAndASkippedRowShowInTheRendering) {
  notify_recorder recorder;
  recorder.answer = [&](const NMHDR& h, LPARAM lParam) -> LRESULT {
    if (h.code != NM_CUSTOMDRAW || h.hwndFrom != list) return 0;
    // Not const, because the parent answers by writing into the structure: the control has to read
    // clrText back after the notification returns.
    auto& cd = *reinterpret_cast<NMLVCUSTOMDRAW*>(lParam);
    if (cd.nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    if (cd.nmcd.dwDrawStage != CDDS_ITEMPREPAINT) return 0;
    if (cd.nmcd.dwItemSpec == 1) {
      cd.clrText = RGB(255, 0, 0);
      return CDRF_DODEFAULT;
    }
    // Row 2 is filled over its whole rectangle, and CDRF_SKIPDEFAULT tells the control to draw
    // nothing of its own there.
    if (cd.nmcd.dwItemSpec == 2) {
      // The parent paints the row itself.
      HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
      FillRect(cd.nmcd.hdc, &cd.nmcd.rc, brush);
      DeleteObject(brush);
      return CDRF_SKIPDEFAULT;
    }
    return 0;
  };
  // The recorder has to be alive during the render, since that is when the custom draw questions
  // are asked.
  const auto picture = render();
  const RECT row0 = item_rect(0), row1 = item_rect(1), row2 = item_rect(2);
  // The limit of 20 pixels asks only that text is present, so the check does not hang on the exact
  // shape of the glyphs. Row 0 guards against the colour of row 1 leaking into other rows.
  EXPECT_GT(count_pixels(picture, row1, reddish), 20) << "the red text of row 1";
  EXPECT_EQ(count_pixels(picture, row0, reddish), 0) << "row 0 keeps its colour";
  EXPECT_GT(count_pixels(picture, row0, dark), 20) << "row 0's text";
  // Row 2 is all the parent's blue: no text of the control's over it.
  EXPECT_EQ(count_pixels(picture, row2, blue), (row2.right - row2.left) * (row2.bottom - row2.top));
}

TEST_F(ListViewCustomDrawTest, AFontTheParentSelectsCountsOnlyWithNewFont) {
  LOGFONTW tiny{};
  // A negative height gives the size of the characters themselves, here 5 pixels, rather than of
  // the whole line cell.
  tiny.lfHeight = -5;
  wcscpy(tiny.lfFaceName, L"DejaVu Sans");
  HFONT font = CreateFontIndirectW(&tiny);
  const RECT last = item_rect(3);
  // The baseline, rendered before any recorder exists, so the row is drawn in the list's own font.
  const int plain = count_pixels(render(), last, dark);
  ASSERT_GT(plain, 20);
  // The parent selects a tiny font for the last row: the row's text shrinks only when it answers
  // CDRF_NEWFONT.
  for (const LRESULT answer : {CDRF_DODEFAULT, CDRF_NEWFONT}) {
    // A new recorder for each pass, gone at the end of it, so that each render meets just the one
    // answer under test.
    notify_recorder recorder;
    recorder.answer = [&](const NMHDR& h, LPARAM lParam) -> LRESULT {
      if (h.code != NM_CUSTOMDRAW || h.hwndFrom != list) return 0;
      const auto& cd = *reinterpret_cast<const NMLVCUSTOMDRAW*>(lParam);
      if (cd.nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
      if (cd.nmcd.dwDrawStage != CDDS_ITEMPREPAINT || cd.nmcd.dwItemSpec != 3) return 0;
      // Done in both passes; the sole difference is the value returned. Without CDRF_NEWFONT the
      // control must draw with its own font although another one is selected in the device
      // context.
      SelectObject(cd.nmcd.hdc, font);
      return answer;
    };
    const int drawn = count_pixels(render(), last, dark);
    // If the plain row has 300 dark pixels, the tiny font must leave fewer than 200. In the other
    // pass the count must equal the baseline exactly.
    if (answer == CDRF_NEWFONT) EXPECT_LT(drawn, plain * 2 / 3) << "with CDRF_NEWFONT";
    else EXPECT_EQ(drawn, plain) << "without";
  }
  DeleteObject(font);
}

TEST_F(ListViewOwnerDataTest, AParentPointingAtItsOwnLongTextIsReadToItsEndAndDrawnCutToTheColumn) {
  make(LVS_OWNERDATA, 1, 100);
  SendMessageW(list, LVM_SETITEMCOUNT, 3, 0);
  // Static, so the pointer handed to the control stays good after the notification handler
  // returns.
  static std::wstring long_text(10000, L'W');
  notify_recorder recorder;
  recorder.answer = [&](const NMHDR& h, LPARAM lParam) -> LRESULT {
    // Puts the parent's own pointer in place of the buffer offered, so the length of the text is
    // not bounded by cchTextMax and the control has to follow the new pointer.
    if (h.code == LVN_GETDISPINFOW) reinterpret_cast<NMLVDISPINFOW*>(lParam)->item.pszText = long_text.data();
    return 0;
  };
  const auto picture = render();
  const RECT row = item_rect(0);
  // The only column spans 0 to 100. The first count covers it, the second covers the strip to its
  // right, where cut text must leave nothing.
  EXPECT_GT(count_pixels(picture, RECT{0, row.top, 100, row.bottom}, dark), 20) << "the text in its column";
  EXPECT_EQ(count_pixels(picture, RECT{100, row.top, 390, row.bottom}, dark), 0) << "nothing past the column";
  // Ten characters longer than the size announced below, and filled with a marker. Of the 50
  // places offered, 49 take text and index 49 the terminator, so index 50 must still hold the
  // marker.
  std::vector<wchar_t> buffer(60, L'#');
  LVITEMW read{};
  read.pszText = buffer.data();
  read.cchTextMax = 50;
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&read)), 49);
  EXPECT_EQ(buffer[50], L'#');
  EXPECT_EQ(std::wstring(buffer.data()), std::wstring(49, L'W'));
}

TEST_F(ListViewOwnerDataTest, AParentFillingTheWholeBufferWithoutAnEndIsReadOnlyToTheBuffer) {
  make(LVS_OWNERDATA, 1, 100);
  SendMessageW(list, LVM_SETITEMCOUNT, 1, 0);
  notify_recorder recorder;
  recorder.answer = [&](const NMHDR& h, LPARAM lParam) -> LRESULT {
    if (h.code != LVN_GETDISPINFOW) return 0;
    auto& item = reinterpret_cast<NMLVDISPINFOW*>(lParam)->item;
    // Fills exactly the places offered and leaves no room for a terminator, so the control has to
    // stop at the end of its buffer by itself.
    std::fill(item.pszText, item.pszText + item.cchTextMax, L'Q');
    return 0;
  };
  std::vector<wchar_t> buffer(1000, L'#');
  LVITEMW read{};
  read.pszText = buffer.data();
  read.cchTextMax = 1000;
  const auto length = SendMessageW(list, LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&read));
  // The exact length depends on the size of the buffer the control offers, so only its limits are
  // checked. It must stay below 1000 because the terminator needs a place; the last comparison
  // shows that the text ends right at that length.
  EXPECT_GT(length, 0);
  EXPECT_LT(length, 1000);
  EXPECT_EQ(std::wstring(buffer.data()), std::wstring(static_cast<std::size_t>(length), L'Q'));
}

// ---- header, rectangles and column sizes

// A header subclass that lays itself out 23 pixels high, whatever its font says.
WNDPROC g_header_proc = nullptr;

// Lets the original procedure fill in the layout, then adjusts it. A layout that failed, with a
// result of 0, is passed on untouched.
LRESULT tall_header_proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = CallWindowProcW(g_header_proc, hwnd, message, wParam, lParam);
  if (message == HDM_LAYOUT && result) {
    auto* layout = reinterpret_cast<HDLAYOUT*>(lParam);
    // The original has already lowered the top by its own height, so just the difference is added:
    // a header of 18 pixels moves the top by 5 more. This must come before cy is overwritten,
    // because the sum uses the old value.
    layout->prc->top += 23 - layout->pwpos->cy;
    layout->pwpos->cy = 23;
  }
  return result;
}

TEST_F(ListViewOwnerDataTest, ASubclassedHeaderAnsweringTwentyThreePixelsPutsTheFirstRowThere) {
  make(LVS_OWNERDATA, 3, 100);
  SendMessageW(list, LVM_SETITEMCOUNT, 10, 0);
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  // The former procedure is kept in the global because tall_header_proc calls it for each message.
  g_header_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(header, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&tall_header_proc)));
  // The resize makes the list lay out its header again, this time through the subclass.
  MoveWindow(list, 10, 10, 400, 250, TRUE);
  EXPECT_EQ(header_height(), 23);
  EXPECT_EQ(item_rect(0).top, 23);
  const int row = row_height();
  // The points sit on the borders: y = 22 is the last header line and y = 23 the first line of row
  // 0. The three columns end at x = 300, so x = 350 hits nothing, though it is level with row 0.
  const struct {
    POINT at;
    int item, subitem;
    UINT flags;
  } cases[] = {
      {{50, 22}, -1, -1, LVHT_NOWHERE},
      {{50, 23}, 0, 0, LVHT_ONITEMLABEL},
      {{150, 23 + row}, 1, 1, LVHT_ONITEMLABEL},
      {{250, 23 + 2 * row + row / 2}, 2, 2, LVHT_ONITEMLABEL},
      {{350, 30}, -1, -1, LVHT_NOWHERE},
  };
  for (const auto& c : cases) {
    LVHITTESTINFO info{};
    info.pt = c.at;
    EXPECT_EQ(SendMessageW(list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&info)), c.item) << c.at.x << "," << c.at.y;
    EXPECT_EQ(info.iSubItem, c.subitem) << c.at.x << "," << c.at.y;
    EXPECT_EQ(info.flags, c.flags) << c.at.x << "," << c.at.y;
  }
  // The cells' rectangles: the whole row, the label and icon of the first column, a sub-item's span.
  const struct {
    // All the rectangles belong to row 1, which begins one row height below 23. The icon part has
    // no width because the list has no images, so the label starts at the column's left edge.
    int subitem, code;
    RECT expected;
  } rects[] = {
      {0, LVIR_BOUNDS, {0, 23 + row, 300, 23 + 2 * row}},
      {0, LVIR_LABEL, {0, 23 + row, 100, 23 + 2 * row}},
      {0, LVIR_ICON, {0, 23 + row, 0, 23 + 2 * row}},
      {1, LVIR_BOUNDS, {100, 23 + row, 200, 23 + 2 * row}},
      {2, LVIR_LABEL, {200, 23 + row, 300, 23 + 2 * row}},
  };
  for (const auto& c : rects) {
    RECT r{};
    // LVM_GETSUBITEMRECT takes its input from the rectangle: the sub-item in `top` and the part in
    // `left`. Both are overwritten by the answer.
    r.top = c.subitem;
    r.left = c.code;
    ASSERT_TRUE(SendMessageW(list, LVM_GETSUBITEMRECT, 1, reinterpret_cast<LPARAM>(&r)));
    EXPECT_EQ(r.left, c.expected.left) << c.subitem << "/" << c.code;
    EXPECT_EQ(r.top, c.expected.top) << c.subitem << "/" << c.code;
    EXPECT_EQ(r.right, c.expected.right) << c.subitem << "/" << c.code;
    EXPECT_EQ(r.bottom, c.expected.bottom) << c.subitem << "/" << c.code;
  }
  // Gives the header its own procedure back before the fixture ends.
  SetWindowLongPtrW(header, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_header_proc));
}

TEST_F(ListViewOwnerDataTest, AutosizeFitsTheWidestTextAndTheLastColumnFillsWithTheHeaderWidth) {
  make(0, 2, 50);
  const wchar_t* texts[] = {L"a", L"a considerably longer text of the first column", L"mid"};
  for (int i = 0; i < 3; ++i) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = i;
    item.pszText = const_cast<LPWSTR>(texts[i]);
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  }
  // Measured by the control library's own helper, so the expected width follows the font in use
  // instead of a fixed number.
  const int widest = win::ui::detail::text_width(nullptr, texts[1]);
  // The autosize codes are negative. The cast to WORD keeps their low 16 bits, which the control
  // has to read as a signed value again.
  ASSERT_TRUE(SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(static_cast<WORD>(LVSCW_AUTOSIZE), 0)));
  const auto first = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0));
  // The column must be wider than the text to leave a margin, but by less than 30 pixels.
  EXPECT_GT(first, widest);
  EXPECT_LT(first, widest + 30);
  // The last column with the header's title in the count fills the client area.
  ASSERT_TRUE(SendMessageW(list, LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(static_cast<WORD>(LVSCW_AUTOSIZE_USEHEADER), 0)));
  RECT client{};
  GetClientRect(list, &client);
  // The two columns together span the client area exactly, so the second gets what the first
  // leaves over.
  EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0), client.right - first);
  // Not last, the header's title sets the floor of an empty column.
  ASSERT_TRUE(SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(static_cast<WORD>(LVSCW_AUTOSIZE), 0)));
  LVCOLUMNW column{};
  column.mask = LVCF_WIDTH | LVCF_TEXT;
  column.cx = 10;
  column.pszText = const_cast<LPWSTR>(L"A rather wide column title");
  // Inserting at index 1 pushes the former second column to index 2. The new column is therefore
  // not the last, and has no cell texts, so its title alone decides the width.
  ASSERT_EQ(SendMessageW(list, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&column)), 1);
  ASSERT_TRUE(SendMessageW(list, LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(static_cast<WORD>(LVSCW_AUTOSIZE_USEHEADER), 0)));
  EXPECT_GT(SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0), win::ui::detail::text_width(nullptr, column.pszText));
}

// ---- header drawn by the parent

TEST_F(ListViewOwnerDataTest, OwnerDrawnHeaderItemsComeToTheListsParentAsHeaderItems) {
  std::vector<drawn_row> drawn;
  // The handler sees what is sent to the list's parent. The header is a child of the list, so its
  // WM_DRAWITEM has to be passed on by the list to arrive here.
  ui_test::answers().push_back([&](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
    if (message != WM_DRAWITEM) return std::nullopt;
    const auto* d = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    drawn.push_back(drawn_row{d->CtlType, d->CtlID, d->itemID, d->itemState, d->hwndItem, d->rcItem});
    return TRUE;
  });
  make(0, 3, 100);
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  HDITEMW item{};
  item.mask = HDI_FORMAT;
  item.fmt = HDF_OWNERDRAW;
  ASSERT_TRUE(SendMessageW(header, HDM_SETITEMW, 1, reinterpret_cast<LPARAM>(&item)));
  // Changing the format may already have caused drawing; only the forced repaint below is to be
  // counted.
  drawn.clear();
  InvalidateRect(header, nullptr, TRUE);
  UpdateWindow(header);
  // Items 0 and 2 keep their ordinary format and are drawn by the header itself, so one message is
  // expected. Its rectangle, 100 to 200, is the second column.
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].type, ODT_HEADER);
  EXPECT_EQ(drawn[0].item, 1u);
  EXPECT_EQ(drawn[0].from, header);
  EXPECT_EQ(drawn[0].rect.left, 100);
  EXPECT_EQ(drawn[0].rect.right, 200);
}

// Uses a header standing directly in the host window, without a list around it.
TEST_F(ListViewOwnerDataTest, ADividerDragTellsBeginTrackAndEndWithTheWidths) {
  HWND header = ui_test::control(top, WC_HEADERW, HDS_BUTTONS, 11, 0, 0, 400, 24);
  for (int i = 0; i < 2; ++i) {
    HDITEMW item{};
    item.mask = HDI_WIDTH | HDI_TEXT;
    item.cxy = 120;
    item.pszText = const_cast<LPWSTR>(L"Title");
    SendMessageW(header, HDM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  }
  ui_test::pump();
  notify_recorder recorder;
  // The drag starts on the divider at x = 120, the right edge of item 0, and ends 30 pixels
  // further right. The begin notification gives the old width of 120; the track and end
  // notifications give 150.
  driver::drag(header, POINT{120, 10}, POINT{150, 10});
  ui_test::pump();
  std::vector<std::tuple<UINT, int, int>> got;
  // Keeps the tracking codes alone, since a drag can bring other header notifications as well. The
  // comparison below also fixes their order and that each comes once.
  for (const auto& n : recorder.seen)
    if (n.code == HDN_BEGINTRACKW || n.code == HDN_TRACKW || n.code == HDN_ENDTRACKW) got.emplace_back(n.code, n.item, n.width);
  const std::vector<std::tuple<UINT, int, int>> expected = {
      {HDN_BEGINTRACKW, 0, 120}, {HDN_TRACKW, 0, 150}, {HDN_ENDTRACKW, 0, 150}};
  EXPECT_EQ(got, expected);
}

TEST_F(ListViewOwnerDataTest, HeaderCustomDrawAsksForEachItemAndASkippedItemIsLeftToTheParent) {
  HWND header = ui_test::control(top, WC_HEADERW, HDS_BUTTONS, 11, 0, 0, 400, 24);
  for (int i = 0; i < 3; ++i) {
    HDITEMW item{};
    item.mask = HDI_WIDTH | HDI_TEXT | HDI_FORMAT;
    item.cxy = 100;
    // The last item is owner-drawn, so the header shows three ways of drawing at once: item 0
    // skipped through custom draw, item 1 drawn by the control, item 2 drawn through WM_DRAWITEM.
    item.fmt = HDF_STRING | (i == 2 ? HDF_OWNERDRAW : 0);
    item.pszText = const_cast<LPWSTR>(L"Title");
    SendMessageW(header, HDM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  }
  std::vector<UINT> drawn_items;
  ui_test::answers().push_back([&](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
    if (message != WM_DRAWITEM) return std::nullopt;
    const auto* d = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    EXPECT_EQ(d->CtlType, ODT_HEADER);
    EXPECT_EQ(d->CtlID, 11u);
    drawn_items.push_back(d->itemID);
    return TRUE;
  });
  notify_recorder recorder;
  recorder.answer = [&](const NMHDR& h, LPARAM lParam) -> LRESULT {
    if (h.code != NM_CUSTOMDRAW) return 0;
    const auto& cd = *reinterpret_cast<const NMCUSTOMDRAW*>(lParam);
    if (cd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    // The conditional applies to the whole && expression: only item 0 at its prepaint stage is
    // skipped, and other stages and items get the default.
    return cd.dwDrawStage == CDDS_ITEMPREPAINT && cd.dwItemSpec == 0 ? CDRF_SKIPDEFAULT : CDRF_DODEFAULT;
  };
  InvalidateRect(header, nullptr, TRUE);
  UpdateWindow(header);
  std::vector<DWORD_PTR> asked;
  for (const auto& n : recorder.of(NM_CUSTOMDRAW))
    if (n.stage == CDDS_ITEMPREPAINT) asked.push_back(n.drawn_item);
  // Custom draw asks about each item in order, the owner-drawn one included. WM_DRAWITEM then
  // comes for item 2 alone, so skipping item 0 does not turn it into an owner-drawn item.
  EXPECT_EQ(asked, (std::vector<DWORD_PTR>{0, 1, 2}));
  EXPECT_EQ(drawn_items, std::vector<UINT>{2});
}

}  // namespace
