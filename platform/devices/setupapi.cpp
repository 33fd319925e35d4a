// SetupAPI's device-information sets over the attached folder-backed devices.
#include "platform/devices/setupapi.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "platform/core/case_fold.h"
#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/devices/folder_devices.h"
#include "platform/devices/portable_device_api.h"

namespace {

// Builds snapshots of the members of attached devices and hands them out as opaque handles. A set
// is made first, its members are enumerated by index, and the filled record is passed back to read
// a friendly name. Each live set sits in one mutex-guarded registry, which the entry points
// consult before using a handle. The caller owns a set until it destroys it.
constexpr DWORD ERROR_INVALID_USER_BUFFER_CODE = 1784;

struct device_info_set {
  std::vector<win::devices::detail::setupapi_member> members;
};

std::mutex g_lock;
std::set<device_info_set*> g_sets;

// The handle is only compared as a pointer value, so null, INVALID_HANDLE_VALUE or a destroyed set
// yields nullptr without being dereferenced.
device_info_set* set_of(HDEVINFO handle) {
  std::lock_guard guard(g_lock);
  auto* set = static_cast<device_info_set*>(handle);
  return g_sets.count(set) ? set : nullptr;
}

}  // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, LPCWSTR Enumerator, HWND, DWORD Flags) {
  if (!ClassGuid && !(Flags & DIGCF_ALLCLASSES)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto* set = new device_info_set();
  for (const std::wstring& id : win::devices::attached()) {
    if (Enumerator && !win::equal_ignoring_case(win::devices::detail::instance_id_of(id), Enumerator)) continue;
    // The ids were listed earlier, so a device that can no longer be found is skipped.
    auto d = win::devices::detail::find_attached(id);
    if (!d) continue;
    set->members.insert(set->members.end(), d->setupapi_members.begin(), d->setupapi_members.end());
  }
  std::lock_guard guard(g_lock);
  g_sets.insert(set);
  // A set without members is still a success; enumerating it gives ERROR_NO_MORE_ITEMS at index 0.
  SetLastError(ERROR_SUCCESS);
  return set;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData) {
  device_info_set* set = set_of(DeviceInfoSet);
  if (!set) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER_CODE);
    return FALSE;
  }
  if (MemberIndex >= set->members.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  DeviceInfoData->ClassGuid = GUID_DEVINTERFACE_WPD;
  DeviceInfoData->DevInst = MemberIndex + 1;
  // Reserved carries the index that the property call uses to find the member again, so callers
  // must keep it intact. Index 0 gives DevInst 1 and Reserved 0.
  DeviceInfoData->Reserved = MemberIndex;
  return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       DWORD* PropertyRegDataType, BYTE* PropertyBuffer, DWORD PropertyBufferSize,
                                       DWORD* RequiredSize) {
  device_info_set* set = set_of(DeviceInfoSet);
  if (!set) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA) ||
      DeviceInfoData->Reserved >= set->members.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto& member = set->members[DeviceInfoData->Reserved];
  if (Property != SPDRP_FRIENDLYNAME || !member.friendly_name) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  std::vector<BYTE> data;
  if (member.type == 4) {
    const DWORD value = 1;
    data.assign(reinterpret_cast<const BYTE*>(&value), reinterpret_cast<const BYTE*>(&value) + sizeof value);
  } else {
    const std::wstring& text = *member.friendly_name;
    // The terminator is copied too: a three-character name takes four wchar_t units.
    data.assign(reinterpret_cast<const BYTE*>(text.c_str()),
                reinterpret_cast<const BYTE*>(text.c_str() + text.size() + 1));
  }
  // Size and type are written before the buffer check, so a first call with a null buffer can
  // learn how much to allocate.
  if (RequiredSize) *RequiredSize = static_cast<DWORD>(data.size());
  if (PropertyRegDataType) *PropertyRegDataType = member.type;
  if (!PropertyBuffer || PropertyBufferSize < data.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(data.begin(), data.end(), PropertyBuffer);
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  std::unique_lock guard(g_lock);
  auto* set = static_cast<device_info_set*>(DeviceInfoSet);
  // Erasing doubles as the validity check, so destroying a set twice fails here before reaching
  // delete.
  if (!g_sets.erase(set)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  guard.unlock();
  delete set;
  return TRUE;
}

namespace win::devices {
std::size_t open_device_info_sets() {
  std::lock_guard guard(g_lock);
  return g_sets.size();
}
}  // namespace win::devices
