// Share modes and delete-on-close over OFD locks on one lock record per file (device and inode).
#include "platform/files/share_access.h"

#include "platform/core/errno_map.h"
#include "platform/core/errors.h"
#include "platform/core/runtime_folder.h"
#include "platform/files/file_handle.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace win::detail {
namespace {

// Byte offsets of the lock record. Each open holds shared locks on the bytes that describe it;
// byte 0 serialises the check-and-register step between all openers and closers.
constexpr off_t k_mutex = 0;
constexpr off_t k_has_read = 1;
constexpr off_t k_has_write = 2;
constexpr off_t k_has_delete = 3;
constexpr off_t k_denies_read = 4;
constexpr off_t k_denies_write = 5;
constexpr off_t k_denies_delete = 6;
constexpr off_t k_open = 7;
// The pending-delete note is written after the lock bytes: 'D' followed by the file's host path.
constexpr off_t k_note = 16;

constexpr DWORD k_read_rights = FILE_READ_DATA | FILE_EXECUTE | GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL;
constexpr DWORD k_write_rights = FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL;
constexpr DWORD k_delete_rights = DELETE | GENERIC_ALL;

bool lock_byte(int fd, off_t at, short type, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether an open other than the one behind `fd` holds a lock on the byte.
bool held_by_other(int fd, off_t at) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

std::string record_name(unsigned long long dev, unsigned long long ino) {
  char name[64];
  std::snprintf(name, sizeof name, "/%llx-%llx", dev, ino);
  return name;
}

// Opens the lock record of the file and holds its mutex byte. The record may be unlinked by the
// last closer between our open and our lock, so the open is repeated until the locked record is
// the one the folder names.
int open_record_locked(const std::string& lock_path) {
  for (;;) {
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (!lock_byte(fd, k_mutex, F_WRLCK, true)) {
      int e = errno;
      ::close(fd);
      errno = e;
      return -1;
    }
    struct stat by_fd {}, by_name {};
    if (fstat(fd, &by_fd) == 0 && stat(lock_path.c_str(), &by_name) == 0 && by_fd.st_ino == by_name.st_ino &&
        by_fd.st_dev == by_name.st_dev)
      return fd;
    ::close(fd);
  }
}

bool read_pending_note(int fd, std::string& path) {
  char buffer[4096 + 2];
  ssize_t n = pread(fd, buffer, sizeof buffer, k_note);
  if (n <= 0 || buffer[0] != 'D') return false;
  path.assign(buffer + 1, static_cast<size_t>(n - 1));
  return true;
}

void write_pending_note(int fd, const std::string& path) {
  std::string note = "D" + path;
  if (pwrite(fd, note.data(), note.size(), k_note) != static_cast<ssize_t>(note.size())) return;
  if (ftruncate(fd, k_note + static_cast<off_t>(note.size())) != 0) return;
}

}  // namespace

bool takes_part_in_sharing(DWORD access) { return (access & (k_read_rights | k_write_rights | k_delete_rights)) != 0; }

std::string share_record_folder() {
  static const std::string folder = [] {
    if (const char* own = std::getenv("QUILLMERE_FILE_SHARES"); own && *own) {
      ::mkdir(own, 0700);
      return std::string(own);
    }
    const std::string base = user_runtime_folder();
    if (base.empty()) return std::string();
    std::string shares = base + "/shares";
    ::mkdir(shares.c_str(), 0700);
    return shares;
  }();
  return folder;
}

DWORD register_open(int file_fd, const std::string& host_path, DWORD access, DWORD share, bool delete_on_close,
                    std::unique_ptr<share_registration>& out) {
  struct stat st {};
  if ((file_fd >= 0 ? ::fstat(file_fd, &st) : ::stat(host_path.c_str(), &st)) != 0) return win::error_from_errno(errno);

  std::unique_ptr<share_registration> reg(new share_registration());
  reg->dev_ = st.st_dev;
  reg->ino_ = st.st_ino;
  reg->file_path_ = host_path;
  const std::string& records = share_record_folder();
  if (records.empty()) return ERROR_ACCESS_DENIED;
  reg->lock_path_ = records + record_name(reg->dev_, reg->ino_);
  const int fd = open_record_locked(reg->lock_path_);
  if (fd < 0) return win::error_from_errno(errno);
  reg->lock_fd_ = fd;

  std::string pending;
  if (read_pending_note(fd, pending)) {
    if (held_by_other(fd, k_open)) {
      lock_byte(fd, k_mutex, F_UNLCK, false);
      return ERROR_ACCESS_DENIED;
    }
    // Left by a process that died before its last close: the delete it asked for is dropped.
    if (ftruncate(fd, k_note) != 0) return win::error_from_errno(errno);
  }

  const bool reads = access & k_read_rights;
  const bool writes = access & k_write_rights;
  const bool deletes = (access & k_delete_rights) || delete_on_close;
  const bool shares = reads || writes || deletes;
  if (shares) {
    const bool conflict = (reads && held_by_other(fd, k_denies_read)) ||
                          (writes && held_by_other(fd, k_denies_write)) ||
                          (deletes && held_by_other(fd, k_denies_delete)) ||
                          (!(share & FILE_SHARE_READ) && held_by_other(fd, k_has_read)) ||
                          (!(share & FILE_SHARE_WRITE) && held_by_other(fd, k_has_write)) ||
                          (!(share & FILE_SHARE_DELETE) && held_by_other(fd, k_has_delete));
    if (conflict) {
      lock_byte(fd, k_mutex, F_UNLCK, false);
      return ERROR_SHARING_VIOLATION;  // the destructor closes the record without touching the file
    }
    if (reads) lock_byte(fd, k_has_read, F_RDLCK, false);
    if (writes) lock_byte(fd, k_has_write, F_RDLCK, false);
    if (deletes) lock_byte(fd, k_has_delete, F_RDLCK, false);
    if (!(share & FILE_SHARE_READ)) lock_byte(fd, k_denies_read, F_RDLCK, false);
    if (!(share & FILE_SHARE_WRITE)) lock_byte(fd, k_denies_write, F_RDLCK, false);
    if (!(share & FILE_SHARE_DELETE)) lock_byte(fd, k_denies_delete, F_RDLCK, false);
  }
  lock_byte(fd, k_open, F_RDLCK, false);
  reg->delete_on_close_ = delete_on_close;
  lock_byte(fd, k_mutex, F_UNLCK, false);
  out = std::move(reg);
  return ERROR_SUCCESS;
}

namespace {

// The open a delete or rename makes of the file it takes away: delete access, sharing everything.
DWORD register_delete_open(const std::string& host_path, std::unique_ptr<share_registration>& out) {
  return register_open(-1, host_path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false, out);
}

}  // namespace

DWORD delete_hold::take(const std::string& host_path, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return ERROR_SUCCESS;
  return register_delete_open(host_path, registration_);
}

void delete_hold::release() {
  if (registration_) registration_->close();
}

DWORD check_delete_sharing(const std::string& host_path) {
  std::unique_ptr<share_registration> registration;
  DWORD e = register_delete_open(host_path, registration);
  if (registration) registration->close();
  return e;
}

share_registration::~share_registration() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void share_registration::close() {
  if (lock_fd_ < 0) return;
  int fd = lock_fd_;
  lock_fd_ = -1;
  // Our own locks come off before the check, so "held by other" sees only the remaining opens. The
  // mutex byte is taken first so no opener registers between the release and the check.
  lock_byte(fd, k_mutex, F_WRLCK, true);
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = k_has_read;
  fl.l_len = k_open - k_has_read + 1;
  fcntl(fd, F_OFD_SETLK, &fl);

  std::string pending_path;
  bool pending = read_pending_note(fd, pending_path);
  if (delete_on_close_ && !pending) {
    pending = true;
    pending_path = file_path_;
  }
  if (held_by_other(fd, k_open)) {
    if (delete_on_close_) write_pending_note(fd, pending_path);
  } else {
    if (pending) {
      // Only the file this record belongs to is removed: a name reused since then stays.
      struct stat st {};
      if (::lstat(pending_path.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
        if (S_ISDIR(st.st_mode))
          ::rmdir(pending_path.c_str());
        else
          ::unlink(pending_path.c_str());
      }
    }
    ::unlink(lock_path_.c_str());
  }
  ::close(fd);  // drops the mutex byte with the descriptor
}

}  // namespace win::detail
