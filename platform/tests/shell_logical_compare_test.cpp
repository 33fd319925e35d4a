// StrCmpLogicalW: names in the order the file manager sorts them.
#include <gtest/gtest.h>

#include "platform/shell/logical_compare.h"

namespace {

// Runs StrCmpLogicalW over pairs of names and compares signs, so the size of an answer does not
// matter.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(LogicalCompare, NumbersByValueLettersWithoutCase) {
  struct row {
    const wchar_t* a;
    const wchar_t* b;
    int order;
  };
  // With equal values the extra leading zero sorts later, x1 before x01. The 20-digit number is
  // beyond 64 bits, so digits cannot simply be read into an integer.
  const row rows[] = {
      {L"file2", L"file10", -1}, {L"file10", L"file2", 1},  {L"File", L"file", 0},     {L"a", L"B", -1},
      {L"x01", L"x1", 1},        {L"x1", L"x01", -1},       {L"abc", L"ab", 1},        {L"", L"a", -1},
      {L"a9b", L"a10a", -1},     {L"report 3.txt", L"report 3.txt", 0},               {nullptr, L"a", -1},
      {L"a", nullptr, 1},        {nullptr, nullptr, 0},     {L"99999999999999999999", L"100000000000000000000", -1},
  };
  for (const row& r : rows) EXPECT_EQ(sign(StrCmpLogicalW(r.a, r.b)), r.order) << (r.a ? r.a : L"(null)") << " / " << (r.b ? r.b : L"(null)");
}

}  // namespace
