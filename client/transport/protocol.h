// Request parameter names and answer keys shared with the cloud service.
#pragma once
// Names exchanged with the cloud service: request parameters and answer keys. They are byte
// strings compared exactly (letter case counts).

namespace vfs_quillmere::transport {

// Request parameters sent by the session.
inline constexpr const char* param_session_id = "session_id";  // every request of a signed-in session
inline constexpr const char* param_file_id = "file_id";        // thumbnail request
inline constexpr const char* param_version = "version";        // sign-in
inline constexpr const char* param_pcid = "pcid";              // sign-in
inline constexpr const char* param_adfs_uri = "adfs_uri";      // sign-in through an identity provider
inline constexpr const char* param_file_size = "file_size";    // read by the request opener for the close of an upload
inline constexpr const char* param_passwd = "passwd";          // never written to the request log
inline constexpr const char* param_disable_deflate = "disable_deflate";  // download without deflate

// Parameters of the transfer streams.
inline constexpr const char* param_offset = "offset";                  // download: first byte wanted
inline constexpr const char* param_inline = "inline";                  // download: the bytes themselves
inline constexpr const char* param_file_hash = "file_hash";            // upload: MD5 of the raw bytes, hex
inline constexpr const char* param_temp_location = "temp_location";    // upload: where the chunks gather
inline constexpr const char* param_chunk_offset = "chunk_offset";
inline constexpr const char* param_chunk_size = "chunk_size";
inline constexpr const char* param_file_compressed = "file_compressed";
inline constexpr const char* param_file_time = "file_time";

// Task statistics parameters of the sync statistics request (command 14), in the order sent.
inline constexpr const char* task_statistics_params[] = {
    "task_status",          "task_name",           "task_src",         "task_dst",
    "completed_items",      "failed_items",        "uploaded_items",   "uploaded_size",
    "downloaded_items",     "downloaded_size",     "created_local_dirs", "created_remote_dirs",
    "removed_local_items",  "removed_remote_items", "skipped_items",   "other_errors",
    "last_error",           "warnings",            "emails",           "app_name",
    "to_account_owner",
};

// Answer keys read by the session.
inline constexpr const char* key_session_id = "SessionID";
inline constexpr const char* key_is_account_user = "IsAccountUser";
inline constexpr const char* key_user_id = "UserID";
inline constexpr const char* key_user_name = "UserName";
inline constexpr const char* key_user_lang = "UserLang";
inline constexpr const char* key_user_level = "UserLevel";
inline constexpr const char* key_drive_name = "DriveName";
inline constexpr const char* key_notification = "Notification";  // one section per notification
inline constexpr const char* key_notification_type = "Type";
inline constexpr const char* key_notification_title = "Title";
inline constexpr const char* key_notification_text = "Text";
inline constexpr const char* key_notification_url = "URL";

// Upload options the service answers when an upload opens, and the answer to one chunk.
inline constexpr const char* key_temp_location = "TempLocation";
inline constexpr const char* key_require_compression = "RequireCompression";
inline constexpr const char* key_require_hash = "RequireHash";
inline constexpr const char* key_require_hash_only = "RequireHashOnly";
inline constexpr const char* key_speed_limit = "SpeedLimit";
inline constexpr const char* key_use_same_server = "UseSameServer";
inline constexpr const char* key_preferred_server = "PreferredServer";
inline constexpr const char* key_total_written = "TotalWritten";

// Keys of the request layer itself.
inline constexpr const char* key_response = "response";  // name of every answer's root section
inline constexpr const char* key_result = "result";      // wraps a bare true or false answer
inline constexpr const char* key_error = "error";        // section of a server failure answer
inline constexpr const char* key_error_code = "code";
inline constexpr const char* key_error_message = "message";

} // namespace vfs_quillmere::transport
