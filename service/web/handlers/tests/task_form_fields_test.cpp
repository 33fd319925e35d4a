// The value forms of the task-properties page as tables: durations, sizes and times of day shown
// and read back, numbers and flags as posted.
#include <gtest/gtest.h>

#include <climits>

#include "service/web/handlers/task_form_fields.h"

namespace {

// Checks both directions with one table: the unit is the largest that divides the seconds without
// a remainder, so 86460 becomes 1441 minutes rather than a day and a fraction, and 0 goes out as
// days. Parsing the two texts must give the same seconds again.
TEST(TaskFormFields, DurationsShowInTheLargestExactUnit) {
  struct duration_case {
    unsigned int seconds;
    const wchar_t* value;
    const wchar_t* unit;
  } cases[] = {
      {0, L"0", L"days"},        {86400, L"1", L"days"},     {7200, L"2", L"hours"},
      {120, L"2", L"minutes"},   {90, L"90", L"seconds"},    {61, L"61", L"seconds"},
      {3600, L"1", L"hours"},    {172800, L"2", L"days"},    {86460, L"1441", L"minutes"},
      {4294967295u, L"4294967295", L"seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    std::wstring value, unit;
    FormatDurationWithUnit(c.seconds, value, unit);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(unit, c.unit);
    // Compared as unsigned so that 4294967295 can come back whole: a signed result of -1 has the
    // same 32 bits and counts as equal.
    EXPECT_EQ(static_cast<unsigned int>(ParseDurationWithUnit(value, unit)), c.seconds);
  }
}

// Zero is shown in mb here, while a zero duration takes the largest unit. Sizes stop at gb, so 5
// << 40 bytes are 5120 gb, and 1 gb plus 1 mb is 1024 + 1 = 1025 mb.
TEST(TaskFormFields, SizesShowInTheLargestExactBinaryUnit) {
  struct size_case {
    unsigned long long bytes;
    const wchar_t* value;
    const wchar_t* unit;
  } cases[] = {
      {0, L"0", L"mb"},
      {1ull << 30, L"1", L"gb"},
      {3ull << 20, L"3", L"mb"},
      {5ull << 10, L"5", L"kb"},
      {1000, L"1000", L"bytes"},
      {(1ull << 30) + (1ull << 20), L"1025", L"mb"},
      {5ull << 40, L"5120", L"gb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::wstring value, unit;
    FormatSizeWithUnit(c.bytes, value, unit);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(unit, c.unit);
    EXPECT_EQ(static_cast<unsigned long long>(ParseSizeWithUnit(value, unit)), c.bytes);
  }
}

// Both parsers get the same pair, and a unit that one of them does not know multiplies by 1: "3
// days" is 259200 seconds but 3 bytes. Reading stops at the first character that is no digit, text
// without a number is 0, and a minus sign is kept.
TEST(TaskFormFields, PostedNumbersAndUnitsAreReadWithoutLimits) {
  struct parse_case {
    const wchar_t* value;
    const wchar_t* unit;
    int seconds;
    long long bytes;
  } cases[] = {
      {L"3", L"days", 259200, 3},
      {L"3", L"hours", 10800, 3},
      {L"3", L"minutes", 180, 3},
      {L"3", L"seconds", 3, 3},
      {L"3", L"kb", 3, 3072},
      {L"3", L"mb", 3, 3145728},
      {L"3", L"gb", 3, 3221225472},
      {L"3", L"Days", 3, 3},  // units are exact words
      {L"12abc", L"", 12, 12},
      {L"abc", L"hours", 0, 0},
      {L"", L"days", 0, 0},
      {L"-2", L"minutes", -120, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::wstring(c.value) + L" " + c.unit);
    EXPECT_EQ(ParseDurationWithUnit(c.value, c.unit), c.seconds);
    EXPECT_EQ(ParseSizeWithUnit(c.value, c.unit), c.bytes);
  }
}

TEST(TaskFormFields, TimesOfDayShowInTheCLocaleAndReadBack) {
  EXPECT_EQ(FormatTimeOfDay(30600), L"08:30:00");
  EXPECT_EQ(FormatTimeOfDay(0), L"00:00:00");
  EXPECT_EQ(FormatTimeOfDay(86399), L"23:59:59");
  struct time_case {
    const wchar_t* text;
    int seconds;
  } cases[] = {
      {L"08:30", 30600}, {L"08:30:00", 30600}, {L"8", 28800}, {L"23:59:59", 86399},
      {L"", 0},          {L"25:00", 90000},    {L"07:15:x", 26100},
  };
  // Hours are not capped at a day, so "25:00" is 25 * 3600 = 90000. A seconds part that is no
  // number adds nothing: "07:15:x" is 25200 + 900 = 26100.
  for (const auto& c : cases) EXPECT_EQ(ParseTimeOfDay(c.text), c.seconds) << c.text;
}

// The flag parser neither trims nor folds case, which the save tests for whole forms rely on when
// they post "True" or "1" and expect off.
TEST(TaskFormFields, OnlyTheExactTextTrueIsTrue) {
  EXPECT_TRUE(ParseFlag(L"true"));
  for (const wchar_t* text : {L"True", L"TRUE", L"1", L"on", L"yes", L"", L" true", L"true "})
    EXPECT_FALSE(ParseFlag(text)) << text;
}

}  // namespace
