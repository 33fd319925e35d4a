// The user's private runtime folder, checked for ownership before the layer keeps state in it.
#include "platform/core/runtime_folder.h"

#include "platform/core/errors.h"
#include "platform/core/last_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace win {

std::string user_runtime_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string base = std::string(runtime && *runtime ? runtime : "/tmp") + "/quillmere-" + std::to_string(::geteuid());
  ::mkdir(base.c_str(), 0700);
  struct stat st {};
  if (::lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 022) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  return base;
}

}  // namespace win
