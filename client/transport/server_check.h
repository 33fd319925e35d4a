// The server connection check: can the API address be reached at all with these proxy settings.
#pragma once

#include "client/vfs/records.h"

#include <string>

namespace vfs_quillmere::transport::https {

struct server_check_params {
    vfs::proxy_settings proxy;
    vfs::connection_settings connection;
};

// One bodiless request on a handle of its own, at most 2 seconds; true when the transfer
// completes, whatever the status. Failures of the transfer answer false.
bool check_server_connection(const std::string& url, const vfs::proxy_settings& proxy);
bool check_server_connection_with_settings(const vfs::proxy_settings& proxy,
                                           const vfs::connection_settings& connection);

} // namespace vfs_quillmere::transport::https
