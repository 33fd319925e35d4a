// The date-time picker "SysDateTimePick32": a date or time shown in fields by a format, the
// focused field changed by typing and by the arrow keys, an optional check box for "no value", a
// range, and DTN_DATETIMECHANGE after each change the user makes.
#pragma once

#include "platform/core/system_time.h"
#include "platform/ui/controls/controls.h"

inline const wchar_t DATETIMEPICK_CLASSW[] = L"SysDateTimePick32";

constexpr DWORD DTS_UPDOWN = 0x0001;
constexpr DWORD DTS_SHOWNONE = 0x0002;
constexpr DWORD DTS_SHORTDATEFORMAT = 0x0000;
constexpr DWORD DTS_LONGDATEFORMAT = 0x0004;
constexpr DWORD DTS_TIMEFORMAT = 0x0009;
constexpr DWORD DTS_RIGHTALIGN = 0x0020;  // accepted; no calendar drops down here

constexpr UINT DTM_FIRST = 0x1000;
constexpr UINT DTM_GETSYSTEMTIME = DTM_FIRST + 1;
constexpr UINT DTM_SETSYSTEMTIME = DTM_FIRST + 2;
constexpr UINT DTM_GETRANGE = DTM_FIRST + 3;
constexpr UINT DTM_SETRANGE = DTM_FIRST + 4;
constexpr UINT DTM_SETFORMATW = DTM_FIRST + 50;

constexpr LRESULT GDT_ERROR = -1;
constexpr DWORD GDT_VALID = 0;
constexpr DWORD GDT_NONE = 1;
constexpr DWORD GDTR_MIN = 0x0001;
constexpr DWORD GDTR_MAX = 0x0002;

constexpr UINT DTN_FIRST2 = 0U - 753U;
constexpr UINT DTN_DATETIMECHANGE = DTN_FIRST2 - 6;

struct NMDATETIMECHANGE {
  NMHDR nmhdr;
  DWORD dwFlags;  // GDT_VALID or GDT_NONE
  SYSTEMTIME st;
};
using LPNMDATETIMECHANGE = NMDATETIMECHANGE*;

// The control's messages:
// - DTM_SETFORMATW (0, format): fields "h", "hh" (12-hour), "H", "HH", "m", "mm", "s", "ss", "t",
//   "tt", "d", "dd", "ddd", "dddd", "M", "MM", "MMM", "MMMM", "y", "yy", "yyyy", text in single
//   quotes and any other character as it stands; a null format goes back to the style's own
//   ("h:mm:ss tt", "M/d/yyyy" or "dddd, MMMM d, yyyy").
// - DTM_SETSYSTEMTIME (GDT_VALID or GDT_NONE, time): FALSE for a time that is no date, GDT_NONE
//   without DTS_SHOWNONE or another flag; a time outside the range is brought into it. No
//   notification follows.
// - DTM_GETSYSTEMTIME (0, time): GDT_VALID with the time, GDT_NONE when the check box is clear,
//   GDT_ERROR for a null pointer.
// - DTM_SETRANGE (GDTR_MIN | GDTR_MAX, two times) and DTM_GETRANGE (0, two times): the limits,
//   each kept when its flag is given.
// The user's path: Left and Right move between the fields, Up and Down step the focused field
// round its own range (the minutes from 59 to 00 leave the hour alone), digits type a number
// into it (two digits at most, four for "yyyy"), "a" and "p" set the half of the day, Space turns
// the check box under DTS_SHOWNONE; clicks focus a field, turn the check box or, under
// DTS_UPDOWN, step the field. No month calendar drops down.

namespace win::ui::detail {
// Registers the class with the system's other classes.
void register_datetime_picker_class();
}  // namespace win::ui::detail
