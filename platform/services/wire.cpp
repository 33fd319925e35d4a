// Framing of the service manager's messages over a Unix stream socket.
#include "platform/services/wire.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace win::services::wire {
namespace {

// A message larger than this is a broken or hostile peer, not a request.
constexpr std::uint32_t k_max_fields = 4096;
constexpr std::uint32_t k_max_field = 1u << 20;

bool write_all(int fd, const void* data, std::size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size) {
    ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

}  // namespace

bool send(int fd, const message& m) {
  std::string frame;
  put_u32(frame, static_cast<std::uint32_t>(m.size()));
  for (const auto& field : m) {
    put_u32(frame, static_cast<std::uint32_t>(field.size()));
    frame += field;
  }
  return write_all(fd, frame.data(), frame.size());
}

bool receive(int fd, message& m) {
  m.clear();
  unsigned char header[4];
  if (!read_all(fd, header, 4)) return false;
  std::uint32_t count = get_u32(header);
  if (count > k_max_fields) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!read_all(fd, header, 4)) return false;
    std::uint32_t size = get_u32(header);
    if (size > k_max_field) return false;
    std::string field(size, '\0');
    if (size && !read_all(fd, field.data(), size)) return false;
    m.push_back(std::move(field));
  }
  return true;
}

int connect_to(const std::string& endpoint) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (endpoint.size() >= sizeof(address.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, endpoint.c_str(), endpoint.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

std::string number(std::uint64_t value) { return std::to_string(value); }

std::uint32_t to_u32(const std::string& field) {
  try {
    return static_cast<std::uint32_t>(std::stoul(field));
  } catch (...) {
    return 0;
  }
}

}  // namespace win::services::wire
