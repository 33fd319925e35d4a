// File attributes kept in an extended attribute per file, with a per-process table as fallback.
#include "platform/files/attributes.h"

#include "platform/core/errno_map.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/files/drives.h"
#include "platform/files/host_bridge.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <utility>

namespace win::detail {
namespace {

constexpr const char* k_xattr = "user.quillmere.attributes";
constexpr DWORD k_kept_mask = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Files whose file system takes no extended attributes (and symbolic links, which take no user
// attributes) keep their word here for the life of the process.
// An entry counts only while the file's change time is the one it had when the word was kept, so
// a new file that reuses the inode of a deleted one does not inherit its word.
struct fallback_entry {
  DWORD word = 0;
  struct timespec changed {};
};

struct fallback_table {
  std::mutex mutex;
  std::map<std::pair<dev_t, ino_t>, fallback_entry> words;
};

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

fallback_table& fallback() {
  static fallback_table table;
  return table;
}

bool no_xattr_support(int e) { return e == ENOTSUP || e == EOPNOTSUPP || e == EPERM; }

// The kept word: true when one is kept (false with errno ENODATA when none is, other errno on failure).
bool read_kept(const std::string& host, DWORD& word) {
  unsigned char bytes[4];
  ssize_t n = ::lgetxattr(host.c_str(), k_xattr, bytes, sizeof bytes);
  if (n == static_cast<ssize_t>(sizeof bytes)) {
    word = static_cast<DWORD>(bytes[0]) | (static_cast<DWORD>(bytes[1]) << 8) | (static_cast<DWORD>(bytes[2]) << 16) |
           (static_cast<DWORD>(bytes[3]) << 24);
    return true;
  }
  if (n < 0 && errno != ENODATA && !no_xattr_support(errno)) return false;
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return false;
  // Only files whose word cannot live in an extended attribute are looked up in the table.
  if (no_xattr_support(errno) || S_ISLNK(st.st_mode)) {
    auto& table = fallback();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.words.find({st.st_dev, st.st_ino});
    if (found != table.words.end() && same_time(found->second.changed, st.st_ctim)) {
      word = found->second.word;
      return true;
    }
  }
  errno = ENODATA;
  return false;
}

}  // namespace

DWORD kept_attributes(const std::string& host) {
  DWORD word = 0;
  return read_kept(host, word) ? (word & k_kept_mask) : 0;
}

bool keep_attributes(const std::string& host, DWORD attributes) {
  DWORD word = attributes & k_kept_mask;
  unsigned char bytes[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                            static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
  if (::lsetxattr(host.c_str(), k_xattr, bytes, sizeof bytes, 0) == 0) return true;
  if (!no_xattr_support(errno)) {
    win::set_last_error_from_errno(errno, host);
    return false;
  }
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) {
    win::set_last_error_from_errno(errno, host);
    return false;
  }
  auto& table = fallback();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.words[{st.st_dev, st.st_ino}] = fallback_entry{word, st.st_ctim};
  return true;
}

bool host_attributes(const std::string& host, DWORD& attributes) {
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return false;
  DWORD a = 0;
  bool folder = S_ISDIR(st.st_mode);
  if (S_ISLNK(st.st_mode)) {
    a |= FILE_ATTRIBUTE_REPARSE_POINT;
    struct stat target {};
    if (::stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) folder = true;
  }
  if (folder) a |= FILE_ATTRIBUTE_DIRECTORY;
  DWORD word = 0;
  if (read_kept(host, word))
    a |= word & k_kept_mask;
  else if (!folder)
    a |= FILE_ATTRIBUTE_ARCHIVE;
  if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
  attributes = a;
  return true;
}

}  // namespace win::detail

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  if (lpFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  win::detail::resolved_path resolved;
  if (DWORD e = win::detail::resolve(lpFileName, resolved); e != ERROR_SUCCESS) {
    SetLastError(e);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = 0;
  if (!win::detail::host_attributes(resolved.host, attributes)) {
    win::set_last_error_from_errno(errno, resolved.host);
    return INVALID_FILE_ATTRIBUTES;
  }
  return attributes;
}

BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
  if (lpFileName == nullptr || dwFileAttributes == INVALID_FILE_ATTRIBUTES) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  win::detail::resolved_path resolved;
  if (DWORD e = win::detail::resolve(lpFileName, resolved); e != ERROR_SUCCESS) {
    SetLastError(e);
    return FALSE;
  }
  struct stat st {};
  if (::lstat(resolved.host.c_str(), &st) != 0) {
    win::set_last_error_from_errno(errno, resolved.host);
    return FALSE;
  }
  return win::detail::keep_attributes(resolved.host, dwFileAttributes) ? TRUE : FALSE;
}
