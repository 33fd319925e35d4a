// Task folders in volume form and back over the platform's volume calls, and path element counting and ancestry.
#include "syncmanager/shared/volume_paths.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/core/case_fold.h"
#include "platform/windows.h"
#include "utils/exceptions.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

namespace utils::filesystem {

namespace {

// "\\?\Volume{" + GUID + "}\": the volume name that heads every path in volume form.
constexpr std::size_t k_volume_name_length = 49;
// The buffers the volume calls are given, in wide characters.
constexpr DWORD k_volume_buffer = 260;

[[noreturn]] void throw_invalid_path() { throw system_error_exception(std::string("Invalid path")); }

bool is_drive_root(const std::string& root) {
  return root.size() >= 2 && std::isalpha(static_cast<unsigned char>(root[0])) && root[1] == ':';
}

// The first entry of the volume's mount point list; empty when the list is.
std::wstring first_mount_point(const std::wstring& name) {
  wchar_t points[k_volume_buffer] = {};
  DWORD length = 0;
  if (!GetVolumePathNamesForVolumeNameW(name.c_str(), points, k_volume_buffer, &length)) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_NO_SUCH_DEVICE)
      throw device_not_found_exception(std::string());
    throw_windows_error(code, std::string());
  }
  return points;
}

bool equal_over_shorter(const std::wstring& a, const std::wstring& b) {
  const std::size_t n = std::min(a.size(), b.size());
  return std::equal(a.begin(), a.begin() + n, b.begin(), [](wchar_t x, wchar_t y) { return win::upcase(x) == win::upcase(y); });
}

// A volume without mount point list may still carry a drive letter: the first letter whose device
// opens and whose volume is `name`. Letters that cannot be opened or converted are skipped.
std::wstring probe_drive_letters(const std::wstring& name) {
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    const std::wstring device = std::wstring(L"\\\\?\\") + letter + L":";
    HANDLE h = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    CloseHandle(h);
    const std::wstring root = std::wstring(1, letter) + L":\\";
    try {
      if (equal_over_shorter(path_to_volume_path(root).native(), name)) return root;
    } catch (const std::exception&) {
      // not convertible: not this letter
    }
  }
  return std::wstring();
}

}  // namespace

bool is_volume_path(const win::path& p) { return is_volume_guid_path(p); }

win::path path_to_volume_path(const win::path& p) {
  const win::path root = p.root_path();
  const std::string root_text = wstring_to_utf8(root.native());
  if (!is_drive_root(root_text)) throw_invalid_path();

  wchar_t name[k_volume_buffer] = {};
  if (!GetVolumeNameForVolumeMountPointW(root.c_str(), name, k_volume_buffer))
    throw_windows_error(GetLastError(), std::string());
  // The root's length in wide characters: the UTF-8 text of a letter, colon and separator is as long.
  return win::path(name) / win::path(p.native().substr(std::min(root.native().size(), p.native().size())));
}

win::path volume_path_to_path(const win::path& p) {
  if (!is_volume_path(p)) throw_invalid_path();
  const std::wstring name = p.native().substr(0, k_volume_name_length);

  std::wstring mount_point = first_mount_point(name);
  if (mount_point.empty()) mount_point = probe_drive_letters(name);
  // Without any mount point the rest alone would be a path without root, which callers would take
  // relative to the current folder: the volume is as absent as one the platform does not know.
  if (mount_point.empty()) throw device_not_found_exception(std::string());
  return win::path(mount_point) / win::path(p.native().substr(name.size()));
}

std::int64_t count_path_elements(const win::path& p) {
  return static_cast<std::int64_t>(std::distance(p.begin(), p.end()));
}

bool is_ancestor_path(const win::path& ancestor, const win::path& descendant) {
  if (count_path_elements(ancestor) >= count_path_elements(descendant)) return false;
  auto d = descendant.begin();
  for (auto a = ancestor.begin(); a != ancestor.end(); ++a, ++d)
    if (!(*a == *d)) return false;
  return true;
}

}  // namespace utils::filesystem
