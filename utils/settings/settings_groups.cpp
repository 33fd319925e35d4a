// The settings groups with their keys and defaults, the legacy moves, and the proxy and connection records.
#include "utils/settings/settings_groups.h"

#include <cwchar>
#include <cwctype>
#include <limits>
#include <vector>

#include "shellutils/shellutils.h"
#include "utils/filesystem/filesystem.h"
#include "utils/settings/protection_keys.h"
#include "utils/text_conversion.h"

namespace {

// Binds the user's registry values to objects with defaults and fills the proxy and connection
// records from them. The first call of ModuleSettings() builds the groups, and with them the login
// and client constructors move values left by older versions. Each move stores the new value first
// and deletes the old one only if that worked, so a failed move is tried again at the next
// construction. LoadProxySettings takes the stored fields or, in system mode, goes through
// get_system_proxy_settings, which hands the configured text to parse_proxy_list and
// parse_proxy_entry.
constexpr wchar_t k_product_key[] = L"SOFTWARE\\Quillmere";
constexpr wchar_t k_login_key[] = L"SOFTWARE\\Quillmere\\Login";
constexpr wchar_t k_proxy_key[] = L"SOFTWARE\\Quillmere\\Proxy";
constexpr wchar_t k_sync_key[] = L"SOFTWARE\\Quillmere\\Sync";
constexpr wchar_t k_backup_key[] = L"SOFTWARE\\Quillmere\\MTPBackup";
constexpr wchar_t k_client_key[] = L"SOFTWARE\\Quillmere\\Client";
constexpr wchar_t k_explorer_key[] = L"SOFTWARE\\Quillmere\\Explorer";
constexpr wchar_t k_run_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t k_legacy_credentials_class[] = L"{94606AEB-2398-46B6-9DFC-1072D35058F1}";

constexpr wchar_t k_default_api_address[] = L"https://api.quillmere.com/api";

bool is_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// Well-formed UTF-16: every high surrogate followed by a low one, and no low one alone.
bool well_formed(const std::u16string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (!is_surrogate(unit)) continue;
    // A unit of 0xDC00 or more is a low surrogate that no high one has claimed. The size test has
    // to come before the reads of text[i + 1].
    if (unit >= 0xDC00 || i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
    // Steps over the low half just checked, which would otherwise be taken for a lone one: D83D
    // DE00 passes as one pair.
    ++i;
  }
  return true;
}

// A 4-byte value of any type, as the old versions' flags were read.
bool read_legacy_number(const wchar_t* key, const wchar_t* name, DWORD& value) {
  DWORD type = REG_NONE, size = sizeof(value);
  // Gives the caller a defined 0 when the value is missing. The type that comes back is not
  // compared, so four bytes of REG_BINARY count like a REG_DWORD.
  value = 0;
  return SUCCEEDED(ShellUtils::GetRegValue(HKEY_CURRENT_USER, key, name, &type, &value, &size));
}

bool value_exists(const wchar_t* key, const wchar_t* name) {
  DWORD type = REG_NONE, size = 0;
  // A null buffer asks for the size alone, so a value of any type and length counts as existing.
  return SUCCEEDED(ShellUtils::GetRegValue(HKEY_CURRENT_USER, key, name, &type, nullptr, &size));
}

// The copy is made from a zero-ended pointer, so a text with a zero inside ends there.
std::string utf8(const ATL::CStringW& text) { return utils::wstring_to_utf8(std::wstring(text.GetString())); }

// The decimal number at the start of `text`, as the C run time reads it (0 without digits),
// kept within int.
int leading_number(const std::wstring& text) {
  // " 8080/x" gives 8080, "-5" gives -5 and "abc" gives 0.
  const wchar_t* p = text.c_str();
  while (std::iswspace(*p)) ++p;
  const bool negative = *p == L'-';
  if (*p == L'-' || *p == L'+') ++p;
  long long value = 0;
  for (; *p >= L'0' && *p <= L'9'; ++p) {
    value = value * 10 + (*p - L'0');
    // Testing after each digit keeps the long long itself from overflowing, however many digits
    // follow: 99999999999 stops at 2147483647, and with a minus sign at -2147483647.
    if (value > std::numeric_limits<int>::max()) {
      value = std::numeric_limits<int>::max();
      break;
    }
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace

CLoginSettings::CLoginSettings()
    : LoginMethod(k_login_key, L"LoginMethod", 0),
      ADFSURIReadOnly(k_login_key, L"ADFSURIReadOnly", 0),
      SavePass(k_login_key, L"SavePass", 0),
      AutoLogin(k_login_key, L"AutoLogin", 0),
      FirstLogin(k_login_key, L"FirstLogin", 1),
      ADFSURI(k_login_key, L"ADFSURI", L""),
      Login(k_login_key, L"Login", L""),
      Password(k_login_key, L"Password", L""),
      UsersInfo(k_login_key, L"UsersInfo"),
      TrayAutoStart(k_run_key, L"%APP_NAME% Tray", L"") {
  // The order matters: this move may store the user name under Login, and
  // MigrateLegacySavedPassword needs that name to file its password. If both find a password for
  // the same user, the later move overwrites the earlier one's entry.
  MigrateLegacyCredentials();
  MigrateLegacyFlag(L"AutoLogin", AutoLogin);
  MigrateLegacyFlag(L"SavePass", SavePass);
  // Only an existing value is deleted: the deletion would create the product key on a fresh profile.
  if (value_exists(k_product_key, L"AutoShowMgr")) ShellUtils::DeleteRegValue(HKEY_CURRENT_USER, k_product_key, L"AutoShowMgr");
  MigrateLegacySavedPassword();
}

// The old versions kept the last user name and password as two zero-ended runs of scrambled
// 16-bit units. The old key goes only once both texts are stored the new way.
void CLoginSettings::MigrateLegacyCredentials() {
  const std::wstring key = std::wstring(L"CLSID\\") + k_legacy_credentials_class;
  DWORD type = REG_NONE, size = 0;
  // The first call learns the size, the second reads the bytes. Without the old value there is
  // nothing to move, which is the normal case.
  if (FAILED(ShellUtils::GetRegValue(HKEY_CURRENT_USER, key.c_str(), L"Data1", &type, nullptr, &size))) return;
  std::vector<BYTE> data(size);
  if (FAILED(ShellUtils::GetRegValue(HKEY_CURRENT_USER, key.c_str(), L"Data1", &type, data.data(), &size))) return;
  data.resize(size);

  // texts[0] collects the user name and texts[1] the password; current says which one is being
  // filled.
  std::u16string texts[2];
  std::size_t current = 0;
  // The position runs on over the zero units, because the key number depends on the place in the
  // whole data. With the user name "ab" at positions 0 and 1 and its zero at 2, the password
  // starts with key number 3. Half of the size is used, so an odd last byte is ignored, and a
  // missing final zero just ends the password at the end of the data.
  for (std::size_t position = 0; position < data.size() / 2 && current < 2; ++position) {
    // Low byte first: 41 00 becomes 0x0041. The end mark is looked for in this stored form, before
    // the key is applied.
    const std::uint32_t unit = data[2 * position] | static_cast<std::uint32_t>(data[2 * position + 1]) << 8;
    if (unit == 0) {
      ++current;
      continue;
    }
    const std::uint32_t plain = unit ^ settings_protection::credential_key_number(position);
    // A unit that does not come out as 16 bits means the data is not what the old versions wrote:
    // nothing damaged is stored and the old key stays.
    if (plain > 0xFFFF) return;
    texts[current] += static_cast<char16_t>(plain);
  }
  // A lone surrogate is another sign of damaged data; as above, nothing is stored and the old key
  // stays.
  if (!well_formed(texts[0]) || !well_formed(texts[1])) return;

  const std::wstring user = win::utf16_to_wide(texts[0]);
  const std::wstring password = win::utf16_to_wide(texts[1]);
  const ATL::CStringW user_text(user.c_str(), static_cast<int>(user.size()));
  const ATL::CStringW password_text(password.c_str(), static_cast<int>(password.size()));
  // The password is filed under the same text that becomes Login. If only Login could be stored,
  // the old key remains and the next construction repeats both writes.
  if (Login.WriteValue(user_text) && UsersInfo.WriteAt(user_text, password_text))
    ShellUtils::DeleteRegKey(HKEY_CURRENT_USER, key.c_str());
}

// Any nonzero old number becomes 1, so 5 is stored as 1. An old flag replaces what the target
// holds; without one the target is left alone.
void CLoginSettings::MigrateLegacyFlag(const wchar_t* name, CRegistryDword& target) {
  DWORD value = 0;
  if (!read_legacy_number(k_product_key, name, value)) return;
  if (target.WriteValue(value != 0 ? 1 : 0)) ShellUtils::DeleteRegValue(HKEY_CURRENT_USER, k_product_key, name);
}

void CLoginSettings::MigrateLegacySavedPassword() {
  DWORD size = 0;
  // A size request is enough to see whether an old password is there to move.
  if (!Password.QueryValue(REG_BINARY, nullptr, &size)) return;
  const ATL::CStringW login = Login.GetValue();
  // UsersInfo is keyed by user name, so without one the password stays where it is until a later
  // construction finds a name.
  if (login.IsEmpty()) return;
  ATL::CStringW password;
  if (!Password.ReadValue(password)) return;
  if (UsersInfo.WriteAt(login, password)) Password.DeleteValue();
}

CProxySettings::CProxySettings()
    : Mode(k_proxy_key, L"Mode", 0),
      Type(k_proxy_key, L"Type", 0),
      Auth(k_proxy_key, L"Auth", 0),
      Port(k_proxy_key, L"Port", 0),
      Server(k_proxy_key, L"Server", L""),
      UserName(k_proxy_key, L"UserName", L""),
      Password(k_proxy_key, L"Password", L"") {}

CSyncSettings::CSyncSettings()
    : Notifications(k_sync_key, L"Notifications", 1),
      AllowAnyMaxSimultaneousOperations(k_sync_key, L"AllowAnyMaxSimultaneousOperations", 0),
      SpeedDisplayMode(k_sync_key, L"SpeedDisplayMode", 1),
      SpeedDisplayBits(k_sync_key, L"SpeedDisplayBits", 1),
      TaskLogMode(k_sync_key, L"TaskLogMode", 1) {}

// The old limit is converted in the body, after UploadCacheMaximumFileSize has been built, since
// the move writes through that member.
CClientSettings::CClientSettings()
    : ApiAddress(k_client_key, L"ApiAddress", k_default_api_address),
      ApiPartnerId(k_client_key, L"ApiPartnerId", L"Quillmere"),
      DisableVerifyHost(k_client_key, L"DisableVerifyHost", 0),
      HttpClientLogPath(k_client_key, L"HttpClientLogPath", L"%TEMP%\\Quillmere\\Logger\\qmd_http_requests.log"),
      HttpClientLog(k_client_key, L"HttpClientLog", 0),
      TempPath(k_client_key, L"TempPath", L""),
      UploadMethod(k_client_key, L"UploadMethod", 1),
      SpeedStatisticsLogPath(k_client_key, L"SpeedStatisticsLogPath",
                             L"%TEMP%\\Quillmere\\Logger\\qmd_speed_statistics.log"),
      SpeedStatistics(k_client_key, L"SpeedStatistics", 0),
      UploadCacheMaximumFileSize(k_client_key, L"UploadCacheMaximumFileSize", 0xFFFFFFFFFFFFFFFFull) {
  DWORD gib = 0;
  if (!read_legacy_number(k_client_key, L"UploadCacheMaxFileSize", gib)) return;
  // An old limit of 0 becomes the largest byte count, the same as the default. Other numbers are
  // multiplied by 2^30: 4 becomes 4294967296. The cast must come before the shift, as that result
  // no longer fits a DWORD.
  const ULONGLONG bytes = gib == 0 ? 0xFFFFFFFFFFFFFFFFull : static_cast<ULONGLONG>(gib) << 30;
  if (UploadCacheMaximumFileSize.WriteValue(bytes))
    ShellUtils::DeleteRegValue(HKEY_CURRENT_USER, k_client_key, L"UploadCacheMaxFileSize");
}

CExplorerSettings::CExplorerSettings()
    : StreamTypesAudio(k_explorer_key, L"StreamTypesAudio", L".mp3;.wma;.aif;.aiff;.wav;.aac;.flac;.m3u"),
      StreamTypesVideo(k_explorer_key, L"StreamTypesVideo", L".asf;.avi;.wmv;.mpg;.mpeg;.mp4;.mkv;.m3u"),
      AssocAppAudio(k_explorer_key, L"AssocAppAudio", L"wmplayer.exe"),
      AssocAppVideo(k_explorer_key, L"AssocAppVideo", L"wmplayer.exe"),
      StreamDefault(k_explorer_key, L"StreamDefault", 1),
      HideRoot(k_explorer_key, L"HideRoot", 0) {}

// The groups not named here are built by their own constructors, so building this object also runs
// the login and client moves.
CModuleSettings::CModuleSettings()
    : Key(k_product_key, L"Key", L""), LastBindingId(k_backup_key, L"LastBindingId", L"") {}

CModuleSettings& ModuleSettings() {
  // The language makes a local static once even when threads race for it: the others wait until
  // the constructor, with its moves, has finished.
  static CModuleSettings settings;
  return settings;
}

void LoadProxySettings(vfs::proxy_settings& out) { LoadProxySettings(ModuleSettings().Proxy, out); }

void LoadProxySettings(CProxySettings& settings, vfs::proxy_settings& out) {
  // Set before the mode is looked at, so mode 0 returns with "no proxy". The other fields of the
  // record then keep what the caller had in them.
  out.type = 0;
  const DWORD mode = settings.Mode.GetValue();
  if (mode == 0) return;
  if (mode == 1) {
    // The result can be dropped, because the callee resets the record before it asks the system: a
    // failure leaves type 0 and port 8080.
    get_system_proxy_settings(out);
    return;
  }
  // The record's types lie one above the stored ones, since 0 means no proxy there: a stored 2
  // (SOCKS5) becomes 3. An unknown number keeps type 0, though server and port are still filled
  // in.
  switch (settings.Type.GetValue()) {
    case 0: out.type = 1; break;
    case 1: out.type = 2; break;
    case 2: out.type = 3; break;
    default: break;
  }
  out.server = utf8(settings.Server.GetValue());
  out.port = static_cast<int>(settings.Port.GetValue());
  // Clearing matters for a record that is used again: credentials from an earlier load must not
  // remain once Auth is off.
  if (settings.Auth.GetValue() == 0) {
    out.user_name.clear();
    out.password.clear();
  } else {
    out.user_name = utf8(settings.UserName.GetValue());
    out.password = utf8(settings.Password.GetValue());
  }
}

HRESULT get_system_proxy_settings(vfs::proxy_settings& out) {
  // The defaults go in before the system is asked, so each early return leaves a complete record.
  out.type = 0;
  out.server.clear();
  out.port = 8080;
  out.user_name.clear();
  out.password.clear();
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{FALSE, nullptr, nullptr, nullptr};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) {
    const DWORD code = GetLastError();
    // HRESULT_FROM_WIN32(0) would be S_OK, so a failure without an error code is reported as
    // E_FAIL.
    return code ? HRESULT_FROM_WIN32(code) : E_FAIL;
  }
  // The text is null when the user has set no proxy list, for instance with an automatic
  // configuration address alone; the defaults above then stand.
  if (config.lpszProxy) {
    std::wstring server;
    parse_proxy_list(config.lpszProxy, out.type, server, out.port);
    out.server = utils::wstring_to_utf8(server);
  }
  // WinHTTP hands these strings over to the caller, who frees them with GlobalFree. This comes
  // after the parsing, which still reads lpszProxy.
  for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass})
    if (text) GlobalFree(text);
  return S_OK;
}

void parse_proxy_list(const std::wstring& list, int& type, std::wstring& server, int& port) {
  type = 0;
  server.clear();
  port = 0;
  std::size_t start = 0;
  // start may equal the size, for an empty list or after a final ";". The entry is then empty and
  // start moves past the end, which stops the loop.
  while (start <= list.size()) {
    std::size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    if (end > start) {
      int entry_type = 0, entry_port = 0;
      std::wstring entry_server;
      parse_proxy_entry(list.substr(start, end - start), entry_type, entry_server, entry_port);
      // Entries of unknown type are skipped, and once an HTTP entry is held only another HTTP
      // entry replaces it. "http=a:1;socks=b:2;https=c:3" takes a:1, passes over the SOCKS entry
      // and ends with c:3.
      if (entry_type != 0 && !(type == 1 && entry_type != 1)) {
        type = entry_type;
        server = entry_server;
        port = entry_port;
      }
    }
    start = end + 1;
  }
}

// Takes "host", "host:port" and "scheme=host:port". For "http=proxy:3128" the equals sign is at 4
// and the colon at 10, so the server is the five characters from 5, "proxy", and the port is 3128.
void parse_proxy_entry(const std::wstring& entry, int& type, std::wstring& server, int& port) {
  type = 0;
  server.clear();
  port = 0;
  const std::size_t equals = entry.find(L'=');
  const std::size_t colon = entry.find(L':');
  const bool has_equals = equals != std::wstring::npos;
  // Without a colon the port is 8080; with a colon and nothing after it, as in "proxy:", it stays
  // 0.
  if (colon == std::wstring::npos || entry.empty()) {
    port = 8080;
    server = has_equals ? entry.substr(equals + 1) : entry;
  } else {
    if (colon + 1 < entry.size()) port = leading_number(entry.substr(colon + 1));
    if (!has_equals)
      server = entry.substr(0, colon);
    else if (colon > equals)
      server = entry.substr(equals + 1, colon - equals - 1);
  }
  // An entry without a scheme, or with an empty one as in "=host", counts as HTTP provided it
  // names a server.
  if (!has_equals || equals == 0) {
    type = server.empty() ? 0 : 1;
    return;
  }
  const std::wstring scheme = entry.substr(0, equals);
  // A prefix match, so "https" is HTTP too, while "socks" must match exactly. Both comparisons are
  // case-sensitive. Another scheme such as "ftp" keeps type 0, which makes parse_proxy_list drop
  // the entry.
  if (scheme.size() >= 4 && scheme.compare(0, 4, L"http") == 0)
    type = 1;
  else if (scheme == L"socks")
    type = 3;
}

void LoadClientSettings(vfs::connection_settings& out) { LoadClientSettings(ModuleSettings().Client, out); }

void LoadClientSettings(CClientSettings& settings, vfs::connection_settings& out) {
  out.ApiAddress = utf8(settings.ApiAddress.GetValue());
  out.api_partner_id = utf8(settings.ApiPartnerId.GetValue());
  out.DisableVerifyHost = settings.DisableVerifyHost.GetValue() != 0;
  out.HttpClientLog = settings.HttpClientLog.GetValue() != 0;
  // The stored path may hold variables, as the default with %TEMP% does. If expanding throws, the
  // fields above are already filled and those below are not.
  out.HttpClientLogPath =
      utils::filesystem::path_expand_env_strings(win::path(settings.HttpClientLogPath.GetValue().GetString())).wstring();
  out.UploadMethod = static_cast<int>(settings.UploadMethod.GetValue());
  out.SpeedStatistics = settings.SpeedStatistics.GetValue() != 0;
  out.SpeedStatisticsLogPath =
      utils::filesystem::path_expand_env_strings(win::path(settings.SpeedStatisticsLogPath.GetValue().GetString()))
          .wstring();
}

HRESULT SetHideRootSetting(BOOL hide) { return SetHideRootSetting(ModuleSettings().Explorer, hide); }

HRESULT SetHideRootSetting(CExplorerSettings& settings, BOOL hide) {
  settings.HideRoot.SetValue(static_cast<DWORD>(hide));
  return S_OK;
}
