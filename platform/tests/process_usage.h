// Test support: what a process holds, read from /proc (resident memory, threads, descriptors), and
// floods of connections to a local socket for the tests of the layer's ports.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#include <linux/sockios.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/socket_address.h"

namespace qm_test {

// ThreadSanitizer keeps memory for every thread that ever ran and runs a thread of its own: under
// it, resident memory says nothing about what a flood left, and a process has one thread more.
#if defined(__SANITIZE_THREAD__)
constexpr bool k_memory_measurable = false;
constexpr long k_tool_threads = 1;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool k_memory_measurable = false;
constexpr long k_tool_threads = 1;
#else
constexpr bool k_memory_measurable = true;
constexpr long k_tool_threads = 0;
#endif
#else
constexpr bool k_memory_measurable = true;
constexpr long k_tool_threads = 0;
#endif

struct process_usage {
  long resident_kib = -1;
  long threads = -1;
  long descriptors = -1;
};

inline process_usage usage_of(pid_t pid) {
  process_usage usage;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) usage.resident_kib = std::stol(line.substr(6));
    if (line.rfind("Threads:", 0) == 0) usage.threads = std::stol(line.substr(8));
  }
  std::error_code error;
  long count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
       it.increment(error))
    ++count;
  if (!error) usage.descriptors = count;
  return usage;
}

// What each descriptor of the process refers to, for messages when they do not add up.
inline std::string descriptor_targets(pid_t pid) {
  std::string all;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
       it.increment(error)) {
    std::error_code unreadable;
    const auto target = std::filesystem::read_symlink(it->path(), unreadable);
    all += it->path().filename().string() + "=" + (unreadable ? std::string("?") : target.string()) + " ";
  }
  return all;
}

inline std::string describe(const process_usage& usage) {
  return std::to_string(usage.resident_kib / 1024) + " MiB, " + std::to_string(usage.threads) + " threads, " +
         std::to_string(usage.descriptors) + " descriptors";
}

// Polls the condition until it holds or the time is up: the other process's state has nothing to
// wait on in this one.
template <class Condition>
bool await_condition(Condition condition, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A connection to the socket at `path` (any length), made without waiting on a full listener
// queue: -1 when the queue stays full past the deadline or nobody listens.
inline int connect_within(const std::string& path, std::chrono::steady_clock::time_point deadline) {
  const win::detail::socket_address address(path);
  if (!address.valid()) return -1;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, address.get(), address.size()) == 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    ::close(fd);
    if (errno != EAGAIN || std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Whether the peer has read everything this end wrote (the bytes of a local stream socket count
// against the writer until the reader takes them).
inline bool peer_has_read_all(int fd) {
  int queued = 0;
  return ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0;
}

// Whether the peer has closed the connection (anything it wrote before is skipped), without waiting.
inline bool closed_by_peer_now(int fd) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char bytes[256];
    const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EINTR;
  }
}

}  // namespace qm_test
