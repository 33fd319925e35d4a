// File handles over host file descriptors, with Windows share modes, delete-on-close and kept creation times.
#include "platform/files/file_handle.h"

#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/files/attributes.h"
#include "platform/files/creation_time.h"
#include "platform/files/drives.h"
#include "platform/files/file_object.h"
#include "platform/files/host_bridge.h"
#include "platform/files/inode_fallback.h"
#include "platform/files/share_access.h"

#include <atomic>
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
constexpr std::int64_t k_epoch_difference_100ns = 116444736000000000LL;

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

FILETIME filetime_from_unix_ns(std::int64_t ns) {
  std::int64_t units = ns / 100;
  if (ns % 100 < 0) --units;
  std::uint64_t v = static_cast<std::uint64_t>(units + k_epoch_difference_100ns);
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

std::int64_t unix_ns_from_filetime(const FILETIME& ft) {
  std::uint64_t v = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (static_cast<std::int64_t>(v) - k_epoch_difference_100ns) * 100;
}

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
  if (DWORD e = detail::resolve_for_open(lpFileName, dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT, host);
      e != ERROR_SUCCESS)
    return fail_handle(e);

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
    // Whatever this process kept for a deleted file that had the inode is not the new file's.
    struct stat made {};
    if (::fstat(fd, &made) == 0) detail::forget_fallback({made.st_dev, made.st_ino});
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
    *lpLastAccessTime = filetime_from_unix_ns(static_cast<std::int64_t>(st.st_atim.tv_sec) * 1000000000 + st.st_atim.tv_nsec);
  if (lpLastWriteTime)
    *lpLastWriteTime = filetime_from_unix_ns(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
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
  // A zero FILETIME, like a null pointer, leaves that time as it is.
  auto given = [](const FILETIME* ft) { return ft && (ft->dwLowDateTime || ft->dwHighDateTime); };
  if (given(lpLastAccessTime) || given(lpLastWriteTime)) {
    struct timespec times[2];
    for (int i = 0; i < 2; ++i) {
      const FILETIME* ft = i == 0 ? lpLastAccessTime : lpLastWriteTime;
      if (!given(ft)) {
        times[i].tv_sec = 0;
        times[i].tv_nsec = UTIME_OMIT;
        continue;
      }
      std::int64_t ns = unix_ns_from_filetime(*ft);
      times[i].tv_sec = ns / 1000000000;
      times[i].tv_nsec = ns % 1000000000;
      if (times[i].tv_nsec < 0) times[i].tv_nsec += 1000000000, times[i].tv_sec -= 1;
    }
    if (::utimensat(AT_FDCWD, file->fd_path().c_str(), times, 0) != 0)
      return fail(error_from_errno(errno, file->host_path));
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
  DWORD attributes = detail::kept_attributes(src->host_path);
  FILETIME written{};
  GetFileTime(source, nullptr, nullptr, &written);

  // The copy is written without its read-only bit, which it gets once its content is complete.
  HANDLE target = CreateFileW(lpNewFileName, GENERIC_WRITE, 0, nullptr, bFailIfExists ? CREATE_NEW : CREATE_ALWAYS,
                              (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (target == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    CloseHandle(source);
    return fail(e);
  }
  auto dst = file_of(target);
  std::vector<char> buffer(1 << 20);
  DWORD error = ERROR_SUCCESS;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(source, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      error = GetLastError();
      break;
    }
    if (got == 0) break;
    DWORD put = 0;
    if (!WriteFile(target, buffer.data(), got, &put, nullptr)) {
      error = GetLastError();
      break;
    }
  }
  std::string target_host = dst->host_path;
  if (error == ERROR_SUCCESS) SetFileTime(target, nullptr, nullptr, &written);
  CloseHandle(source);
  CloseHandle(target);
  if (error != ERROR_SUCCESS) {
    // A partial copy is never left behind; the source was only read.
    ::unlink(target_host.c_str());
    return fail(error);
  }
  detail::keep_attributes(target_host, attributes | FILE_ATTRIBUTE_ARCHIVE);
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
  if (st.st_nlink <= 1) detail::forget_fallback({st.st_dev, st.st_ino});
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
  detail::forget_fallback({st.st_dev, st.st_ino});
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
