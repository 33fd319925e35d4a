// The header and tab controls driven as a user would: header clicks, divider drags and double
// clicks with their notifications; tab clicks with TCN_SELCHANGING (which may veto) and
// TCN_SELCHANGE, and the messages that change or read them without notifying.
#include <gtest/gtest.h>

#include "platform/tests/ui_notify_support.h"
#include "testing/ui/driver.h"

namespace {

namespace driver = qm_testing::ui;
using ui_test::notify_recorder;

using HeaderTabTest = ui_test::control_test;

// Makes three titles whose edges the tests aim at: 0 to 120, 120 to 200 and 200 to 300, leaving
// the last 100 pixels of the control empty.
HWND make_header(HWND parent) {
  HWND header = ui_test::control(parent, WC_HEADERW, HDS_BUTTONS, 10, 0, 0, 400, 24);
  const struct {
    const wchar_t* text;
    int width;
    int format;
  } columns[] = {{L"Name", 120, HDF_SORTUP}, {L"Size", 80, HDF_RIGHT}, {L"Modified", 100, HDF_SORTDOWN}};
  for (int i = 0; i < 3; ++i) {
    HDITEMW item{};
    item.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
    item.pszText = const_cast<LPWSTR>(columns[i].text);
    item.cxy = columns[i].width;
    item.fmt = HDF_STRING | columns[i].format;
    // The insert answers the new item's index, so a wrong order or a refusal shows up here and not
    // in the test that uses the header.
    EXPECT_EQ(SendMessageW(header, HDM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item)), i);
  }
  return header;
}

TEST_F(HeaderTabTest, HeaderClicksDragsAndDoubleClicksNotifyTheParent) {
  HWND header = make_header(top);
  ui_test::pump();
  RECT second{};
  ASSERT_TRUE(SendMessageW(header, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second)));
  EXPECT_EQ(second.left, 120);
  EXPECT_EQ(second.right, 200);

  struct step {
    const char* what;
    std::function<void()> act;
    UINT code;
    int item;
    int width;  // -1: none carried
  };
  // The steps share one header and their order matters, because each drag moves the dividers after
  // it. They start at 120, 200 and 300. The first drag moves them to 150, 230 and 330; the second
  // takes 50 from the second width, 80 - 50 = 30, and leaves the third divider at 280, where the
  // double click lands.
  const step steps[] = {
      {"a click on the second title", [&] { driver::click_at(header, POINT{160, 10}); }, HDN_ITEMCLICKW, 1, -1},
      {"a drag of the first divider 30 pixels right", [&] { driver::drag(header, POINT{120, 10}, POINT{150, 10}); },
       HDN_ENDTRACKW, 0, 150},
      {"a drag of the second divider 50 pixels left", [&] { driver::drag(header, POINT{230, 10}, POINT{180, 10}); },
       HDN_ENDTRACKW, 1, 30},
      {"a double click on the third divider", [&] { driver::double_click_at(header, POINT{280, 10}); },
       HDN_DIVIDERDBLCLICKW, 2, -1},
  };
  for (const auto& s : steps) {
    // A new recorder for each step keeps the notifications of earlier steps out of the count.
    notify_recorder recorder;
    s.act();
    ui_test::pump();
    const auto got = recorder.of(s.code);
    ASSERT_EQ(got.size(), 1u) << s.what;
    EXPECT_EQ(got[0].from, header) << s.what;
    EXPECT_EQ(got[0].item, s.item) << s.what;
    if (s.width >= 0) { EXPECT_EQ(got[0].width, s.width) << s.what; }
    // Working a divider must not count as a click on the title beside it.
    if (s.code != HDN_ITEMCLICKW) { EXPECT_TRUE(recorder.of(HDN_ITEMCLICKW).empty()) << s.what; }
  }
  // The drags stay: the widths are the new ones.
  HDITEMW item{};
  // Only the width is asked for, so the item needs no text buffer.
  item.mask = HDI_WIDTH;
  ASSERT_TRUE(SendMessageW(header, HDM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(item.cxy, 150);
  ASSERT_TRUE(SendMessageW(header, HDM_GETITEMW, 1, reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(item.cxy, 30);
}

TEST_F(HeaderTabTest, AVetoedTrackKeepsTheWidth) {
  HWND header = make_header(top);
  notify_recorder recorder;
  // Answering TRUE to HDN_BEGINTRACKW refuses the drag; the other notifications get 0 and go on as
  // usual.
  recorder.answer = [](const NMHDR& h, LPARAM) -> LRESULT { return h.code == HDN_BEGINTRACKW ? TRUE : 0; };
  driver::drag(header, POINT{120, 10}, POINT{170, 10});
  ui_test::pump();
  EXPECT_EQ(recorder.of(HDN_BEGINTRACKW).size(), 1u);
  // A refused drag has no end to report, and the first title still ends at 120 although the
  // pointer went to 170.
  EXPECT_TRUE(recorder.of(HDN_ENDTRACKW).empty());
  RECT first{};
  SendMessageW(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
  EXPECT_EQ(first.right, 120);
}

TEST_F(HeaderTabTest, HeaderItemsReadBackCutToTheCallersBuffer) {
  HWND header = make_header(top);
  // The capacity counts the terminator: 9 holds the eight letters of "Modified" exactly, 5 leaves
  // room for "Modi", and 1 for the terminator alone.
  const struct {
    int capacity;
    std::wstring expected;
  } cases[] = {{80, L"Modified"}, {9, L"Modified"}, {5, L"Modi"}, {1, L""}};
  for (const auto& c : cases) {
    // Larger than the biggest capacity, 80, so the place just past the stated end can be
    // inspected. The # filling shows whether anything was written there.
    wchar_t buffer[100];
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    HDITEMW item{};
    item.mask = HDI_TEXT | HDI_FORMAT;
    item.pszText = buffer;
    item.cchTextMax = c.capacity;
    ASSERT_TRUE(SendMessageW(header, HDM_GETITEMW, 2, reinterpret_cast<LPARAM>(&item)));
    EXPECT_EQ(std::wstring(buffer), c.expected) << c.capacity;
    EXPECT_EQ(buffer[c.capacity], L'#') << "nothing past the buffer, capacity " << c.capacity;
    EXPECT_EQ(item.fmt & (HDF_SORTUP | HDF_SORTDOWN), HDF_SORTDOWN);
  }
  // The sort marks change through HDM_SETITEMW.
  HDITEMW change{};
  change.mask = HDI_FORMAT;
  // The format is replaced as a whole, so HDF_STRING is given again along with the new sort mark.
  change.fmt = HDF_STRING | HDF_SORTUP;
  ASSERT_TRUE(SendMessageW(header, HDM_SETITEMW, 2, reinterpret_cast<LPARAM>(&change)));
  HDITEMW read{};
  read.mask = HDI_FORMAT;
  SendMessageW(header, HDM_GETITEMW, 2, reinterpret_cast<LPARAM>(&read));
  EXPECT_EQ(read.fmt & (HDF_SORTUP | HDF_SORTDOWN), HDF_SORTUP);
}

TEST_F(HeaderTabTest, HeaderLayoutTakesItsHeightFromTheTop) {
  HWND header = make_header(top);
  // The area is 300 wide and starts at (5, 10). The header takes a strip from its top: were the
  // strip 20 high, the area would start at 30 afterwards and still end at 210.
  RECT area{5, 10, 305, 210};
  WINDOWPOS pos{};
  HDLAYOUT layout{&area, &pos};
  ASSERT_TRUE(SendMessageW(header, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&layout)));
  EXPECT_EQ(pos.x, 5);
  EXPECT_EQ(pos.y, 10);
  EXPECT_EQ(pos.cx, 300);
  EXPECT_GT(pos.cy, 0);
  EXPECT_EQ(area.top, 10 + pos.cy);
  EXPECT_EQ(area.bottom, 210);
}

TEST_F(HeaderTabTest, BadIndexesAnswerTheErrorValue) {
  HWND header = make_header(top);
  HWND tab = ui_test::control(top, WC_TABCONTROLW, 0, 11, 0, 50, 400, 200);
  TCITEMW tab_item{};
  tab_item.mask = TCIF_TEXT;
  tab_item.pszText = const_cast<LPWSTR>(L"General");
  ASSERT_EQ(SendMessageW(tab, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&tab_item)), 0);
  RECT r{};
  HDITEMW item{};
  item.mask = HDI_WIDTH;
  // The expected value depends on what a message answers: FALSE where it reports success, -1 where
  // it reports an index. The header has three items and the tab one, so 3 and 1 are the first
  // indexes past the end.
  const struct {
    const char* what;
    HWND to;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT expected;
  } cases[] = {
      {"HDM_GETITEMRECT -1", header, HDM_GETITEMRECT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&r), FALSE},
      {"HDM_GETITEMRECT 3", header, HDM_GETITEMRECT, 3, reinterpret_cast<LPARAM>(&r), FALSE},
      {"HDM_GETITEMW huge", header, HDM_GETITEMW, 0x7FFFFFFF, reinterpret_cast<LPARAM>(&item), FALSE},
      {"HDM_INSERTITEMW -1", header, HDM_INSERTITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item), -1},
      {"HDM_DELETEITEM 9", header, HDM_DELETEITEM, 9, 0, FALSE},
      {"TCM_SETCURSEL -1", tab, TCM_SETCURSEL, static_cast<WPARAM>(-1), 0, -1},
      {"TCM_SETCURSEL 1", tab, TCM_SETCURSEL, 1, 0, -1},
      {"TCM_GETITEMRECT huge", tab, TCM_GETITEMRECT, 0x7FFFFFFF, reinterpret_cast<LPARAM>(&r), FALSE},
      {"TCM_DELETEITEM -5", tab, TCM_DELETEITEM, static_cast<WPARAM>(-5), 0, FALSE},
      {"TCM_INSERTITEMW -1", tab, TCM_INSERTITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&tab_item), -1},
  };
  for (const auto& c : cases) EXPECT_EQ(SendMessageW(c.to, c.message, c.wParam, c.lParam), c.expected) << c.what;
  // The refused inserts and deletes must have changed nothing, so both counts are those from the
  // setup.
  EXPECT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0), 1);
}

// Makes four tabs whose item data is 100 plus the index. A small width together with TCS_MULTILINE
// makes them wrap; the default width holds them in one row.
HWND make_tab(HWND parent, DWORD style = 0, int width = 400) {
  HWND tab = ui_test::control(parent, WC_TABCONTROLW, WS_TABSTOP | style, 20, 10, 10, width, 200);
  const wchar_t* names[] = {L"General", L"Accounts", L"Network", L"Advanced"};
  for (int i = 0; i < 4; ++i) {
    TCITEMW item{};
    item.mask = TCIF_TEXT | TCIF_PARAM;
    item.pszText = const_cast<LPWSTR>(names[i]);
    item.lParam = 100 + i;
    EXPECT_EQ(SendMessageW(tab, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item)), i);
  }
  return tab;
}

TEST_F(HeaderTabTest, ATabClickAsksThenReportsAndAVetoKeepsTheSelection) {
  HWND tab = make_tab(top);
  ui_test::pump();
  ASSERT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 0);
  // The cases run in order on one control, so each starts from the selection the last one left: 0,
  // then 2, still 2 after the veto, still 2 when the selected tab is clicked, and 0 at the end.
  const struct {
    const char* what;
    int click;
    LRESULT answer;  // to TCN_SELCHANGING
    std::vector<UINT> codes;
    LRESULT selected;
  } cases[] = {
      {"a click on the third tab", 2, 0, {TCN_SELCHANGING, TCN_SELCHANGE}, 2},
      {"a vetoed click on the second", 1, TRUE, {TCN_SELCHANGING}, 2},
      {"a click on the selected tab", 2, 0, {}, 2},
      {"a click on the first", 0, 0, {TCN_SELCHANGING, TCN_SELCHANGE}, 0},
  };
  for (const auto& c : cases) {
    notify_recorder recorder;
    // Neither an index nor the -1 that stands for no selection, so a notification that did not
    // arrive cannot pass for an answer.
    LRESULT selected_during_changing = -2;
    recorder.answer = [&](const NMHDR& h, LPARAM) -> LRESULT {
      if (h.code != TCN_SELCHANGING) return 0;
      // While asked, the old tab is still the selected one.
      selected_during_changing = SendMessageW(tab, TCM_GETCURSEL, 0, 0);
      return c.answer;
    };
    const LRESULT before = SendMessageW(tab, TCM_GETCURSEL, 0, 0);
    ASSERT_TRUE(driver::select(tab, c.click)) << c.what;
    ui_test::pump();
    // Keeps just the two selection codes, in order of arrival, since a click may bring other
    // notifications that this test is not about.
    std::vector<UINT> codes;
    for (UINT code : recorder.codes())
      if (code == TCN_SELCHANGING || code == TCN_SELCHANGE) codes.push_back(code);
    EXPECT_EQ(codes, c.codes) << c.what;
    // Where no question is expected, the value was not set and there is nothing to compare.
    if (!c.codes.empty()) { EXPECT_EQ(selected_during_changing, before) << c.what; }
    EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), c.selected) << c.what;
  }
  EXPECT_EQ(GetFocus(), tab);
}

TEST_F(HeaderTabTest, SettingTheSelectionSendsNothing) {
  HWND tab = make_tab(top);
  notify_recorder recorder;
  // The message answers the previous selection: 0 on the first call, then the 3 that this call
  // set.
  EXPECT_EQ(SendMessageW(tab, TCM_SETCURSEL, 3, 0), 0);
  EXPECT_EQ(SendMessageW(tab, TCM_SETCURSEL, 1, 0), 3);
  ui_test::pump();
  EXPECT_TRUE(recorder.seen.empty());
  EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 1);
  // The arrow keys go through the user path again.
  ASSERT_TRUE(driver::focus(tab));
  // The selection stands at 1 after the calls above, so one step to the right selects 2, this time
  // with both notifications.
  driver::press(tab, VK_RIGHT);
  ui_test::pump();
  EXPECT_EQ(recorder.codes(), (std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE}));
  EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 2);
  // Without this answer a dialog would use the arrow keys to move between its controls, and the
  // tabs would not get them.
  EXPECT_EQ(SendMessageW(tab, WM_GETDLGCODE, 0, 0) & DLGC_WANTARROWS, DLGC_WANTARROWS);
}

TEST_F(HeaderTabTest, TabRectanglesRowsAndItems) {
  HWND wide = make_tab(top);
  EXPECT_EQ(SendMessageW(wide, TCM_GETROWCOUNT, 0, 0), 1);
  RECT first{}, second{};
  ASSERT_TRUE(SendMessageW(wide, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first)));
  ASSERT_TRUE(SendMessageW(wide, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second)));
  // Neighbouring tabs share an edge: the right side of a rectangle is exclusive, so there is
  // neither gap nor overlap.
  EXPECT_EQ(second.left, first.right);
  EXPECT_EQ(second.top, first.top);
  // Under TCS_MULTILINE tabs that do not fit go to a second row.
  HWND narrow = make_tab(top, TCS_MULTILINE, 120);
  EXPECT_GE(SendMessageW(narrow, TCM_GETROWCOUNT, 0, 0), 2);
  RECT last{};
  ASSERT_TRUE(SendMessageW(narrow, TCM_GETITEMRECT, 3, reinterpret_cast<LPARAM>(&last)));
  // Both controls answer in their own client coordinates, so the tops can be compared although
  // they are two windows.
  EXPECT_GT(last.top, first.top);
  // Texts read back cut to the caller's buffer, with the item's data.
  wchar_t buffer[8] = {};
  TCITEMW item{};
  item.mask = TCIF_TEXT | TCIF_PARAM;
  item.pszText = buffer;
  // Five places including the terminator, so "Accounts" comes back as "Acco"; the buffer is larger
  // than the control is told.
  item.cchTextMax = 5;
  ASSERT_TRUE(SendMessageW(wide, TCM_GETITEMW, 1, reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(std::wstring(buffer), L"Acco");
  EXPECT_EQ(item.lParam, 101);
  // The middle of the second tab's rectangle, a point that must hit index 1.
  TCHITTESTINFO where{{(second.left + second.right) / 2, (second.top + second.bottom) / 2}, 0};
  EXPECT_EQ(SendMessageW(wide, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&where)), 1);
  // TCHT_ONITEM combines the icon and label bits. Equality with the label bit alone means the
  // point is on the text and not on an icon.
  EXPECT_EQ(where.flags & TCHT_ONITEM, TCHT_ONITEMLABEL);
}

}  // namespace
