// _wfopen over the drive table and the host's fopen.
#include "platform/files/c_runtime_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/core/errors.h"
#include "platform/files/drives.h"

// Builds a host mode and a host path from the Windows ones, lets fopen do the opening and then
// refuses a folder. Dropping the letter t turns "rt+" into "r+". Resolve errors become errno
// values, with ENOENT for those not singled out.
FILE* _wfopen(const wchar_t* filename, const wchar_t* mode) {
  if (!filename || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  std::string host_mode;
  const std::wstring given(mode);
  if (given.empty() || (given[0] != L'r' && given[0] != L'w' && given[0] != L'a')) {
    errno = EINVAL;
    return nullptr;
  }
  host_mode += static_cast<char>(given[0]);
  for (std::size_t i = 1; i < given.size(); ++i) {
    if (given[i] == L'+' || given[i] == L'b') {
      host_mode += static_cast<char>(given[i]);
    } else if (given[i] != L't') {
      errno = EINVAL;
      return nullptr;
    }
  }
  std::string host;
  const DWORD error = win::detail::resolve_for_open(filename, false, host);
  if (error != ERROR_SUCCESS) {
    errno = error == ERROR_INVALID_NAME ? EINVAL : error == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
    return nullptr;
  }
  FILE* file = std::fopen(host.c_str(), host_mode.c_str());
  // Windows opens no folder as a file, for reading either.
  struct stat status {};
  // Testing the open stream rather than the path judges the very object that was opened, even if
  // the name has changed since.
  if (file && ::fstat(::fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(file);
    file = nullptr;
    errno = EISDIR;
  }
  // fopen itself gives EISDIR for a folder opened for writing, so both ways of meeting a folder
  // end in one errno.
  if (!file && errno == EISDIR) errno = EACCES;
  return file;
}
