// Texts of sizes, speeds, durations and numbers, and the conversions between times.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/tests/com_test_support.h"
#include "platform/tests/scoped_time_zone.h"
#include "shellutils/shellutils.h"

namespace {

// TB is 2^20 times 2^20, which is 2^40 bytes.
constexpr LONGLONG KB = 1024, MB = KB * 1024, TB = MB * MB;
// Its magnitude, 2^63, is one more than a LONGLONG can hold, so negating it would overflow.
constexpr LONGLONG k_min = std::numeric_limits<LONGLONG>::min();

// Takes the text an export hands out, frees it and answers it.
template <class Call>
std::wstring text_of(Call call) {
  // Starting from null lets a call that fails without writing yield "<null>" and a failed check,
  // not a read through a wild pointer.
  LPWSTR text = nullptr;
  HRESULT hr = call(&text);
  EXPECT_EQ(hr, S_OK);
  std::wstring result = text ? text : L"<null>";
  // The text was copied into result first, so the export's buffer can go; CoTaskMemFree accepts
  // null.
  CoTaskMemFree(text);
  return result;
}

class Formatting : public ComBalance {};

// The rows pin where units change and how digits are cut. The step to the next unit comes at 1000,
// not 1024, so 1000 bytes read 0.97 KB. With decimals on, about three digits are kept and the rest
// is cut: 101976 / 1024 = 99.58 gives 99.5 KB. With decimals off the value is rounded: 123456789
// bytes are 117.7 MB, shown as 118 MB but as 117 MB with decimals on.
TEST_F(Formatting, SizesInTheLargestFittingUnit) {
  struct Case {
    LONGLONG size;
    // first and last are the smallest and largest unit allowed, from 0 for bytes to 4 for TB.
    // Equal values force one unit, so 5 MB with 1 and 1 gives 5 120 KB. If first is above last,
    // first decides: 3 and 1 give GB.
    int first, last, decimals;
    const wchar_t* expected;
  } cases[] = {
      {0, 0, 4, 1, L"0 bytes"},
      {999, 0, 4, 1, L"999 bytes"},
      {1000, 0, 4, 1, L"0.97 KB"},
      {1023, 0, 4, 1, L"0.99 KB"},
      {1536, 0, 4, 1, L"1.50 KB"},
      {1536, 0, 4, 0, L"2 KB"},
      {2047, 0, 4, 1, L"1.99 KB"},
      {10240, 0, 4, 1, L"10 KB"},
      {101976, 0, 4, 1, L"99.5 KB"},
      {MB, 0, 4, 1, L"1 MB"},
      {123456789, 0, 4, 1, L"117 MB"},
      {123456789, 0, 4, 0, L"118 MB"},
      {1234567, 0, 0, 0, L"1 234 567 bytes"},
      {-1536, 0, 4, 1, L"-1.50 KB"},
      {1500 * TB, 0, 4, 1, L"1 500 TB"},
      {5 * MB, 1, 1, 1, L"5 120 KB"},
      {5 * MB, 3, 1, 1, L"0 GB"},
      {std::numeric_limits<LONGLONG>::max(), 0, 4, 0, L"8 388 608 TB"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text_of([&](LPWSTR* t) { return ShellUtils::SizeToString(c.size, c.first, c.last, c.decimals, t); }),
              c.expected)
        << "size " << c.size << " units " << c.first << "-" << c.last << " decimals " << c.decimals;
}

TEST_F(Formatting, SizesThatCannotBeFormedLeaveTheOutputAlone) {
  LPWSTR untouched = reinterpret_cast<LPWSTR>(0x1);
  // The most negative size is refused, while other negative sizes such as -1536 are formatted with
  // a minus sign.
  EXPECT_EQ(ShellUtils::SizeToString(k_min, 0, 4, 1, &untouched), E_INVALIDARG);
  EXPECT_EQ(untouched, reinterpret_cast<LPWSTR>(0x1));
  EXPECT_EQ(ShellUtils::SizeToString(1, 0, 5, 1, &untouched), E_INVALIDARG) << "unit indexes run from 0 to 4";
  EXPECT_EQ(ShellUtils::SizeToString(1, -1, 4, 1, &untouched), E_INVALIDARG);
  EXPECT_EQ(untouched, reinterpret_cast<LPWSTR>(0x1));
  EXPECT_EQ(ShellUtils::SizeToString(1, 0, 4, 1, nullptr), E_POINTER);
}

TEST_F(Formatting, Speeds) {
  struct Case {
    LONGLONG rate;
    // Nonzero shows bits: the rate is multiplied by eight before a unit is chosen, so 1536 bytes
    // become 12288 bits, which is 12 Kbps. A rate of zero has no unit in either mode.
    int bits;
    const wchar_t* expected;
  } cases[] = {
      {0, 0, L"0"},
      {0, 1, L"0"},
      {1536, 0, L"1.50 KB/s"},
      {1536, 1, L"12 Kbps"},
      {100, 1, L"800 bitsps"},
      {100, 0, L"100 bytes/s"},
      {-2048, 0, L"-2 KB/s"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text_of([&](LPWSTR* t) { return ShellUtils::SpeedToString(c.rate, c.bits, t); }), c.expected)
        << "rate " << c.rate << " bits " << c.bits;
  LPWSTR text = nullptr;
  EXPECT_EQ(ShellUtils::SpeedToString(std::numeric_limits<LONGLONG>::max() / 4, 1, &text), E_INVALIDARG)
      << "eight times the rate does not fit";
  EXPECT_EQ(text, nullptr);
  // Refused even without the multiplication by eight, as its magnitude does not fit.
  EXPECT_EQ(ShellUtils::SpeedToString(k_min, 0, &text), E_INVALIDARG);
  EXPECT_EQ(ShellUtils::SpeedToString(1, 0, nullptr), E_POINTER);
}

TEST_F(Formatting, Durations) {
  struct Case {
    LONGLONG ms;
    // show_ms adds a fraction only if there are milliseconds left over, so 360000000 gives
    // 100:00:00 even with it set. hours forces the hour and minute fields: 5000 gives 0:00:05 and
    // not 5.
    int show_ms, hours;
    const wchar_t* expected;
  } cases[] = {
      {75500, 1, 0, L"1:15.500"},
      {5005, 1, 0, L"5.5"},
      {5005, 0, 0, L"5"},
      {3723000, 0, 0, L"1:02:03"},
      {5000, 0, 1, L"0:00:05"},
      {-61000, 0, 0, L"-1:01"},
      {0, 1, 0, L"0"},
      {999, 1, 0, L"0.999"},
      {360000000, 1, 1, L"100:00:00"},
      // The most negative count still has its magnitude.
      {k_min, 1, 0, L"-2562047788015:12:55.808"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text_of([&](LPWSTR* t) { return ShellUtils::MillisecondsToString(c.ms, c.show_ms, c.hours, t); }),
              c.expected)
        << "milliseconds " << c.ms;
  EXPECT_EQ(ShellUtils::MillisecondsToString(1, 1, 1, nullptr), E_POINTER);
}

TEST_F(Formatting, Numbers) {
  EXPECT_EQ(text_of([](LPWSTR* t) { return ShellUtils::ULongLongToString(0, t, L' '); }), L"0");
  EXPECT_EQ(text_of([](LPWSTR* t) { return ShellUtils::ULongLongToString(999, t, L' '); }), L"999");
  EXPECT_EQ(text_of([](LPWSTR* t) { return ShellUtils::ULongLongToString(1000, t, L','); }), L"1,000");
  // A group separator of 0 means no grouping.
  EXPECT_EQ(text_of([](LPWSTR* t) { return ShellUtils::ULongLongToString(1234567, t, 0); }), L"1234567");
  EXPECT_EQ(text_of([](LPWSTR* t) { return ShellUtils::ULongLongToString(~0ull, t, L'.'); }),
            L"18.446.744.073.709.551.615");

  struct Case {
    double number;
    // An upper limit on digits, cut and not rounded: 2.999 with two gives 2.99. A fraction that is
    // zero after the cut is dropped with its separator, so 1.001 gives 1, while any other is
    // padded, so 1.5 gives 1.50.
    int decimals;
    wchar_t decimal_separator, group_separator;
    const wchar_t* expected;
  } cases[] = {
      {1234567.891, 2, L',', L' ', L"1 234 567,89"},
      {2.999, 2, L'.', 0, L"2.99"},
      {1.001, 2, L'.', 0, L"1"},
      {1.5, 2, L'.', 0, L"1.50"},
      {0.05, 3, L'.', 0, L"0.050"},
      {7.9, 0, L'.', 0, L"7"},
      {0.0, 2, L'.', 0, L"0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text_of([&](LPWSTR* t) {
                return ShellUtils::DoubleToString(c.number, t, c.decimals, c.decimal_separator, c.group_separator);
              }),
              c.expected)
        << "number " << c.number;
  LPWSTR text = nullptr;
  EXPECT_EQ(ShellUtils::DoubleToString(-1.0, &text, 2, L'.', 0), E_INVALIDARG);
  // This is 2^64, the first whole number above the range of an unsigned 64-bit integer.
  EXPECT_EQ(ShellUtils::DoubleToString(18446744073709551616.0, &text, 2, L'.', 0), E_INVALIDARG);
  EXPECT_EQ(ShellUtils::DoubleToString(1.0, &text, 20, L'.', 0), E_INVALIDARG);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(ShellUtils::DoubleToString(1.0, nullptr, 2, L'.', 0), E_POINTER);
  EXPECT_EQ(ShellUtils::ULongLongToString(1, nullptr, 0), E_POINTER);
}

TEST_F(Formatting, TimesBetweenSecondsDatesAndTicks) {
  // FILETIME counts steps of 100 ns from 1601-01-01. The Unix epoch lies 11644473600 seconds
  // later, and ten million steps per second give this number. As an automation date the same
  // moment is 25569.0, in days from 1899-12-30.
  constexpr ULONGLONG epoch_ticks = 116444736000000000ull;
  FILETIME from_seconds{}, from_date{};
  ASSERT_EQ(ShellUtils::TimeToFILETIME(0, &from_seconds), S_OK);
  ASSERT_EQ(ShellUtils::DateToFILETIME(25569.0, &from_date), S_OK);
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  auto ticks = [](const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  EXPECT_EQ(ticks(from_seconds), epoch_ticks);
  EXPECT_EQ(ticks(from_date), epoch_ticks);
  // Starts at -1 so that the expected 0 must have been written by the call.
  LONGLONG seconds = -1;
  ASSERT_EQ(ShellUtils::FILETIMEToTime(from_seconds, &seconds), S_OK);
  EXPECT_EQ(seconds, 0);

  // 2041-01-01 00:00 UTC, past the signed 32-bit range.
  FILETIME later{};
  ASSERT_EQ(ShellUtils::TimeToFILETIME(2240611200LL, &later), S_OK);
  SYSTEMTIME t{};
  double date = 0;
  ASSERT_EQ(ShellUtils::TimeToDate(2240611200LL, &date), S_OK);
  // The platform's own conversion reads the date back, so the check does not rest on another
  // export from the same group.
  ASSERT_TRUE(VariantTimeToSystemTime(date, &t));
  EXPECT_EQ(t.wYear, 2041);
  EXPECT_EQ(t.wMonth, 1);
  EXPECT_EQ(t.wDay, 1);
  EXPECT_EQ(ticks(later), epoch_ticks + 2240611200ull * 10000000ull);
  ASSERT_EQ(ShellUtils::FILETIMEToTime(later, &seconds), S_OK);
  EXPECT_EQ(seconds, 2240611200LL);

  ASSERT_EQ(ShellUtils::TimeToDate(0, &date), S_OK);
  EXPECT_EQ(date, 25569.0);
  // Seconds before 1970 are accepted in this direction: one day less gives 25568.0.
  ASSERT_EQ(ShellUtils::TimeToDate(-86400, &date), S_OK);
  EXPECT_EQ(date, 25568.0);

  struct Case {
    double date;
    LONGLONG seconds;
  } cases[] = {{25569.0, 0}, {75279.0, 0}, {25570.5, 129600}, {25568.0, 0}, {80000.0, 0}, {75278.5, 4294900800LL}};
  // DateToTime reports S_OK even for dates it cannot convert and then gives 0, so 0 stands for the
  // epoch as well as for a date out of range. 25570.5 is 1.5 days after the epoch, or 129600
  // seconds. At the upper end 75278.5 still converts, while 75279.0 gives 0.
  for (const auto& c : cases) {
    ASSERT_EQ(ShellUtils::DateToTime(c.date, &seconds), S_OK);
    EXPECT_EQ(seconds, c.seconds) << "date " << c.date;
  }

  FILETIME kept{7, 7};
  // 1601-01-01 is 134774 days before 1970-01-01, so its date is 25569 - 134774 = -109205; this
  // value is the day before.
  EXPECT_EQ(ShellUtils::DateToFILETIME(-109206.0, &kept), E_INVALIDARG) << "before 1601";
  EXPECT_EQ(kept.dwLowDateTime, 7u);
  EXPECT_EQ(ShellUtils::TimeToDate(0, nullptr), E_POINTER);
  EXPECT_EQ(ShellUtils::DateToTime(0, nullptr), E_POINTER);
  EXPECT_EQ(ShellUtils::TimeToFILETIME(0, nullptr), E_POINTER);
  EXPECT_EQ(ShellUtils::DateToFILETIME(0, nullptr), E_POINTER);
  EXPECT_EQ(ShellUtils::FILETIMEToTime(kept, nullptr), E_POINTER);
}

class LocalDates : public Formatting {
 private:
  // As a member it is built before the test body runs and lasts as long as the fixture, so every
  // conversion in the test sees this zone.
  qm_test::scoped_time_zone zone_{"Europe/Berlin"};
};

TEST_F(LocalDates, SummerAndWinterDatesShowLocalTime) {
  // 2024-01-15 10:30 UTC and 2024-07-15 10:30 UTC.
  const double winter = 45306.0 + 10.5 / 24, summer = 45488.0 + 10.5 / 24;
  double local = 0;
  ASSERT_EQ(ShellUtils::MakeTimezoneCorrection(winter, &local), S_OK);
  // The fractions of a day are not exact in binary; 1e-9 of a day is under a tenth of a
  // millisecond.
  EXPECT_NEAR(local, winter + 1.0 / 24, 1e-9);
  ASSERT_EQ(ShellUtils::MakeTimezoneCorrection(summer, &local), S_OK);
  EXPECT_NEAR(local, summer + 2.0 / 24, 1e-9);
  // DateToString takes the UTC date and applies the zone itself, so it is given winter and not the
  // corrected value.
  EXPECT_EQ(text_of([&](LPWSTR* t) { return ShellUtils::DateToString(winter, t); }), L"1/15/2024 11:30:00 AM");
  EXPECT_EQ(text_of([&](LPWSTR* t) { return ShellUtils::DateToString(summer, t); }), L"7/15/2024 12:30:00 PM");

  // A nonzero start shows that the call really writes 0 for a date it cannot convert, though it
  // still returns S_OK.
  local = 5;
  ASSERT_EQ(ShellUtils::MakeTimezoneCorrection(1e9, &local), S_OK) << "a date past the year 9999";
  EXPECT_EQ(local, 0.0);
  EXPECT_EQ(ShellUtils::MakeTimezoneCorrection(0, nullptr), E_POINTER);
  EXPECT_EQ(ShellUtils::DateToString(0, nullptr), E_POINTER);
}

}  // namespace
