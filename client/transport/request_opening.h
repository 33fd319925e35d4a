// Request opening: a command and its parameters become an open HTTPS request.
#pragma once

#include "client/transport/endpoints.h"
#include "client/transport/https_stream.h"

#include <boost/shared_ptr.hpp>

#include <functional>
#include <map>
#include <string>

namespace vfs_quillmere::transport::https {

// What every request works on, copied from the client at the start of each call.
struct request_context {
    std::string path_prefix;  // "/v1" for the service's API
    vfs::proxy_settings proxy;
    vfs::connection_settings connection;
};

// The endpoint table by command; filled once, read-only afterwards.
class qm_request_action_handler : public std::map<int, endpoint> {
public:
    qm_request_action_handler();
};

boost::shared_ptr<qm_request_action_handler> get_request_action_handler();

// Pins the API address and port for the session (the cloud client's set_api_address_resolve).
typedef std::function<void(const std::string& address, int port)> address_pin_handler;
// The cloud client registers its handler here; without one the upload-phase address is used for
// its request alone.
void set_address_pin_handler(address_pin_handler handler);

// Opens the command: path prefix + "/" + the endpoint's path, the request kind of its method, its
// inactivity time-out, and for upload commands the upload-phase address of the settings. Command 0
// (a GET with query) and 1 (a multipart POST) take the path prefix as the whole path. An unknown
// command raises a standard exception "Invalid action parameter".
boost::shared_ptr<https_stream> open_request(const std::string& path_prefix, const vfs::proxy_settings& proxy,
                                             const vfs::connection_settings& connection, int command,
                                             const request_args& parameters, const std::string& resolve_address,
                                             int resolve_port, const std::string& connect_to_host,
                                             std::int64_t download_speed_limit, std::int64_t upload_speed_limit,
                                             int body_size, data_stream_callback_ptr callback);

} // namespace vfs_quillmere::transport::https
