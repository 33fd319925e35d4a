// The sync service's registry store under HKLM "SOFTWARE\QuillmereSyncService": its records and who may read the key.
#pragma once

#include "utils/settings/registry_value.h"

constexpr const wchar_t* k_sync_service_store_key = L"SOFTWARE\\QuillmereSyncService";
constexpr const wchar_t* k_sync_service_login_key = L"SOFTWARE\\QuillmereSyncService\\Login";

// The web interface's template folder, address and port. Built on the stack of each operation.
class CSyncServiceHttpSettings {
 public:
  CSyncServiceHttpSettings();

  CRegistryValue<ATL::CStringW> HtmlTemplateDirectory;
  CRegistryValue<ATL::CStringW> HttpAddress;
  CRegistryValue<DWORD> HttpPort;
};

// The cloud account the service signs in with, under "\Login", both protected.
class CSyncServiceLoginSettings {
 public:
  CSyncServiceLoginSettings();

  CRegistryValue<ATL::CStringW, CSecureRegistryValueBase> UserName;
  CRegistryValue<ATL::CStringW, CSecureRegistryValueBase> Password;
};

// The password of the 'Secure Files' folder, protected.
class CSyncServiceKeySetting {
 public:
  CSyncServiceKeySetting();

  CRegistryValue<ATL::CStringW, CSecureRegistryValueBase> Key;
};

// The protected values are machine-scope blobs, which any local account could unprotect: the key
// (made when missing) is therefore readable only by SYSTEM, Administrators and the service's
// log-on account (an account name the system cannot resolve adds nobody). Needs elevation; the
// Win32 code of the failure otherwise.
LSTATUS RestrictSyncServiceStore(const wchar_t* service_account);
