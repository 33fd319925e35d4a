// The task property objects: values with their defaults, the lists, the file-path storage and the
// wildcard conversions.
#include "syncmanager/api/task_properties.h"

#include <exception>

#include <boost/regex.hpp>

#include "platform/com/namespace_name.h"
#include "platform/com/shell_link.h"
#include "platform/com/shell_message_box.h"
#include "platform/core/system_time.h"
#include "platform/core/text.h"

namespace {

// Holds the settings of a sync task in memory behind COM interfaces. A task-properties object owns
// a list of parts (type, paths, schedule, filters, notification, options), and callers reach a
// part by asking GetProperty for its interface. Value setters store what they get without a range
// check; value getters copy it out and answer a null output with E_POINTER. The creation functions
// make the object, then its parts, then load a path into it where one is given. The wildcard
// functions translate between a typed pattern and the regular expression a filter stores.
template <class T>
HRESULT get_value(const T& value, T* out) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// The caller gets a copy of its own and frees it with CoTaskMemFree. An empty text comes back as
// an allocated empty string, not as null.
HRESULT get_text(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  return SHStrDupW(text.c_str(), out);
}

// A null value counts as empty. The allocation failure is caught here so that it does not leave
// the COM method as an exception.
HRESULT set_text(std::wstring& text, LPCWSTR value) {
  try {
    text = value ? value : L"";
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// The weekday (0 Sunday) of a single day bit, or -1.
int weekday_of(int day_bit) {
  // 8 gives 3, Wednesday. A combination such as 3 (Sunday and Monday) equals no single bit and
  // gives -1, as 0 does.
  for (int day = 0; day < 7; ++day)
    if (day_bit == 1 << day) return day;
  return -1;
}

// The seven day bits together: 1 + 2 + 4 + 8 + 16 + 32 + 64.
constexpr int k_all_days = 127;

// Takes all days or a single day; another mask changes nothing. 62, Monday to Friday, is ignored,
// so such days are set one bit at a time, the way load_schedule goes through the week.
void set_per_day(int (&times)[7], int seconds, int day_bit) {
  if (day_bit == k_all_days) {
    for (int& t : times) t = seconds;
  } else if (int day = weekday_of(day_bit); day >= 0) {
    times[day] = seconds;
  }
}

// Reads a single day, as the days can differ. For any other mask, all days included, the output
// keeps what the caller put there and the result is still S_OK, so give it a value beforehand.
HRESULT get_per_day(const int (&times)[7], int* out, int day_bit) {
  if (!out) return E_POINTER;
  if (int day = weekday_of(day_bit); day >= 0) *out = times[day];
  return S_OK;
}

// A new object of class T with no reference yet, asked for interface I (which takes the first).
template <class T, class I>
HRESULT create_as(I** out) {
  ATL::CComObject<T>* made = nullptr;
  HRESULT hr = ATL::CComObject<T>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  return made->QueryInterface(win::iid_of<I>(), reinterpret_cast<void**>(out));
}

}  // namespace

// --- type ---

STDMETHODIMP CSyncTaskTypePropertyImpl::SetType(int type) {
  type_ = type;
  return S_OK;
}
STDMETHODIMP CSyncTaskTypePropertyImpl::GetType(int* pType) { return get_value(type_, pType); }
STDMETHODIMP CSyncTaskTypePropertyImpl::SetFlags(int flags) {
  flags_ = flags;
  return S_OK;
}
STDMETHODIMP CSyncTaskTypePropertyImpl::GetFlags(int* pFlags) { return get_value(flags_, pFlags); }

// --- source, destination and name ---

STDMETHODIMP CSyncTaskSrcDstPropertyImpl::SetFrom(LPCWSTR from) { return set_text(from_, from); }
STDMETHODIMP CSyncTaskSrcDstPropertyImpl::GetFrom(LPWSTR* ppFrom) { return get_text(from_, ppFrom); }
STDMETHODIMP CSyncTaskSrcDstPropertyImpl::SetTo(LPCWSTR to) { return set_text(to_, to); }
STDMETHODIMP CSyncTaskSrcDstPropertyImpl::GetTo(LPWSTR* ppTo) { return get_text(to_, ppTo); }
STDMETHODIMP CSyncTaskSrcDstPropertyImpl::SetName(LPCWSTR name) { return set_text(name_, name); }
STDMETHODIMP CSyncTaskSrcDstPropertyImpl::GetName(LPWSTR* ppName) { return get_text(name_, ppName); }

// --- schedule ---

CSyncTaskSchedulePropertyImpl::CSyncTaskSchedulePropertyImpl() {
  // Each day starts out with the present local time in seconds since midnight: 14:30:05 gives (14
  // * 60 + 30) * 60 + 5 = 52205.
  SYSTEMTIME now{};
  GetLocalTime(&now);
  set_per_day(start_times_, (now.wHour * 60 + now.wMinute) * 60 + now.wSecond, k_all_days);
}

STDMETHODIMP CSyncTaskSchedulePropertyImpl::SetType(int type) {
  type_ = type;
  return S_OK;
}
STDMETHODIMP CSyncTaskSchedulePropertyImpl::GetType(int* pType) { return get_value(type_, pType); }
// One bit per day with Sunday the lowest, as in weekday_of. The times are stored apart from the
// mask, so clearing a day's bit does not lose its start time.
STDMETHODIMP CSyncTaskSchedulePropertyImpl::SetDailyWeekMask(BYTE mask) {
  week_mask_ = mask;
  return S_OK;
}
STDMETHODIMP CSyncTaskSchedulePropertyImpl::GetDailyWeekMask(BYTE* pMask) { return get_value(week_mask_, pMask); }
STDMETHODIMP CSyncTaskSchedulePropertyImpl::SetDailyStartTime(int seconds, int dayBit) {
  set_per_day(start_times_, seconds, dayBit);
  return S_OK;
}
STDMETHODIMP CSyncTaskSchedulePropertyImpl::GetDailyStartTime(int* pSeconds, int dayBit) {
  return get_per_day(start_times_, pSeconds, dayBit);
}
STDMETHODIMP CSyncTaskSchedulePropertyImpl::SetDailyStopWeekMask(BYTE mask) {
  stop_week_mask_ = mask;
  return S_OK;
}
STDMETHODIMP CSyncTaskSchedulePropertyImpl::GetDailyStopWeekMask(BYTE* pMask) {
  return get_value(stop_week_mask_, pMask);
}
STDMETHODIMP CSyncTaskSchedulePropertyImpl::SetDailyStopTime(int seconds, int dayBit) {
  set_per_day(stop_times_, seconds, dayBit);
  return S_OK;
}
STDMETHODIMP CSyncTaskSchedulePropertyImpl::GetDailyStopTime(int* pSeconds, int dayBit) {
  return get_per_day(stop_times_, pSeconds, dayBit);
}
STDMETHODIMP CSyncTaskSchedulePropertyImpl::SetOnIdle(BOOL onIdle, int delaySeconds) {
  on_idle_ = onIdle;
  on_idle_delay_ = delaySeconds;
  return S_OK;
}
STDMETHODIMP CSyncTaskSchedulePropertyImpl::GetOnIdle(BOOL* pOnIdle, int* pDelaySeconds) {
  // Both outputs are checked before either is written, so a failing call changes neither.
  if (!pOnIdle || !pDelaySeconds) return E_POINTER;
  *pOnIdle = on_idle_;
  *pDelaySeconds = on_idle_delay_;
  return S_OK;
}
// Stored whatever the schedule type is, though task files carry it only for type 4.
STDMETHODIMP CSyncTaskSchedulePropertyImpl::SetPermanentFullSyncRate(int seconds) {
  full_sync_rate_ = seconds;
  return S_OK;
}
STDMETHODIMP CSyncTaskSchedulePropertyImpl::GetPermanentFullSyncRate(int* pSeconds) {
  return get_value(full_sync_rate_, pSeconds);
}
STDMETHODIMP CSyncTaskSchedulePropertyImpl::SetStopDelayed(BOOL stopDelayed) {
  stop_delayed_ = stopDelayed;
  return S_OK;
}
STDMETHODIMP CSyncTaskSchedulePropertyImpl::GetStopDelayed(BOOL* pStopDelayed) {
  return get_value(stop_delayed_, pStopDelayed);
}

// --- filter ---

STDMETHODIMP CSyncTaskFilterPropertyImpl::SetType(int type) {
  type_ = type;
  return S_OK;
}
STDMETHODIMP CSyncTaskFilterPropertyImpl::GetType(int* pType) { return get_value(type_, pType); }
STDMETHODIMP CSyncTaskFilterPropertyImpl::SetAllow(BOOL allow) {
  allow_ = allow;
  return S_OK;
}
STDMETHODIMP CSyncTaskFilterPropertyImpl::GetAllow(BOOL* pAllow) { return get_value(allow_, pAllow); }
// The text is stored without being compiled, so a malformed expression is not noticed here.
STDMETHODIMP CSyncTaskFilterPropertyImpl::SetRegex(LPCWSTR regex) { return set_text(regex_, regex); }
STDMETHODIMP CSyncTaskFilterPropertyImpl::GetRegex(LPWSTR* ppRegex) { return get_text(regex_, ppRegex); }
// Only the expression is kept: the wildcard is translated at once and replaces whatever SetRegex
// stored. A null or empty wildcard clears the expression.
STDMETHODIMP CSyncTaskFilterPropertyImpl::SetWildcard(LPCWSTR wildcard) {
  try {
    regex_ = WildcardToRegex(wildcard);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}
// Worked out anew from the stored expression on each call, so it also answers for one given
// through SetRegex. The translation knows only the forms WildcardToRegex makes, and other syntax
// need not come back as an equivalent wildcard.
STDMETHODIMP CSyncTaskFilterPropertyImpl::GetWildcard(LPWSTR* ppWildcard) {
  if (!ppWildcard) return E_POINTER;
  try {
    return get_text(RegexToWildcard(regex_.c_str()), ppWildcard);
  } catch (const std::bad_alloc&) {
    *ppWildcard = nullptr;
    return E_OUTOFMEMORY;
  }
}
STDMETHODIMP CSyncTaskFilterPropertyImpl::SetTime(int seconds) {
  time_ = seconds;
  return S_OK;
}
STDMETHODIMP CSyncTaskFilterPropertyImpl::GetTime(int* pSeconds) { return get_value(time_, pSeconds); }
STDMETHODIMP CSyncTaskFilterPropertyImpl::SetSize(LONGLONG bytes) {
  size_ = bytes;
  return S_OK;
}
STDMETHODIMP CSyncTaskFilterPropertyImpl::GetSize(LONGLONG* pBytes) { return get_value(size_, pBytes); }
STDMETHODIMP CSyncTaskFilterPropertyImpl::SetEnabled(BOOL enabled) {
  enabled_ = enabled;
  return S_OK;
}
STDMETHODIMP CSyncTaskFilterPropertyImpl::GetEnabled(BOOL* pEnabled) { return get_value(enabled_, pEnabled); }

// --- filters array ---

HRESULT CSyncTaskFiltersArrayImpl::FinalConstruct() {
  // A new task excludes temporary, hidden and system items; a default that cannot be made is
  // left out rather than failing the array.
  for (int type : {3, 0, 1}) AddDefaultFilter(type);
  return S_OK;
}

// Makes a filter that excludes (allow is FALSE) items of one kind. The types FinalConstruct
// passes, 3, 0 and 1, are temp, hidden and system in the words of a task file.
HRESULT CSyncTaskFiltersArrayImpl::AddDefaultFilter(int type) {
  ATL::CComPtr<ISyncTaskFilterProperty> filter;
  HRESULT hr = create_as<CSyncTaskFilterPropertyImpl>(&filter);
  if (FAILED(hr)) return hr;
  filter->SetAllow(FALSE);
  filter->SetType(type);
  filter->SetTime(0);
  return filters_.append(filter);
}

// Removes the default filters from FinalConstruct too, which is what loading a task file counts
// on.
STDMETHODIMP CSyncTaskFiltersArrayImpl::Clear() {
  filters_.clear();
  return S_OK;
}

STDMETHODIMP CSyncTaskFiltersArrayImpl::RemoveAt(UINT index) {
  // The index is unsigned, so this one comparison covers every bad value, and an empty list
  // refuses every index.
  if (index >= filters_.size()) return E_INVALIDARG;
  filters_.remove_at(index);
  return S_OK;
}

// Takes any object that offers the filter interface, not just the class in this library, and
// stores that interface. An object without it is refused with the result of QueryInterface.
STDMETHODIMP CSyncTaskFiltersArrayImpl::Add(IUnknown* pFilter) {
  if (!pFilter) return E_INVALIDARG;
  ATL::CComPtr<ISyncTaskFilterProperty> filter;
  HRESULT hr = pFilter->QueryInterface(win::iid_of<ISyncTaskFilterProperty>(), reinterpret_cast<void**>(&filter));
  if (FAILED(hr)) return hr;
  return filters_.append(filter);
}

STDMETHODIMP CSyncTaskFiltersArrayImpl::GetCount(UINT* pCount) {
  return get_value(static_cast<UINT>(filters_.size()), pCount);
}

// The reference QueryInterface adds belongs to the caller. An index past the end gives E_FAIL
// here, where RemoveAt gives E_INVALIDARG.
STDMETHODIMP CSyncTaskFiltersArrayImpl::GetAt(UINT index, REFIID riid, void** ppv) {
  if (index >= filters_.size()) return E_FAIL;
  ISyncTaskFilterProperty* filter = filters_.at(index);
  if (!filter) return E_NOINTERFACE;
  return filter->QueryInterface(riid, ppv);
}

// --- notification ---

STDMETHODIMP CSyncTaskNotificationImpl::SetEnabled(BOOL enabled) {
  enabled_ = enabled;
  return S_OK;
}
STDMETHODIMP CSyncTaskNotificationImpl::GetEnabled(BOOL* pEnabled) { return get_value(enabled_, pEnabled); }
STDMETHODIMP CSyncTaskNotificationImpl::SetFlags(int flags) {
  flags_ = flags;
  return S_OK;
}
STDMETHODIMP CSyncTaskNotificationImpl::GetFlags(int* pFlags) { return get_value(flags_, pFlags); }
STDMETHODIMP CSyncTaskNotificationImpl::SetCc(LPCWSTR cc) { return set_text(cc_, cc); }
STDMETHODIMP CSyncTaskNotificationImpl::GetCc(LPWSTR* ppCc) { return get_text(cc_, ppCc); }

// --- options ---

STDMETHODIMP CSyncTaskOptionsImpl::SetLoggingFlags(int flags) {
  logging_flags_ = flags;
  return S_OK;
}
STDMETHODIMP CSyncTaskOptionsImpl::GetLoggingFlags(int* pFlags) { return get_value(logging_flags_, pFlags); }
STDMETHODIMP CSyncTaskOptionsImpl::GetUploadCacheEnabled(BOOL* pEnabled) {
  return get_value(upload_cache_enabled_, pEnabled);
}
STDMETHODIMP CSyncTaskOptionsImpl::SetUploadCacheEnabled(BOOL enabled) {
  upload_cache_enabled_ = enabled;
  return S_OK;
}
STDMETHODIMP CSyncTaskOptionsImpl::SetUploadCacheMaxSize(LONGLONG bytes) {
  upload_cache_max_ = bytes;
  return S_OK;
}
STDMETHODIMP CSyncTaskOptionsImpl::GetUploadCacheMaxSize(LONGLONG* pBytes) {
  return get_value(upload_cache_max_, pBytes);
}

// --- task properties ---

STDMETHODIMP CSyncTaskPropertiesImpl::GetProperty(REFIID riid, void** ppv) {
  // The object itself is not asked: IUnknown gives the first sub-object, the type.
  for (std::size_t i = 0; i < parts_.size(); ++i)
    if (parts_.at(i)->QueryInterface(riid, ppv) == S_OK) return S_OK;
  // Also the answer while CreateSubProperties has not run, as there are no parts to ask.
  return E_NOINTERFACE;
}

// Gives the object its six parts, all or none: every part is made before the first is appended,
// and a failed append takes back those before it. Call it once for a new object: a second call
// would append another set, which GetProperty asks only after the first.
HRESULT CSyncTaskPropertiesImpl::CreateSubProperties(CSyncTaskPropertiesImpl* properties) {
  if (!properties) return E_INVALIDARG;
  // Each pointer holds a reference until the function ends, so a failure halfway releases the
  // parts already made.
  ATL::CComPtr<IUnknown> made[6];
  HRESULT hr = S_OK;
  // Keep the type part first: GetProperty asks from the front and depends on this order for
  // IUnknown. Once one step fails, the checks skip the rest.
  if (SUCCEEDED(hr)) hr = create_as<CSyncTaskTypePropertyImpl, IUnknown>(&made[0]);
  if (SUCCEEDED(hr)) hr = create_as<CSyncTaskSrcDstPropertyImpl, IUnknown>(&made[1]);
  if (SUCCEEDED(hr)) hr = create_as<CSyncTaskSchedulePropertyImpl, IUnknown>(&made[2]);
  if (SUCCEEDED(hr)) hr = create_as<CSyncTaskFiltersArrayImpl, IUnknown>(&made[3]);
  if (SUCCEEDED(hr)) hr = create_as<CSyncTaskNotificationImpl, IUnknown>(&made[4]);
  if (SUCCEEDED(hr)) hr = create_as<CSyncTaskOptionsImpl, IUnknown>(&made[5]);
  if (FAILED(hr)) return hr;
  auto& parts = properties->parts_;
  // The size to roll back to; parts the object had before the call are left alone.
  std::size_t before = parts.size();
  for (auto& part : made) {
    hr = parts.append(part);
    if (FAILED(hr)) {
      while (parts.size() > before) parts.remove_at(parts.size() - 1);
      return hr;
    }
  }
  return S_OK;
}

// --- properties array ---

STDMETHODIMP CSyncTaskPropertiesArrayImpl::GetCount(UINT* pCount) {
  return get_value(static_cast<UINT>(items_.size()), pCount);
}

// The pointer comes with a reference of its own, which the caller releases.
STDMETHODIMP CSyncTaskPropertiesArrayImpl::GetAt(UINT index, ISyncTaskProperties** ppProperties) {
  if (!ppProperties) return E_POINTER;
  if (index >= items_.size()) return E_INVALIDARG;
  *ppProperties = items_.at(index);
  (*ppProperties)->AddRef();
  return S_OK;
}

HRESULT CSyncTaskPropertiesArrayImpl::Add(ISyncTaskProperties* properties) {
  if (!properties) return E_INVALIDARG;
  return items_.append(properties);
}

// --- file-path storage ---

STDMETHODIMP CSyncTaskPropertiesStorageFilepathImpl::Load(ISyncTaskProperties* pProperties) {
  // Only the type and the source are set; the destination, schedule, filters and the rest keep the
  // values the object already has.
  if (!pProperties) return E_INVALIDARG;
  try {
    std::wstring path = path_;
    // A shell link stands for its target; anything that is not a readable link is used as it is.
    ATL::CComPtr<IShellLinkW> link;
    // This needs COM initialised on the calling thread. If the link object cannot be made, loading
    // goes on with the path unchanged.
    if (SUCCEEDED(link.CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER))) {
      ATL::CComQIPtr<IPersistFile> file(link);
      WCHAR target[MAX_PATH] = {};
      // Each step needs the one before it. The last test looks at the content because GetPath can
      // succeed without giving a path, for a link to something that is not a file; the zeroed
      // buffer then reads as empty.
      if (file && SUCCEEDED(file->Load(path.c_str(), 0)) && SUCCEEDED(link->Resolve(nullptr, 0)) &&
          SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, SLGP_SHORTPATH)) && target[0])
        path = target;
    }
    // Both parts are fetched before either is changed, so an object that lacks one of them is left
    // as it was.
    ATL::CComPtr<ISyncTaskTypeProperty> type;
    HRESULT hr = pProperties->GetProperty(win::iid_of<ISyncTaskTypeProperty>(), reinterpret_cast<void**>(&type));
    if (FAILED(hr)) return hr;
    ATL::CComPtr<ISyncTaskSrcDstProperty> ends;
    hr = pProperties->GetProperty(win::iid_of<ISyncTaskSrcDstProperty>(), reinterpret_cast<void**>(&ends));
    if (FAILED(hr)) return hr;
    type->SetType(task_type_);
    return ends->SetFrom(path.c_str());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

STDMETHODIMP CSyncTaskPropertiesStorageFilepathImpl::Save(ISyncTaskProperties*) { return E_NOTIMPL; }

// --- creation ---

HRESULT CreateTaskPropertiesObject(ATL::CComPtr<ISyncTaskProperties>& out) {
  ATL::CComObject<CSyncTaskPropertiesImpl>* made = nullptr;
  HRESULT hr = ATL::CComObject<CSyncTaskPropertiesImpl>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  // Takes the first reference, so the object is owned before its parts are made. If making them
  // fails, out still holds the object without parts: go by the result, not by the pointer.
  out = made;
  return CSyncTaskPropertiesImpl::CreateSubProperties(made);
}

// A filter with its constructed values that is in no list yet. The caller owns the single
// reference and can hand the filter to the array's Add, which holds its own.
HRESULT CreateSyncTaskFilterPropertyObject(ISyncTaskFilterProperty** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return create_as<CSyncTaskFilterPropertyImpl>(out);
}

// One task per path in the order given, all with the same type; no paths give an empty array. A
// failure at any path drops the whole array and leaves the output null, so a caller does not get
// part of the list.
HRESULT CreateSyncTaskPropertiesArrayFromPaths(const std::vector<std::wstring>& paths, int task_type,
                                               ISyncTaskPropertiesArray** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ATL::CComObject<CSyncTaskPropertiesArrayImpl>* array = nullptr;
  HRESULT hr = ATL::CComObject<CSyncTaskPropertiesArrayImpl>::CreateInstance(&array);
  if (FAILED(hr)) return hr;
  // Owns the array until Detach hands its reference to the caller; an early return releases it
  // together with the tasks added so far.
  ATL::CComPtr<ISyncTaskPropertiesArray> held(array);
  for (const std::wstring& path : paths) {
    ATL::CComPtr<ISyncTaskProperties> properties;
    hr = CreateTaskPropertiesObject(properties);
    if (FAILED(hr)) return hr;
    ATL::CComObject<CSyncTaskPropertiesStorageFilepathImpl>* storage = nullptr;
    hr = ATL::CComObject<CSyncTaskPropertiesStorageFilepathImpl>::CreateInstance(&storage);
    if (FAILED(hr)) return hr;
    // Takes the first reference. The storage serves a single Load and goes at the end of this pass
    // of the loop.
    ATL::CComPtr<ISyncTaskPropertiesStorage> storage_held(storage);
    try {
      storage->Init(path, task_type);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    hr = storage->Load(properties);
    if (FAILED(hr)) return hr;
    hr = array->Add(properties);
    if (FAILED(hr)) return hr;
  }
  *out = held.Detach();
  return S_OK;
}

// The array is not empty: it holds one task with default values. On failure the output stays null.
HRESULT CreateEmptySyncTaskPropertiesArray(ISyncTaskPropertiesArray** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ATL::CComObject<CSyncTaskPropertiesArrayImpl>* array = nullptr;
  HRESULT hr = ATL::CComObject<CSyncTaskPropertiesArrayImpl>::CreateInstance(&array);
  if (FAILED(hr)) return hr;
  ATL::CComPtr<ISyncTaskPropertiesArray> held(array);
  ATL::CComPtr<ISyncTaskProperties> properties;
  hr = CreateTaskPropertiesObject(properties);
  if (SUCCEEDED(hr)) hr = array->Add(properties);
  if (FAILED(hr)) return hr;
  *out = held.Detach();
  return S_OK;
}

// --- wildcards ---

std::wstring WildcardToRegex(LPCWSTR pattern) {
  // Null and empty give an empty text rather than ^$, and RegexToWildcard turns that back into an
  // empty wildcard.
  if (!pattern || !*pattern) return {};
  // The backslash goes first so the backslashes later rules insert stay single; "?" and "*" go
  // last so the dots they insert stay unescaped.
  static const std::pair<wchar_t, const wchar_t*> k_rules[] = {
      {L'\\', L"\\\\"}, {L'^', L"\\^"}, {L'.', L"\\."}, {L'$', L"\\$"}, {L'|', L"\\|"},
      {L'(', L"\\("},   {L')', L"\\)"}, {L'[', L"\\["}, {L']', L"\\]"}, {L'+', L"\\+"},
      {L'/', L"\\/"},   {L'?', L"."},   {L'*', L".*"},
  };
  std::wstring text = pattern;
  // Each rule makes a pass over the whole text, including what earlier rules inserted, which is
  // why the order of the table counts. For *.txt the dot rule gives *\.txt and the star rule then
  // gives .*\.txt.
  for (const auto& [from, to] : k_rules) {
    std::wstring next;
    next.reserve(text.size());
    for (wchar_t c : text) {
      if (c == from)
        next += to;
      else
        next += c;
    }
    text.swap(next);
  }
  // The anchors tie the expression to the whole text: ^.*\.txt$ does not match a.txt.bak.
  return L"^" + text + L"$";
}

// Undoes WildcardToRegex: ^.*\.txt$ loses its first and last characters, then .* becomes *, then
// \. becomes a plain dot, which gives *.txt. A handwritten expression loses its first and last
// characters too, whether they are anchors or not, and one of a single character gives an empty
// wildcard.
std::wstring RegexToWildcard(LPCWSTR expression) {
  if (!expression || !*expression) return {};
  std::wstring text = expression;
  // The anchors WildcardToRegex adds, whatever they are.
  text = text.size() < 2 ? std::wstring() : text.substr(1, text.size() - 2);
  try {
    // ".*" and "." that no single backslash escapes become "*" and "?"; then an escaped special
    // character loses its backslash unless that backslash is itself escaped.
    static const std::pair<boost::wregex, const wchar_t*> k_rules[] = {
        {boost::wregex(LR"((((?<!\\)|(?<=\\{2}))(\.\*)))", boost::regex::perl), L"*"},
        {boost::wregex(LR"((((?<!\\)|(?<=\\{2}))(\.)))", boost::regex::perl), L"?"},
        {boost::wregex(LR"(((?<!\\)\\\^))", boost::regex::perl), L"^"},
        {boost::wregex(LR"(((?<!\\)\\\.))", boost::regex::perl), L"."},
        {boost::wregex(LR"(((?<!\\)\\\$))", boost::regex::perl), L"$"},
        {boost::wregex(LR"(((?<!\\)\\\|))", boost::regex::perl), L"|"},
        {boost::wregex(LR"(((?<!\\)\\\())", boost::regex::perl), L"("},
        {boost::wregex(LR"(((?<!\\)\\\)))", boost::regex::perl), L")"},
        {boost::wregex(LR"(((?<!\\)\\\[))", boost::regex::perl), L"["},
        {boost::wregex(LR"(((?<!\\)\\\]))", boost::regex::perl), L"]"},
        {boost::wregex(LR"(((?<!\\)\\\+))", boost::regex::perl), L"+"},
        {boost::wregex(LR"(((?<!\\)\\\/))", boost::regex::perl), L"/"},
    };
    // The table order counts: the dot rules run while the escapes are still there, since only the
    // backslash tells a literal dot from a wildcard. format_literal keeps a replacement such as $
    // from being read as a format command.
    for (const auto& [expr, replacement] : k_rules)
      text = boost::regex_replace(text, expr, replacement, boost::regex_constants::format_literal);
  } catch (const std::bad_alloc&) {
    // Passed on so that GetWildcard can return E_OUTOFMEMORY; the handler below would show a
    // message and give an empty wildcard instead.
    throw;
  } catch (const std::exception& e) {
    ShowShellMessageBox(nullptr, win::utf8_to_wide(e.what()).c_str(), GetNamespaceDisplayName().c_str(), MB_ICONERROR);
    return {};
  }
  // Each pair of backslashes becomes one by skipping the second: C:\\a gives C:\a, and four in a
  // row give two. This comes last because the rules above look at the backslashes in front of a
  // character to decide whether it is escaped.
  std::wstring result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    result += text[i];
    if (text[i] == L'\\' && i + 1 < text.size() && text[i + 1] == L'\\') ++i;
  }
  return result;
}
