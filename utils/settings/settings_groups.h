// The settings groups of the user's registry settings, their legacy moves, and the client library's records filled from them.
#pragma once

#include <string>

#include "utils/settings/connection_records.h"
#include "utils/settings/registry_value.h"

using CRegistryDword = CRegistryValue<DWORD>;
using CRegistryQword = CRegistryValue<ULONGLONG>;
using CRegistryString = CRegistryValue<ATL::CStringW>;
using CSecureRegistryString = CRegistryValue<ATL::CStringW, CSecureRegistryValueBase>;
using CSecureRegistryMap = CRegistryValue<CAtlStringMap, CSecureRegistryValueBase>;

// \Login, with the Run value that starts the tray with Windows. Building it moves the values that
// older versions kept elsewhere.
class CLoginSettings {
 public:
  CLoginSettings();

  CRegistryDword LoginMethod;
  CRegistryDword ADFSURIReadOnly;
  CRegistryDword SavePass;
  CRegistryDword AutoLogin;
  CRegistryDword FirstLogin;
  CRegistryString ADFSURI;
  CSecureRegistryString Login;
  CSecureRegistryString Password;  // legacy: read and removed by the move into UsersInfo
  CSecureRegistryMap UsersInfo;    // user name -> saved password
  CRegistryString TrayAutoStart;   // "%APP_NAME% Tray" under the Run key: the tray's full path

 private:
  void MigrateLegacyCredentials();
  void MigrateLegacyFlag(const wchar_t* name, CRegistryDword& target);
  void MigrateLegacySavedPassword();
};

class CProxySettings {
 public:
  CProxySettings();

  CRegistryDword Mode;  // 0 none, 1 the system's proxy, else the one below
  CRegistryDword Type;  // 0 HTTP, 1 SOCKS4, 2 SOCKS5
  CRegistryDword Auth;
  CRegistryDword Port;
  CRegistryString Server;
  CSecureRegistryString UserName;
  CSecureRegistryString Password;
};

class CSyncSettings {
 public:
  CSyncSettings();

  CRegistryDword Notifications;
  CRegistryDword AllowAnyMaxSimultaneousOperations;
  CRegistryDword SpeedDisplayMode;
  CRegistryDword SpeedDisplayBits;
  CRegistryDword TaskLogMode;
};

// \Client. Building it moves the old upload cache limit (in GiB) into the byte count.
class CClientSettings {
 public:
  CClientSettings();

  CRegistryString ApiAddress;
  CRegistryString ApiPartnerId;
  CRegistryDword DisableVerifyHost;
  CRegistryString HttpClientLogPath;
  CRegistryDword HttpClientLog;
  CRegistryString TempPath;
  CRegistryDword UploadMethod;
  CRegistryString SpeedStatisticsLogPath;
  CRegistryDword SpeedStatistics;
  CRegistryQword UploadCacheMaximumFileSize;
};

class CExplorerSettings {
 public:
  CExplorerSettings();

  CRegistryString StreamTypesAudio;
  CRegistryString StreamTypesVideo;
  CRegistryString AssocAppAudio;
  CRegistryString AssocAppVideo;
  CRegistryDword StreamDefault;
  CRegistryDword HideRoot;
};

// The settings objects of one module, built in this order (and destroyed in reverse).
struct CModuleSettings {
  CModuleSettings();

  CLoginSettings Login;
  CProxySettings Proxy;
  CSyncSettings Sync;
  CSecureRegistryString Key;  // the secure folder's password on a trusted computer
  CRegistryString LastBindingId;
  CClientSettings Client;
  CExplorerSettings Explorer;
};

// The module's settings objects: built by the first call (module start-up calls it), destroyed
// when the module unloads.
CModuleSettings& ModuleSettings();

// The proxy to use. Never fails: without a readable system configuration the record says no
// proxy, port 8080.
void LoadProxySettings(vfs::proxy_settings& out);
void LoadProxySettings(CProxySettings& settings, vfs::proxy_settings& out);
// The service address and the client's logging and upload options. Throws when an environment
// variable of a log path cannot be expanded.
void LoadClientSettings(vfs::connection_settings& out);
void LoadClientSettings(CClientSettings& settings, vfs::connection_settings& out);
HRESULT SetHideRootSetting(BOOL hide);
HRESULT SetHideRootSetting(CExplorerSettings& settings, BOOL hide);

// The system proxy: the current user's configured list, else none with port 8080.
HRESULT get_system_proxy_settings(vfs::proxy_settings& out);
// The last HTTP entry of a ";"-separated list wins; without one, the last entry of another known
// scheme. Types: 0 unknown, 1 HTTP, 3 SOCKS.
void parse_proxy_list(const std::wstring& list, int& type, std::wstring& server, int& port);
void parse_proxy_entry(const std::wstring& entry, int& type, std::wstring& server, int& port);
