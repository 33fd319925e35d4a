// CreateDirectoryW, MoveFileExW and GetLongPathNameW over host calls.
#include "platform/files/directories.h"

#include "platform/core/errno_map.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/files/attributes.h"
#include "platform/files/drives.h"
#include "platform/files/file_handle.h"
#include "platform/files/host_bridge.h"
#include "platform/files/inode_fallback.h"
#include "platform/files/share_access.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

BOOL fail(DWORD e) {
  SetLastError(e);
  return FALSE;
}

// Copies a regular file with its permission bits, times and extended attributes, for moves
// between drives on different host file systems.
bool copy_file_across(const std::string& from, const std::string& to) {
  // Links are not followed at either end: what a link names may lie on no drive at all.
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    ::close(in);
    return false;
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 07777);
  if (out < 0) {
    int e = errno;
    ::close(in);
    errno = e;
    return false;
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  if (ok) {
    std::vector<char> names(4096);
    ssize_t length = ::flistxattr(in, names.data(), names.size());
    for (ssize_t i = 0; i < length;) {
      const char* name = names.data() + i;
      std::vector<char> value(256);
      ssize_t size = ::fgetxattr(in, name, value.data(), value.size());
      if (size >= 0) ::fsetxattr(out, name, value.data(), static_cast<size_t>(size), 0);
      i += static_cast<ssize_t>(std::strlen(name)) + 1;
    }
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
  }
  int e = errno;
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (!ok) {
    ::unlink(to.c_str());
    errno = e;
  }
  return ok;
}

}  // namespace

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  (void)lpSecurityAttributes;
  if (lpPathName == nullptr) return fail(ERROR_INVALID_PARAMETER);
  win::detail::resolved_path resolved;
  if (DWORD e = win::detail::resolve(lpPathName, resolved); e != ERROR_SUCCESS) return fail(e);
  if (resolved.is_root) return fail(ERROR_ACCESS_DENIED);
  if (::mkdir(resolved.host.c_str(), 0777) != 0) {
    int e = errno;
    // mkdir's ENOENT always means a missing parent.
    return fail(e == ENOENT ? ERROR_PATH_NOT_FOUND : win::error_from_errno(e, ERROR_ALREADY_EXISTS));
  }
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  if (lpExistingFileName == nullptr || lpNewFileName == nullptr || (dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT))
    return fail(ERROR_INVALID_PARAMETER);
  win::detail::resolved_path from, to;
  if (DWORD e = win::detail::resolve(lpExistingFileName, from); e != ERROR_SUCCESS) return fail(e);
  if (DWORD e = win::detail::resolve(lpNewFileName, to); e != ERROR_SUCCESS) return fail(e);
  if (from.is_root || to.is_root) return fail(ERROR_ACCESS_DENIED);

  struct stat source {};
  if (::lstat(from.host.c_str(), &source) != 0) return fail(win::error_from_errno_at(errno, from.host));
  const bool source_is_folder = S_ISDIR(source.st_mode);
  if (from.host == to.host) return TRUE;

  struct stat target {};
  const bool target_exists = ::lstat(to.host.c_str(), &target) == 0;
  if (target_exists && !(source.st_dev == target.st_dev && source.st_ino == target.st_ino)) {
    if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) return fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(target.st_mode) || source_is_folder) return fail(ERROR_ACCESS_DENIED);
    if (win::detail::kept_attributes(to.host) & FILE_ATTRIBUTE_READONLY) return fail(ERROR_ACCESS_DENIED);
  }
  const bool same_drive = from.drive == to.drive;
  if (!same_drive && (!(dwFlags & MOVEFILE_COPY_ALLOWED) || source_is_folder)) return fail(ERROR_NOT_SAME_DEVICE);

  // Both the source and a target the rename replaces are held with delete access until it is done.
  win::detail::delete_hold source_hold, target_hold;
  if (DWORD e = source_hold.take(from.host, source); e != ERROR_SUCCESS) return fail(e);
  if (target_exists && !(source.st_dev == target.st_dev && source.st_ino == target.st_ino)) {
    if (DWORD e = target_hold.take(to.host, target); e != ERROR_SUCCESS) return fail(e);
  }

  int result = (dwFlags & MOVEFILE_REPLACE_EXISTING)
                   ? ::rename(from.host.c_str(), to.host.c_str())
                   : ::renameat2(AT_FDCWD, from.host.c_str(), AT_FDCWD, to.host.c_str(), RENAME_NOREPLACE);
  if (result != 0 && errno == EINVAL && !(dwFlags & MOVEFILE_REPLACE_EXISTING)) {
    // File systems without RENAME_NOREPLACE: the existence check above stands in for it.
    result = ::rename(from.host.c_str(), to.host.c_str());
  }
  // What the process keeps for files without extended attributes follows the file, not the name.
  const win::detail::inode_id moved{source.st_dev, source.st_ino};
  if (result == 0) {
    if (target_exists && target.st_nlink <= 1 && !(source.st_dev == target.st_dev && source.st_ino == target.st_ino))
      win::detail::forget_fallback({target.st_dev, target.st_ino});
    return TRUE;
  }
  int e = errno;
  if (e == EXDEV) {
    if (!(dwFlags & MOVEFILE_COPY_ALLOWED) || source_is_folder) return fail(ERROR_NOT_SAME_DEVICE);
    if (!copy_file_across(from.host, to.host)) return fail(win::error_from_errno_at(errno, to.host));
    if (auto kept = win::detail::fallback_attributes(moved)) win::detail::keep_attributes(to.host, *kept);
    if (::unlink(from.host.c_str()) != 0) return fail(win::error_from_errno_at(errno, from.host));
    win::detail::forget_fallback(moved);
    return TRUE;
  }
  if (e == EEXIST) return fail(ERROR_ALREADY_EXISTS);
  if (e == ENOTEMPTY || e == EISDIR || e == ENOTDIR) {
    if (::access(to.host.c_str(), F_OK) == 0) return fail(ERROR_ACCESS_DENIED);
  }
  if (e == ENOENT) return fail(ERROR_PATH_NOT_FOUND);  // the source was there: the target's folder is not
  return fail(win::error_from_errno_at(e, to.host));
}

DWORD GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer) {
  if (lpszShortPath == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring text = lpszShortPath;
  win::detail::resolved_path resolved;
  if (DWORD e = win::detail::resolve(text, resolved); e != ERROR_SUCCESS) {
    SetLastError(e);
    return 0;
  }
  struct stat st {};
  if (::lstat(resolved.host.c_str(), &st) != 0) {
    win::set_last_error_from_errno(errno, resolved.host);
    return 0;
  }
  if (lpszLongPath == nullptr || cchBuffer < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  std::wmemcpy(lpszLongPath, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}
