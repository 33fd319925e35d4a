// The volumes of the drive table, and drive and path lookups for the handle and recycle functions.
#include "platform/files/host_bridge.h"

#include "platform/core/errno_map.h"
#include "platform/core/errors.h"
#include "platform/files/drives.h"
#include "platform/files/path.h"

#include <algorithm>
#include <cwctype>

namespace win::detail {

std::wstring windows_path_of(const std::string& host) {
  auto p = try_from_host_path(host);
  return p ? p->wstring() : std::wstring();
}

std::wstring volume_guid_of(const std::wstring& windows_path) {
  resolved_path resolved;
  if (resolve(windows_path, resolved) != ERROR_SUCCESS && resolved.drive.empty()) return std::wstring();
  auto drive = find_drive(resolved.drive);
  return drive ? drive->volume_guid : std::wstring();
}

std::vector<volume_record> list_volumes() {
  std::vector<volume_record> volumes;
  for (const auto& drive : drives()) {
    if (drive.is_share()) continue;  // shares are no volumes of this machine
    auto same = std::find_if(volumes.begin(), volumes.end(),
                             [&](const volume_record& v) { return v.name == drive.volume_path(); });
    if (same == volumes.end()) {
      volumes.push_back({drive.volume_path(), {drive.root()}});
    } else {
      same->mount_points.push_back(drive.root());
    }
  }
  for (const auto& guid : unmounted_volumes()) volumes.push_back({L"\\\\?\\Volume" + guid + L"\\", {}});
  return volumes;
}

}  // namespace win::detail
