// Framing of the service manager's messages over a Unix stream socket.
#include "platform/services/wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/core/socket_address.h"

namespace win::services::wire {
namespace {

// A message larger than this is a broken or hostile peer, not a request.
constexpr std::uint32_t k_max_fields = 4096;
// One field may hold 1 MiB, so sixteen full ones fill the default limit of 16 MiB for a message.
constexpr std::uint32_t k_max_field = 1u << 20;
// Fields are taken in pieces of this size as their bytes arrive.
constexpr std::size_t k_piece = 64 * 1024;

bool write_all(int fd, const void* data, std::size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into
    // an error return instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

using steady = std::chrono::steady_clock;

// Reads exactly `size` bytes, waiting at most until the deadline when there is one.
bool read_all(int fd, void* data, std::size_t size, std::optional<steady::time_point> deadline) {
  auto* p = static_cast<char*>(data);
  while (size) {
    if (deadline) {
      // Worked out anew on each pass, so a peer sending byte by byte cannot stretch the deadline.
      // Rounding up keeps a remaining 0.4 ms from becoming 0 and failing early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - steady::now()).count();
      if (left <= 0) return false;
      pollfd ready{fd, POLLIN, 0};
      const int n = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 0x7FFFFFFF)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
    }
    ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Lowest byte first whatever the host's order: 258 is written as 02 01 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

}  // namespace

bool send(int fd, const message& m) {
  // Built whole before sending; a message with the single field "ab" becomes 01 00 00 00, 02 00 00
  // 00 and the two letters, 10 bytes in all.
  std::string frame;
  put_u32(frame, static_cast<std::uint32_t>(m.size()));
  for (const auto& field : m) {
    put_u32(frame, static_cast<std::uint32_t>(field.size()));
    frame += field;
  }
  return write_all(fd, frame.data(), frame.size());
}

bool receive(int fd, message& m, const receive_limits& limits) {
  m.clear();
  unsigned char header[4];
  // The first byte is read alone because it has its own deadline: a receiver may wait long for a
  // message to begin, yet the clock for the rest starts only here.
  if (!read_all(fd, header, 1, limits.first_by)) return false;
  std::optional<steady::time_point> deadline;
  if (limits.within) deadline = steady::now() + *limits.within;
  if (!read_all(fd, header + 1, 3, deadline)) return false;
  std::uint32_t count = get_u32(header);
  if (count > k_max_fields) return false;
  std::size_t total = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!read_all(fd, header, 4, deadline)) return false;
    std::uint32_t size = get_u32(header);
    // total never exceeds limits.bytes, so the subtraction cannot wrap. With a limit of 100 and 90
    // taken, a field of 11 is refused before its bytes are read.
    if (size > k_max_field || size > limits.bytes - total) return false;
    total += size;
    std::string field;
    // Memory grows only as data arrives: a field of 150000 bytes is read as 65536, 65536 and
    // 18928.
    while (field.size() < size) {
      const std::size_t at = field.size();
      const std::size_t piece = std::min<std::size_t>(size - at, k_piece);
      field.resize(at + piece);
      if (!read_all(fd, field.data() + at, piece, deadline)) return false;
    }
    m.push_back(std::move(field));
  }
  return true;
}

int connect_to(const std::string& endpoint) {
  const win::detail::socket_address address(endpoint);
  if (!address.valid()) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, address.get(), address.size()) != 0) {
    // close may change errno, and the caller needs the reason connect failed.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

std::string number(std::uint64_t value) { return std::to_string(value); }

std::uint32_t to_u32(const std::string& field) {
  // stoul throws for text that does not begin with a number; the result is then 0, which the
  // caller cannot tell from a sent "0".
  try {
    return static_cast<std::uint32_t>(std::stoul(field));
  } catch (...) {
    return 0;
  }
}

}  // namespace win::services::wire
