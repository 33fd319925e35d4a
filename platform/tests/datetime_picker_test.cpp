// The date-time picker driven as a user drives it: the format's fields, the arrow keys stepping the
// focused field round its own range, digits typed into it, the check box for no value, the range,
// and DTN_DATETIMECHANGE after user changes only.
#include <gtest/gtest.h>

#include "platform/tests/control_test_support.h"

namespace {

using namespace control_test;

// Checks a date-time picker by what it shows, what it returns and what it tells its parent. make()
// opens a dialog with one picker, set() and get() use the control's messages, and keys() and
// type() go through the driver and then pump the dialog, so text and notifications can be read
// straight afterwards. The notes are shared state: tests that count user changes clear them after
// set() and before the first key.
constexpr int IDC_PICKER = 100;

// The weekday and milliseconds stay 0. The picker works out the weekday itself: 7 March 2026 goes
// in with 0 and comes back as 6, Saturday.
SYSTEMTIME at(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  return t;
}

struct DateTimePickerTest : ::testing::Test {
  void TearDown() override {
    if (dialog) DestroyWindow(dialog);
  }
  // Overwrites dialog, and TearDown destroys only the one stored last, so a test that makes a
  // second picker destroys the first dialog before. A null format leaves the one the style brings.
  HWND make(DWORD style, const wchar_t* format = nullptr) {
    dialog = open({item{IDC_PICKER, DATETIMEPICK_CLASSW, L"", 7, 7, 100, 14, WS_VISIBLE | WS_TABSTOP | WS_BORDER | style, 0}});
    HWND picker = GetDlgItem(dialog, IDC_PICKER);
    if (format) {
      EXPECT_TRUE(SendMessageW(picker, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(format)));
    }
    return picker;
  }
  // A failed ASSERT leaves only this helper; the calling test runs on with the old value.
  void set(HWND picker, const SYSTEMTIME& t) {
    ASSERT_TRUE(SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&t)));
  }
  // Expects a checked value, so it does not suit a picker set to GDT_NONE; those tests send
  // DTM_GETSYSTEMTIME themselves.
  SYSTEMTIME get(HWND picker) {
    SYSTEMTIME t{};
    EXPECT_EQ(SendMessageW(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&t)), static_cast<LRESULT>(GDT_VALID));
    return t;
  }
  void keys(HWND picker, const std::vector<BYTE>& presses) {
    driver::focus(picker);
    for (BYTE key : presses) driver::press(picker, key);
    ui_test::pump_into(dialog);
  }
  void type(HWND picker, const std::wstring& text) {
    driver::type(picker, text);
    ui_test::pump_into(dialog);
  }
  HWND dialog = nullptr;
  driver::strict_policy policy;
};

TEST_F(DateTimePickerTest, FormatsShowTheirFields) {
  // The same moment is used for the six rows, so only style and format change the text. In the
  // last one the quoted 'at' is literal and hh is the padded twelve-hour clock.
  const struct {
    DWORD style;
    const wchar_t* format;
    std::wstring shown;
  } cases[] = {
      {DTS_TIMEFORMAT, L"HH:mm", L"08:30"},
      {DTS_TIMEFORMAT, L"H:mm:ss", L"8:30:15"},
      {DTS_TIMEFORMAT, nullptr, L"8:30:15 AM"},
      {DTS_SHORTDATEFORMAT, nullptr, L"3/7/2026"},
      {DTS_LONGDATEFORMAT, nullptr, L"Saturday, March 7, 2026"},
      {0, L"dd MMM yy 'at' hh tt", L"07 Mar 26 at 08 AM"},
  };
  for (const auto& c : cases) {
    HWND picker = make(c.style, c.format);
    set(picker, at(2026, 3, 7, 8, 30, 15));
    EXPECT_EQ(driver::text(picker), c.shown) << (c.format ? c.format : L"(the style's own)");
    const SYSTEMTIME back = get(picker);
    EXPECT_EQ(back.wSecond, 15) << "the value keeps what the format leaves out";
    EXPECT_EQ(back.wDayOfWeek, 6);
    DestroyWindow(dialog);
    // Without this, TearDown would destroy the last row's window a second time.
    dialog = nullptr;
  }
}

TEST_F(DateTimePickerTest, ArrowKeysStepTheFocusedFieldRoundItsOwnRange) {
  const struct {
    const char* what;
    SYSTEMTIME start;
    std::vector<BYTE> keys;
    std::wstring shown;
    WORD hour;
  } cases[] = {
      {"up on the minutes at 59 gives 00 and keeps the hour", at(2026, 3, 7, 8, 59, 0), {VK_RIGHT, VK_UP}, L"08:00", 8},
      {"down on the hours at 00 gives 23", at(2026, 3, 7, 0, 10, 0), {VK_DOWN}, L"23:10", 23},
      {"left from the minutes goes back to the hours", at(2026, 3, 7, 8, 30, 0), {VK_RIGHT, VK_LEFT, VK_UP}, L"09:30", 9},
      {"right past the last field stays on it", at(2026, 3, 7, 8, 30, 0), {VK_RIGHT, VK_RIGHT, VK_DOWN}, L"08:29", 8},
  };
  for (const auto& c : cases) {
    HWND picker = make(DTS_TIMEFORMAT | DTS_UPDOWN, L"HH:mm");
    set(picker, c.start);
    notes().clear();
    keys(picker, c.keys);
    EXPECT_EQ(driver::text(picker), c.shown) << c.what;
    EXPECT_EQ(get(picker).wHour, c.hour) << c.what;
    // Moving between fields is no change: the third case presses three keys, but only VK_UP alters
    // the value.
    EXPECT_EQ(count_of(IDC_PICKER, DTN_DATETIMECHANGE), 1) << c.what << ": one change, one notification";
    DestroyWindow(dialog);
    dialog = nullptr;
  }
}

TEST_F(DateTimePickerTest, TypedDigitsSetTheFocusedField) {
  HWND picker = make(DTS_TIMEFORMAT, L"HH:mm");
  set(picker, at(2026, 3, 7, 8, 30, 0));
  notes().clear();
  type(picker, L"17");
  EXPECT_EQ(driver::text(picker), L"17:30");
  keys(picker, {VK_RIGHT});
  type(picker, L"5");
  EXPECT_EQ(driver::text(picker), L"17:05");
  // 9 after 5 makes 59; a third digit starts again.
  type(picker, L"97");
  EXPECT_EQ(driver::text(picker), L"17:07");
  // One notification for each digit: two for 17, one for 5, two for 97. VK_RIGHT adds none.
  EXPECT_EQ(count_of(IDC_PICKER, DTN_DATETIMECHANGE), 5);
  // An hour the field cannot hold starts again from the last digit.
  keys(picker, {VK_LEFT});
  type(picker, L"29");
  // 2 gives 02, then 29 is past 23, so the 9 stands alone as 09. The minutes keep the 07 typed
  // before.
  EXPECT_EQ(driver::text(picker), L"09:07");
}

TEST_F(DateTimePickerTest, NoneUnchecksOnlyWithShowNone) {
  HWND plain = make(DTS_TIMEFORMAT, L"HH:mm");
  // Without DTS_SHOWNONE there is no unchecked state: the message is refused and the picker still
  // reports GDT_VALID.
  EXPECT_FALSE(SendMessageW(plain, DTM_SETSYSTEMTIME, GDT_NONE, 0));
  SYSTEMTIME t{};
  EXPECT_EQ(SendMessageW(plain, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&t)), static_cast<LRESULT>(GDT_VALID));
  EXPECT_EQ(SendMessageW(plain, DTM_GETSYSTEMTIME, 0, 0), GDT_ERROR);
  DestroyWindow(dialog);

  HWND picker = make(DTS_TIMEFORMAT | DTS_SHOWNONE, L"HH:mm");
  set(picker, at(2026, 3, 7, 8, 30, 0));
  notes().clear();
  EXPECT_TRUE(SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_NONE, 0));
  EXPECT_EQ(SendMessageW(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&t)), static_cast<LRESULT>(GDT_NONE));
  // Keys do nothing to an unchecked value; Space checks it again, and the user's change is told.
  keys(picker, {VK_UP});
  EXPECT_EQ(count_of(IDC_PICKER, DTN_DATETIMECHANGE), 0);
  std::vector<DWORD> flags;
  // The watch is global and refers to the local flags, so it is reset at the end of the test,
  // before TearDown destroys the window.
  notify_watch() = [&](NMHDR* header) {
    if (header->code == DTN_DATETIMECHANGE) flags.push_back(reinterpret_cast<NMDATETIMECHANGE*>(header)->dwFlags);
  };
  keys(picker, {VK_SPACE});
  EXPECT_EQ(get(picker).wHour, 8);
  keys(picker, {VK_SPACE});
  // The first Space checks the box and brings back the kept 08:30, the second unchecks it.
  EXPECT_EQ(flags, (std::vector<DWORD>{GDT_VALID, GDT_NONE}));
  // Setting a valid time checks it, with no notification.
  set(picker, at(2026, 3, 7, 9, 0, 0));
  EXPECT_EQ(get(picker).wHour, 9);
  EXPECT_EQ(flags.size(), 2u);
  notify_watch() = nullptr;
}

TEST_F(DateTimePickerTest, SettingTheTimeSendsNoNotificationAndBadTimesAreRefused) {
  HWND picker = make(DTS_SHORTDATEFORMAT);
  notes().clear();
  set(picker, at(2024, 2, 29, 0, 0, 0));
  EXPECT_EQ(count_of(IDC_PICKER, DTN_DATETIMECHANGE), 0);
  // In turn: a leap day in a common year, month 13, hour 24, and a year before 1601, where
  // SYSTEMTIME begins.
  for (SYSTEMTIME bad : {at(2025, 2, 29, 0, 0, 0), at(2026, 13, 1, 0, 0, 0), at(2026, 1, 1, 24, 0, 0), at(1500, 1, 1, 0, 0, 0)})
    EXPECT_FALSE(SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&bad)));
  EXPECT_FALSE(SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, 0));
  // The five refused messages left the earlier value in place.
  EXPECT_EQ(get(picker).wDay, 29);
  // Stepping the year from a leap day cuts the day to the month's end.
  keys(picker, {VK_RIGHT, VK_RIGHT, VK_UP});
  // Two steps right go from month over day to year, and up makes 2025. February has 28 days then,
  // so 29 becomes 28.
  EXPECT_EQ(driver::text(picker), L"2/28/2025");
}

TEST_F(DateTimePickerTest, TheRangeHoldsTheValue) {
  HWND picker = make(DTS_TIMEFORMAT, L"HH:mm");
  // Minimum first, maximum second; the GDTR flags in wParam say which of the two entries count.
  SYSTEMTIME limits[2] = {at(2026, 3, 7, 8, 0, 0), at(2026, 3, 7, 18, 0, 0)};
  ASSERT_TRUE(SendMessageW(picker, DTM_SETRANGE, GDTR_MIN | GDTR_MAX, reinterpret_cast<LPARAM>(limits)));
  SYSTEMTIME back[2] = {};
  EXPECT_EQ(SendMessageW(picker, DTM_GETRANGE, 0, reinterpret_cast<LPARAM>(back)), static_cast<LRESULT>(GDTR_MIN | GDTR_MAX));
  EXPECT_EQ(back[1].wHour, 18);
  set(picker, at(2026, 3, 7, 20, 0, 0));
  // A time outside the range is accepted and moved to the nearer limit: set() succeeded with
  // 20:00, and 18:00 is shown.
  EXPECT_EQ(driver::text(picker), L"18:00");
  keys(picker, {VK_UP});
  // Up on the hours would give 19:00, which the maximum holds at 18:00.
  EXPECT_EQ(driver::text(picker), L"18:00");
  set(picker, at(2026, 3, 7, 6, 0, 0));
  EXPECT_EQ(driver::text(picker), L"08:00");
  ASSERT_TRUE(SendMessageW(picker, DTM_SETRANGE, GDTR_MIN, reinterpret_cast<LPARAM>(limits)));
  // Setting only the minimum drops the maximum set before, so GETRANGE reports one flag.
  EXPECT_EQ(SendMessageW(picker, DTM_GETRANGE, 0, reinterpret_cast<LPARAM>(back)), static_cast<LRESULT>(GDTR_MIN));
}

TEST_F(DateTimePickerTest, ClicksFocusAFieldAndStepItWithTheUpDownButtons) {
  HWND picker = make(DTS_TIMEFORMAT | DTS_UPDOWN, L"HH:mm");
  set(picker, at(2026, 3, 7, 8, 30, 0));
  // With the text starting at 3, the hours cover x 3 to 15, the colon 15 to 21 and the minutes 21
  // to 33, so a click at 27 lands in the middle of the minutes.
  RECT client{};
  GetClientRect(picker, &client);
  // The minutes lie right of the hours and the colon; under the test metrics each character of
  // the dialog font is 6 pixels wide.
  driver::click_at(picker, POINT{3 + 6 * 4, client.bottom / 2});
  // The up and down buttons share the right edge, up in the top half. This click takes the minutes
  // from 30 to 31, and the two lower ones bring them to 29.
  driver::click_at(picker, POINT{client.right - 4, 2});
  ui_test::pump_into(dialog);
  EXPECT_EQ(driver::text(picker), L"08:31");
  driver::click_at(picker, POINT{client.right - 4, client.bottom - 3});
  driver::click_at(picker, POINT{client.right - 4, client.bottom - 3});
  ui_test::pump_into(dialog);
  EXPECT_EQ(driver::text(picker), L"08:29");
}

}  // namespace
