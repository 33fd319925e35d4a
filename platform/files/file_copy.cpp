// Whole-file copies written beside their target and renamed over it once complete and flushed.
#include "platform/files/file_copy.h"

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/files/creation_time.h"
#include "platform/files/host_bridge.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace win::detail {
namespace {

// A private copy older than this that nobody holds was left by a process that died before its
// rename; live writers keep their copy's change time fresh and hold a lock on it.
constexpr time_t k_stale_seconds = 30;

struct fd_guard {
  int fd = -1;
  ~fd_guard() {
    if (fd >= 0) ::close(fd);
  }
};

std::string folder_of(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string leaf_of(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string random_suffix() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto seed = static_cast<unsigned long>(::getpid()) ^ static_cast<unsigned long>(std::time(nullptr));
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
  }
  std::string text;
  for (unsigned char b : bytes) text += alphabet[b % (sizeof alphabet - 1)];
  return text;
}

void remove_stale_copies(const std::string& folder, const std::string& leaf) {
  const std::string prefix = leaf + partial_copy_marker;
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return;
  const time_t now = std::time(nullptr);
  while (dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || now - st.st_ctim.tv_sec < k_stale_seconds) continue;
    fd_guard held;
    held.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (held.fd >= 0 && ::flock(held.fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
  }
  ::closedir(listing);
}

bool copy_content(int in, int out) {
  std::vector<char> buffer(1 << 20);
  for (off_t offset = 0;;) {
    ssize_t n = ::pread(in, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
    offset += n;
  }
}

// Every extended attribute, each whatever its size.
bool copy_extended_attributes(int in, int out) {
  std::vector<char> names;
  for (;;) {
    ssize_t length = ::flistxattr(in, nullptr, 0);
    if (length < 0) return errno == ENOTSUP;
    names.resize(static_cast<size_t>(length));
    length = ::flistxattr(in, names.data(), names.size());
    if (length >= 0) {
      names.resize(static_cast<size_t>(length));
      break;
    }
    if (errno != ERANGE) return false;
  }
  std::vector<char> value;
  for (size_t i = 0; i < names.size(); i += std::strlen(names.data() + i) + 1) {
    const char* name = names.data() + i;
    ssize_t size = 0;
    for (;;) {
      size = ::fgetxattr(in, name, nullptr, 0);
      if (size < 0) break;
      value.resize(static_cast<size_t>(size));
      size = ::fgetxattr(in, name, value.data(), value.size());
      if (size >= 0 || errno != ERANGE) break;
    }
    if (size < 0) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return false;
    }
    // A namespace the target's file system or this process cannot write (security, trusted, or
    // none at all) is skipped, as before; anything else that fails (no room) fails the copy.
    if (::fsetxattr(out, name, value.data(), static_cast<size_t>(size), 0) != 0 && errno != ENOTSUP && errno != EPERM)
      return false;
  }
  return true;
}

// Gives the open copy `fd` a name in `folder`: "<leaf>.~qmpart<6>".
bool link_anonymous(int fd, const std::string& folder, const std::string& leaf, std::string& name) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = folder + "/" + leaf + partial_copy_marker + random_suffix();
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != EEXIST && ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return true;
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

}  // namespace

DWORD copy_into_place(int source_fd, const std::string& to, const copy_options& options) {
  struct stat source {};
  if (::fstat(source_fd, &source) != 0) return error_from_errno(errno, to);
  const std::string folder = folder_of(to);
  const std::string leaf = leaf_of(to);
  remove_stale_copies(folder, leaf);
  const mode_t mode = options.whole_metadata ? (source.st_mode & 07777) : 0666;

  // Written anonymously where the file system allows, so that a process killed while copying
  // leaves nothing behind; else under a private name, locked while it is written.
  fd_guard out;
  std::string part;
  bool named = false;
  out.fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (out.fd < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return error_from_errno(errno, to);
    for (int attempt = 0; out.fd < 0 && attempt < 100; ++attempt) {
      part = folder + "/" + leaf + partial_copy_marker + random_suffix();
      out.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (out.fd < 0 && errno != EEXIST) return error_from_errno(errno, to);
    }
    if (out.fd < 0) return ERROR_FILE_EXISTS;
    named = true;
    ::flock(out.fd, LOCK_EX);
  }
  auto fail = [&](int e) -> DWORD {
    if (!part.empty()) ::unlink(part.c_str());
    return e == ENOENT ? ERROR_PATH_NOT_FOUND : error_from_errno(e, to);
  };

  if (!copy_content(source_fd, out.fd)) return fail(errno);
  if (options.whole_metadata) {
    if (!copy_extended_attributes(source_fd, out.fd)) return fail(errno);
    ::fchmod(out.fd, mode);
    struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (::futimens(out.fd, times) != 0) return fail(errno);
  } else {
    struct timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
    if (::futimens(out.fd, times) != 0) return fail(errno);
  }
  // The content reaches the disk before any name points to it.
  if (::fsync(out.fd) != 0) return fail(errno);
  if (!named && !link_anonymous(out.fd, folder, leaf, part)) {
    part.clear();
    return fail(errno);
  }
  if (!options.whole_metadata && !keep_attributes(part, options.attributes)) {
    ::unlink(part.c_str());
    return GetLastError();
  }
  struct stat replaced {};
  FILETIME created{};
  if (options.keep_replaced_identity && ::stat(to.c_str(), &replaced) == 0 && win::read_creation_time(to, created)) {
    win::write_creation_time(part, created);
    if (::fchown(out.fd, replaced.st_uid, replaced.st_gid) != 0) {
      // Another account's file stays with this one's copy: only its owner or root may give it away.
    }
    ::fchmod(out.fd, replaced.st_mode & 07777);
  }

  int result = 0;
  if (options.fail_if_exists) {
    result = ::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (result != 0 && errno == EINVAL) {
      // File systems without RENAME_NOREPLACE: a hard link fails on an existing name as well.
      result = ::link(part.c_str(), to.c_str());
      if (result == 0) ::unlink(part.c_str());
    }
  } else {
    result = ::rename(part.c_str(), to.c_str());
  }
  if (result != 0) {
    int e = errno;
    ::unlink(part.c_str());
    return e == EEXIST ? ERROR_FILE_EXISTS : error_from_errno(e, to);
  }
  // A word the process keeps in its table (no extended attributes there) follows the new name.
  if (!options.whole_metadata) keep_attributes(to, options.attributes);
  fd_guard dir;
  dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd >= 0) ::fsync(dir.fd);
  return ERROR_SUCCESS;
}

}  // namespace win::detail
