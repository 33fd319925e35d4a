// Helpers of the run logger tests: a task with the settings the loggers read, its filters and
// schedules, item tasks as they end, the hosts' task object with scripted texts and the task's log
// browser, a host that records what it hears, private registry hives, and the COM balance checked
// at the end of every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "platform/atl/atlbase.h"
#include "platform/atl/atlcom.h"
#include "platform/com/allocators.h"
#include "client/transport/tests/transport_sandbox.h"
#include "platform/files/drives.h"
#include "platform/windows.h"
#include "syncmanager/api/sync_manager_callback.h"
#include "syncmanager/engine/binding.h"
#include "syncmanager/engine/filter.h"
#include "syncmanager/engine/logger.h"
#include "syncmanager/engine/schedule.h"
#include "syncmanager/engine/task.h"
#include "syncmanager/logger/binding_log.h"
#include "syncmanager/logger/logger_services.h"
#include "syncmanager/logger/task_log_database.h"
#include "utils/exceptions.h"
#include "utils/settings/settings_groups.h"
#include "utils/text_conversion.h"

namespace run_logger_test {

// Throws instead of answering with a default, so a call the fakes do not support surfaces as a
// logic_error that names the operation. Because it is marked noreturn, a member with a return
// value can consist of this call alone.
[[noreturn]] inline void unused(const char* operation) {
  throw std::logic_error(std::string("fake_task::") + operation + ": not used by the loggers");
}

// A sync task with the settings the loggers read; everything else is refused.
class fake_binding : public sync::binding {
 public:
  // The public fields are the knobs of a test and the getters read them at call time. A change
  // therefore reaches whoever asks later, but not a logger that has already copied the value.
  int type = sync::binding::synchronization;
  int mode = 0;
  // Served in two forms: as it stands by get_id(), and converted from UTF-8 to UTF-16 by GetId()
  // of the task object.
  std::string id = "task-1";
  std::wstring source = L"C:\\Photos";
  std::wstring item_name;
  std::wstring destination = L"/Backup";  // a cloud path: the destination is the cloud
  bool device_missing = false;            // reading the destination throws device_not_found
  bool destination_unreadable = false;    // reading the destination throws another exception
  // The same pair of switches as for the destination. The missing device is tested first, so it
  // wins when both are set.
  bool source_device_missing = false;
  bool source_unreadable = false;
  sync::filter_list filters;
  sync::schedule_list schedules;
  int stop_reason = 0;
  // Read by the loggers as their log id and by GetLog() to choose the log it opens, so both sides
  // of a test refer to one log.
  std::string log_id = "log-7";
  std::int64_t last_sync_time = 1700000000;
  int last_result = 1;
  bool use_email = false;
  int email_flags = 0;
  std::string email_cc;

  int get_type() override { return type; }
  int get_mode() override { return mode; }
  std::string get_id() override { return id; }
  win::path get_src_path() override {
    if (source_device_missing) throw utils::device_not_found_exception("Device not found");
    if (source_unreadable) throw std::runtime_error("volume_path_to_path failed");
    return win::path(source);
  }
  // The two failures differ in type on purpose: a missing device is a state the loggers must cope
  // with by treating the destination as local, while the runtime_error stands for a path that
  // cannot be read for some other reason.
  win::path get_dst_path() override {
    if (device_missing) throw utils::device_not_found_exception("Device not found");
    if (destination_unreadable) throw std::runtime_error("volume_path_to_path failed");
    // The form of the path decides the direction of the counting: with "/Backup" a copy to the
    // destination is an upload, with "D:\\Backup" the same copy is a download.
    return win::path(destination);
  }
  win::path get_item_name() override { return win::path(item_name); }
  sync::filter_list get_filters() override { return filters; }
  sync::schedule_list get_schedules() override { return schedules; }
  int get_last_stop_sync_reason() override { return stop_reason; }
  std::string get_last_sync_log_id() override { return log_id; }
  std::int64_t get_last_sync_time() override { return last_sync_time; }
  int get_last_sync_result() override { return last_result; }
  bool get_use_email_notification() override { return use_email; }
  int get_email_notification_flags() override { return email_flags; }
  std::string get_email_notification_cc() override { return email_cc; }

  // From here to the upload cache members a call is refused through unused(). The exceptions are
  // the two getters with an out parameter, which answer from the same lists as the forms that
  // return by value.
  void acquire(bool, bool) override { unused("acquire"); }
  void release() override { unused("release"); }
  bool get_enabled() override { unused("get_enabled"); }
  void set_enabled(bool, bool) override { unused("set_enabled"); }
  void set_type(int) override { unused("set_type"); }
  int get_flags() override { unused("get_flags"); }
  void set_flags(int) override { unused("set_flags"); }
  void set_mode(int) override { unused("set_mode"); }
  void set_src_path(const win::path&) override { unused("set_src_path"); }
  void set_dst_path(const win::path&) override { unused("set_dst_path"); }
  void set_item_name(const win::path&) override { unused("set_item_name"); }
  // Assigns, so whatever the caller's list held before is replaced and not appended to.
  void get_schedules(sync::schedule_list& out) override { out = schedules; }
  boost::shared_ptr<sync::schedule> create_schedule() override { unused("create_schedule"); }
  void remove_schedule(boost::shared_ptr<sync::schedule>) override { unused("remove_schedule"); }
  void get_filters(sync::filter_list& out) override { out = filters; }
  boost::shared_ptr<sync::filter> create_filter() override { unused("create_filter"); }
  void remove_filter(boost::shared_ptr<sync::filter>) override { unused("remove_filter"); }
  boost::shared_ptr<sync::rules> get_rules() override { unused("get_rules"); }
  void get_rules(boost::shared_ptr<sync::rules>&) override { unused("get_rules"); }
  sync::item_state_list load_item_states(const win::path&) override { unused("load_item_states"); }
  void load_item_states(const win::path&, sync::item_state_list&) override { unused("load_item_states"); }
  boost::shared_ptr<sync::item_state> create_item_state(const win::path&, std::int64_t, std::int64_t, std::int64_t,
                                                        std::int64_t) override {
    unused("create_item_state");
  }
  boost::shared_ptr<sync::item_state> create_item_state(const win::path&) override { unused("create_item_state"); }
  void remove_item_state(boost::shared_ptr<sync::item_state>) override { unused("remove_item_state"); }
  void remove_item_state(const win::path&) override { unused("remove_item_state"); }
  std::int64_t get_next_occurence_time() override { unused("get_next_occurence_time"); }
  std::int64_t get_next_stop_time() override { unused("get_next_stop_time"); }
  std::int64_t get_last_sync_transferred_bytes_src() override { unused("get_last_sync_transferred_bytes_src"); }
  std::int64_t get_last_sync_transferred_bytes_dst() override { unused("get_last_sync_transferred_bytes_dst"); }
  void set_prev_errors_count(int) override { unused("set_prev_errors_count"); }
  int get_prev_errors_count() override { unused("get_prev_errors_count"); }
  int get_sync_state() override { unused("get_sync_state"); }
  int get_sync_progress() override { unused("get_sync_progress"); }
  void get_sync_progress_info(sync::progress_block&) override { unused("get_sync_progress_info"); }
  void get_sync_progress_info(std::wstring&) override { unused("get_sync_progress_info"); }
  sync::task_list get_sync_tasks() override { unused("get_sync_tasks"); }
  void start_sync(bool) override { unused("start_sync"); }
  void stop_sync(bool, bool, int) override { unused("stop_sync"); }
  void set_last_stop_sync_reason(int) override { unused("set_last_stop_sync_reason"); }
  void start_reverse_backup(const win::path&, std::int64_t, std::int64_t, bool) override {
    unused("start_reverse_backup");
  }
  int get_sym_tasks_count() override { unused("get_sym_tasks_count"); }
  void set_sym_tasks_count(int) override { unused("set_sym_tasks_count"); }
  void set_use_email_notification(bool) override { unused("set_use_email_notification"); }
  void set_email_notification_flags(int) override { unused("set_email_notification_flags"); }
  void set_email_notification_cc(const std::string&) override { unused("set_email_notification_cc"); }
  std::string get_device_id() override { unused("get_device_id"); }
  void set_device_id(const std::string&) override { unused("set_device_id"); }
  void block_file(const win::path&, int) override { unused("block_file"); }
  void unblock_file(const win::path&) override { unused("unblock_file"); }
  bool is_file_blocked(const win::path&) override { unused("is_file_blocked"); }
  void pause(bool) override { unused("pause"); }
  void do_user_interaction(bool) override { unused("do_user_interaction"); }
  std::string get_custom_name() override { unused("get_custom_name"); }
  void set_custom_name(const std::string&) override { unused("set_custom_name"); }
  bool get_hidden() override { unused("get_hidden"); }
  void set_hidden(bool) override { unused("set_hidden"); }
  std::int64_t get_permanent_full_sync_rate() override { unused("get_permanent_full_sync_rate"); }
  void set_permanent_full_sync_rate(std::int64_t) override { unused("set_permanent_full_sync_rate"); }
  int get_errors_severity() override { unused("get_errors_severity"); }
  void set_errors_severity(int) override { unused("set_errors_severity"); }
  void notify_event(int) override { unused("notify_event"); }
  bool get_upload_cache_enabled() override { unused("get_upload_cache_enabled"); }
  void enable_upload_cache(bool) override { unused("enable_upload_cache"); }
  std::int64_t get_upload_cache_max_size() override { unused("get_upload_cache_max_size"); }
  void set_upload_cache_max_size(std::int64_t) override { unused("set_upload_cache_max_size"); }

  // What the hosts' task object of this task answers: texts by kind, and the kinds that fail.
  std::map<int, std::wstring> details = {{0, L"Photos"}, {1, L"C:\\Photos"}, {2, L"/Backup"}, {11, L""}};
  // GetDetails looks here before it looks for a text, so a kind listed in both places fails. That
  // lets a test break one of the default texts without erasing it.
  std::set<int> failing_details;
  // Makes GetId() of the task object fail with E_FAIL; get_id() of the task itself goes on
  // answering.
  bool id_fails = false;
  // Log browsers its task objects made.
  int logs_made = 0;
};

// A filter of a task, by default an exclude filter as the engine passes it with a filtered item.
class fake_filter : public sync::filter {
 public:
  // A test changes these fields directly or through make_filter(); the setters of the interface
  // leave them alone.
  bool enabled = true;
  bool allow = false;
  int type = name_regex;
  std::string regexp = "^.*\\.tmp$";
  std::int64_t timestamp = 0;
  std::int64_t size = 0;

  // Accepts any item without looking at it. The loggers are handed the outcome of the filtering,
  // so no matching has to be imitated here.
  bool sift(const win::path&, boost::shared_ptr<vfs::item>&, boost::shared_ptr<vfs::item>&) override { return true; }
  bool get_enabled() override { return enabled; }
  // The setters do nothing, so a value written through the interface is dropped silently. This
  // differs from fake_binding, whose setters throw.
  void set_enabled(bool) override {}
  bool get_allow() override { return allow; }
  void set_allow(bool) override {}
  int get_type() override { return type; }
  void set_type(int) override {}
  std::string get_regexp() override { return regexp; }
  void set_regexp(const std::string&) override {}
  std::int64_t get_timestamp() override { return timestamp; }
  void set_timestamp(std::int64_t) override {}
  std::int64_t get_size() override { return size; }
  void set_size(std::int64_t) override {}
};

// Sets all six fields, so none of the defaults of fake_filter remains. The concrete type is
// returned to let a test go on changing the fields afterwards.
inline boost::shared_ptr<fake_filter> make_filter(bool enabled, bool allow, int type, std::string regexp,
                                                  std::int64_t timestamp, std::int64_t size) {
  auto made = boost::make_shared<fake_filter>();
  made->enabled = enabled;
  made->allow = allow;
  made->type = type;
  made->regexp = std::move(regexp);
  made->timestamp = timestamp;
  made->size = size;
  return made;
}

// A schedule of a task with its values; the computations are not the loggers' business.
class fake_schedule : public sync::schedule {
 public:
  int type = 2;
  std::int64_t starts[7] = {};  // Sunday first
  std::int64_t stops[7] = {};
  // 127 is binary 1111111, so the seven low bits are set, one for each entry of the arrays above;
  // the stop mask of 0 has none set.
  std::uint16_t week_mask = 127;
  std::uint16_t stop_week_mask = 0;
  bool on_idle = false;
  std::int64_t on_idle_delay = 600;
  bool stop_delayed = true;

  // These three would have to compute something from the clock or the state of the machine. They
  // throw, so a logger can describe a schedule only by its stored values.
  std::int64_t get_next_occurence_time(std::int64_t) override { unused("get_next_occurence_time"); }
  std::int64_t get_next_stop_time(std::int64_t) override { unused("get_next_stop_time"); }
  bool check_additional_conditions() override { unused("check_additional_conditions"); }
  bool get_enabled() override { return true; }
  void set_enabled(bool) override {}
  int get_type() override { return type; }
  void set_type(int) override {}
  // Valid days are 0 to 6. Day 7 or -1 gives 0 instead of reading outside the array, and the stop
  // times below are guarded in the same way.
  std::int64_t get_daily_start_time(int day) override { return day >= 0 && day < 7 ? starts[day] : 0; }
  void set_daily_start_time(int, std::int64_t) override {}
  std::uint16_t get_daily_week_mask() override { return week_mask; }
  void set_daily_week_mask(std::uint16_t) override {}
  std::int64_t get_daily_stop_time(int day) override { return day >= 0 && day < 7 ? stops[day] : 0; }
  void set_daily_stop_time(int, std::int64_t) override {}
  std::uint16_t get_daily_stop_week_mask() override { return stop_week_mask; }
  void set_daily_stop_week_mask(std::uint16_t) override {}
  bool get_on_idle_flag() override { return on_idle; }
  void set_on_idle_flag(bool) override {}
  std::int64_t get_on_idle_delay() override { return on_idle_delay; }
  void set_on_idle_delay(std::int64_t) override {}
  bool get_daily_stop_delayed() override { return stop_delayed; }
  void set_daily_stop_delayed(bool) override {}
};

// One item task as it ended.
class ended_task : public sync::task {
 public:
  // Only the status and the operation are required. The single size serves as both the done and
  // the total bytes, and the strings are taken by value so that they can be moved into the
  // members.
  ended_task(int status, int operation, std::int64_t size = 0, std::wstring path = L"docs\\a.txt",
             std::string status_text = std::string())
      : status_(status), operation_(operation), size_(size), path_(std::move(path)),
        status_text_(std::move(status_text)) {}

  win::path get_relative_path() override { return win::path(path_); }
  int get_operation() override { return operation_; }
  int get_status() override { return status_; }
  std::string get_status_text() override { return status_text_; }
  // Fixed at 100 whatever the status, so an ended_task made with a failed, cancelled or even
  // running status still claims full progress. Tests steer the outcome by the status alone.
  int get_progress(int) override { return 100; }
  std::int64_t get_done_bytes() override { return size_; }
  std::int64_t get_speed(bool) override { return 0; }
  std::int64_t get_total_bytes() override { return size_; }
  std::int64_t get_time_spent() override { return 5; }
  void cancel() override {}
  void set_paused(bool) override {}

 private:
  int status_;
  int operation_;
  std::int64_t size_;
  std::wstring path_;
  std::string status_text_;
};

// Returns the pointer as the interface type that log_task() takes, so a call can be written in one
// line. The logger then holds the last reference, and the task goes away once nobody keeps it.
inline boost::shared_ptr<sync::task> ended(int status, int operation, std::int64_t size = 0,
                                           std::wstring path = L"docs\\a.txt", std::string status_text = {}) {
  return boost::make_shared<ended_task>(status, operation, size, std::move(path), std::move(status_text));
}

// One item of each kind that did its work, with a cloud destination: an upload of 1000 bytes, a
// download of 500, a folder created and an item removed on either side, and a comparison last.
inline void report_one_of_each(sync::logger& logger) {
  // The directions hold while the destination is in the cloud. With a local destination the two
  // copies swap roles: the 1000 bytes would count as downloaded and the 500 as uploaded.
  logger.log_task(ended(sync::succeeded, sync::copy_file_to_destination, 1000, L"up.jpg"));
  logger.log_task(ended(sync::succeeded, sync::copy_file_to_source, 500, L"down.jpg"));
  logger.log_task(ended(sync::succeeded, sync::create_folder_at_source, 0, L"new-local"));
  logger.log_task(ended(sync::succeeded, sync::create_folder_at_destination, 0, L"new-remote"));
  logger.log_task(ended(sync::succeeded, sync::delete_file_at_source, 0, L"gone-local"));
  logger.log_task(ended(sync::succeeded, sync::delete_folder_at_destination, 0, L"gone-remote"));
  // Comes last so that a test can tell which name the host gets as the last item: a comparison
  // counts as done work, so the expected text is same.jpg and not gone-remote.
  logger.log_task(ended(sync::succeeded, sync::compare, 0, L"same.jpg"));
}

// The hosts' task object over a fake task: texts as the task says, the task's log browser as the
// sync manager makes it, everything else E_NOTIMPL.
class fake_binding_object : public ATL::CComObjectRoot, public ISyncManagerBinding {
 public:
  // The map has one entry, so a query for another interface of the hosts fails with E_NOINTERFACE;
  // IUnknown is answered through that entry.
  BEGIN_COM_MAP(fake_binding_object)
  COM_INTERFACE_ENTRY(ISyncManagerBinding)
  END_COM_MAP()

  boost::shared_ptr<fake_binding> task;

  // Checks go from the caller's mistake to the scripted failure to the lookup. A kind without a
  // text is no failure but gives an empty string: kind 5, absent from the default texts, answers
  // S_OK with L"".
  STDMETHOD(GetDetails)(tagSyncManagerBindingDetails kind, LPWSTR* out) override {
    if (!out) return E_POINTER;
    if (task->failing_details.count(kind)) return E_FAIL;
    auto found = task->details.find(kind);
    // SHStrDupW allocates task memory that the caller must free with CoTaskMemFree. A text that is
    // forgotten shows up in the block count compared in TearDown().
    return SHStrDupW(found == task->details.end() ? L"" : found->second.c_str(), out);
  }

  // The parts the loggers do not need answer with an error code and do not throw as fake_binding
  // does, because an exception must not cross a COM method.
  STDMETHOD(StartSync)() override { return E_NOTIMPL; }
  STDMETHOD(StopSync)(BOOL, tagSyncManagerStopReason) override { return E_NOTIMPL; }
  STDMETHOD(IsEqual)(ISyncManagerBinding*, BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(GetId)(LPWSTR* out) override {
    if (!out) return E_POINTER;
    if (task->id_fails) return E_FAIL;
    return SHStrDupW(utils::utf8_to_wstring(task->id).c_str(), out);
  }
  STDMETHOD(GetSrcPath)(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(GetDstPath)(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(GetItemName)(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(GetType)(tagSyncManagerBindingType*) override { return E_NOTIMPL; }
  STDMETHOD(GetMode)(tagSyncManagerBindingMode*) override { return E_NOTIMPL; }
  STDMETHOD(GetState)(tagSyncManagerBindingState*) override { return E_NOTIMPL; }
  STDMETHOD(GetLastResult)(tagSyncManagerBindingResult*) override { return E_NOTIMPL; }
  STDMETHOD(GetStopReason)(tagSyncManagerBindingStopReason*) override { return E_NOTIMPL; }
  STDMETHOD(GetTasks)(IComPtrArray**) override { return E_NOTIMPL; }
  STDMETHOD(IsPaused)(BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(Pause)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(GetProgressInfo)(SYNC_MANAGER_BINDING_PROGRESS_INFO*) override { return E_NOTIMPL; }
  STDMETHOD(GetLastProcessingDir)(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(SetMaxThreads)(UINT) override { return E_NOTIMPL; }
  STDMETHOD(GetMaxThreads)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetDirection)(tagSyncManagerBindingDirection*) override { return E_NOTIMPL; }
  STDMETHOD(DoUserInteraction)() override { return E_NOTIMPL; }
  STDMETHOD(BlockFile)(LPCWSTR, UINT) override { return E_NOTIMPL; }
  STDMETHOD(UnblockFile)(LPCWSTR) override { return E_NOTIMPL; }
  STDMETHOD(SetHidden)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(IsHidden)(BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(SetPermanentFullSyncRate)(UINT) override { return E_NOTIMPL; }
  STDMETHOD(GetPermanentFullSyncRate)(UINT*) override { return E_NOTIMPL; }
  // A browser over a connection of its own to the log of the task's log id; a log that cannot be
  // opened gives a browser without a database.
  STDMETHOD(GetLog)(ISyncManagerBindingLog** out) override {
    if (!out) return E_POINTER;
    // Counted before the browser is created, so the number is that of the calls with a valid out
    // pointer, including one whose creation fails.
    ++task->logs_made;
    ATL::CComObject<CSyncManagerBindingLogImpl>* made = nullptr;
    HRESULT hr = ATL::CComObject<CSyncManagerBindingLogImpl>::CreateInstance(&made);
    if (FAILED(hr)) return hr;
    // A new object starts with a reference count of 0. This reference keeps it alive while it is
    // being set up, and the Release() below gives it back: after a successful query the caller
    // holds the only one, after a failed query the browser is destroyed.
    made->AddRef();
    // Must come before the database is opened, because the next line reads the id back from the
    // browser.
    made->SetLogId(task->get_last_sync_log_id());
    made->SetDatabase(sync::OpenTaskLogDatabase(made->GetLogId()));
    hr = made->QueryInterface(out);
    made->Release();
    return hr;
  }
  STDMETHOD(InProgress)(BOOL*) override { return E_NOTIMPL; }
  STDMETHOD(ShowSource)() override { return E_NOTIMPL; }
  STDMETHOD(ShowDestination)() override { return E_NOTIMPL; }
};

// Makes the task objects of fake tasks, as the sync manager makes the real ones; counts them.
struct binding_object_maker {
  // Goes up only when an object was really created; a refusal or a failed creation leaves it as it
  // is. Tests compare it with the number of task objects a run may cost.
  int made = 0;
  // Can be switched between runs, since the installed factory calls this very maker and not a copy
  // of it.
  bool refuse = false;

  // Has the signature of the loggers' factory. On success the caller owns one reference to the
  // object, and the object in turn shares ownership of the fake task.
  HRESULT operator()(const boost::shared_ptr<sync::binding>& task, ISyncManagerBinding** out) {
    if (refuse) return E_OUTOFMEMORY;
    ATL::CComObject<fake_binding_object>* object = nullptr;
    HRESULT hr = ATL::CComObject<fake_binding_object>::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    // The task has to be a fake_binding or derived from it, as journal_task is. The cast gives
    // null for another kind of task, and the object's methods use the pointer without a check.
    object->task = boost::dynamic_pointer_cast<fake_binding>(task);
    ++made;
    // The object was created with a count of 0, so this query takes its first and only reference,
    // which belongs to the caller.
    return object->QueryInterface(out);
  }
};

// What the host heard, in order.
struct host_event {
  std::string what;                       // "started" or "finished"
  // Kept without a reference, so the record does not prolong the object's life. It serves to
  // compare identities and must not be called through once the run is over.
  ISyncManagerBinding* object = nullptr;  // the task object it was given
  SYNC_SESSION_STATS stats{};             // last_item cleared; its text is in last_item
  std::wstring last_item;
  // Tells a null text from an empty one, which the string above cannot do since both leave it
  // empty.
  bool last_item_null = false;
  long task_blocks_during_call = 0;       // live task-memory blocks while the host had the record
};

// Stands in for the program that embeds the sync manager. The two session calls are recorded for
// the test to inspect, and each of the other calls of the interface counts as a test failure.
class recording_host : public ATL::CComObjectRoot, public ISyncManagerCallback {
 public:
  BEGIN_COM_MAP(recording_host)
  COM_INTERFACE_ENTRY(ISyncManagerCallback)
  END_COM_MAP()

  std::vector<host_event> events;

  STDMETHOD(OnSyncSessionStarted)(ISyncManagerBinding* object) override {
    host_event e;
    e.what = "started";
    e.object = object;
    events.push_back(e);
    return E_FAIL;  // the logger ignores what the host answers
  }
  STDMETHOD(OnSyncSessionFinished)(ISyncManagerBinding* object, SYNC_SESSION_STATS* stats) override {
    host_event e;
    e.what = "finished";
    e.object = object;
    // Copies the whole record, because the structure belongs to the logger and is promised only
    // for the length of the call.
    e.stats = *stats;
    // The copied pointer would dangle after the call. It is cleared here and the text itself is
    // taken into a string two lines below, while the original is still valid.
    e.stats.last_item = nullptr;
    e.last_item_null = stats->last_item == nullptr;
    if (stats->last_item) e.last_item = stats->last_item;
    // Measured while the logger still holds the text it passed. One block fewer after
    // end_session() then proves that the text was task memory and that it was freed.
    e.task_blocks_during_call = win::com::live_task_blocks();
    events.push_back(e);
    return S_OK;
  }

  STDMETHOD(OnInitialized)() override { return unexpected(); }
  STDMETHOD(OnUninitialized)() override { return unexpected(); }
  STDMETHOD(ShowSyncManager)(BOOL) override { return unexpected(); }
  STDMETHOD(ShowBinding)(ISyncManagerBinding*) override { return unexpected(); }
  STDMETHOD(ShowBindingLog)(ISyncManagerBinding*) override { return unexpected(); }
  STDMETHOD(OnBindingAdded)(ISyncManagerBinding*) override { return unexpected(); }
  STDMETHOD(OnBindingRemoved)(ISyncManagerBinding*) override { return unexpected(); }
  STDMETHOD(OnBindingStateChanged)(int, ISyncManagerBinding*) override { return unexpected(); }
  STDMETHOD(OnTaskAdded)(ISyncManagerBinding*, ISyncManagerTask*) override { return unexpected(); }
  STDMETHOD(OnTaskRemoved)(ISyncManagerBinding*, ISyncManagerTask*) override { return unexpected(); }
  STDMETHOD(OnTaskProgress)(ISyncManagerBinding*, ISyncManagerTask*) override { return unexpected(); }
  STDMETHOD(OnDatabaseRestored)() override { return unexpected(); }
  STDMETHOD(AskUser)(ISyncManagerBinding*, LPCWSTR, int) override { return unexpected(); }
  STDMETHOD(RequestFolderPassword)(ISyncManagerBinding*, LPCWSTR, int) override { return unexpected(); }
  STDMETHOD(OnBindingMessage)(ISyncManagerBinding*, LPCWSTR) override { return unexpected(); }
  STDMETHOD(RefreshUI)() override { return unexpected(); }

 private:
  HRESULT unexpected() {
    // Records a failure that does not end the test, so it is seen even if the logger ignores the
    // returned code, and the checks that follow still run.
    ADD_FAILURE() << "the loggers call the host only at the start and the end of a run";
    return E_NOTIMPL;
  }
};

// Registry hives of the test's own in the sandbox (the program's home and temporary folders lie
// there too), removed with their folder at the end.
class private_hives {
 public:
  // The counter is raised before its use, giving hives-1, hives-2 and so on, so each test gets
  // empty hives. The environment variables are not put back at the end; the next instance
  // overwrites them with its own paths.
  private_hives() : folder_(qm_transport_test::sandbox() + "/hives-" + std::to_string(++made_)) {
    std::filesystem::create_directories(folder_);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
  }
  ~private_hives() {
    // The overload with an error code keeps a file that cannot be removed from throwing out of a
    // destructor, which would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // A copy would remove the folder while the first owner still uses it.
  private_hives(const private_hives&) = delete;
  private_hives& operator=(const private_hives&) = delete;

 private:
  static inline int made_ = 0;
  std::string folder_;
};

// A user settings folder for the logs of the scope: drive S: over a fresh folder in the sandbox,
// which the loggers are told is the user's settings folder.
class logs_folder {
 public:
  logs_folder()
      : folder_(make_folder()), drive_(L"S:", folder_),
        previous_(sync::SetUserSettingsDirectoryProvider([] { return win::path(L"S:\\"); })) {}
  // The previous provider goes back first, so nobody is sent to S: while its folder is being
  // removed. The drive is a member and is therefore destroyed only after this body has run.
  ~logs_folder() {
    sync::SetUserSettingsDirectoryProvider(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  logs_folder(const logs_folder&) = delete;
  logs_folder& operator=(const logs_folder&) = delete;

  const std::string& host_folder() const { return folder_; }

 private:
  // Static because it runs in the initialiser list, before the other members exist. The folder has
  // to be there before the drive is laid over it.
  static std::string make_folder() {
    static int made = 0;
    std::string folder = qm_transport_test::sandbox() + "/logs-" + std::to_string(++made);
    std::filesystem::create_directories(folder);
    return folder;
  }
  // The order of these three members matters, as they are initialised in it: the folder first,
  // then the drive over it, then the provider that points to the drive.
  std::string folder_;
  win::scoped_drive drive_;
  sync::user_settings_directory_provider previous_;
};

// The maker's task objects are what the loggers get for the length of the scope.
class installed_binding_objects {
 public:
  // The lambda holds the maker by reference. Passing the maker itself would store a copy, and
  // neither its count nor a later change of refuse would be shared with the test. The maker must
  // therefore outlive this object.
  explicit installed_binding_objects(binding_object_maker& maker)
      : previous_(sync::SetBindingObjectFactory(
            [&maker](const boost::shared_ptr<sync::binding>& task, ISyncManagerBinding** out) { return maker(task, out); })) {}
  // Puts back what was installed before, so nested scopes unwind correctly as long as they end in
  // reverse order.
  ~installed_binding_objects() { sync::SetBindingObjectFactory(previous_); }
  installed_binding_objects(const installed_binding_objects&) = delete;
  installed_binding_objects& operator=(const installed_binding_objects&) = delete;

 private:
  sync::binding_object_factory previous_;
};

// Private hives, the task object factory installed, and at the end no live COM object and no task
// memory left over.
class run_logger_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The baseline is taken before the test makes anything, so blocks that were already live,
    // whoever holds them, are not charged to this test.
    task_blocks_ = win::com::live_task_blocks();
    task = boost::make_shared<fake_binding>();
    ATL::CComObject<recording_host>* made = nullptr;
    ASSERT_EQ(ATL::CComObject<recording_host>::CreateInstance(&made), S_OK);
    // The smart pointer adds the first reference to an object created with a count of 0, so
    // nothing has to be released here.
    host = made;
    set_task_log_mode(1);  // the default, whatever an earlier test left in the value's cache
  }
  void TearDown() override {
    // The recording host is a COM object as well and would be counted below, so it has to go
    // first. Loggers local to a test are already destroyed by then.
    host.Release();
    // An ATL object raises the module's lock count for as long as it lives. The check is against 0
    // and not against a baseline, so an object left over from an earlier test fails here too.
    EXPECT_EQ(ATL::_pAtlModule->GetLockCount(), 0) << "a COM object is still alive";
    EXPECT_EQ(win::com::live_task_blocks(), task_blocks_) << "task memory leaked";
  }

  // The log mode setting, as the user's registry holds it; the cached value is dropped.
  static void set_task_log_mode(DWORD mode) { ASSERT_TRUE(ModuleSettings().Sync.TaskLogMode.WriteValue(mode)); }

  // The cast holds because SetUp() puts nothing but a recording_host into the pointer. The
  // reference is good until TearDown() releases the host, and so are the events reached through
  // it.
  recording_host& heard() { return *static_cast<recording_host*>(host.p); }

  // Declared first so that the environment points to the private hives before the other members
  // are built and before SetUp() writes a setting. It is also destroyed last, when nothing of the
  // test needs the hives.
  private_hives hives_;
  binding_object_maker maker;
  // Has to follow the maker, to which it keeps a reference, so that it is destroyed before it.
  installed_binding_objects objects_{maker};
  boost::shared_ptr<fake_binding> task;
  ATL::CComPtr<ISyncManagerCallback> host;

 private:
  long task_blocks_ = 0;
};

}  // namespace run_logger_test
