// GetVersionExW over the version the layer claims.
#include "platform/kernel/version.h"

#include <cstring>
#include <algorithm>
#include <mutex>
#include <string>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"

namespace {

// Fills version records from one process-wide claimed version instead of asking the host.
// GetVersionExW checks the record size, copies the claim under the lock, and writes the caller's
// memory after releasing it. An empty claim makes the call fail, and reported_version passes the
// same claim to other code, such as the edition query.
std::mutex g_lock;
std::optional<win::windows_version> g_version = win::windows_version{};

}  // namespace

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool extended = info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW);
  if (!extended && info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::optional<win::windows_version> version;
  {
    std::lock_guard guard(g_lock);
    version = g_version;
  }
  if (!version) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // The claimed release may refuse the larger record even though its size is valid.
  if (extended && !version->extended_record) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = version->major;
  info->dwMinorVersion = version->minor;
  info->dwBuildNumber = version->build;
  info->dwPlatformId = version->platform_id;
  // Clears old text and supplies the terminator; without a service pack the string stays empty,
  // with pack 3 it reads "Service Pack 3".
  std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
  if (version->service_pack_major) {
    std::wstring csd = L"Service Pack " + std::to_wstring(version->service_pack_major);
    std::copy(csd.begin(), csd.end(), info->szCSDVersion);
  }
  if (extended) {
    // Only the size check above shows that the caller's memory extends to these trailing fields.
    auto* ex = reinterpret_cast<LPOSVERSIONINFOEXW>(info);
    ex->wServicePackMajor = version->service_pack_major;
    ex->wServicePackMinor = version->service_pack_minor;
    ex->wSuiteMask = version->suite_mask;
    ex->wProductType = version->product_type;
    ex->wReserved = 0;
  }
  return TRUE;
}

namespace win {

void set_reported_version(std::optional<windows_version> version) {
  std::lock_guard guard(g_lock);
  g_version = version;
}

// The type is spelled out because plain {} would make an empty optional, and every query would
// then fail.
void reset_reported_version() { set_reported_version(windows_version{}); }

std::optional<windows_version> reported_version() {
  std::lock_guard guard(g_lock);
  return g_version;
}

}  // namespace win
