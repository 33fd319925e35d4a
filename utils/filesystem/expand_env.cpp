// Environment variable references in paths, expanded for the calling process.
#include "utils/filesystem/filesystem.h"

#include <cwchar>
#include <vector>

#include "platform/core/last_error.h"
#include "platform/kernel/environment.h"
#include "utils/exceptions.h"

namespace utils::filesystem {

win::path path_expand_env_strings(const win::path& in) {
  // A first estimate of a path's length; the platform names the size it needs when that is short.
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    DWORD needed = ExpandEnvironmentStringsW(in.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (needed == 0) throw_windows_error(GetLastError(), "Expand environment strings");
    if (needed <= buffer.size()) break;
    buffer.assign(static_cast<std::size_t>(needed) + 1, L'\0');
  }
  return win::path(std::wstring(buffer.data(), wcsnlen(buffer.data(), buffer.size())));
}

}  // namespace utils::filesystem
