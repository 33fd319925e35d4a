// How many connections one client address may hold open at once on the HTTP Server API's
// listeners (kept apart from http_api.h, which every program includes through windows.h).
#pragma once

#include <cstddef>

namespace win::http {

// A further connection from that address is reset as soon as it is accepted. A browser opens six
// or so per server: this leaves room for a few browsers and tools on the machine (which all share
// the loopback address), and bounds the descriptors any one of them can make the process hold.
constexpr std::size_t peer_connection_limit = 64;

}  // namespace win::http
