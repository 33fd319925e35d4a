// WinHTTP's one call the system makes: the current user's proxy configuration.
#pragma once

#include "platform/core/types.h"

struct WINHTTP_CURRENT_USER_IE_PROXY_CONFIG {
  BOOL fAutoDetect;
  LPWSTR lpszAutoConfigUrl;
  LPWSTR lpszProxy;
  LPWSTR lpszProxyBypass;
};

// Fills the record from the user's "Software\Microsoft\Windows\CurrentVersion\Internet Settings"
// key: lpszProxy is its "ProxyServer" text when "ProxyEnable" is a non-zero DWORD, else null.
// Automatic detection and configuration scripts are not kept here: fAutoDetect is FALSE and the
// other texts null. Texts are GlobalAlloc memory for the caller to free with GlobalFree.
// ERROR_INVALID_PARAMETER for a null record.
BOOL WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config);

namespace win {

// Makes every WinHttpGetIEProxyConfigForCurrentUser fail with `code` and the record untouched, as
// a broken system configuration would; 0 ends it. For tests.
void set_ie_proxy_failure(DWORD code);

}  // namespace win
