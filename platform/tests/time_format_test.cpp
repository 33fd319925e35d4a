// Times of day as text: the en-US form with and without seconds, buffer sizes and refused input.
#include <gtest/gtest.h>

#include <string>

#include "platform/windows.h"

namespace {

// Checks GetTimeFormatW's text, its returned sizes and the error left by each refusal. This helper
// builds the input times on one fixed date and does not check their range, so the tests can also
// use it for an hour of 24 or a minute of 60. The returned count includes the terminator, and a
// failed call returns 0 with the reason in the last error.
SYSTEMTIME at(WORD hour, WORD minute, WORD second = 0) {
  SYSTEMTIME t{};
  t.wYear = 2024;
  t.wMonth = 3;
  t.wDay = 4;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  return t;
}

// Hour 0 reads as 12 AM and hour 12 as 12 PM. TIME_NOSECONDS drops the seconds without rounding,
// so 12:00:59 is still "12:00 PM".
TEST(TimeFormat, TimesOfDayReadAsInTheUnitedStates) {
  struct row {
    WORD hour, minute, second;
    DWORD flags;
    const wchar_t* text;
  } rows[] = {
      {9, 0, 0, TIME_NOSECONDS, L"9:00 AM"},   {18, 0, 0, TIME_NOSECONDS, L"6:00 PM"},
      {0, 5, 30, TIME_NOSECONDS, L"12:05 AM"}, {12, 0, 59, TIME_NOSECONDS, L"12:00 PM"},
      {23, 59, 59, 0, L"11:59:59 PM"},         {6, 7, 8, 0, L"6:07:08 AM"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    const SYSTEMTIME t = at(r.hour, r.minute, r.second);
    wchar_t buffer[32] = L"";
    const int written = GetTimeFormatW(LOCALE_USER_DEFAULT, r.flags, &t, nullptr, buffer, 32);
    EXPECT_EQ(std::wstring(buffer), r.text);
    EXPECT_EQ(written, static_cast<int>(std::wstring(r.text).size()) + 1) << "the terminator counts";
    // A size of 0 asks for the needed length, which must equal what the real call wrote.
    EXPECT_EQ(GetTimeFormatW(LOCALE_USER_DEFAULT, r.flags, &t, nullptr, nullptr, 0), written) << "size asked first";
  }
}

TEST(TimeFormat, AShortBufferFailsWith122) {
  const SYSTEMTIME t = at(9, 0);
  // "9:00 AM" has 7 characters, so this is short by just the terminator.
  wchar_t buffer[7];
  SetLastError(0);
  EXPECT_EQ(GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &t, nullptr, buffer, 7), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  wchar_t exact[8];
  EXPECT_EQ(GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &t, nullptr, exact, 8), 8) << "\"9:00 AM\" and NUL fit";
}

TEST(TimeFormat, RefusedInputNamesItsError) {
  const SYSTEMTIME good = at(9, 0);
  const SYSTEMTIME hour_24 = at(24, 0);
  const SYSTEMTIME minute_60 = at(9, 60);
  wchar_t buffer[32];
  struct row {
    const char* what;
    LCID locale;
    DWORD flags;
    const SYSTEMTIME* time;
    const wchar_t* format;
    LPWSTR out;
    int size;
    DWORD error;
  } rows[] = {
      {"hour 24", LOCALE_USER_DEFAULT, TIME_NOSECONDS, &hour_24, nullptr, buffer, 32, ERROR_INVALID_PARAMETER},
      {"minute 60", LOCALE_USER_DEFAULT, 0, &minute_60, nullptr, buffer, 32, ERROR_INVALID_PARAMETER},
      {"another locale", 0x0407, 0, &good, nullptr, buffer, 32, ERROR_INVALID_PARAMETER},
      {"no buffer with a size", LOCALE_USER_DEFAULT, 0, &good, nullptr, nullptr, 32, ERROR_INVALID_PARAMETER},
      {"negative size", LOCALE_USER_DEFAULT, 0, &good, nullptr, buffer, -1, ERROR_INVALID_PARAMETER},
      {"unknown flag", LOCALE_USER_DEFAULT, 0x10, &good, nullptr, buffer, 32, ERROR_INVALID_FLAGS},
      {"a picture", LOCALE_USER_DEFAULT, 0, &good, L"hh:mm", buffer, 32, ERROR_NOT_SUPPORTED},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Clearing the last error keeps the code of the row before from passing for this one's.
    SetLastError(0);
    EXPECT_EQ(GetTimeFormatW(r.locale, r.flags, r.time, r.format, r.out, r.size), 0);
    EXPECT_EQ(GetLastError(), r.error);
  }
  EXPECT_GT(GetTimeFormatW(LOCALE_EN_US, 0, &good, nullptr, buffer, 32), 0) << "en-US by its own number";
  EXPECT_GT(GetTimeFormatW(LOCALE_SYSTEM_DEFAULT, 0, &good, nullptr, buffer, 32), 0);
}

// The time isn't known beforehand, so only the ending is checked.
TEST(TimeFormat, NoTimeMeansNow) {
  wchar_t buffer[32] = L"";
  ASSERT_GT(GetTimeFormatW(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, buffer, 32), 0);
  const std::wstring text = buffer;
  // The text is narrowed character by character just for the failure message.
  EXPECT_TRUE(text.ends_with(L" AM") || text.ends_with(L" PM")) << std::string(text.begin(), text.end());
}

}  // namespace
