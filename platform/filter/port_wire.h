// The stand-in transport between the two sides of a communication port: a Unix socket per port in
// the filter folder, carrying length-prefixed little-endian frames.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/types.h"

namespace win::flt::wire {

enum class op : std::uint8_t {
  connect = 1,     // client -> kernel: u32 pid, then the connection context
  accept = 2,      // kernel -> client: i32 status
  refuse = 3,      // kernel -> client: i32 status
  send = 4,        // client -> kernel: u32 reply capacity, then the bytes
  send_reply = 5,  // kernel -> client: i32 status, then the answer
  message = 6,     // kernel -> client: u32 reply capacity, then the bytes
  reply = 7,       // client -> kernel: i32 status, then the reply
  withdraw = 8,    // kernel -> client: the sender of that message stopped waiting
};

constexpr std::size_t header_size = 16;
constexpr std::size_t max_frame = 64 * 1024;

struct frame {
  op kind{};
  std::uint64_t id = 0;
  std::vector<BYTE> body;
};

// The socket of a port name ("\Name"): "<folder>/Name.sock"; empty for a name that cannot be one.
std::string socket_path(std::wstring_view port_name);
// $QUILLMERE_FLTMGR_DIR, else the machine-wide folder.
std::string folder();

// One frame: the u32 body length, the op, three zero bytes, the u64 id, then a 32-bit value and the
// bytes. False when the socket is gone.
bool write_frame(int fd, std::mutex& write_lock, op kind, std::uint64_t id, std::uint32_t value, const void* bytes,
                 std::size_t size);
// The next whole frame; false at the end of the stream and for a malformed frame.
bool read_frame(int fd, frame& out);

std::uint32_t read_u32(const BYTE* bytes);
void put_u32(BYTE* bytes, std::uint32_t value);

}  // namespace win::flt::wire
