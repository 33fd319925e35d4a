// The list view in report mode driven as a user would: columns, rows and sub-items, the order of
// LVN_ITEMCHANGED and NM_CLICK on clicks, states set by message, hit tests and rectangles,
// sorting, label editing accepted or refused, deletion, and texts cut to the caller's buffer.
#include <gtest/gtest.h>

#include "platform/tests/ui_notify_support.h"
#include "testing/ui/driver.h"

namespace {

namespace driver = qm_testing::ui;
using ui_test::notify_recorder;

// Drives a list view in report mode with messages and simulated input, then compares the return
// values, the stored state and the notifications its parent received. SetUp creates a new list for
// each test; a test that needs content calls columns() first and rows() second, because rows()
// also fills column 1. The helpers text() and centre_of() ask the control itself, so checks and
// clicks follow its real contents and layout. A notify_recorder is created after the preparation,
// so that the counts and orders it yields belong to the action under test. The last test builds
// its own dialog and list and leaves the fixture's list alone.
struct ListViewTest : ui_test::control_test {
  HWND list = nullptr;
  void SetUp() override {
    // The base goes first, since the list is created under top, which this struct does not set
    // itself.
    control_test::SetUp();
    // Several tests lean on these styles and sizes. LVS_EDITLABELS permits the label edits, and
    // the absence of LVS_SINGLESEL lets two rows be selected at once. The columns fill 330 of the
    // 400 pixels, which leaves x = 360 empty.
    list = ui_test::control(top, WC_LISTVIEWW, LVS_REPORT | LVS_SHOWSELALWAYS | LVS_EDITLABELS | WS_TABSTOP, 30, 10, 10,
                            400, 300);
    ASSERT_NE(list, nullptr);
  }

  // Gives the list its three columns. Widths of 150, 80 and 100 put the column edges at 0, 150,
  // 230 and 330, numbers the rectangle and hit tests repeat, so a changed width must be changed
  // there too.
  void columns() {
    const wchar_t* names[] = {L"Name", L"Size", L"Status"};
    const int widths[] = {150, 80, 100};
    for (int i = 0; i < 3; ++i) {
      LVCOLUMNW column{};
      column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;  // 15
      column.fmt = i == 1 ? LVCFMT_RIGHT : LVCFMT_LEFT;
      column.cx = widths[i];
      // LVCOLUMNW also serves for reading, so its text pointer is not const; an insertion only
      // reads through it.
      column.pszText = const_cast<LPWSTR>(names[i]);
      column.iSubItem = i;
      // The answer is the index the new column received, so comparing it with i proves the order.
      // The ASSERT macros need a function returning void, which is why columns() and rows() return
      // nothing.
      ASSERT_EQ(SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column)), i);
    }
  }

  // Inserts count rows with names that rise and sizes that fall. With count 4, row 0 is
  // "file0.txt" with "40 KB" and row 3 is "file3.txt" with "10 KB", so sorting by size must
  // reverse them. Column 2 gets no text.
  void rows(int count) {
    for (int i = 0; i < count; ++i) {
      std::wstring name = L"file" + std::to_wstring(i) + L".txt";
      std::wstring size = std::to_wstring((count - i) * 10) + L" KB";
      LVITEMW item{};
      item.mask = LVIF_TEXT | LVIF_PARAM;
      item.iItem = i;
      item.pszText = name.data();
      // Ties the row to its first index, so a test can tell after a sort which row it is looking
      // at.
      item.lParam = 1000 + i;
      ASSERT_EQ(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)), i);
      // LVM_INSERTITEMW fills column 0 only; the text of another column needs a second message
      // once the row exists.
      LVITEMW sub{};
      sub.mask = LVIF_TEXT;
      sub.iItem = i;
      sub.iSubItem = 1;
      sub.pszText = size.data();
      ASSERT_TRUE(SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&sub)));
    }
  }

  // Reads a cell while telling the control that the buffer holds capacity characters. The real
  // buffer has four more, prefilled with '#': with a capacity of 10, indexes 0 to 9 may be written
  // and index 10 must still be '#'.
  std::wstring text(int item, int subitem, int capacity = 260) {
    std::vector<wchar_t> buffer(static_cast<std::size_t>(capacity) + 4, L'#');
    LVITEMW read{};
    read.iSubItem = subitem;
    read.pszText = buffer.data();
    read.cchTextMax = capacity;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&read));
    EXPECT_EQ(buffer[static_cast<std::size_t>(capacity)], L'#') << "written past the buffer";
    // A '#' in front means that the control wrote nothing at all, which is kept apart from an
    // empty text, where it wrote the terminator. Cell texts in these tests must therefore not
    // begin with '#'.
    return buffer.data()[0] == L'#' ? L"<untouched>" : std::wstring(buffer.data());
  }

  // Gives the middle of a cell in the list's client coordinates, for the driver's clicks.
  POINT centre_of(int item, int subitem = 0) {
    RECT r{};
    // The rectangle is input as well as output: for LVM_GETSUBITEMRECT, top carries the column and
    // left the kind of rectangle wanted.
    r.top = subitem;
    r.left = LVIR_BOUNDS;
    SendMessageW(list, subitem ? LVM_GETSUBITEMRECT : LVM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&r));
    // The bounds of a row span every column, 0 to 330 here, and their middle, 165, would lie in
    // column 1. Asking for the label keeps the point in column 0. The first call has overwritten
    // left, so it is set again.
    if (!subitem) {
      r.left = LVIR_LABEL;
      SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&r));
    }
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
};

// The indexes are checked inside columns(); the test then looks at the same columns from the
// header's side.
TEST_F(ListViewTest, ColumnsWithMask15ReturnTheirIndexesAndTheHeaderIsAChild) {
  columns();
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(GetParent(header), list);
  EXPECT_EQ(driver::class_name(header), L"SysHeader32");
  EXPECT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0), 80);
  // A column put at a huge index goes last; a negative one is refused.
  LVCOLUMNW extra{};
  extra.mask = LVCF_TEXT | LVCF_WIDTH;
  extra.pszText = const_cast<LPWSTR>(L"Extra");
  extra.cx = 40;
  EXPECT_EQ(SendMessageW(list, LVM_INSERTCOLUMNW, 1000, reinterpret_cast<LPARAM>(&extra)), 3);
  EXPECT_EQ(SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&extra)), -1);
}

// A selection by click is compared as one exact sequence, so an additional, missing or reordered
// notification of the two watched kinds fails.
TEST_F(ListViewTest, AClickOnRow3AfterRow1ReportsTheLossBeforeTheGainThenTheClick) {
  columns();
  rows(5);
  ui_test::pump();
  ASSERT_TRUE(driver::select(list, 1));
  // Delivers what the first selection left in the queue before the recorder exists, so that it
  // cannot mix with the notifications of the second.
  ui_test::pump();
  notify_recorder recorder;
  ASSERT_TRUE(driver::select(list, 3));
  ui_test::pump();
  std::vector<std::tuple<UINT, int, UINT, UINT>> got;
  for (const auto& n : recorder.seen)
    if (n.code == LVN_ITEMCHANGED || n.code == NM_CLICK) got.emplace_back(n.code, n.item, n.old_state, n.new_state);
  // With focused as 1 and selected as 2, row 1 goes from 3 to 1 and then from 1 to 0, losing the
  // selection before the focus. Row 3 gains both in one step, from 0 to 3, and the click is
  // reported last.
  const std::vector<std::tuple<UINT, int, UINT, UINT>> expected = {
      {LVN_ITEMCHANGED, 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_FOCUSED},
      {LVN_ITEMCHANGED, 1, LVIS_FOCUSED, 0},
      {LVN_ITEMCHANGED, 3, 0, LVIS_SELECTED | LVIS_FOCUSED},
      {NM_CLICK, 3, 0, 0},
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 3);
  // The search begins after the given row, so -1 here, together with 3 above, shows that row 3 is
  // the sole selected one.
  EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, 3, LVNI_SELECTED), -1);
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), 3);
  EXPECT_EQ(GetFocus(), list);
}

TEST_F(ListViewTest, ClicksDoubleClicksAndRightClicksCarryRowAndColumn) {
  columns();
  rows(4);
  ui_test::pump();
  const struct {
    const char* what;
    // A callable rather than a ready point, so that centre_of() measures the cell when the case
    // runs.
    std::function<void()> act;
    UINT code;
    int item, subitem;
  } cases[] = {
      {"a click on row 2, column 1", [&] { driver::click_at(list, centre_of(2, 1)); }, NM_CLICK, 2, 1},
      {"a double click on row 0", [&] { driver::double_click_at(list, centre_of(0)); }, NM_DBLCLK, 0, 0},
      {"a right click on row 1, column 2", [&] { driver::right_click_at(list, centre_of(1, 2)); }, NM_RCLICK, 1, 2},
      {"a click below the rows", [&] { driver::click_at(list, POINT{50, 280}); }, NM_CLICK, -1, 0},
  };
  // The click below the rows must stay the last case, because the check after the loop expects the
  // empty selection it leaves.
  for (const auto& c : cases) {
    notify_recorder recorder;
    c.act();
    ui_test::pump();
    // Filtering by code matters for the double click, which also brings ordinary click
    // notifications.
    const auto got = recorder.of(c.code);
    ASSERT_FALSE(got.empty()) << c.what;
    EXPECT_EQ(got.back().item, c.item) << c.what;
    EXPECT_EQ(got.back().subitem, c.subitem) << c.what;
  }
  // The click below the rows took the selection away.
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 0);
}

TEST_F(ListViewTest, SettingStateThreeSelectsAndFocusesAndTheMarkAnswersThePreviousOne) {
  columns();
  rows(4);
  notify_recorder recorder;
  LVITEMW state{};
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  // The mask 3 is LVIS_FOCUSED (1) with LVIS_SELECTED (2); bits outside the mask are left as they
  // were.
  state.stateMask = 3;
  ASSERT_TRUE(SendMessageW(list, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&state)));
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, 2, 3), 3);
  EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 2);
  // Two bits changed by one message make one notification, not two.
  ASSERT_EQ(recorder.of(LVN_ITEMCHANGED).size(), 1u);
  EXPECT_EQ(recorder.of(LVN_ITEMCHANGED)[0].new_state, 3u);
  // The focus moves: only one row holds it.
  ASSERT_TRUE(SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state)));
  // Row 2 loses the focus but stays selected: unlike a plain click, the message does not deselect
  // other rows, hence the count of 2.
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, 2, 3), LVIS_SELECTED);
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 2);
  // -1 clears the selection of every row.
  LVITEMW clear{};
  // The state stays 0 while the mask names the selected bit, which is how a bit is switched off.
  clear.stateMask = LVIS_SELECTED;
  ASSERT_TRUE(SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear)));
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 0);

  // Each call answers the mark it replaces: -1 at first, although rows were selected by message
  // above, then 2.
  EXPECT_EQ(SendMessageW(list, LVM_SETSELECTIONMARK, 0, 2), -1);
  EXPECT_EQ(SendMessageW(list, LVM_SETSELECTIONMARK, 0, 1), 2);
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), 1);
  // A vetoed change leaves the state.
  recorder.answer = [](const NMHDR& h, LPARAM) -> LRESULT { return h.code == LVN_ITEMCHANGING ? TRUE : 0; };
  // The message still answers TRUE when the parent refuses the change, so only reading the state
  // back shows the veto.
  ASSERT_TRUE(SendMessageW(list, LVM_SETITEMSTATE, 3, reinterpret_cast<LPARAM>(&state)));
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, 3, 3), 0);
}

TEST_F(ListViewTest, HitTestsAndRectanglesReportRowAndColumn) {
  columns();
  rows(4);
  RECT bounds{};
  bounds.left = LVIR_BOUNDS;
  ASSERT_TRUE(SendMessageW(list, LVM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&bounds)));
  RECT first{};
  first.left = LVIR_BOUNDS;
  SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
  // Measured from row 0 rather than from the top of the list, so the height of the header does not
  // enter into it.
  EXPECT_EQ(bounds.top - first.top, 2 * (first.bottom - first.top));
  EXPECT_EQ(bounds.left, 0);
  EXPECT_EQ(bounds.right, 330);
  RECT status{};
  status.top = 2;
  status.left = LVIR_BOUNDS;
  ASSERT_TRUE(SendMessageW(list, LVM_GETSUBITEMRECT, 2, reinterpret_cast<LPARAM>(&status)));
  // Column 2 starts after the first two widths, 150 + 80, and ends 100 further on.
  EXPECT_EQ(status.left, 230);
  EXPECT_EQ(status.right, 330);
  EXPECT_EQ(status.top, bounds.top);
  // Heights come from the rectangles just read, so no row height is assumed. The x values fall in
  // columns 0, 1 and 2, then right of the last column; the last point lies below the four rows.
  const struct {
    POINT at;
    int item, subitem;
    UINT flags;
  } cases[] = {
      {{10, (bounds.top + bounds.bottom) / 2}, 2, 0, LVHT_ONITEMLABEL},
      {{200, (bounds.top + bounds.bottom) / 2}, 2, 1, LVHT_ONITEMLABEL},
      {{300, (first.top + first.bottom) / 2}, 0, 2, LVHT_ONITEMLABEL},
      {{360, (first.top + first.bottom) / 2}, -1, -1, LVHT_NOWHERE},
      {{10, 290}, -1, -1, LVHT_NOWHERE},
  };
  for (const auto& c : cases) {
    // Item and sub-item start at 0, so the -1 expected for a miss must have been written by the
    // control.
    LVHITTESTINFO info{c.at, 0, 0, 0, 0};
    EXPECT_EQ(SendMessageW(list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&info)), c.item) << c.at.x << "," << c.at.y;
    EXPECT_EQ(info.iItem, c.item);
    EXPECT_EQ(info.iSubItem, c.subitem);
    // LVHT_NOWHERE is added to the mask so that a hit which also claims to be nowhere fails; other
    // bits are ignored.
    EXPECT_EQ(info.flags & (c.flags | LVHT_NOWHERE), c.flags);
    LVHITTESTINFO plain{c.at, 0, 0, 0, 0};
    EXPECT_EQ(SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&plain)), c.item);
  }
}

TEST_F(ListViewTest, LabelEditingAcceptsOrRefusesTheNewText) {
  columns();
  rows(3);
  ui_test::pump();
  const struct {
    const char* what;
    LRESULT answer;  // to LVN_ENDLABELEDITW
    BYTE end_key;
    std::wstring kept;
    // Whether LVN_ENDLABELEDITW arrives without a text. It does on Esc, and then even the answer
    // TRUE keeps the old name.
    bool null_text;
  } cases[] = {
      {"accepted with Enter", TRUE, VK_RETURN, L"report.doc", false},
      {"refused with FALSE", FALSE, VK_RETURN, L"file1.txt", false},
      {"cancelled with Esc", TRUE, VK_ESCAPE, L"file1.txt", true},
  };
  for (const auto& c : cases) {
    // The accepted case leaves "report.doc" in row 1, so each case first puts the old name back.
    LVITEMW reset{};
    reset.iSubItem = 0;
    reset.pszText = const_cast<LPWSTR>(L"file1.txt");
    SendMessageW(list, LVM_SETITEMTEXTW, 1, reinterpret_cast<LPARAM>(&reset));
    // F2 edits the focused row, so row 1 has to be selected before the key is pressed.
    ASSERT_TRUE(driver::select(list, 1)) << c.what;
    ui_test::pump();
    notify_recorder recorder;
    recorder.answer = [&](const NMHDR& h, LPARAM) -> LRESULT { return h.code == LVN_ENDLABELEDITW ? c.answer : 0; };
    driver::press(list, VK_F2);
    ui_test::pump();
    HWND edit = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETEDITCONTROL, 0, 0));
    ASSERT_NE(edit, nullptr) << c.what;
    EXPECT_EQ(GetFocus(), edit) << c.what;
    EXPECT_EQ(driver::text(edit), L"file1.txt") << c.what;
    ASSERT_EQ(recorder.of(LVN_BEGINLABELEDITW).size(), 1u) << c.what;
    EXPECT_EQ(recorder.of(LVN_BEGINLABELEDITW)[0].item, 1) << c.what;
    // The notification below must carry "report.doc" alone, so the typed text has to replace the
    // old name, not extend it.
    driver::type(edit, L"report.doc");
    ui_test::pump();
    driver::press(edit, c.end_key);
    ui_test::pump();
    const auto ended = recorder.of(LVN_ENDLABELEDITW);
    ASSERT_EQ(ended.size(), 1u) << c.what;
    EXPECT_EQ(ended[0].text_null, c.null_text) << c.what;
    if (!c.null_text) { EXPECT_EQ(ended[0].text, L"report.doc") << c.what; }
    EXPECT_EQ(text(1, 0), c.kept) << c.what;
    // The edit lives no longer than the editing: its window is destroyed and the list stops
    // reporting it, whichever way it ended.
    EXPECT_FALSE(IsWindow(edit)) << c.what;
    EXPECT_EQ(SendMessageW(list, LVM_GETEDITCONTROL, 0, 0), 0) << c.what;
  }
  // A non-zero answer to LVN_BEGINLABELEDITW forbids the edit.
  notify_recorder recorder;
  recorder.answer = [](const NMHDR& h, LPARAM) -> LRESULT { return h.code == LVN_BEGINLABELEDITW ? TRUE : 0; };
  // Since the edit was never allowed to begin, the message answers 0 and no end is reported.
  EXPECT_EQ(SendMessageW(list, LVM_EDITLABELW, 1, 0), 0);
  EXPECT_TRUE(recorder.of(LVN_ENDLABELEDITW).empty());
  EXPECT_EQ(SendMessageW(list, LVM_GETEDITCONTROL, 0, 0), 0) << "the refused edit is gone";
}

// While LVN_BEGINLABELEDITW is asked the edit already exists: the parent finds it and may set the
// text the user starts from.
TEST_F(ListViewTest, TheParentMaySetTheEditsTextWhenEditingBegins) {
  columns();
  rows(3);
  ui_test::pump();
  HWND seen = nullptr;
  notify_recorder recorder;
  // This runs inside LVM_EDITLABELW, before the message returns, so seen and the emptied text are
  // in place when the checks below look at them.
  recorder.answer = [&](const NMHDR& h, LPARAM) -> LRESULT {
    if (h.code != LVN_BEGINLABELEDITW) return 0;
    seen = reinterpret_cast<HWND>(SendMessageW(h.hwndFrom, LVM_GETEDITCONTROL, 0, 0));
    if (seen) SetWindowTextW(seen, L"");
    return 0;
  };
  HWND edit = reinterpret_cast<HWND>(SendMessageW(list, LVM_EDITLABELW, 2, 0));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(seen, edit);
  EXPECT_EQ(driver::text(edit), L"");
  EXPECT_TRUE(IsWindowVisible(edit));
  driver::type(edit, L"new.txt");
  ui_test::pump();
  // Replaces the first handler. Without TRUE here the new name would be dropped, as the refused
  // case of the test above shows.
  recorder.answer = [](const NMHDR& h, LPARAM) -> LRESULT { return h.code == LVN_ENDLABELEDITW ? TRUE : 0; };
  driver::press(edit, VK_RETURN);
  ui_test::pump();
  EXPECT_EQ(text(2, 0), L"new.txt");
}

TEST_F(ListViewTest, SortingUsesTheIndexesBeforeTheSort) {
  columns();
  rows(4);  // sizes 40, 30, 20, 10 KB
  // The comparison has to be a plain function pointer and cannot capture, so the list and the call
  // counter travel through the sort's parameter.
  struct context {
    HWND list;
    int calls;
  } ctx{list, 0};
  // Orders by the size column read through the list itself, smallest first.
  auto by_size = [](LPARAM a, LPARAM b, LPARAM param) -> int {
    auto* c = reinterpret_cast<context*>(param);
    ++c->calls;
    auto size = [&](LPARAM index) {
      wchar_t buffer[32] = {};
      LVITEMW read{};
      read.iSubItem = 1;
      read.pszText = buffer;
      read.cchTextMax = 32;
      SendMessageW(c->list, LVM_GETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&read));
      // Conversion stops at the blank, so "40 KB" gives 40 and sizes compare as numbers, not as
      // text.
      return std::wcstol(buffer, nullptr, 10);
    };
    // Negative when a comes first: for rows 3 and 0 it is 10 - 40 = -30.
    return static_cast<int>(size(a) - size(b));
  };
  // The plus sign turns the lambda into a function pointer, which the cast needs.
  ASSERT_TRUE(SendMessageW(list, LVM_SORTITEMSEX, reinterpret_cast<WPARAM>(&ctx), reinterpret_cast<LPARAM>(+by_size)));
  EXPECT_GT(ctx.calls, 0);
  const std::vector<std::wstring> expected = {L"file3.txt", L"file2.txt", L"file1.txt", L"file0.txt"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(text(i, 0), expected[static_cast<std::size_t>(i)]);
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = 0;
  ASSERT_TRUE(SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  // 1003 was given to row 3, so the data moved along with the text.
  EXPECT_EQ(item.lParam, 1003);
}

TEST_F(ListViewTest, DeletingRowsNotifiesAndShiftsTheRest) {
  columns();
  rows(4);
  notify_recorder recorder;
  ASSERT_TRUE(SendMessageW(list, LVM_DELETEITEM, 1, 0));
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(text(1, 0), L"file2.txt");
  ASSERT_EQ(recorder.of(LVN_DELETEITEM).size(), 1u);
  // The index is the one the row had before it was removed; the former row 2 has since moved to
  // it.
  EXPECT_EQ(recorder.of(LVN_DELETEITEM)[0].item, 1);
  ASSERT_TRUE(SendMessageW(list, LVM_DELETEALLITEMS, 0, 0));
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 0);
  EXPECT_EQ(recorder.of(LVN_DELETEALLITEMS).size(), 1u);
  // One from the single deletion and three from the rows that were left. The recorder covers both
  // calls, and the test sets no answer that would suppress the per-row notifications.
  EXPECT_EQ(recorder.of(LVN_DELETEITEM).size(), 4u);
}

TEST_F(ListViewTest, HostileInputIsCutOrRefused) {
  columns();
  rows(2);
  std::wstring long_name(300, L'x');
  LVITEMW set{};
  set.iSubItem = 2;
  set.pszText = long_name.data();
  ASSERT_TRUE(SendMessageW(list, LVM_SETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&set)));
  // The capacity includes the terminator, so 260 leaves room for 259 characters and 1 for none.
  const struct {
    int capacity;
    std::size_t length;
  } cuts[] = {{260, 259}, {10, 9}, {1, 0}};
  for (const auto& c : cuts) EXPECT_EQ(text(0, 2, c.capacity).size(), c.length) << c.capacity;
  // 301 holds the 300 characters and their terminator: the list kept the whole text, and the cuts
  // above happened on reading.
  EXPECT_EQ(text(0, 2, 301), long_name);

  // Zeroed, so it asks for LVIR_BOUNDS, which is 0; the failures expected below come from the row
  // index.
  RECT r{};
  LVITEMW state{};
  state.state = state.stateMask = LVIS_SELECTED;
  LVITEMW insert{};
  insert.mask = LVIF_TEXT;
  insert.iItem = -1;
  insert.pszText = const_cast<LPWSTR>(L"bad");
  // With two rows, index 2 is the first one past the end. LVM_SETITEMSTATE is tried with -2 and
  // LVM_GETNEXTITEM with -5, because -1 has a meaning of its own in both.
  const struct {
    const char* what;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT expected;
  } cases[] = {
      {"LVM_GETITEMRECT -1", LVM_GETITEMRECT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&r), FALSE},
      {"LVM_GETITEMRECT huge", LVM_GETITEMRECT, 0x7FFFFFFF, reinterpret_cast<LPARAM>(&r), FALSE},
      {"LVM_GETSUBITEMRECT 5", LVM_GETSUBITEMRECT, 5, reinterpret_cast<LPARAM>(&r), FALSE},
      {"LVM_SETITEMSTATE -2", LVM_SETITEMSTATE, static_cast<WPARAM>(-2), reinterpret_cast<LPARAM>(&state), FALSE},
      {"LVM_SETITEMSTATE huge", LVM_SETITEMSTATE, 0x7FFFFFFF, reinterpret_cast<LPARAM>(&state), FALSE},
      {"LVM_DELETEITEM -1", LVM_DELETEITEM, static_cast<WPARAM>(-1), 0, FALSE},
      {"LVM_DELETEITEM 2", LVM_DELETEITEM, 2, 0, FALSE},
      {"LVM_GETNEXTITEM -5", LVM_GETNEXTITEM, static_cast<WPARAM>(-5), LVNI_SELECTED, -1},
      {"LVM_GETNEXTITEM huge", LVM_GETNEXTITEM, 0x7FFFFFFF, LVNI_ALL, -1},
      {"LVM_INSERTITEMW at -1", LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert), -1},
      {"LVM_GETITEMTEXTW -1", LVM_GETITEMTEXTW, static_cast<WPARAM>(-1), 0, 0},
      {"LVM_EDITLABELW 9", LVM_EDITLABELW, 9, 0, 0},
      {"LVM_SORTITEMSEX without a comparison", LVM_SORTITEMSEX, 0, 0, FALSE},
  };
  for (const auto& c : cases) EXPECT_EQ(SendMessageW(list, c.message, c.wParam, c.lParam), c.expected) << c.what;
  // A row that does not exist reads as an empty text with its terminator written, not as an
  // untouched buffer.
  EXPECT_EQ(text(-1, 0), L"");
  EXPECT_EQ(text(7, 0), L"");
  // None of the refused messages added or removed a row.
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 2);
}

// In a dialog, IsDialogMessageW asks each control's WM_GETDLGCODE: the tab control and the list
// take the arrow keys themselves, while Tab still moves the focus from one to the other.
TEST_F(ListViewTest, InADialogArrowsReachTheTabsAndTheListAndTabMovesBetweenThem) {
  win::ui::dialog_description d;
  d.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
  d.cx = 200;
  d.cy = 150;
  d.caption = L"Keys";
  using item = win::ui::dialog_item_description;
  d.items = {item{1, WC_TABCONTROLW, L"", 5, 5, 190, 20, WS_VISIBLE | WS_TABSTOP, 0},
             item{2, WC_LISTVIEWW, L"", 5, 30, 190, 90, WS_VISIBLE | WS_TABSTOP | LVS_REPORT, 0},
             item{IDOK, L"Button", L"OK", 140, 128, 50, 14, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0}};
  HWND dialog = win::ui::create_dialog(d, top, [](HWND, UINT message, WPARAM, LPARAM) -> INT_PTR {
    return message == WM_INITDIALOG ? TRUE : FALSE;
  }, 0);
  ASSERT_NE(dialog, nullptr);
  HWND tabs = GetDlgItem(dialog, 1);
  HWND rows_list = GetDlgItem(dialog, 2);
  for (const wchar_t* name : {L"One", L"Two"}) {
    TCITEMW tab{};
    tab.mask = TCIF_TEXT;
    tab.pszText = const_cast<LPWSTR>(name);
    // An index past the end appends, so the tabs stand in the order of the names.
    SendMessageW(tabs, TCM_INSERTITEMW, 9, reinterpret_cast<LPARAM>(&tab));
  }
  LVCOLUMNW column{};
  column.mask = LVCF_WIDTH | LVCF_TEXT;
  column.cx = 100;
  column.pszText = const_cast<LPWSTR>(L"Name");
  SendMessageW(rows_list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
  for (int i = 0; i < 3; ++i) {
    LVITEMW row{};
    row.mask = LVIF_TEXT;
    row.iItem = i;
    row.pszText = const_cast<LPWSTR>(L"row");
    SendMessageW(rows_list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&row));
  }
  ASSERT_TRUE(driver::focus(tabs));
  // The steps build on each other: the second tab stays selected after the focus has left it, and
  // moving to the list selects nothing until the first Down takes row 0.
  const struct {
    const char* what;
    BYTE key;
    HWND focus;
    LRESULT tab, row;
  } steps[] = {
      {"Right on the tabs", VK_RIGHT, tabs, 1, -1},
      {"Tab to the list", VK_TAB, rows_list, 1, -1},
      {"Down in the list", VK_DOWN, rows_list, 1, 0},
      {"Down again", VK_DOWN, rows_list, 1, 1},
  };
  for (const auto& step : steps) {
    driver::press(dialog, step.key);
    ui_test::pump_into(dialog);
    EXPECT_EQ(GetFocus(), step.focus) << step.what;
    EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), step.tab) << step.what;
    EXPECT_EQ(SendMessageW(rows_list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), step.row) << step.what;
  }
  DestroyWindow(dialog);
}

}  // namespace
