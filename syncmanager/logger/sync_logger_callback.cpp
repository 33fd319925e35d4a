// The host's view of a run: its start, and its end with the counters.
#include "syncmanager/logger/sync_logger_callback.h"

#include <memory>
#include <utility>

#include "platform/com/allocators.h"
#include "syncmanager/engine/task.h"
#include "syncmanager/logger/logger_services.h"

// Counts a run for the host program and reports its start and end to it. The constructor asks
// CreateBindingObject for the object that names the task; if none is made, both session calls
// return without reaching the host. In between, log_task and log_error feed the counters and the
// last item's path, which end_session puts into one record. Nothing here locks, so the caller must
// keep the calls from overlapping.
CSyncLoggerForCallback::CSyncLoggerForCallback(ISyncManagerCallback* callback,
                                               const boost::shared_ptr<sync::binding>& task)
    : to_cloud_(sync::destination_is_cloud(*task)), callback_(callback) {
  sync::CreateBindingObject(task, &binding_object_);
}

void CSyncLoggerForCallback::log_task(boost::shared_ptr<sync::task> item_task) {
  const int status = item_task->get_status();
  // A false answer drops the item before it can touch the warnings, the last item or the operation
  // counts.
  if (!counters_.count_end(status)) return;
  if (status == sync::finished_with_warning) {
    ++counters_.warnings;
    // Returning here keeps a warned item out of the operation counts and leaves the last item as
    // it was, unlike CSyncLoggerBase, which counts both the warning and the operation.
    return;
  }
  last_item_ = item_task->get_relative_path().wstring();
  // The final true makes a moved file count as a removal at the source besides the transfer;
  // CSyncLoggerBase passes false.
  counters_.count_done(item_task->get_operation(), to_cloud_, static_cast<std::uint64_t>(item_task->get_total_bytes()),
                       true);
}

void CSyncLoggerForCallback::log_error(const std::exception&, const win::path&, int severity) {
  counters_.count_error(severity);
}

void CSyncLoggerForCallback::log_skipped(int, const win::path&) {}

void CSyncLoggerForCallback::log_filtered(int, const win::path&, boost::shared_ptr<sync::filter> matched) {
  matched.reset();
}

void CSyncLoggerForCallback::log_notification(int) {}

void CSyncLoggerForCallback::begin_session() {
  if (callback_ && binding_object_) callback_->OnSyncSessionStarted(binding_object_);
}

void CSyncLoggerForCallback::end_session() {
  if (!callback_ || !binding_object_) return;
  SYNC_SESSION_STATS record = stats();
  // The host copies what it keeps; the text goes back to the allocator once the call returns.
  LPWSTR copy = nullptr;
  // When the copy fails the host still gets its counters, with a null last item.
  if (FAILED(SHStrDupW(last_item_.c_str(), &copy))) copy = nullptr;
  // Frees the copy on every way out, also when the host's call throws; a null pointer is not
  // passed to the deleter.
  std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(copy, &CoTaskMemFree);
  record.last_item = copy;
  callback_->OnSyncSessionFinished(binding_object_, &record);
}

std::string CSyncLoggerForCallback::get_id() { return std::string(); }

SYNC_SESSION_STATS CSyncLoggerForCallback::stats() const {
  // The braces zero the whole record, so a field not set below reaches the host as 0.
  SYNC_SESSION_STATS record{};
  record.processed_items = counters_.processed_items;
  record.uploaded_items = counters_.uploaded_items;
  record.downloaded_items = counters_.downloaded_items;
  record.uploaded_size = counters_.uploaded_size;
  record.downloaded_size = counters_.downloaded_size;
  record.created_local_dirs = counters_.created_local_dirs;
  record.created_remote_dirs = counters_.created_remote_dirs;
  record.removed_local_items = counters_.removed_local_items;
  record.removed_remote_items = counters_.removed_remote_items;
  record.skipped_items = counters_.skipped_items;
  record.failed_items = counters_.failed_items;
  record.other_errors = counters_.other_errors;
  record.warnings = counters_.warnings;
  // The record cannot own a string, so end_session sets this on its own copy, where the text
  // outlives the host's call.
  record.last_item = nullptr;
  return record;
}
