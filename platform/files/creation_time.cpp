// Creation times in the extended attribute "user.quillmere.created" (FILETIME, 8 bytes little-endian), else in the process's table.
#include "platform/files/creation_time.h"

#include "platform/core/errno_map.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/files/file_handle.h"
#include "platform/files/inode_fallback.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

namespace win {
namespace {

// Looks a creation time up in order of preference: the extended attribute, the process's table,
// the host's birth time, then the modification time. Both readers share one routine and differ in
// whether the caller supplies the statx. Writing tries the attribute first and falls back to the
// table, which is keyed by device and inode and so survives a rename.
constexpr const char* k_attribute = "user.quillmere.created";

FILETIME filetime_of(const struct statx_timestamp& t) { return filetime_from_host_time(t.tv_sec, t.tv_nsec); }

bool creation_time_of(const std::string& host_path, FILETIME& out, bool follow, const struct statx* known) {
  unsigned char bytes[8];
  ssize_t n = follow ? ::getxattr(host_path.c_str(), k_attribute, bytes, sizeof bytes)
                     : ::lgetxattr(host_path.c_str(), k_attribute, bytes, sizeof bytes);
  // Anything but exactly 8 bytes is ignored and the search goes on as if no time were kept.
  if (n == static_cast<ssize_t>(sizeof bytes)) {
    std::uint64_t v = 0;
    // The last byte is the highest, so going down from index 7 rebuilds the value whatever the
    // host's byte order.
    for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[i];
    out.dwLowDateTime = static_cast<DWORD>(v);
    out.dwHighDateTime = static_cast<DWORD>(v >> 32);
    return true;
  }
  // Worked out before statx runs, which may overwrite errno.
  const bool unsupported = n < 0 && detail::no_user_xattrs(errno);
  struct statx sx {};
  if (known != nullptr) {
    sx = *known;
  } else if (::statx(AT_FDCWD, host_path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW,
                     STATX_BTIME | STATX_MTIME | STATX_INO, &sx) != 0) {
    win::set_last_error_from_errno(errno, host_path);
    return false;
  }
  const detail::inode_id file{static_cast<dev_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)),
                              static_cast<ino_t>(sx.stx_ino)};
  // Linux allows no user attributes on symbolic links, so a link read as itself can only have its
  // time in the table.
  if (unsupported || S_ISLNK(sx.stx_mode)) {
    if (auto kept = detail::fallback_creation_time(file)) {
      out = *kept;
      return true;
    }
  }
  if (sx.stx_mask & STATX_BTIME) {
    out = filetime_of(sx.stx_btime);
    return true;
  }
  out = filetime_of(sx.stx_mtime);
  // Without a birth time or a place to keep one, the time the process first sees stays the
  // creation time, so that later writes do not move it.
  if (unsupported) detail::keep_fallback_creation_time(file, out);
  return true;
}

}  // namespace

bool read_creation_time(const std::string& host_path, FILETIME& out, bool follow) {
  return creation_time_of(host_path, out, follow, nullptr);
}

bool read_creation_time(const std::string& host_path, FILETIME& out, bool follow, const struct statx& known) {
  return creation_time_of(host_path, out, follow, &known);
}

bool write_creation_time(const std::string& host_path, const FILETIME& value) {
  std::uint64_t v = (static_cast<std::uint64_t>(value.dwHighDateTime) << 32) | value.dwLowDateTime;
  unsigned char bytes[8];
  // Lowest byte first: 0x0102 is stored as 02 01 followed by six zero bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
  if (::setxattr(host_path.c_str(), k_attribute, bytes, sizeof bytes, 0) == 0) return true;
  // Reached after any failure to set the attribute; without an identity for the file there is no
  // key to keep the time under.
  detail::inode_id file;
  if (!detail::fallback_file(host_path, true, file)) return false;
  detail::keep_fallback_creation_time(file, value);
  return true;
}

}  // namespace win
