// Unix socket addresses for paths longer than the address holds, through /proc/self/fd.
#include "platform/core/socket_address.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace win::detail {

// Builds a Unix socket address for a path, going through a descriptor of its folder when the path
// does not fit; valid_ turns true only at the last step, so an early return leaves the object
// invalid.
socket_address::socket_address(const std::string& path) {
  address_.sun_family = AF_UNIX;
  if (path.empty()) return;
  std::string usable = path;
  if (usable.size() >= sizeof address_.sun_path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    folder_ = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return;
    usable = "/proc/self/fd/" + std::to_string(folder_) + path.substr(slash);
    if (usable.size() >= sizeof address_.sun_path) return;
  }
  // The extra byte is the terminating zero, for which the size checks leave room.
  std::memcpy(address_.sun_path, usable.c_str(), usable.size() + 1);
  valid_ = true;
}

socket_address::~socket_address() {
  if (folder_ >= 0) ::close(folder_);
}

}  // namespace win::detail
