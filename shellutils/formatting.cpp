// Texts of sizes, speeds, durations and numbers, and conversions between OLE dates, Unix seconds, FILETIME and local time.
#include "shellutils/shellutils.h"

#include <boost/numeric/conversion/cast.hpp>

#include <cmath>
#include <cstdint>
#include <cwchar>
#include <exception>
#include <iterator>
#include <limits>
#include <string>

namespace {

// Built when the library loads and only read afterwards.
const wchar_t* const k_byte_units[] = {L"bytes", L"KB", L"MB", L"GB", L"TB"};
const wchar_t* const k_bit_units[] = {L"bits", L"Kb", L"Mb", L"Gb", L"Tb"};
constexpr int k_unit_count = 5;
constexpr std::uint64_t k_divisors[] = {1ull, 1ull << 10, 1ull << 20, 1ull << 30, 1ull << 40};

// 1970-01-01 as an OLE date, seconds per day, seconds from 1601 to 1970, FILETIME ticks per
// second, days from 1601-01-01 to 1899-12-30, ticks per day, and 2106-02-07, the first day past
// unsigned 32-bit Unix seconds.
constexpr double k_unix_epoch_date = 25569.0;
constexpr double k_seconds_per_day = 86400.0;
constexpr std::int64_t k_seconds_1601_to_1970 = 11644473600LL;
constexpr std::int64_t k_ticks_per_second = 10000000LL;
constexpr double k_days_1601_to_1899 = 109205.0;
constexpr double k_ticks_per_day = 864000000000.0;
constexpr double k_last_unix32_date = 75279.0;

HRESULT hand_out(const std::wstring& text, LPWSTR* out) { return SHStrDupW(text.c_str(), out); }

// Writes the digits of a value backwards from `end` (room for 20 of them); the first digit.
wchar_t* write_digits(wchar_t* end, std::uint64_t value) {
  wchar_t* first = end;
  do {
    *--first = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  return first;
}

// Appends the digits of a value, zero-padded to at least `width` of them (printf's "%0*llu").
// Lists format a size and a duration for every row they draw, so the texts are written into one
// string without the wide printf (behind std::to_wstring too) or a string per piece.
void append_digits(std::wstring& out, std::uint64_t value, int width = 1) {
  wchar_t buffer[24];
  wchar_t* const end = buffer + std::size(buffer);
  const wchar_t* first = write_digits(end, value);
  const std::size_t count = static_cast<std::size_t>(end - first);
  if (count < static_cast<std::size_t>(width)) out.append(static_cast<std::size_t>(width) - count, L'0');
  out.append(first, count);
}

void append_grouped(std::wstring& out, std::uint64_t value, wchar_t separator) {
  if (!separator) return append_digits(out, value);
  wchar_t buffer[24];
  wchar_t* const end = buffer + std::size(buffer);
  const wchar_t* first = write_digits(end, value);
  const std::size_t count = static_cast<std::size_t>(end - first);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 && (count - i) % 3 == 0) out += separator;
    out += first[i];
  }
}

std::wstring grouped(std::uint64_t value, wchar_t separator) {
  std::wstring out;
  append_grouped(out, value, separator);
  return out;
}

// The integer part grouped, then the fraction truncated (never rounded) to `decimals` digits,
// left out when it truncates to zero. Values that an unsigned 64-bit number cannot hold throw
// boost::numeric::bad_numeric_cast.
void append_number(std::wstring& out, double value, int decimals, wchar_t decimal_separator, wchar_t group_separator) {
  if (!std::isfinite(value)) throw boost::numeric::bad_numeric_cast();
  double floor = std::floor(value);
  std::uint64_t whole = boost::numeric_cast<std::uint64_t>(floor);
  std::uint64_t fraction =
      decimals == 0 ? 0 : boost::numeric_cast<std::uint64_t>((value - floor) * std::pow(10.0, decimals));
  append_grouped(out, whole, group_separator);
  if (fraction != 0) {
    out += decimal_separator;
    append_digits(out, fraction, decimals);
  }
}

std::wstring number_text(double value, int decimals, wchar_t decimal_separator, wchar_t group_separator) {
  std::wstring text;
  append_number(text, value, decimals, decimal_separator, group_separator);
  return text;
}

// The magnitude of a count; the most negative count has none that a signed number can hold.
std::uint64_t magnitude(std::int64_t value) {
  if (value == std::numeric_limits<std::int64_t>::min()) throw boost::numeric::positive_overflow();
  return static_cast<std::uint64_t>(value < 0 ? -value : value);
}

std::wstring size_text(std::int64_t count, int first_unit, int last_unit, bool decimals, bool bits) {
  if (first_unit < 0 || first_unit >= k_unit_count || last_unit < 0 || last_unit >= k_unit_count)
    throw boost::numeric::bad_numeric_cast();
  if (bits) {
    if (count > std::numeric_limits<std::int64_t>::max() / 8 || count < std::numeric_limits<std::int64_t>::min() / 8)
      throw boost::numeric::positive_overflow();
    count *= 8;
  }
  bool negative = count < 0;
  std::uint64_t value = magnitude(count);
  int unit = first_unit;
  if (first_unit <= last_unit) {
    unit = last_unit;
    for (int i = first_unit; i <= last_unit; ++i)
      if (value / k_divisors[i] <= 999) {
        unit = i;
        break;
      }
  }
  std::wstring text;
  text.reserve(40);
  if (negative) text += L'-';
  if (decimals && unit > 0) {
    double shown = static_cast<double>(value / (k_divisors[unit] / 1024)) / 1024.0;
    append_number(text, shown, shown < 10 ? 2 : shown < 100 ? 1 : 0, L'.', L' ');
  } else {
    std::uint64_t shown = value / k_divisors[unit] + (value % k_divisors[unit] ? 1 : 0);
    append_grouped(text, shown, L' ');
  }
  text += L' ';
  text += (bits ? k_bit_units : k_byte_units)[unit];
  return text;
}

template <class Build>
HRESULT format_into(LPWSTR* out, Build build) {
  if (!out) return E_POINTER;
  try {
    std::wstring text = build();
    return hand_out(text, out);
  } catch (const boost::numeric::bad_numeric_cast&) {
    return E_INVALIDARG;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

}  // namespace

namespace ShellUtils {

HRESULT SizeToString(LONGLONG size, int first_unit, int last_unit, int decimals, LPWSTR* text) {
  return format_into(text, [&] { return size_text(size, first_unit, last_unit, decimals != 0, false); });
}

HRESULT SpeedToString(LONGLONG bytes_per_second, int bits, LPWSTR* text) {
  return format_into(text, [&] {
    if (bytes_per_second == 0) return std::wstring(L"0");
    return size_text(bytes_per_second, 0, k_unit_count - 1, true, bits != 0) + (bits ? L"ps" : L"/s");
  });
}

HRESULT MillisecondsToString(LONGLONG milliseconds, int show_milliseconds, int always_show_hours, LPWSTR* text) {
  return format_into(text, [&] {
    // Unsigned, so the most negative value has a magnitude too.
    std::uint64_t value = milliseconds < 0 ? 0 - static_cast<std::uint64_t>(milliseconds)
                                           : static_cast<std::uint64_t>(milliseconds);
    unsigned long long hours = value / 3600000, minutes = value % 3600000 / 60000, seconds = value % 60000 / 1000,
                       rest = value % 1000;
    std::wstring out;
    out.reserve(32);
    if (milliseconds < 0) out += L'-';
    if (hours || always_show_hours) {
      append_digits(out, hours);
      out += L':';
      append_digits(out, minutes, 2);
      out += L':';
      append_digits(out, seconds, 2);
    } else if (minutes) {
      append_digits(out, minutes);
      out += L':';
      append_digits(out, seconds, 2);
    } else {
      append_digits(out, seconds);
    }
    if (show_milliseconds && rest) {
      out += L'.';
      append_digits(out, rest);
    }
    return out;
  });
}

HRESULT ULongLongToString(ULONGLONG number, LPWSTR* text, WCHAR group_separator) {
  return format_into(text, [&] { return grouped(number, group_separator); });
}

HRESULT DoubleToString(double number, LPWSTR* text, int decimals, WCHAR decimal_separator, WCHAR group_separator) {
  return format_into(text, [&] {
    if (decimals < 0 || decimals > 19) throw boost::numeric::bad_numeric_cast();
    return number_text(number, decimals, decimal_separator, group_separator);
  });
}

HRESULT MakeTimezoneCorrection(DATE utc, DATE* local) {
  if (!local) return E_POINTER;
  *local = 0.0;
  SYSTEMTIME universal{}, here{};
  DATE converted = 0.0;
  if (VariantTimeToSystemTime(utc, &universal) && SystemTimeToTzSpecificLocalTime(nullptr, &universal, &here) &&
      SystemTimeToVariantTime(&here, &converted))
    *local = converted;
  return S_OK;
}

HRESULT DateToString(DATE utc, LPWSTR* text) {
  if (!text) return E_POINTER;
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_R8;
  MakeTimezoneCorrection(utc, &value.dblVal);
  // The system's own text of a date for the user; failures leave what the variant holds.
  VariantChangeType(&value, &value, 0, VT_DATE);
  VariantChangeType(&value, &value, 0, VT_BSTR);
  // Only a text can be handed out: a variant left holding a number must not be read as one.
  const wchar_t* shown = value.vt == VT_BSTR && value.bstrVal ? value.bstrVal : L"";
  HRESULT hr = SHStrDupW(shown, text);
  VariantClear(&value);
  return hr;
}

HRESULT TimeToDate(LONGLONG seconds, DATE* date) {
  if (!date) return E_POINTER;
  *date = static_cast<double>(seconds) / k_seconds_per_day + k_unix_epoch_date;
  return S_OK;
}

HRESULT DateToTime(DATE date, LONGLONG* seconds) {
  if (!seconds) return E_POINTER;
  *seconds = date > k_unix_epoch_date && date < k_last_unix32_date
                 ? static_cast<LONGLONG>((date - k_unix_epoch_date) * k_seconds_per_day)
                 : 0;
  return S_OK;
}

HRESULT TimeToFILETIME(LONGLONG seconds, FILETIME* time) {
  if (!time) return E_POINTER;
  // Unsigned arithmetic wraps where the signed product would overflow.
  std::uint64_t ticks = (static_cast<std::uint64_t>(seconds) + static_cast<std::uint64_t>(k_seconds_1601_to_1970)) *
                        static_cast<std::uint64_t>(k_ticks_per_second);
  time->dwLowDateTime = static_cast<DWORD>(ticks);
  time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return S_OK;
}

HRESULT DateToFILETIME(DATE date, FILETIME* time) {
  if (!time) return E_POINTER;
  double ticks = (date + k_days_1601_to_1899) * k_ticks_per_day;
  // Dates before 1601 and beyond the last FILETIME have no ticks; the caller's value stays.
  if (!(ticks >= 0.0 && ticks < 18446744073709551616.0)) return E_INVALIDARG;
  auto whole = static_cast<std::uint64_t>(ticks);
  time->dwLowDateTime = static_cast<DWORD>(whole);
  time->dwHighDateTime = static_cast<DWORD>(whole >> 32);
  return S_OK;
}

HRESULT FILETIMEToTime(FILETIME time, LONGLONG* seconds) {
  if (!seconds) return E_POINTER;
  std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  *seconds = static_cast<LONGLONG>(ticks / static_cast<std::uint64_t>(k_ticks_per_second)) - k_seconds_1601_to_1970;
  return S_OK;
}

}  // namespace ShellUtils
