// The display texts of a task (name, folders, state, type, schedule, filters, results) and of a
// single filter, built from the library's string table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "platform/core/types.h"
#include "syncmanager/engine/binding.h"
#include "syncmanager/engine/filter.h"
#include "syncmanager/engine/schedule.h"

// The text of one filter in task memory (CoTaskMemFree). E_POINTER for a null output, E_UNEXPECTED
// for a disabled filter; what the filter throws passes to the caller. A type without a text gives
// the empty text.
HRESULT FormatFilterText(const boost::shared_ptr<sync::filter>& filter, LPWSTR* text);

namespace task_texts {

// The friendly name of a portable device (task memory), as the devices area finds it. Until that
// area installs its lookup there is none: E_NOTIMPL. Tests install a table.
using device_name_lookup = std::function<HRESULT(LPCWSTR device_id, LPWSTR* name)>;
// Replaces the lookup and returns the one before.
device_name_lookup SetDeviceNameLookup(device_name_lookup lookup);
// E_POINTER for a null output; the lookup's answer, the output null unless it succeeded.
HRESULT GetDeviceFriendlyName(LPCWSTR device_id, LPWSTR* name);

// The builders answer an HRESULT and leave the text in `out`; what the task throws passes to the
// caller (the binding object keeps its text and answers E_FAIL).

// Kind 0: the custom name, "Save As", the item name, the device's name, or a name from the
// source folder.
HRESULT FormatBindingDisplayName(sync::binding& task, std::wstring& out);
// Kinds 1 (source) and 2 (destination); a restore shows its stored folders exchanged.
HRESULT FormatFolderText(sync::binding& task, bool source, std::wstring& out);
// Kind 3 by the engine state and the last result; S_FALSE (and no text) for a state without one.
HRESULT FormatStateText(int engine_state, int last_result, std::wstring& out);
// Kind 4 by the engine type.
std::wstring FormatTypeText(int engine_type);
// Kind 7, or kind 8 when `with_reason` (a stopped run told by its stop reason).
std::wstring FormatResultText(int result, int stop_reason, bool with_reason);
// Kind 5; E_INVALIDARG for a schedule the text cannot describe.
HRESULT FormatScheduleText(sync::binding& task, std::wstring& out);
// Kind 6.
HRESULT FormatFiltersText(sync::binding& task, std::wstring& out);

// A group of weekdays (0 Sunday to 6 Saturday) sharing one time of day.
struct weekday_group {
  std::vector<int> days;
  std::int64_t time;
};
// The days of the mask grouped by equal time, groups in the order of their first day.
std::vector<weekday_group> GroupWeekdaysByTime(std::uint16_t mask, const std::function<std::int64_t(int day)>& time_of);
// "Every day at 6:00 AM", "Mo, Tu at 9:00 AM, Fr at 6:00 PM", or empty for an empty mask.
std::wstring FormatDailyTimes(std::uint16_t mask, const std::function<std::int64_t(int day)>& time_of);
// Seconds after midnight in the user's short time form ("9:00 AM"); a value outside one day is
// taken within its day, since the system's formatter knows no hour 24.
std::wstring FormatTimeOfDay(std::int64_t seconds);
// Seconds since 1970 as local "month/day/yy hours:minutes:seconds".
std::wstring FormatLocalDateTime(std::int64_t seconds);

}  // namespace task_texts
