// The endpoint table of the cloud service and the per-command request settings.
#pragma once
// The endpoint table: every operation of the cloud service is named by an integer command, and the
// table gives its HTTP method and its path below the versioned API root ("<ApiAddress>/v1/<path>").
// The request opener, the session, the directories and files, and the test emulator of the service
// all read it from here.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vfs_quillmere::transport::https {

// HTTP method of an endpoint.
enum endpoint_method : std::int32_t {
    method_get = 0,
    method_post = 1,
    method_put = 2,
    method_delete = 3,
};

// One row of the table.
struct endpoint {
    std::int32_t command;
    std::int32_t method;  // an endpoint_method
    const char* path;     // relative to the API root, without a leading slash
};

constexpr std::size_t endpoint_count = 62;

// The rows in command order. Commands 0 and 1 (requests to a path the caller gives) and 49 have none.
extern const endpoint endpoint_table[endpoint_count];

// The row of a command, or null when the command has none.
const endpoint* find_endpoint(int command);

// The first and the last command of the table.
constexpr int first_table_command = 2;
constexpr int last_table_command = 64;

// Commands with a treatment of their own.
constexpr int command_raw_get = 0;          // GET of the caller's path with a query
constexpr int command_raw_post = 1;         // multipart POST to the caller's path
constexpr int command_login = 2;            // sign-in; also the second step of identity-provider sign-in
constexpr int command_open_upload = 53;     // opens a chunked upload
constexpr int command_upload_chunk = 54;    // one chunk, parameters in the form
constexpr int command_upload_chunk2 = 55;   // one chunk, parameters in the URL
constexpr int command_close_upload = 56;    // commits an upload
constexpr int command_download = 57;        // file download

// The text of the HTTP method ("GET", "POST", "PUT", "DELETE").
const char* method_name(int method);

// The request kind of a table command: GET 6, POST 2, PUT 4, DELETE 7, except 54 (9), 55 (10) and
// 57 (8). Commands 0 and 1 give 5 and 0. -1 for a command that has no row.
int command_request_kind(int command);

// Inactivity time-out in seconds: 60 for commands 0 and 1, 900 for 54 and 55, 86400 for 56, 180
// for every other command.
std::int64_t command_inactivity_timeout(int command);

// Which upload-phase address of the connection settings the command uses: 1 (first) for 38 and 53,
// 2 (second) for 54 and 55, 3 (third) for 56, 0 for every other command.
int command_upload_phase(int command);

// True for the command whose transfer gets no upload speed limit (55).
bool command_ignores_upload_speed_limit(int command);

// The URL of a table command: API address, the version prefix, "/" and the path. Empty when the
// command has no row.
std::string command_url(const std::string& api_address, int command);

// The version prefix of the service's API, held by the HTTPS client.
inline constexpr const char* api_version_prefix = "/v1";

} // namespace vfs_quillmere::transport::https
