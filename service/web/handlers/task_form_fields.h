// The task-properties page's value forms: durations, sizes and times of day as the page shows
// them and as it posts them back, and the reading of posted arguments.
#pragma once

#include <string>

#include "service/web/interfaces.h"

// A duration as a number and its unit ("days", "hours", "minutes", "seconds"): the largest of
// days and hours that divides it exactly, else minutes or seconds; 0 shows as 0 days.
void FormatDurationWithUnit(unsigned int seconds, std::wstring& value, std::wstring& unit);
// A size as a number and its unit ("gb", "mb", "kb", "bytes"), the largest binary unit that
// divides it exactly; 0 shows as 0 mb.
void FormatSizeWithUnit(unsigned long long bytes, std::wstring& value, std::wstring& unit);
// Seconds since midnight in the locale's time form ("%X").
std::wstring FormatTimeOfDay(int seconds);

// The leading decimal number of a posted text (a sign allowed), 0 without digits.
int ParseNumber(const std::wstring& text);
long long ParseNumber64(const std::wstring& text);
// "days", "hours", "minutes" multiply; any other unit leaves seconds.
int ParseDurationWithUnit(const std::wstring& value, const std::wstring& unit);
// "kb", "mb", "gb" shift; any other unit leaves bytes.
long long ParseSizeWithUnit(const std::wstring& value, const std::wstring& unit);
// "h:m:s" with missing trailing parts 0, as seconds.
int ParseTimeOfDay(const std::wstring& text);
// Only the exact text "true" is true.
bool ParseFlag(const std::wstring& text);

// The first value of a posted argument; 0x80070490 when it is absent.
HRESULT GetFormArgument(IHttpRequest* request, const wchar_t* name, std::wstring& value);
// True when the argument was posted (with any value).
bool HasFormArgument(IHttpRequest* request, const wchar_t* name);
// The argument's value, or the empty text when it is absent.
std::wstring GetOptionalFormArgument(IHttpRequest* request, const wchar_t* name);
