// The drive table: drive letters and UNC shares mapped onto host folders, with their volumes.
#pragma once

#include "platform/core/types.h"
#include "platform/files/path.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win {

struct drive_options {
  bool removable = false;  // reported as a removable drive
  bool no_medium = false;  // the drive exists but has no medium: file calls fail with ERROR_NOT_READY
};

struct drive_info {
  std::wstring name;         // L"C:" (upper-case letter) or L"\\server\share"
  std::string host_root;     // absolute host folder, without a trailing "/" (except "/" itself)
  std::wstring volume_guid;  // L"{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", lower case, stable per host folder
  bool removable = false;
  bool no_medium = false;

  bool is_share() const { return name.size() > 2 && name[0] == L'\\'; }
  std::wstring root() const { return name + L"\\"; }                                   // "C:\"
  std::wstring volume_path() const { return L"\\\\?\\Volume" + volume_guid + L"\\"; }  // "\\?\Volume{...}\"
};

// The table starts with C: mapped to "/" and then applies QUILLMERE_DRIVES: entries separated by
// ';', each NAME=HOSTFOLDER, where NAME is a letter ("D" or "D:") or a share ("\\server\share"
// or "//server/share"); ",removable" and ",nomedium" may follow the folder; an empty folder
// removes the drive. Entries that cannot be read are reported on stderr and skipped.

// Maps (or remaps) a drive letter or share onto a host folder. Throws std::invalid_argument for a
// bad name or a relative host folder.
void map_drive(std::wstring_view name, const std::string& host_root, drive_options options = {});
// Removes a mapping; false when there was none.
bool unmap_drive(std::wstring_view name);
// Rebuilds the table from the environment (for tests).
void reset_drives();
// The mappings: letters from A to Z, then shares in the order they were mapped.
std::vector<drive_info> drives();
// A drive by name ("C:", "c", "\\server\share"; case-insensitive), or by volume GUID (with or
// without braces).
std::optional<drive_info> find_drive(std::wstring_view name);
std::optional<drive_info> find_volume(std::wstring_view guid);
// The volume GUID the table gives a host folder.
std::wstring volume_guid_for(const std::string& host_root);

// Maps a drive for the lifetime of the object and restores the previous mapping afterwards.
class scoped_drive {
 public:
  scoped_drive(std::wstring_view name, const std::string& host_root, drive_options options = {});
  ~scoped_drive();
  scoped_drive(const scoped_drive&) = delete;
  scoped_drive& operator=(const scoped_drive&) = delete;

 private:
  std::wstring name_;
  std::optional<drive_info> previous_;
};

// The host path of a Windows path (any form: drive, UNC, "\\?\", volume, relative to the current
// folder). Throws std::runtime_error naming the path and the Win32 error when it cannot be mapped.
std::string host_path(const path& windows_path);
// The Windows path of a host path, through the drive whose folder holds it most closely (relative
// host paths start at the current folder). Throws std::runtime_error when no drive holds it.
path from_host_path(const std::string& host);
std::optional<path> try_from_host_path(const std::string& host);

namespace detail {

struct resolved_path {
  std::string host;    // host path
  std::wstring drive;  // name of the drive it lies on
  bool is_root = false;  // the path names the drive's root folder
  bool trailing_separator = false;  // the path ends with a separator after a name ("x\")
  bool leaf_link_leaves_drive = false;  // the last element is a symbolic link leading off the drive
};

// Resolves a Windows path for a file call. ERROR_SUCCESS, or the error the call fails with:
// ERROR_PATH_NOT_FOUND for an empty path, an unmapped drive or volume, or a relative path whose
// current folder lies on no drive; ERROR_BAD_NETPATH for an unmapped share; ERROR_BAD_PATHNAME for
// a UNC path without a share; ERROR_NOT_READY for a drive without medium; ERROR_INVALID_NAME for a
// name with characters Windows forbids ( < > : " | ? * and controls; with `wildcards` the last
// element may hold * ? < > "). "." and ".." are resolved lexically and never leave the drive.
// Except in "\\?\" paths, the last element loses trailing dots and spaces, and a device name
// there ("NUL", "CON", "PRN", "AUX", "COM1"-"COM9", "LPT1"-"LPT9", with any extension) gives
// ERROR_INVALID_NAME, as does a trailing separator after the name of an existing file. A current
// folder that no longer exists gives ERROR_PATH_NOT_FOUND. On a drive mapped below the host root,
// symbolic links on the way that lead past the drive's folder give ERROR_ACCESS_DENIED.
DWORD resolve(std::wstring_view windows_path, resolved_path& out, bool wildcards = false);

// The host path of a file for a call that opens it: as `resolve`, and also ERROR_ACCESS_DENIED
// when the last element is a symbolic link leading off its drive (unless the link itself is
// opened), ERROR_INVALID_NAME when a trailing separator follows something other than a folder.
DWORD resolve_for_open(LPCWSTR windows_path, bool link_itself, std::string& host);

}  // namespace detail
}  // namespace win
