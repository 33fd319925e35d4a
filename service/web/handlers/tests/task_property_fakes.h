// Test support for the task pages: task-property objects that keep their values and record every
// change, and a table of the sync manager's task-property exports over them that records reads
// and saves.
#pragma once

// The objects count references atomically: the server's receive thread drops its last references
// after the answer has reached the test, which may by then drop its own.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/atl/atlcom.h"
#include "service/web/handlers/task_property_exports.h"
#include "syncmanager/api/com_ptr_array.h"
#include "syncmanager/api/sync_manager.h"
#include "utils/text_conversion.h"

namespace property_fakes {

using log_type = std::shared_ptr<std::vector<std::string>>;

inline std::string utf8(const std::wstring& text) { return utils::wstring_to_utf8(text); }

// What every part shares: the task's label, the log and the one method that fails.
struct recorder {
  // Starts each log line of this part, so changes to different tasks stay apart in the one shared
  // log.
  std::string label;
  log_type log;
  // Each part has its own copy, so failing "SetType" on the type part leaves the schedule's method
  // of the same name working.
  std::string failing;  // a method name: that method answers E_FAIL (and records nothing)
  // The failure test comes first, so a refused change leaves no trace in the log. With label "A",
  // record("SetType", "2") adds "A SetType 2"; empty values add no trailing space. A null log
  // skips the entry but still answers S_OK.
  HRESULT record(const char* method, const std::string& values = std::string()) {
    if (failing == method) return E_FAIL;
    if (log) log->push_back(label + " " + method + (values.empty() ? "" : " " + values));
    return S_OK;
  }
  // For getters: it can fail like record but adds nothing, so reading a property doesn't show up
  // among the recorded changes.
  HRESULT check(const char* method) const { return failing == method ? E_FAIL : S_OK; }
};

// The fields are public so a test can seed or inspect them directly, without a log entry. SetType
// stores its value after record has accepted it, so a failed call leaves the former type in place.
class CFakeType : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISyncTaskTypeProperty, public recorder {
 public:
  BEGIN_COM_MAP(CFakeType)
  COM_INTERFACE_ENTRY(ISyncTaskTypeProperty)
  END_COM_MAP()
  int type = 0, flags = 2;
  STDMETHODIMP SetType(int t) override {
    HRESULT hr = record("SetType", std::to_string(t));
    if (SUCCEEDED(hr)) type = t;
    return hr;
  }
  STDMETHODIMP GetType(int* out) override { *out = type; return check("GetType"); }
  STDMETHODIMP SetFlags(int f) override { flags = f; return record("SetFlags", std::to_string(f)); }
  STDMETHODIMP GetFlags(int* out) override { *out = flags; return S_OK; }
};

class CFakePaths : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISyncTaskSrcDstProperty, public recorder {
 public:
  BEGIN_COM_MAP(CFakePaths)
  COM_INTERFACE_ENTRY(ISyncTaskSrcDstProperty)
  END_COM_MAP()
  std::wstring from, to, name;
  // Shared by the three text setters. Null counts as the empty string in both the log and the
  // field, and the field changes only when record succeeds.
  HRESULT set(std::wstring& field, const char* method, LPCWSTR value) {
    HRESULT hr = record(method, utf8(value ? value : L""));
    if (SUCCEEDED(hr)) field = value ? value : L"";
    return hr;
  }
  STDMETHODIMP SetFrom(LPCWSTR v) override { return set(from, "SetFrom", v); }
  // SHStrDupW allocates a new copy on each call, which the caller must release with CoTaskMemFree.
  STDMETHODIMP GetFrom(LPWSTR* out) override { return SHStrDupW(from.c_str(), out); }
  STDMETHODIMP SetTo(LPCWSTR v) override { return set(to, "SetTo", v); }
  STDMETHODIMP GetTo(LPWSTR* out) override { return SHStrDupW(to.c_str(), out); }
  STDMETHODIMP SetName(LPCWSTR v) override { return set(name, "SetName", v); }
  STDMETHODIMP GetName(LPWSTR* out) override {
    // Failing before the copy is made means there is no string for the caller to free, and *out is
    // left as it was.
    if (FAILED(check("GetName"))) return E_FAIL;
    return SHStrDupW(name.c_str(), out);
  }
};

// Turns a single-day bit into an array index: 1 gives 0, 8 gives 3, 64 gives 6. Zero, a
// combination such as 3, and 128 give -1, which callers must test before indexing.
inline int day_index(int bit) {
  for (int day = 0; day < 7; ++day)
    if (bit == 1 << day) return day;
  return -1;
}

class CFakeSchedule : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISyncTaskScheduleProperty, public recorder {
 public:
  BEGIN_COM_MAP(CFakeSchedule)
  COM_INTERFACE_ENTRY(ISyncTaskScheduleProperty)
  END_COM_MAP()
  int type = -1;
  // The masks are kept apart from the times: setting a day's time doesn't set its bit here, and
  // clearing a bit doesn't reset the time.
  BYTE start_mask = 0, stop_mask = 0;
  // Seconds per day, where slot i belongs to the day whose bit is 1 << i, as day_index maps it.
  int start[7] = {}, stop[7] = {};
  BOOL on_idle = FALSE;
  int idle_delay = 0;
  int rate = 3600;
  BOOL stop_delayed = TRUE;

  STDMETHODIMP SetType(int t) override {
    HRESULT hr = record("SetType", std::to_string(t));
    if (SUCCEEDED(hr)) type = t;
    return hr;
  }
  STDMETHODIMP GetType(int* out) override { *out = type; return check("GetType"); }
  STDMETHODIMP SetDailyWeekMask(BYTE m) override {
    // std::to_string promotes the BYTE to an integer, so a mask of 5 is logged as "5" and not as a
    // character.
    HRESULT hr = record("SetDailyWeekMask", std::to_string(m));
    if (SUCCEEDED(hr)) start_mask = m;
    return hr;
  }
  STDMETHODIMP GetDailyWeekMask(BYTE* out) override { *out = start_mask; return check("GetDailyWeekMask"); }
  // The log gets the bit as passed, while the slot comes from day_index: (3600, 4) logs
  // "SetDailyStartTime 3600 4" and fills start[2]. A bit that isn't exactly one day is still
  // logged and answered with S_OK, but no slot changes.
  STDMETHODIMP SetDailyStartTime(int seconds, int bit) override {
    HRESULT hr = record("SetDailyStartTime", std::to_string(seconds) + " " + std::to_string(bit));
    if (SUCCEEDED(hr) && day_index(bit) >= 0) start[day_index(bit)] = seconds;
    return hr;
  }
  STDMETHODIMP GetDailyStartTime(int* out, int bit) override {
    // For a bit that isn't exactly one day *out is not written although the answer is S_OK, so the
    // caller should initialise it.
    if (day_index(bit) >= 0) *out = start[day_index(bit)];
    return S_OK;
  }
  STDMETHODIMP SetDailyStopWeekMask(BYTE m) override {
    HRESULT hr = record("SetDailyStopWeekMask", std::to_string(m));
    if (SUCCEEDED(hr)) stop_mask = m;
    return hr;
  }
  STDMETHODIMP GetDailyStopWeekMask(BYTE* out) override { *out = stop_mask; return S_OK; }
  STDMETHODIMP SetDailyStopTime(int seconds, int bit) override {
    HRESULT hr = record("SetDailyStopTime", std::to_string(seconds) + " " + std::to_string(bit));
    if (SUCCEEDED(hr) && day_index(bit) >= 0) stop[day_index(bit)] = seconds;
    return hr;
  }
  STDMETHODIMP GetDailyStopTime(int* out, int bit) override {
    if (day_index(bit) >= 0) *out = stop[day_index(bit)];
    return S_OK;
  }
  STDMETHODIMP SetOnIdle(BOOL flag, int delay) override {
    HRESULT hr = record("SetOnIdle", std::to_string(flag) + " " + std::to_string(delay));
    // The comma operator puts both assignments under the one condition, so flag and delay change
    // together or not at all.
    if (SUCCEEDED(hr)) on_idle = flag, idle_delay = delay;
    return hr;
  }
  STDMETHODIMP GetOnIdle(BOOL* flag, int* delay) override {
    *flag = on_idle;
    *delay = idle_delay;
    return S_OK;
  }
  STDMETHODIMP SetPermanentFullSyncRate(int seconds) override {
    HRESULT hr = record("SetPermanentFullSyncRate", std::to_string(seconds));
    if (SUCCEEDED(hr)) rate = seconds;
    return hr;
  }
  STDMETHODIMP GetPermanentFullSyncRate(int* out) override { *out = rate; return S_OK; }
  STDMETHODIMP SetStopDelayed(BOOL flag) override { stop_delayed = flag; return record("SetStopDelayed"); }
  STDMETHODIMP GetStopDelayed(BOOL* out) override { *out = stop_delayed; return S_OK; }
};

// A filter keeps its pattern as typed, so the list reads back what the page posted.
class CFakeFilter : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISyncTaskFilterProperty {
 public:
  BEGIN_COM_MAP(CFakeFilter)
  COM_INTERFACE_ENTRY(ISyncTaskFilterProperty)
  END_COM_MAP()
  int type = 0;
  BOOL allow = FALSE, enabled = TRUE;
  std::wstring pattern;
  int time = 0;
  LONGLONG size = 0;
  // Filters don't derive from recorder, so they need their own switch; SetWildcard is the one
  // method that looks at it. Filter setters log nothing: a filter reaches the log as text when
  // CFakeFilters adds or removes it.
  std::string failing;

  STDMETHODIMP SetType(int t) override { type = t; return S_OK; }
  STDMETHODIMP GetType(int* out) override { *out = type; return S_OK; }
  STDMETHODIMP SetAllow(BOOL a) override { allow = a; return S_OK; }
  STDMETHODIMP GetAllow(BOOL* out) override { *out = allow; return S_OK; }
  // Patterns are held as wildcards alone, so both regex methods refuse.
  STDMETHODIMP SetRegex(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP GetRegex(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP SetWildcard(LPCWSTR w) override {
    if (failing == "SetWildcard") return E_FAIL;
    pattern = w ? w : L"";
    return S_OK;
  }
  STDMETHODIMP GetWildcard(LPWSTR* out) override { return SHStrDupW(pattern.c_str(), out); }
  STDMETHODIMP SetTime(int t) override { time = t; return S_OK; }
  STDMETHODIMP GetTime(int* out) override { *out = time; return S_OK; }
  STDMETHODIMP SetSize(LONGLONG s) override { size = s; return S_OK; }
  STDMETHODIMP GetSize(LONGLONG* out) override { *out = size; return S_OK; }
  STDMETHODIMP SetEnabled(BOOL e) override { enabled = e; return S_OK; }
  STDMETHODIMP GetEnabled(BOOL* out) override { *out = enabled; return S_OK; }

  // "type/allow/on", then ":" and the pattern, "@" and the time, "#" and the size where set.
  std::string describe() const {
    // The fixed order lets tests compare filters as plain strings. An allowed, enabled filter of
    // type 1 with pattern "*.tmp", no time and size 1024 reads "1/1/on:*.tmp#1024".
    std::string text = std::to_string(type) + "/" + std::to_string(allow ? 1 : 0) + (enabled ? "/on" : "/off");
    if (!pattern.empty()) text += ":" + utf8(pattern);
    if (time) text += "@" + std::to_string(time);
    if (size) text += "#" + std::to_string(size);
    return text;
  }
};

// Sets the fields directly and not through the setters, so any combination can be built in one
// call.
inline ATL::CComPtr<ISyncTaskFilterProperty> make_filter(int type, bool allow, bool enabled,
                                                         const std::wstring& pattern = L"", int time = 0,
                                                         LONGLONG size = 0) {
  ATL::CComObject<CFakeFilter>* made = nullptr;
  ATL::CComObject<CFakeFilter>::CreateInstance(&made);
  // CreateInstance hands back an object with a reference count of zero. This pointer takes the
  // first reference, which keeps the object alive while it is filled and returned.
  ATL::CComPtr<ISyncTaskFilterProperty> held(made);
  made->type = type;
  made->allow = allow;
  made->enabled = enabled;
  made->pattern = pattern;
  made->time = time;
  made->size = size;
  return held;
}

// The list shares its filters with whoever added them, so a later change to a filter shows here
// too. Items must be CFakeFilter objects: the casts to reach describe() are static and don't
// check.
class CFakeFilters : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISyncTaskFiltersArray, public recorder {
 public:
  BEGIN_COM_MAP(CFakeFilters)
  COM_INTERFACE_ENTRY(ISyncTaskFiltersArray)
  END_COM_MAP()
  std::vector<ATL::CComPtr<ISyncTaskFilterProperty>> items;

  STDMETHODIMP Clear() override {
    items.clear();
    return record("Clear");
  }
  STDMETHODIMP RemoveAt(UINT index) override {
    if (index >= items.size()) return E_INVALIDARG;
    // The text is taken before the erase, while the item still exists, so the log names the filter
    // that went. An index out of range is turned away without an entry.
    HRESULT hr = record("RemoveAt", static_cast<CFakeFilter*>(items[index].p)->describe());
    if (SUCCEEDED(hr)) items.erase(items.begin() + index);
    return hr;
  }
  STDMETHODIMP Add(IUnknown* filter) override {
    // The query yields null both for a null argument and for an object without the filter
    // interface, so the one test below covers both.
    ATL::CComQIPtr<ISyncTaskFilterProperty> typed(filter);
    if (!typed) return E_INVALIDARG;
    HRESULT hr = record("Add", static_cast<CFakeFilter*>(typed.p)->describe());
    if (SUCCEEDED(hr)) items.push_back(typed);
    return hr;
  }
  STDMETHODIMP GetCount(UINT* out) override {
    *out = static_cast<UINT>(items.size());
    return S_OK;
  }
  STDMETHODIMP GetAt(UINT index, REFIID iid, void** out) override {
    if (index >= items.size()) return E_FAIL;
    // QueryInterface adds a reference that the caller must release.
    return items[index]->QueryInterface(iid, out);
  }
  // Gives the current list in order, for comparing the end state where the log shows the steps.
  std::vector<std::string> describe() const {
    std::vector<std::string> texts;
    for (const auto& f : items) texts.push_back(static_cast<CFakeFilter*>(f.p)->describe());
    return texts;
  }
};

class CFakeNotification : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISyncTaskNotification, public recorder {
 public:
  BEGIN_COM_MAP(CFakeNotification)
  COM_INTERFACE_ENTRY(ISyncTaskNotification)
  END_COM_MAP()
  BOOL enabled = FALSE;
  int flags = 0;
  std::wstring cc;
  STDMETHODIMP SetEnabled(BOOL e) override {
    HRESULT hr = record("SetEnabled", std::to_string(e));
    if (SUCCEEDED(hr)) enabled = e;
    return hr;
  }
  STDMETHODIMP GetEnabled(BOOL* out) override { *out = enabled; return S_OK; }
  STDMETHODIMP SetFlags(int f) override {
    HRESULT hr = record("SetFlags", std::to_string(f));
    if (SUCCEEDED(hr)) flags = f;
    return hr;
  }
  STDMETHODIMP GetFlags(int* out) override { *out = flags; return check("GetFlags"); }
  STDMETHODIMP SetCc(LPCWSTR c) override {
    // Null is logged and stored as the empty string, so GetCc always has a string to copy.
    HRESULT hr = record("SetCc", utf8(c ? c : L""));
    if (SUCCEEDED(hr)) cc = c ? c : L"";
    return hr;
  }
  STDMETHODIMP GetCc(LPWSTR* out) override { return SHStrDupW(cc.c_str(), out); }
};

// One task's properties: the five parts the web interface uses (no options part).
class CFakeTask : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISyncTaskProperties {
 public:
  BEGIN_COM_MAP(CFakeTask)
  COM_INTERFACE_ENTRY(ISyncTaskProperties)
  END_COM_MAP()

  ATL::CComObject<CFakeType>* type = nullptr;
  ATL::CComObject<CFakePaths>* paths = nullptr;
  ATL::CComObject<CFakeSchedule>* schedule = nullptr;
  ATL::CComObject<CFakeFilters>* filters = nullptr;
  ATL::CComObject<CFakeNotification>* notification = nullptr;
  // Holds the references that keep the parts alive. The typed pointers above own nothing and are
  // valid only as long as this task is.
  std::vector<ATL::CComPtr<IUnknown>> held;

  // Must run once before the task is used, since the part pointers are null until then. A second
  // call would point them at new parts while GetProperty still found the old ones, which come
  // first in held.
  void init(const std::string& label, const log_type& log) {
    make(type, label, log);
    make(paths, label, log);
    make(schedule, label, log);
    make(filters, label, log);
    make(notification, label, log);
  }
  template <class T>
  void make(ATL::CComObject<T>*& part, const std::string& label, const log_type& log) {
    ATL::CComObject<T>::CreateInstance(&part);
    // Takes the first reference to the new part, whose count is zero after CreateInstance.
    held.emplace_back(part->GetUnknown());
    part->label = label;
    part->log = log;
  }

  // Asks each part in turn and returns the first that supports the interface, with a reference for
  // the caller. An interface that no part has gives null and E_NOINTERFACE.
  STDMETHODIMP GetProperty(REFIID iid, void** out) override {
    for (auto& part : held)
      if (SUCCEEDED(part->QueryInterface(iid, out))) return S_OK;
    *out = nullptr;
    return E_NOINTERFACE;
  }
};

// Returns a plain pointer for easy access to the fake's fields; the reference goes into keep,
// which must outlive every use of that pointer.
inline ATL::CComObject<CFakeTask>* make_task(const std::string& label, const log_type& log,
                                             std::vector<ATL::CComPtr<IUnknown>>& keep) {
  ATL::CComObject<CFakeTask>* task = nullptr;
  ATL::CComObject<CFakeTask>::CreateInstance(&task);
  keep.emplace_back(task->GetUnknown());
  task->init(label, log);
  return task;
}

class CFakeTaskArray : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISyncTaskPropertiesArray {
 public:
  BEGIN_COM_MAP(CFakeTaskArray)
  COM_INTERFACE_ENTRY(ISyncTaskPropertiesArray)
  END_COM_MAP()
  std::vector<ATL::CComPtr<ISyncTaskProperties>> tasks;
  STDMETHODIMP GetCount(UINT* out) override {
    *out = static_cast<UINT>(tasks.size());
    return S_OK;
  }
  STDMETHODIMP GetAt(UINT index, ISyncTaskProperties** out) override {
    if (index >= tasks.size()) return E_INVALIDARG;
    // Hands out the task itself and not a copy, so changes made through the array land in the fake
    // that the test inspects.
    return tasks[index]->QueryInterface(out);
  }
};

// The export table over fake tasks: a task is read from the properties kept under its id, a new
// task is `fresh`, and saves are recorded ("save A,B" or "save new") with `save_result` answered.
struct recording_exports {
  // One log serves the table and every part of every task, so its order shows how reads, changes
  // and saves followed each other.
  log_type log = std::make_shared<std::vector<std::string>>();
  // Owns the tasks that by_id and fresh point to; clearing it would leave those pointers dangling.
  std::vector<ATL::CComPtr<IUnknown>> keep;
  std::map<std::wstring, ATL::CComObject<CFakeTask>*> by_id;
  ATL::CComObject<CFakeTask>* fresh = nullptr;
  HRESULT save_result = S_OK;
  // A failing value makes from_bindings answer with it, after the read has been logged.
  HRESULT read_result = S_OK;

  // The new task is made once, so every create_empty call hands out the same object with whatever
  // changes earlier calls left on it.
  recording_exports() { fresh = make_task("new", log, keep); }
  // Creates the task on first use and returns the same one afterwards. A test can therefore seed a
  // task before the request and check it after, under the id the bindings report.
  ATL::CComObject<CFakeTask>* task(const std::wstring& id) {
    auto& slot = by_id[id];
    if (!slot) slot = make_task(utf8(id), log, keep);
    return slot;
  }

  // Null bindings stand for a new task and give "new"; bindings with ids A and B give "A,B", and
  // an empty array gives an empty string.
  static std::string ids_of(IComPtrArray* bindings) {
    if (!bindings) return "new";
    UINT count = 0;
    bindings->GetCount(&count);
    std::string ids;
    for (UINT i = 0; i < count; ++i) {
      ATL::CComPtr<ISyncManagerBinding> binding;
      bindings->GetAt(i, win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&binding));
      LPWSTR id = nullptr;
      binding->GetId(&id);
      ids += (i ? "," : "") + utf8(id ? id : L"");
      // GetId's string is the caller's to free; CoTaskMemFree accepts null, so no test is needed.
      CoTaskMemFree(id);
    }
    return ids;
  }

  // Wraps the tasks in a new array that holds a reference to each. The array's own first reference
  // sits in held until Detach passes it to the caller.
  HRESULT array_of(const std::vector<ATL::CComObject<CFakeTask>*>& tasks, ISyncTaskPropertiesArray** out) {
    ATL::CComObject<CFakeTaskArray>* array = nullptr;
    ATL::CComObject<CFakeTaskArray>::CreateInstance(&array);
    ATL::CComPtr<ISyncTaskPropertiesArray> held(array);
    for (auto* t : tasks) array->tasks.emplace_back(t);
    *out = held.Detach();
    return S_OK;
  }

  // The functions capture this, so the recording_exports object must stay in place and outlive the
  // table. They read save_result and read_result when called, so a test may change these after
  // building the table.
  task_property_exports table() {
    task_property_exports exports;
    exports.create_empty = [this](ISyncTaskPropertiesArray** out) {
      log->push_back("empty");
      return array_of({fresh}, out);
    };
    exports.from_bindings = [this](IComPtrArray* bindings, ISyncTaskPropertiesArray** out) -> HRESULT {
      log->push_back("read " + ids_of(bindings));
      if (FAILED(read_result)) return read_result;
      std::vector<ATL::CComObject<CFakeTask>*> tasks;
      UINT count = 0;
      bindings->GetCount(&count);
      for (UINT i = 0; i < count; ++i) {
        ATL::CComPtr<ISyncManagerBinding> binding;
        bindings->GetAt(i, win::iid_of<ISyncManagerBinding>(), reinterpret_cast<void**>(&binding));
        LPWSTR id = nullptr;
        binding->GetId(&id);
        // The id is copied into the map key before the string is freed below. An id that occurs
        // twice yields the same task twice.
        tasks.push_back(task(id));
        CoTaskMemFree(id);
      }
      return array_of(tasks, out);
    };
    exports.save = [this](HWND owner, IComPtrArray* bindings, ISyncTaskPropertiesArray* properties, int flag,
                          IUnknown* box) -> HRESULT {
      UINT count = 0;
      properties->GetCount(&count);
      // Nothing is applied here, because the setters have already changed the fakes; the entry
      // shows what was passed. Two tasks saved without a window or box and with flag 0 give "save
      // A,B count=2 flag=0".
      log->push_back("save " + ids_of(bindings) + " count=" + std::to_string(count) + " flag=" + std::to_string(flag) +
                     (owner || box ? " with ui" : ""));
      return save_result;
    };
    exports.create_filter = [](ISyncTaskFilterProperty** out) {
      // A new filter starts as "0/0/on" and is not logged until it is added to a list.
      auto made = make_filter(0, false, true);
      *out = made.Detach();
      return S_OK;
    };
    return exports;
  }
};

}  // namespace property_fakes
