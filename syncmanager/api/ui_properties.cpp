// Folding the task properties of several tasks for the hosts' forms.
#include "syncmanager/api/ui_properties.h"

#include <cstring>
#include <functional>
#include <initializer_list>
#include <utility>
#include <string>

namespace SyncManager::Helper {

namespace {

// The last task's value and whether every task had it.
template <class T>
struct folded {
  // With no value added the result is an empty T that counts as the same, which is what the filter
  // record shows for an empty array.
  T value{};
  int same = 1;
  // Keeps the first value from being compared with the empty start value; without it a first type
  // of 3 would differ from 0 and clear the flag.
  bool seen = false;
  void add(const T& v) {
    // Comparing with the previous value is enough: if all neighbours are equal, all values are.
    // The flag is never set back, so y, z, y ends as different although the last value equals the
    // first.
    if (seen && !(v == value)) same = 0;
    value = v;
    seen = true;
  }
};

// Bits every task sets, and bits only some set.
template <class T>
struct folded_mask {
  T all = 0, any = 0;
  bool seen = false;
  void add(T mask) {
    // The first mask is taken whole, because an AND with the starting 0 would stay 0 for good. The
    // casts undo the promotion of BYTE and WORD to int.
    all = seen ? static_cast<T>(all & mask) : mask;
    any = static_cast<T>(any | mask);
    seen = true;
  }
  // For masks 0x3 and 0x6, all is 0x2 and any is 0x7, so 0x5 is mixed. The two results never share
  // a bit.
  T mixed() const { return static_cast<T>(any & ~all); }
};

template <class I>
HRESULT part_of(ISyncTaskProperties* task, ATL::CComPtr<I>& part) {
  // The pointer passed in must be empty, since GetProperty writes straight into it; the CComPtr
  // then releases what was handed out.
  return task->GetProperty(win::iid_of<I>(), reinterpret_cast<void**>(&part));
}

// A text a getter hands out, taken over and freed.
template <class Getter>
HRESULT read_text(Getter getter, std::wstring& out) {
  // Starts as null so that the free below is harmless when the getter fails without setting it.
  LPWSTR text = nullptr;
  HRESULT hr = getter(&text);
  // A null text from a successful getter counts as an empty one. On failure the caller's string
  // stays as it was.
  if (SUCCEEDED(hr)) out = text ? text : L"";
  CoTaskMemFree(text);
  return hr;
}

// Allocates every text of a record, or none when memory runs out.
bool alloc_all(std::initializer_list<std::pair<const std::wstring&, BSTR&>> texts) {
  bool complete = true;
  // The loop goes on after a failed allocation, so that every output holds either a string or null
  // and the clean-up below can free them all.
  for (const auto& [text, out] : texts) {
    out = SysAllocString(text.c_str());
    complete = complete && out;
  }
  if (!complete)
    for (const auto& [text, out] : texts) {
      SysFreeString(out);
      out = nullptr;
    }
  return complete;
}

// Arguments, the reference held for the call, the count, and each task in turn.
HRESULT for_each_task(ISyncTaskPropertiesArray* tasks, const void* record, bool empty_is_fine,
                      const std::function<void()>& after_count,
                      const std::function<HRESULT(ISyncTaskProperties*)>& fold) {
  // The checks on the arguments come before any call on the array, so a null array wins over a
  // null record, and both win over a failing task.
  if (!tasks) return E_INVALIDARG;
  if (!record) return E_POINTER;
  ATL::CComPtr<ISyncTaskPropertiesArray> held(tasks);
  UINT count = 0;
  HRESULT hr = held->GetCount(&count);
  if (FAILED(hr)) return hr;
  // Runs once the count is known but before the empty check and the first task. The filter
  // function zeroes its record here, so a failing GetCount still leaves that record untouched.
  if (after_count) after_count();
  if (count == 0 && !empty_is_fine) return E_INVALIDARG;
  for (UINT i = 0; i < count; ++i) {
    // Declared inside the loop so that each GetAt gets an empty pointer and the previous task is
    // released first.
    ATL::CComPtr<ISyncTaskProperties> task;
    if (FAILED(hr = held->GetAt(i, &task))) return hr;
    // The first failure ends the walk and its code goes to the caller, whose partly filled folds
    // are dropped.
    if (FAILED(hr = fold(task))) return hr;
  }
  return S_OK;
}

// The position in this table is the index of the fold, and the notification record is filled by
// that index. A change of order here must be made there too.
constexpr int k_notification_bits[] = {0x1, 0x200, 0x100, 0x8, 0x400, 0x2, 0x4};

bool is_pattern_filter(int type) { return type == 8 || type == 9 || (type >= 14 && type <= 17); }

struct filter_summary {
  // These starting values are what a task without filters adds to the folds.
  int include = 0;
  WORD include_mask = 0, exclude_mask = 0;
  std::wstring include_patterns, exclude_patterns;
  int newer_than = 0, older_than = 0;
  LONGLONG smaller_than = 0, bigger_than = 0;
};

void append_pattern(std::wstring& list, int type, const std::wstring& wildcard) {
  // An empty wildcard adds neither a separator nor a prefix, so the list never gets an empty
  // entry.
  if (wildcard.empty()) return;
  if (!list.empty()) list += L';';
  // Types 14 and 15 are marked with <d>, 16 and 17 with <f>, and 8 and 9 go in bare: photos of
  // type 14 followed by *.jpg of type 8 gives <d>photos;*.jpg.
  if (type == 14 || type == 15) list += L"<d>";
  if (type == 16 || type == 17) list += L"<f>";
  list += wildcard;
}

// What one task's filters amount to; a failing call ends the summary with what it gathered.
void GetTaskFilterSummary(ISyncTaskFiltersArray* filters, filter_summary& s) {
  // Both tables are indexed by the filter type. This one ends at type 7 and the next at type 13,
  // so the range checks before each lookup must change together with them.
  static constexpr WORD k_include_bits[] = {0, 0, 0, 0, 0x1, 0x2, 0x4, 0x8};
  static constexpr WORD k_exclude_bits[] = {0x10, 0x800, 0x1000, 0x200, 0, 0, 0, 0,
                                            0,    0,     0x20,   0x40,  0x80, 0x100};
  UINT count = 0;
  // The function returns nothing, so a failure here leaves the summary at its starting values and
  // the task is still folded.
  if (FAILED(filters->GetCount(&count))) return;
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskFilterProperty> filter;
    if (FAILED(filters->GetAt(i, win::iid_of<ISyncTaskFilterProperty>(), reinterpret_cast<void**>(&filter)))) return;
    BOOL allow = FALSE, enabled = FALSE;
    int type = 0;
    if (FAILED(filter->GetAllow(&allow)) || FAILED(filter->GetEnabled(&enabled)) || FAILED(filter->GetType(&type))) return;
    // Skips types outside the known range before one can be used as an index; the filters after it
    // are still read.
    if (type < 0 || type > 17) continue;
    if (allow) {
      // An allowing filter counts only for types 4 to 7 and for patterns. Other types, such as 0
      // or a limit, change nothing when they allow.
      if (enabled && type >= 4 && type <= 7) {
        s.include_mask |= k_include_bits[type];
        s.include = 1;
      } else if (enabled && is_pattern_filter(type)) {
        s.include_mask |= 0x400;
        s.include = 1;
      }
    } else {
      // Types 4 to 9 have 0 in the table; of these, the patterns 8 and 9 get their bit from the
      // next line.
      if (enabled && type <= 13) s.exclude_mask |= k_exclude_bits[type];
      if (enabled && is_pattern_filter(type)) s.exclude_mask |= 0x400;
      // The limits show whether or not the filter is on, so the form keeps them when it is off.
      HRESULT hr = S_OK;
      // Each read overwrites the field, so of several limits of one type the last one counts.
      if (type == 10) hr = filter->GetTime(&s.older_than);
      if (type == 11) hr = filter->GetTime(&s.newer_than);
      if (type == 12) hr = filter->GetSize(&s.smaller_than);
      if (type == 13) hr = filter->GetSize(&s.bigger_than);
      if (FAILED(hr)) return;
    }
    // The text is collected for disabled patterns as well, so a list can hold a wildcard while the
    // 0x400 bit is not set.
    if (is_pattern_filter(type)) {
      std::wstring wildcard;
      if (FAILED(read_text([&](LPWSTR* t) { return filter->GetWildcard(t); }, wildcard))) return;
      append_pattern(allow ? s.include_patterns : s.exclude_patterns, type, wildcard);
    }
  }
}

}  // namespace

HRESULT GetTypePropertiesForUI(ISyncTaskPropertiesArray* tasks, TYPE_UI_PROPERTIES* record) {
  folded<int> type;
  folded<std::wstring> from, to, name;
  HRESULT hr = for_each_task(tasks, record, false, nullptr, [&](ISyncTaskProperties* task) {
    ATL::CComPtr<ISyncTaskTypeProperty> type_part;
    ATL::CComPtr<ISyncTaskSrcDstProperty> paths;
    // Both parts must be there: a task lacking either one fails the whole call, unlike a type
    // whose value cannot be read.
    HRESULT hr = part_of(task, type_part);
    if (SUCCEEDED(hr)) hr = part_of(task, paths);
    if (FAILED(hr)) return hr;
    int value = 0;
    type_part->GetType(&value);  // a type that cannot be read counts as a backup
    std::wstring f, t, n;
    if (FAILED(hr = read_text([&](LPWSTR* x) { return paths->GetFrom(x); }, f))) return hr;
    if (FAILED(hr = read_text([&](LPWSTR* x) { return paths->GetTo(x); }, t))) return hr;
    if (FAILED(hr = read_text([&](LPWSTR* x) { return paths->GetName(x); }, n))) return hr;
    type.add(value);
    from.add(f);
    to.add(t);
    name.add(n);
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  BSTR texts[3] = {};
  // The record is written only after all three texts exist, so running out of memory leaves it
  // untouched. On success the caller owns the texts and frees them with SysFreeString.
  if (!alloc_all({{from.value, texts[0]}, {to.value, texts[1]}, {name.value, texts[2]}})) return E_OUTOFMEMORY;
  *record = {type.same, type.value, from.same, texts[0], to.same, texts[1], name.same, texts[2]};
  return S_OK;
}

HRESULT GetSchedulePropertiesForUI(ISyncTaskPropertiesArray* tasks, SCHEDULE_UI_PROPERTIES* record) {
  folded<int> type, on_idle, delay;
  HRESULT hr = for_each_task(tasks, record, false, nullptr, [&](ISyncTaskProperties* task) {
    ATL::CComPtr<ISyncTaskScheduleProperty> schedule;
    HRESULT hr = part_of(task, schedule);
    int t = 0, d = 0;
    BOOL idle = FALSE;
    if (SUCCEEDED(hr)) hr = schedule->GetType(&t);
    if (SUCCEEDED(hr)) hr = schedule->GetOnIdle(&idle, &d);
    if (FAILED(hr)) return hr;
    type.add(t);
    // The BOOL is folded as a plain int, so two different nonzero values would count as different.
    on_idle.add(idle);
    delay.add(d);
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  *record = {type.value, on_idle.value, delay.value, type.same, on_idle.same, delay.same};
  return S_OK;
}

HRESULT GetScheduleDailyPropertiesForUI(ISyncTaskPropertiesArray* tasks, SCHEDULE_DAILY_UI_PROPERTIES* record) {
  folded<int> starts[7], stops[7];
  folded_mask<BYTE> start_days, stop_days;
  HRESULT hr = for_each_task(tasks, record, false, nullptr, [&](ISyncTaskProperties* task) {
    ATL::CComPtr<ISyncTaskScheduleProperty> schedule;
    HRESULT hr = part_of(task, schedule);
    if (FAILED(hr)) return hr;
    int start[7] = {}, stop[7] = {};
    BYTE start_mask = 0, stop_mask = 0;
    // The getter takes a day as its bit, so index 3 asks for 8. The record uses the index itself.
    for (int day = 0; day < 7; ++day)
      if (FAILED(hr = schedule->GetDailyStartTime(&start[day], 1 << day))) return hr;
    if (FAILED(hr = schedule->GetDailyWeekMask(&start_mask))) return hr;
    for (int day = 0; day < 7; ++day)
      if (FAILED(hr = schedule->GetDailyStopTime(&stop[day], 1 << day))) return hr;
    if (FAILED(hr = schedule->GetDailyStopWeekMask(&stop_mask))) return hr;
    for (int day = 0; day < 7; ++day) {
      starts[day].add(start[day]);
      stops[day].add(stop[day]);
    }
    start_days.add(start_mask);
    stop_days.add(stop_mask);
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  // Filled on the side and copied in one go at the end, after every read has succeeded.
  SCHEDULE_DAILY_UI_PROPERTIES r{};
  for (int day = 0; day < 7; ++day) {
    r.bStartTimeSame[day] = starts[day].same;
    r.nStartTime[day] = starts[day].value;
    r.bStopTimeSame[day] = stops[day].same;
    r.nStopTime[day] = stops[day].value;
  }
  r.byStartDays = start_days.all;
  r.byStartDaysMixed = start_days.mixed();
  r.byStopDays = stop_days.all;
  r.byStopDaysMixed = stop_days.mixed();
  *record = r;
  return S_OK;
}

HRESULT GetSchedulePermanentPropertiesForUI(ISyncTaskPropertiesArray* tasks, SCHEDULE_PERMANENT_UI_PROPERTIES* record) {
  folded<int> type, rate;
  HRESULT hr = for_each_task(tasks, record, false, nullptr, [&](ISyncTaskProperties* task) {
    ATL::CComPtr<ISyncTaskScheduleProperty> schedule;
    HRESULT hr = part_of(task, schedule);
    int t = 0, r = 0;
    if (SUCCEEDED(hr)) hr = schedule->GetType(&t);
    // The rate is read whatever the type is, so tasks of other schedule types take part in the
    // comparison too.
    if (SUCCEEDED(hr)) hr = schedule->GetPermanentFullSyncRate(&r);
    if (FAILED(hr)) return hr;
    type.add(t);
    rate.add(r);
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  *record = {type.value, rate.value, type.same, rate.same};
  return S_OK;
}

HRESULT GetNotificationsPropertiesForUI(ISyncTaskPropertiesArray* tasks, NOTIFICATIONS_UI_PROPERTIES* record) {
  folded<int> enabled, bits[7];
  folded<std::wstring> cc;
  int all_very_often = 1;
  HRESULT hr = for_each_task(tasks, record, false, nullptr, [&](ISyncTaskProperties* task) {
    HRESULT hr = S_OK;
    // Once a task with a type other than 1 has been met the answer is settled, and the schedules
    // of later tasks are no longer read. A later task without a schedule part then does not fail
    // the call.
    if (all_very_often) {
      ATL::CComPtr<ISyncTaskScheduleProperty> schedule;
      int type = 0;
      if (FAILED(hr = part_of(task, schedule)) || FAILED(hr = schedule->GetType(&type))) return hr;
      if (type != 1) all_very_often = 0;
    }
    ATL::CComPtr<ISyncTaskNotification> notification;
    BOOL on = FALSE;
    int flags = 0;
    std::wstring copies;
    if (FAILED(hr = part_of(task, notification))) return hr;
    if (FAILED(hr = notification->GetEnabled(&on))) return hr;
    if (FAILED(hr = notification->GetFlags(&flags))) return hr;
    if (FAILED(hr = read_text([&](LPWSTR* x) { return notification->GetCc(x); }, copies))) return hr;
    enabled.add(on);
    // Folds each flag on its own, so 0x201 and 0x204 differ in 0x1 and 0x4 but agree on 0x200. The
    // stored value is the bit itself or 0.
    for (int i = 0; i < 7; ++i) bits[i].add(flags & k_notification_bits[i]);
    cc.add(copies);
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  // An empty list still becomes an allocated string, so a null result here can only mean that
  // memory ran out.
  BSTR copies = SysAllocString(cc.value.c_str());
  if (!copies) return E_OUTOFMEMORY;
  *record = {enabled.value, bits[0].value, bits[1].value, bits[2].value, bits[3].value, bits[4].value,
             bits[5].value, bits[6].value, all_very_often, enabled.same, bits[0].same, bits[1].same,
             bits[2].same, bits[3].same, bits[4].same, bits[5].same, bits[6].same, cc.same, copies};
  return S_OK;
}

HRESULT GetFilterPropertiesForUI(ISyncTaskPropertiesArray* tasks, FILTER_UI_PROPERTIES* record) {
  folded<int> include, newer, older;
  folded<LONGLONG> smaller, bigger;
  folded<std::wstring> include_patterns, exclude_patterns;
  folded_mask<WORD> include_mask, exclude_mask;
  // An empty array is allowed here, and the record is zeroed as soon as the count is known. Later
  // failures, of a task or of memory, therefore leave it all zero.
  HRESULT hr = for_each_task(
      tasks, record, true, [&] { std::memset(record, 0, sizeof(*record)); },
      [&](ISyncTaskProperties* task) {
        ATL::CComPtr<ISyncTaskFiltersArray> filters;
        HRESULT hr = part_of(task, filters);
        if (FAILED(hr)) return hr;
        // A fresh summary for each task, or patterns and limits of one task would leak into the
        // next.
        filter_summary s;
        // A filter that cannot be read does not fail the call: whatever was gathered up to it is
        // folded as the summary of this task.
        GetTaskFilterSummary(filters, s);
        include.add(s.include);
        include_mask.add(s.include_mask);
        exclude_mask.add(s.exclude_mask);
        // The joined lists are compared as whole texts, so the same patterns in another order
        // count as different.
        include_patterns.add(s.include_patterns);
        exclude_patterns.add(s.exclude_patterns);
        newer.add(s.newer_than);
        older.add(s.older_than);
        smaller.add(s.smaller_than);
        bigger.add(s.bigger_than);
        return S_OK;
      });
  if (FAILED(hr)) return hr;
  BSTR texts[2] = {};
  // Both texts are allocated even when empty, and the caller frees them after a success.
  if (!alloc_all({{include_patterns.value, texts[0]}, {exclude_patterns.value, texts[1]}})) return E_OUTOFMEMORY;
  *record = {include.value, include.same, include_mask.all, include_mask.mixed(), exclude_mask.all,
             exclude_mask.mixed(), texts[0], include_patterns.same, texts[1], exclude_patterns.same,
             newer.value, newer.same, older.value, older.same, smaller.value, smaller.same,
             bigger.value, bigger.same};
  return S_OK;
}

}  // namespace SyncManager::Helper
