// Creation times in the extended attribute "user.quillmere.created" (FILETIME, 8 bytes little-endian).
#include "platform/files/creation_time.h"

#include "platform/core/errno_map.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/files/file_handle.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace win {
namespace {

constexpr const char* k_attribute = "user.quillmere.created";

FILETIME filetime_of(const struct statx_timestamp& t) { return filetime_from_host_time(t.tv_sec, t.tv_nsec); }

}  // namespace

bool read_creation_time(const std::string& host_path, FILETIME& out, bool follow) {
  unsigned char bytes[8];
  ssize_t n = follow ? ::getxattr(host_path.c_str(), k_attribute, bytes, sizeof bytes)
                     : ::lgetxattr(host_path.c_str(), k_attribute, bytes, sizeof bytes);
  if (n == static_cast<ssize_t>(sizeof bytes)) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[i];
    out.dwLowDateTime = static_cast<DWORD>(v);
    out.dwHighDateTime = static_cast<DWORD>(v >> 32);
    return true;
  }
  struct statx sx {};
  if (::statx(AT_FDCWD, host_path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0) {
    win::set_last_error_from_errno(errno, host_path);
    return false;
  }
  out = (sx.stx_mask & STATX_BTIME) ? filetime_of(sx.stx_btime) : filetime_of(sx.stx_mtime);
  return true;
}

bool write_creation_time(const std::string& host_path, const FILETIME& value) {
  std::uint64_t v = (static_cast<std::uint64_t>(value.dwHighDateTime) << 32) | value.dwLowDateTime;
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
  if (::setxattr(host_path.c_str(), k_attribute, bytes, sizeof bytes, 0) == 0) return true;
  win::set_last_error_from_errno(errno, host_path);
  return false;
}

}  // namespace win
