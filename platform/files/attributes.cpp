// File attributes kept in an extended attribute per file, with a per-process table as fallback.
#include "platform/files/attributes.h"

#include "platform/core/errno_map.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/files/drives.h"
#include "platform/files/host_bridge.h"
#include "platform/files/inode_fallback.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace win::detail {
namespace {

// Stores the attribute bits that the host file system has no place for, and combines them with
// what lstat reports to form a Windows attribute word. Reading tries the extended attribute first
// and then the in-process table; writing follows the same order. The two public calls resolve the
// path, then go through these helpers.
constexpr const char* k_xattr = "user.quillmere.attributes";
// Bits outside this mask, such as DIRECTORY, REPARSE_POINT and NORMAL, are never taken from the
// kept word; they are worked out from the file itself.
constexpr DWORD k_kept_mask = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The kept word: true when one is kept (false with errno ENODATA when none is, other errno on failure).
// Files whose file system takes no user extended attributes (and symbolic links, which take none)
// keep their word in the process's table, by device and inode, so that it stays through writes
// and renames. `known` is the file's lstat when the caller has one already.
bool read_kept(const std::string& host, DWORD& word, const struct stat* known = nullptr) {
  unsigned char bytes[4];
  ssize_t n = ::lgetxattr(host.c_str(), k_xattr, bytes, sizeof bytes);
  if (n == static_cast<ssize_t>(sizeof bytes)) {
    // The lowest byte comes first whatever the host's byte order, matching keep_attributes: 0x1002
    // is stored as 02 10 00 00.
    word = static_cast<DWORD>(bytes[0]) | (static_cast<DWORD>(bytes[1]) << 8) | (static_cast<DWORD>(bytes[2]) << 16) |
           (static_cast<DWORD>(bytes[3]) << 24);
    return true;
  }
  // This is settled before lstat, which may overwrite errno.
  const bool unsupported = n < 0 && no_user_xattrs(errno);
  if (n < 0 && errno != ENODATA && !unsupported) return false;
  struct stat st {};
  if (known != nullptr)
    st = *known;
  else if (::lstat(host.c_str(), &st) != 0)
    return false;
  // Links are checked separately because reading a user attribute on one can report plain ENODATA,
  // which would otherwise hide a word kept in the table.
  if (unsupported || S_ISLNK(st.st_mode)) {
    if (auto kept = fallback_attributes({st.st_dev, st.st_ino})) {
      word = *kept;
      return true;
    }
  }
  // Restores the "none kept" result, since the calls above may have left another errno. A stored
  // value shorter than four bytes also ends here.
  errno = ENODATA;
  return false;
}

}  // namespace

// A failed read and an absent word both come back as 0, so callers can't tell them apart.
DWORD kept_attributes(const std::string& host) {
  DWORD word = 0;
  return read_kept(host, word) ? (word & k_kept_mask) : 0;
}

DWORD kept_attributes(const std::string& host, const struct stat& known) {
  DWORD word = 0;
  return read_kept(host, word, &known) ? (word & k_kept_mask) : 0;
}

bool keep_attributes(const std::string& host, DWORD attributes) {
  DWORD word = attributes & k_kept_mask;
  unsigned char bytes[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                            static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
  // A zero word is written too, because a kept zero differs from none: it suppresses the default
  // ARCHIVE bit in host_attributes.
  if (::lsetxattr(host.c_str(), k_xattr, bytes, sizeof bytes, 0) == 0) return true;
  inode_id file;
  if (!fallback_file(host, false, file)) return false;
  keep_fallback_attributes(file, word);
  return true;
}

bool host_attributes(const std::string& host, DWORD& attributes) {
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return false;
  return host_attributes(host, st, attributes);
}

// `none_kept` skips the lookup for a caller that knows no word is kept. The kept word is read
// through `st`, saving a second lstat.
bool host_attributes(const std::string& host, const struct stat& st, DWORD& attributes, bool none_kept) {
  DWORD a = 0;
  bool folder = S_ISDIR(st.st_mode);
  if (S_ISLNK(st.st_mode)) {
    a |= FILE_ATTRIBUTE_REPARSE_POINT;
    struct stat target {};
    // The link is followed only to learn whether it leads to a folder. A link to a folder starts
    // as 0x410; a dangling one with no kept word becomes 0x420.
    if (::stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) folder = true;
  }
  if (folder) a |= FILE_ATTRIBUTE_DIRECTORY;
  DWORD word = 0;
  if (!none_kept && read_kept(host, word, &st))
    a |= word & k_kept_mask;
  else if (!folder)
    a |= FILE_ATTRIBUTE_ARCHIVE;
  // NORMAL stands alone, so it is used only when no other bit is set. Setting NORMAL on a plain
  // file keeps 0, which reads back as NORMAL here.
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
  // INVALID_FILE_ATTRIBUTES is what GetFileAttributesW returns on failure, so passing that result
  // straight on is refused.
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
  // A missing file is reported here with its mapped error, before any attempt to store the word.
  if (::lstat(resolved.host.c_str(), &st) != 0) {
    win::set_last_error_from_errno(errno, resolved.host);
    return FALSE;
  }
  return win::detail::keep_attributes(resolved.host, dwFileAttributes) ? TRUE : FALSE;
}
