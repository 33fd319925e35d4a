// The system's version as GetVersionExW reports it, and the knob that decides what it reports.
#pragma once

#include <optional>

#include "platform/core/types.h"

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

constexpr BYTE VER_NT_WORKSTATION = 1;
constexpr BYTE VER_NT_DOMAIN_CONTROLLER = 2;
constexpr BYTE VER_NT_SERVER = 3;

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
using LPOSVERSIONINFOW = OSVERSIONINFOW*;

struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
using LPOSVERSIONINFOEXW = OSVERSIONINFOEXW*;

// Fills the plain or the extended record, chosen by dwOSVersionInfoSize, which must be the
// record's sizeof (ERROR_INSUFFICIENT_BUFFER otherwise).
BOOL GetVersionExW(LPOSVERSIONINFOW info);

namespace win {

// What GetVersionExW reports. The host is no Windows release, so the layer claims one: NT 10.0
// unless a test says otherwise.
struct windows_version {
  DWORD platform_id = VER_PLATFORM_WIN32_NT;
  DWORD major = 10;
  DWORD minor = 0;
  DWORD build = 19045;
  BYTE product_type = VER_NT_WORKSTATION;
  // Releases before NT 4.0 SP6 refused the extended record.
  bool extended_record = true;
  WORD service_pack_major = 0;
  WORD service_pack_minor = 0;
  WORD suite_mask = 0;
  // What GetSystemMetrics(SM_SERVERR2) answers: the second release of a 5.2 server.
  bool server_r2 = false;
  // The edition GetProductInfo answers (PRODUCT_PROFESSIONAL); 0 makes the call fail.
  DWORD product_info = 0x30;
};

// Process-wide; an empty value makes every query fail (ERROR_NOT_SUPPORTED). Tests restore the
// default with reset_reported_version.
void set_reported_version(std::optional<windows_version> version);
void reset_reported_version();
// The version GetVersionExW currently reports; empty when queries fail.
std::optional<windows_version> reported_version();

}  // namespace win
