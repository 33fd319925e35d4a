// Frames over the port sockets.
#include "platform/filter/port_wire.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/core/text.h"

namespace win::flt::wire {

std::uint32_t read_u32(const BYTE* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void put_u32(BYTE* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(value >> (8 * i));
}

namespace {

std::uint64_t read_u64(const BYTE* bytes) {
  return static_cast<std::uint64_t>(read_u32(bytes)) | static_cast<std::uint64_t>(read_u32(bytes + 4)) << 32;
}

void put_u64(BYTE* bytes, std::uint64_t value) {
  put_u32(bytes, static_cast<std::uint32_t>(value));
  put_u32(bytes + 4, static_cast<std::uint32_t>(value >> 32));
}

bool read_exact(int fd, BYTE* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t got = ::recv(fd, bytes, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::string folder() {
  const char* dir = std::getenv("QUILLMERE_FLTMGR_DIR");
  return dir && *dir ? dir : "/run/quillmere-win/filter";
}

std::string socket_path(std::wstring_view port_name) {
  if (port_name.size() < 2 || port_name[0] != L'\\') return {};
  std::wstring_view name = port_name.substr(1);
  if (name.find_first_of(L"\\/") != std::wstring_view::npos || name == L"." || name == L"..") return {};
  return folder() + "/" + win::host_name_from_wide(name) + ".sock";
}

bool write_frame(int fd, std::mutex& write_lock, op kind, std::uint64_t id, std::uint32_t value, const void* bytes,
                 std::size_t size) {
  if (header_size + 4 + size > max_frame) return false;
  BYTE head[header_size + 4] = {};
  put_u32(head, static_cast<std::uint32_t>(4 + size));
  head[4] = static_cast<BYTE>(kind);
  put_u64(head + 8, id);
  put_u32(head + header_size, value);
  iovec parts[2] = {{head, sizeof(head)}, {const_cast<void*>(bytes), size}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = size ? 2 : 1;
  std::size_t left = sizeof(head) + size;
  std::lock_guard guard(write_lock);
  while (left > 0) {
    ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    left -= static_cast<std::size_t>(sent);
    // A partial write: move the parts past what went out.
    std::size_t done = static_cast<std::size_t>(sent);
    while (message.msg_iovlen > 0 && done >= message.msg_iov[0].iov_len) {
      done -= message.msg_iov[0].iov_len;
      ++message.msg_iov;
      --message.msg_iovlen;
    }
    if (message.msg_iovlen > 0) {
      message.msg_iov[0].iov_base = static_cast<BYTE*>(message.msg_iov[0].iov_base) + done;
      message.msg_iov[0].iov_len -= done;
    }
  }
  return true;
}

bool read_frame(int fd, frame& out) {
  BYTE head[header_size];
  if (!read_exact(fd, head, sizeof(head))) return false;
  std::uint32_t length = read_u32(head);
  if (length < 4 || length > max_frame - header_size || head[5] || head[6] || head[7]) return false;
  if (head[4] < static_cast<BYTE>(op::connect) || head[4] > static_cast<BYTE>(op::withdraw)) return false;
  out.kind = static_cast<op>(head[4]);
  out.id = read_u64(head + 8);
  out.body.resize(length);
  return read_exact(fd, out.body.data(), length);
}

}  // namespace win::flt::wire
