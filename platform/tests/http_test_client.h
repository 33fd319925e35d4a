// Test support for the HTTP server: a raw loopback socket client with deadlines, and free ports.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>

namespace qm_test {

using namespace std::chrono_literals;

// A TCP port nobody listens on right now (the system's pick for a socket bound to port 0).
inline unsigned short unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A connected client socket to 127.0.0.1:port; -1 when the connection is refused.
inline int connect_loopback(unsigned short port, const char* ip = "127.0.0.1") {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until `done` says the text is complete, the peer closes (closed = true) or `limit` passes.
template <class Done>
std::string read_while(int fd, Done done, bool& closed, std::chrono::milliseconds limit) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  closed = false;
  while (!done(out)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) {
      closed = true;
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Reads until the peer closes (closed = true) or `limit` passes (closed = false).
inline std::string read_until_closed(int fd, bool& closed, std::chrono::milliseconds limit = 10s) {
  return read_while(fd, [](const std::string&) { return false; }, closed, limit);
}

// Reads until `marker` has arrived (and `extra` bytes after it) or `limit` passes.
inline std::string read_until(int fd, const std::string& marker, std::size_t extra = 0,
                              std::chrono::milliseconds limit = 10s) {
  bool closed = false;
  return read_while(
      fd,
      [&](const std::string& out) {
        auto at = out.find(marker);
        return at != std::string::npos && out.size() >= at + marker.size() + extra;
      },
      closed, limit);
}

// One request on a fresh connection: everything the server sends until it closes; "<refused>"
// when nobody listens and "<open>" appended when the server kept the connection past the limit.
inline std::string exchange(unsigned short port, const std::string& request, std::chrono::milliseconds limit = 10s) {
  int fd = connect_loopback(port);
  if (fd < 0) return "<refused>";
  send_all(fd, request);
  bool closed = false;
  std::string answer = read_until_closed(fd, closed, limit);
  ::close(fd);
  return closed ? answer : answer + "<open>";
}

// A layer setting in the environment for the life of the object: a fixture member holds it from
// before SetUp to after TearDown.
class scoped_setting {
 public:
  scoped_setting(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~scoped_setting() { ::unsetenv(name_); }
  scoped_setting(const scoped_setting&) = delete;
  scoped_setting& operator=(const scoped_setting&) = delete;

 private:
  const char* name_;
};

// The entries of a folder of /proc, such as the descriptors the process has open now (one of them
// this call's own) or its threads. Read through the system call with a buffer on the stack: tests
// sample it in a loop, which must not allocate (under the address sanitizer freed memory stays
// resident, and would be measured with the server's).
inline std::size_t proc_entries(const char* folder_path) {
  int folder = ::open(folder_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return 0;
  std::size_t count = 0;
  alignas(dirent64) char buffer[4096];
  long got;
  while ((got = ::syscall(SYS_getdents64, folder, buffer, sizeof(buffer))) > 0) {
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      if (entry->d_name[0] != '.') ++count;
      at += entry->d_reclen;
    }
  }
  ::close(folder);
  return count;
}

inline std::size_t open_descriptors() { return proc_entries("/proc/self/fd"); }

// Closes a client socket with a reset, so that neither side keeps the connection's port waiting:
// tests that make thousands of connections would otherwise use up the loopback ports.
inline void close_reset(int fd) {
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  ::close(fd);
}

// Percent-encoding of a form value.
inline std::string form_encode(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

}  // namespace qm_test
