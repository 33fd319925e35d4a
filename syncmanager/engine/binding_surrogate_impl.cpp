// The restore run's task: reversed folders, the restore range appended to the filters on every
// call, refusals of what would change the real task's shape, and every other operation passed on.
#include "syncmanager/engine/binding_surrogate_impl.h"

#include <iterator>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include "syncmanager/db/sync_exceptions.h"
#include "syncmanager/engine/filter_impl.h"
#include "syncmanager/engine/ui_feedback.h"

namespace quillmere::sync {

namespace {

// Throws in place of returning, and the noreturn mark lets the refusing methods that have a return
// type end without a return statement. The name passed in becomes the start of the message, for
// example "create_schedule not implemented for binding_surrogate_impl".
[[noreturn]] void refuse(const char* operation) {
  throw runtime_exception(std::string(operation) + " not implemented for binding_surrogate_impl");
}

// Whether the restore folder ends in the item: a single-element name equal, element for element
// and in case, to the folder's last element.
bool ends_in_item(const win::path& restore_path, const win::path& item_name) {
  // An empty item name has zero elements and a nested one such as "a\b" has two, so neither counts
  // as a match. With item "Photos", the folder "F:\Out\Photos" matches, while "F:\Out" and
  // "F:\Out\photos" do not.
  if (restore_path.empty() || std::distance(item_name.begin(), item_name.end()) != 1) return false;
  return restore_path.filename() == item_name;
}

}  // namespace

// Copies the parameters and touches neither the task nor its folders, so a task that has already
// gone is noticed at the first call and not here. The reference is weak: a surrogate does not keep
// its task alive.
binding_surrogate_impl::binding_surrogate_impl(boost::weak_ptr<binding> task,
                                               const binding_impl::activate_extra_parameters& parameters)
    : task_(std::move(task)),
      restore_path_(parameters.restore_folder),
      range_from_(parameters.range_start),
      range_to_(parameters.range_end),
      use_versions_(parameters.use_versions) {}

// Gives nothing back to the task: a caller that acquired it through the surrogate has to pair that
// with its own release.
binding_surrogate_impl::~binding_surrogate_impl() = default;

// Turns the weak reference into a strong one for the length of one call. The forwarding methods
// use the result as a temporary, which lives to the end of the full expression, so the task cannot
// be destroyed while its method runs. Throws once the task has gone, so each forwarded call can
// fail this way.
boost::shared_ptr<binding> binding_surrogate_impl::real() {
  boost::shared_ptr<binding> task;
  {
    // The mutex covers the reading of the weak pointer and nothing more. It is free again before
    // the task is called, so a forwarded call that takes long does not hold up other threads using
    // the surrogate.
    boost::mutex::scoped_lock lock(mutex_);
    task = task_.lock();
  }
  if (!task) throw runtime_exception("Binding can not be locked for sync");
  return task;
}

// Reaches the operations that a run needs and that are called through binding_base, such as notify
// and the setters of results. A task of another class fails with the same exception and text as a
// task that has gone.
boost::shared_ptr<binding_base> binding_surrogate_impl::real_base() {
  auto task = boost::dynamic_pointer_cast<binding_base>(real());
  if (!task) throw runtime_exception("Binding can not be locked for sync");
  return task;
}

// ---- reversed folders ----------------------------------------------------------------------------

binding_surrogate_impl::reversed_folders binding_surrogate_impl::reverse() {
  // Take a task from "D:\Docs" to "E:\Bak" with item "Photos". With no restore folder, the run
  // copies Photos from E:\Bak to D:\Docs. With "F:\Out\Photos" it copies Photos from E:\Bak to
  // F:\Out, so the item lands exactly on the chosen folder. With "F:\Out" the source becomes
  // "E:\Bak\Photos", the destination F:\Out and the item name empty, so the content lands directly
  // in F:\Out.
  auto task = real();
  // Read once and used for both the choice of case and the result, so the two agree even if the
  // task's item name changes meanwhile.
  const win::path item_name = task->get_item_name();
  if (restore_path_.empty()) return {task->get_dst_path(), task->get_src_path(), item_name};
  // The item comes back as the restore folder itself.
  if (ends_in_item(restore_path_, item_name)) return {task->get_dst_path(), restore_path_.parent_path(), item_name};
  // The item's content comes back into the restore folder.
  return {task->get_dst_path() / item_name, restore_path_, win::path()};
}

// Nothing is cached: this getter and the two below work out all three values again from the real
// task's current folders, so the source, destination and item name must keep coming from the same
// case of reverse().
win::path binding_surrogate_impl::get_src_path() { return reverse().src; }
win::path binding_surrogate_impl::get_dst_path() { return reverse().dst; }
win::path binding_surrogate_impl::get_item_name() { return reverse().item_name; }

// ---- filters and logger --------------------------------------------------------------------------

filter_list binding_surrogate_impl::get_filters() {
  // The list is returned by value, so the filter appended below does not enter the real task's own
  // list.
  filter_list filters = real()->get_filters();
  // Two zeros, the defaults of the parameters, mean a restore without a range. One bound is enough
  // to add the filter: a range from 0 to 500 still gets one.
  if (range_from_ == 0 && range_to_ == 0) return filters;
  // Made afresh on every call and never stored: the range belongs to this restore only. Throws
  // boost::bad_weak_ptr when no shared pointer owns the surrogate.
  boost::weak_ptr<binding> self = shared_from_this();
  // The range filter goes after the task's own filters and names the surrogate, not the real task,
  // as its owner. That link is weak, so a filter that outlives the run does not keep the surrogate
  // alive. The versions flag changes the kind of filter and leaves the bounds as they are.
  filters.push_back(boost::make_shared<filter_impl>(
      nullptr, self, 0, true, false, use_versions_ ? filter::restore_range_versions : filter::restore_range,
      std::string(), range_from_, range_to_));
  return filters;
}

// Replaces what the caller's list held. The new list is complete before the assignment, so an
// exception on the way leaves the caller's list as it was.
void binding_surrogate_impl::get_filters(filter_list& filters) { filters = get_filters(); }

// The run's logger reads its task's folders and filters through the surrogate, while the run's
// events reach the host under the real task.
boost::shared_ptr<logger> binding_surrogate_impl::create_logger() {
  // The cast is needed because get_ui_feedback belongs to binding_impl. A task of another class is
  // treated like one without feedback.
  auto task = boost::dynamic_pointer_cast<binding_impl>(real());
  binding_impl::feedback_ptr feedback = task ? task->get_ui_feedback() : nullptr;
  // Without feedback the run gets an empty pointer and no exception, so the caller has to check
  // the result before using it.
  if (!feedback) return {};
  // Like the range filter, this needs a shared pointer that already owns the surrogate; otherwise
  // shared_from_this throws.
  return feedback->create_logger(shared_from_this());
}

// ---- refusals ------------------------------------------------------------------------------------

void binding_surrogate_impl::set_src_path(const win::path&) { refuse("set_src_path"); }
// The folders here are derived, so there is no value to store. Passing the write on would also hit
// the wrong side, since the surrogate's destination stems from the real task's source or from the
// restore folder.
void binding_surrogate_impl::set_dst_path(const win::path&) { refuse("set_dst_path"); }
void binding_surrogate_impl::set_item_name(const win::path&) { refuse("set_item_name"); }
boost::shared_ptr<schedule> binding_surrogate_impl::create_schedule() { refuse("create_schedule"); }
boost::shared_ptr<filter> binding_surrogate_impl::create_filter() { refuse("create_filter"); }
void binding_surrogate_impl::remove_filter(boost::shared_ptr<filter>) { refuse("create_filter"); }
// A surrogate already stands for a running restore, so a second one cannot be started through it;
// it has to be asked of the real task.
void binding_surrogate_impl::start_reverse_backup(const win::path&, std::int64_t, std::int64_t, bool) {
  refuse("start_reverse_backup");
}

// ---- passed on -----------------------------------------------------------------------------------

void binding_surrogate_impl::acquire(bool force, bool alternate_state) { real()->acquire(force, alternate_state); }
// The count of users is kept by the real task, so an acquire made through the surrogate may be
// matched by a release on either object.
void binding_surrogate_impl::release() { real()->release(); }
bool binding_surrogate_impl::get_enabled() { return real()->get_enabled(); }
// This setter and the others passed on below act on the real task itself, so a change made during
// a restore is not undone when the surrogate goes away.
void binding_surrogate_impl::set_enabled(bool value, bool restart_worker) { real()->set_enabled(value, restart_worker); }
int binding_surrogate_impl::get_type() { return real()->get_type(); }
void binding_surrogate_impl::set_type(int type) { real()->set_type(type); }
int binding_surrogate_impl::get_flags() { return real()->get_flags(); }
void binding_surrogate_impl::set_flags(int flags) { real()->set_flags(flags); }
// The mode is answered as the real task has it. Reversal is confined to the two folders and the
// item name, so code that reads the mode during a restore must take the direction from the
// folders.
int binding_surrogate_impl::get_mode() { return real()->get_mode(); }
void binding_surrogate_impl::set_mode(int mode) { real()->set_mode(mode); }
std::string binding_surrogate_impl::get_id() { return real()->get_id(); }
schedule_list binding_surrogate_impl::get_schedules() { return real()->get_schedules(); }
void binding_surrogate_impl::get_schedules(schedule_list& schedules) { real()->get_schedules(schedules); }
void binding_surrogate_impl::remove_schedule(boost::shared_ptr<schedule> schedule) {
  real()->remove_schedule(std::move(schedule));
}
boost::shared_ptr<rules> binding_surrogate_impl::get_rules() { return real()->get_rules(); }
void binding_surrogate_impl::get_rules(boost::shared_ptr<rules>& rules) { real()->get_rules(rules); }
item_state_list binding_surrogate_impl::load_item_states(const win::path& folder) {
  return real()->load_item_states(folder);
}
void binding_surrogate_impl::load_item_states(const win::path& folder, item_state_list& states) {
  real()->load_item_states(folder, states);
}
// The source and destination values go on in the order given. Unlike the folders they are not
// exchanged here, so the caller decides which side is which.
boost::shared_ptr<item_state> binding_surrogate_impl::create_item_state(const win::path& path, std::int64_t src_date,
                                                                        std::int64_t src_size, std::int64_t dst_date,
                                                                        std::int64_t dst_size) {
  return real()->create_item_state(path, src_date, src_size, dst_date, dst_size);
}
boost::shared_ptr<item_state> binding_surrogate_impl::create_item_state(const win::path& path) {
  return real()->create_item_state(path);
}
void binding_surrogate_impl::remove_item_state(boost::shared_ptr<item_state> state) {
  real()->remove_item_state(std::move(state));
}
void binding_surrogate_impl::remove_item_state(const win::path& path) { real()->remove_item_state(path); }
int binding_surrogate_impl::get_last_sync_result() { return real()->get_last_sync_result(); }
std::string binding_surrogate_impl::get_last_sync_log_id() { return real()->get_last_sync_log_id(); }
std::int64_t binding_surrogate_impl::get_last_sync_time() { return real()->get_last_sync_time(); }
std::int64_t binding_surrogate_impl::get_next_occurence_time() { return real()->get_next_occurence_time(); }
std::int64_t binding_surrogate_impl::get_next_stop_time() { return real()->get_next_stop_time(); }
std::int64_t binding_surrogate_impl::get_last_sync_transferred_bytes_src() {
  return real()->get_last_sync_transferred_bytes_src();
}
std::int64_t binding_surrogate_impl::get_last_sync_transferred_bytes_dst() {
  return real()->get_last_sync_transferred_bytes_dst();
}
void binding_surrogate_impl::set_prev_errors_count(int count) { real()->set_prev_errors_count(count); }
int binding_surrogate_impl::get_prev_errors_count() { return real()->get_prev_errors_count(); }
int binding_surrogate_impl::get_sync_state() { return real()->get_sync_state(); }
int binding_surrogate_impl::get_sync_progress() { return real()->get_sync_progress(); }
void binding_surrogate_impl::get_sync_progress_info(progress_block& block) { real()->get_sync_progress_info(block); }
void binding_surrogate_impl::get_sync_progress_info(std::wstring& folder) { real()->get_sync_progress_info(folder); }
task_list binding_surrogate_impl::get_sync_tasks() { return real()->get_sync_tasks(); }
void binding_surrogate_impl::start_sync(bool full) { real()->start_sync(full); }
// The restore's worker is held by the real task, so that is where a stop has to arrive.
void binding_surrogate_impl::stop_sync(bool no_wait, bool delayed, int reason) {
  real()->stop_sync(no_wait, delayed, reason);
}
int binding_surrogate_impl::get_last_stop_sync_reason() { return real()->get_last_stop_sync_reason(); }
void binding_surrogate_impl::set_last_stop_sync_reason(int reason) { real()->set_last_stop_sync_reason(reason); }
int binding_surrogate_impl::get_sym_tasks_count() { return real()->get_sym_tasks_count(); }
void binding_surrogate_impl::set_sym_tasks_count(int count) { real()->set_sym_tasks_count(count); }
bool binding_surrogate_impl::get_use_email_notification() { return real()->get_use_email_notification(); }
void binding_surrogate_impl::set_use_email_notification(bool value) { real()->set_use_email_notification(value); }
int binding_surrogate_impl::get_email_notification_flags() { return real()->get_email_notification_flags(); }
void binding_surrogate_impl::set_email_notification_flags(int flags) { real()->set_email_notification_flags(flags); }
std::string binding_surrogate_impl::get_email_notification_cc() { return real()->get_email_notification_cc(); }
void binding_surrogate_impl::set_email_notification_cc(const std::string& cc) { real()->set_email_notification_cc(cc); }
std::string binding_surrogate_impl::get_device_id() { return real()->get_device_id(); }
void binding_surrogate_impl::set_device_id(const std::string& device_id) { real()->set_device_id(device_id); }
// Blocked files are kept in the real task, so a block set through the surrogate is also seen by
// callers that ask the real task, and the other way round.
void binding_surrogate_impl::block_file(const win::path& path, int seconds) { real()->block_file(path, seconds); }
void binding_surrogate_impl::unblock_file(const win::path& path) { real()->unblock_file(path); }
bool binding_surrogate_impl::is_file_blocked(const win::path& path) { return real()->is_file_blocked(path); }
void binding_surrogate_impl::pause(bool pause) { real()->pause(pause); }
void binding_surrogate_impl::do_user_interaction(bool answer) { real()->do_user_interaction(answer); }
std::string binding_surrogate_impl::get_custom_name() { return real()->get_custom_name(); }
void binding_surrogate_impl::set_custom_name(const std::string& name) { real()->set_custom_name(name); }
bool binding_surrogate_impl::get_hidden() { return real()->get_hidden(); }
void binding_surrogate_impl::set_hidden(bool hidden) { real()->set_hidden(hidden); }
std::int64_t binding_surrogate_impl::get_permanent_full_sync_rate() { return real()->get_permanent_full_sync_rate(); }
void binding_surrogate_impl::set_permanent_full_sync_rate(std::int64_t seconds) {
  real()->set_permanent_full_sync_rate(seconds);
}
int binding_surrogate_impl::get_errors_severity() { return real()->get_errors_severity(); }
void binding_surrogate_impl::set_errors_severity(int severity) { real()->set_errors_severity(severity); }
void binding_surrogate_impl::notify_event(int code) { real()->notify_event(code); }
bool binding_surrogate_impl::get_upload_cache_enabled() { return real()->get_upload_cache_enabled(); }
void binding_surrogate_impl::enable_upload_cache(bool enable) { real()->enable_upload_cache(enable); }
std::int64_t binding_surrogate_impl::get_upload_cache_max_size() { return real()->get_upload_cache_max_size(); }
void binding_surrogate_impl::set_upload_cache_max_size(std::int64_t size) { real()->set_upload_cache_max_size(size); }

// The run reports, asks and records its results as the real task.
void binding_surrogate_impl::notify(int event, boost::shared_ptr<task> item_task) {
  real_base()->notify(event, std::move(item_task));
}
void binding_surrogate_impl::notify(int event, boost::shared_ptr<task> item_task, const std::wstring& text) {
  real_base()->notify(event, std::move(item_task), text);
}
// The handler comes from the real task, and what is later done with it no longer passes through
// the surrogate.
boost::shared_ptr<user_interaction_handler> binding_surrogate_impl::get_user_interaction_handler() {
  return real_base()->get_user_interaction_handler();
}
void binding_surrogate_impl::set_last_sync_time(std::int64_t time) { real_base()->set_last_sync_time(time); }
void binding_surrogate_impl::set_last_sync_result(int result) { real_base()->set_last_sync_result(result); }
void binding_surrogate_impl::set_last_sync_transferred_bytes_src(std::int64_t bytes) {
  real_base()->set_last_sync_transferred_bytes_src(bytes);
}
void binding_surrogate_impl::set_last_sync_transferred_bytes_dst(std::int64_t bytes) {
  real_base()->set_last_sync_transferred_bytes_dst(bytes);
}
// The strong pointer from real_base() keeps the task alive for the whole wait. The surrogate's
// mutex is not held meanwhile, so another thread can still deliver the answer through
// do_user_interaction on this same object.
bool binding_surrogate_impl::wait_for_interaction(int kind, const std::wstring& relative_path, int timeout) {
  return real_base()->wait_for_interaction(kind, relative_path, timeout);
}
void binding_surrogate_impl::reset_type_to_backup() { real_base()->reset_type_to_backup(); }

void binding_surrogate_impl::commit_item_states() {
  // commit_item_states is not part of the common interface, hence the cast. A task of another
  // class is passed over silently, whereas a task that has gone still throws from real(), so a
  // caller finishing a run must be ready for that.
  if (auto impl = boost::dynamic_pointer_cast<binding_impl>(real())) impl->commit_item_states();
}

}  // namespace quillmere::sync
