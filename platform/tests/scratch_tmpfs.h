// Test support: small tmpfs file systems, mounted in a mount namespace of the test program's own, for
// tests that need a second file system or a full disk.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace qm_test {

// A tmpfs of `bytes` at a new host folder, gone with the object (and with the program, whose
// mount namespace holds it). When the host does not allow mounting, folder() is empty and why()
// says what was missing, for the test's skip message. Helper processes started later share it.
class scratch_tmpfs {
 public:
  explicit scratch_tmpfs(std::size_t bytes) {
    if (::geteuid() != 0) {
      why_ = "mounting a tmpfs needs root";
      return;
    }
    static const std::string namespace_error = [] {
      if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace: ") + std::strerror(errno);
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts cannot be made private: ") + std::strerror(errno);
      return std::string();
    }();
    if (!namespace_error.empty()) {
      why_ = namespace_error;
      return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-tmpfs-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      why_ = std::string("no mount point: ") + std::strerror(errno);
      return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", pattern.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("tmpfs cannot be mounted: ") + std::strerror(errno);
      ::rmdir(pattern.c_str());
      return;
    }
    folder_ = pattern;
  }
  ~scratch_tmpfs() {
    if (folder_.empty()) return;
    ::umount2(folder_.c_str(), MNT_DETACH);
    ::rmdir(folder_.c_str());
  }
  scratch_tmpfs(const scratch_tmpfs&) = delete;
  scratch_tmpfs& operator=(const scratch_tmpfs&) = delete;

  const std::string& folder() const { return folder_; }
  const std::string& why() const { return why_; }

 private:
  std::string folder_;
  std::string why_;
};

}  // namespace qm_test
