// File handles over host file descriptors, with Windows share modes, delete-on-close and kept creation times.
#include "platform/files/file_handle.h"

#include "platform/core/errors.h"
#include "platform/core/handle.h"
#include "platform/core/last_error.h"
#include "platform/core/text.h"
#include "platform/files/attributes.h"
#include "platform/files/creation_time.h"
#include "platform/files/file_copy.h"
#include "platform/files/drives.h"
#include "platform/files/file_object.h"
#include "platform/files/filter_route.h"
#include "platform/files/host_bridge.h"
#include "platform/files/inode_fallback.h"
#include "platform/files/share_access.h"

#include <atomic>
#include <cctype>
#include <cstddef>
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

// Last write times of these years every file system the host mounts keeps, to within the
// granularity above (FAT's range is the narrowest at the start, 32-bit seconds at the end): setting
// one needs no look at what was kept. Last access times are not among them: FAT keeps only a date.
constexpr std::int64_t k_kept_everywhere_from = 315619200;  // 1980-01-02
constexpr std::int64_t k_kept_everywhere_to = 2145916800;   // 2038-01-01

bool kept_everywhere(const timespec& write_time) {
  return write_time.tv_sec >= k_kept_everywhere_from && write_time.tv_sec < k_kept_everywhere_to;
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
  if (registration) registration->close();
  if (fd >= 0) ::close(fd);
  if (filter_file) filtered_cleanup(filter_file);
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

namespace {

// What CreateFileW was asked, once resolved.
struct open_request {
  std::string host;
  DWORD access = 0;
  DWORD share = 0;
  DWORD disposition = 0;
  DWORD flags = 0;
  bool delete_on_close = false;
  bool backup = false;
  bool open_link = false;
  bool reads = false;
  bool writes = false;
};

// A link whose target is missing is never created through.
bool dangling_link(const std::string& host) {
  struct stat link {};
  return ::lstat(host.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
}

// Windows starts any ".exe" its account may read, whoever made it (a downloaded setup, say); the
// host wants execute bits, so a new file of that name gets them wherever it has read bits.
void make_program_runnable(int fd, const std::string& host) {
  if (host.size() < 4) return;
  std::string extension = host.substr(host.size() - 4);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct stat made {};
  if (extension != ".exe" || ::fstat(fd, &made) != 0) return;
  ::fchmod(fd, (made.st_mode & 07777) | ((made.st_mode & 0444) >> 2));
}

// The file systems that cannot make a nameless file answer one of these.
bool nameless_files_unsupported(int e) { return e == EOPNOTSUPP || e == EISDIR || e == EINVAL; }

// Makes a new file for an open that takes part in sharing: nameless first, registered, and given
// its name only under the lock record's mutex, so no other open reaches it before its creator's
// share mode is in place, and a name that someone else took meanwhile is never touched. The handle
// then uses a descriptor opened by that name (the nameless one never learns its name, which
// delete-on-close and the folder pins need). Answers -1 with `fd` -1 when the file system cannot
// do it, else the Win32 result (ERROR_FILE_EXISTS when the name was taken first).
long create_registered(const open_request& r, int open_flags, int& fd, win::detail::file_object& object) {
  fd = -1;
  const auto slash = r.host.rfind('/');
  const std::string parent = slash == 0 ? std::string("/") : r.host.substr(0, slash);
  int made = ::open(parent.c_str(), O_TMPFILE | O_CLOEXEC | (open_flags & O_APPEND) | O_RDWR, 0666);
  if (made < 0) {
    if (nameless_files_unsupported(errno)) return -1;
    return static_cast<long>(win::detail::error_from_errno(errno, r.host));
  }
  int named = -1;
  const auto publish = [&](int& tracked) -> DWORD {
    const std::string self = "/proc/self/fd/" + std::to_string(made);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, r.host.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return errno == EEXIST ? ERROR_FILE_EXISTS : win::detail::error_from_errno(errno, r.host);
    // No one else can reach the name yet: every layer call that could replace it registers first.
    named = ::open(r.host.c_str(), open_flags | O_NOFOLLOW);
    if (named < 0) {
      DWORD e = win::detail::error_from_errno(errno, r.host);
      ::unlink(r.host.c_str());
      return e;
    }
    tracked = named;
    return ERROR_SUCCESS;
  };
  // The named descriptor becomes the handle's, which outlives the registration.
  DWORD e = win::detail::register_open(made, r.host, r.access, r.share, r.delete_on_close, object.registration, publish,
                                       false, true);
  ::close(made);
  if (e != ERROR_SUCCESS) {
    if (named >= 0) ::close(named);
    return static_cast<long>(e);
  }
  fd = named;
  return static_cast<long>(ERROR_SUCCESS);
}

// One attempt at an open. Answers false when the name changed under it (the file it opened was
// deleted or replaced before its share mode was in place) and the open must start again; otherwise
// `result` holds the handle, or INVALID_HANDLE_VALUE with the last error set.
bool open_once(const open_request& r, HANDLE& result) {
  using namespace win;
  using detail::file_object;
  result = INVALID_HANDLE_VALUE;
  const auto failed = [&result](DWORD e) {
    result = fail_handle(e);
    return true;
  };
  const std::string& host = r.host;
  // The item itself first: its lstat also serves the look at its kept attributes. Only a link
  // that the open follows needs a second look, at its target.
  struct stat st {}, leaf {};
  bool exists = ::lstat(host.c_str(), &leaf) == 0;
  st = leaf;
  if (exists && S_ISLNK(leaf.st_mode) && !r.open_link) exists = ::stat(host.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return failed(error_from_errno(errno, host));
  if (!exists && (r.disposition == OPEN_EXISTING || r.disposition == TRUNCATE_EXISTING)) {
    // A dangling link, or a name below a missing folder. A creating open learns the latter from
    // its creation, which fails the same way there.
    return failed(error_from_errno(ENOENT, host));
  }

  const bool is_link = exists && S_ISLNK(st.st_mode);
  const bool is_directory = exists && S_ISDIR(st.st_mode);
  if (exists && r.disposition == CREATE_NEW) return failed(ERROR_FILE_EXISTS);
  if (is_directory) {
    // Folders open only with backup semantics, for their own handle functions (times, listing
    // changes); reading or writing them as files fails later with 5.
    if (!r.backup) return failed(ERROR_ACCESS_DENIED);
    if (r.disposition != OPEN_EXISTING && r.disposition != OPEN_ALWAYS)
      return failed(ERROR_ACCESS_DENIED);
  }

  DWORD kept = exists ? detail::kept_attributes(host, leaf) : 0;
  const bool replaces = exists && (r.disposition == CREATE_ALWAYS || r.disposition == TRUNCATE_EXISTING);
  if (exists && (kept & FILE_ATTRIBUTE_READONLY) && (r.writes || (r.access & DELETE) || replaces) && !is_directory)
    return failed(ERROR_ACCESS_DENIED);
  if (exists && r.disposition == CREATE_ALWAYS) {
    // Replacing a hidden or system file needs the caller to ask for those attributes again.
    DWORD wanted = r.flags & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    if ((kept & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) & ~wanted)
      return failed(ERROR_ACCESS_DENIED);
  }

  int flags = O_CLOEXEC;
  if (is_link) {
    flags |= O_PATH | O_NOFOLLOW;
  } else if (is_directory) {
    flags |= O_RDONLY | O_DIRECTORY;
  } else {
    flags |= r.writes ? (r.reads ? O_RDWR : O_WRONLY) : O_RDONLY;
    // Append-only access writes every block at the end, in one piece, whoever else appends.
    if ((r.access & FILE_APPEND_DATA) && !(r.access & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL))) flags |= O_APPEND;
  }
  const bool shares = (detail::takes_part_in_sharing(r.access) || r.delete_on_close) && !is_link;
  auto object = std::make_shared<file_object>();
  bool created = false;
  int fd = -1;
  if (!exists) {
    if (shares) {
      long made = create_registered(r, flags, fd, *object);
      if (made == ERROR_FILE_EXISTS) {
        if (r.disposition == CREATE_NEW) return failed(ERROR_FILE_EXISTS);
        if (dangling_link(host)) return failed(ERROR_FILE_NOT_FOUND);
        return false;  // someone else made it first: open theirs
      }
      if (made > 0) return failed(static_cast<DWORD>(made));
      created = fd >= 0;
    }
    if (!created) {
      fd = ::open(host.c_str(), flags | O_CREAT | O_EXCL, 0666);
      if (fd < 0 && errno == EEXIST) {
        if (r.disposition == CREATE_NEW) return failed(ERROR_FILE_EXISTS);
        if (dangling_link(host)) return failed(ERROR_FILE_NOT_FOUND);
        return false;  // created by someone else in between: take it as existing
      }
      if (fd < 0) return failed(error_from_errno(errno, host));
      created = true;
    }
    // Whatever this process kept for a deleted file that had the inode is not the new file's. A
    // registered file's identity was read at its registration.
    if (created && object->registration) {
      const detail::file_identity& made = object->registration->identity();
      detail::forget_fallback({static_cast<dev_t>(made.dev), static_cast<ino_t>(made.ino)});
    } else if (created) {
      struct stat made {};
      if (::fstat(fd, &made) == 0) detail::forget_fallback({made.st_dev, made.st_ino});
    }
    if (created) make_program_runnable(fd, host);
  } else {
    fd = ::open(host.c_str(), flags);
    if (fd < 0 && (errno == EACCES || errno == EPERM) && !r.writes && !is_link)
      fd = ::open(host.c_str(), O_PATH | O_CLOEXEC);  // attribute-only opens of unreadable items
    if (fd < 0) {
      if (errno == ENOENT) return false;  // gone since we looked
      return failed(error_from_errno(errno, host));
    }
  }

  object->fd = fd;
  object->host_path = host;
  object->access = r.access;
  object->directory = is_directory;
  object->link_itself = is_link;

  if (shares && !object->registration) {
    DWORD e = detail::register_open(fd, host, r.access, r.share, r.delete_on_close, object->registration, nullptr,
                                    false, true);
    // A file made here and then opened by someone else first stays: it is theirs now as well.
    if (e == ERROR_FILE_NOT_FOUND) return false;  // its pending delete was carried out now
    if (e != ERROR_SUCCESS) return failed(e);
  }
  if (object->registration) object->registration->pin_folders();
  // Only now is the share mode in place; the name must still reach the file that was opened, or
  // the open raced with a delete, replacement or folder move and starts again.
  // The registration read the open file's identity already (for a new file, that of the nameless
  // file it was made as, which the name must reach as well).
  detail::file_identity by_name, by_handle;
  if (object->registration) by_handle = object->registration->identity();
  if (!detail::identity_of(host, !r.open_link, by_name) ||
      (!object->registration && !detail::identity_of(fd, by_handle)) || !by_name.same_file(by_handle)) {
    if (object->registration) object->registration->abandon();
    return false;
  }

  if (replaces && ::ftruncate(fd, 0) != 0) return failed(error_from_errno(errno, host));
  if (created || r.disposition == CREATE_ALWAYS) {
    DWORD attributes = r.flags & k_kept_attribute_mask;
    if (r.disposition == CREATE_ALWAYS && exists) attributes |= kept & ~(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
    if (attributes != 0 || (exists && kept != 0)) detail::keep_attributes(host, attributes);
  }

  result = insert_handle(object);
  // As on Windows, opening an existing file with a creating disposition says so in the last error.
  SetLastError((exists && (r.disposition == CREATE_ALWAYS || r.disposition == OPEN_ALWAYS)) ? ERROR_ALREADY_EXISTS
                                                                                             : ERROR_SUCCESS);
  return true;
}

// How often an open starts again after its name changed under it before it gives up.
constexpr int k_open_attempts = 1000;

}  // namespace

namespace {

HANDLE open_unfiltered(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, DWORD dwCreationDisposition,
                 DWORD dwFlagsAndAttributes) {
  using namespace win;
  if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING)
    return fail_handle(ERROR_INVALID_PARAMETER);
  if (HANDLE device = INVALID_HANDLE_VALUE; detail::open_volume_device(lpFileName, device)) return device;
  open_request r;
  if (DWORD e = detail::resolve_for_open(lpFileName, dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT, r.host);
      e != ERROR_SUCCESS)
    return fail_handle(e);
  r.delete_on_close = dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE;
  r.backup = dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS;
  r.open_link = dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT;
  r.access = dwDesiredAccess | (r.delete_on_close ? DELETE : 0);
  r.share = dwShareMode;
  r.disposition = dwCreationDisposition;
  r.flags = dwFlagsAndAttributes;
  r.reads = r.access & k_read_access;
  r.writes = r.access & k_write_access;
  if (dwCreationDisposition == TRUNCATE_EXISTING && !r.writes) return fail_handle(ERROR_INVALID_PARAMETER);

  for (int attempt = 0; attempt < k_open_attempts; ++attempt) {
    HANDLE h = INVALID_HANDLE_VALUE;
    if (open_once(r, h)) return h;
  }
  return fail_handle(ERROR_SHARING_VIOLATION);
}

}  // namespace

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
  return win::detail::filtered_create(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                                      dwFlagsAndAttributes, [&](LPCWSTR name) {
                                        return open_unfiltered(name, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                                                         dwFlagsAndAttributes);
                                      });
}

namespace {

std::string folder_part(const std::string& host) {
  const auto slash = host.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : host.substr(0, slash);
}

}  // namespace

// The rename of an open file through its own handle: the handle's delete access already made every
// other open share deletion, so unlike MoveFileExW no second open of the file is registered.
BOOL SetFileInformationByHandle(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                LPVOID lpFileInformation, DWORD dwBufferSize) {
  using namespace win;
  auto file = detail::file_of(hFile);
  if (!file) return FALSE;
  if (FileInformationClass != FileRenameInfo || lpFileInformation == nullptr) return fail(ERROR_INVALID_PARAMETER);
  const auto* info = static_cast<const FILE_RENAME_INFO*>(lpFileInformation);
  constexpr std::size_t header = offsetof(FILE_RENAME_INFO, FileName);
  if (dwBufferSize < header || info->RootDirectory != nullptr || info->FileNameLength == 0 ||
      info->FileNameLength % sizeof(WCHAR) != 0 || info->FileNameLength > dwBufferSize - header)
    return fail(ERROR_INVALID_PARAMETER);
  if (!(file->access & (DELETE | GENERIC_ALL)) || file->directory || file->link_itself || !file->registration)
    return fail(ERROR_ACCESS_DENIED);
  const std::wstring name(info->FileName, info->FileNameLength / sizeof(WCHAR));
  const bool replace = info->ReplaceIfExists != 0;

  const std::string from = detail::current_name(file->fd);
  if (from.empty()) return fail(ERROR_ACCESS_DENIED);  // deleted: only its handles reach it
  std::string to;
  if (name.find_first_of(L"\\/:") == std::wstring::npos) {
    // A bare name stays in the file's folder.
    if (name == L"." || name == L"..") return fail(ERROR_INVALID_PARAMETER);
    to = folder_part(from) + "/" + host_name_from_wide(name);
  } else {
    detail::resolved_path resolved;
    if (DWORD e = detail::resolve(name, resolved); e != ERROR_SUCCESS) return fail(e);
    if (resolved.is_root) return fail(ERROR_ACCESS_DENIED);
    to = resolved.host;
  }
  if (to == from) return TRUE;

  // The registration knows the open file. A rename that never replaces needs no look at the target:
  // the rename itself refuses an existing name, that of another file or a second name of this one.
  const detail::file_identity& source = file->registration->identity();
  struct stat target {};
  const bool target_exists = replace && ::lstat(to.c_str(), &target) == 0;
  const bool other_target = target_exists && !(static_cast<unsigned long long>(target.st_dev) == source.dev &&
                                               static_cast<unsigned long long>(target.st_ino) == source.ino);
  if (other_target) {
    if (!replace) return fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(target.st_mode) || (detail::kept_attributes(to) & FILE_ATTRIBUTE_READONLY))
      return fail(ERROR_ACCESS_DENIED);
  }
  // A target the rename replaces is held as a delete in progress until it is done.
  detail::delete_hold target_hold;
  if (other_target) {
    const DWORD held = target_hold.take(to, target, true);
    if (held == detail::k_name_moved) return SetFileInformationByHandle(hFile, FileInformationClass, lpFileInformation, dwBufferSize);
    if (held != ERROR_SUCCESS) return fail(held);
  }
  const DWORD e = file->registration->rename_while_held(
      [&]() -> DWORD {
        int result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), replace ? 0 : RENAME_NOREPLACE);
        if (result != 0 && errno == EINVAL && !replace) {
          // File systems without RENAME_NOREPLACE: a hard link fails on an existing name as well.
          result = ::link(from.c_str(), to.c_str());
          if (result == 0) ::unlink(from.c_str());
        }
        if (result == 0) return ERROR_SUCCESS;
        if (errno == EEXIST) return ERROR_ALREADY_EXISTS;
        if (errno == EXDEV) return ERROR_NOT_SAME_DEVICE;
        if (errno == ENOENT) return ERROR_PATH_NOT_FOUND;  // the file is there: the target's folder is not
        return error_from_errno(errno, to);
      },
      folder_part(from) != folder_part(to));
  target_hold.release();
  if (e != ERROR_SUCCESS) return fail(e);
  if (other_target && target.st_nlink <= 1) detail::forget_fallback({target.st_dev, target.st_ino});
  file->host_path = to;
  return TRUE;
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
  if (!given(lpLastAccessTime) && given(lpLastWriteTime) && kept_everywhere(times[1])) {
    if (::utimensat(AT_FDCWD, file->fd_path().c_str(), times, 0) != 0)
      return fail(error_from_errno(errno, file->host_path));
  } else if (given(lpLastAccessTime) || given(lpLastWriteTime)) {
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
  if (DWORD e = detail::resolve_for_open(lpNewFileName, false, target_host); e != ERROR_SUCCESS) {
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
  std::string host;
  if (DWORD e = detail::resolve_host(lpFileName, host); e != ERROR_SUCCESS) return fail(e);
  for (int attempt = 0; attempt < k_open_attempts; ++attempt) {
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0) return fail(error_from_errno(errno, host));
    if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
    if (S_ISLNK(st.st_mode)) {
      if (::unlink(host.c_str()) != 0) return fail(error_from_errno(errno, host));
      SetLastError(ERROR_SUCCESS);
      return TRUE;
    }
    if (detail::kept_attributes(host) & FILE_ATTRIBUTE_READONLY) return fail(ERROR_ACCESS_DENIED);
    // Held as a delete in progress: until the unlink, opens fail and no rename can put another file
    // under the name.
    detail::delete_hold hold;
    DWORD e = hold.take(host, st, true);
    if (e == detail::k_name_moved) continue;
    if (e != ERROR_SUCCESS) return fail(e);
    int rc = ::unlink(host.c_str());
    int saved = errno;
    hold.release();
    if (rc != 0) return fail(error_from_errno(saved, host));
    if (st.st_nlink <= 1) detail::forget_fallback({st.st_dev, st.st_ino});
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  return fail(ERROR_SHARING_VIOLATION);
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
  using namespace win;
  std::string host;
  if (DWORD e = detail::resolve_host(lpPathName, host); e != ERROR_SUCCESS) return fail(e);
  for (int attempt = 0; attempt < k_open_attempts; ++attempt) {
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
    DWORD e = hold.take(host, st, true);
    if (e == detail::k_name_moved) continue;
    if (e != ERROR_SUCCESS) return fail(e);
    int rc = ::rmdir(host.c_str());
    int saved = errno;
    hold.release();
    if (rc != 0) return fail(saved == ENOTEMPTY || saved == EEXIST ? ERROR_DIR_NOT_EMPTY : error_from_errno(saved, host));
    detail::forget_fallback({st.st_dev, st.st_ino});
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  return fail(ERROR_SHARING_VIOLATION);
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

namespace win {

HANDLE create_unnamed_file(LPCWSTR folder) {
  if (folder == nullptr || *folder == 0) return fail_handle(ERROR_INVALID_PARAMETER);
  std::string host;
  if (DWORD e = detail::resolve_host(folder, host); e != ERROR_SUCCESS) return fail_handle(e);
  const int fd = ::open(host.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int e = errno;
    if (nameless_files_unsupported(e)) return fail_handle(ERROR_NOT_SUPPORTED);
    return fail_handle(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : error_from_errno(e, host));
  }
  // Whatever this process kept for a deleted file that had the inode is not the new file's.
  struct stat made {};
  if (::fstat(fd, &made) == 0) detail::forget_fallback({made.st_dev, made.st_ino});
  auto object = std::make_shared<detail::file_object>();
  object->fd = fd;
  object->host_path = host;
  object->access = GENERIC_READ | GENERIC_WRITE;
  object->unnamed = true;
  HANDLE handle = insert_handle(object);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL link_unnamed_file(HANDLE file, LPCWSTR path) {
  auto object = detail::file_of(file);
  if (!object) return FALSE;
  if (!object->unnamed || path == nullptr) return fail(ERROR_INVALID_PARAMETER);
  std::string to;
  if (DWORD e = detail::resolve_for_open(path, false, to); e != ERROR_SUCCESS) return fail(e);
  // Through the descriptor's /proc name: linking the descriptor itself needs a privilege.
  if (::linkat(AT_FDCWD, object->fd_path().c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    const int e = errno;
    if (e == EEXIST) return fail(ERROR_ALREADY_EXISTS);
    if (e == EXDEV) return fail(ERROR_NOT_SAME_DEVICE);
    if (e == ENOENT || e == ENOTDIR) return fail(ERROR_PATH_NOT_FOUND);
    return fail(error_from_errno(e, to));
  }
  object->unnamed = false;
  object->host_path = to;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace win
