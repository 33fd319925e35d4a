// The sync task object: loading, creating and removing task rows, taking a task out of service,
// its worker, its cached children, its item-state slots, its write-through settings, its reports
// to the host and its run control (state, start, stop, pause, blocked files, restore runs).
#include "syncmanager/engine/binding_impl.h"

#include <ctime>
#include <string>
#include <type_traits>

#include <boost/chrono/duration.hpp>
#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>
#include <boost/thread/mutex.hpp>

#include "client/vfs/entry_points.h"

#include "syncmanager/db/default_rule_matrix.h"
#include "syncmanager/engine/binding_worker.h"
#include "syncmanager/engine/engine_clock.h"
#include "syncmanager/engine/filter_impl.h"
#include "syncmanager/engine/item_state_impl.h"
#include "syncmanager/engine/rules_impl.h"
#include "syncmanager/engine/schedule_impl.h"
#include "syncmanager/engine/store_support.h"
#include "syncmanager/engine/task.h"
#include "syncmanager/engine/ui_feedback.h"
#include "syncmanager/shared/volume_paths.h"
#include "utils/filesystem/filesystem.h"
#include "utils/thread_end.h"

namespace quillmere::sync {

namespace {

using row = sync_db::record_bindings;
using lock_guard = boost::recursive_mutex::scoped_lock;

// `stored_folders`: the folder texts as a load finds them, with the cloud root's stored name.
binding_row read_row(row& record, bool stored_folders) {
  // Only rows found by a load hold the stored root name; create_binding passes false because it
  // has just written both folders as empty texts itself, so no name has to be looked up.
  auto folder = [&](const std::string& text) {
    return utils::filesystem::utf8_to_path(stored_folders ? decode_root_name(text) : text);
  };
  binding_row values;
  values.rid = record.rid.get();
  values.enabled = record.enabled.get();
  values.type = record.type.get();
  values.flags = record.flags.get();
  values.mode = record.mode.get();
  values.src_path = folder(record.src_path.get());
  values.dst_path = folder(record.dst_path.get());
  values.item_name = utils::filesystem::utf8_to_path(record.item_name.get());
  values.last_sync_time = record.last_sync_time.get();
  values.last_sync_result = record.last_sync_result.get();
  values.last_sync_log_id = record.last_sync_log_id.get();
  values.last_sync_transferred_bytes_src = record.last_sync_transferred_bytes_src.get();
  values.last_sync_transferred_bytes_dst = record.last_sync_transferred_bytes_dst.get();
  values.prev_errors_count = record.prev_errors_count.get();
  values.sym_tasks_count = record.sym_tasks_count.get();
  values.email_notification = record.email_notification.get();
  values.email_notification_flags = record.email_notification_flags.get();
  values.email_notification_cc = record.email_notification_cc.get();
  values.device_id = record.device_id.get();
  values.custom_name = record.custom_name.get();
  values.hidden = record.hidden.get();
  values.permanent_full_sync = record.permanent_full_sync.get();
  values.errors_severity = record.errors_severity.get();
  values.last_stop_sync_reason = record.last_stop_sync_reason.get();
  values.enable_upload_cache_max = record.enable_upload_cache_max.get();
  values.upload_cache_max = record.upload_cache_max.get();
  return values;
}

// A type outside 1 to 7 has no defaults; its cells without rows then do nothing.
const rule_matrix& defaults_of(int type) {
  // Static because a reference is handed out: the empty matrix has to outlive the call.
  // defaults_of never returns null, while default_rule_matrix gives a null pointer for a type it
  // does not know.
  static const rule_matrix nothing{};
  const rule_matrix* matrix = default_rule_matrix(type);
  return matrix ? *matrix : nothing;
}

// Stands at the start of a stored folder in place of the name the account's root has now. If the
// root is called "Drive", "Drive\Docs" is stored as "Quillmere\Docs" and read back under whatever
// name the root has at that time. Changing this text would leave the rows already written
// undecoded.
constexpr const char stored_root_name[] = "Quillmere";
constexpr std::size_t stored_root_name_length = sizeof(stored_root_name) - 1;

// Created on first use, so it also works for a caller that runs while other static objects are
// still being initialized.
boost::mutex& root_name_mutex() {
  static boost::mutex mutex;
  return mutex;
}

// Read or assign the returned reference only with root_name_mutex() held; the function itself
// takes no lock.
root_name_source& installed_root_name_source() {
  static root_name_source source;
  return source;
}

// An installed source wins over the account's information. The result is empty when the name
// cannot be had, and both encode_root_name and decode_root_name then leave the text as it is.
std::string current_root_name() {
  root_name_source source;
  {
    // Held only for the copy. The source is called after the lock is gone, because the mutex is
    // not recursive and a source that calls set_root_name_source would otherwise block itself.
    boost::mutex::scoped_lock lock(root_name_mutex());
    source = installed_root_name_source();
  }
  if (source) return source();
  auto info = vfs::quillmere()->get_user_info();
  return info ? info->drive_name : std::string();
}

// A drive or UNC folder as it is compared and stored: a drive path in volume form, so the task
// follows its volume to another letter; whatever cannot be converted stays as given.
win::path volume_form(const win::path& path) {
  if (!utils::filesystem::is_local_path(path)) return path;
  try {
    return utils::filesystem::path_to_volume_path(path);
  } catch (const std::exception&) {
    return path;
  }
}

// Gives the query builder 64-bit numbers as long long, whichever type std::int64_t names on the
// platform; other values pass unchanged. The choice is made at compile time, so each T gets its
// own return type.
template <class T>
auto column_value(const T& value) {
  if constexpr (std::is_same_v<T, std::int64_t>) {
    return static_cast<long long>(value);
  } else {
    return value;
  }
}

}  // namespace

// Replaces only a leading root name. With the root called "Drive", "Drive\Docs" loses its first 5
// characters and becomes "Quillmere\Docs", while "C:\Docs" comes back as given.
std::string encode_root_name(const std::string& text) {
  const std::string name = current_root_name();
  if (name.empty() || text.compare(0, name.size(), name) != 0) return text;
  return stored_root_name + text.substr(name.size());
}

// Asks for the name only for a text that carries the stored name: a task list must load while
// the account's information cannot be had, as long as no task's folder needs it.
std::string decode_root_name(const std::string& text) {
  // Comparing from position 0 is valid for an empty or short text too: the length is cut to what
  // is there, the comparison fails and the text is returned.
  if (text.compare(0, stored_root_name_length, stored_root_name) != 0) return text;
  const std::string name = current_root_name();
  // With no name to put in, the text keeps its stored form, so a later write of the same folder
  // would not damage the row.
  if (name.empty()) return text;
  return name + text.substr(stored_root_name_length);
}

// Returns the source that was installed before, so that a caller can put it back. An empty source
// makes current_root_name ask for the account's information again.
root_name_source set_root_name_source(root_name_source source) {
  boost::mutex::scoped_lock lock(root_name_mutex());
  root_name_source previous = installed_root_name_source();
  installed_root_name_source() = std::move(source);
  return previous;
}

binding::~binding() = default;
binding_base::~binding_base() = default;
ui_feedback::~ui_feedback() = default;

// Builds one task object for each row and starts no worker; that takes a later start_worker on the
// task. The container lock is held for the whole walk, including the root name lookups in
// read_row, so a root name source must not wait for a thread that needs this lock.
std::list<boost::shared_ptr<binding>> binding_impl::load_bindings(container_ptr container, feedback_ptr feedback) {
  if (!container || !container->db) throw runtime_exception("binding_impl::load_bindings(): Invalid argument");
  lock_guard db_lock(container->mutex);
  std::list<boost::shared_ptr<binding>> tasks;
  for (auto it = container->db->bindings.begin(); it != container->db->bindings.end(); ++it) {
    tasks.push_back(boost::shared_ptr<binding>(new binding_impl(container, read_row(*it, true), feedback)));
  }
  return tasks;
}

// Inserts the row, reads it back, builds the task from it and writes its rules, all in one
// transaction, so a failure at any step leaves neither a task without rules nor rules without a
// task. The new task has no worker yet.
boost::shared_ptr<binding> binding_impl::create_binding(int type, container_ptr container, feedback_ptr feedback) {
  if (!container || !container->db) throw runtime_exception("binding_impl::create_binding(): Invalid argument");
  lock_guard db_lock(container->mutex);
  boost::shared_ptr<binding> task;
  container->db->in_transaction([&] {
    row record;
    record.enabled.set(true);
    record.type.set(type);
    record.flags.set(0);
    record.mode.set(0);
    record.src_path.set(std::string());
    record.dst_path.set(std::string());
    // One day of 86400 seconds before now: at 1700000000 the column gets 1699913600.
    record.last_sync_time.set(static_cast<long long>(std::time(nullptr)) - 86400);
    record.last_sync_result.set(0);
    record.last_sync_log_id.set(std::string());
    record.sym_tasks_count.set(4);
    record.email_notification.set(false);
    record.email_notification_flags.set(2);
    record.email_notification_cc.set(std::string());
    record.device_id.set(std::string());
    record.custom_name.set(std::string());
    record.last_sync_transferred_bytes_src.set(0);
    record.last_sync_transferred_bytes_dst.set(0);
    record.prev_errors_count.set(0);
    record.last_stop_sync_reason.set(0);
    record.enable_upload_cache_max.set(false);
    record.upload_cache_max.set(0);
    container->db->bindings.insert(record);
    // Asked directly after the insert and under the same lock, before the rules are written, so
    // that the rid is the one of the task row.
    const std::int64_t rid = store::last_insert_rid(*container->db);
    // The row is read back instead of reusing the record: item_name, hidden, permanent_full_sync
    // and errors_severity are not set above, and the task must hold what the table holds for them.
    auto result = container->db->bindings.select(store::where(store::equal<row, row::field_rid>(rid)));
    auto it = result.begin();
    task.reset(new binding_impl(container, read_row(*it, false), feedback));
    auto matrix = rules_impl::create_rules(container, task);
    const rule_matrix* defaults = default_rule_matrix(type);
    // Leaves the lambda, not the function: a type without defaults still gets its row and its
    // task, only without the 7 by 7 default actions.
    if (!defaults) return;
    for (int src = 0; src < 7; ++src) {
      for (int dst = 0; dst < 7; ++dst) matrix->set_action(src, dst, (*defaults)[src][dst]);
    }
  });
  return task;
}

// Deletes the rows that belong to the task before the task's own row, in one transaction, so a
// failure part way leaves the task complete. Only rows go: the task object and its worker are not
// touched here.
void binding_impl::remove_binding(container_ptr container, boost::shared_ptr<binding> task) {
  constexpr const char* invalid = "binding_impl::remove_binding(): Invalid argument";
  // The cast also fails for a null pointer, so an empty task and another implementation of binding
  // are refused with the same error.
  if (!boost::dynamic_pointer_cast<binding_impl>(task)) throw runtime_exception(invalid);
  const std::int64_t rid = store::task_rid(container, task, invalid);
  lock_guard db_lock(container->mutex);
  container->db->in_transaction([&] {
    filter_impl::remove_filters(container, task);
    schedule_impl::remove_schedules(container, task);
    rules_impl::remove_rules(container, task);
    item_state_impl::remove_item_states(container, task);
    container->db->execute(store::q::make_query_delete(store::q::make_table_name_node<row>(),
                                                       store::where(store::equal<row, row::field_rid>(rid))));
  });
}

// Copies the row and nothing more. self() would throw here, since no shared pointer owns the task
// before the constructor has returned; the worker and the cached children are therefore made
// later, on demand.
binding_impl::binding_impl(container_ptr container, const binding_row& row, feedback_ptr feedback)
    : container_(std::move(container)), feedback_(std::move(feedback)), row_(row) {}

binding_impl::~binding_impl() {
  try {
    // An exception leaving a destructor would end the process, so a failing stop is swallowed.
    // stop_worker is used directly, not release, because release reports to the host through
    // self(), which no longer works at this point.
    stop_worker(true, false, false, 0);
  } catch (...) {
  }
  // A replacer that finds the task gone ends at once; the one that let go of the task last is the
  // thread running this destructor and cannot wait for itself.
  for (auto& replacer : worker_replacers_) utils::finish_thread(replacer);
}

boost::shared_ptr<binding_impl> binding_impl::self() {
  // Throws boost::bad_weak_ptr while no shared pointer owns the task.
  return boost::static_pointer_cast<binding_impl>(shared_from_this());
}

// The returned copy keeps the worker object alive for the caller even if another thread resets
// worker_ right after. It may be empty, and it may already be stopped by the time it is used.
boost::shared_ptr<binding_worker> binding_impl::current_worker() {
  lock_guard lock(data_lock_);
  return worker_;
}

// ---- service, worker and reports -------------------------------------------------------------

template <class Work>
void binding_impl::out_of_service(bool force, bool alternate_state, Work&& work) {
  // Outside the try on purpose: if stopping the worker throws, the use count was not raised, and a
  // release would take away a count that belongs to someone else.
  acquire(force, alternate_state);
  try {
    work();
  } catch (...) {
    // What made the work fail is the caller's news, not a failure to give the task back.
    try {
      release();
    } catch (...) {
    }
    throw;
  }
  // On the normal path a failure to start the new worker does reach the caller, although the work
  // itself is already done.
  release();
}

// Only the first holder stops the worker, later ones just count. If two threads change settings at
// once, the count goes 0, 1, 2, 1, 0, with one stop at the beginning and one start at the end. The
// count is raised after the stop, so a stop that throws leaves it unchanged.
void binding_impl::acquire(bool force, bool alternate_state) {
  lock_guard lock(worker_lock_);
  if (use_count_ == 0) stop_worker(force, false, alternate_state, 0);
  ++use_count_;
}

void binding_impl::release() {
  lock_guard lock(worker_lock_);
  // Holders other than the last leave the task without a worker, because someone else is still
  // changing it.
  if (--use_count_ != 0) return;
  // The worker is started before the host is told, so the state sent with the event is that of the
  // new worker, or of none if the task is now disabled or retired.
  start_worker({});
  notify(ui_feedback::event_state_changed, {});
}

// Creates the worker from the mode and type the task has at this moment, so both must be set
// before the call. May end without a worker and without an error; a caller that needs one has to
// ask current_worker afterwards.
void binding_impl::start_worker(boost::shared_ptr<activate_extra_parameters> parameters) {
  lock_guard lock(worker_lock_);
  // At most one worker belongs to a task: one still in place is stopped and dropped first.
  if (current_worker()) stop_worker(false, false, false, 0);
  if (retired_ || !get_enabled()) return;
  // Locks are taken in the order worker lock, data lock, container lock throughout. Taking them
  // the other way round in a new method could block two threads on each other.
  lock_guard data(data_lock_);
  // The worker gets a weak pointer. A strong one would make task and worker keep each other alive,
  // and the task's destructor, which stops the worker, would never run.
  boost::weak_ptr<binding> task = self();
  worker_ = create_binding_worker(row_.mode, row_.type, task, std::move(parameters));
}

// Takes the task out of use for good: once retired_ is set start_worker returns early, and no
// method here clears it. Stop and flag share one hold of the worker lock, so no other thread can
// start a worker in between.
void binding_impl::retire(bool force) {
  lock_guard lock(worker_lock_);
  stop_worker(force, false, false, 0);
  retired_ = true;
}

// With keep_worker the worker is stopped but stays in place; otherwise it is dropped afterwards.
// Does nothing when there is no worker, so it can be called repeatedly.
void binding_impl::stop_worker(bool force, bool keep_worker, bool alternate_state, int reason) {
  lock_guard lock(worker_lock_);
  auto worker = current_worker();
  if (!worker) return;
  // The data lock must not be held here. A run that is ending records its results through setters
  // that take that lock, and would wait for this thread while this thread waits for the run.
  worker->stop(force, keep_worker, alternate_state, reason);
  if (keep_worker) return;
  lock_guard data(data_lock_);
  worker_.reset();
}

// Translates the worker's state into the numbers the host is given. Without a worker the answer is
// 1 for an enabled task and 0 for a disabled one.
int binding_impl::get_sync_state() {
  auto worker = current_worker();
  const int idle_state = get_enabled() ? 1 : 0;
  if (!worker) return idle_state;
  switch (worker->get_state()) {
    case binding_worker::state_idle: {
      // An idle worker shows how its last run went: result 2 or 3 gives 6, result 4 or 6 gives 7,
      // and other results, 0 and 5 for example, give the plain idle state.
      const int result = get_last_sync_result();
      if (result == 2 || result == 3) return 6;
      if (result == 4 || result == 6) return 7;
      return idle_state;
    }
    case binding_worker::state_starting:
    case binding_worker::state_running:
    case binding_worker::state_stopping:
      return worker->get_state();
    case binding_worker::state_stopping_to_resume:
      return 4;
    case binding_worker::state_paused:
      return 8;
    case binding_worker::state_waiting_for_user:
      return 9;
    case binding_worker::state_stop_requested:
      return 10;
    case binding_worker::state_waiting_for_connection:
      return 11;
    case binding_worker::state_waiting_for_maintenance:
      return 12;
    case binding_worker::state_waiting_for_connections:
      return 13;
    case binding_worker::state_waiting_for_folder:
      return 14;
    default:
      return idle_state;
  }
}

void binding_impl::notify(int event, boost::shared_ptr<task> item_task) { notify(event, std::move(item_task), std::wstring()); }

void binding_impl::notify(int event, boost::shared_ptr<task> item_task, const std::wstring& text) {
  // A task may be built without feedback; reports are then dropped silently, and the logger and
  // the interaction handler come back as empty pointers.
  if (!feedback_) return;
  auto task = self();
  feedback_->notify(event, get_sync_state(), task, std::move(item_task), text);
}

boost::shared_ptr<logger> binding_impl::create_logger() {
  if (!feedback_) return {};
  return feedback_->create_logger(self());
}

boost::shared_ptr<user_interaction_handler> binding_impl::get_user_interaction_handler() {
  if (!feedback_) return {};
  return feedback_->get_user_interaction_handler(self());
}

binding_impl::feedback_ptr binding_impl::get_ui_feedback() { return feedback_; }

// ---- children ----------------------------------------------------------------------------------

boost::shared_ptr<filter_list> binding_impl::load_filters() {
  return boost::make_shared<filter_list>(filter_impl::load_filters(container_, self()));
}

// Loads on first use and returns a copy of the list, which the caller can walk without a lock
// while filters are added or removed. The filter objects themselves are shared with the cache.
filter_list binding_impl::get_filters() {
  lock_guard data(data_lock_);
  if (!filters_) filters_ = load_filters();
  return *filters_;
}

void binding_impl::get_filters(filter_list& filters) {
  filters.clear();
  for (const auto& item : get_filters()) filters.push_back(item);
}

boost::shared_ptr<filter> binding_impl::create_filter() {
  boost::shared_ptr<filter> created;
  out_of_service(false, false, [&] {
    lock_guard data(data_lock_);
    lock_guard db_lock(container_->mutex);
    // The list must be loaded before the new row is inserted. Loaded afterwards it would already
    // contain the new filter, and push_back would add it a second time.
    if (!filters_) filters_ = load_filters();
    created = filter_impl::create_filter(container_, self());
    filters_->push_back(created);
  });
  return created;
}

void binding_impl::remove_filter(boost::shared_ptr<filter> filter) {
  out_of_service(false, false, [&] {
    lock_guard data(data_lock_);
    lock_guard db_lock(container_->mutex);
    if (!filters_) filters_ = load_filters();
    // The row goes first: if the delete throws, the cached list still has the filter, in step with
    // the table.
    filter_impl::remove_filter(container_, filter);
    filters_->remove(filter);
  });
}

boost::shared_ptr<schedule_list> binding_impl::load_schedules() {
  return boost::make_shared<schedule_list>(schedule_impl::load_schedules(container_, self()));
}

// Cached and copied in the same way as the filters.
schedule_list binding_impl::get_schedules() {
  lock_guard data(data_lock_);
  if (!schedules_) schedules_ = load_schedules();
  return *schedules_;
}

void binding_impl::get_schedules(schedule_list& schedules) { schedules = get_schedules(); }

boost::shared_ptr<schedule> binding_impl::create_schedule() {
  boost::shared_ptr<schedule> created;
  out_of_service(false, false, [&] {
    lock_guard data(data_lock_);
    lock_guard db_lock(container_->mutex);
    // Loaded before the insert for the same reason as in create_filter: the new schedule must
    // appear once.
    if (!schedules_) schedules_ = load_schedules();
    created = schedule_impl::create_schedule(container_, self());
    schedules_->push_back(created);
  });
  return created;
}

void binding_impl::remove_schedule(boost::shared_ptr<schedule> schedule) {
  out_of_service(false, false, [&] {
    lock_guard data(data_lock_);
    lock_guard db_lock(container_->mutex);
    if (!schedules_) schedules_ = load_schedules();
    schedule_impl::remove_schedule(container_, schedule);
    schedules_->remove(schedule);
  });
}

// Loads the matrix once and then returns the same shared object each time, so a change made
// through it is seen by other holders. The defaults of the current type are passed along for cells
// without a row.
boost::shared_ptr<rules> binding_impl::get_rules() {
  lock_guard data(data_lock_);
  if (!rules_) rules_ = rules_impl::load_rules(container_, self(), defaults_of(row_.type));
  return rules_;
}

void binding_impl::get_rules(boost::shared_ptr<rules>& rules) { rules = get_rules(); }

// Item states are not cached in the task, unlike filters, schedules and rules: each call goes to
// item_state_impl, and no data lock is taken here.
item_state_list binding_impl::load_item_states(const win::path& folder) {
  return item_state_impl::load_item_states(container_, self(), folder);
}

void binding_impl::load_item_states(const win::path& folder, item_state_list& states) {
  states.clear();
  for (const auto& state : load_item_states(folder)) states.push_back(state);
}

boost::shared_ptr<item_state> binding_impl::create_item_state(const win::path& path, std::int64_t src_date,
                                                              std::int64_t src_size, std::int64_t dst_date,
                                                              std::int64_t dst_size) {
  return item_state_impl::create_item_state(container_, self(), path, src_date, src_size, dst_date, dst_size);
}

void binding_impl::record_new_item_state(const win::path& path, std::int64_t src_date, std::int64_t src_size,
                                         std::int64_t dst_date, std::int64_t dst_size) {
  item_state_impl::record_new_item_state(container_, self(), path, src_date, src_size, dst_date, dst_size);
}

boost::shared_ptr<item_state> binding_impl::create_item_state(const win::path& path) {
  return item_state_impl::create_item_state(container_, self(), path);
}

void binding_impl::remove_item_state(boost::shared_ptr<item_state> state) {
  item_state_impl::remove_item_state(container_, self(), std::move(state), true);
}

void binding_impl::remove_item_state(const win::path& path) {
  item_state_impl::remove_item_states(container_, self(), path);
}

// ---- values of the row ---------------------------------------------------------------------------

std::int64_t binding_impl::get_rid() { return row_.rid; }

// Needs no lock: the rid is set by the constructor and no method changes it.
std::string binding_impl::get_id() { return std::to_string(row_.rid); }

// Returns a copy made under the data lock, so a text cannot be changed by a setter on another
// thread while it is being read.
#define QM_BINDING_GETTER(type, name, member) \
  type binding_impl::name() {                 \
    lock_guard data(data_lock_);              \
    return row_.member;                       \
  }

QM_BINDING_GETTER(bool, get_enabled, enabled)
QM_BINDING_GETTER(int, get_type, type)
QM_BINDING_GETTER(int, get_flags, flags)
QM_BINDING_GETTER(int, get_mode, mode)
QM_BINDING_GETTER(int, get_last_sync_result, last_sync_result)
QM_BINDING_GETTER(std::string, get_last_sync_log_id, last_sync_log_id)
QM_BINDING_GETTER(std::int64_t, get_last_sync_time, last_sync_time)
QM_BINDING_GETTER(std::int64_t, get_last_sync_transferred_bytes_src, last_sync_transferred_bytes_src)
QM_BINDING_GETTER(std::int64_t, get_last_sync_transferred_bytes_dst, last_sync_transferred_bytes_dst)
QM_BINDING_GETTER(int, get_prev_errors_count, prev_errors_count)
QM_BINDING_GETTER(int, get_last_stop_sync_reason, last_stop_sync_reason)
QM_BINDING_GETTER(int, get_sym_tasks_count, sym_tasks_count)
QM_BINDING_GETTER(bool, get_use_email_notification, email_notification)
QM_BINDING_GETTER(int, get_email_notification_flags, email_notification_flags)
QM_BINDING_GETTER(std::string, get_email_notification_cc, email_notification_cc)
QM_BINDING_GETTER(std::string, get_device_id, device_id)
QM_BINDING_GETTER(std::string, get_custom_name, custom_name)
QM_BINDING_GETTER(bool, get_hidden, hidden)
QM_BINDING_GETTER(std::int64_t, get_permanent_full_sync_rate, permanent_full_sync)
QM_BINDING_GETTER(int, get_errors_severity, errors_severity)
QM_BINDING_GETTER(bool, get_upload_cache_enabled, enable_upload_cache_max)
QM_BINDING_GETTER(std::int64_t, get_upload_cache_max_size, upload_cache_max)
QM_BINDING_GETTER(win::path, get_item_name, item_name)

#undef QM_BINDING_GETTER

// A question of the running sync goes to the worker, which shows the waiting state and waits for the
// answer; the data lock is not held meanwhile, so the worker may call back into the task.
bool binding_impl::wait_for_interaction(int kind, const std::wstring& relative_path, int timeout) {
  auto worker = current_worker();
  // Without a worker nobody can be asked, and the answer is false at once.
  return worker ? worker->ask_user(kind, relative_path, timeout) : false;
}

// ---- settings ------------------------------------------------------------------------------------

template <class F, class T>
void binding_impl::write_column(const T& value) {
  namespace q = store::q;
  // F selects the column and the rid selects the single row. Takes no lock itself: the caller must
  // hold the container lock.
  container_->db->execute(q::make_query_update(q::make_table_name_node<row>(),
                                               q::make_set(store::column<row, F>(), q::make_value(column_value(value))),
                                               store::where(store::equal<row, row::field_rid>(get_rid()))));
}

// Writes the row and only then the member, so if the write throws both keep the old value. A value
// equal to the present one causes no write.
template <class F, class T>
void binding_impl::write_through(T& member, const T& value) {
  lock_guard data(data_lock_);
  lock_guard db_lock(container_->mutex);
  if (member == value) return;
  write_column<F>(value);
  member = value;
}

// The reverse order of write_through. If the member is 0 and writing 2 throws, the exception
// reaches the caller but the getter answers 2 from then on.
template <class F, class T>
void binding_impl::write_memory_first(T& member, const T& value) {
  lock_guard data(data_lock_);
  lock_guard db_lock(container_->mutex);
  if (member == value) return;
  member = value;
  write_column<F>(value);
}

// Common path of the three location setters: a real change drops the task's item states and writes
// the new text in one transaction, with the worker stopped meanwhile.
template <class F>
void binding_impl::change_path(win::path& member, const win::path& value, bool folder) {
  out_of_service(false, false, [&] {
    lock_guard data(data_lock_);
    lock_guard db_lock(container_->mutex);
    // The member holds folders in volume form, so the new value is converted before the
    // comparison. Setting the same drive folder again is then recognized as no change and the item
    // states survive.
    const win::path stored = folder ? volume_form(value) : value;
    if (stored == member) return;
    container_->db->in_transaction([&] {
      // The states describe items at the old location. They go in the same transaction as the
      // path, so that neither a new path with old states nor an old path without states can
      // remain.
      item_state_impl::remove_item_states(container_, self());
      const std::string text = utils::filesystem::path_to_utf8(stored);
      // Only the row gets the stored root name; the member keeps the folder with the root's
      // current name. An item name is not a folder and is written as it is.
      write_column<F>(folder ? encode_root_name(text) : text);
    });
    // Reached only after the transaction has succeeded, so memory never runs ahead of the row.
    member = stored;
  });
}

// The reverse of volume_form: a volume path is turned into a normal path at each call, so a drive
// letter that has changed since the folder was set is followed. Other paths are returned as they
// are.
win::path binding_impl::read_folder(const win::path& member) {
  lock_guard data(data_lock_);
  if (!utils::filesystem::is_volume_path(member)) return member;
  return utils::filesystem::volume_path_to_path(member);
}

win::path binding_impl::get_src_path() { return read_folder(row_.src_path); }
win::path binding_impl::get_dst_path() { return read_folder(row_.dst_path); }

void binding_impl::set_src_path(const win::path& path) { change_path<row::field_src_path>(row_.src_path, path, true); }
void binding_impl::set_dst_path(const win::path& path) { change_path<row::field_dst_path>(row_.dst_path, path, true); }
void binding_impl::set_item_name(const win::path& name) { change_path<row::field_item_name>(row_.item_name, name, false); }

void binding_impl::set_enabled(bool value, bool restart_worker) {
  // Writes the column and leaves the worker alone. pause relies on this, because a restart would
  // end the very run it wants to keep.
  if (!restart_worker) return write_through<row::field_enabled>(row_.enabled, value);
  // The new value is in place before release calls start_worker, which reads it: enabling ends
  // with a worker, disabling without one.
  out_of_service(false, true, [&] { write_through<row::field_enabled>(row_.enabled, value); });
}

// Every real change of type replaces all rules, custom ones included, by the new type's defaults.
// Rules and type change together or not at all: a matrix of neither type would run the wrong
// actions on every item.
void binding_impl::set_type(int type) {
  // Checked before the worker is stopped, so a refused type does not disturb a run.
  const rule_matrix* defaults = default_rule_matrix(type);
  if (!defaults) throw runtime_exception("binding_impl::set_type(): Invalid argument");
  out_of_service(false, false, [&] {
    lock_guard data(data_lock_);
    // Setting the present type again must not overwrite the custom rules.
    if (type == row_.type) return;
    // get_rules takes the data lock a second time, which works only because the lock is recursive.
    auto matrix = boost::static_pointer_cast<rules_impl>(get_rules());
    // Held until the transaction is over, so a thread that takes the matrix's own lock cannot find
    // some cells of the old type and some of the new.
    lock_guard matrix_lock(matrix->mutex());
    lock_guard db_lock(container_->mutex);
    try {
      container_->db->in_transaction([&] {
        for (int src = 0; src < 7; ++src) {
          for (int dst = 0; dst < 7; ++dst) matrix->set_action(src, dst, (*defaults)[src][dst]);
        }
        write_column<row::field_type>(type);
      });
    } catch (...) {
      // The cached matrix may hold cells whose rows were rolled back; the next use reads the rows.
      rules_.reset();
      throw;
    }
    // Set last, after the commit; on failure the task keeps its old type in memory as well as in
    // the row.
    row_.type = type;
  });
}

// Settings a host changes: each change takes effect through a fresh worker.
#define QM_BINDING_SETTER(type, name, member, field)                               \
  void binding_impl::name(type value) {                                          \
    out_of_service(false, false, [&] { write_through<field>(row_.member, value); }); \
  }

// The comparison with the present value happens inside write_through, when the worker is already
// stopped, so setting an unchanged value also ends in a fresh worker.
QM_BINDING_SETTER(int, set_flags, flags, row::field_flags)
QM_BINDING_SETTER(int, set_mode, mode, row::field_mode)
QM_BINDING_SETTER(bool, set_use_email_notification, email_notification, row::field_email_notification)
QM_BINDING_SETTER(int, set_email_notification_flags, email_notification_flags, row::field_email_notification_flags)
QM_BINDING_SETTER(const std::string&, set_email_notification_cc, email_notification_cc, row::field_email_notification_cc)
QM_BINDING_SETTER(const std::string&, set_device_id, device_id, row::field_device_id)
QM_BINDING_SETTER(const std::string&, set_custom_name, custom_name, row::field_custom_name)
QM_BINDING_SETTER(bool, set_hidden, hidden, row::field_hidden)
QM_BINDING_SETTER(std::int64_t, set_permanent_full_sync_rate, permanent_full_sync, row::field_permanent_full_sync)
QM_BINDING_SETTER(int, set_errors_severity, errors_severity, row::field_errors_severity)
QM_BINDING_SETTER(bool, enable_upload_cache, enable_upload_cache_max, row::field_enable_upload_cache_max)
QM_BINDING_SETTER(std::int64_t, set_upload_cache_max_size, upload_cache_max, row::field_upload_cache_max)

#undef QM_BINDING_SETTER

// The count bounds the item tasks of later runs; a running sync is ended rather than refused.
void binding_impl::set_sym_tasks_count(int count) {
  // Unlike the setters above this one stops the worker with force, which is what ends the run.
  out_of_service(true, true, [&] { write_through<row::field_sym_tasks_count>(row_.sym_tasks_count, count); });
}

// A running sync records its results with these on its own thread: they leave the worker alone.
void binding_impl::set_last_sync_time(std::int64_t time) { write_through<row::field_last_sync_time>(row_.last_sync_time, time); }
void binding_impl::set_last_sync_log_id(const std::string& log_id) {
  write_through<row::field_last_sync_log_id>(row_.last_sync_log_id, log_id);
}
void binding_impl::set_last_sync_transferred_bytes_src(std::int64_t bytes) {
  write_through<row::field_last_sync_transferred_bytes_src>(row_.last_sync_transferred_bytes_src, bytes);
}
void binding_impl::set_last_sync_transferred_bytes_dst(std::int64_t bytes) {
  write_through<row::field_last_sync_transferred_bytes_dst>(row_.last_sync_transferred_bytes_dst, bytes);
}
void binding_impl::set_prev_errors_count(int count) {
  write_through<row::field_prev_errors_count>(row_.prev_errors_count, count);
}
// The run's host reads these two while the run ends, so memory holds the new value even when the
// row could not take it.
void binding_impl::set_last_sync_result(int result) {
  write_memory_first<row::field_last_sync_result>(row_.last_sync_result, result);
}
void binding_impl::set_last_stop_sync_reason(int reason) {
  write_memory_first<row::field_last_stop_sync_reason>(row_.last_stop_sync_reason, reason);
}

// ---- run control ---------------------------------------------------------------------------------
// Each operation works on a copy of the worker pointer taken under the data lock, so no task lock
// is held while the worker works and its run threads may call back into the task meanwhile.

std::int64_t binding_impl::get_next_occurence_time() {
  auto worker = current_worker();
  return worker ? worker->get_next_occurence_time() : 0;
}

std::int64_t binding_impl::get_next_stop_time() {
  auto worker = current_worker();
  // The worker demands this output argument; the task has no use for it and drops it.
  bool stop_delayed = false;
  return worker ? worker->get_next_stop_time(stop_delayed) : 0;
}

int binding_impl::get_sync_progress() {
  auto worker = current_worker();
  return worker ? worker->get_sync_progress() : 0;
}

void binding_impl::get_sync_progress_info(progress_block& block) {
  auto worker = current_worker();
  // Without a worker the caller's block is overwritten with an empty one, so numbers of an earlier
  // run do not linger in it. The folder overload does the same with its text.
  block = worker ? worker->get_sync_progress_info() : progress_block{};
}

void binding_impl::get_sync_progress_info(std::wstring& folder) {
  auto worker = current_worker();
  folder = worker ? worker->get_sync_progress_folder() : std::wstring();
}

task_list binding_impl::get_sync_tasks() {
  auto worker = current_worker();
  return worker ? worker->get_sync_tasks() : task_list();
}

// A disabled task has no worker and is not started; a run under way is left as it is.
void binding_impl::start_sync(bool full) {
  // The worker lock stays held through sync_all, so the worker cannot be stopped or replaced by
  // another thread between fetching the pointer and using it. The data lock is free meanwhile.
  lock_guard lock(worker_lock_);
  if (auto worker = current_worker()) worker->sync_all(full);
}

void binding_impl::stop_sync(bool no_wait, bool delayed, int reason) {
  lock_guard lock(worker_lock_);
  // Ends the run but keeps the worker in place, unlike stop_worker, which also drops it.
  if (auto worker = current_worker()) worker->stop_sync(no_wait, false, delayed, reason);
}

void binding_impl::pause(bool pause) {
  auto worker = current_worker();
  const int state = worker ? worker->get_state() : 0;
  switch (state) {
    case binding_worker::state_running:
    case binding_worker::state_paused:
    case binding_worker::state_waiting_for_user:
    case binding_worker::state_waiting_for_connection:
    case binding_worker::state_waiting_for_maintenance:
    case binding_worker::state_waiting_for_connections:
    case binding_worker::state_waiting_for_folder:
      // A run under way is paused in place: the worker stays, only the column follows.
      worker->pause(pause);
      try {
        // Sends 2 for a pause and 3 for a resume. A failed message is ignored, because the run has
        // already changed and the enabled column still has to follow.
        notify_event(pause ? 2 : 3);
      } catch (const std::exception&) {
      }
      // Written without a restart: the paused worker has to stay so that the run can go on from
      // where it is.
      set_enabled(!pause, false);
      return;
    default:
      break;
  }
  if (worker) worker->pause(pause);
  // Idle, pausing is disabling: out of service the old worker goes, and only an enabled task
  // gets a new one when it is given back.
  out_of_service(false, true, [&] { set_enabled(!pause, false); });
}

void binding_impl::do_user_interaction(bool answer) {
  if (auto worker = current_worker()) worker->do_user_interaction(answer ? 1 : 0);
}

void binding_impl::notify_event(int code) {
  if (auto worker = current_worker()) worker->notify_event(code);
}

void binding_impl::block_file(const win::path& path, int seconds) {
  auto worker = current_worker();
  // Without a worker there is no run to keep away from the file, and no block is recorded.
  if (!worker) return;
  {
    lock_guard data(data_lock_);
    // A repeated block keeps the first expiry.
    if (blocked_files_.find(path) == blocked_files_.end()) {
      // Keeps the moment of expiry, not the duration: 30 seconds at time 1000 gives 1030. Anything
      // below 1 second is kept as 0, a block that lasts until unblock_file.
      blocked_files_[path] = seconds < 1 ? 0 : current_time() + seconds;
    }
  }
  // Item tasks carry relative paths, so each is joined to the source folder and the item name
  // before it is compared; the path to block must therefore be given on the source side.
  const win::path root = get_src_path() / get_item_name();
  for (const auto& item_task : worker->get_sync_tasks()) {
    if (item_task && root / item_task->get_relative_path() == path) {
      // The block is recorded before the cancel, so is_file_blocked already answers true when the
      // item's task ends.
      item_task->cancel();
      break;
    }
  }
}

void binding_impl::unblock_file(const win::path& path) {
  lock_guard data(data_lock_);
  // Erasing a path that is not blocked does nothing.
  blocked_files_.erase(path);
}

bool binding_impl::is_file_blocked(const win::path& path) {
  lock_guard data(data_lock_);
  auto entry = blocked_files_.find(path);
  if (entry == blocked_files_.end()) return false;
  // Expired blocks are dropped when they are asked about, no timer is involved. A block until 1030
  // still holds at 1030 and is gone at 1031; an entry of 0 fails the first test and never expires.
  if (entry->second >= 1 && entry->second < current_time()) {
    blocked_files_.erase(entry);
    return false;
  }
  return true;
}

// The type is checked before the worker is touched: a refused restore leaves the task with its
// worker and its schedule running.
void binding_impl::start_reverse_backup(const win::path& restore_folder, std::int64_t range_start,
                                        std::int64_t range_end, bool use_versions) {
  // Held to the end, so that stopping the backup worker, switching the type and starting the
  // restore are one step for other threads. The lock is recursive, as stop_worker and start_worker
  // take it again.
  lock_guard lock(worker_lock_);
  {
    lock_guard data(data_lock_);
    if (row_.type != backup) throw runtime_exception("binding_impl::start_reverse_backup : Unexpected operation");
  }
  stop_worker(true, false, false, 0);
  auto parameters = boost::make_shared<activate_extra_parameters>();
  parameters->restore_folder = restore_folder.wstring();
  parameters->range_start = range_start;
  parameters->range_end = range_end;
  parameters->use_versions = use_versions;
  {
    lock_guard data(data_lock_);
    // Changed in memory only, because start_worker picks the worker by it. The row still says
    // backup, so a task loaded again after an interrupted restore is a backup.
    row_.type = restore;
  }
  boost::shared_ptr<binding_worker> worker;
  try {
    start_worker(parameters);
    worker = current_worker();
  } catch (...) {
    // No worker exists at this point, so this only puts the type back and starts no replacer
    // thread.
    reset_type_to_backup();
    throw;
  }
  // Without a worker (a disabled task) no run would ever end to give the type back.
  if (!worker) {
    reset_type_to_backup();
    return;
  }
  // The restore is started as a full sync right away instead of waiting for a schedule.
  worker->sync_all(true);
}

void binding_impl::commit_item_states() {
  // Takes the container lock alone, so a run thread can call this without waiting for a holder of
  // the worker lock.
  boost::recursive_mutex::scoped_lock db_lock(container_->mutex);
  container_->db->commit_batch();
}

void binding_impl::reset_type_to_backup() {
  lock_guard data(data_lock_);
  // Makes a second call, or a call for a task that is not restoring, harmless.
  if (row_.type != restore) return;
  row_.type = backup;
  if (!worker_) return;
  // The caller is the restore worker's run thread at the end of its run, and replacing a worker
  // waits for its run thread: another thread does it. Left in place, the restore worker would
  // restore again at the next start and never run the backup's schedule.
  boost::weak_ptr<binding> task = self();
  // Remembers which worker has to go without keeping it alive; the replacer compares it with the
  // worker it finds.
  boost::weak_ptr<binding_worker> finished = worker_;
  for (auto it = worker_replacers_.begin(); it != worker_replacers_.end();) {
    // Waiting for 0 milliseconds succeeds only for a thread that has already ended. Those are
    // removed, so the list does not grow with each restore; the others stay for the destructor to
    // finish.
    if (it->try_join_for(boost::chrono::milliseconds(0))) {
      it = worker_replacers_.erase(it);
    } else {
      ++it;
    }
  }
  // Captures a weak pointer so that a waiting replacer does not keep the task alive. The data lock
  // is still held here, which is fine because the new thread is not waited for.
  worker_replacers_.emplace_back([task, finished] {
    auto owner = task.lock();
    if (!owner) return;
    try {
      static_cast<binding_impl&>(*owner).replace_restore_worker(finished);
    } catch (...) {
      // Nothing waits for this thread's outcome; the task keeps whatever worker it has.
    }
  });
}

void binding_impl::replace_restore_worker(const boost::weak_ptr<binding_worker>& finished) {
  // Waits until start_reverse_backup has let go of the worker lock, should a short restore end
  // before that call returns.
  lock_guard lock(worker_lock_);
  auto worker = current_worker();
  // Between the end of the run and this point a setting may have brought a new worker, or the task
  // may have been disabled. Only the finished restore worker may be replaced, otherwise a fresh
  // run could be ended.
  if (!worker || worker != finished.lock()) return;
  stop_worker(true, false, false, 0);
  // Started without restore parameters and with the type already back to backup; a task that is
  // disabled or retired by now gets no worker.
  start_worker({});
}

}  // namespace quillmere::sync
