// The up-down control clicked as a user would: its buddy's number stepped by one within the range
// (or round it), UDN_DELTAPOS told first and able to veto, the buddy's own number taken as the start;
// and the progress bar's normal, error and paused states.
#include <gtest/gtest.h>

#include "platform/tests/control_test_support.h"

namespace {

using namespace control_test;

// Puts an up-down control, an edit buddy and a progress bar into one dialog, works them by
// messages and simulated clicks, and checks the texts, positions and notifications that result.
// make() opens the dialog and empties the recorded notifications; click() presses one half of the
// spin control and pumps the dialog's messages, so the result can be read straight after it. The
// helpers share the dialog handle, so make() must run before buddy() or click().
constexpr int IDC_BUDDY = 100;
constexpr int IDC_SPIN = 101;
constexpr int IDC_BAR = 102;

struct UpDownTest : ::testing::Test {
  void TearDown() override {
    // The table test destroys its dialogs itself and leaves null here; in the other tests the
    // dialog is still open at this point.
    if (dialog) DestroyWindow(dialog);
  }
  HWND make(DWORD style) {
    dialog = open({item{IDC_BUDDY, L"Edit", L"", 7, 7, 60, 14, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_NUMBER, 0},
                   item{IDC_SPIN, UPDOWN_CLASSW, L"", 0, 0, 10, 14, WS_VISIBLE | style, 0},
                   item{IDC_BAR, PROGRESS_CLASSW, L"", 7, 40, 100, 10, WS_VISIBLE, 0}});
    // What was recorded while the dialog was being created is dropped, so later counts start from
    // zero.
    notes().clear();
    return GetDlgItem(dialog, IDC_SPIN);
  }
  HWND buddy() const { return GetDlgItem(dialog, IDC_BUDDY); }
  void click(HWND spin, bool up) {
    RECT r{};
    GetClientRect(spin, &r);
    // No style used here makes the control horizontal, so up is the top half and down the bottom
    // half; the points lie just inside those edges.
    driver::click_at(spin, POINT{r.right / 2, up ? 2 : r.bottom - 3});
    ui_test::pump_into(dialog);
  }
  HWND dialog = nullptr;
  driver::strict_policy policy;
};

TEST_F(UpDownTest, ClicksStepTheBuddysNumberWithinTheRange) {
  const struct {
    const char* what;
    DWORD style;
    std::vector<bool> clicks;  // true: the up half
    std::wstring text;
    // One UDN_DELTAPOS is expected per click, even when the number cannot move: three clicks up
    // from 1 give 2, 3, 3 and still three notifications. Under UDS_WRAP the same clicks give 2, 3,
    // 0.
    long deltas;
  } cases[] = {
      {"up once", 0, {true}, L"2", 1},
      {"up past the top stops there", 0, {true, true, true}, L"3", 3},
      {"down past the bottom stops there", 0, {false, false, false}, L"0", 3},
      {"up past the top wraps round under UDS_WRAP", UDS_WRAP, {true, true, true}, L"0", 3},
      {"down past the bottom wraps round", UDS_WRAP, {false, false}, L"3", 2},
      {"up and down", 0, {true, false, false}, L"0", 3},
  };
  for (const auto& c : cases) {
    HWND spin = make(UDS_SETBUDDYINT | UDS_ALIGNRIGHT | c.style);
    // The message answers the previous buddy, and a new control has none.
    EXPECT_EQ(SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy()), 0), 0) << c.what;
    EXPECT_EQ(SendMessageW(spin, UDM_GETBUDDY, 0, 0), reinterpret_cast<LRESULT>(buddy())) << c.what;
    SendMessageW(spin, UDM_SETRANGE32, 0, 3);
    SendMessageW(spin, UDM_SETPOS32, 0, 1);
    EXPECT_EQ(driver::text(buddy()), L"1") << c.what << ": the buddy shows the position";
    // Drops anything the set-up messages caused, so the count below belongs to the clicks.
    notes().clear();
    for (bool up : c.clicks) click(spin, up);
    EXPECT_EQ(driver::text(buddy()), c.text) << c.what;
    EXPECT_EQ(count_of(IDC_SPIN, UDN_DELTAPOS), c.deltas) << c.what;
    // Starts as TRUE so that the check below proves the control wrote FALSE.
    BOOL error = TRUE;
    EXPECT_EQ(SendMessageW(spin, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error)), std::stol(c.text)) << c.what;
    EXPECT_FALSE(error) << c.what;
    // Aligned to the buddy's right edge, inside its old width.
    RECT spin_rect{}, buddy_rect{};
    GetWindowRect(spin, &spin_rect);
    GetWindowRect(buddy(), &buddy_rect);
    EXPECT_EQ(spin_rect.left, buddy_rect.right) << c.what;
    EXPECT_EQ(spin_rect.top, buddy_rect.top) << c.what;
    // Each case opens its own dialog, so this one is closed first; the null keeps TearDown from
    // destroying it again.
    DestroyWindow(dialog);
    dialog = nullptr;
  }
}

TEST_F(UpDownTest, DeltaPosTellsThePositionAndCanVeto) {
  HWND spin = make(UDS_SETBUDDYINT);
  SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy()), 0);
  SendMessageW(spin, UDM_SETRANGE32, 10, 20);
  SendMessageW(spin, UDM_SETPOS32, 0, 12);
  std::vector<std::pair<int, int>> seen;
  notify_watch() = [&](NMHDR* header) {
    if (header->code != UDN_DELTAPOS) return;
    auto* note = reinterpret_cast<NMUPDOWN*>(header);
    // iPos is the position before the step and iDelta the step proposed.
    seen.emplace_back(note->iPos, note->iDelta);
    EXPECT_EQ(header->hwndFrom, spin);
  };
  const struct {
    const char* what;
    LRESULT answer;
    bool up;
    std::wstring text;
  } cases[] = {
      {"allowed up", 0, true, L"13"},
      {"vetoed up", 1, true, L"13"},
      {"allowed down", 0, false, L"12"},
      {"vetoed down", 1, false, L"12"},
  };
  for (const auto& c : cases) {
    // The control asks while the click is handled, so the answer must be in place first; a
    // non-zero answer keeps the number.
    notify_answers()[UDN_DELTAPOS] = c.answer;
    click(spin, c.up);
    EXPECT_EQ(driver::text(buddy()), c.text) << c.what;
  }
  // Vetoed steps are announced too: 12 goes up to 13, the veto holds 13, the next click goes down
  // to 12, and the last veto holds 12.
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{12, 1}, {13, 1}, {13, -1}, {12, -1}}));

  // The buddy's own number is where the next step starts; a text that is no number in the range is
  // an error for UDM_GETPOS32.
  notify_answers()[UDN_DELTAPOS] = 0;
  SetWindowTextW(buddy(), L"17");
  click(spin, true);
  EXPECT_EQ(driver::text(buddy()), L"18");
  SetWindowTextW(buddy(), L"99");
  BOOL error = FALSE;
  // 99 lies outside 10 to 20, so the last good position, 18, is answered together with the error
  // flag.
  EXPECT_EQ(SendMessageW(spin, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error)), 18);
  EXPECT_TRUE(error);
  // UDM_GETPOS takes no error pointer; it reports the error in the high word of its answer.
  EXPECT_EQ(HIWORD(static_cast<std::uintptr_t>(SendMessageW(spin, UDM_GETPOS, 0, 0))), 1);
}

TEST_F(UpDownTest, TheDefaultRangeRunsDownwardAndLargeNumbersGetSeparators) {
  HWND spin = make(UDS_SETBUDDYINT);
  SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy()), 0);
  int low = -1, high = -1;
  SendMessageW(spin, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
  // The low end is 100 and the high end 0, which is why a click up from 50 gives 49.
  EXPECT_EQ(std::make_pair(low, high), std::make_pair(100, 0));
  SendMessageW(spin, UDM_SETPOS32, 0, 50);
  click(spin, true);
  EXPECT_EQ(driver::text(buddy()), L"49") << "up moves toward the range's end, here 0";
  SendMessageW(spin, UDM_SETRANGE32, 0, 5000);
  // UDM_SETPOS32 answers the position it replaces, here the 49 left by the click.
  EXPECT_EQ(SendMessageW(spin, UDM_SETPOS32, 0, 1234), 49);
  EXPECT_EQ(driver::text(buddy()), L"1,234");
  click(spin, true);
  EXPECT_EQ(driver::text(buddy()), L"1,235");
  EXPECT_EQ(SendMessageW(spin, UDM_SETPOS32, 0, 9999), 1235);
  EXPECT_EQ(driver::text(buddy()), L"5,000") << "a position outside the range is brought into it";
}

TEST_F(UpDownTest, ProgressBarStatesAnswerThePreviousOne) {
  make(0);
  HWND bar = GetDlgItem(dialog, IDC_BAR);
  const struct {
    WPARAM state;
    // PBM_SETSTATE answers the state it replaces, or 0 for a value that is no state; such a value
    // leaves the current state as it was, as the rows with 7 and 0 show.
    LRESULT previous;
    LRESULT now;
  } steps[] = {{PBST_ERROR, PBST_NORMAL, PBST_ERROR},
               {PBST_PAUSED, PBST_ERROR, PBST_PAUSED},
               {7, 0, PBST_PAUSED},
               {0, 0, PBST_PAUSED},
               {PBST_NORMAL, PBST_PAUSED, PBST_NORMAL}};
  for (const auto& s : steps) {
    EXPECT_EQ(SendMessageW(bar, PBM_SETSTATE, s.state, 0), s.previous) << s.state;
    EXPECT_EQ(SendMessageW(bar, PBM_GETSTATE, 0, 0), s.now) << s.state;
  }
}

}  // namespace
