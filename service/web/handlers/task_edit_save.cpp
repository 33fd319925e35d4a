// Saving the task-properties page: "/editsave" applies the posted fields to the selected tasks,
// "/createnewtask" makes a new task of them.
#include <string>
#include <vector>

#include "service/web/handlers/handlers.h"
#include "service/web/handlers/new_task_paths.h"
#include "service/web/handlers/page_operations.h"
#include "service/web/handlers/task_form_fields.h"
#include "service/web/handlers/task_property_exports.h"

namespace {

constexpr unsigned long long save_redirect_delay = 1;

// Fetches one part of a task by the interface id of I, so the type of the pointer passed in
// decides which part is asked for. That pointer must be empty: the address is written straight
// into it, and a reference it already held would be lost without a release.
template <class I>
HRESULT part_of(ISyncTaskProperties* task, ATL::CComPtr<I>& part) {
  return task->GetProperty(win::iid_of<I>(), reinterpret_cast<void**>(&part));
}

// The index is also the bit number in the weekly masks, sunday being bit 0 and saturday bit 6. The
// words become parts of the posted field names, such as "schedule_sun_stop", so neither order nor
// spelling can change alone.
const wchar_t* const day_names[7] = {L"sun", L"mon", L"tue", L"wed", L"thu", L"fri", L"sat"};

// Calls `act` for every filter of the type and allow kind, last first, so removals keep the
// indexes still to come.
template <class Act>
HRESULT for_matching_filters(ISyncTaskFiltersArray* filters, int type, BOOL allow, Act act) {
  UINT count = 0;
  HRESULT hr = filters->GetCount(&count);
  if (FAILED(hr)) return hr;
  // The test comes before the decrement, so the body sees count - 1 down to 0 and an empty list is
  // never entered. With matches at 1 and 3, removing 3 first leaves the other match at 1.
  for (UINT i = count; i-- > 0;) {
    ATL::CComPtr<ISyncTaskFilterProperty> filter;
    if (FAILED(hr = filters->GetAt(i, win::iid_of<ISyncTaskFilterProperty>(), reinterpret_cast<void**>(&filter))))
      return hr;
    int filter_type = 0;
    BOOL filter_allow = FALSE;
    if (FAILED(hr = filter->GetType(&filter_type))) return hr;
    if (FAILED(hr = filter->GetAllow(&filter_allow))) return hr;
    // Both flags are reduced to zero or non-zero first, since a BOOL may carry a true value other
    // than TRUE.
    if (filter_type != type || (filter_allow != 0) != (allow != 0)) continue;
    // The first failing action ends the walk; what it did to later entries of the list stays done.
    if (FAILED(hr = act(i, filter.p))) return hr;
  }
  return S_OK;
}

// Type and allow kind together name the group. Removing type 8 with TRUE drops the included name
// patterns and leaves the excluded ones, which share the type number.
HRESULT remove_filters(ISyncTaskFiltersArray* filters, int type, BOOL allow) {
  return for_matching_filters(filters, type, allow,
                              [&](UINT index, ISyncTaskFilterProperty*) { return filters->RemoveAt(index); });
}

// Unlike remove_filters, this keeps each filter in the list with its value and only switches it
// off.
HRESULT disable_filters(ISyncTaskFiltersArray* filters, int type, BOOL allow) {
  return for_matching_filters(filters, type, allow,
                              [](UINT, ISyncTaskFilterProperty* filter) { return filter->SetEnabled(FALSE); });
}

// A new filter of the kind, enabled by the flag; `fill` sets its value before it is appended.
template <class Fill>
HRESULT add_filter(ISyncTaskFiltersArray* filters, BOOL allow, int type, bool enabled, Fill fill) {
  // The filter joins the list only after every setter has succeeded. On an earlier failure the
  // smart pointer releases it and the list is unchanged.
  ATL::CComPtr<ISyncTaskFilterProperty> filter;
  HRESULT hr = TaskPropertyExports().create_filter(&filter);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = filter->SetAllow(allow))) return hr;
  if (FAILED(hr = filter->SetType(type))) return hr;
  if (FAILED(hr = filter->SetEnabled(enabled ? TRUE : FALSE))) return hr;
  if (FAILED(hr = fill(filter.p))) return hr;
  return filters->Add(filter);
}

// For kinds that carry no value beyond type, allow kind and enabled flag.
HRESULT add_filter(ISyncTaskFiltersArray* filters, BOOL allow, int type, bool enabled) {
  return add_filter(filters, allow, type, enabled, [](ISyncTaskFilterProperty*) { return S_OK; });
}

// One pattern filter per non-empty ";"-separated piece: a piece with a folder separator matches
// paths (type 9), any other names (type 8).
HRESULT add_pattern_filters(ISyncTaskFiltersArray* filters, BOOL allow, const std::wstring& patterns, bool enabled) {
  std::size_t start = 0;
  while (start <= patterns.size()) {
    std::size_t end = patterns.find(L';', start);
    std::wstring piece = patterns.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (!piece.empty()) {
      const int type = piece.find_first_of(L"\\/") != std::wstring::npos ? 9 : 8;
      HRESULT hr = add_filter(filters, allow, type, enabled,
                              [&](ISyncTaskFilterProperty* filter) { return filter->SetWildcard(piece.c_str()); });
      if (FAILED(hr)) return hr;
    }
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return S_OK;
}

}  // namespace

// The selection gives the bindings, the bindings give the property sets, the form is applied to
// each set in memory, and one save call writes them before the redirect is rendered.
// CHttpRequestHandlerCreateNewTaskImpl runs the same sequence after its own path check.
STDMETHODIMP CHttpRequestHandlerEditSaveImpl::HandleRequest(IHttpRequest* request, IHttpResponse* response) {
  if (!sync_manager_) return E_UNEXPECTED;
  if (!request || !response) return E_INVALIDARG;
  // Strings allocate and can throw, and an exception must not leave a COM method, so standard
  // exceptions become E_FAIL.
  try {
    ATL::CComPtr<IComPtrArray> bindings;
    std::wstring header;
    std::size_t selected = 0;
    HRESULT hr = SelectTasks(sync_manager_, request, bindings, header, selected);
    if (FAILED(hr)) return hr;
    ATL::CComPtr<ISyncTaskPropertiesArray> properties;
    if (FAILED(hr = LoadSelectedProperties(bindings, properties))) return hr;
    UINT count = 0;
    if (FAILED(hr = properties->GetCount(&count))) return hr;
    // A task the form cannot be applied to ends the loop; what was applied so far is still saved.
    for (UINT i = 0; i < count; ++i) {
      ATL::CComPtr<ISyncTaskProperties> task;
      if (FAILED(properties->GetAt(i, &task)) || FAILED(ApplyFormToTask(task, request))) break;
    }
    // Bindings and properties come from the same selection and are handed over together, once,
    // after the loop.
    if (FAILED(hr = TaskPropertyExports().save(nullptr, bindings, properties, 1, nullptr))) return hr;
    return RenderRedirect(request, response, save_redirect_delay);
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

// Hands each part of the task to the method that reads its share of the form. The first failure
// skips the remaining parts.
HRESULT CHttpRequestHandlerEditSaveImpl::ApplyFormToTask(ISyncTaskProperties* task, IHttpRequest* request) {
  if (!task || !request) return E_INVALIDARG;
  ATL::CComPtr<ISyncTaskTypeProperty> type;
  ATL::CComPtr<ISyncTaskSrcDstProperty> paths;
  ATL::CComPtr<ISyncTaskScheduleProperty> schedule;
  ATL::CComPtr<ISyncTaskFiltersArray> filters;
  ATL::CComPtr<ISyncTaskNotification> notification;
  HRESULT hr;
  // All five parts are fetched before the first field is applied, so a task that lacks one is
  // returned unchanged. The chain stops at the first failure, which leaves its code in hr.
  if (FAILED(hr = part_of(task, type)) || FAILED(hr = part_of(task, paths)) || FAILED(hr = part_of(task, schedule)) ||
      FAILED(hr = part_of(task, filters)) || FAILED(hr = part_of(task, notification)))
    return hr;
  if (FAILED(hr = ApplyTypeFromForm(type, request))) return hr;
  if (FAILED(hr = ApplyPathsFromForm(paths, request))) return hr;
  if (FAILED(hr = ApplyScheduleFromForm(schedule, request))) return hr;
  if (FAILED(hr = ApplyFiltersFromForm(filters, request))) return hr;
  return ApplyNotificationsFromForm(notification, request);
}

// Editing leaves the type as it is, even if the post carries "sync_type"; only the new-task
// handler reads that field.
HRESULT CHttpRequestHandlerEditSaveImpl::ApplyTypeFromForm(ISyncTaskTypeProperty*, IHttpRequest*) { return S_OK; }

// Of the paths part, an edit changes only the name; source and destination are not read from the
// form here. The name field is required, and without it the task fails before anything in this
// part is touched.
HRESULT CHttpRequestHandlerEditSaveImpl::ApplyPathsFromForm(ISyncTaskSrcDstProperty* paths, IHttpRequest* request) {
  if (!paths || !request) return E_INVALIDARG;
  std::wstring name, current;
  HRESULT hr = GetFormArgument(request, L"task_custom_name_value", name);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = TakeText([&](LPWSTR* out) { return paths->GetName(out); }, current))) return hr;
  // The setter is called only for a real change, so posting the page back untouched does not write
  // the name.
  return name == current ? S_OK : paths->SetName(name.c_str());
}

STDMETHODIMP CHttpRequestHandlerCreateNewTaskImpl::HandleRequest(IHttpRequest* request, IHttpResponse* response) {
  if (!sync_manager_) return E_UNEXPECTED;
  if (!request || !response) return E_INVALIDARG;
  // The page asks "/validate" first, but a post need not come from the page: the same check runs
  // here. Without a destination no path is applied at all and the save decides on the task.
  std::wstring from, to;
  if (SUCCEEDED(GetFormArgument(request, L"task_from_value", from)) &&
      SUCCEEDED(GetFormArgument(request, L"task_to_value", to))) {
    try {
      // A refused pair ends the request before any task is selected or changed.
      if (CheckNewTaskPaths(from, to)) return E_INVALIDARG;
    } catch (const std::exception&) {
      return E_FAIL;
    }
  }
  return CHttpRequestHandlerEditSaveImpl::HandleRequest(request, response);
}

// The field must be present, but its word need not be known: anything other than the three words
// compared below, including an empty one, gives a backup task.
HRESULT CHttpRequestHandlerCreateNewTaskImpl::ApplyTypeFromForm(ISyncTaskTypeProperty* type, IHttpRequest* request) {
  if (!type || !request) return E_INVALIDARG;
  std::wstring word;
  HRESULT hr = GetFormArgument(request, L"sync_type", word);
  if (FAILED(hr)) return hr;
  int number = syncTaskTypeSM_backup;
  if (word == L"sync") number = syncTaskTypeSM_synchronize;
  else if (word == L"move") number = syncTaskTypeSM_move;
  else if (word == L"mirror") number = syncTaskTypeSM_one_way_mirror;
  return type->SetType(number);
}

// A new task takes source, destination and name from the form, where an edit takes only the name.
// All three are read before the first setter runs, so a missing field leaves the paths untouched.
HRESULT CHttpRequestHandlerCreateNewTaskImpl::ApplyPathsFromForm(ISyncTaskSrcDstProperty* paths,
                                                                 IHttpRequest* request) {
  if (!paths || !request) return E_INVALIDARG;
  std::wstring from, to, name;
  HRESULT hr;
  if (FAILED(hr = GetFormArgument(request, L"task_from_value", from))) return hr;
  if (FAILED(hr = GetFormArgument(request, L"task_to_value", to))) return hr;
  if (FAILED(hr = GetFormArgument(request, L"task_custom_name_value", name))) return hr;
  if (FAILED(hr = paths->SetFrom(from.c_str()))) return hr;
  if (FAILED(hr = paths->SetTo(to.c_str()))) return hr;
  return paths->SetName(name.c_str());
}

// Without "schedule_type" the schedule stays as stored and the call succeeds. The words map to
// type numbers: manual 0, very_often 1, hourly 2, daily 3, permanent 4. An unlisted word leaves
// the stored type alone.
HRESULT CHttpRequestHandlerEditSaveImpl::ApplyScheduleFromForm(ISyncTaskScheduleProperty* schedule,
                                                               IHttpRequest* request) {
  if (!schedule || !request) return E_INVALIDARG;
  std::wstring type;
  if (FAILED(GetFormArgument(request, L"schedule_type", type))) return S_OK;
  HRESULT hr;
  // Idle starts belong to every schedule but the manual one.
  if (type != L"manual" && HasFormArgument(request, L"schedule_start_on_idle")) {
    const bool on_idle = ParseFlag(GetOptionalFormArgument(request, L"schedule_start_on_idle"));
    // "30" with "minutes" gives 1800 seconds. A missing value reads as 0, and the delay is passed
    // on even when the flag is off.
    const int delay = ParseDurationWithUnit(GetOptionalFormArgument(request, L"schedule_start_on_idle_value"),
                                            GetOptionalFormArgument(request, L"schedule_start_on_idle_unit"));
    if (FAILED(hr = schedule->SetOnIdle(on_idle ? TRUE : FALSE, delay))) return hr;
  }
  if (type == L"daily") {
    if (FAILED(hr = schedule->SetType(3))) return hr;
    BYTE start_mask = 0, stop_mask = 0;
    // Both masks start from the stored ones, so a day the form does not mention keeps its setting.
    if (FAILED(hr = schedule->GetDailyWeekMask(&start_mask))) return hr;
    if (FAILED(hr = schedule->GetDailyStopWeekMask(&stop_mask))) return hr;
    for (int day = 0; day < 7; ++day) {
      // Wednesday is index 3, so its bit is 8. The same bit tells the time setters which day is
      // meant.
      const BYTE bit = static_cast<BYTE>(1 << day);
      const std::wstring start = std::wstring(L"schedule_") + day_names[day];
      const std::wstring stop = start + L"_stop";
      std::wstring flag;
      if (SUCCEEDED(GetFormArgument(request, start.c_str(), flag))) {
        // With monday stored the mask is 2; switching wednesday on gives 2 | 8 = 10, and switching
        // monday off then leaves 8. The casts are needed because the bit operators work on int.
        start_mask = ParseFlag(flag) ? static_cast<BYTE>(start_mask | bit) : static_cast<BYTE>(start_mask & ~bit);
        // The time is stored whether the day is switched on or off, and a missing one reads as 0,
        // midnight.
        const int time = ParseTimeOfDay(GetOptionalFormArgument(request, (start + L"_value").c_str()));
        if (FAILED(hr = schedule->SetDailyStartTime(time, bit))) return hr;
      }
      if (SUCCEEDED(GetFormArgument(request, stop.c_str(), flag))) {
        stop_mask = ParseFlag(flag) ? static_cast<BYTE>(stop_mask | bit) : static_cast<BYTE>(stop_mask & ~bit);
        const int time = ParseTimeOfDay(GetOptionalFormArgument(request, (stop + L"_value").c_str()));
        if (FAILED(hr = schedule->SetDailyStopTime(time, bit))) return hr;
      }
    }
    // The masks are written once, after all seven days, so a failing time setter leaves the stored
    // masks as they were.
    if (FAILED(hr = schedule->SetDailyWeekMask(start_mask))) return hr;
    return schedule->SetDailyStopWeekMask(stop_mask);
  }
  if (type == L"manual") return schedule->SetType(0);
  if (type == L"hourly") return schedule->SetType(2);
  if (type == L"very_often") return schedule->SetType(1);
  if (type == L"permanent") {
    std::wstring rate;
    // Read before the type is set, so a form without the rate does not switch the task to the
    // permanent schedule.
    if (FAILED(hr = GetFormArgument(request, L"schedule_permanent_full_sync_rate_value", rate))) return hr;
    if (FAILED(hr = schedule->SetType(4))) return hr;
    unsigned int hours = static_cast<unsigned int>(ParseNumber(rate));
    // Zero, empty or non-numeric text counts as one hour, so the rate sent is 3600 seconds; "6"
    // gives 21600.
    if (hours == 0) hours = 1;
    return schedule->SetPermanentFullSyncRate(static_cast<int>(hours * 3600u));
  }
  return S_OK;
}

// Filters are replaced rather than edited: for each posted field the old filters of its kind go
// and new ones are added, enabled by the posted flag. Posting the same form twice therefore does
// not pile up duplicates. A field that is absent leaves its filters alone.
HRESULT CHttpRequestHandlerEditSaveImpl::ApplyFiltersFromForm(ISyncTaskFiltersArray* filters, IHttpRequest* request) {
  if (!filters || !request) return E_INVALIDARG;
  HRESULT hr;
  std::wstring mode, flag, value, unit;
  if (SUCCEEDED(GetFormArgument(request, L"filter_type", mode))) {
    // The mode not chosen stays in the list, switched off, so switching back restores it.
    if (mode == L"include") {
      for (int type : {3, 8, 9})
        if (FAILED(hr = disable_filters(filters, type, FALSE))) return hr;
    } else {
      for (int type : {4, 5, 6, 7, 8, 9})
        if (FAILED(hr = disable_filters(filters, type, TRUE))) return hr;
    }
    const std::pair<const wchar_t*, int> kinds[] = {{L"filter_include_documents", 4},
                                                    {L"filter_include_images", 5},
                                                    {L"filter_include_music", 6},
                                                    {L"filter_include_videos", 7}};
    for (const auto& [name, type] : kinds) {
      if (FAILED(GetFormArgument(request, name, flag))) continue;
      if (FAILED(hr = remove_filters(filters, type, TRUE))) return hr;
      // A flag other than "true" still adds the filter, only switched off.
      if (FAILED(hr = add_filter(filters, TRUE, type, ParseFlag(flag)))) return hr;
    }
    if (SUCCEEDED(GetFormArgument(request, L"filter_include_custom", flag))) {
      // The patterns are read first: a form without them leaves the old ones in place.
      if (FAILED(hr = GetFormArgument(request, L"filter_include_custom_value", value))) return hr;
      // One text field feeds both pattern types, so both are cleared. Clearing only type 8 would
      // leave old path patterns beside the new ones.
      if (FAILED(hr = remove_filters(filters, 8, TRUE)) || FAILED(hr = remove_filters(filters, 9, TRUE))) return hr;
      if (FAILED(hr = add_pattern_filters(filters, TRUE, value, ParseFlag(flag)))) return hr;
    }
    if (SUCCEEDED(GetFormArgument(request, L"filter_exclude_temp", flag))) {
      if (FAILED(hr = remove_filters(filters, 3, FALSE))) return hr;
      if (FAILED(hr = add_filter(filters, FALSE, 3, ParseFlag(flag)))) return hr;
    }
    if (SUCCEEDED(GetFormArgument(request, L"filter_exclude_custom", flag))) {
      // The patterns are read first: a form without them leaves the old ones in place.
      if (FAILED(hr = GetFormArgument(request, L"filter_exclude_custom_value", value))) return hr;
      if (FAILED(hr = remove_filters(filters, 8, FALSE)) || FAILED(hr = remove_filters(filters, 9, FALSE))) return hr;
      if (FAILED(hr = add_pattern_filters(filters, FALSE, value, ParseFlag(flag)))) return hr;
    }
  }
  // Attribute, time and size exclusions lie outside the mode check, so they apply in either mode
  // and even when "filter_type" is absent.
  const std::pair<const wchar_t*, int> attributes[] = {
      {L"filter_exclude_hidden", 0}, {L"filter_exclude_system", 1}, {L"filter_exclude_reparse_point", 2}};
  for (const auto& [name, type] : attributes) {
    if (FAILED(GetFormArgument(request, name, flag))) continue;
    if (FAILED(hr = remove_filters(filters, type, FALSE))) return hr;
    if (FAILED(hr = add_filter(filters, FALSE, type, ParseFlag(flag)))) return hr;
  }
  // The names are strings rather than pointers here because "_value" and "_unit" are appended to
  // them.
  const std::pair<std::wstring, int> times[] = {{L"filter_exclude_newer", 11}, {L"filter_exclude_older", 10}};
  for (const auto& [name, type] : times) {
    if (FAILED(GetFormArgument(request, name.c_str(), flag))) continue;
    // Value and unit are required once the flag is posted. Both are read before the old filter is
    // removed, so a missing one fails with that filter still in the list.
    if (FAILED(hr = GetFormArgument(request, (name + L"_value").c_str(), value))) return hr;
    if (FAILED(hr = GetFormArgument(request, (name + L"_unit").c_str(), unit))) return hr;
    if (FAILED(hr = remove_filters(filters, type, FALSE))) return hr;
    // "2" with "days" gives 172800.
    const int seconds = ParseDurationWithUnit(value, unit);
    if (FAILED(hr = add_filter(filters, FALSE, type, ParseFlag(flag),
                               [&](ISyncTaskFilterProperty* filter) { return filter->SetTime(seconds); })))
      return hr;
  }
  const std::pair<std::wstring, int> sizes[] = {{L"filter_exclude_smaller", 12}, {L"filter_exclude_bigger", 13}};
  for (const auto& [name, type] : sizes) {
    if (FAILED(GetFormArgument(request, name.c_str(), flag))) continue;
    if (FAILED(hr = GetFormArgument(request, (name + L"_value").c_str(), value))) return hr;
    if (FAILED(hr = GetFormArgument(request, (name + L"_unit").c_str(), unit))) return hr;
    if (FAILED(hr = remove_filters(filters, type, FALSE))) return hr;
    // Sizes are kept in 64 bits: "4" with "gb" is 4294967296, more than an int can hold.
    const long long bytes = ParseSizeWithUnit(value, unit);
    if (FAILED(hr = add_filter(filters, FALSE, type, ParseFlag(flag),
                               [&](ISyncTaskFilterProperty* filter) { return filter->SetSize(bytes); })))
      return hr;
  }
  return S_OK;
}

// The enabled field decides whether this part is touched at all; without it the call succeeds and
// changes nothing.
HRESULT CHttpRequestHandlerEditSaveImpl::ApplyNotificationsFromForm(ISyncTaskNotification* notification,
                                                                    IHttpRequest* request) {
  if (!notification || !request) return E_INVALIDARG;
  std::wstring flag;
  if (FAILED(GetFormArgument(request, L"notifications_enabled", flag))) return S_OK;
  HRESULT hr = notification->SetEnabled(ParseFlag(flag) ? TRUE : FALSE);
  if (FAILED(hr)) return hr;
  int bits = 0;
  // Starting from the stored flags keeps the events the form does not mention. With 3 stored,
  // success and fail, posting fail as "false" and stop as "true" gives 1 and then 5.
  if (FAILED(hr = notification->GetFlags(&bits))) return hr;
  const std::pair<const wchar_t*, int> events[] = {{L"notifications_on_success", 1},
                                                   {L"notifications_on_sww", 8},
                                                   {L"notifications_on_fail", 2},
                                                   {L"notifications_on_stop", 4}};
  for (const auto& [name, bit] : events) {
    if (FAILED(GetFormArgument(request, name, flag))) continue;
    bits = ParseFlag(flag) ? (bits | bit) : (bits & ~bit);
  }
  std::wstring cc, current;
  if (SUCCEEDED(GetFormArgument(request, L"notifications_cc_value", cc))) {
    if (FAILED(hr = TakeText([&](LPWSTR* out) { return notification->GetCc(out); }, current))) return hr;
    // An empty posted value is a change like any other and replaces the stored text; only an
    // absent field keeps it.
    if (cc != current && FAILED(hr = notification->SetCc(cc.c_str()))) return hr;
  }
  return notification->SetFlags(bits);
}
