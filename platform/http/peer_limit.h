// How many connections one client address may hold open at once on the HTTP Server API's
// listeners (kept apart from http_api.h, which every program includes through windows.h).
#pragma once

#include <cstddef>

namespace win::http {

// A further connection from that address is reset as soon as it is accepted. A browser opens a
// handful per server: this leaves it room, and bounds the descriptors any one program on the
// machine can make the process hold.
constexpr std::size_t peer_connection_limit = 32;

}  // namespace win::http
