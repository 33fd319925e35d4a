// SetupAPI's device-information sets, as far as the system reads them: the members of one device
// instance and their friendly names. The members come from the attached folder-backed devices.
#pragma once

#include "platform/com/unknown.h"

using HDEVINFO = void*;

struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

constexpr DWORD DIGCF_DEFAULT = 0x00000001;
constexpr DWORD DIGCF_PRESENT = 0x00000002;
constexpr DWORD DIGCF_ALLCLASSES = 0x00000004;
constexpr DWORD DIGCF_PROFILE = 0x00000008;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010;
constexpr DWORD SPDRP_DEVICEDESC = 0x00000000;
constexpr DWORD SPDRP_MFG = 0x0000000B;
constexpr DWORD SPDRP_FRIENDLYNAME = 0x0000000C;

// Without a class DIGCF_ALLCLASSES is required (ERROR_INVALID_PARAMETER); `enumerator` names one
// instance id, compared without case; null takes every member. INVALID_HANDLE_VALUE on failure.
HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, LPCWSTR Enumerator, HWND hwndParent, DWORD Flags);
// ERROR_NO_MORE_ITEMS past the last member; ERROR_INVALID_USER_BUFFER for a record whose cbSize is
// not the structure's; ERROR_INVALID_HANDLE for a set that is not one.
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData);
// SPDRP_FRIENDLYNAME only (others: ERROR_INVALID_DATA, as for a member without the property).
// A null or short buffer gives ERROR_INSUFFICIENT_BUFFER with the size in bytes.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       DWORD* PropertyRegDataType, BYTE* PropertyBuffer, DWORD PropertyBufferSize,
                                       DWORD* RequiredSize);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);

namespace win::devices {
// Sets still open (tests check that every set made was destroyed).
std::size_t open_device_info_sets();
}  // namespace win::devices
