// Task properties loaded from and saved into sync tasks, with the questions a new task's paths may
// raise, and the arrays of properties built from tasks.
#include "syncmanager/api/library/binding_storage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <utility>

#include <boost/regex/pattern_except.hpp>

#include "platform/com/namespace_name.h"
#include "platform/core/errors.h"
#include "platform/core/string_compare.h"
#include "syncmanager/api/binding/binding_object.h"
#include "syncmanager/api/message_box.h"
#include "syncmanager/api/resource.h"
#include "syncmanager/api/sync_manager.h"
#include "syncmanager/engine/filter.h"
#include "syncmanager/engine/filter_impl.h"
#include "syncmanager/engine/schedule.h"
#include "utils/exceptions.h"
#include "utils/filesystem/filesystem.h"
#include "utils/product_text/product_text_macros.h"
#include "utils/text_conversion.h"

namespace binding_storage {

namespace {

// Copies the settings of a sync task between the engine's sync::binding and the COM property
// objects a host edits. Load fills type, paths, schedule, filters, notification and options from
// the task. Save first checks the filter expressions, then settles which task to write (the known
// one, a duplicate the user agrees to overwrite, or a new one), and then writes it while it is
// acquired. Both directions translate type numbers through the same two tables. The public Load
// and Save turn standard exceptions into a message box and E_FAIL.
struct type_pair {
  int task_type;
  int sync_type;
};
// Searched by either column, so a number must stay unique within its column for a type to survive
// a load followed by a save. A type missing here makes Load and Save return E_INVALIDARG.
constexpr type_pair k_types[] = {
    {syncTaskTypeSM_backup, sync::binding::backup},
    {syncTaskTypeSM_synchronize, sync::binding::synchronization},
    {syncTaskTypeSM_backup_from_mtp, sync::binding::media_backup},
    {syncTaskTypeSM_move, sync::binding::move},
    {syncTaskTypeSM_one_way_mirror, sync::binding::one_way_mirror},
    {syncTaskTypeSM_reverse_backup, sync::binding::restore},
};

// The property filter types, 0 to 17: the filter row type and the value carried.
struct filter_pair {
  int property_type;
  int row_type;
  // Decides which getter and setter of the property object carry the value: regex, time, size, or
  // nothing at all.
  filter_value value;
};
// The same rule of unique numbers holds here, as load_filters searches by row type and
// save_filters by property type.
constexpr filter_pair k_filters[] = {
    {0, sync::filter::hidden, filter_value::none},
    {1, sync::filter::system, filter_value::none},
    {2, sync::filter::reparse_point, filter_value::none},
    {3, sync::filter::temp, filter_value::none},
    {4, sync::filter::documents, filter_value::none},
    {5, sync::filter::images, filter_value::none},
    {6, sync::filter::music, filter_value::none},
    {7, sync::filter::videos, filter_value::none},
    {8, sync::filter::name_regex, filter_value::expression},
    {9, sync::filter::path_regex, filter_value::expression},
    {10, sync::filter::old_items, filter_value::time},
    {11, sync::filter::new_items, filter_value::time},
    {12, sync::filter::small_items, filter_value::size},
    {13, sync::filter::large_items, filter_value::size},
    {14, sync::filter::dir_name_regex, filter_value::expression},
    {15, sync::filter::dir_path_regex, filter_value::expression},
    {16, sync::filter::file_name_regex, filter_value::expression},
    {17, sync::filter::file_path_regex, filter_value::expression},
};

// The entry whose field holds the value, or null.
template <class Entry, std::size_t N>
const Entry* find_entry(const Entry (&table)[N], int Entry::*field, int value) {
  // Takes the first match in table order.
  const Entry* found = std::find_if(std::begin(table), std::end(table), [&](const Entry& e) { return e.*field == value; });
  return found == std::end(table) ? nullptr : found;
}

// One field of the entry another field names; `out` is left alone when no entry matches.
template <class Entry, std::size_t N>
bool translate(const Entry (&table)[N], int Entry::*from, int value, int Entry::*to, int& out) {
  const Entry* entry = find_entry(table, from, value);
  if (entry) out = entry->*to;
  return entry != nullptr;
}

}  // namespace

bool task_type_to_sync_type(int task_type, int& sync_type) {
  return translate(k_types, &type_pair::task_type, task_type, &type_pair::sync_type, sync_type);
}

bool sync_type_to_task_type(int sync_type, int& task_type) {
  return translate(k_types, &type_pair::sync_type, sync_type, &type_pair::task_type, task_type);
}

bool filter_type_to_row_type(int property_type, int& row_type) {
  return translate(k_filters, &filter_pair::property_type, property_type, &filter_pair::row_type, row_type);
}

bool row_type_to_filter_type(int row_type, int& property_type) {
  return translate(k_filters, &filter_pair::row_type, row_type, &filter_pair::property_type, property_type);
}

// An unknown type also answers none, so a caller that must tell the two apart checks
// filter_type_to_row_type as well.
filter_value value_of_filter_type(int property_type) {
  const filter_pair* entry = find_entry(k_filters, &filter_pair::property_type, property_type);
  return entry ? entry->value : filter_value::none;
}

// Swaps whatever stands before the first separator for the display name: if that name is N,
// Old\Docs\a.txt becomes N\Docs\a.txt. When E_INVALIDARG comes back the path is unchanged, which
// write() relies on when it passes local paths through here too.
HRESULT NormalizeCloudPath(std::wstring& path) {
  if (utils::filesystem::is_local_path(win::path(path))) return E_INVALIDARG;
  const std::wstring name = GetNamespaceDisplayName();
  const auto separator = path.find_first_of(L"\\/");
  if (separator != std::wstring::npos) {
    path = name + path.substr(separator);
    return S_OK;
  }
  // Without a separator there is no tail to keep, so a text with a colon becomes the bare display
  // name.
  if (path.find(L':') != std::wstring::npos) {
    path = name;
    return S_OK;
  }
  // A single word passes only if it already is the display name, letter case included.
  return path == name ? S_OK : E_INVALIDARG;
}

}  // namespace binding_storage

namespace {

using namespace binding_storage;

using sync_properties::property_parts;

// A text getter's result, e.g. read_text(paths, &ISyncTaskSrcDstProperty::GetFrom, from); the
// text handed out is taken over and freed.
template <class I, class Getter, class... Args>
HRESULT read_text(I* object, Getter getter, std::wstring& out, Args... args) {
  // Starts as null so that the CoTaskMemFree below is harmless when the getter fails without
  // handing out a text.
  LPWSTR text = nullptr;
  // The output pointer goes last, after the extra arguments, as in GetDetails(kind, &text).
  const HRESULT hr = (object->*getter)(args..., &text);
  // A failed getter leaves the caller's string as it was; success with a null text counts as
  // empty.
  if (SUCCEEDED(hr)) out = text ? text : L"";
  CoTaskMemFree(text);
  return hr;
}

HRESULT details_of(ISyncManagerBinding* object, tagSyncManagerBindingDetails kind, std::wstring& out) {
  return read_text(object, &ISyncManagerBinding::GetDetails, out, kind);
}

// The folder text joined with the item name, with one separator between them.
std::wstring join(std::wstring folder, const std::wstring& name) {
  if (name.empty()) return folder;
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder + name;
}

// Only letter case is forgiven: a slash and a backslash in the same place still make two texts
// different.
bool same_text_ignoring_case(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

void show_error(const std::exception& error) {
  ShowShellMessageBox(nullptr, utils::utf8_to_wstring(error.what()).c_str(), GetNamespaceDisplayName().c_str(),
                      MB_ICONERROR);
}

// Runs the body; a standard exception from the task or its database is shown and gives E_FAIL.
template <class Body>
HRESULT reported(Body&& body) {
  // Failure codes the body returns pass through without a box; only a thrown std::exception is
  // shown. An exception of another kind goes on to the caller.
  try {
    return body();
  } catch (const std::exception& error) {
    show_error(error);
    return E_FAIL;
  }
}

// A question or error of this storage with the two paths in it, as the user typed them.
int ask(HWND owner, UINT text_id, UINT style, const std::wstring& from, const std::wstring& to) {
  // The loaded text serves as the format, and the two paths are its arguments in the order from,
  // to. The result is the button id the callers compare with IDYES and IDNO.
  const std::wstring text = LoadFormatExpanded(text_id);
  return ShowShellMessageBox(owner, text.c_str(), GetNamespaceDisplayName().c_str(), style, from.c_str(), to.c_str());
}

// The task is given back to its worker on every way out of a save.
class acquired {
 public:
  // If acquire throws, the object was never constructed, so the destructor does not run and no
  // release is made for a task that was not acquired.
  acquired(const boost::shared_ptr<sync::binding>& task, bool force) : task_(task) { task_->acquire(force, force); }
  ~acquired() {
    // An exception leaving a destructor would end the process, so a failed release is shown here
    // and goes no further.
    try {
      task_->release();
    } catch (const std::exception& error) {
      show_error(error);
    }
  }
  acquired(const acquired&) = delete;
  acquired& operator=(const acquired&) = delete;

 private:
  // A reference of its own, so the task that was acquired is still there to be released.
  boost::shared_ptr<sync::binding> task_;
};

// Every expression the filters would store must compile before any row changes: a save that
// stopped at a bad one would leave the task with only some of its filters.
HRESULT check_expressions(ISyncTaskFiltersArray* filters) {
  UINT count = 0;
  HRESULT hr = filters->GetCount(&count);
  if (FAILED(hr)) return hr;
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskFilterProperty> filter;
    hr = filters->GetAt(i, win::iid_of<ISyncTaskFilterProperty>(), reinterpret_cast<void**>(&filter));
    if (FAILED(hr)) return hr;
    // Matches no table entry, as the property types start at 0.
    int type = -1;
    hr = filter->GetType(&type);
    if (FAILED(hr)) return hr;
    int row_type = 0;
    // Types without an expression have nothing to compile. The second test also supplies the row
    // type that check_expression needs.
    if (value_of_filter_type(type) != filter_value::expression || !filter_type_to_row_type(type, row_type)) continue;
    std::wstring expression;
    hr = read_text(filter.p, &ISyncTaskFilterProperty::GetRegex, expression);
    if (FAILED(hr)) return hr;
    try {
      // Tested in the same UTF-8 form that save_filters stores later.
      sync::filter_impl::check_expression(row_type, utils::wstring_to_utf8(expression));
    } catch (const boost::regex_error& error) {
      // The user wrote the filter as a wildcard: the box names it as written, so it can be found
      // among the others and mended.
      std::wstring wildcard;
      if (FAILED(read_text(filter.p, &ISyncTaskFilterProperty::GetWildcard, wildcard)) || wildcard.empty())
        wildcard = expression;
      // Thrown rather than returned so that reported() shows the text to the user and Save gives
      // E_FAIL. At this point no task has been looked up, created or changed.
      throw std::runtime_error("The filter \"" + utils::wstring_to_utf8(wildcard) +
                               "\" cannot be used, so the task was not saved: " + error.what());
    }
  }
  return S_OK;
}

// Folds the task's mode and its row's type into one property type: mode 0 gives 0, mode 1 gives 1
// to 3 by the row, mode 2 gives 4. The idle settings live in the row, so they are filled for mode
// 1 alone.
HRESULT load_schedule(sync::binding& task, ISyncTaskScheduleProperty* schedule) {
  switch (task.get_mode()) {
    case 0:
      return schedule->SetType(0);
    case 2:
      schedule->SetType(4);
      return schedule->SetPermanentFullSyncRate(static_cast<int>(task.get_permanent_full_sync_rate()));
    case 1:
      break;
    default:
      return E_INVALIDARG;
  }
  const sync::schedule_list rows = task.get_schedules();
  if (rows.empty()) throw std::runtime_error("The task is corrupted. Unable to load schedule information.");
  // One row describes the whole schedule; further rows are not read. The list above stays in
  // scope, so the reference remains valid to the end.
  sync::schedule& row = *rows.front();
  switch (row.get_type()) {
    case 0:
      // The property type is the row type plus one, since property type 0 already stands for mode
      // 0. save_schedule subtracts the one again.
      schedule->SetType(1);
      break;
    case 1:
      schedule->SetType(2);
      break;
    case 2:
      schedule->SetType(3);
      schedule->SetDailyWeekMask(static_cast<BYTE>(row.get_daily_week_mask()));
      // The row counts days from 0 to 6 while the property names a day by its bit: day 0 goes in
      // as 1, day 3 as 8, day 6 as 64.
      for (int d = 0; d < 7; ++d) schedule->SetDailyStartTime(static_cast<int>(row.get_daily_start_time(d)), 1 << d);
      schedule->SetDailyStopWeekMask(static_cast<BYTE>(row.get_daily_stop_week_mask()));
      for (int d = 0; d < 7; ++d) schedule->SetDailyStopTime(static_cast<int>(row.get_daily_stop_time(d)), 1 << d);
      schedule->SetStopDelayed(row.get_daily_stop_delayed());
      break;
    default:
      return E_INVALIDARG;
  }
  return schedule->SetOnIdle(row.get_on_idle_flag(), static_cast<int>(row.get_on_idle_delay()));
}

HRESULT load_filters(sync::binding& task, ISyncTaskFiltersArray* filters) {
  // Emptied first, so loading into the same properties again does not double the filters.
  HRESULT hr = filters->Clear();
  if (FAILED(hr)) return hr;
  for (const auto& row : task.get_filters()) {
    ATL::CComPtr<ISyncTaskFilterProperty> filter;
    hr = CreateSyncTaskFilterPropertyObject(&filter);
    if (FAILED(hr)) return hr;
    filter->SetAllow(row->get_allow());
    filter->SetEnabled(row->get_enabled());
    int type = 0;
    // A row type the table does not know fails the whole load, rather than dropping one filter
    // that a later save would then delete from the task.
    if (!row_type_to_filter_type(row->get_type(), type)) return E_INVALIDARG;
    filter->SetType(type);
    switch (value_of_filter_type(type)) {
      case filter_value::expression:
        filter->SetRegex(utils::utf8_to_wstring(row->get_regexp()).c_str());
        break;
      case filter_value::time:
        // The property holds 32 bits, and the unsigned step keeps the pattern: 3000000000 is
        // carried as the int -1294967296, and save_filters turns it back into 3000000000.
        filter->SetTime(static_cast<int>(static_cast<std::uint32_t>(row->get_timestamp())));
        break;
      case filter_value::size:
        filter->SetSize(row->get_size());
        break;
      case filter_value::none:
        break;
    }
    hr = filters->Add(filter);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// The seven days' times of a daily schedule, from the property (which names a day by its mask bit) into the row.
template <class Get, class Set>
HRESULT copy_day_times(Get get, Set set) {
  // The getter is asked by bit and the setter told by index, so for d = 3 the value comes from
  // mask 8 and goes to day 3. The first failing day ends the copy, with the earlier days already
  // set.
  for (int d = 0; d < 7; ++d) {
    int seconds = 0;
    const HRESULT hr = get(&seconds, 1 << d);
    if (FAILED(hr)) return hr;
    set(d, seconds);
  }
  return S_OK;
}

// The reverse of load_schedule: it replaces the task's rows instead of editing them, and writes at
// most one new row.
HRESULT save_schedule(sync::binding& task, ISyncTaskScheduleProperty* schedule) {
  int type = -1, delay = 0, rate = 0;
  BOOL on_idle = FALSE;
  // Read before any row is removed, so a failure of one of these three getters leaves the old
  // schedule in place.
  HRESULT hr = schedule->GetType(&type);
  if (SUCCEEDED(hr)) hr = schedule->GetOnIdle(&on_idle, &delay);
  if (SUCCEEDED(hr)) hr = schedule->GetPermanentFullSyncRate(&rate);
  if (FAILED(hr)) return hr;
  // Old rows go whatever the new type is, because load_schedule looks at the front row and a
  // leftover one could be taken for the current schedule.
  for (const auto& row : task.get_schedules()) task.remove_schedule(row);
  switch (type) {
    case 0:
      task.set_mode(0);
      break;
    case 1:
    case 2:
    case 3: {
      task.set_mode(1);
      auto row = task.create_schedule();
      // Property types 1, 2 and 3 become row types 0, 1 and 2.
      row->set_type(type - 1);
      row->set_on_idle_flag(on_idle != 0);
      row->set_on_idle_delay(delay);
      // Day masks, day times and the delayed stop belong to the daily type; the other two are
      // complete here.
      if (type != 3) break;
      BYTE mask = 0, stop_mask = 0;
      BOOL stop_delayed = FALSE;
      hr = schedule->GetDailyWeekMask(&mask);
      if (FAILED(hr)) return hr;
      row->set_daily_week_mask(mask);
      hr = copy_day_times([&](int* seconds, int day) { return schedule->GetDailyStartTime(seconds, day); },
                          [&](int d, int seconds) { row->set_daily_start_time(d, seconds); });
      if (FAILED(hr)) return hr;
      hr = schedule->GetDailyStopWeekMask(&stop_mask);
      if (FAILED(hr)) return hr;
      row->set_daily_stop_week_mask(stop_mask);
      hr = copy_day_times([&](int* seconds, int day) { return schedule->GetDailyStopTime(seconds, day); },
                          [&](int d, int seconds) { row->set_daily_stop_time(d, seconds); });
      if (FAILED(hr)) return hr;
      hr = schedule->GetStopDelayed(&stop_delayed);
      if (FAILED(hr)) return hr;
      row->set_daily_stop_delayed(stop_delayed != 0);
      break;
    }
    case 4:
      // This mode keeps its rate on the task itself, so no row is created.
      task.set_mode(2);
      task.set_permanent_full_sync_rate(rate);
      break;
    default:
      // No schedule chosen: the rows are gone and the mode stays.
      break;
  }
  return S_OK;
}

HRESULT save_filters(sync::binding& task, ISyncTaskFiltersArray* filters) {
  // The rows are rebuilt from the array, not merged with it: a filter absent from the array is
  // gone after the save. check_expressions must have passed before this line, since the old rows
  // cannot be brought back from here.
  for (const auto& row : task.get_filters()) task.remove_filter(row);
  UINT count = 0;
  HRESULT hr = filters->GetCount(&count);
  if (FAILED(hr)) return hr;
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskFilterProperty> filter;
    hr = filters->GetAt(i, win::iid_of<ISyncTaskFilterProperty>(), reinterpret_cast<void**>(&filter));
    if (FAILED(hr)) return hr;
    int type = -1;
    BOOL allow = FALSE, enabled = FALSE;
    hr = filter->GetType(&type);
    if (SUCCEEDED(hr)) hr = filter->GetAllow(&allow);
    if (SUCCEEDED(hr)) hr = filter->GetEnabled(&enabled);
    if (FAILED(hr)) return hr;
    auto row = task.create_filter();
    row->set_allow(allow != 0);
    row->set_enabled(enabled != 0);
    int row_type = 0;
    // A type without a row type keeps what a new row starts with.
    if (!filter_type_to_row_type(type, row_type)) continue;
    row->set_type(row_type);
    switch (value_of_filter_type(type)) {
      case filter_value::expression: {
        std::wstring expression;
        // The expression is what gets stored; the wildcard the user may have typed is not read
        // here.
        hr = read_text(filter.p, &ISyncTaskFilterProperty::GetRegex, expression);
        if (FAILED(hr)) return hr;
        row->set_regexp(utils::wstring_to_utf8(expression));
        break;
      }
      case filter_value::time: {
        int seconds = 0;
        hr = filter->GetTime(&seconds);
        if (FAILED(hr)) return hr;
        // Widened through the unsigned type so that a value above 2147483647 does not turn
        // negative: the int -1 is stored as 4294967295. This mirrors the narrowing in
        // load_filters.
        row->set_timestamp(static_cast<std::int64_t>(static_cast<std::uint32_t>(seconds)));
        break;
      }
      case filter_value::size: {
        LONGLONG bytes = 0;
        hr = filter->GetSize(&bytes);
        if (FAILED(hr)) return hr;
        row->set_size(bytes);
        break;
      }
      case filter_value::none:
        break;
    }
  }
  return S_OK;
}

HRESULT save_notification_and_options(sync::binding& task, ISyncTaskNotification* notification,
                                      ISyncTaskOptions* options) {
  BOOL enabled = FALSE, cache = FALSE;
  int flags = 0, logging = 0;
  LONGLONG cache_size = 0;
  std::wstring cc;
  // All six values are read before the first one is written, so a failing getter leaves this group
  // of settings as it was.
  HRESULT hr = notification->GetEnabled(&enabled);
  if (SUCCEEDED(hr)) hr = notification->GetFlags(&flags);
  if (SUCCEEDED(hr)) hr = read_text(notification, &ISyncTaskNotification::GetCc, cc);
  if (SUCCEEDED(hr)) hr = options->GetLoggingFlags(&logging);
  if (SUCCEEDED(hr)) hr = options->GetUploadCacheEnabled(&cache);
  if (SUCCEEDED(hr)) hr = options->GetUploadCacheMaxSize(&cache_size);
  if (FAILED(hr)) return hr;
  task.set_use_email_notification(enabled != 0);
  // Keeps bits 0 to 3 and 8 to 10 and drops the rest: 0xFFF becomes 0x70F. load() applies the same
  // mask, so the two must change together.
  task.set_email_notification_flags(flags & 0x70F);
  task.set_email_notification_cc(utils::wstring_to_utf8(cc));
  // Only the two lowest bits are stored, so 6 becomes 2; load() masks the value in the same way.
  task.set_errors_severity(logging & 3);
  task.enable_upload_cache(cache != 0);
  task.set_upload_cache_max_size(cache_size);
  return S_OK;
}

}  // namespace

CSyncTaskPropertiesStorageBindingImpl::~CSyncTaskPropertiesStorageBindingImpl() {
  // Gives back the reference Init took on the box.
  if (box_) box_->Release();
}

// May be called again to aim the storage at another task. A null task is accepted: Load then
// answers E_UNEXPECTED, while Save looks for a duplicate or creates a task.
HRESULT CSyncTaskPropertiesStorageBindingImpl::Init(HWND owner, const boost::shared_ptr<sync::binding>& task, int flag,
                                                    IShellUtilsExtendedMessageBox* box) {
  // The new box is referenced before the old one is released, so passing the same box twice cannot
  // destroy it in between.
  if (box) box->AddRef();
  if (box_) box_->Release();
  box_ = box;
  task_ = task;
  flag_ = flag;
  owner_ = owner;
  return S_OK;
}

STDMETHODIMP CSyncTaskPropertiesStorageBindingImpl::Load(ISyncTaskProperties* pProperties) {
  if (!pProperties) return E_INVALIDARG;
  if (!task_) return E_UNEXPECTED;
  return reported([&] { return load(pProperties); });
}

// Reads the display texts through the same binding object a host would use, and the remaining
// settings straight from the engine task.
HRESULT CSyncTaskPropertiesStorageBindingImpl::load(ISyncTaskProperties* properties) {
  property_parts part;
  HRESULT hr = part.fetch(properties);
  if (FAILED(hr)) return hr;
  sync::binding& task = *task_;
  const int sync_type = task.get_type();
  ATL::CComPtr<ISyncManagerBinding> object;
  hr = CreateBindingObject(task_, &object);
  std::wstring source, destination, name;
  if (SUCCEEDED(hr)) hr = details_of(object, syncManagerBindingDetails_source, source);
  if (SUCCEEDED(hr)) hr = details_of(object, syncManagerBindingDetails_destination, destination);
  if (SUCCEEDED(hr)) hr = details_of(object, syncManagerBindingDetails_name, name);
  if (FAILED(hr)) return hr;
  const std::wstring item = task.get_item_name().wstring();

  int task_type = 0;
  // Checked before the first setter, so a task of an unknown type leaves the properties untouched.
  if (!sync_type_to_task_type(sync_type, task_type)) return E_INVALIDARG;
  part.type->SetType(task_type);
  part.type->SetFlags(task.get_flags() & 3);
  // Source and destination are folders when the task covers a single item, so the item name is put
  // back on both: C:\Docs with item a.txt shows as C:\Docs\a.txt. write() splits such a pair
  // again.
  part.paths->SetFrom(join(source, item).c_str());
  part.paths->SetTo(join(destination, item).c_str());
  part.paths->SetName(name.c_str());

  hr = load_schedule(task, part.schedule);
  if (FAILED(hr)) return hr;
  hr = load_filters(task, part.filters);
  if (FAILED(hr)) return hr;

  part.notification->SetEnabled(task.get_use_email_notification());
  part.notification->SetFlags(task.get_email_notification_flags() & 0x70F);
  part.notification->SetCc(utils::utf8_to_wstring(task.get_email_notification_cc()).c_str());
  part.options->SetLoggingFlags(task.get_errors_severity() & 3);
  part.options->SetUploadCacheEnabled(task.get_upload_cache_enabled());
  part.options->SetUploadCacheMaxSize(task.get_upload_cache_max_size());
  return S_OK;
}

STDMETHODIMP CSyncTaskPropertiesStorageBindingImpl::Save(ISyncTaskProperties* pProperties) {
  if (!pProperties) return E_INVALIDARG;
  // No test for a missing task as in Load, because save() finds or creates one.
  return reported([&] { return save(pProperties); });
}

HRESULT CSyncTaskPropertiesStorageBindingImpl::save(ISyncTaskProperties* properties) {
  property_parts part;
  HRESULT hr = part.fetch(properties);
  if (FAILED(hr)) return hr;
  // Comes before the user is asked anything and before a task is created, so a bad expression
  // costs neither.
  hr = check_expressions(part.filters);
  if (FAILED(hr)) return hr;

  boost::shared_ptr<sync::binding> target;
  bool overwrite = false;
  hr = ResolveTargetBinding(properties, target, overwrite);
  // The user answered No to a question, which is a decision and not a failure: nothing is written
  // and the host sees success.
  if (hr == E_ABORT) return S_OK;
  if (FAILED(hr)) return hr;

  int task_type = -1, sync_type = 0;
  hr = part.type->GetType(&task_type);
  if (FAILED(hr)) return hr;
  // Tested before CreateBinding, so an unknown type does not leave an empty new task behind.
  if (!task_type_to_sync_type(task_type, sync_type)) return E_INVALIDARG;
  // Still null when the storage had no task and no duplicate was found.
  if (!target) {
    auto core = CSyncManager::GetInstance();
    hr = core->CreateBinding(target, sync_type);
    if (FAILED(hr)) return hr;
  }
  // From now on the storage belongs to this task: a second Save updates it without searching for
  // duplicates or asking again, even if the write below fails.
  task_ = target;
  return write(part, overwrite, sync_type);
}

HRESULT CSyncTaskPropertiesStorageBindingImpl::write(const property_parts& part, bool overwrite, int sync_type) {
  HRESULT hr = S_OK;
  sync::binding& task = *task_;
  // Held until the function returns, early returns and exceptions included. Being declared before
  // the binding object, it is destroyed after it, so the release comes last.
  acquired hold(task_, flag_ != 0);
  // Only a duplicate being overwritten changes its type. A new task was created with this type,
  // and a task known from Init keeps the one it has.
  if (overwrite) task.set_type(sync_type);

  ATL::CComPtr<ISyncManagerBinding> object;
  std::wstring current_name;
  hr = CreateBindingObject(task_, &object);
  // Taken before the paths change, for the comparison that decides about a custom name further
  // down.
  if (SUCCEEDED(hr)) hr = details_of(object, syncManagerBindingDetails_name, current_name);
  if (FAILED(hr)) return hr;

  int flags = 0;
  hr = part.type->GetFlags(&flags);
  if (FAILED(hr)) return hr;
  task.set_flags(flags & 3);

  std::wstring from, to, name;
  hr = read_text(part.paths.p, &ISyncTaskSrcDstProperty::GetFrom, from);
  if (SUCCEEDED(hr)) hr = read_text(part.paths.p, &ISyncTaskSrcDstProperty::GetTo, to);
  if (SUCCEEDED(hr)) hr = read_text(part.paths.p, &ISyncTaskSrcDstProperty::GetName, name);
  if (FAILED(hr)) return hr;
  // Local paths stay as they are; a cloud path gets the drive's name as its first element.
  NormalizeCloudPath(from);
  NormalizeCloudPath(to);

  bool paths_readable = true;
  try {
    // The results are dropped; the two calls are made to learn whether they throw for a missing
    // device.
    task.get_src_path();
    task.get_dst_path();
  } catch (const utils::device_not_found_exception&) {
    // A device that is not connected keeps its paths; everything else is still saved.
    paths_readable = false;
  }
  if (paths_readable) {
    const win::path source(from), destination(to);
    // Equal last names mean one item: C:\Docs\a.txt and N\Docs\a.txt are stored as folders C:\Docs
    // and N\Docs with item a.txt. C:\Docs and N\Backup differ, so both are stored whole. A root
    // has no last name to split off. Letter case counts in this comparison.
    if (utils::filesystem::is_root_path(source) || source.filename().wstring() != destination.filename().wstring()) {
      task.set_src_path(source);
      task.set_dst_path(destination);
    } else {
      task.set_src_path(source.parent_path());
      task.set_dst_path(destination.parent_path());
      task.set_item_name(destination.filename());
    }
  }
  // A name left as the task showed it is not stored, so that saving other settings does not turn
  // it into a custom name.
  if (name != current_name) task.set_custom_name(utils::wstring_to_utf8(name));

  // The parts are written one after another, and a failure ends the save with the earlier parts
  // already in the task.
  hr = save_schedule(task, part.schedule);
  if (FAILED(hr)) return hr;
  hr = save_filters(task, part.filters);
  if (FAILED(hr)) return hr;
  return save_notification_and_options(task, part.notification, part.options);
}

// Success has two meanings: a filled task is the one to write, and a null task tells save() to
// create one. E_ABORT reports that the user said No.
HRESULT CSyncTaskPropertiesStorageBindingImpl::ResolveTargetBinding(ISyncTaskProperties* properties,
                                                                    boost::shared_ptr<sync::binding>& task,
                                                                    bool& overwrite) {
  overwrite = false;
  // A task already known needs no search and no question. Without properties there are no paths to
  // compare, so the answer is whatever task_ holds, which may be null.
  if (task_ || !properties) {
    task = task_;
    return S_OK;
  }
  property_parts part;
  HRESULT hr = part.fetch(properties);
  int type = -1;
  if (SUCCEEDED(hr)) hr = part.type->GetType(&type);
  std::wstring from, to;
  if (SUCCEEDED(hr)) hr = read_text(part.paths.p, &ISyncTaskSrcDstProperty::GetFrom, from);
  if (SUCCEEDED(hr)) hr = read_text(part.paths.p, &ISyncTaskSrcDstProperty::GetTo, to);
  if (FAILED(hr)) return hr;

  const bool from_local = utils::filesystem::is_local_path(win::path(from));
  // Exactly one end must be local, so two local paths are refused just like two cloud paths.
  if (from_local == utils::filesystem::is_local_path(win::path(to))) {
    const std::wstring message = LoadStringExpanded(IDS_INVALID_PATH_COMBINATION);
    ShowShellMessageBox(owner_, message.c_str(), GetNamespaceDisplayName().c_str(), MB_ICONERROR);
    return E_FAIL;
  }
  // Copies for comparing; the originals stay as typed for the questions shown to the user.
  std::wstring normal_from = from, normal_to = to;
  // Only the cloud side is passed, because a local path would be answered with E_INVALIDARG.
  hr = NormalizeCloudPath(from_local ? normal_to : normal_from);
  if (FAILED(hr)) return hr;

  std::list<boost::shared_ptr<sync::binding>> tasks;
  hr = CSyncManager::GetInstance()->GetBindings(tasks);
  if (FAILED(hr)) return hr;
  // Kept apart from the output, which is filled only after the user agrees to overwrite.
  boost::shared_ptr<sync::binding> duplicate;
  for (const auto& candidate : tasks) {
    const win::path item = candidate->get_item_name();
    win::path source, destination;
    try {
      source = candidate->get_src_path();
      destination = candidate->get_dst_path();
    } catch (const utils::device_not_found_exception&) {
      // A task whose drive or device is not connected cannot be compared; it must not keep every
      // new task from being saved.
      continue;
    }
    // Rebuilds the full paths of a single-item task, since the new task's paths still include the
    // item name.
    if (!item.empty()) {
      source /= item;
      destination /= item;
    }
    const bool same_source = same_text_ignoring_case(source.wstring(), normal_from);
    // Direction does not matter: a new task from N\Docs to C:\Docs is a duplicate of one from
    // C:\Docs to N\Docs.
    if ((same_source && same_text_ignoring_case(destination.wstring(), normal_to)) ||
        (same_text_ignoring_case(source.wstring(), normal_to) && same_text_ignoring_case(destination.wstring(), normal_from))) {
      duplicate = candidate;
      // An exact match ends the search, so tasks after it raise no question about nested
      // destinations.
      break;
    }
    const win::path wanted_to(normal_to);
    // One source going into nested destinations, such as N\A and N\A\B, in either order. The paths
    // are not equal here, as that case was caught above.
    if (same_source && (utils::filesystem::is_sub_path(wanted_to, destination) ||
                        utils::filesystem::is_sub_path(destination, wanted_to))) {
      // After a Yes the loop goes on, so several such tasks ask one question each.
      if (ask(owner_, IDS_TASK_CONFLICT, MB_YESNO | MB_ICONEXCLAMATION, from, to) == IDNO) return E_ABORT;
    }
  }
  if (!duplicate) return S_OK;
  switch (ask(owner_, IDS_TASK_ALREADY_EXISTS, MB_YESNO | MB_ICONEXCLAMATION, from, to)) {
    case IDYES:
      task = duplicate;
      // Lets write() change the type of the existing task to the one the user chose.
      overwrite = true;
      return S_OK;
    case IDNO:
      return E_ABORT;
    default:
      // Nobody could be asked (a service shows no boxes): the task is not made, and the caller
      // must hear so rather than a success.
      return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
  }
}

HRESULT CreateSyncTaskPropertiesArray(HWND owner, IShellUtilsExtendedMessageBox* box,
                                      std::list<boost::shared_ptr<sync::binding>>& tasks,
                                      ISyncTaskPropertiesArray** out) {
  // Takes the caller's tasks on every path, errors included. The clear that follows is needed
  // because a moved-from list has no guaranteed content.
  const auto list = std::move(tasks);
  tasks.clear();
  if (!out) return E_POINTER;
  *out = nullptr;
  ATL::CComObject<CSyncTaskPropertiesArrayImpl>* array = nullptr;
  HRESULT hr = ATL::CComObject<CSyncTaskPropertiesArrayImpl>::CreateInstance(&array);
  if (FAILED(hr)) return hr;
  // CreateInstance returns an object with a reference count of zero; this pointer takes the first
  // reference and destroys the array on any early return.
  ATL::CComPtr<ISyncTaskPropertiesArray> held(array);
  for (const auto& task : list) {
    ATL::CComPtr<ISyncTaskProperties> properties;
    hr = CreateTaskPropertiesObject(properties);
    if (FAILED(hr)) return hr;
    ATL::CComObject<CSyncTaskPropertiesStorageBindingImpl>* storage = nullptr;
    hr = ATL::CComObject<CSyncTaskPropertiesStorageBindingImpl>::CreateInstance(&storage);
    if (FAILED(hr)) return hr;
    // Holds the storage for this round only; it is needed for the load, and the array receives
    // just the properties.
    ATL::CComPtr<ISyncTaskPropertiesStorage> storage_held(storage);
    storage->Init(owner, task, 0, box);
    // One task that cannot be loaded fails the whole call, and the caller gets null instead of a
    // shorter array.
    hr = storage->Load(properties);
    if (SUCCEEDED(hr)) hr = array->Add(properties);
    if (FAILED(hr)) return hr;
  }
  *out = held.Detach();
  return S_OK;
}
