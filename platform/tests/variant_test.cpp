// VARIANT and PROPVARIANT: clearing and copying, type changes, VarCmp, OLE dates and the property system's converters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/tests/com_test_support.h"
#include "platform/windows.h"

namespace {

// Checks VARIANT and PROPVARIANT handling: ownership on copy and clear, comparison, type changes,
// dates and the conversions between the two kinds. make() gives an initialised variant with only
// its type set, and i4(), r8() and text() add the value. Those from text() own a string, so the
// tests clear them after use, while numbers can simply be overwritten.
VARIANT make(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}

VARIANT i4(LONG value) {
  VARIANT v = make(VT_I4);
  v.lVal = value;
  return v;
}

VARIANT r8(double value) {
  VARIANT v = make(VT_R8);
  v.dblVal = value;
  return v;
}

// The result owns its BSTR, so whoever receives it must call VariantClear.
VARIANT text(const wchar_t* value) {
  VARIANT v = make(VT_BSTR);
  v.bstrVal = SysAllocString(value);
  return v;
}

class Variants : public ComBalance {};

TEST_F(Variants, ClearFreesWhatTheVariantOwnsAndCopyDuplicatesIt) {
  VARIANT a = text(L"hello");
  VARIANT b;
  VariantInit(&b);
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  // Different pointers show a deep copy, which is why clearing a below cannot harm b.
  ASSERT_NE(b.bstrVal, a.bstrVal);
  EXPECT_STREQ(b.bstrVal, L"hello");
  EXPECT_EQ(VariantClear(&a), S_OK);
  EXPECT_EQ(a.vt, VT_EMPTY);
  EXPECT_STREQ(b.bstrVal, L"hello") << "the copy owns its own text";
  VariantClear(&b);
}

TEST_F(Variants, VarCmpOrdersTheClassicTypes) {
  // VT_EMPTY compares as 0 and VT_NULL gives its own result instead of an order. Text is not
  // parsed, so "1" against 1 is a type mismatch, and the unsupported types are refused even when
  // both sides are alike.
  struct Case {
    VARIANT left, right;
    HRESULT expected;
  } cases[] = {
      {i4(1), i4(1), VARCMP_EQ},
      {i4(1), i4(2), VARCMP_LT},
      {i4(3), i4(-2), VARCMP_GT},
      {r8(1.5), r8(1.5), VARCMP_EQ},
      {r8(1.5), i4(2), VARCMP_LT},
      {make(VT_NULL), i4(1), VARCMP_NULL},
      {make(VT_EMPTY), i4(0), VARCMP_EQ},
      {text(L"abc"), text(L"abc"), VARCMP_EQ},
      {text(L"abc"), text(L"ABC"), VARCMP_GT},
      {text(L"abc"), text(L"abd"), VARCMP_LT},
      {text(L"1"), i4(1), DISP_E_TYPEMISMATCH},
      {make(VT_UI8), make(VT_UI8), DISP_E_BADVARTYPE},
      {make(VT_UI4), make(VT_UI4), DISP_E_BADVARTYPE},
      {make(VT_I1), make(VT_I1), DISP_E_BADVARTYPE},
      {make(VT_UNKNOWN), make(VT_UNKNOWN), DISP_E_BADVARTYPE},
      {make(VT_I4 | VT_BYREF), make(VT_I4 | VT_BYREF), DISP_E_BADVARTYPE},
  };
  for (auto& c : cases) {
    EXPECT_EQ(VarCmp(&c.left, &c.right, LOCALE_USER_DEFAULT, 0), c.expected)
        << "types " << c.left.vt << " and " << c.right.vt;
    // The strings in the table were allocated while it was built, so each row is released once it
    // has been compared.
    VariantClear(&c.left);
    VariantClear(&c.right);
  }
  VARIANT a = text(L"abc"), b = text(L"ABC");
  // The same pair gives VARCMP_GT in the table, where no flag is passed.
  EXPECT_EQ(VarCmp(&a, &b, LOCALE_USER_DEFAULT, NORM_IGNORECASE), VARCMP_EQ);
  VariantClear(&a);
  VariantClear(&b);
}

TEST_F(Variants, DatesBecomeTextInOneFixedForm) {
  struct Case {
    // Whole days count from 30 December 1899 and the fraction is the time of day. 43831.75 is
    // therefore 6 PM; a whole number shows no time, and day 0 shows no date. In -1.25 the day is
    // -1, the 29th, and .25 still counts forward to 6 AM.
    double date;
    const wchar_t* expected;
  } cases[] = {
      {43831.0, L"1/1/2020"},
      {43831.5, L"1/1/2020 12:00:00 PM"},
      {43831.75, L"1/1/2020 6:00:00 PM"},
      {45000.0 + (3 * 3600 + 4 * 60 + 5) / 86400.0, L"3/15/2023 3:04:05 AM"},
      {0.25, L"6:00:00 AM"},
      {0.0, L"12:00:00 AM"},
      {-1.25, L"12/29/1899 6:00:00 AM"},
  };
  for (const auto& c : cases) {
    VARIANT v = r8(c.date);
    // Source and destination are the same variant, so this also covers conversion in place.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_DATE), S_OK);
    EXPECT_EQ(v.vt, VT_DATE);
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    ASSERT_EQ(v.vt, VT_BSTR);
    EXPECT_STREQ(v.bstrVal, c.expected) << "date " << c.date;
    VariantClear(&v);
  }
}

TEST_F(Variants, NumbersChangeTypeWithinTheirRanges) {
  VARIANT v = r8(2.5);
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(out.lVal, 2) << "halves round to even";
  // 1e12 does not fit the 32 bits of a LONG.
  v = r8(1e12);
  EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_I4), DISP_E_OVERFLOW);
  EXPECT_EQ(out.vt, VT_I4) << "a failed change leaves the destination alone";
  EXPECT_EQ(out.lVal, 2);
  v = r8(1e9);
  EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_DATE), DISP_E_OVERFLOW) << "dates end with the year 9999";
  v = i4(-7);
  ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_BSTR), S_OK);
  EXPECT_STREQ(out.bstrVal, L"-7");
  VARIANT back;
  VariantInit(&back);
  // Text is not turned back into a number here, not even the "-7" just produced from one.
  EXPECT_EQ(VariantChangeType(&back, &out, 0, VT_I4), DISP_E_TYPEMISMATCH);
  VariantClear(&out);
}

TEST_F(Variants, OleDatesAndSystemTimesConvertBothWays) {
  struct Case {
    double date;
    // In SYSTEMTIME the day of the week stands before the day, so {1899, 12, 6, 30} is Saturday,
    // 30 December.
    SYSTEMTIME time;
  } cases[] = {
      {0.0, {1899, 12, 6, 30, 0, 0, 0, 0}},
      {25569.0, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {25569.5, {1970, 1, 4, 1, 12, 0, 0, 0}},
      {-1.25, {1899, 12, 5, 29, 6, 0, 0, 0}},
      {-657434.0, {100, 1, 5, 1, 0, 0, 0, 0}},
      {2958465.0, {9999, 12, 5, 31, 0, 0, 0, 0}},
      {45351.0, {2024, 2, 4, 29, 0, 0, 0, 0}},
  };
  for (auto& c : cases) {
    SYSTEMTIME t{};
    ASSERT_TRUE(VariantTimeToSystemTime(c.date, &t)) << c.date;
    EXPECT_EQ(t.wYear, c.time.wYear) << c.date;
    EXPECT_EQ(t.wMonth, c.time.wMonth) << c.date;
    EXPECT_EQ(t.wDay, c.time.wDay) << c.date;
    EXPECT_EQ(t.wDayOfWeek, c.time.wDayOfWeek) << c.date;
    EXPECT_EQ(t.wHour, c.time.wHour) << c.date;
    double back = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&c.time, &back));
    EXPECT_DOUBLE_EQ(back, c.date);
  }
  SYSTEMTIME t{};
  // A tenth of a second before day 1.0 rounds up to midnight, so the date moves from the 30th to
  // the 31st.
  ASSERT_TRUE(VariantTimeToSystemTime(1.0 - 0.1 / 86400.0, &t));
  EXPECT_EQ(t.wDay, 31) << "times round to the second, into the next day";
  EXPECT_EQ(t.wHour, 0);
  // One day past each end of the range: the table above shows 2958465 as the last day of 9999 and
  // -657434 as the first of the year 100.
  EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, &t));
  EXPECT_FALSE(VariantTimeToSystemTime(-657435.0, &t));
  EXPECT_FALSE(VariantTimeToSystemTime(std::nan(""), &t));
  SYSTEMTIME bad{2023, 2, 0, 29, 0, 0, 0, 0};
  double date = 0;
  EXPECT_FALSE(SystemTimeToVariantTime(&bad, &date)) << "2023 has no 29 February";
}

TEST_F(Variants, PropertyValuesConvertToAndFromVariants) {
  PROPVARIANT in;
  PropVariantInit(&in);
  in.vt = VT_LPWSTR;
  // The copy is allocated for the PROPVARIANT, and PropVariantClear below frees it.
  SHStrDupW(L"name", &in.pwszVal);
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(PropVariantToVariant(&in, &out), S_OK);
  EXPECT_EQ(out.vt, VT_BSTR);
  EXPECT_STREQ(out.bstrVal, L"name");
  PropVariantClear(&in);
  VariantClear(&out);

  in.vt = VT_FILETIME;
  // A FILETIME holds the low half first. The value is midnight on 1 January 1970 in 100-nanosecond
  // units since 1601, which is OLE day 25569.
  in.filetime = {static_cast<DWORD>(116444736000000000ull), static_cast<DWORD>(116444736000000000ull >> 32)};
  ASSERT_EQ(PropVariantToVariant(&in, &out), S_OK);
  EXPECT_EQ(out.vt, VT_DATE);
  EXPECT_DOUBLE_EQ(out.date, 25569.0);

  VARIANT from = text(L"value");
  PROPVARIANT to;
  PropVariantInit(&to);
  ASSERT_EQ(VariantToPropVariant(&from, &to), S_OK);
  EXPECT_EQ(to.vt, VT_BSTR);
  EXPECT_STREQ(to.bstrVal, L"value");
  PropVariantClear(&to);
  VariantClear(&from);

  VARIANT unknown = make(VT_UNKNOWN);
  // A type set beforehand makes any write by the failing call visible.
  to.vt = VT_I2;
  EXPECT_EQ(VariantToPropVariant(&unknown, &to), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(to.vt, VT_I2) << "a failed conversion leaves the target alone";
  EXPECT_EQ(VariantToPropVariant(nullptr, &to), E_INVALIDARG);
}

}  // namespace
