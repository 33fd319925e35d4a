// The rows of the endpoint table and the per-command settings.
#include "client/transport/endpoints.h"

#include <algorithm>

namespace vfs_quillmere::transport::https {

// Answers, for a command number, which HTTP method, path, request kind, time-out and upload phase
// a request takes. The rows serve find_endpoint, which command_request_kind and command_url go
// through; the time-out, phase and speed-limit answers compare command numbers directly and do not
// look at the table. Rows must stay in ascending command order, because the lookup is a binary
// search. The initialiser must also hold exactly endpoint_count rows: one too few would leave a
// zeroed row with command 0 at the end and break that order.
const endpoint endpoint_table[endpoint_count] = {
    {2, method_post, "session/login.json"},
    {3, method_post, "session/logout.json"},
    {4, method_get, "session/info.json"},
    {5, method_post, "users.json"},
    {6, method_get, "users/authytokenviamessage.json"},
    {7, method_get, "users/authylogin.json"},
    {8, method_post, "users/ForgotPassword.json"},
    {9, method_get, "users/info.json"},
    {10, method_get, "users/notifications.json"},
    {11, method_get, "users/info.json"},
    {12, method_get, "users/link.json"},
    {13, method_get, "accountusers/info.json"},
    {14, method_post, "users/SendSyncStatistics.json"},
    {15, method_post, "users/SendSupportMessage.json"},
    {16, method_get, "folder/itembyname.json"},
    {17, method_get, "securefolders/auth.json"},
    {18, method_post, "securefolders/auth.json"},
    {19, method_post, "securefolders/init.json"},
    {20, method_get, "folder/list.json"},
    {21, method_get, "folder/info.json"},
    {22, method_post, "folder/setaccess.json"},
    {23, method_put, "folder/foldersettings.json"},
    {24, method_post, "folder/rename.json"},
    {25, method_post, "folder/trash.json"},
    {26, method_post, "folder/restore.json"},
    {27, method_post, "folder/remove.json"},
    {28, method_get, "folder/UserAccessMode.json"},
    {29, method_post, "folder.json"},
    {30, method_post, "folder/move_copy.json"},
    {31, method_post, "sharing.json"},
    {32, method_delete, "sharing.json"},
    {33, method_put, "sharing/setmode.json"},
    {34, method_get, "sharing/listusers.json"},
    {35, method_put, "folder/foldersettings.json"},
    {36, method_get, "folder/path.json"},
    {37, method_post, "upload/create_file.json"},
    {38, method_post, "upload/create_file.json"},
    {39, method_post, "file.json"},
    {40, method_post, "file/move_copy.json"},
    {41, method_get, "file/info.json"},
    {42, method_put, "file/filesettings.json"},
    {43, method_post, "file/access.json"},
    {44, method_get, "file/fileversions.json"},
    {45, method_delete, "file/removefileversion.json"},
    {46, method_post, "file/rename.json"},
    {47, method_post, "get_file_user_access_mode"},
    {48, method_put, "file/filesettings.json"},
    {50, method_post, "file/trash.json"},
    {51, method_post, "file/restore.json"},
    {52, method_delete, "file.json"},
    {53, method_post, "upload/open_file_upload.json"},
    {54, method_post, "upload/upload_file_chunk.json"},
    {55, method_post, "upload/upload_file_chunk2.json"},
    {56, method_post, "upload/close_file_upload.json"},
    {57, method_get, "download/file.json"},
    {58, method_post, ""},
    {59, method_get, "file/thumb.json"},
    {60, method_get, "file/path.json"},
    {61, method_delete, "folder/trash.json"},
    {62, method_get, "folder/trashlist.json"},
    {63, method_get, "sharing/ListSharedUsers.json"},
    {64, method_get, "sharing/ListSharedFolders.json"},
};

const endpoint* find_endpoint(int command) {
    const endpoint* end = endpoint_table + endpoint_count;
    // lower_bound gives the first row whose command is not less than the one sought, so a gap in
    // the numbering lands on the next higher row.
    const endpoint* row = std::lower_bound(endpoint_table, end, command,
                                           [](const endpoint& e, int c) { return e.command < c; });
    // Command 49 stops at the row of 50 and command 65 at the end; both give null. The end test
    // comes first, since there is no row to read there.
    return row != end && row->command == command ? row : nullptr;
}

const char* method_name(int method) {
    // A row stores its method as a plain integer, so a value outside the enumeration can be passed
    // in; it gives an empty text.
    switch (method) {
    case method_get: return "GET";
    case method_post: return "POST";
    case method_put: return "PUT";
    case method_delete: return "DELETE";
    default: return "";
    }
}

int command_request_kind(int command) {
    // The two raw commands are answered before the lookup, because they have no row and would
    // otherwise end as -1.
    if (command == command_raw_get)
        return 5;
    if (command == command_raw_post)
        return 0;
    const endpoint* row = find_endpoint(command);
    if (!row)
        return -1;
    // The kind follows the row's method, so changing a method in the table changes the kind too:
    // 52 is a DELETE and gives 7, 23 is a PUT and gives 4. The download and chunk exceptions are
    // tested only inside their present method's case.
    switch (row->method) {
    case method_get: return command == command_download ? 8 : 6;
    case method_post:
        if (command == command_upload_chunk)
            return 9;
        if (command == command_upload_chunk2)
            return 10;
        return 2;
    case method_put: return 4;
    case method_delete: return 7;
    default: return -1;
    }
}

std::int64_t command_inactivity_timeout(int command) {
    // The command is not checked against the table: 49, which has no row, also gets 180.
    switch (command) {
    case command_raw_get:
    case command_raw_post: return 60;
    case command_upload_chunk:
    case command_upload_chunk2: return 900;
    case command_close_upload: return 86400;
    default: return 180;
    }
}

int command_upload_phase(int command) {
    switch (command) {
    // Command 37 has the same method and path as 38 but falls through to 0, so the phase cannot be
    // derived from the row.
    case 38:
    case command_open_upload: return 1;
    case command_upload_chunk:
    case command_upload_chunk2: return 2;
    case command_close_upload: return 3;
    default: return 0;
    }
}

// Command 54 shares the phase and time-out of 55, yet is not exempt.
bool command_ignores_upload_speed_limit(int command) { return command == command_upload_chunk2; }

std::string command_url(const std::string& api_address, int command) {
    const endpoint* row = find_endpoint(command);
    if (!row)
        return std::string();
    // The parts are joined as they are: command 20 appends "/v1/folder/list.json", so an address
    // that ends in a slash would yield a double one.
    return api_address + api_version_prefix + "/" + row->path;
}

} // namespace vfs_quillmere::transport::https
