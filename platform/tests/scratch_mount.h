// Test support: a small file system of its own (a tmpfs of a given size), mounted on a fresh folder
// for one test and detached with everything on it afterwards.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace qm_test {

class scratch_mount {
 public:
  // type "tmpfs", options such as "size=1m". Mounting needs root (CAP_SYS_ADMIN): without it
  // folder() is empty and why() says what stood in the way.
  scratch_mount(const char* type, const std::string& options) {
    char pattern[] = "/tmp/qm-mount-XXXXXX";
    if (!::mkdtemp(pattern)) {
      why_ = std::string("mkdtemp: ") + std::strerror(errno);
      return;
    }
    point_ = pattern;
    if (::mount(type, pattern, type, MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why_ = std::string("mounting a ") + type + " needs root: " + std::strerror(errno);
      ::rmdir(pattern);
      point_.clear();
      return;
    }
    mounted_ = true;
  }
  ~scratch_mount() {
    if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
    if (!point_.empty()) ::rmdir(point_.c_str());
  }
  scratch_mount(const scratch_mount&) = delete;
  scratch_mount& operator=(const scratch_mount&) = delete;

  const std::string& folder() const { return point_; }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string point_;
  std::string why_;
  bool mounted_ = false;
};

}  // namespace qm_test
