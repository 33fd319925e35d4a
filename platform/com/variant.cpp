// VARIANT handling: clearing, copying, type changes, comparison and OLE dates.
#include "platform/com/variant.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>

#include "platform/core/case_fold.h"

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian), and back.
constexpr long long days_from_civil(long long y, unsigned m, unsigned d) {
  // Years are counted from March so that the leap day falls last. For 1899-12-30 this gives era 4,
  // year 299 of it, day 304 of that year and day 109511 of the era: 584388 + 109511 - 719468 =
  // -25569.
  y -= m <= 2;
  // Integer division truncates toward zero, so a negative year is first moved down by 399 to reach
  // its own 400-year era. yoe then stays within 0 to 399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With months numbered from March as 0, (153 * month + 2) / 5 is the number of days before the
  // month: 0 for March, 31 for April, 61 for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of days_from_civil. Day 0 becomes 719468: era 4, day 135080 of it, year 369, day 306
// counted from March 1, month index 10. That is January 1 of the year after 1969, so 1970-01-01.
void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The divisions remove the leap days gathered so far, so dividing by 365 yields the year. The
  // last term keeps the era's final day, 146096, in year 399 instead of 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// This is -25569; adding it to an OLE day number gives days since 1970-01-01.
constexpr long long k_ole_epoch = days_from_civil(1899, 12, 30);
constexpr double k_min_date = -657434.0;  // 0100-01-01
constexpr double k_max_date = 2958466.0;  // 10000-01-01, excluded

bool is_leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(long long y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// The types VariantChangeType accepts as a source when the type really changes. VT_EMPTY is among
// them and reads as zero.
bool is_number(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT: case VT_UI1: case VT_UI2:
    case VT_UI4: case VT_UI8: case VT_UINT: case VT_R4: case VT_R8: case VT_DATE: case VT_BOOL:
      return true;
    default:
      return false;
  }
}

bool is_integer(VARTYPE vt) {
  return vt == VT_I1 || vt == VT_I2 || vt == VT_I4 || vt == VT_I8 || vt == VT_INT || vt == VT_UI1 ||
         vt == VT_UI2 || vt == VT_UI4 || vt == VT_UI8 || vt == VT_UINT || vt == VT_BOOL || vt == VT_EMPTY;
}

// Integers are read whole (UI8 beyond the signed range is not met by the callers' values), the
// rest as doubles.
long long integer_of(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_I8: return v.llVal;
    case VT_INT: return v.intVal;
    case VT_UI1: return v.bVal;
    case VT_UI2: return v.uiVal;
    case VT_UI4: return v.ulVal;
    case VT_UI8: return static_cast<long long>(v.ullVal);
    case VT_UINT: return v.uintVal;
    case VT_BOOL: return v.boolVal;
    default: return 0;
  }
}

// UI8 is converted from its unsigned member, so values from 2^63 up stay positive; the other
// integers go through integer_of.
double double_of(const VARIANT& v) {
  switch (v.vt) {
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    case VT_DATE: return v.date;
    case VT_UI8: return static_cast<double>(v.ullVal);
    default: return static_cast<double>(integer_of(v));
  }
}

template <class T>
bool fits(double value) {
  return value >= static_cast<double>(std::numeric_limits<T>::min()) &&
         value <= static_cast<double>(std::numeric_limits<T>::max());
}

// Automation rounds halves to even when a fraction goes into an integer.
HRESULT store_number(VARIANT& out, VARTYPE vt, const VARIANT& in) {
  // Integers skip the double path, which would lose digits above 2^53. UI8 is left out because its
  // upper half would turn negative in a signed long long.
  bool exact = is_integer(in.vt) && in.vt != VT_UI8;
  double value = double_of(in);
  double rounded = std::nearbyint(value);
  long long whole = exact ? integer_of(in) : static_cast<long long>(0);
  // The target's range comes from the type of the slot passed in, so a case below has to name just
  // the union member that matches its type code.
  auto take = [&](auto& slot) -> HRESULT {
    using T = std::remove_reference_t<decltype(slot)>;
    if (exact) {
      // The upper bound is compared unsigned, and whole > 0 keeps a negative value from becoming a
      // huge one there. 70000 into I2 exceeds 32767 and overflows; -1 into UI1 is below 0 and
      // overflows.
      if (whole < static_cast<long long>(std::numeric_limits<T>::min()) ||
          (whole > 0 && static_cast<unsigned long long>(whole) > std::numeric_limits<T>::max()))
        return DISP_E_OVERFLOW;
      slot = static_cast<T>(whole);
      return S_OK;
    }
    // The range is tested after rounding: for UI1, 254.5 rounds to 254 and fits, while 255.5
    // rounds to 256 and overflows.
    if (!std::isfinite(rounded) || !fits<T>(rounded)) return DISP_E_OVERFLOW;
    slot = static_cast<T>(rounded);
    return S_OK;
  };
  // The result is built aside, so out is untouched on the error returns.
  VARIANT result{};
  result.vt = vt;
  HRESULT hr = S_OK;
  switch (vt) {
    case VT_I1: hr = take(result.cVal); break;
    case VT_I2: hr = take(result.iVal); break;
    case VT_I4: hr = take(result.lVal); break;
    case VT_I8: hr = take(result.llVal); break;
    case VT_INT: hr = take(result.intVal); break;
    case VT_UI1: hr = take(result.bVal); break;
    case VT_UI2: hr = take(result.uiVal); break;
    case VT_UI4: hr = take(result.ulVal); break;
    case VT_UINT: hr = take(result.uintVal); break;
    case VT_UI8:
      if (exact && whole < 0) return DISP_E_OVERFLOW;
      if (exact) {
        result.ullVal = static_cast<ULONGLONG>(whole);
      } else {
        // The bound is 2^64, excluded, because the largest UI8 value has no exact double.
        if (!std::isfinite(rounded) || rounded < 0 || rounded >= 18446744073709551616.0) return DISP_E_OVERFLOW;
        result.ullVal = static_cast<ULONGLONG>(rounded);
      }
      break;
    case VT_R4:
      // A finite value beyond float's range overflows; infinities and NaN pass through as they
      // are.
      if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
      result.fltVal = static_cast<float>(value);
      break;
    case VT_R8: result.dblVal = value; break;
    case VT_DATE:
      // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
      if (!(value >= k_min_date && value < k_max_date)) return DISP_E_OVERFLOW;
      result.date = value;
      break;
    // Nonzero fractions count as true: 0.25 becomes VARIANT_TRUE, which is -1.
    case VT_BOOL: result.boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    default: return DISP_E_TYPEMISMATCH;
  }
  if (FAILED(hr)) return hr;
  out = result;
  return S_OK;
}

std::wstring date_text(double date) {
  SYSTEMTIME t{};
  if (!VariantTimeToSystemTime(date, &t)) return {};
  wchar_t buffer[64];
  // Taken from the rounded fields, so a fraction of less than half a second prints no time. 2.75
  // gives "1/1/1900 6:00:00 PM", and 0.0 gives "12:00:00 AM".
  bool has_time = t.wHour || t.wMinute || t.wSecond;
  bool has_date = std::trunc(date) != 0;
  unsigned hour12 = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
  const wchar_t* half = t.wHour < 12 ? L"AM" : L"PM";
  if (has_date && has_time)
    std::swprintf(buffer, 64, L"%u/%u/%u %u:%02u:%02u %ls", t.wMonth, t.wDay, t.wYear, hour12, t.wMinute, t.wSecond,
                  half);
  else if (has_date)
    std::swprintf(buffer, 64, L"%u/%u/%u", t.wMonth, t.wDay, t.wYear);
  else
    std::swprintf(buffer, 64, L"%u:%02u:%02u %ls", hour12, t.wMinute, t.wSecond, half);
  return buffer;
}

// Booleans and dates are handled first: is_integer accepts VT_BOOL, so true would otherwise print
// as -1. Fifteen significant digits let 0.1 print as "0.1".
std::wstring number_text(const VARIANT& v) {
  if (v.vt == VT_BOOL) return v.boolVal ? L"True" : L"False";
  if (v.vt == VT_DATE) return date_text(v.date);
  wchar_t buffer[64];
  if (v.vt == VT_UI8)
    std::swprintf(buffer, 64, L"%llu", static_cast<unsigned long long>(v.ullVal));
  else if (is_integer(v.vt))
    std::swprintf(buffer, 64, L"%lld", integer_of(v));
  else
    std::swprintf(buffer, 64, L"%.15G", double_of(v));
  return buffer;
}

}  // namespace

// Overwrites without freeing, so it suits fresh storage; a variant that owns a string or a
// reference goes through VariantClear.
void VariantInit(VARIANTARG* pvarg) {
  if (!pvarg) return;
  std::memset(static_cast<void*>(pvarg), 0, sizeof(*pvarg));
  pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  // With VT_BYREF set the value belongs to someone else, so just the variant itself is reset.
  if (!(pvarg->vt & VT_BYREF)) {
    if (pvarg->vt == VT_BSTR) SysFreeString(pvarg->bstrVal);
    if ((pvarg->vt == VT_UNKNOWN || pvarg->vt == VT_DISPATCH) && pvarg->punkVal) pvarg->punkVal->Release();
  }
  VariantInit(pvarg);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return S_OK;
  // The copy is completed before the destination is cleared, so a failed string allocation leaves
  // the destination as it was. By-reference values keep their pointer, since the type tests below
  // match the bare codes.
  VARIANT copy = *pvargSrc;
  if (copy.vt == VT_BSTR && pvargSrc->bstrVal) {
    copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
    if (!copy.bstrVal) return E_OUTOFMEMORY;
  }
  if ((copy.vt == VT_UNKNOWN || copy.vt == VT_DISPATCH) && copy.punkVal) copy.punkVal->AddRef();
  VariantClear(pvargDest);
  *pvargDest = copy;
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT, VARTYPE vt) {
  if (!pvargDest || !pvarSrc) return E_INVALIDARG;
  // An unchanged type is a plain copy, which also lets types such as VT_UNKNOWN through that the
  // number test below refuses.
  if (pvarSrc->vt == vt) return VariantCopy(pvargDest, pvarSrc);
  if (!is_number(pvarSrc->vt)) return DISP_E_TYPEMISMATCH;
  VARIANT result{};
  if (vt == VT_BSTR) {
    std::wstring text = pvarSrc->vt == VT_EMPTY ? std::wstring() : number_text(*pvarSrc);
    result.vt = VT_BSTR;
    result.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!result.bstrVal) return E_OUTOFMEMORY;
  } else if (HRESULT hr = store_number(result, vt, *pvarSrc); FAILED(hr)) {
    return hr;
  }
  // The source has been fully read by now, so clearing the destination is harmless even when both
  // are one variant.
  VariantClear(pvargDest);
  *pvargDest = result;
  return S_OK;
}

HRESULT VarCmp(LPVARIANT pvarLeft, LPVARIANT pvarRight, LCID, ULONG dwFlags) {
  if (!pvarLeft || !pvarRight) return E_INVALIDARG;
  auto classic = [](VARTYPE vt) {
    switch (vt) {
      case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_DATE: case VT_BSTR:
      case VT_BOOL: case VT_UI1: case VT_I8:
        return true;
      default:
        return false;
    }
  };
  if (!classic(pvarLeft->vt) || !classic(pvarRight->vt)) return DISP_E_BADVARTYPE;
  // Null is settled before the text and number rules, so null against text gives VARCMP_NULL and
  // not a type mismatch.
  if (pvarLeft->vt == VT_NULL || pvarRight->vt == VT_NULL) return VARCMP_NULL;
  bool left_text = pvarLeft->vt == VT_BSTR, right_text = pvarRight->vt == VT_BSTR;
  if (left_text || right_text) {
    // An empty variant compares with text as the empty string, and so does a null BSTR. Two empty
    // variants don't come here; they compare below as equal zeros.
    if ((left_text || pvarLeft->vt == VT_EMPTY) && (right_text || pvarRight->vt == VT_EMPTY)) {
      std::wstring_view a(left_text && pvarLeft->bstrVal ? pvarLeft->bstrVal : L"",
                          left_text ? SysStringLen(pvarLeft->bstrVal) : 0);
      std::wstring_view b(right_text && pvarRight->bstrVal ? pvarRight->bstrVal : L"",
                          right_text ? SysStringLen(pvarRight->bstrVal) : 0);
      int order = (dwFlags & NORM_IGNORECASE) ? win::compare_ignoring_case(a, b) : a.compare(b);
      return order < 0 ? VARCMP_LT : order > 0 ? VARCMP_GT : VARCMP_EQ;
    }
    return DISP_E_TYPEMISMATCH;
  }
  if (is_integer(pvarLeft->vt) && is_integer(pvarRight->vt)) {
    // Whole comparison keeps I8 values apart that would round to the same double. True is -1, so
    // it sorts below False.
    long long a = integer_of(*pvarLeft), b = integer_of(*pvarRight);
    return a < b ? VARCMP_LT : a > b ? VARCMP_GT : VARCMP_EQ;
  }
  double a = double_of(*pvarLeft), b = double_of(*pvarRight);
  return a < b ? VARCMP_LT : a > b ? VARCMP_GT : VARCMP_EQ;
}

INT VariantTimeToSystemTime(DOUBLE vtime, LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime || !(vtime >= k_min_date && vtime < k_max_date)) return FALSE;
  // Truncation toward zero fits the OLE form: -1.75 is day -1 (1899-12-29) with a time of 0.75, or
  // 18:00.
  long long day = static_cast<long long>(std::trunc(vtime));
  long long seconds = std::llround(std::fabs(vtime - static_cast<double>(day)) * 86400.0);
  // Rounding can reach a full day, which must carry into the date or the hour would read 24.
  if (seconds >= 86400) {
    seconds -= 86400;
    ++day;
  }
  long long y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(k_ole_epoch + day, y, m, d);
  // The carry can leave the range tested above: 2958465.999999 rounds up to midnight of
  // 10000-01-01 and is refused here.
  if (y < 100 || y > 9999) return FALSE;
  lpSystemTime->wYear = static_cast<WORD>(y);
  lpSystemTime->wMonth = static_cast<WORD>(m);
  lpSystemTime->wDay = static_cast<WORD>(d);
  // 1970-01-01 was a Thursday (4).
  long long weekday = (days_from_civil(y, m, d) % 7 + 11) % 7;
  lpSystemTime->wDayOfWeek = static_cast<WORD>(weekday);
  lpSystemTime->wHour = static_cast<WORD>(seconds / 3600);
  lpSystemTime->wMinute = static_cast<WORD>(seconds / 60 % 60);
  lpSystemTime->wSecond = static_cast<WORD>(seconds % 60);
  lpSystemTime->wMilliseconds = 0;
  return TRUE;
}

INT SystemTimeToVariantTime(LPSYSTEMTIME lpSystemTime, DOUBLE* pvtime) {
  if (!lpSystemTime || !pvtime) return FALSE;
  const SYSTEMTIME& t = *lpSystemTime;
  if (t.wYear < 100 || t.wYear > 9999 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
      t.wDay > days_in_month(t.wYear, t.wMonth) || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59)
    return FALSE;
  long long day = days_from_civil(t.wYear, t.wMonth, t.wDay) - k_ole_epoch;
  double time = (t.wHour * 3600.0 + t.wMinute * 60.0 + t.wSecond) / 86400.0;
  *pvtime = day < 0 ? static_cast<double>(day) - time : static_cast<double>(day) + time;
  return TRUE;
}
