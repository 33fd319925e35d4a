// The display texts of tasks and filters.
#include "syncmanager/api/task_texts.h"

#include <cstdio>
#include <ctime>
#include <cwctype>
#include <mutex>
#include <type_traits>

#include "platform/com/activation.h"
#include "platform/com/allocators.h"
#include "platform/core/time_format.h"
#include "platform/files/shell_path.h"
#include "syncmanager/api/resource.h"
#include "syncmanager/api/task_properties.h"
#include "utils/exceptions.h"
#include "utils/filesystem/filesystem.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/text_conversion.h"

namespace task_texts {

namespace {

// Turns a task's state, folders, schedule and filters into display texts, mostly loaded from the
// string table by id. Private helpers fill a text with its arguments, choose a unit or find a
// device name; the Format functions read the task through its getters and join the pieces. A
// schedule goes from a weekday mask through grouping by time to clock texts, and a filter list is
// built by calling FormatFilterText for one filter at a time. The state shared between calls is
// the device name lookup, kept behind a mutex; it must be installed before a media backup's device
// can be named.
constexpr wchar_t k_unknown[] = L"Unknown";
// Unescaped this is \\?\, four characters. device_name_and_rest refuses a device path without it
// and starts its search for the next backslash after it.
constexpr wchar_t k_device_prefix[] = L"\\\\?\\";

std::wstring text(UINT id) { return LoadStringExpanded(id); }

// The text `id` as a printf format with its arguments; wide texts go in as UTF-8, so an argument
// is never read as a format.
template <class... Args>
std::wstring format_text(UINT id, const Args&... args) {
  // The argument types must match the conversions in the string table's text, which the compiler
  // cannot check here. Durations are passed as unsigned, sizes as unsigned long long, so their
  // texts need different conversions.
  const std::string format = utils::wstring_to_utf8(LoadFormatExpanded(id));
  const auto narrow = [](const auto& arg) {
    if constexpr (std::is_same_v<std::decay_t<decltype(arg)>, std::wstring>)
      return utils::wstring_to_utf8(arg);
    else
      return arg;
  };
  // Takes its argument by reference because it hands out a pointer into that string; a by-value
  // parameter would leave the pointer dangling. The converted strings are temporaries of the
  // format_with call below and live until it returns.
  const auto pass = [](const auto& arg) {
    if constexpr (std::is_same_v<std::decay_t<decltype(arg)>, std::string>)
      return arg.c_str();
    else
      return arg;
  };
  const auto format_with = [&](const auto&... converted) {
    // The first pass writes nothing and returns the length needed. An empty result (0) and a
    // formatting error (negative) both end as the empty text.
    const int length = std::snprintf(nullptr, 0, format.c_str(), pass(converted)...);
    if (length <= 0) return std::wstring();
    // One more byte for the terminator snprintf writes; the string built from the buffer leaves it
    // out again.
    std::vector<char> out(static_cast<std::size_t>(length) + 1);
    std::snprintf(out.data(), out.size(), format.c_str(), pass(converted)...);
    return utils::utf8_to_wstring(std::string(out.data(), static_cast<std::size_t>(length)));
  };
  return format_with(narrow(args)...);
}

std::wstring lower(std::wstring value) {
  for (auto& c : value) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return value;
}

// `characters` is a set, not a suffix: with L", " the text "Mo, Tu, " becomes "Mo, Tu", whatever
// the order or number of commas and blanks at the end. A text made up of such characters alone
// becomes empty.
void cut_trailing_separators(std::wstring& value, const wchar_t* characters) {
  const auto end = value.find_last_not_of(characters);
  value.erase(end == std::wstring::npos ? 0 : end + 1);
}

// A number and its unit (lower case) for a duration in seconds; days only where the caller uses them.
std::pair<std::uint64_t, std::wstring> duration_unit(std::int64_t seconds, bool with_days) {
  // Picks the largest unit that divides the duration without a remainder, so nothing is rounded.
  // 172800 is 2 days, or 48 hours without days; 90000 is 25 hours, 5400 is 90 minutes and 90 stays
  // 90 seconds. Zero divides by everything and takes the first unit tested.
  const std::uint64_t value = static_cast<std::uint64_t>(seconds);
  if (with_days && seconds % 86400 == 0) {
    return {value / 86400, lower(text(value / 86400 == 1 ? IDS_UNIT_DAY : IDS_UNIT_DAYS))};
  }
  if (seconds % 3600 == 0) return {value / 3600, lower(text(value / 3600 == 1 ? IDS_UNIT_HOUR : IDS_UNIT_HOURS))};
  if (seconds % 60 != 0) return {value, lower(text(value == 1 ? IDS_UNIT_SECOND : IDS_UNIT_SECONDS))};
  return {value / 60, lower(text(value / 60 == 1 ? IDS_UNIT_MINUTE : IDS_UNIT_MINUTES))};
}

// The same rule as for durations, with steps of 1024: 1610612736 bytes are one and a half GB and
// so give 1536 MB, 2048 gives 2 KB and 1536 stays in bytes. Zero comes out as 0 GB. The unit keeps
// the case of the string table.
std::pair<unsigned long long, std::wstring> size_unit(std::int64_t bytes) {
  const unsigned long long value = static_cast<unsigned long long>(bytes);
  if (value % (1ULL << 30) == 0) return {value >> 30, text(IDS_UNIT_GB)};
  if (value % (1ULL << 20) == 0) return {value >> 20, text(IDS_UNIT_MB)};
  if (value % 1024 != 0) return {value, text(value == 1 ? IDS_UNIT_BYTE : IDS_UNIT_BYTES)};
  return {value / 1024, text(IDS_UNIT_KB)};
}

// COM for the length of a device name lookup, undone only when this call set it up.
class com_scope {
 public:
  // An apartment that already exists on this thread answers S_FALSE, which is a success and must
  // be balanced too. A thread already in the other threading model answers a failure; COM stays
  // usable there, and the destructor must not uninitialize it.
  com_scope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~com_scope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  com_scope(const com_scope&) = delete;
  com_scope& operator=(const com_scope&) = delete;

 private:
  HRESULT hr_;
};

// The device's friendly name and what of the device path follows its identifier ("" or "\...").
HRESULT device_name_and_rest(sync::binding& task, std::wstring& name, std::wstring& rest) {
  // Declared first so that it is destroyed last: the lookup and the CoTaskMemFree of its answer
  // both run while COM is up.
  com_scope com;
  const std::wstring path = utils::utf8_to_wstring(task.get_device_id());
  if (path.rfind(k_device_prefix, 0) != 0) return E_UNEXPECTED;
  const std::size_t prefix = std::wcslen(k_device_prefix);
  const std::size_t slash = path.find(L'\\', prefix);
  const std::wstring id = slash == std::wstring::npos ? path : path.substr(prefix, slash - prefix);
  // Set before the lookup runs, so a caller must check the HRESULT before using either output.
  rest = slash == std::wstring::npos ? std::wstring() : path.substr(slash);
  LPWSTR found = nullptr;
  const HRESULT hr = GetDeviceFriendlyName(id.c_str(), &found);
  if (FAILED(hr)) return hr;
  name = found ? found : L"";
  CoTaskMemFree(found);
  return S_OK;
}

// A static inside a function is built on first use, so a caller running during another file's
// static initialization finds it ready.
std::mutex& lookup_lock() {
  static std::mutex m;
  return m;
}

// Call it with lookup_lock held: it returns a reference to the shared object, and std::function
// gives no protection against a read during a replacement.
device_name_lookup& lookup() {
  static device_name_lookup current;
  return current;
}

}  // namespace

// Hands back the former lookup so that a caller can put it back later. An empty function is
// accepted and brings back the E_NOTIMPL answer.
device_name_lookup SetDeviceNameLookup(device_name_lookup replacement) {
  std::lock_guard guard(lookup_lock());
  return std::exchange(lookup(), std::move(replacement));
}

HRESULT GetDeviceFriendlyName(LPCWSTR device_id, LPWSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  // The lookup is copied under the lock and called outside it. A slow lookup then blocks nobody,
  // and one that calls SetDeviceNameLookup itself does not deadlock; the copy stays valid if
  // another thread replaces the original meanwhile.
  device_name_lookup current;
  {
    std::lock_guard guard(lookup_lock());
    current = lookup();
  }
  if (!current) return E_NOTIMPL;
  const HRESULT hr = current(device_id, name);
  // A lookup may fail after it has allocated a name. Freeing it here keeps the rule that a failed
  // call leaves the output null, so callers free the name on success alone.
  if (FAILED(hr) && *name) {
    CoTaskMemFree(*name);
    *name = nullptr;
  }
  return hr;
}

// Tries the sources in a fixed order and stops at the first that gives a name: the custom name
// wins for every type, and the source folder is read last. `out` stays untouched when the device
// lookup fails.
HRESULT FormatBindingDisplayName(sync::binding& task, std::wstring& out) {
  const std::string custom = task.get_custom_name();
  if (!custom.empty()) {
    out = utils::utf8_to_wstring(custom);
    return S_OK;
  }
  const int type = task.get_type();
  if (type == sync::binding::save_as) {
    out = text(IDS_NAME_SAVE_AS);
    return S_OK;
  }
  const std::wstring item = task.get_item_name().wstring();
  if (type == sync::binding::media_backup) {
    std::wstring device, rest;
    const HRESULT hr = device_name_and_rest(task, device, rest);
    if (FAILED(hr)) return hr;
    // With both names known the result has the form "Item (Device)"; without an item name the
    // device stands alone.
    out = item.empty() ? device : item + L" (" + device + L")";
    return S_OK;
  }
  if (!item.empty()) {
    out = item;
    return S_OK;
  }
  // Declared outside the try block so that the catch covers reading the path and nothing else; a
  // missing device gives a text and S_OK, not an error.
  win::path source;
  try {
    source = task.get_src_path();
  } catch (const utils::device_not_found_exception&) {
    out = text(IDS_DEVICE_NOT_FOUND);
    return S_OK;
  }
  // A network folder shows where it lies: \\server\share\Docs gives "Docs (\\server\share)". A
  // parent that ends in a separator, such as \\server\, is shown without it.
  if (PathIsUNCW(source.wstring().c_str())) {
    std::wstring parent = source.parent_path().wstring();
    cut_trailing_separators(parent, L"\\/");
    out = source.filename().wstring() + L" (" + parent + L")";
  } else if (utils::filesystem::is_root_path(source)) {
    out = source.wstring();
  } else {
    out = source.filename().wstring();
  }
  return S_OK;
}

// The source of a media backup is built from the device's friendly name, because its stored path
// holds an identifier. Other folders come straight from the stored paths.
HRESULT FormatFolderText(sync::binding& task, bool source, std::wstring& out) {
  const int type = task.get_type();
  if (source && type == sync::binding::media_backup) {
    std::wstring device, rest;
    const HRESULT hr = device_name_and_rest(task, device, rest);
    if (FAILED(hr)) return hr;
    // With a remainder, the friendly name replaces the identifier and the last path element is
    // dropped: "Phone" and "\Card\DCIM" give "Phone\Card".
    out = rest.empty() ? device : win::path(device + rest).parent_path().wstring();
    return S_OK;
  }
  // True when exactly the stored destination is wanted. For a restore, asking for the source gives
  // true and for the destination false; for other types it is the other way round.
  const bool stored_destination = source == (type == sync::binding::restore);
  try {
    out = (stored_destination ? task.get_dst_path() : task.get_src_path()).wstring();
  } catch (const utils::device_not_found_exception&) {
    out = text(IDS_DEVICE_NOT_FOUND);
  }
  return S_OK;
}

// last_result matters in state 1 alone, where 1, 5 and 7 have texts of their own and other results
// read as idle.
HRESULT FormatStateText(int engine_state, int last_result, std::wstring& out) {
  switch (engine_state) {
    case 0:
    case 8:
      out = text(IDS_STATE_PAUSED);
      break;
    case 1:
      out = text(last_result == 1   ? IDS_STATE_SUCCEEDED
                 : last_result == 5 ? IDS_RESULT_SUCCEEDED_WITH_WARNINGS
                 : last_result == 7 ? IDS_RESULT_FINISHED_WITH_ERRORS
                                    : IDS_STATE_IDLE);
      break;
    case 2:
      out = text(IDS_STATE_STARTING);
      break;
    case 3:
      out = text(IDS_STATE_IN_PROGRESS);
      break;
    case 4:
    case 10:
      out = text(IDS_STATE_STOPPING);
      break;
    case 5:
      out = text(IDS_STATE_PAUSING);
      break;
    case 6:
      out = text(IDS_STATE_STOPPED);
      break;
    case 7:
      out = text(IDS_STATE_FAILED);
      break;
    case 9:
      out = text(IDS_STATE_WAIT_FOR_USER);
      break;
    case 11:
      out = text(IDS_STATE_WAIT_FOR_CONNECTION);
      break;
    case 12:
      out = text(IDS_STATE_WAIT_MAINTENANCE);
      break;
    case 13:
      out = L"Wait. Too many connections";
      break;
    case 14:
      out = L"Wait. Folder is busy";
      break;
    default:
      // Clears what the caller had in `out`, so that S_FALSE cannot leave an older text behind.
      // S_FALSE passes SUCCEEDED, so a caller that cares must compare with S_OK.
      out.clear();
      return S_FALSE;
  }
  return S_OK;
}

std::wstring FormatTypeText(int engine_type) {
  switch (engine_type) {
    case sync::binding::save_as:
      return text(IDS_TYPE_SAVE_AS);
    case sync::binding::synchronization:
      return text(IDS_TYPE_SYNCHRONIZATION);
    case sync::binding::backup:
      return text(IDS_TYPE_BACKUP);
    case sync::binding::media_backup:
      return text(IDS_TYPE_MEDIA_BACKUP);
    case sync::binding::move:
      return text(IDS_TYPE_MOVE);
    case sync::binding::one_way_mirror:
      return text(IDS_TYPE_ONE_WAY_MIRROR);
    case sync::binding::restore:
      return text(IDS_TYPE_RESTORE);
    default:
      return k_unknown;
  }
}

std::wstring FormatResultText(int result, int stop_reason, bool with_reason) {
  switch (result) {
    case 0:
      return text(IDS_RESULT_NOT_PERFORMED);
    case 1:
      return text(IDS_RESULT_SUCCEEDED);
    case 2:
      // stop_reason is read for result 2 and with_reason set. A reason outside 1 to 4 leaves the
      // inner switch and ends at the general stopped text below.
      if (with_reason) {
        switch (stop_reason) {
          case 1:
            return text(IDS_RESULT_STOPPED_BY_USER);
          case 2:
            return text(IDS_RESULT_STOPPED_ON_SCHEDULE);
          case 3:
            return text(IDS_RESULT_STOPPED_ON_LOGOUT);
          case 4:
            return text(IDS_RESULT_STOPPED_ON_REBOOT);
          default:
            break;
        }
      }
      return text(IDS_RESULT_STOPPED);
    case 3:
      return text(IDS_RESULT_STOPPED_TEMPORARILY);
    case 4:
      return text(IDS_RESULT_FAILED);
    case 5:
      return text(IDS_RESULT_SUCCEEDED_WITH_WARNINGS);
    case 6:
      return text(IDS_RESULT_FAILED_AGAIN);
    case 7:
      return text(IDS_RESULT_FINISHED_WITH_ERRORS);
    default:
      return k_unknown;
  }
}

// Bit 0 of the mask is Sunday; bits above 6 are ignored, and time_of is asked for set days alone.
// With Monday and Tuesday at 32400 and Friday at 64800 the mask is 38 and the groups are {1, 2}
// and {5}.
std::vector<weekday_group> GroupWeekdaysByTime(std::uint16_t mask, const std::function<std::int64_t(int day)>& time_of) {
  std::vector<std::pair<int, std::int64_t>> pairs;
  for (int day = 0; day < 7; ++day) {
    if (mask & (1u << day)) pairs.emplace_back(day, time_of(day));
  }
  std::vector<weekday_group> groups;
  // Each pass takes out at least the front pair, since its own time starts the group, so the loop
  // ends. The time is copied into the group first, because the erase below removes the pair it
  // came from.
  while (!pairs.empty()) {
    weekday_group group{{}, pairs.front().second};
    for (auto pair = pairs.begin(); pair != pairs.end();) {
      if (pair->second == group.time) {
        group.days.push_back(pair->first);
        pair = pairs.erase(pair);
      } else {
        ++pair;
      }
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

std::wstring FormatTimeOfDay(std::int64_t seconds) {
  // The remainder of a negative number is negative in C++, hence the added day and second
  // remainder: -3600 becomes 82800 (23:00), 86400 becomes 0 and 90000 becomes 3600 (1:00).
  const std::int64_t within_day = ((seconds % 86400) + 86400) % 86400;
  SYSTEMTIME time{};
  time.wHour = static_cast<WORD>(within_day / 3600);
  time.wMinute = static_cast<WORD>(within_day % 3600 / 60);
  time.wSecond = static_cast<WORD>(within_day % 60);
  wchar_t buffer[32] = L"";
  // Zero means the system could not format the time; the caller then gets an empty text.
  if (!GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &time, nullptr, buffer, 32)) return {};
  return buffer;
}

std::wstring FormatDailyTimes(std::uint16_t mask, const std::function<std::int64_t(int day)>& time_of) {
  const auto groups = GroupWeekdaysByTime(mask, time_of);
  if (groups.empty()) return {};
  // One group is not enough for the short form: Monday to Friday at one time is also one group, so
  // the number of days is checked too.
  if (groups.size() == 1 && groups.front().days.size() == 7) {
    return text(IDS_SCHEDULE_EVERY_DAY) + L" at " + FormatTimeOfDay(groups.front().time);
  }
  std::wstring out;
  for (const auto& group : groups) {
    // Needs the seven day texts to have consecutive ids starting with Sunday.
    for (int day : group.days) out += text(IDS_DAY_SUNDAY + day) + L", ";
    // Takes off the separator after the group's last day before the time is added; the same cut
    // after the loop takes off the one behind the last group.
    cut_trailing_separators(out, L", ");
    out += L" at " + FormatTimeOfDay(group.time) + L", ";
  }
  cut_trailing_separators(out, L", ");
  return out;
}

HRESULT FormatScheduleText(sync::binding& task, std::wstring& out) {
  switch (task.get_mode()) {
    case 0:
      out = text(IDS_SCHEDULE_MANUAL);
      return S_OK;
    case 2: {
      // The rate is in seconds and is shown in whole hours: 86400 gives 24. Zero means there is no
      // full sync to mention.
      const std::int64_t rate = task.get_permanent_full_sync_rate();
      out = rate == 0 ? text(IDS_SCHEDULE_IMMEDIATELY)
                      : format_text(IDS_SCHEDULE_IMMEDIATELY_FULL_SYNC, static_cast<unsigned>(rate / 3600));
      return S_OK;
    }
    case 1:
      break;
    default:
      return E_INVALIDARG;
  }
  // The overloads that fill a list serve every task, also a logged run's snapshot, which reads
  // its lists afresh from the log and has no other.
  sync::schedule_list schedules;
  task.get_schedules(schedules);
  if (schedules.empty()) return E_INVALIDARG;
  // The text describes the first schedule of the list; further ones are not read.
  sync::schedule& first = *schedules.front();
  switch (first.get_type()) {
    case 0:
      out = text(IDS_SCHEDULE_VERY_OFTEN);
      break;
    case 1:
      out = text(IDS_SCHEDULE_HOURLY);
      break;
    case 2: {
      const std::wstring start =
          FormatDailyTimes(first.get_daily_week_mask(), [&](int day) { return first.get_daily_start_time(day); });
      const std::wstring stop =
          FormatDailyTimes(first.get_daily_stop_week_mask(), [&](int day) { return first.get_daily_stop_time(day); });
      // A stop mask without days gives an empty stop text, and that chooses the format with a
      // start alone.
      out = stop.empty() ? format_text(IDS_SCHEDULE_DAILY, start) : format_text(IDS_SCHEDULE_DAILY_START_STOP, start, stop);
      break;
    }
    default:
      return E_INVALIDARG;
  }
  // Added behind the text of whichever type was chosen above. Days are not used here, so a delay
  // of 86400 reads as 24 hours.
  if (first.get_on_idle_flag()) {
    const auto [number, unit] = duration_unit(first.get_on_idle_delay(), false);
    out += L" " + format_text(IDS_SCHEDULE_WHEN_IDLE, static_cast<unsigned>(number), unit);
  }
  return S_OK;
}

// Enabled filters are sorted into an allowing and an excluding list, each joined with commas, and
// the two go into one sentence. A filter whose text fails is left out and the rest is still shown.
HRESULT FormatFiltersText(sync::binding& task, std::wstring& out) {
  std::wstring include, exclude;
  sync::filter_list filters;
  task.get_filters(filters);
  for (const auto& filter : filters) {
    if (!filter || !filter->get_enabled()) continue;
    LPWSTR one = nullptr;
    if (FAILED(::FormatFilterText(filter, &one))) continue;
    (filter->get_allow() ? include : exclude) += std::wstring(one ? one : L"") + L", ";
    CoTaskMemFree(one);
  }
  const std::wstring and_text = text(IDS_FILTERS_AND);
  for (std::wstring* list : {&include, &exclude}) {
    if (list->size() > 2 && list->ends_with(L", ")) list->resize(list->size() - 2);
    const std::size_t last = list->rfind(L", ");
    if (last != std::wstring::npos) list->replace(last, 2, and_text);
  }
  // Without an allowing filter everything is included, so the sentence needs words for that in
  // this place.
  if (include.empty()) include = text(IDS_FILTERS_ALL_FILES);
  out = exclude.empty() ? format_text(IDS_FILTERS_INCLUDE, include)
                        : format_text(IDS_FILTERS_INCLUDE_EXCEPT, include, exclude);
  if (!out.empty()) out[0] = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(out[0])));
  return S_OK;
}

std::wstring FormatLocalDateTime(std::int64_t seconds) {
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm local{};
  // localtime_r fills the caller's own struct, so threads do not share a result. It answers null
  // for a time whose year does not fit, which gives the empty text.
  if (!localtime_r(&when, &local)) return {};
  char buffer[64];
  // %D and %T have a fixed form of 17 characters, such as "03/09/24 14:05:00", so the buffer is
  // large enough. strftime returns the length without the terminator.
  const std::size_t length = std::strftime(buffer, sizeof buffer, "%D %T", &local);
  return utils::utf8_to_wstring(std::string(buffer, length));
}

}  // namespace task_texts

// Checks the output pointer first and nulls it, so later failures leave nothing to free. The
// switch then builds the text by filter type, and the last line copies it into task memory.
HRESULT FormatFilterText(const boost::shared_ptr<sync::filter>& filter, LPWSTR* formatted) {
  using task_texts::text;
  if (!formatted) return E_POINTER;
  *formatted = nullptr;
  if (!filter) return E_INVALIDARG;
  if (!filter->get_enabled()) return E_UNEXPECTED;
  // A lambda, so the expression is read and converted for the regex types alone.
  const auto wildcard = [&] { return RegexToWildcard(utils::utf8_to_wstring(filter->get_regexp()).c_str()); };
  std::wstring out;
  switch (filter->get_type()) {
    case sync::filter::hidden:
      out = text(IDS_FILTER_HIDDEN);
      break;
    case sync::filter::temp:
      out = text(IDS_FILTER_TEMPORARY);
      break;
    case sync::filter::documents:
      out = text(IDS_FILTER_DOCUMENTS);
      break;
    case sync::filter::images:
      out = text(IDS_FILTER_IMAGES);
      break;
    case sync::filter::music:
      out = text(IDS_FILTER_MUSIC);
      break;
    case sync::filter::videos:
      out = text(IDS_FILTER_VIDEOS);
      break;
    case sync::filter::name_regex:
    case sync::filter::path_regex:
      out = wildcard();
      break;
    case sync::filter::old_items:
    case sync::filter::new_items: {
      // Days are allowed here, unlike in the idle delay: 604800 reads as 7 days, 90000 as 25
      // hours.
      const auto [number, unit] = task_texts::duration_unit(filter->get_timestamp(), true);
      out = task_texts::format_text(filter->get_type() == sync::filter::old_items ? IDS_FILTER_OLDER : IDS_FILTER_NEWER,
                                    static_cast<unsigned>(number), unit);
      break;
    }
    case sync::filter::small_items:
    case sync::filter::large_items: {
      const auto [number, unit] = task_texts::size_unit(filter->get_size());
      out = task_texts::format_text(
          filter->get_type() == sync::filter::small_items ? IDS_FILTER_SMALLER : IDS_FILTER_BIGGER, number, unit);
      break;
    }
    case sync::filter::system:
      out = text(IDS_FILTER_SYSTEM);
      break;
    case sync::filter::reparse_point:
      out = text(IDS_FILTER_REPARSE_POINT);
      break;
    case sync::filter::dir_name_regex:
    case sync::filter::dir_path_regex:
      out = L"<d>" + wildcard();
      break;
    case sync::filter::file_name_regex:
    case sync::filter::file_path_regex:
      out = L"<f>" + wildcard();
      break;
    case sync::filter::restore_range:
    case sync::filter::restore_range_versions:
      // These two types keep a time range in the general fields: the timestamp is its start, and
      // get_size gives its end in seconds since 1970, not a number of bytes.
      out = L"out of time window " + task_texts::FormatLocalDateTime(filter->get_timestamp()) + L" - " +
            task_texts::FormatLocalDateTime(filter->get_size());
      break;
    // `out` stays empty and the call still succeeds with an allocated empty string, which the
    // caller must free as usual.
    default:
      break;
  }
  return SHStrDupW(out.c_str(), formatted);
}
