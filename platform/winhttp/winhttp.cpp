// The current user's proxy configuration, read from the user's Internet Settings key.
#include "platform/winhttp/winhttp.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/core/errors.h"
#include "platform/core/last_error.h"
#include "platform/core/memory.h"
#include "platform/registry/registry.h"

namespace {

// The code set_ie_proxy_failure stores, read at the start of each lookup; 0 means work normally.
// It is atomic because one thread may set it while another is asking.
std::atomic<DWORD> g_failure{0};

constexpr wchar_t k_settings_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// A missing value, one of another type and a zero DWORD all count as off. The size passed in caps
// the read at one DWORD, so longer data makes the query fail and also counts as off.
bool proxy_enabled(HKEY key) {
  DWORD type = 0, value = 0, size = sizeof(value);
  return RegQueryValueExW(key, L"ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
             ERROR_SUCCESS &&
         type == REG_DWORD && value != 0;
}

// The text of a string value, or false when it is missing, empty or of another type.
bool read_text(HKEY key, const wchar_t* name, std::wstring& text) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return false;
  // One zeroed character more than the data, because a registry string may be stored without its
  // terminator. With two-byte characters, 22 bytes give 11 + 1 = 12.
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
  // The size still holds the first query's answer, so a value that has grown since then fails here
  // instead of being cut short.
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
    return false;
  text.assign(buffer.data());
  return !text.empty();
}

}  // namespace

namespace win {

void set_ie_proxy_failure(DWORD code) { g_failure = code; }

}  // namespace win

BOOL WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
  if (!config) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (DWORD code = g_failure.load(); code != 0) {
    SetLastError(code);
    return FALSE;
  }
  // Built locally and copied out only at the end, so the failing returns leave the caller's record
  // untouched.
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG result{FALSE, nullptr, nullptr, nullptr};
  HKEY key = nullptr;
  // A key that cannot be opened is not an error: the call still succeeds, with no proxy.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, k_settings_key, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    std::wstring proxy;
    if (proxy_enabled(key) && read_text(key, L"ProxyServer", proxy)) {
      result.lpszProxy = static_cast<LPWSTR>(GlobalAlloc(GMEM_FIXED, (proxy.size() + 1) * sizeof(wchar_t)));
      if (!result.lpszProxy) {
        RegCloseKey(key);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
      }
      std::memcpy(result.lpszProxy, proxy.c_str(), (proxy.size() + 1) * sizeof(wchar_t));
    }
    RegCloseKey(key);
  }
  *config = result;
  return TRUE;
}
