// errno to Win32 error codes: one table for the whole layer.
#include "platform/core/errno_map.h"

#include "platform/core/errors.h"
#include "platform/core/last_error.h"

#include <cerrno>
#include <sys/stat.h>

namespace win {

// Translates host errno values into Win32 error codes in layers. A plain switch gives the
// context-free answer, error_from_errno_at refines only ENOENT by probing the file system, and
// set_last_error_from_errno stores that refined code for the calling thread. The exists_error
// argument passes through the layers to the EEXIST case alone.
DWORD error_from_errno(int e, DWORD exists_error) {
  switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return exists_error;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case ENOSYS:
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ESPIPE: return ERROR_SEEK;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return ERROR_NOT_READY;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    case EILSEQ: return ERROR_NO_UNICODE_TRANSLATION;
    case ECONNREFUSED: return ERROR_CONNECTION_REFUSED;
    case EIO: return ERROR_GEN_FAILURE;
    default: return ERROR_GEN_FAILURE;
  }
}

DWORD error_from_errno_at(int e, const std::string& host_path, DWORD exists_error) {
  // Only ENOENT needs the path; ENOTDIR already maps to ERROR_PATH_NOT_FOUND in the switch, so
  // other errors cost no extra host call.
  if (e != ENOENT) return error_from_errno(e, exists_error);
  // A missing leaf in an existing folder is "file not found"; anything missing higher up is
  // "path not found", as Windows tells them apart.
  std::string parent = host_path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  // Trailing slashes are gone by now, so "/a/b/" is searched as "/a/b" and its parent comes out as
  // "/a", not "/a/b".
  auto slash = parent.rfind('/');
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;  // relative leaf in the current folder
  // For "/x" the slash is at 0 and one character is kept, giving "/"; an empty path would make
  // stat fail.
  parent.resize(slash == 0 ? 1 : slash);
  struct stat st {};
  // A parent that exists but is not a folder also counts as path not found.
  if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

DWORD set_last_error_from_errno(int e, const std::string& host_path, DWORD exists_error) {
  DWORD code = error_from_errno_at(e, host_path, exists_error);
  SetLastError(code);
  return code;
}

}  // namespace win
