// The account requests of a cloud session: account information, quota, notifications, links, reports.
#include "client/cloud/session.h"

#include "client/transport/request_file_arg.h"

namespace vfs_quillmere {

namespace {

using transport::make_request_arg;
using transport::make_text_request_arg;

// These numbers are the first argument of request() and select the call to the service.
constexpr int command_storage_info = 9;
constexpr int command_notifications = 10;
constexpr int command_user_info = 11;
constexpr int command_link = 12;
constexpr int command_task_report = 14;
constexpr int command_support_message = 15;

// Both values go out with the notifications request; the task report sends the name alone.
constexpr const char* client_version = "1.7.31.2";
constexpr const char* client_name = "Quillmere";

} // namespace

// Answers from the data kept in the session without asking the service for the details. The result
// is a copy, so changing it leaves the session as it was.
vfs::user_info session::get_user_info() {
    check_session();
    return user_info_;
}

// Sends a request on every call and leaves the stored user_info_ untouched, unlike get_user_info.
vfs::user_info_ex session::get_user_info_ex() {
    const response_ptr answer = request(command_user_info, request_args(), false);
    vfs::user_info_ex info;
    // The cast to the base type limits this assignment to the inherited fields; the extended ones
    // are then filled from the same answer.
    static_cast<vfs::user_info&>(info) = parse_user_info(*answer);
    info.email = answer->get_value("Email");
    info.phone = answer->get_value("Phone");
    info.first_name = answer->get_value("UserFirstName");
    info.last_name = answer->get_value("UserLastName");
    info.company_name = answer->get_value("CompanyName");
    info.user_since = transport::get_response_int64(*answer, "UserSince");
    return info;
}

vfs::storage_info session::get_storage_info() {
    const response_ptr answer = request(command_storage_info, request_args(), false);
    // A MaxStorage of 2048 becomes 2048 << 20 = 2147483648 bytes. The shift is done on an unsigned
    // value, where bits pushed past the top are simply dropped instead of being undefined.
    // StorageUsed is already in bytes and must not be scaled.
    vfs::storage_info info;
    // The service counts the quota in megabytes and the use in bytes.
    info.max_storage = static_cast<std::int64_t>(
        static_cast<std::uint64_t>(transport::get_response_int64(*answer, "MaxStorage")) << 20);
    info.storage_used = transport::get_response_int64(*answer, "StorageUsed");
    return info;
}

std::list<vfs::notification> session::get_notifications() {
    const request_args arguments = {
        make_text_request_arg("app_version", client_version, true),
        make_text_request_arg("app_name", client_name, true),
    };
    const response_ptr answer = request(command_notifications, arguments, false);
    std::list<vfs::notification> notifications;
    // An answer without sections means there is nothing to report, so the list is returned empty
    // before the "Notification" section is looked up.
    if (answer->get_sections().empty())
        return notifications;
    // Each child section is one notification, and the list keeps the order of the answer.
    for (const transport::section_ptr& entry : answer->get_section("Notification")->get_sections()) {
        vfs::notification n;
        n.type = transport::get_response_int(entry, "Type");
        n.title = entry->get_value("Title");
        n.text = entry->get_value("Text");
        n.url = entry->get_value("URL");
        notifications.push_back(n);
    }
    return notifications;
}

// The type travels in the query, and the answer's "Link" value is handed back unchanged.
std::string session::get_link(int type) {
    const response_ptr answer = request(command_link, {make_request_arg("type", type, true)}, false);
    return answer->get_value("Link");
}

// Sends the counters and texts of one task as they stand in `status`. No argument is marked for
// the query, unlike those of the notifications request, and the answer is not read.
void session::send_task_status_notification(const vfs::task_status_info& status) {
    const request_args arguments = {
        make_request_arg("task_status", status.status, false),
        make_text_request_arg("task_name", status.name, false),
        make_request_arg("completed_items", status.completed_items, false),
        make_request_arg("failed_items", status.failed_items, false),
        make_text_request_arg("task_src", status.source, false),
        make_text_request_arg("task_dst", status.destination, false),
        make_request_arg("uploaded_items", status.uploaded_items, false),
        make_request_arg("uploaded_size", status.uploaded_size, false),
        make_request_arg("downloaded_items", status.downloaded_items, false),
        make_request_arg("downloaded_size", status.downloaded_size, false),
        make_request_arg("created_local_dirs", status.created_local_dirs, false),
        make_request_arg("created_remote_dirs", status.created_remote_dirs, false),
        make_request_arg("removed_local_items", status.removed_local_items, false),
        make_request_arg("removed_remote_items", status.removed_remote_items, false),
        make_request_arg("skipped_items", status.skipped_items, false),
        make_request_arg("other_errors", status.other_errors, false),
        make_text_request_arg("last_error", status.last_error, false),
        make_request_arg("warnings", status.warnings, false),
        make_text_request_arg("emails", status.emails, false),
        transport::make_bool_request_arg("to_account_owner", status.to_account_owner, false),
        make_text_request_arg("app_name", client_name, false),
    };
    request(command_task_report, arguments, false);
}

void session::send_message_to_support(const std::string& message, const win::path& attachment, int type) {
    // The check comes first, so a session that fails it stops the call before the attachment is
    // read from disk.
    check_session();
    // The attachment is read whole before anything is sent, so an unreadable one sends nothing.
    const request_args arguments = {
        make_request_arg("type", type, false),
        make_text_request_arg("message", message, false),
        transport::make_file_request_arg("attachment_data", attachment),
    };
    request(command_support_message, arguments, false);
}

} // namespace vfs_quillmere
