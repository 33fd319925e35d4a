// The task-properties page of the web interface: "/edit" for existing tasks and "/newtask" for a
// task that does not exist yet, each section filled from the folded properties of the selection.
#include <initializer_list>
#include <vector>
#include <utility>

#include "client/vfs/entry_points.h"
#include "service/web/handlers/handlers.h"
#include "service/web/handlers/page_operations.h"
#include "service/web/handlers/resource.h"
#include "service/web/handlers/task_form_fields.h"
#include "service/web/handlers/task_property_exports.h"
#include "syncmanager/api/ui_properties.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/text_conversion.h"

namespace {

using html_template_engine::html_template;
namespace helper = SyncManager::Helper;

// Frees the texts of a folded record when the section is done with it.
struct bstr_guard {
  // Holds the addresses of the record's fields, not the texts, so the record must outlive the
  // guard. Declaring the guard after the record ensures this, because locals are destroyed in
  // reverse order.
  std::vector<BSTR*> texts;
  ~bstr_guard() {
    for (BSTR* text : texts) {
      // SysFreeString accepts null, so a field that was never filled needs no check.
      SysFreeString(*text);
      *text = nullptr;
    }
  }
};

using text_variable = std::pair<const char*, std::wstring>;
using flag_variable = std::pair<const char*, bool>;

// Stops at the first variable that fails; those before it stay set, which does no harm as the page
// is rendered only after its sections have succeeded.
HRESULT set_texts(html_template* page, std::initializer_list<text_variable> variables) {
  for (const auto& [name, value] : variables) {
    HRESULT hr = SetPageVariable(page, name, value.c_str());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT set_flags(html_template* page, std::initializer_list<flag_variable> variables) {
  for (const auto& [name, value] : variables) {
    HRESULT hr = SetPageFlagVariable(page, name, value);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// A null BSTR stands for an empty string by COM convention, but SetPageVariable refuses null, so
// it is turned into an empty text here.
const wchar_t* text_of(BSTR text) { return text ? text : L""; }

// Gives the word the page template works with. A type without a case of its own is shown as
// "sync".
const wchar_t* task_type_word(int type) {
  switch (type) {
    case syncTaskTypeSM_backup: return L"backup";
    case syncTaskTypeSM_move: return L"move";
    case syncTaskTypeSM_one_way_mirror: return L"mirror";
    default: return L"sync";
  }
}

// Returns null for a number outside 0 to 4, and FillScheduleSection then leaves the page's
// variable unset instead of showing a wrong type.
const wchar_t* schedule_type_word(int type) {
  switch (type) {
    case 0: return L"manual";
    case 1: return L"very_often";
    case 2: return L"hourly";
    case 3: return L"daily";
    case 4: return L"permanent";
    default: return nullptr;
  }
}

// The position is also the bit number in the day masks and the index into the time arrays: "sun"
// is bit 0 and "wed" bit 3. The words become parts of page variable names, so neither the order
// nor the spelling can change alone.
const char* const day_names[7] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// Splits one number of seconds into two variables named after the field: "filter_exclude_newer"
// fills "filter_exclude_newer_value" and "filter_exclude_newer_unit". The bare name is left for
// the caller, which uses it for the on/off flag.
HRESULT set_duration(html_template* page, const std::string& name, int seconds) {
  std::wstring value, unit;
  FormatDurationWithUnit(static_cast<unsigned int>(seconds), value, unit);
  HRESULT hr = SetPageVariable(page, (name + "_value").c_str(), value.c_str());
  if (SUCCEEDED(hr)) hr = SetPageVariable(page, (name + "_unit").c_str(), unit.c_str());
  return hr;
}

// The counterpart of set_duration for a number of bytes, with the same two name endings.
HRESULT set_size(html_template* page, const std::string& name, LONGLONG bytes) {
  std::wstring value, unit;
  FormatSizeWithUnit(static_cast<unsigned long long>(bytes), value, unit);
  HRESULT hr = SetPageVariable(page, (name + "_value").c_str(), value.c_str());
  if (SUCCEEDED(hr)) hr = SetPageVariable(page, (name + "_unit").c_str(), unit.c_str());
  return hr;
}

}  // namespace

// Turns the request's ids into a list of bindings. Success with `bindings` still null means that
// no ids could be read, which the page treats as a new task. An id that cannot be resolved fails
// the whole selection, and then neither `bindings` nor `count` describes a partial list.
HRESULT SelectTasks(ISyncManager* sync_manager, IHttpRequest* request, ATL::CComPtr<IComPtrArray>& bindings,
                          std::wstring& header, std::size_t& count) {
  std::vector<std::wstring> ids;
  count = 0;
  // Any failure to read the ids counts as "nothing selected", not as an error.
  if (FAILED(GetArgumentValues(request, L"id", ids))) return S_OK;
  ATL::CComObject<CComPtrArrayImpl>* list = nullptr;
  HRESULT hr = ATL::CComObject<CComPtrArrayImpl>::CreateInstance(&list);
  if (FAILED(hr)) return hr;
  // CreateInstance returns an object with a reference count of zero. Taking the reference here
  // gives it an owner, so the early returns in the loop release it.
  ATL::CComPtr<IComPtrArray> held(list);
  for (const auto& id : ids) {
    ATL::CComPtr<ISyncManagerBinding> binding;
    if (FAILED(hr = sync_manager->GetBindingById(id.c_str(), &binding))) return hr;
    std::wstring name;
    if (FAILED(hr = TakeText([&](LPWSTR* out) { return binding->GetDetails(syncManagerBindingDetails_name, out); },
                             name)))
      return hr;
    // Overwritten on each pass, so it ends as the last task's name. That is right for a single
    // task; for several, HandleRequest replaces it.
    header = name;
    if (FAILED(hr = list->Add(binding))) return hr;
  }
  count = ids.size();
  bindings = held;
  return S_OK;
}

// A null list is the new-task case and gets freshly created properties, so the section fillers can
// read a properties array without caring which page they serve.
HRESULT LoadSelectedProperties(IComPtrArray* bindings, ATL::CComPtr<ISyncTaskPropertiesArray>& properties) {
  task_property_exports exports = TaskPropertyExports();
  return bindings ? exports.from_bindings(bindings, &properties) : exports.create_empty(&properties);
}

// Selects the tasks, loads the template, then lets each section fill its own variables from the
// same properties array. Nothing is written to the response until RenderPage at the end, so a
// section that fails leaves no half-sent page.
STDMETHODIMP CHttpRequestHandlerEditImpl::HandleRequest(IHttpRequest* request, IHttpResponse* response) {
  if (!sync_manager_) return E_UNEXPECTED;
  if (!request || !response) return E_INVALIDARG;
  try {
    ATL::CComPtr<IComPtrArray> bindings;
    std::wstring header2;
    std::size_t selected = 0;
    HRESULT hr = SelectTasks(sync_manager_, request, bindings, header2, selected);
    if (FAILED(hr)) return hr;
    // The missing list has to be tested first: the count is 0 in that case and would not tell a
    // new task from anything else. With exactly one task the name from SelectTasks stays.
    if (!bindings) header2 = L"New task";
    else if (selected > 1) header2 = L"Multiple tasks";

    std::wstring server_url;
    if (FAILED(hr = TakeText([&](LPWSTR* out) { return request->GetServerUrl(out); }, server_url))) return hr;
    std::shared_ptr<html_template> page;
    if (FAILED(hr = LoadPageTemplate(L"info.html", page))) return hr;
    if (FAILED(hr = set_texts(page.get(), {{"server_url", server_url},
                                           {"title", LoadStringExpanded(IDS_WEB_TASK_PROPERTIES_TITLE)},
                                           {"header1", LoadStringExpanded(IDS_WEB_TASK_PROPERTIES_HEADER)},
                                           {"header2", header2}})))
      return hr;

    ATL::CComPtr<ISyncTaskPropertiesArray> properties;
    if (FAILED(hr = LoadSelectedProperties(bindings, properties))) return hr;
    ATL::CComPtr<ISyncTaskProperties> first;
    // The request ends here if the array has no first record to give, before any section folds it.
    if (FAILED(hr = properties->GetAt(0, &first))) return hr;

    // This section is also the check on the kind of request: the edit version refuses a null list
    // and the new-task version refuses one that is present, so "/edit" without ids fails here.
    if (FAILED(hr = FillTypeSection(page.get(), bindings, properties))) return hr;
    if (FAILED(hr = FillScheduleSection(page.get(), properties))) return hr;
    if (FAILED(hr = FillFilterSection(page.get(), properties))) return hr;
    if (FAILED(hr = FillNotificationSection(page.get(), properties))) return hr;
    return RenderPage(page.get(), response);
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

// Folds the selection into one record in which each value comes with a flag telling whether the
// tasks agree on it, and copies both to the page. `with_type_same` is false for a new task, whose
// page is not given "task_types_are_same".
HRESULT CHttpRequestHandlerEditImpl::SetTypeAndPathVariables(html_template* page, ISyncTaskPropertiesArray* properties,
                                                             bool with_type_same) {
  helper::TYPE_UI_PROPERTIES type{};
  HRESULT hr = helper::GetTypePropertiesForUI(properties, &type);
  if (FAILED(hr)) return hr;
  // Set up only after the fold has succeeded; from here on each return, early or not, frees the
  // three texts.
  bstr_guard texts{{&type.bstrFrom, &type.bstrTo, &type.bstrName}};
  if (FAILED(hr = SetPageVariable(page, "task_type", task_type_word(type.nType)))) return hr;
  if (with_type_same && FAILED(hr = SetPageFlagVariable(page, "task_types_are_same", type.bTypeSame))) return hr;
  if (FAILED(hr = SetPageVariable(page, "task_from_value", text_of(type.bstrFrom)))) return hr;
  if (FAILED(hr = SetPageFlagVariable(page, "task_from_are_same", type.bFromSame))) return hr;
  if (FAILED(hr = SetPageVariable(page, "task_to_value", text_of(type.bstrTo)))) return hr;
  if (FAILED(hr = SetPageFlagVariable(page, "task_to_are_same", type.bToSame))) return hr;
  if (FAILED(hr = SetPageVariable(page, "task_custom_name_value", text_of(type.bstrName)))) return hr;
  return SetPageFlagVariable(page, "task_custom_names_are_same", type.bNameSame);
}

// Adds to the shared type and path variables what only existing tasks have. Start times and
// "task_id" describe one task, so they are set only when exactly one is selected; "task_ids" is
// set for any number.
HRESULT CHttpRequestHandlerEditImpl::FillTypeSection(html_template* page, IComPtrArray* bindings,
                                                     ISyncTaskPropertiesArray* properties) {
  if (!page || !bindings || !properties) return E_INVALIDARG;
  HRESULT hr = SetTypeAndPathVariables(page, properties, true);
  if (FAILED(hr)) return hr;
  UINT count = 0;
  if (FAILED(hr = bindings->GetCount(&count))) return hr;
  if (count == 1) {
    ATL::CComPtr<ISyncManagerBinding> binding;
    if (FAILED(hr = bindings->GetAt(0, win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&binding))))
      return hr;
    // A task that never ran, or has no next run, simply shows no text there.
    std::wstring text;
    // Two different failures meet in this condition. A failed GetDetails is dropped and never
    // reaches `hr`; only a failure to set the variable ends the section.
    if (SUCCEEDED(TakeText([&](LPWSTR* out) { return binding->GetDetails(syncManagerBindingDetails_last_start, out); },
                           text)) &&
        FAILED(hr = SetPageVariable(page, "task_last_start", text.c_str())))
      return hr;
    if (SUCCEEDED(TakeText([&](LPWSTR* out) { return binding->GetDetails(syncManagerBindingDetails_next_start, out); },
                           text)) &&
        FAILED(hr = SetPageVariable(page, "task_next_start", text.c_str())))
      return hr;
    std::wstring id;
    if (FAILED(hr = TakeText([&](LPWSTR* out) { return binding->GetId(out); }, id))) return hr;
    if (FAILED(hr = SetPageVariable(page, "task_id", id.c_str()))) return hr;
  }
  // Joins the ids with commas and no blanks, the separator going before each id but the first: ids
  // 4, 7 and 9 give "4,7,9". A single task gives its id alone, the same text as "task_id".
  std::wstring ids;
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncManagerBinding> binding;
    if (FAILED(hr = bindings->GetAt(i, win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&binding))))
      return hr;
    std::wstring id;
    if (FAILED(hr = TakeText([&](LPWSTR* out) { return binding->GetId(out); }, id))) return hr;
    ids += (i ? L"," : L"") + id;
  }
  return SetPageVariable(page, "task_ids", ids.c_str());
}

// A list of bindings is an error here, the reverse of the edit page. There are no ids or start
// times to show, so only the flag for a new task is added to the shared type and path variables.
HRESULT CHttpRequestHandlerNewTaskImpl::FillTypeSection(html_template* page, IComPtrArray* bindings,
                                                        ISyncTaskPropertiesArray* properties) {
  if (!page || bindings || !properties) return E_INVALIDARG;
  HRESULT hr = SetPageFlagVariable(page, "creating_new_task", true);
  if (FAILED(hr)) return hr;
  return SetTypeAndPathVariables(page, properties, false);
}

// Fills the schedule type and idle start, then the daily and permanent parts. As an example of the
// idle rule: two tasks with idle start off and delays of 5 and 10 minutes count as the same, since
// the delay has no effect; with idle start on in both, the differing delay makes them mixed.
HRESULT CHttpRequestHandlerEditImpl::FillScheduleSection(html_template* page, ISyncTaskPropertiesArray* properties) {
  if (!page || !properties) return E_INVALIDARG;
  helper::SCHEDULE_UI_PROPERTIES schedule{};
  HRESULT hr = helper::GetSchedulePropertiesForUI(properties, &schedule);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = SetPageFlagVariable(page, "schedule_types_are_same", schedule.bTypeSame))) return hr;
  if (const wchar_t* word = schedule_type_word(schedule.nType))
    if (FAILED(hr = SetPageVariable(page, "schedule_type", word))) return hr;
  // The delay is filled even when idle start is off, so the form has a value to show if the user
  // turns it on.
  if (FAILED(hr = set_duration(page, "schedule_start_on_idle", schedule.nOnIdleDelay))) return hr;
  if (FAILED(hr = SetPageFlagVariable(page, "schedule_start_on_idle", schedule.bOnIdle))) return hr;
  // The delay only counts where idle starts are on; a selection that differs in either is mixed,
  // so that saving it does not hand one task's setting to all.
  if (FAILED(hr = SetPageFlagVariable(page, "schedule_start_on_idle_are_same",
                                      schedule.bOnIdleSame && (!schedule.bOnIdle || schedule.bOnIdleDelaySame))))
    return hr;
  // Both detail sections are filled whatever the schedule type is, so their variables are set even
  // when the selected type does not use them.
  if (FAILED(hr = FillDailyScheduleSection(page, properties))) return hr;
  return FillPermanentScheduleSection(page, properties);
}

// For each of the seven days and for both start and stop, sets three variables: the time, whether
// the day is on, and whether the selected tasks agree.
HRESULT CHttpRequestHandlerEditImpl::FillDailyScheduleSection(html_template* page,
                                                              ISyncTaskPropertiesArray* properties) {
  if (!page || !properties) return E_INVALIDARG;
  helper::SCHEDULE_DAILY_UI_PROPERTIES daily{};
  HRESULT hr = helper::GetScheduleDailyPropertiesForUI(properties, &daily);
  if (FAILED(hr)) return hr;
  // Lets one loop serve start and stop, which differ only in the suffix and the source arrays. The
  // pointers lead into `daily`, so a side must not be kept beyond this method.
  struct side {
    const char* suffix;
    const int* times;
    const int* same;
    BYTE days, mixed;
  };
  const side sides[] = {{"", daily.nStartTime, daily.bStartTimeSame, daily.byStartDays, daily.byStartDaysMixed},
                        {"_stop", daily.nStopTime, daily.bStopTimeSame, daily.byStopDays, daily.byStopDaysMixed}};
  for (const auto& s : sides) {
    for (int day = 0; day < 7; ++day) {
      const BYTE bit = static_cast<BYTE>(1 << day);
      // For day 3 on the stop side this gives "schedule_wed_stop", and the other two variables add
      // "_value" and "_are_same" to it; on the start side the suffix is empty and the name is
      // "schedule_wed".
      const std::string flag = std::string("schedule_") + day_names[day] + s.suffix;
      // The time is written for days that are off as well, so each time field gets a value.
      if (FAILED(hr = SetPageVariable(page, (flag + "_value").c_str(), FormatTimeOfDay(s.times[day]).c_str())))
        return hr;
      if (FAILED(hr = SetPageFlagVariable(page, flag.c_str(), (s.days & bit) != 0))) return hr;
      // A day is the same when every task has it off, or every task has it on at one time.
      const bool same = !(s.mixed & bit) && (!(s.days & bit) || s.same[day]);
      // For Monday, bit 0x02: set in `days`, clear in `mixed` and with `same[1]` zero, the tasks
      // all run that day but at different times, so the flag is off. With the bit clear in both
      // masks the times are ignored and the flag is on.
      if (FAILED(hr = SetPageFlagVariable(page, (flag + "_are_same").c_str(), same))) return hr;
    }
  }
  return S_OK;
}

// The rate is held in seconds and shown in whole hours, rounded down: 7200 becomes 2 and 5400
// becomes 1. The agreement flag's name ends in "_same" here, not "_are_same" as in the other
// sections, and must match the template.
HRESULT CHttpRequestHandlerEditImpl::FillPermanentScheduleSection(html_template* page,
                                                                  ISyncTaskPropertiesArray* properties) {
  if (!page || !properties) return E_INVALIDARG;
  helper::SCHEDULE_PERMANENT_UI_PROPERTIES permanent{};
  HRESULT hr = helper::GetSchedulePermanentPropertiesForUI(properties, &permanent);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = SetPageNumberVariable(page, "schedule_permanent_full_sync_rate_value",
                                        static_cast<unsigned int>(permanent.nFullSyncRate) / 3600u)))
    return hr;
  return SetPageFlagVariable(page, "schedule_permanent_full_sync_rate_same", permanent.bFullSyncRateSame);
}

// Reads two flag words, one for include and one for exclude, each with a companion word in which a
// set bit means that the tasks differ on that filter. A bit has to be read with the lambdas of its
// own word: 0x400 is the custom filter in both, but they are separate settings with separate
// texts.
HRESULT CHttpRequestHandlerEditImpl::FillFilterSection(html_template* page, ISyncTaskPropertiesArray* properties) {
  if (!page || !properties) return E_INVALIDARG;
  helper::FILTER_UI_PROPERTIES filters{};
  HRESULT hr = helper::GetFilterPropertiesForUI(properties, &filters);
  if (FAILED(hr)) return hr;
  bstr_guard texts{{&filters.bstrIncludeCustom, &filters.bstrExcludeCustom}};
  // The comparison with zero is made before the result becomes a bool, so high bits such as 0x1000
  // work like the low ones.
  auto include = [&](WORD bit) { return (filters.wIncludeFlags & bit) != 0; };
  auto include_same = [&](WORD bit) { return (filters.wIncludeFlagsMixed & bit) == 0; };
  // A filter with a value is the same when every task has it off, or every task has it on with
  // one value.
  auto include_value_same = [&](WORD bit, int value_same) {
    // With 0x400 on in each task but differing texts, the first test passes and `value_same`
    // decides, giving false. With the bit off in each task the result is true whatever leftover
    // texts they hold.
    return include_same(bit) && (!(filters.wIncludeFlags & bit) || value_same);
  };
  auto exclude = [&](WORD bit) { return (filters.wExcludeFlags & bit) != 0; };
  auto exclude_same = [&](WORD bit) { return (filters.wExcludeFlagsMixed & bit) == 0; };
  auto exclude_value_same = [&](WORD bit, int value_same) {
    return exclude_same(bit) && (!(filters.wExcludeFlags & bit) || value_same);
  };
  // One choice covers the whole section, but the variables of both sides are filled below, so the
  // unchosen side shows its stored settings too.
  if (FAILED(hr = SetPageVariable(page, "filter_type", filters.bInclude ? L"include" : L"exclude"))) return hr;
  if (FAILED(hr = set_flags(page, {{"filter_types_are_same", filters.bIncludeSame != 0},
                                   {"filter_include_documents", include(0x1)},
                                   {"filter_include_images", include(0x2)},
                                   {"filter_include_music", include(0x4)},
                                   {"filter_include_videos", include(0x8)},
                                   {"filter_include_custom", include(0x400)}})))
    return hr;
  // Set whether or not the custom filter is on, and empty when the record holds no text.
  if (FAILED(hr = SetPageVariable(page, "filter_include_custom_value", text_of(filters.bstrIncludeCustom)))) return hr;
  if (FAILED(hr = set_flags(page, {{"filter_include_documents_are_same", include_same(0x1)},
                                   {"filter_include_images_are_same", include_same(0x2)},
                                   {"filter_include_music_are_same", include_same(0x4)},
                                   {"filter_include_videos_are_same", include_same(0x8)},
                                   {"filter_include_custom_are_same",
                                    include_value_same(0x400, filters.bIncludeCustomSame)},
                                   {"filter_exclude_temp", exclude(0x200)},
                                   {"filter_exclude_custom", exclude(0x400)}})))
    return hr;
  if (FAILED(hr = SetPageVariable(page, "filter_exclude_custom_value", text_of(filters.bstrExcludeCustom)))) return hr;
  if (FAILED(hr = set_flags(page, {{"filter_exclude_hidden", exclude(0x10)},
                                   {"filter_exclude_system", exclude(0x800)},
                                   {"filter_exclude_reparse_point", exclude(0x1000)},
                                   {"filter_exclude_newer", exclude(0x40)}})))
    return hr;
  // The same name serves twice: the bare one was set above as the switch, and this call adds its
  // "_value" and "_unit". The age filters pass seconds to set_duration, the size filters below
  // bytes to set_size.
  if (FAILED(hr = set_duration(page, "filter_exclude_newer", filters.nNewerThan))) return hr;
  if (FAILED(hr = SetPageFlagVariable(page, "filter_exclude_older", exclude(0x20)))) return hr;
  if (FAILED(hr = set_duration(page, "filter_exclude_older", filters.nOlderThan))) return hr;
  if (FAILED(hr = SetPageFlagVariable(page, "filter_exclude_smaller", exclude(0x80)))) return hr;
  if (FAILED(hr = set_size(page, "filter_exclude_smaller", filters.llSmallerThan))) return hr;
  if (FAILED(hr = SetPageFlagVariable(page, "filter_exclude_bigger", exclude(0x100)))) return hr;
  if (FAILED(hr = set_size(page, "filter_exclude_bigger", filters.llBiggerThan))) return hr;
  // Temporary, hidden, system and reparse-point filters are plain switches, so agreement on the
  // bit is enough. The other five carry a text, an age or a size and go through
  // `exclude_value_same`, which needs that value to agree as well when the filter is on.
  return set_flags(page, {{"filter_exclude_temp_are_same", exclude_same(0x200)},
                          {"filter_exclude_custom_are_same", exclude_value_same(0x400, filters.bExcludeCustomSame)},
                          {"filter_exclude_hidden_are_same", exclude_same(0x10)},
                          {"filter_exclude_system_are_same", exclude_same(0x800)},
                          {"filter_exclude_reparse_point_are_same", exclude_same(0x1000)},
                          {"filter_exclude_newer_are_same", exclude_value_same(0x40, filters.bNewerThanSame)},
                          {"filter_exclude_older_are_same", exclude_value_same(0x20, filters.bOlderThanSame)},
                          {"filter_exclude_smaller_are_same", exclude_value_same(0x80, filters.bSmallerThanSame)},
                          {"filter_exclude_bigger_are_same", exclude_value_same(0x100, filters.bBiggerThanSame)}});
}

// The four events (success, success with warnings, failure, stop) each get a switch and an
// agreement flag, independent of "notifications_enabled": turning notifications off does not clear
// them on the page.
HRESULT CHttpRequestHandlerEditImpl::FillNotificationSection(html_template* page,
                                                             ISyncTaskPropertiesArray* properties) {
  if (!page || !properties) return E_INVALIDARG;
  helper::NOTIFICATIONS_UI_PROPERTIES notifications{};
  HRESULT hr = helper::GetNotificationsPropertiesForUI(properties, &notifications);
  if (FAILED(hr)) return hr;
  bstr_guard texts{{&notifications.bstrCc}};
  if (FAILED(hr = set_flags(page, {{"notifications_enabled", notifications.bEnabled != 0},
                                   {"notifications_enabled_are_same", notifications.bEnabledSame != 0},
                                   {"notification_on_success", notifications.nOnSuccess != 0},
                                   {"notification_on_success_are_same", notifications.bOnSuccessSame != 0},
                                   {"notification_on_sww", notifications.nOnSuccessWithWarnings != 0},
                                   {"notification_on_sww_are_same", notifications.bOnSuccessWithWarningsSame != 0},
                                   {"notification_on_fail", notifications.nOnFailure != 0},
                                   {"notification_on_fail_are_same", notifications.bOnFailureSame != 0},
                                   {"notification_on_stop", notifications.nOnStop != 0},
                                   {"notification_on_stop_are_same", notifications.bOnStopSame != 0}})))
    return hr;
  // The main recipient is the signed-in account's address, not a property of the tasks, which is
  // why it has no agreement flag while the copy list has one.
  std::wstring owner;
  try {
    owner = utils::utf8_to_wstring(vfs::quillmere()->get_user_info_ex()->email);
  } catch (const std::exception&) {
    // Without the account's address the section fails, and with it the request, so the page is not
    // shown with an empty recipient.
    return E_FAIL;
  }
  if (FAILED(hr = SetPageVariable(page, "notifications_to_value", owner.c_str()))) return hr;
  if (FAILED(hr = SetPageFlagVariable(page, "notifications_cc_are_same", notifications.bCcSame))) return hr;
  // When the tasks differ, the flag set just before tells the page not to take this text as common
  // to the selection.
  return SetPageVariable(page, "notifications_cc_value", text_of(notifications.bstrCc));
}
