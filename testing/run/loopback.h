// The launcher's look at the loopback network: which port the web interface can take, and whether an address answers HTTP.
#pragma once

#include <optional>
#include <string>

namespace qm_run {

// Whether a listener could take the port on 127.0.0.1 and, where the host has IPv6, on ::1 (the
// service's web interface listens on both).
bool port_free(unsigned short port);

// The first free port from `start` upward; nothing when every one up to 65535 is taken.
std::optional<unsigned short> first_free_port(unsigned short start);

// Whether a GET of the URL gets any HTTP answer within a second or two (redirects not followed).
bool answers_http(const std::string& url);

}  // namespace qm_run
