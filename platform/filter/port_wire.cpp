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

// Packs frames into bytes and takes them apart again, on sockets that may deliver any part of a
// frame at a time. Sending goes through write_frame; reading has three forms: read_frame blocks
// for one frame, descriptor_frame_reader gathers one frame and its descriptor over several calls,
// and frame_reader buffers a stream and cuts frames out of it. All three check heads with
// parse_head, so they accept the same frames.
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

// Low half first, which keeps all eight bytes little-endian.
void put_u64(BYTE* bytes, std::uint64_t value) {
  put_u32(bytes, static_cast<std::uint32_t>(value));
  put_u32(bytes + 4, static_cast<std::uint32_t>(value >> 32));
}

bool read_exact(int fd, BYTE* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t got = ::recv(fd, bytes, size, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the stream, which fails even in the middle of a frame.
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// The head of a frame: its body length and op, checked; false for a head no sender writes.
bool parse_head(const BYTE* head, frame& out, std::uint32_t& length) {
  length = read_u32(head);
  // A body holds at least its 32-bit value, so whoever gets a frame may read four bytes without
  // checking. The upper bound is 65536 - 16 = 65520, tested before a body is allocated for the
  // length.
  if (length < 4 || length > max_frame - header_size || head[5] || head[6] || head[7]) return false;
  if (head[4] < static_cast<BYTE>(op::connect) || head[4] > static_cast<BYTE>(op::withdraw)) return false;
  out.kind = static_cast<op>(head[4]);
  out.id = read_u64(head + 8);
  return true;
}

}  // namespace

std::string folder() {
  const char* dir = std::getenv("QUILLMERE_FLTMGR_DIR");
  // A variable that is set but empty counts as unset.
  return dir && *dir ? dir : "/run/quillmere-win/filter";
}

std::string socket_path(std::wstring_view port_name) {
  if (port_name.size() < 2 || port_name[0] != L'\\') return {};
  std::wstring_view name = port_name.substr(1);
  // A separator or a dot name would lead out of the folder.
  if (name.find_first_of(L"\\/") != std::wstring_view::npos || name == L"." || name == L"..") return {};
  return folder() + "/" + win::host_name_from_wide(name) + ".sock";
}

bool write_frame(int fd, std::mutex& write_lock, op kind, std::uint64_t id, std::uint32_t value, const void* bytes,
                 std::size_t size, int passed) {
  // At most 65516 bytes fit behind head and value. Nothing has been written yet, so the stream
  // stays usable after this refusal.
  if (header_size + 4 + size > max_frame) return false;
  BYTE head[header_size + 4] = {};
  // The length counts the value but not the head: 10 bytes of payload give 14, and 30 bytes on the
  // socket.
  put_u32(head, static_cast<std::uint32_t>(4 + size));
  head[4] = static_cast<BYTE>(kind);
  put_u64(head + 8, id);
  put_u32(head + header_size, value);
  iovec parts[2] = {{head, sizeof(head)}, {const_cast<void*>(bytes), size}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = size ? 2 : 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (passed >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* item = CMSG_FIRSTHDR(&message);
    item->cmsg_level = SOL_SOCKET;
    item->cmsg_type = SCM_RIGHTS;
    item->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(item), &passed, sizeof(int));
  }
  std::size_t left = sizeof(head) + size;
  // Held until the last byte is out; otherwise another thread's frame could land inside this one
  // after a partial write.
  std::lock_guard guard(write_lock);
  while (left > 0) {
    // Without MSG_NOSIGNAL, writing to a socket whose peer has gone would raise SIGPIPE, which by
    // default ends the process.
    ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // The descriptor went with the first bytes.
    message.msg_control = nullptr;
    message.msg_controllen = 0;
    left -= static_cast<std::size_t>(sent);
    // A partial write: move the parts past what went out.
    std::size_t done = static_cast<std::size_t>(sent);
    // With 10 payload bytes and 23 sent, the 20-byte head is skipped, done falls to 3, and the
    // payload goes on at its fourth byte with 7 left.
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
  std::uint32_t length = 0;
  if (!read_exact(fd, head, sizeof(head)) || !parse_head(head, out, length)) return false;
  out.body.resize(length);
  return read_exact(fd, out.body.data(), length);
}

descriptor_frame_reader::~descriptor_frame_reader() {
  if (passed_ >= 0) ::close(passed_);
}

int descriptor_frame_reader::take_descriptor() {
  int fd = passed_;
  // The caller owns the descriptor from here on, so the destructor must not close it.
  passed_ = -1;
  return fd;
}

descriptor_frame_reader::progress descriptor_frame_reader::fill(int fd) {
  for (;;) {
    const bool in_head = got_ < header_size;
    BYTE* into = in_head ? head_ + got_ : frame_.body.data() + (got_ - header_size);
    // Asks for no more than this frame still lacks, so later bytes stay in the socket for the next
    // reader. With a body of 14 and 20 bytes read, that is 16 + 14 - 20 = 10.
    const std::size_t want = in_head ? header_size - got_ : header_size + length_ - got_;
    iovec part{into, want};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    // The count in got_ is kept, so the next call resumes at the same byte.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return progress::more;
    for (cmsghdr* item = CMSG_FIRSTHDR(&message); n > 0 && item; item = CMSG_NXTHDR(&message, item)) {
      if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SCM_RIGHTS) continue;
      std::size_t count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int received;
        std::memcpy(&received, CMSG_DATA(item) + i * sizeof(int), sizeof(int));
        if (passed_ < 0) passed_ = received;
        else ::close(received);
      }
    }
    if (n <= 0) return progress::failed;
    got_ += static_cast<std::size_t>(n);
    if (in_head && got_ == header_size) {
      if (!parse_head(head_, frame_, length_)) return progress::failed;
      frame_.body.resize(length_);
    }
    if (got_ == header_size + length_ && got_ > header_size) return progress::whole;
  }
}

bool frame_reader::fill(int fd) {
  if (start_ == end_) start_ = end_ = 0;
  // Callers take out all whole frames with next() between fills, so what remains is less than one
  // frame and a buffer of two frames has room behind it.
  if (data_.size() - end_ < max_frame) {
    // Keep the unread part at the front, with room for a whole frame behind it.
    if (end_ > start_) std::memmove(data_.data(), data_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    if (data_.size() < 2 * max_frame) data_.resize(2 * max_frame);
  }
  for (;;) {
    ssize_t n = ::recv(fd, data_.data() + end_, data_.size() - end_, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // A wake-up with nothing to read is not the end; the connection is still open.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    end_ += static_cast<std::size_t>(n);
    return true;
  }
}

std::optional<frame> frame_reader::next(bool& malformed) {
  if (end_ - start_ < header_size) return std::nullopt;
  frame out;
  std::uint32_t length = 0;
  if (!parse_head(data_.data() + start_, out, length)) {
    malformed = true;
    return std::nullopt;
  }
  // The start stays put, so the head is parsed again once more bytes have arrived.
  if (end_ - start_ < header_size + length) return std::nullopt;
  const BYTE* body = data_.data() + start_ + header_size;
  // Copied out, because the next fill may move or overwrite the buffer.
  out.body.assign(body, body + length);
  start_ += header_size + length;
  return out;
}

}  // namespace win::flt::wire
