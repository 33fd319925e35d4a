// The Unix socket address of a path of any length, for the layer's ports and servers.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace win::detail {

// An address holds about a hundred bytes of path; a longer path (a deep checkout, a test's
// private folder) is reached through a descriptor of its folder, which the object holds until it
// is destroyed: keep it alive across the bind or connect that uses it.
class socket_address {
 public:
  explicit socket_address(const std::string& path);
  ~socket_address();
  socket_address(const socket_address&) = delete;
  socket_address& operator=(const socket_address&) = delete;

  // False for an empty path, a path without a folder part that is too long, or a folder that
  // cannot be opened.
  bool valid() const { return valid_; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return sizeof address_; }

 private:
  sockaddr_un address_{};
  int folder_ = -1;
  bool valid_ = false;
};

}  // namespace win::detail
