// CreateDirectoryW, MoveFileExW and GetLongPathNameW over host calls.
#include "platform/files/directories.h"

#include "platform/core/errno_map.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/files/attributes.h"
#include "platform/files/drives.h"
#include "platform/files/filter_route.h"
#include "platform/files/file_copy.h"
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

// MOVEFILE_WRITE_THROUGH: the call returns once the moved file and the folder entry naming it are
// on the disk.
void write_through(const std::string& target) {
  const int file = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (file >= 0) {
    ::fsync(file);
    ::close(file);
  }
  const auto slash = target.find_last_of('/');
  const int folder = ::open(slash == std::string::npos || slash == 0 ? "/" : target.substr(0, slash).c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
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

namespace {

BOOL move_unfiltered(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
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

  // Both the source and a target the rename replaces are held with delete access until it is done
  // (the target as a delete in progress). A name that changed meanwhile is looked at afresh.
  win::detail::delete_hold source_hold, target_hold;
  DWORD held = source_hold.take(from.host, source);
  if (held == ERROR_SUCCESS && target_exists && !(source.st_dev == target.st_dev && source.st_ino == target.st_ino))
    held = target_hold.take(to.host, target, true);
  if (held == win::detail::k_name_moved) {
    source_hold.release();
    target_hold.release();
    return MoveFileExW(lpExistingFileName, lpNewFileName, dwFlags);
  }
  if (held != ERROR_SUCCESS) return fail(held);
  // A folder with an open file or folder below it stays where it is, as on Windows.
  win::detail::folder_move_guard folder_guard;
  if (source_is_folder) {
    if (DWORD e = folder_guard.take(from.host, source); e != ERROR_SUCCESS) return fail(e);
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
    if (dwFlags & MOVEFILE_WRITE_THROUGH) write_through(to.host);
    return TRUE;
  }
  int e = errno;
  if (e == EXDEV) {
    if (!(dwFlags & MOVEFILE_COPY_ALLOWED) || source_is_folder) return fail(ERROR_NOT_SAME_DEVICE);
    // The copy reaches the target in one rename; the source goes only once it is there.
    // Links are not followed: what a link names may lie on no drive at all.
    const int in = ::open(from.host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return fail(win::error_from_errno_at(errno, from.host));
    win::detail::copy_options options;
    options.fail_if_exists = !(dwFlags & MOVEFILE_REPLACE_EXISTING);
    options.whole_metadata = true;
    const DWORD copied = win::detail::copy_into_place(in, to.host, options);
    ::close(in);
    if (copied != ERROR_SUCCESS) return fail(copied == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : copied);
    if (auto kept = win::detail::fallback_attributes(moved)) win::detail::keep_attributes(to.host, *kept);
    // The copy is on the disk before its source goes.
    if (dwFlags & MOVEFILE_WRITE_THROUGH) write_through(to.host);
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

}  // namespace

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  return win::detail::filtered_move(lpExistingFileName, lpNewFileName, dwFlags,
                                    [&] { return move_unfiltered(lpExistingFileName, lpNewFileName, dwFlags); });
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
