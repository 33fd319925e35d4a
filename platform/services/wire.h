// Messages between the service manager, its clients and its service processes over a Unix socket.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win::services::wire {

// A message is a list of fields: text in UTF-8, numbers in decimal. Framed as a 32-bit field
// count, then each field as a 32-bit length and its bytes (little endian).
using message = std::vector<std::string>;

// Whole messages only; false once the peer has gone or sent something malformed.
bool send(int fd, const message& m);
bool receive(int fd, message& m);

// Connects to a manager's endpoint; -1 with errno when nobody serves it.
int connect_to(const std::string& endpoint);

std::string number(std::uint64_t value);
std::uint32_t to_u32(const std::string& field);

}  // namespace win::services::wire
