// Ordinal comparisons with and without case, and the C library's case-insensitive comparison.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <string>

#include "platform/windows.h"

namespace {

struct ordinal_case {
  const wchar_t* a;
  const wchar_t* b;
  BOOL ignore_case;
  int expected;
};

const ordinal_case ordinal_cases[] = {
    {L"Report.txt", L"report.txt", TRUE, CSTR_EQUAL},
    {L"Report.txt", L"report.txt", FALSE, CSTR_LESS_THAN},
    {L"abc", L"abd", TRUE, CSTR_LESS_THAN},
    {L"ab", L"abc", TRUE, CSTR_LESS_THAN},
    {L"abc", L"ab", FALSE, CSTR_GREATER_THAN},
    {L"", L"", FALSE, CSTR_EQUAL},
    // Simple case folding beyond ASCII, through the layer's fixed table.
    {L"\u00e9t\u00e9", L"\u00c9T\u00c9", TRUE, CSTR_EQUAL},
    {L"\u0451", L"\u0401", TRUE, CSTR_EQUAL},
    {L"\u03c3", L"\u03c2", TRUE, CSTR_EQUAL},
    // No full folding: sharp s stays one character.
    {L"stra\u00dfe", L"STRASSE", TRUE, CSTR_GREATER_THAN},
    // Upper case, not lower case, decides the order of letters against "_" (0x5F): "a" sorts
    // as "A" (0x41) and so before "_".
    {L"a", L"_", TRUE, CSTR_LESS_THAN},
    {L"a", L"_", FALSE, CSTR_GREATER_THAN},
    // UTF-16 order: a character beyond the plane sorts as its surrogate pair, below U+E000.
    {L"\U0001F600", L"\uE000", FALSE, CSTR_LESS_THAN},
    {L"\U0001F600", L"\uD7FF", FALSE, CSTR_GREATER_THAN},
    {L"\U0001F600", L"\U0001F601", TRUE, CSTR_LESS_THAN},
    // An ASCII run followed by other characters: the comparison goes on where the run ends.
    {L"file\u00e9.txt", L"FILE\u00c9.TXT", TRUE, CSTR_EQUAL},
    {L"file\u00e9b", L"FILE\u00c9a", TRUE, CSTR_GREATER_THAN},
    {L"file\u00e9", L"file\u00e9\u00e9", FALSE, CSTR_LESS_THAN},
    {L"name\U0001F600", L"name\uE000", TRUE, CSTR_LESS_THAN},
    {L"abz", L"ab\u00e9", TRUE, CSTR_LESS_THAN},
    {L"ab", L"ab\u00e9", TRUE, CSTR_LESS_THAN},
    {L"zz", L"\u00e9", TRUE, CSTR_LESS_THAN},
    // Equal texts, and texts alike up to one late character.
    {L"file12.txt", L"file12.txt", TRUE, CSTR_EQUAL},
    {L"file12.txt", L"file12.txt", FALSE, CSTR_EQUAL},
    {L"\u00e9t\u00e9\U0001F600", L"\u00e9t\u00e9\U0001F600", TRUE, CSTR_EQUAL},
    {L"file10.txt", L"file11.txt", TRUE, CSTR_LESS_THAN},
    {L"same start B", L"same start a", TRUE, CSTR_GREATER_THAN},
    {L"same start B", L"same start a", FALSE, CSTR_LESS_THAN},
    {L"same start\u00e9", L"same start\u00c9", FALSE, CSTR_GREATER_THAN},
};

TEST(string_compare_test, ordinal_comparison_by_table) {
  for (const auto& c : ordinal_cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - ordinal_cases));
    EXPECT_EQ(CompareStringOrdinal(c.a, -1, c.b, -1, c.ignore_case), c.expected);
    // The reverse order answers the mirror result.
    EXPECT_EQ(CompareStringOrdinal(c.b, -1, c.a, -1, c.ignore_case), 4 - c.expected);
  }
}

TEST(string_compare_test, counts_limit_the_texts_and_include_zeros) {
  EXPECT_EQ(CompareStringOrdinal(L"abcX", 3, L"ABCY", 3, TRUE), CSTR_EQUAL);
  EXPECT_EQ(CompareStringOrdinal(L"abcX", 4, L"ABCY", 4, TRUE), CSTR_LESS_THAN);
  const wchar_t with_zero[] = {L'a', 0, L'b'};
  const wchar_t other_zero[] = {L'a', 0, L'c'};
  EXPECT_EQ(CompareStringOrdinal(with_zero, 3, other_zero, 3, FALSE), CSTR_LESS_THAN);
  EXPECT_EQ(CompareStringOrdinal(with_zero, -1, other_zero, -1, FALSE), CSTR_EQUAL);
  EXPECT_EQ(CompareStringOrdinal(L"a", 0, L"b", 0, FALSE), CSTR_EQUAL);
}

TEST(string_compare_test, ordinal_comparison_refuses_bad_arguments) {
  const struct {
    const wchar_t* a;
    int count_a;
    const wchar_t* b;
    int count_b;
  } refused[] = {{nullptr, -1, L"a", -1}, {L"a", -1, nullptr, -1}, {L"a", -2, L"a", -1}, {L"a", 1, L"a", -5}};
  for (const auto& r : refused) {
    SetLastError(0);
    EXPECT_EQ(CompareStringOrdinal(r.a, r.count_a, r.b, r.count_b, TRUE), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST(string_compare_test, c_library_comparison_folds_only_ascii_letters_whatever_the_locale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char* locale : {"C", "C.UTF-8"}) {
    if (!std::setlocale(LC_ALL, locale)) continue;
    SCOPED_TRACE(locale);
    EXPECT_EQ(_wcsicmp(L"Report.TXT", L"report.txt"), 0);
    EXPECT_LT(_wcsicmp(L"abc", L"ABD"), 0);
    EXPECT_GT(_wcsicmp(L"abcd", L"ABC"), 0);
    EXPECT_LT(_wcsicmp(L"ab", L"abc"), 0);
    // Lower case decides: "_" (0x5F) sorts before "a", the reverse of the ordinal upper-case order.
    EXPECT_LT(_wcsicmp(L"_", L"A"), 0);
    EXPECT_NE(_wcsicmp(L"\u00e9", L"\u00c9"), 0);
    EXPECT_EQ(_wcsicmp(L"", L""), 0);
  }
  std::setlocale(LC_ALL, saved.c_str());
  errno = 0;
  EXPECT_EQ(_wcsicmp(nullptr, L"a"), _NLSCMPERROR);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
