// The stand-in transport between the two sides of a communication port: a Unix socket per port in
// the filter folder, carrying length-prefixed little-endian frames.
//
// A connection is two sockets. The one connected to the port carries the introduction and the
// client's sends; the other, one end of a pair the client hands over with its introduction,
// carries the kernel side's messages and their replies. Each has its own readers, so a thread that
// waits for a frame of one kind reads the socket itself and is woken by the peer directly.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/types.h"

namespace win::flt::wire {

enum class op : std::uint8_t {
  connect = 1,     // client -> kernel: u32 pid, then the connection context; carries the message socket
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
// bytes. False when the socket is gone. `passed` (when not -1) travels with the frame's first byte.
bool write_frame(int fd, std::mutex& write_lock, op kind, std::uint64_t id, std::uint32_t value, const void* bytes,
                 std::size_t size, int passed = -1);
// The next whole frame; false at the end of the stream and for a malformed frame.
bool read_frame(int fd, frame& out);

// A frame that may carry a descriptor, read as its bytes arrive, so that one thread can take in
// many at once and none of them makes it wait. The first descriptor that comes along is kept
// (close-on-exec); any further ones are closed.
class descriptor_frame_reader {
 public:
  enum class progress { more, whole, failed };
  descriptor_frame_reader() = default;
  ~descriptor_frame_reader();
  descriptor_frame_reader(const descriptor_frame_reader&) = delete;
  descriptor_frame_reader& operator=(const descriptor_frame_reader&) = delete;

  // Reads what has arrived without waiting: `whole` once the frame is complete, `failed` at the
  // end of the stream, on an error or for a head no sender writes.
  progress fill(int fd);
  frame& result() { return frame_; }
  // The descriptor that came with the frame (the caller closes it), or -1.
  int take_descriptor();

 private:
  BYTE head_[header_size] = {};
  std::size_t got_ = 0;  // bytes of head and body read
  std::uint32_t length_ = 0;
  frame frame_;
  int passed_ = -1;
};

// Frames read without waiting, for threads that take turns reading one socket: whoever holds the
// turn fills it after poll() reported the socket readable, and takes out the whole frames.
class frame_reader {
 public:
  // Reads what has arrived. False at the end of the stream or on an error; the frames read
  // before stay available.
  bool fill(int fd);
  // The next whole frame; none when it is still incomplete. `malformed` is set for a frame no
  // sender writes, after which the stream cannot be trusted.
  std::optional<frame> next(bool& malformed);

 private:
  std::vector<BYTE> data_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

std::uint32_t read_u32(const BYTE* bytes);
void put_u32(BYTE* bytes, std::uint32_t value);

}  // namespace win::flt::wire
