// The user's private runtime folder, chosen by account and checked for ownership before the layer keeps state in it.
#include "platform/core/runtime_folder.h"

#include "platform/core/errors.h"
#include "platform/core/last_error.h"

#include <sys/stat.h>
#include <unistd.h>

namespace win {

std::string user_runtime_folder_in(const std::string& base) {
  const std::string folder = base + "/quillmere-" + std::to_string(::geteuid());
  ::mkdir(folder.c_str(), 0700);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 022) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  return folder;
}

std::string user_runtime_folder() {
  // The account's own runtime folder when the system made one for it, else /tmp. The environment
  // has no say: every process of the account, whatever it inherited, must find the same objects.
  const std::string own = "/run/user/" + std::to_string(::geteuid());
  struct stat st {};
  const bool usable = ::lstat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                      (st.st_mode & 022) == 0;
  return user_runtime_folder_in(usable ? own : "/tmp");
}

}  // namespace win
