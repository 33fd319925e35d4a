// The sync service's registry store: its three records over HKLM and the reader list of its key.
#include "servicecontroller/service_store.h"

#include <string>
#include <vector>

// Ties the service's settings to named values under HKLM and limits who may read them. Each
// record's constructor hands its members a key, a value name and an empty text or 0 to start from.
// RestrictSyncServiceStore then sets the reader list on the parent key.
CSyncServiceHttpSettings::CSyncServiceHttpSettings()
    : HtmlTemplateDirectory(HKEY_LOCAL_MACHINE, k_sync_service_store_key, L"HtmlTemplateDirectory", L""),
      HttpAddress(HKEY_LOCAL_MACHINE, k_sync_service_store_key, L"HttpAddress", L""),
      HttpPort(HKEY_LOCAL_MACHINE, k_sync_service_store_key, L"HttpPort", 0) {}

CSyncServiceLoginSettings::CSyncServiceLoginSettings()
    : UserName(HKEY_LOCAL_MACHINE, k_sync_service_login_key, L"UserName", L""),
      Password(HKEY_LOCAL_MACHINE, k_sync_service_login_key, L"Password", L"") {}

CSyncServiceKeySetting::CSyncServiceKeySetting() : Key(HKEY_LOCAL_MACHINE, k_sync_service_store_key, L"Key", L"") {}

LSTATUS RestrictSyncServiceStore(const wchar_t* service_account) {
  std::vector<std::wstring> readers{L"S-1-5-18", L"S-1-5-32-544"};
  std::wstring account = service_account && *service_account ? service_account : L"LocalSystem";
  // LocalSystem, also used for a null or empty name, is S-1-5-18 and already listed, so it adds no
  // second entry.
  if (auto sid = win::sid_of_account_name(account); sid && *sid != L"S-1-5-18") readers.push_back(*sid);
  HKEY key = nullptr;
  // Opens the key if it exists, so stored values survive.
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, k_sync_service_store_key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = win::set_key_readers(key, readers);
  RegCloseKey(key);
  return status;
}
