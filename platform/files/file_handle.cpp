// File handles over host file descriptors, with Windows share modes, delete-on-close and kept creation times.
#include "platform/files/file_handle.h"

#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/files/attributes.h"
#include "platform/files/creation_time.h"
#include "platform/files/file_copy.h"
#include "platform/files/file_object.h"
#include "platform/files/host_bridge.h"
#include "platform/files/share_access.h"

#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace win {
namespace {

// The attributes a file takes from CreateFileW's flags.
constexpr DWORD k_kept_attribute_mask = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                        FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;

constexpr DWORD k_read_access = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA | FILE_EXECUTE | GENERIC_EXECUTE;
constexpr DWORD k_write_access = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;
constexpr DWORD k_write_attr_access = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_ATTRIBUTES;

// Whether a time the file system kept is the one asked for, to within the coarsest granularity of
// the file systems the host mounts (two seconds).
bool same_time(const timespec& kept, const timespec& asked) {
  std::int64_t difference = static_cast<std::int64_t>(kept.tv_sec) - static_cast<std::int64_t>(asked.tv_sec);
  return difference >= -2 && difference <= 2;
}

std::mutex free_space_lock;
std::optional<std::uint64_t> free_space_override;

BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

HANDLE fail_handle(DWORD code) {
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

namespace detail {

file_object::~file_object() {
  if (fd >= 0) ::close(fd);
  if (registration) registration->close();
}

std::shared_ptr<file_object> file_of(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return lookup_handle_as<file_object>(h);
}

}  // namespace detail

std::string file_handle_host_path(HANDLE file) {
  auto object = detail::file_of(file);
  return object ? object->host_path : std::string();
}

void set_free_space_override(std::optional<std::uint64_t> bytes) {
  std::lock_guard guard(free_space_lock);
  free_space_override = bytes;
}

}  // namespace win

using win::detail::error_from_errno;

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
  using namespace win;
  using detail::file_of;
  using detail::file_object;
  if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING)
    return fail_handle(ERROR_INVALID_PARAMETER);
  std::string host;
  if (DWORD e = detail::resolve_host(lpFileName, host); e != ERROR_SUCCESS) return fail_handle(e);

  const bool delete_on_close = dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE;
  const bool backup = dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS;
  const bool open_link = dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT;
  DWORD access = dwDesiredAccess | (delete_on_close ? DELETE : 0);
  const bool reads = access & k_read_access;
  const bool writes = access & k_write_access;
  if (dwCreationDisposition == TRUNCATE_EXISTING && !writes) return fail_handle(ERROR_INVALID_PARAMETER);

  struct stat st {};
  bool exists = (open_link ? ::lstat(host.c_str(), &st) : ::stat(host.c_str(), &st)) == 0;
  if (!exists && errno != ENOENT) return fail_handle(error_from_errno(errno, host));
  if (!exists) {
    // A dangling link, or a name below a missing folder.
    DWORD e = error_from_errno(ENOENT, host);
    if (e != ERROR_FILE_NOT_FOUND) return fail_handle(e);
    if (dwCreationDisposition == OPEN_EXISTING || dwCreationDisposition == TRUNCATE_EXISTING)
      return fail_handle(ERROR_FILE_NOT_FOUND);
  }

  const bool is_link = exists && S_ISLNK(st.st_mode);
  const bool is_directory = exists && S_ISDIR(st.st_mode);
  if (exists && dwCreationDisposition == CREATE_NEW) return fail_handle(ERROR_FILE_EXISTS);
  if (is_directory) {
    // Folders open only with backup semantics, for their own handle functions (times, listing
    // changes); reading or writing them as files fails later with 5.
    if (!backup) return fail_handle(ERROR_ACCESS_DENIED);
    if (dwCreationDisposition != OPEN_EXISTING && dwCreationDisposition != OPEN_ALWAYS)
      return fail_handle(ERROR_ACCESS_DENIED);
  }

  DWORD kept = exists ? detail::kept_attributes(host) : 0;
  const bool replaces = exists && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING);
  if (exists && (kept & FILE_ATTRIBUTE_READONLY) && (writes || (access & DELETE) || replaces) && !is_directory)
    return fail_handle(ERROR_ACCESS_DENIED);
  if (exists && dwCreationDisposition == CREATE_ALWAYS) {
    // Replacing a hidden or system file needs the caller to ask for those attributes again.
    DWORD wanted = dwFlagsAndAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    if ((kept & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) & ~wanted) return fail_handle(ERROR_ACCESS_DENIED);
  }

  int flags = O_CLOEXEC;
  if (is_link) {
    flags |= O_PATH | O_NOFOLLOW;
  } else if (is_directory) {
    flags |= O_RDONLY | O_DIRECTORY;
  } else {
    flags |= writes ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY;
    // Append-only access writes every block at the end, in one piece, whoever else appends.
    if ((access & FILE_APPEND_DATA) && !(access & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL))) flags |= O_APPEND;
  }
  bool created = false;
  int fd = -1;
  if (!exists) {
    fd = ::open(host.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) {
      if (dwCreationDisposition == CREATE_NEW) return fail_handle(ERROR_FILE_EXISTS);
      // A link whose target is missing is never created through.
      struct stat link {};
      if (::lstat(host.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) return fail_handle(ERROR_FILE_NOT_FOUND);
      // Created by someone else in between: take it as existing.
      return CreateFileW(lpFileName, dwDesiredAccess, dwShareMode, nullptr, dwCreationDisposition,
                         dwFlagsAndAttributes, nullptr);
    }
    if (fd < 0) return fail_handle(error_from_errno(errno, host));
    created = true;
  } else {
    fd = ::open(host.c_str(), flags);
    if (fd < 0 && (errno == EACCES || errno == EPERM) && !writes && !is_link)
      fd = ::open(host.c_str(), O_PATH | O_CLOEXEC);  // attribute-only opens of unreadable items
    if (fd < 0) return fail_handle(error_from_errno(errno, host));
  }

  auto object = std::make_shared<file_object>();
  object->fd = fd;
  object->host_path = host;
  object->access = access;
  object->directory = is_directory;
  object->link_itself = is_link;

  if ((detail::takes_part_in_sharing(access) || delete_on_close) && !is_link) {
    DWORD e = detail::register_open(fd, host, access, dwShareMode, delete_on_close, object->registration);
    if (e != ERROR_SUCCESS) {
      if (created) ::unlink(host.c_str());
      return fail_handle(e);
    }
  }

  if (replaces && ::ftruncate(fd, 0) != 0) return fail_handle(error_from_errno(errno, host));
  if (created || dwCreationDisposition == CREATE_ALWAYS) {
    DWORD attributes = dwFlagsAndAttributes & k_kept_attribute_mask;
    if (dwCreationDisposition == CREATE_ALWAYS && exists) attributes |= kept & ~(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
    if (attributes != 0 || (exists && kept != 0)) detail::keep_attributes(host, attributes);
  }

  HANDLE h = insert_handle(object);
  // As on Windows, opening an existing file with a creating disposition says so in the last error.
  SetLastError((exists && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS))
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return h;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  using namespace win;
  using detail::file_of;
  using detail::file_object;
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  auto file = file_of(hFile);
  if (!file) return FALSE;
  if (file->directory || file->link_itself || !(file->access & k_read_access)) return fail(ERROR_ACCESS_DENIED);
  auto* out = static_cast<char*>(lpBuffer);
  DWORD done = 0;
  off_t offset = 0;
  if (lpOverlapped)
    offset = static_cast<off_t>((static_cast<std::uint64_t>(lpOverlapped->u.s.OffsetHigh) << 32) | lpOverlapped->u.s.Offset);
  while (done < nNumberOfBytesToRead) {
    ssize_t n = lpOverlapped ? ::pread(file->fd, out + done, nNumberOfBytesToRead - done, offset + done)
                             : ::read(file->fd, out + done, nNumberOfBytesToRead - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
      return fail(errno == EBADF ? ERROR_ACCESS_DENIED : error_from_errno(errno, file->host_path));
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
  if (lpOverlapped && done == 0 && nNumberOfBytesToRead > 0) return fail(ERROR_HANDLE_EOF);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  using namespace win;
  using detail::file_of;
  using detail::file_object;
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  auto file = file_of(hFile);
  if (!file) return FALSE;
  if (file->directory || file->link_itself || !(file->access & k_write_access)) return fail(ERROR_ACCESS_DENIED);
  const auto* in = static_cast<const char*>(lpBuffer);
  DWORD done = 0;
  off_t offset = 0;
  if (lpOverlapped)
    offset = static_cast<off_t>((static_cast<std::uint64_t>(lpOverlapped->u.s.OffsetHigh) << 32) | lpOverlapped->u.s.Offset);
  while (done < nNumberOfBytesToWrite) {
    ssize_t n = lpOverlapped ? ::pwrite(file->fd, in + done, nNumberOfBytesToWrite - done, offset + done)
                             : ::write(file->fd, in + done, nNumberOfBytesToWrite - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
      return fail(errno == EBADF ? ERROR_ACCESS_DENIED : error_from_errno(errno, file->host_path));
    }
    done += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod) {
  using namespace win;
  using detail::file_of;
  using detail::file_object;
  auto file = file_of(hFile);
  if (!file) return FALSE;
  if (file->link_itself) return fail(ERROR_INVALID_HANDLE);
  int whence = dwMoveMethod == FILE_BEGIN ? SEEK_SET : dwMoveMethod == FILE_CURRENT ? SEEK_CUR : dwMoveMethod == FILE_END ? SEEK_END : -1;
  if (whence < 0) return fail(ERROR_INVALID_PARAMETER);
  off_t base = 0;
  if (whence == SEEK_CUR) base = ::lseek(file->fd, 0, SEEK_CUR);
  if (whence == SEEK_END) {
    struct stat st {};
    if (::fstat(file->fd, &st) != 0) return fail(error_from_errno(errno, file->host_path));
    base = st.st_size;
  }
  if (base + liDistanceToMove.QuadPart < 0) return fail(ERROR_NEGATIVE_SEEK);
  off_t pos = ::lseek(file->fd, base + liDistanceToMove.QuadPart, SEEK_SET);
  if (pos < 0) return fail(ERROR_INVALID_PARAMETER);
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = pos;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetEndOfFile(HANDLE hFile) {
  using namespace win;
  using detail::file_of;
  using detail::file_object;
  auto file = file_of(hFile);
  if (!file) return FALSE;
  if (file->directory || file->link_itself || !(file->access & k_write_access)) return fail(ERROR_ACCESS_DENIED);
  off_t pos = ::lseek(file->fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(file->fd, pos) != 0) return fail(error_from_errno(errno, file->host_path));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  using namespace win;
  using detail::file_of;
  using detail::file_object;
  auto file = file_of(hFile);
  if (!file) return FALSE;
  if (!(file->access & k_write_access)) return fail(ERROR_ACCESS_DENIED);
  if (::fsync(file->fd) != 0) return fail(error_from_errno(errno, file->host_path));
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  using namespace win;
  using detail::file_of;
  using detail::file_object;
  auto file = file_of(hFile);
  if (!file) return FALSE;
  if (!lpFileSize) return fail(ERROR_INVALID_PARAMETER);
  struct stat st {};
  if (::fstat(file->fd, &st) != 0) return fail(error_from_errno(errno, file->host_path));
  lpFileSize->QuadPart = file->directory ? 0 : st.st_size;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime) {
  using namespace win;
  using detail::file_of;
  using detail::file_object;
  auto file = file_of(hFile);
  if (!file) return FALSE;
  struct stat st {};
  if (::fstat(file->fd, &st) != 0) return fail(error_from_errno(errno, file->host_path));
  if (lpCreationTime && !read_creation_time(file->fd_path(), *lpCreationTime, !file->link_itself)) return FALSE;
  if (lpLastAccessTime)
    *lpLastAccessTime = filetime_from_host_time(st.st_atim);
  if (lpLastWriteTime)
    *lpLastWriteTime = filetime_from_host_time(st.st_mtim);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime) {
  using namespace win;
  using detail::file_of;
  using detail::file_object;
  auto file = file_of(hFile);
  if (!file) return FALSE;
  if (!(file->access & k_write_attr_access) || file->link_itself) return fail(ERROR_ACCESS_DENIED);
  // A zero FILETIME, like a null pointer, leaves that time as it is. Every time given is checked
  // before any is set, so that a refused call changes nothing.
  auto given = [](const FILETIME* ft) { return ft && (ft->dwLowDateTime || ft->dwHighDateTime); };
  struct timespec times[2];
  for (int i = 0; i < 2; ++i) {
    const FILETIME* ft = i == 0 ? lpLastAccessTime : lpLastWriteTime;
    times[i].tv_sec = 0;
    times[i].tv_nsec = UTIME_OMIT;
    if (given(ft) && !host_time_from_filetime(*ft, times[i])) return fail(ERROR_INVALID_PARAMETER);
  }
  timespec unused{};
  if (given(lpCreationTime) && !host_time_from_filetime(*lpCreationTime, unused)) return fail(ERROR_INVALID_PARAMETER);
  if (given(lpLastAccessTime) || given(lpLastWriteTime)) {
    struct stat before {};
    if (::fstat(file->fd, &before) != 0) return fail(error_from_errno(errno, file->host_path));
    if (::utimensat(AT_FDCWD, file->fd_path().c_str(), times, 0) != 0)
      return fail(error_from_errno(errno, file->host_path));
    // The host's file system clamps times it cannot store (ext4 keeps 1901 to 2446): such a time
    // is refused and the old ones are put back, rather than a different time kept.
    struct stat after {};
    if (::fstat(file->fd, &after) != 0) return fail(error_from_errno(errno, file->host_path));
    if ((given(lpLastAccessTime) && !same_time(after.st_atim, times[0])) ||
        (given(lpLastWriteTime) && !same_time(after.st_mtim, times[1]))) {
      struct timespec old_times[2] = {before.st_atim, before.st_mtim};
      ::utimensat(AT_FDCWD, file->fd_path().c_str(), old_times, 0);
      return fail(ERROR_INVALID_PARAMETER);
    }
  }
  if (given(lpCreationTime) && !write_creation_time(file->fd_path(), *lpCreationTime)) return FALSE;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  using namespace win;
  using detail::file_of;
  using detail::file_object;
  HANDLE source = CreateFileW(lpExistingFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (source == INVALID_HANDLE_VALUE) return FALSE;
  auto src = file_of(source);
  const DWORD attributes = detail::kept_attributes(src->host_path);
  std::string target_host;
  if (DWORD e = detail::resolve_host(lpNewFileName, target_host); e != ERROR_SUCCESS) {
    CloseHandle(source);
    return fail(e);
  }
  // An existing target is opened as the copy's own open would: its share modes, read-only,
  // hidden and system attributes are checked before anything is written, and it stays held, unshared,
  // until the complete copy replaces it.
  HANDLE held = INVALID_HANDLE_VALUE;
  struct stat existing {};
  if (::stat(target_host.c_str(), &existing) == 0) {
    if (bFailIfExists) {
      CloseHandle(source);
      return fail(ERROR_FILE_EXISTS);
    }
    held = CreateFileW(lpNewFileName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD e = held == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (e == ERROR_SUCCESS) {
      const DWORD wanted = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
      if (detail::kept_attributes(target_host) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM) & ~wanted)
        e = ERROR_ACCESS_DENIED;
      // A link is written through, as Windows writes through it.
      else if (char* real = ::realpath(target_host.c_str(), nullptr)) {
        target_host = real;
        ::free(real);
      }
    }
    if (e != ERROR_SUCCESS) {
      if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
      CloseHandle(source);
      return fail(e);
    }
  }
  detail::copy_options options;
  options.fail_if_exists = bFailIfExists;
  options.attributes = attributes | FILE_ATTRIBUTE_ARCHIVE;
  options.keep_replaced_identity = held != INVALID_HANDLE_VALUE;
  const DWORD error = detail::copy_into_place(src->fd, target_host, options);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  CloseHandle(source);
  if (error != ERROR_SUCCESS) return fail(error);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
  using namespace win;
  using detail::file_of;
  using detail::file_object;
  std::string host;
  if (DWORD e = detail::resolve_host(lpFileName, host); e != ERROR_SUCCESS) return fail(e);
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return fail(error_from_errno(errno, host));
  if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(host.c_str()) != 0) return fail(error_from_errno(errno, host));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (detail::kept_attributes(host) & FILE_ATTRIBUTE_READONLY) return fail(ERROR_ACCESS_DENIED);
  detail::delete_hold hold;
  if (DWORD e = hold.take(host, st); e != ERROR_SUCCESS) return fail(e);
  int rc = ::unlink(host.c_str());
  int saved = errno;
  hold.release();
  if (rc != 0) return fail(error_from_errno(saved, host));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
  using namespace win;
  using detail::file_of;
  using detail::file_object;
  std::string host;
  if (DWORD e = detail::resolve_host(lpPathName, host); e != ERROR_SUCCESS) return fail(e);
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return fail(error_from_errno(errno, host));
  if (S_ISLNK(st.st_mode)) {
    // A link to a folder is a folder link on Windows and goes with RemoveDirectoryW.
    struct stat target {};
    if (::stat(host.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return fail(ERROR_DIRECTORY);
    if (::unlink(host.c_str()) != 0) return fail(error_from_errno(errno, host));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (!S_ISDIR(st.st_mode)) return fail(ERROR_DIRECTORY);
  if (detail::kept_attributes(host) & FILE_ATTRIBUTE_READONLY) return fail(ERROR_ACCESS_DENIED);
  detail::delete_hold hold;
  if (DWORD e = hold.take(host, st); e != ERROR_SUCCESS) return fail(e);
  int rc = ::rmdir(host.c_str());
  int saved = errno;
  hold.release();
  if (rc != 0) return fail(saved == ENOTEMPTY || saved == EEXIST ? ERROR_DIR_NOT_EMPTY : error_from_errno(saved, host));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
  using namespace win;
  using detail::file_of;
  using detail::file_object;
  std::string host;
  if (lpDirectoryName == nullptr || *lpDirectoryName == 0) {
    host = ".";
  } else if (DWORD e = detail::resolve_host(lpDirectoryName, host); e != ERROR_SUCCESS) {
    return fail(e);
  }
  struct statvfs vfs {};
  if (::statvfs(host.c_str(), &vfs) != 0) {
    DWORD e = error_from_errno(errno, host);
    return fail(e == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : e);
  }
  std::uint64_t total = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  std::uint64_t free_total = static_cast<std::uint64_t>(vfs.f_bfree) * vfs.f_frsize;
  std::uint64_t free_caller = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  {
    std::lock_guard guard(free_space_lock);
    if (free_space_override) free_total = free_caller = *free_space_override;
  }
  if (lpFreeBytesAvailableToCaller) lpFreeBytesAvailableToCaller->QuadPart = free_caller;
  if (lpTotalNumberOfBytes) lpTotalNumberOfBytes->QuadPart = total;
  if (lpTotalNumberOfFreeBytes) lpTotalNumberOfFreeBytes->QuadPart = free_total;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
