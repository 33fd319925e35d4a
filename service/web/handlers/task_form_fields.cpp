// Value forms of the task-properties page and the reading of posted arguments.
#include "service/web/handlers/task_form_fields.h"

#include <cstdio>
#include <ctime>
#include <cwchar>

#include "service/web/handlers/handlers.h"

// Picks the largest unit that divides the duration exactly, so ParseDurationWithUnit gets the same
// number back: 7200 is "2" hours, 5400 is "90" minutes, 90 stays in seconds. Zero divides by
// everything and is shown as days.
void FormatDurationWithUnit(unsigned int seconds, std::wstring& value, std::wstring& unit) {
  unsigned int number = seconds;
  if (seconds == 0) {
    unit = L"days";
  } else if (seconds % 86400 == 0) {
    number = seconds / 86400;
    unit = L"days";
  } else if (seconds % 3600 == 0) {
    number = seconds / 3600;
    unit = L"hours";
  } else if (seconds % 60 != 0) {
    unit = L"seconds";
  } else {
    number = seconds / 60;
    unit = L"minutes";
  }
  wchar_t digits[16];
  std::swprintf(digits, 16, L"%u", number);
  value = digits;
}

// Same idea with powers of 1024: 1610612736 bytes is not a whole number of gb and becomes "1536"
// mb.
void FormatSizeWithUnit(unsigned long long bytes, std::wstring& value, std::wstring& unit) {
  unsigned long long number = bytes;
  if (bytes == 0) {
    unit = L"mb";
  } else if (bytes % (1ull << 30) == 0) {
    number = bytes >> 30;
    unit = L"gb";
  } else if (bytes % (1ull << 20) == 0) {
    number = bytes >> 20;
    unit = L"mb";
  } else if (bytes % (1ull << 10) == 0) {
    number = bytes >> 10;
    unit = L"kb";
  } else {
    unit = L"bytes";
  }
  // The largest 64-bit number has 20 digits, so it fits with its terminator.
  wchar_t digits[24];
  std::swprintf(digits, 24, L"%llu", number);
  value = digits;
}

std::wstring FormatTimeOfDay(int seconds) {
  std::tm time{};
  time.tm_hour = seconds / 3600;
  time.tm_min = (seconds % 3600) / 60;
  time.tm_sec = seconds % 60;
  wchar_t text[128];
  // %X follows the C locale in force; in the default "C" locale 30600 gives "08:30:00".
  std::size_t length = std::wcsftime(text, 128, L"%X", &time);
  return std::wstring(text, length);
}

// Reads leading digits and ignores the rest: "12abc" is 12, and text without a number is 0.
int ParseNumber(const std::wstring& text) { return static_cast<int>(std::wcstol(text.c_str(), nullptr, 10)); }

long long ParseNumber64(const std::wstring& text) { return std::wcstoll(text.c_str(), nullptr, 10); }

// "2" with "hours" gives 7200. A unit not named here, "seconds" included, leaves the number as it
// is.
int ParseDurationWithUnit(const std::wstring& value, const std::wstring& unit) {
  // Multiplied as unsigned, so an oversized number wraps instead of being undefined.
  unsigned int seconds = static_cast<unsigned int>(ParseNumber(value));
  if (unit == L"days") seconds *= 86400u;
  else if (unit == L"hours") seconds *= 3600u;
  else if (unit == L"minutes") seconds *= 60u;
  return static_cast<int>(seconds);
}

// "3" with "kb" gives 3072; "bytes" or an unknown unit leaves the number unshifted.
long long ParseSizeWithUnit(const std::wstring& value, const std::wstring& unit) {
  // Shifted as unsigned, so a large or negative number wraps instead of being undefined.
  unsigned long long bytes = static_cast<unsigned long long>(ParseNumber64(value));
  if (unit == L"kb") return static_cast<long long>(bytes << 10);
  if (unit == L"mb") return static_cast<long long>(bytes << 20);
  if (unit == L"gb") return static_cast<long long>(bytes << 30);
  return static_cast<long long>(bytes);
}

int ParseTimeOfDay(const std::wstring& text) {
  unsigned int hours = 0, minutes = 0, seconds = 0;
  // Parts that are not found keep their zero, so "8:30" gives 30600 and empty text gives 0.
  std::swscanf(text.c_str(), L"%u:%u:%u", &hours, &minutes, &seconds);
  return static_cast<int>(hours * 3600 + minutes * 60 + seconds);
}

// The match is exact: "TRUE", "1" and "on" all count as off.
bool ParseFlag(const std::wstring& text) { return text == L"true"; }

HRESULT GetFormArgument(IHttpRequest* request, const wchar_t* name, std::wstring& value) {
  return TakeText([&](LPWSTR* out) { return request->GetArgument(name, out); }, value);
}

// True for a field posted with an empty value too, as long as reading it succeeds.
bool HasFormArgument(IHttpRequest* request, const wchar_t* name) {
  std::wstring ignored;
  return SUCCEEDED(GetFormArgument(request, name, ignored));
}

// For fields whose absence may read as empty, which the parsers above turn into 0 or off. Callers
// that must tell absent from empty use GetFormArgument.
std::wstring GetOptionalFormArgument(IHttpRequest* request, const wchar_t* name) {
  std::wstring value;
  if (FAILED(GetFormArgument(request, name, value))) value.clear();
  return value;
}
