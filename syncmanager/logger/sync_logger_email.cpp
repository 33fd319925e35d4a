// The end-of-run report that the cloud service mails: counting during the run, the decision and
// the request at its end.
#include "syncmanager/logger/sync_logger_email.h"

#include <stdexcept>
#include <utility>

#include "platform/com/allocators.h"
#include "syncmanager/api/resource.h"
#include "syncmanager/engine/task.h"
#include "syncmanager/logger/log_texts.h"
#include "syncmanager/logger/logger_services.h"
#include "utils/text_conversion.h"

namespace {

// One text of the task object; false when the object cannot give it.
bool read_details(ISyncManagerBinding& object, tagSyncManagerBindingDetails kind, std::wstring& text) {
  // The object hands over a string that the caller frees, so it is copied before CoTaskMemFree,
  // which accepts null. A call that succeeds without a string counts as an answer and leaves the
  // text as it was.
  LPWSTR answer = nullptr;
  const HRESULT hr = object.GetDetails(kind, &answer);
  if (SUCCEEDED(hr) && answer) text = answer;
  CoTaskMemFree(answer);
  return SUCCEEDED(hr);
}

// Source and destination both go through here. With folder C:\data and item a.txt the result is
// the joined path; an empty item returns the folder alone, with nothing appended to it.
std::string folder_with_item(const std::wstring& folder, const std::wstring& item) {
  if (item.empty()) return utils::wstring_to_utf8(folder);
  return utils::wstring_to_utf8((win::path(folder) / win::path(item)).wstring());
}

}  // namespace

// The direction and type are read once here, so every later count uses the values of this moment.
// The result of CreateBindingObject is not kept: end_session tests the pointer instead and sends
// nothing when it is null.
CSyncLoggerEmailNotify::CSyncLoggerEmailNotify(boost::shared_ptr<sync::binding> task) : task_(std::move(task)) {
  sync::CreateBindingObject(task_, &binding_object_);
  to_cloud_ = sync::destination_is_cloud(*task_);
  sync_type_ = task_->get_type();
}

void CSyncLoggerEmailNotify::log_task(boost::shared_ptr<sync::task> item_task) {
  const int status = item_task->get_status();
  // A warned task counts as a warning only: it reaches neither the done counters nor the failure
  // counters. The test stands before the save-as one, so warnings count for that type too.
  if (status == sync::finished_with_warning) {
    ++counters_.warnings;
    return;
  }
  if (status != sync::failed && status != sync::succeeded) return;
  if (sync_type_ == sync::binding::save_as) return;
  const int operation = item_task->get_operation();
  if (status == sync::succeeded) {
    counters_.count_done(operation, to_cloud_, static_cast<std::uint64_t>(item_task->get_total_bytes()), true);
    return;
  }
  // The destination is the cloud exactly when to_cloud_, so an operation is on the cloud side when
  // its side and to_cloud_ agree.
  std::uint64_t* counter = nullptr;
  // 0 means that the operation has no text, and a null counter that it has no failure count. The
  // switch sets either, both or none, and the lines after it act on each separately.
  UINT text = 0;
  switch (operation) {
    case sync::compare:
      text = IDS_LOG_COMPARE_FAILED;
      break;
    case sync::copy_file_to_destination:
    case sync::move_file_to_destination:
    case sync::copy_file_to_source: {
      // Copying to the source reverses the direction. With to_cloud_ false, a copy to the source
      // gives false == false, an upload; with to_cloud_ true it gives false == true, a download.
      const bool upload = (operation != sync::copy_file_to_source) == to_cloud_;
      counter = upload ? &upload_failures_ : &download_failures_;
      text = upload ? IDS_LOG_UPLOAD_FAILED : IDS_LOG_DOWNLOAD_FAILED;
      break;
    }
    case sync::delete_file_at_destination:
    case sync::delete_folder_at_destination:
    case sync::delete_file_at_source:
    case sync::delete_folder_at_source: {
      const bool at_destination =
          operation == sync::delete_file_at_destination || operation == sync::delete_folder_at_destination;
      // A deletion at the source while to_cloud_ is false gives false == false, so it is remote:
      // the source is then the cloud side. The same deletion with to_cloud_ true is local.
      const bool remote = at_destination == to_cloud_;
      counter = remote ? &remote_removal_failures_ : &local_removal_failures_;
      text = remote ? IDS_LOG_REMOVE_REMOTE_FAILED : IDS_LOG_REMOVE_LOCAL_FAILED;
      break;
    }
    case sync::create_folder_at_destination:
    case sync::move_folder_to_destination:
    case sync::create_folder_at_source: {
      const bool remote = (operation != sync::create_folder_at_source) == to_cloud_;
      counter = remote ? &remote_creation_failures_ : &local_creation_failures_;
      text = remote ? IDS_LOG_CREATE_REMOTE_FAILED : IDS_LOG_CREATE_LOCAL_FAILED;
      break;
    }
    default:
      break;
  }
  // A failed compare has a text but no counter, so it replaces the last error without adding to
  // failure_count().
  if (counter) ++*counter;
  if (text) {
    last_error_ = sync::format_log_text(text, utils::wstring_to_utf8(item_task->get_relative_path().wstring()),
                                        item_task->get_status_text());
  }
}

// The severity goes to the counters whatever it is, but only severity 0 replaces the last error. A
// later failure, from here or from log_task, overwrites an earlier one.
void CSyncLoggerEmailNotify::log_error(const std::exception& error, const win::path& path, int severity) {
  counters_.count_error(severity);
  if (severity == 0) {
    last_error_ = sync::format_log_text(IDS_LOG_SYNC_ERROR, utils::wstring_to_utf8(path.wstring()),
                                        std::string(error.what()));
  }
}

void CSyncLoggerEmailNotify::log_skipped(int, const win::path&) {}

void CSyncLoggerEmailNotify::log_filtered(int, const win::path&, boost::shared_ptr<sync::filter> matched) {
  matched.reset();
}

void CSyncLoggerEmailNotify::log_notification(int) {}

void CSyncLoggerEmailNotify::begin_session() {}

std::string CSyncLoggerEmailNotify::get_id() {
  throw std::logic_error("CSyncLoggerEmailNotify::get_id() not implemented");
}

// The two enumerations differ: last results 1, 2, 4, 5, 6 and 7 become status 0, 2, 1, 3, 1 and 4,
// each behind its own flag. Another result, or a flag that is not set, gives no status and so no
// mail.
std::optional<int> CSyncLoggerEmailNotify::report_status(int last_result, int flags, std::uint64_t counted_items) {
  switch (last_result) {
    case 1:
      // A success without items needs both bits: flags 0x001 with 0 items give no mail, 0x201 with
      // 0 items give status 0. Bit 0x200 alone does nothing.
      if ((flags & on_success) && (counted_items != 0 || (flags & on_success_without_items))) return 0;
      break;
    case 2:
      if (flags & on_stop) return 2;
      break;
    case 4:
    case 6:
      if (flags & on_failure) return 1;
      break;
    case 5:
      if (flags & on_success_with_warnings) return 3;
      break;
    case 7:
      if (flags & on_finished_with_errors) return 4;
      break;
    default:
      break;
  }
  return std::nullopt;
}

// The sum of the six counters that log_task raises. Errors that come through log_error are not in
// it; report() carries them from counters_ instead.
std::uint64_t CSyncLoggerEmailNotify::failure_count() const {
  return download_failures_ + upload_failures_ + local_removal_failures_ + remote_removal_failures_ +
         local_creation_failures_ + remote_creation_failures_;
}

vfs::task_status_info CSyncLoggerEmailNotify::report() const {
  // The record's fields are signed, while the counters are unsigned.
  const auto number = [](std::uint64_t value) { return static_cast<std::int64_t>(value); };
  vfs::task_status_info record;
  // Skipped items count as completed, warnings and other errors do not. With 3 uploads, 1 created
  // remote folder and 2 skipped items this is 6. end_session adds the failed items to it to decide
  // whether the run had any items.
  record.completed_items = number(counters_.created_local_dirs + counters_.removed_remote_items +
                                  counters_.removed_local_items + counters_.uploaded_items +
                                  counters_.downloaded_items + counters_.created_remote_dirs + counters_.skipped_items);
  record.failed_items = number(failure_count());
  record.uploaded_items = number(counters_.uploaded_items);
  record.uploaded_size = number(counters_.uploaded_size);
  record.downloaded_items = number(counters_.downloaded_items);
  record.downloaded_size = number(counters_.downloaded_size);
  record.created_local_dirs = number(counters_.created_local_dirs);
  record.created_remote_dirs = number(counters_.created_remote_dirs);
  record.removed_local_items = number(counters_.removed_local_items);
  record.removed_remote_items = number(counters_.removed_remote_items);
  record.skipped_items = number(counters_.skipped_items);
  record.other_errors = number(counters_.other_errors);
  record.warnings = number(counters_.warnings);
  record.last_error = last_error_;
  return record;
}

void CSyncLoggerEmailNotify::end_session() {
  try {
    // The counts come first because report_status needs them. The texts and settings are filled in
    // further down, once it is certain that a mail is due.
    vfs::task_status_info record = report();
    if (!task_->get_use_email_notification()) return;
    const int last_result = task_->get_last_sync_result();
    const int flags = task_->get_email_notification_flags();
    const std::optional<int> status =
        report_status(last_result, flags, static_cast<std::uint64_t>(record.completed_items + record.failed_items));
    if (!status || !binding_object_) return;
    std::wstring name, source, destination, item_name;
    // The four texts are needed together: if one cannot be read, no mail is sent rather than one
    // with gaps. A text that is read but empty does not stop it.
    if (!read_details(*binding_object_, syncManagerBindingDetails_name, name) ||
        !read_details(*binding_object_, syncManagerBindingDetails_source, source) ||
        !read_details(*binding_object_, syncManagerBindingDetails_destination, destination) ||
        !read_details(*binding_object_, syncManagerBindingDetails_item_name, item_name)) {
      return;
    }
    record.status = *status;
    // This bit only chooses a recipient. It plays no part in whether a mail is due, so it has no
    // effect without one of the result bits.
    record.to_account_owner = (flags & to_account_owner) != 0;
    record.name = utils::wstring_to_utf8(name);
    // The task keeps its folders and the item name apart, and the same item name completes both
    // sides.
    record.source = folder_with_item(source, item_name);
    record.destination = folder_with_item(destination, item_name);
    record.emails = task_->get_email_notification_cc();
    // Without a cloud client the report is dropped; it is not kept for a later run.
    if (const boost::shared_ptr<vfs::client> client = sync::GetCloudClient())
      client->send_task_status_notification(record);
  } catch (const std::exception&) {
    // Neither the run nor the other loggers depend on the mail.
  }
}
