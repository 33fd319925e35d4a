// Messages between the service manager, its clients and its service processes over a Unix socket.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace win::services::wire {

// A message is a list of fields: text in UTF-8, numbers in decimal. Framed as a 32-bit field
// count, then each field as a 32-bit length and its bytes (little endian).
using message = std::vector<std::string>;

// What a receiver takes: at most `bytes` of fields in one message (taken in as they arrive, so a
// count or length a peer claims reserves nothing); with `first_by`, the message's first byte by
// then; with `within`, the whole message that long after its first byte.
struct receive_limits {
  std::size_t bytes = 16u << 20;
  std::optional<std::chrono::steady_clock::time_point> first_by;
  std::optional<std::chrono::milliseconds> within;
};

// Whole messages only; false once the peer has gone, sent something malformed or too large, or
// was late.
bool send(int fd, const message& m);
bool receive(int fd, message& m, const receive_limits& limits = {});

// Connects to a manager's endpoint (a path of any length); -1 with errno when nobody serves it.
int connect_to(const std::string& endpoint);

std::string number(std::uint64_t value);
std::uint32_t to_u32(const std::string& field);

}  // namespace win::services::wire
