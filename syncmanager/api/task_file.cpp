// Task files in XML and the property-tree storage of task properties.
#include "syncmanager/api/task_file.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <istream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include <boost/property_tree/xml_parser.hpp>

#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "platform/core/text.h"
#include "utils/filesystem/filesystem.h"

using boost::property_tree::wptree;

namespace {

// Moves the settings of a sync task between its property objects and an XML tree, and the tree to
// and from UTF-8 text. Loading and saving mirror each other: load sets each part from its element,
// save reads the parts back and fills the same keys. Enumerated values travel as words, and both
// directions share the tables here, so changing a word changes what existing files mean. Both work
// on the tree given to Init, which has to come first. The public Load and Save wrap the private
// ones to turn standard exceptions into a result.
struct word {
  const wchar_t* text;
  int value;
};

// Words are matched exactly: a file written by hand with another case is not understood.
constexpr word k_task_types[] = {{L"backup", 0}, {L"sync", 1}, {L"move", 3}, {L"one_way_mirror", 4}};
// load_schedule and save_schedule compare against 0, 3 and 4 directly, so a renumbering has to
// reach both of them.
constexpr word k_schedule_types[] = {
    {L"manual", 0}, {L"permanent", 1}, {L"hourly", 2}, {L"daily", 3}, {L"permanent_track", 4}};
// The number decides which extra value a filter carries: is_expression_filter, load_filter and
// save_filter test it directly.
constexpr word k_filter_types[] = {
    {L"hidden", 0},          {L"system", 1},          {L"reparse_point", 2},    {L"temp", 3},
    {L"documents", 4},       {L"images", 5},          {L"music", 6},            {L"videos", 7},
    {L"name_regex", 8},      {L"path_regex", 9},      {L"old_items", 10},       {L"new_items", 11},
    {L"small_items", 12},    {L"large_items", 13},    {L"dir_name_regex", 14},  {L"dir_path_regex", 15},
    {L"file_name_regex", 16}, {L"file_path_regex", 17},
};
// Indexed by day number, the same numbering as the day bits: tuesday at index 2 goes with bit 1 <<
// 2 = 4.
constexpr const wchar_t* k_weekdays[] = {L"sunday", L"monday", L"tuesday", L"wednesday",
                                         L"thursday", L"friday", L"saturday"};

// One flag bit of the notification settings with its element name. The fallback is what a file
// without that element means; it can be true, so leaving a key out is not the same as writing
// false.
struct notification_key {
  const wchar_t* key;
  int flag;
  bool fallback;
};
// In the order they are written.
constexpr notification_key k_notification_keys[] = {
    {L"email_on_success", 0x001, false},
    {L"email_on_success_no_processed", 0x200, true},
    {L"email_to_account_owner", 0x100, true},
    {L"email_on_success_with_warnings", 0x008, false},
    {L"email_on_finished_with_errors", 0x400, false},
    {L"email_on_failure", 0x002, false},
    {L"email_on_stop", 0x004, false},
};

// An empty optional marks an unknown word, which keeps it apart from the valid value 0 (backup,
// manual, hidden).
template <std::size_t N>
std::optional<int> value_of(const word (&words)[N], const std::wstring& text) {
  for (const auto& w : words)
    if (text == w.text) return w.value;
  return std::nullopt;
}

// The reverse of value_of, null for a number without a word. Callers treat null differently: save
// refuses the task, while save_schedule and save_filter leave the type out and succeed.
template <std::size_t N>
const wchar_t* text_of(const word (&words)[N], int value) {
  for (const auto& w : words)
    if (w.value == value) return w.text;
  return nullptr;
}

bool is_expression_filter(int type) { return type == 8 || type == 9 || (type >= 14 && type <= 17); }

// Reading: the first key of a name counts, and a value that does not read as its type is missing.
const wptree& child_or_empty(const wptree& tree, const wchar_t* key) {
  // Static because a reference is returned: the shared empty tree outlives the call. Every value
  // read from it is missing, so callers need no separate path for an absent element.
  static const wptree empty;
  auto found = tree.find(key);
  return found == tree.not_found() ? empty : found->second;
}

// find takes the key as a plain name and looks at direct children only. An element that is present
// but empty gives an empty text, not a missing one.
std::optional<std::wstring> text_at(const wptree& tree, const wchar_t* key) {
  auto found = tree.find(key);
  if (found == tree.not_found()) return std::nullopt;
  return found->second.data();
}

// Only true, 1, false and 0 count, spelled exactly so: True or yes gives the fallback, as a
// missing key does.
bool read_bool(const wptree& tree, const wchar_t* key, bool fallback) {
  auto text = text_at(tree, key);
  if (!text) return fallback;
  if (*text == L"true" || *text == L"1") return true;
  if (*text == L"false" || *text == L"0") return false;
  return fallback;
}

// A decimal number between low and high, or the fallback. Values out of range are not clamped:
// with the int limits 3000000000 gives the fallback, not 2147483647.
std::int64_t read_int64(const wptree& tree, const wchar_t* key, std::int64_t fallback, std::int64_t low,
                        std::int64_t high) {
  auto text = text_at(tree, key);
  if (!text || text->empty()) return fallback;
  wchar_t* end = nullptr;
  // wcstoll reports overflow through errno but does not reset it on success, so an ERANGE left by
  // an earlier call would spoil a good value.
  errno = 0;
  long long value = std::wcstoll(text->c_str(), &end, 10);
  // The end check turns down trailing characters: 60s stops at the s and gives the fallback
  // instead of 60.
  if (errno == ERANGE || *end != L'\0' || value < low || value > high) return fallback;
  return value;
}

// The limits passed on make the narrowing cast lossless; missing and unreadable values both come
// out as 0.
int read_int(const wptree& tree, const wchar_t* key) {
  return static_cast<int>(read_int64(tree, key, 0, INT_MIN, INT_MAX));
}

void put_bool(wptree& tree, const wchar_t* key, bool value) { tree.put(key, value ? L"true" : L"false"); }

void put_number(wptree& tree, const wchar_t* key, std::int64_t value) { tree.put(key, std::to_wstring(value)); }

// A text a getter handed out, freed.
struct task_text {
  // Holds one block for its lifetime. Use a new task_text for each getter call and do not copy
  // one, or a block would be lost or freed twice.
  LPWSTR text = nullptr;
  ~task_text() { CoTaskMemFree(text); }
  std::wstring str() const { return text ? text : L""; }
};


// The element's destination names the folder the source is copied into: a destination that does
// not end in the source's own folder name gets it appended.
std::wstring destination_for(const win::path& from, const win::path& to) {
  // With the source C:\Docs, D:\Backup becomes D:\Backup\Docs, while D:\Backup\Docs stays as it
  // is. That second case keeps a task that is saved and loaded again from gaining another Docs
  // each time.
  win::path name = from.filename();
  if (name.empty() || to.filename() == name) return to.wstring();
  return (to / name).wstring();
}

// Sets only what the schedule type uses. A missing or unknown type leaves the object's schedule as
// it was and is no error. The first failing setter ends the work, and what was set before it stays
// set.
HRESULT load_schedule(const wptree& schedule, ISyncTaskScheduleProperty* target) {
  auto type = value_of(k_schedule_types, text_at(schedule, L"type").value_or(L""));
  if (!type) return S_OK;
  HRESULT hr = target->SetType(*type);
  if (FAILED(hr)) return hr;
  if (*type == 0) return S_OK;
  hr = target->SetOnIdle(read_bool(schedule, L"on_idle", false) ? TRUE : FALSE, read_int(schedule, L"on_idle_delay"));
  if (FAILED(hr)) return hr;
  if (*type == 4) return target->SetPermanentFullSyncRate(read_int(schedule, L"permanent_full_sync_rate"));
  if (*type != 3) return S_OK;
  // Collected over the loop and set once after it, since each mask setter replaces the whole week.
  BYTE week_mask = 0, stop_week_mask = 0;
  for (int day = 0; day < 7; ++day) {
    // A weekday without an element still gets both times set to 0, which replaces the start time
    // the schedule object was constructed with; its two mask bits stay clear.
    const wptree& weekday = child_or_empty(schedule, k_weekdays[day]);
    const int bit = 1 << day;
    if (FAILED(hr = target->SetDailyStartTime(read_int(weekday, L"start_at"), bit))) return hr;
    if (FAILED(hr = target->SetDailyStopTime(read_int(weekday, L"stop_at"), bit))) return hr;
    // With only sunday and tuesday enabled the mask ends as 1 | 4 = 5.
    if (read_bool(weekday, L"enabled", false)) week_mask |= static_cast<BYTE>(bit);
    if (read_bool(weekday, L"stop_enabled", false)) stop_week_mask |= static_cast<BYTE>(bit);
  }
  if (FAILED(hr = target->SetDailyWeekMask(week_mask))) return hr;
  if (FAILED(hr = target->SetDailyStopWeekMask(stop_week_mask))) return hr;
  // Unlike the other switches of a schedule, this one is on when the file does not say.
  return target->SetStopDelayed(read_bool(schedule, L"stop_delayed", true) ? TRUE : FALSE);
}

// Builds a filter from one element. It is added to the list last, so a failing setter leaves no
// half-filled filter there.
HRESULT load_filter(const wptree& element, ISyncTaskFiltersArray* filters) {
  auto type = value_of(k_filter_types, text_at(element, L"type").value_or(L""));
  if (!type) return S_OK;  // an unknown kind of filter is dropped
  ATL::CComObject<CSyncTaskFilterPropertyImpl>* made = nullptr;
  HRESULT hr = ATL::CComObject<CSyncTaskFilterPropertyImpl>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  // CreateInstance returns an object without a reference; this pointer takes the first, so the
  // early returns below release the object.
  ATL::CComPtr<ISyncTaskFilterProperty> filter(made);
  if (FAILED(hr = filter->SetEnabled(read_bool(element, L"enabled", false) ? TRUE : FALSE))) return hr;
  if (FAILED(hr = filter->SetAllow(read_bool(element, L"allow", false) ? TRUE : FALSE))) return hr;
  if (FAILED(hr = filter->SetType(*type))) return hr;
  // Only the value that fits the kind is read: a size in a regex filter's element is ignored. A
  // kind without a value, such as hidden, keeps the success of SetType in hr.
  if (is_expression_filter(*type))
    hr = filter->SetRegex(text_at(element, L"regex").value_or(L"").c_str());
  else if (*type == 10 || *type == 11)
    hr = filter->SetTime(read_int(element, L"time"));
  else if (*type == 12 || *type == 13)
    hr = filter->SetSize(read_int64(element, L"size", 0, INT64_MIN, INT64_MAX));
  if (FAILED(hr)) return hr;
  return filters->Add(filter);
}

// Writes what load_schedule reads, in the same groups by type. A type without a word leaves the
// element empty, and loading that keeps the target's own schedule.
HRESULT save_schedule(ISyncTaskScheduleProperty* source, wptree& schedule) {
  int type = -1;
  BOOL on_idle = FALSE;
  int delay = 0;
  HRESULT hr = source->GetType(&type);
  if (SUCCEEDED(hr)) hr = source->GetOnIdle(&on_idle, &delay);
  if (FAILED(hr)) return hr;
  const wchar_t* word_text = text_of(k_schedule_types, type);
  if (!word_text) return S_OK;
  schedule.put(L"type", word_text);
  if (type == 0) return S_OK;
  put_bool(schedule, L"on_idle", on_idle != FALSE);
  put_number(schedule, L"on_idle_delay", delay);
  if (type == 4) {
    int rate = 0;
    if (FAILED(hr = source->GetPermanentFullSyncRate(&rate))) return hr;
    put_number(schedule, L"permanent_full_sync_rate", rate);
    return S_OK;
  }
  if (type != 3) return S_OK;
  BYTE week_mask = 0, stop_week_mask = 0;
  if (FAILED(hr = source->GetDailyWeekMask(&week_mask))) return hr;
  if (FAILED(hr = source->GetDailyStopWeekMask(&stop_week_mask))) return hr;
  // Disabled days are written too, so their times survive a save and a load.
  for (int day = 0; day < 7; ++day) {
    const int bit = 1 << day;
    int start = 0, stop = 0;
    if (FAILED(hr = source->GetDailyStartTime(&start, bit))) return hr;
    if (FAILED(hr = source->GetDailyStopTime(&stop, bit))) return hr;
    wptree weekday;
    put_bool(weekday, L"enabled", (week_mask & bit) != 0);
    put_number(weekday, L"start_at", start);
    put_bool(weekday, L"stop_enabled", (stop_week_mask & bit) != 0);
    put_number(weekday, L"stop_at", stop);
    schedule.put_child(k_weekdays[day], weekday);
  }
  BOOL stop_delayed = TRUE;
  if (FAILED(hr = source->GetStopDelayed(&stop_delayed))) return hr;
  put_bool(schedule, L"stop_delayed", stop_delayed != FALSE);
  return S_OK;
}

// A kind without a word still writes enabled and allow but no type, and load_filter drops such an
// element.
HRESULT save_filter(ISyncTaskFilterProperty* filter, wptree& element) {
  BOOL enabled = FALSE, allow = FALSE;
  int type = 0;
  HRESULT hr = filter->GetEnabled(&enabled);
  if (SUCCEEDED(hr)) hr = filter->GetAllow(&allow);
  if (SUCCEEDED(hr)) hr = filter->GetType(&type);
  if (FAILED(hr)) return hr;
  put_bool(element, L"enabled", enabled != FALSE);
  put_bool(element, L"allow", allow != FALSE);
  const wchar_t* word_text = text_of(k_filter_types, type);
  if (!word_text) return S_OK;
  element.put(L"type", word_text);
  if (is_expression_filter(type)) {
    task_text regex;
    if (FAILED(hr = filter->GetRegex(&regex.text))) return hr;
    element.put(L"regex", regex.str());
  } else if (type == 10 || type == 11) {
    int seconds = 0;
    if (FAILED(hr = filter->GetTime(&seconds))) return hr;
    put_number(element, L"time", seconds);
  } else if (type == 12 || type == 13) {
    LONGLONG bytes = 0;
    if (FAILED(hr = filter->GetSize(&bytes))) return hr;
    put_number(element, L"size", bytes);
  }
  return S_OK;
}

HRESULT report(const std::exception& e) {
  ShowShellMessageBox(nullptr, win::utf8_to_wide(e.what()).c_str(), GetNamespaceDisplayName().c_str(), MB_ICONERROR);
  return E_FAIL;
}

}  // namespace

void WriteSyncTaskFile(std::ostream& out, const wptree& tree) {
  // The text is built wide and converted at the end, so the encoding named in the declaration has
  // to agree with wide_to_utf8.
  std::wostringstream text;
  boost::property_tree::write_xml(text, tree, boost::property_tree::xml_writer_make_settings<std::wstring>(L' ', 0, L"utf-8"));
  out << win::wide_to_utf8(text.str());
}

wptree ReadSyncTaskFile(std::istream& in) {
  // The whole stream is read before converting, so no UTF-8 sequence is cut in two. The bytes are
  // taken as UTF-8 whatever encoding the XML declaration names.
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::wistringstream text(win::utf8_to_wide(bytes));
  wptree tree;
  boost::property_tree::read_xml(text, tree);
  return tree;
}

STDMETHODIMP CSyncTaskPropertiesStoragePTreeImpl::Load(ISyncTaskProperties* pProperties) {
  if (!pProperties) return E_INVALIDARG;
  // A failed setter comes back as its plain result; only an exception goes through report and
  // shows a message.
  try {
    return load(pProperties);
  } catch (const std::exception& e) {
    return report(e);
  }
}

STDMETHODIMP CSyncTaskPropertiesStoragePTreeImpl::Save(ISyncTaskProperties* pProperties) {
  if (!pProperties) return E_INVALIDARG;
  try {
    return save(pProperties);
  } catch (const std::exception& e) {
    return report(e);
  }
}

HRESULT CSyncTaskPropertiesStoragePTreeImpl::load(ISyncTaskProperties* properties) {
  sync_properties::property_parts parts;
  HRESULT hr = parts.fetch(properties);
  if (FAILED(hr)) return hr;
  const wptree& tree = *tree_;

  // No type element means backup; an unknown word leaves the object's type alone and loading goes
  // on.
  if (auto type = value_of(k_task_types, text_at(tree, L"type").value_or(L"backup")))
    if (FAILED(hr = parts.type->SetType(*type))) return hr;
  // Built from zero, so a missing key clears its bit whatever the object held before; both keys
  // true give 3.
  int flags = (read_bool(tree, L"delete_if_exist_on_move", false) ? 1 : 0) |
              (read_bool(tree, L"process_only_newer_files", false) ? 2 : 0);
  if (FAILED(hr = parts.type->SetFlags(flags))) return hr;

  // Environment strings are expanded in both paths first, because destination_for compares their
  // last parts.
  win::path from = utils::filesystem::path_expand_env_strings(win::path(text_at(tree, L"from").value_or(L"")));
  win::path to = utils::filesystem::path_expand_env_strings(win::path(text_at(tree, L"to").value_or(L"")));
  if (FAILED(hr = parts.paths->SetFrom(from.c_str()))) return hr;
  if (FAILED(hr = parts.paths->SetTo(destination_for(from, to).c_str()))) return hr;

  if (FAILED(hr = load_schedule(child_or_empty(tree, L"schedule"), parts.schedule))) return hr;

  // The element lists every filter the task had: those the object starts with would otherwise come
  // back, such as a hidden-items exclusion the user had removed.
  if (FAILED(hr = parts.filters->Clear())) return hr;
  // Filters repeat under one name, so this walks all children, where find would give just one.
  // Their order in the file becomes their order in the list.
  for (const auto& [key, element] : tree)
    if (key == L"filter" && FAILED(hr = load_filter(element, parts.filters))) return hr;

  const wptree& notifications = child_or_empty(tree, L"notifications");
  if (FAILED(hr = parts.notification->SetEnabled(read_bool(notifications, L"enabled", false) ? TRUE : FALSE))) return hr;
  // Without a notifications element the fallbacks alone apply: 0x200 | 0x100 = 0x300, with the
  // notification itself disabled.
  int notification_flags = 0;
  for (const auto& k : k_notification_keys)
    if (read_bool(notifications, k.key, k.fallback)) notification_flags |= k.flag;
  if (FAILED(hr = parts.notification->SetFlags(notification_flags))) return hr;

  const wptree& logging = child_or_empty(tree, L"logging");
  int logging_flags = (read_bool(logging, L"item_locked_as_warning", false) ? 1 : 0) |
                      (read_bool(logging, L"access_denied_as_warning", false) ? 2 : 0);
  if (FAILED(hr = parts.options->SetLoggingFlags(logging_flags))) return hr;

  const wptree& cache = child_or_empty(tree, L"upload_cache");
  if (FAILED(hr = parts.options->SetUploadCacheEnabled(read_bool(cache, L"enabled", false) ? TRUE : FALSE))) return hr;
  return parts.options->SetUploadCacheMaxSize(read_int64(cache, L"max_size", 0, INT64_MIN, INT64_MAX));
}

HRESULT CSyncTaskPropertiesStoragePTreeImpl::save(ISyncTaskProperties* properties) {
  sync_properties::property_parts parts;
  HRESULT hr = parts.fetch(properties);
  if (FAILED(hr)) return hr;
  wptree& tree = *tree_;

  int type = 0, flags = 0;
  if (FAILED(hr = parts.type->GetType(&type))) return hr;
  // A restore is a backup seen backwards: it leaves the file as the backup it restores from.
  const wchar_t* type_word = type == syncTaskTypeSM_reverse_backup ? L"backup" : text_of(k_task_types, type);
  // Checked before the first put, so a task type that cannot be written leaves the tree untouched.
  if (!type_word) return E_INVALIDARG;
  if (FAILED(hr = parts.type->GetFlags(&flags))) return hr;
  tree.put(L"type", type_word);
  // Written only when set, as load takes absence for false. This relies on the empty tree Save
  // expects: an old true would stay.
  if (flags & 1) put_bool(tree, L"delete_if_exist_on_move", true);
  if (flags & 2) put_bool(tree, L"process_only_newer_files", true);

  task_text from, to;
  if (FAILED(hr = parts.paths->GetFrom(&from.text))) return hr;
  tree.put(L"from", from.str());
  if (FAILED(hr = parts.paths->GetTo(&to.text))) return hr;
  tree.put(L"to", to.str());

  // put_child returns the child inside the tree, so save_schedule fills it in place.
  wptree& schedule = tree.put_child(L"schedule", wptree());
  if (FAILED(hr = save_schedule(parts.schedule, schedule))) return hr;

  UINT count = 0;
  if (FAILED(hr = parts.filters->GetCount(&count))) return hr;
  for (UINT i = 0; i < count; ++i) {
    ATL::CComPtr<ISyncTaskFilterProperty> filter;
    if (FAILED(hr = parts.filters->GetAt(i, win::iid_of<ISyncTaskFilterProperty>(), reinterpret_cast<void**>(&filter))))
      return hr;
    // add_child appends a new element each time, where put_child would replace the filter before
    // it.
    wptree& element = tree.add_child(L"filter", wptree());
    if (FAILED(hr = save_filter(filter, element))) return hr;
  }

  BOOL enabled = FALSE;
  int notification_flags = 0;
  if (FAILED(hr = parts.notification->GetEnabled(&enabled))) return hr;
  if (FAILED(hr = parts.notification->GetFlags(&notification_flags))) return hr;
  wptree& notifications = tree.put_child(L"notifications", wptree());
  put_bool(notifications, L"enabled", enabled != FALSE);
  // False is written out as well, because some keys fall back to true on load. Bits outside the
  // table, whose flags add up to 0x70F, are not saved.
  for (const auto& k : k_notification_keys) put_bool(notifications, k.key, (notification_flags & k.flag) != 0);

  int logging_flags = 0;
  if (FAILED(hr = parts.options->GetLoggingFlags(&logging_flags))) return hr;
  wptree& logging = tree.put_child(L"logging", wptree());
  put_bool(logging, L"item_locked_as_warning", (logging_flags & 1) != 0);
  put_bool(logging, L"access_denied_as_warning", (logging_flags & 2) != 0);

  BOOL cache_enabled = FALSE;
  LONGLONG cache_size = 0;
  if (FAILED(hr = parts.options->GetUploadCacheEnabled(&cache_enabled))) return hr;
  if (FAILED(hr = parts.options->GetUploadCacheMaxSize(&cache_size))) return hr;
  wptree& cache = tree.put_child(L"upload_cache", wptree());
  put_bool(cache, L"enabled", cache_enabled != FALSE);
  put_number(cache, L"max_size", cache_size);
  return S_OK;
}
