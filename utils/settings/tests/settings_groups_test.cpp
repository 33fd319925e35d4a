// The settings groups over real hives: defaults, legacy moves, the proxy and connection records, the root's hiding.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "utils/settings/protection_keys.h"
#include "utils/settings/settings_groups.h"
#include "utils/settings/tests/settings_test_support.h"

namespace {

using ATL::CStringW;
using bytes = std::vector<BYTE>;
using qm_test::SettingsTest;

// The fixture's helpers open these paths under HKEY_CURRENT_USER. Old flags are planted directly
// under k_product and must end up under k_login.
constexpr wchar_t k_product[] = L"SOFTWARE\\Quillmere";
constexpr wchar_t k_login[] = L"SOFTWARE\\Quillmere\\Login";
constexpr wchar_t k_proxy[] = L"SOFTWARE\\Quillmere\\Proxy";
constexpr wchar_t k_client[] = L"SOFTWARE\\Quillmere\\Client";
constexpr wchar_t k_credentials[] = L"CLSID\\{94606AEB-2398-46B6-9DFC-1072D35058F1}";
constexpr wchar_t k_internet_settings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The old versions' credentials: user name and password as zero-ended runs of 16-bit units, each
// non-zero unit XORed with the key number of its position.
bytes legacy_credentials(const std::u16string& user, const std::u16string& password) {
  // Both terminators are part of the string, so the position that picks the key number runs on
  // through the name, its zero and the password. With "alice" the zero is unit 5 and the password
  // begins at unit 6; after a name of another length the same password is masked with the key
  // numbers of other positions.
  std::u16string units = user + u'\0' + password + u'\0';
  bytes data;
  for (std::size_t k = 0; k < units.size(); ++k) {
    // Terminators stay plain zeros; masking them would hide where a run ends.
    std::uint32_t unit = units[k] ? (units[k] ^ settings_protection::credential_key_number(k)) : 0;
    data.push_back(static_cast<BYTE>(unit & 0xFF));
    data.push_back(static_cast<BYTE>(unit >> 8));
  }
  return data;
}

// A protected text in the old scrambled form, readable without any key.
bytes legacy_text(const std::wstring& text) {
  bytes plain = win::wide_to_utf16le(text, true);
  bytes stored(plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) stored[i] = plain[i] ^ settings_protection::legacy_key_byte(i);
  // The trailer depends on the final length, its own two bytes included: 12 plain bytes ask for
  // the trailer of 14, the size that stored reaches after the two appends.
  const auto trailer = settings_protection::legacy_trailer(plain.size() + 2);
  stored.push_back(trailer[0]);
  stored.push_back(trailer[1]);
  return stored;
}

using SettingsGroups = SettingsTest;

TEST_F(SettingsGroups, AFreshProfileReadsEveryDefaultAndWritesNothing) {
  // The getters run while the two tables below are being filled, so the empty-hive check at the
  // end covers these reads. A getter that stored its default on first use would fail there.
  CModuleSettings& s = ModuleSettings();
  const struct {
    const char* name;
    DWORD value;
    DWORD expected;
  } numbers[] = {
      {"LoginMethod", s.Login.LoginMethod.GetValue(), 0},
      {"ADFSURIReadOnly", s.Login.ADFSURIReadOnly.GetValue(), 0},
      {"SavePass", s.Login.SavePass.GetValue(), 0},
      {"AutoLogin", s.Login.AutoLogin.GetValue(), 0},
      {"FirstLogin", s.Login.FirstLogin.GetValue(), 1},
      {"Mode", s.Proxy.Mode.GetValue(), 0},
      {"Type", s.Proxy.Type.GetValue(), 0},
      {"Auth", s.Proxy.Auth.GetValue(), 0},
      {"Port", s.Proxy.Port.GetValue(), 0},
      {"Notifications", s.Sync.Notifications.GetValue(), 1},
      {"AllowAnyMaxSimultaneousOperations", s.Sync.AllowAnyMaxSimultaneousOperations.GetValue(), 0},
      {"SpeedDisplayMode", s.Sync.SpeedDisplayMode.GetValue(), 1},
      {"SpeedDisplayBits", s.Sync.SpeedDisplayBits.GetValue(), 1},
      {"TaskLogMode", s.Sync.TaskLogMode.GetValue(), 1},
      {"DisableVerifyHost", s.Client.DisableVerifyHost.GetValue(), 0},
      {"HttpClientLog", s.Client.HttpClientLog.GetValue(), 0},
      {"UploadMethod", s.Client.UploadMethod.GetValue(), 1},
      {"SpeedStatistics", s.Client.SpeedStatistics.GetValue(), 0},
      {"StreamDefault", s.Explorer.StreamDefault.GetValue(), 1},
      {"HideRoot", s.Explorer.HideRoot.GetValue(), 0},
  };
  for (const auto& n : numbers) EXPECT_EQ(n.value, n.expected) << n.name;
  // Kept apart from the table because this limit is 64 bits wide and would be cut to 32 bits in a
  // DWORD column.
  EXPECT_EQ(s.Client.UploadCacheMaximumFileSize.GetValue(), 0xFFFFFFFFFFFFFFFFull);
  const struct {
    const char* name;
    CStringW value;
    const wchar_t* expected;
  } texts[] = {
      {"ADFSURI", s.Login.ADFSURI.GetValue(), L""},
      {"Login", s.Login.Login.GetValue(), L""},
      {"Password", s.Login.Password.GetValue(), L""},
      {"Run", s.Login.TrayAutoStart.GetValue(), L""},
      {"Server", s.Proxy.Server.GetValue(), L""},
      {"UserName", s.Proxy.UserName.GetValue(), L""},
      {"Proxy Password", s.Proxy.Password.GetValue(), L""},
      {"Key", s.Key.GetValue(), L""},
      {"LastBindingId", s.LastBindingId.GetValue(), L""},
      {"ApiAddress", s.Client.ApiAddress.GetValue(), L"https://api.quillmere.com/api"},
      {"ApiPartnerId", s.Client.ApiPartnerId.GetValue(), L"Quillmere"},
      {"HttpClientLogPath", s.Client.HttpClientLogPath.GetValue(), L"%TEMP%\\Quillmere\\Logger\\qmd_http_requests.log"},
      {"TempPath", s.Client.TempPath.GetValue(), L""},
      {"SpeedStatisticsLogPath", s.Client.SpeedStatisticsLogPath.GetValue(),
       L"%TEMP%\\Quillmere\\Logger\\qmd_speed_statistics.log"},
      {"StreamTypesAudio", s.Explorer.StreamTypesAudio.GetValue(), L".mp3;.wma;.aif;.aiff;.wav;.aac;.flac;.m3u"},
      {"StreamTypesVideo", s.Explorer.StreamTypesVideo.GetValue(), L".asf;.avi;.wmv;.mpg;.mpeg;.mp4;.mkv;.m3u"},
      {"AssocAppAudio", s.Explorer.AssocAppAudio.GetValue(), L"wmplayer.exe"},
      {"AssocAppVideo", s.Explorer.AssocAppVideo.GetValue(), L"wmplayer.exe"},
  };
  for (const auto& t : texts) EXPECT_EQ(t.value, CStringW(t.expected)) << t.name;
  EXPECT_EQ(s.Login.UsersInfo.GetCount(), 0u);
  EXPECT_EQ(s.Login.TrayAutoStart.GetValueName(), CStringW(L"%APP_NAME% Tray"));
  EXPECT_TRUE(hive_is_empty()) << "building and reading created no key";
}

// The old value counts GiB and the new one bytes, so 2 becomes 2 << 30 = 2147483648. Zero is the
// exception: it turns into the all-ones value that is also the default. The largest DWORD row
// fails if the shift is done in 32 bits.
TEST_F(SettingsGroups, TheOldUploadCacheLimitBecomesBytes) {
  const struct {
    DWORD gib;
    ULONGLONG bytes;
  } cases[] = {{2, 2147483648ull}, {0, 0xFFFFFFFFFFFFFFFFull}, {1, 1ull << 30}, {0xFFFFFFFF, 0xFFFFFFFFull << 30}};
  for (const auto& c : cases) {
    // From the second round on, the result of the round before is still present, so the old value
    // has to win over an existing new one.
    set_dword(k_client, L"UploadCacheMaxFileSize", c.gib);
    CClientSettings client;
    EXPECT_EQ(client.UploadCacheMaximumFileSize.GetValue(), c.bytes) << c.gib;
    EXPECT_FALSE(value_exists(k_client, L"UploadCacheMaxFileSize")) << c.gib;
    // The old value is gone by now, so this object must not scale the byte count a second time.
    CClientSettings again;
    EXPECT_EQ(again.UploadCacheMaximumFileSize.GetValue(), c.bytes) << "a second start changes nothing";
  }
}

TEST_F(SettingsGroups, TheOldFlagsMoveUnderLogin) {
  // A set flag need not be 1: the 5 is expected as 1 after the move, while the 0 has to stay 0.
  set_dword(k_product, L"AutoLogin", 5);
  set_dword(k_product, L"SavePass", 0);
  set_dword(k_product, L"AutoShowMgr", 1);
  {
    CLoginSettings login;
    EXPECT_EQ(login.AutoLogin.GetValue(), 1u);
    EXPECT_EQ(login.SavePass.GetValue(), 0u);
  }
  DWORD type = 0;
  bytes stored;
  // The raw read matters here: SavePass defaults to 0, so GetValue() would give the same answer
  // for a zero that was moved and for a value that was dropped.
  ASSERT_TRUE(get_raw(k_login, L"SavePass", type, stored)) << "a zero flag is written too";
  for (const wchar_t* name : {L"AutoLogin", L"SavePass", L"AutoShowMgr"})
    EXPECT_FALSE(value_exists(k_product, name));
  set_dword(k_login, L"AutoLogin", 0);
  CLoginSettings again;
  EXPECT_EQ(again.AutoLogin.GetValue(), 0u) << "a second start moves nothing over the new value";
}

// The moved name becomes the last login and also the name under which UsersInfo holds the
// password. The whole old key goes, not just Data1, and the second object must still find exactly
// one user.
TEST_F(SettingsGroups, TheOldCredentialsMoveIntoTheSavedUsers) {
  set_binary(k_credentials, L"Data1", legacy_credentials(u"alice", u"s3cret ü"));
  {
    CLoginSettings login;
    EXPECT_EQ(login.Login.GetValue(), CStringW(L"alice"));
    EXPECT_EQ(login.UsersInfo[L"alice"], CStringW(L"s3cret ü"));
  }
  EXPECT_FALSE(key_exists(k_credentials));
  CLoginSettings again;
  EXPECT_EQ(again.UsersInfo.GetCount(), 1u);
  EXPECT_EQ(again.UsersInfo[L"alice"], CStringW(L"s3cret ü"));
}

TEST_F(SettingsGroups, DamagedOldCredentialsStayWhereTheyAre) {
  // Two kinds of broken UTF-16: a high surrogate followed by an ordinary letter, and a low
  // surrogate standing alone. The password is sound in both rounds, yet neither half is taken over
  // and the old value remains.
  for (const std::u16string& user : {std::u16string(u"al") + char16_t(0xD800) + u"ce", std::u16string(1, char16_t(0xDC00))}) {
    set_binary(k_credentials, L"Data1", legacy_credentials(user, u"pw"));
    CLoginSettings login;
    EXPECT_EQ(login.Login.GetValue(), CStringW(L""));
    EXPECT_EQ(login.UsersInfo.GetCount(), 0u);
    EXPECT_TRUE(value_exists(k_credentials, L"Data1"));
  }
}

TEST_F(SettingsGroups, TheOldSavedPasswordJoinsTheSavedUsersOfTheLastLogin) {
  // Another saved user is planted first, so a move that rebuilt the map instead of adding to it
  // would lose carol.
  CSecureRegistryMap(k_login, L"UsersInfo").SetAt(L"carol", L"kept");
  set_binary(k_login, L"Password", legacy_text(L"old pw"));
  {
    // The old password carries no user name. With no last login there is nobody to file it under,
    // so it waits and carol stays the one saved user.
    CLoginSettings login;
    EXPECT_TRUE(value_exists(k_login, L"Password")) << "without a last login the old value stays";
    EXPECT_EQ(login.UsersInfo.GetCount(), 1u);
  }
  CSecureRegistryString(k_login, L"Login", L"").SetValue(L"bob");
  {
    CLoginSettings login;
    EXPECT_EQ(login.UsersInfo[L"bob"], CStringW(L"old pw"));
    EXPECT_EQ(login.UsersInfo[L"carol"], CStringW(L"kept")) << "saved passwords of others survive";
  }
  EXPECT_FALSE(value_exists(k_login, L"Password"));
}

TEST_F(SettingsGroups, FailedProtectionKeepsTheOldValues) {
  // No machine key and no elevation to make one: nothing can be protected.
  ::setenv("QUILLMERE_ELEVATED", "0", 1);
  set_binary(k_credentials, L"Data1", legacy_credentials(u"alice", u"pw1"));
  // Bob is stored in the old form that needs no key, so he can still be read while nothing can be
  // protected.
  set_binary(k_login, L"Login", legacy_text(L"bob"));
  set_binary(k_login, L"Password", legacy_text(L"pw2"));
  {
    CLoginSettings login;
    EXPECT_EQ(login.Login.GetValue(), CStringW(L"bob"));
  }
  // No half-done move may remain: the new map is not written, and both old sources are still there
  // for a later start.
  EXPECT_FALSE(value_exists(k_login, L"UsersInfo"));
  EXPECT_TRUE(value_exists(k_credentials, L"Data1"));
  EXPECT_TRUE(value_exists(k_login, L"Password"));
  // The next start that can protect moves them.
  ::setenv("QUILLMERE_ELEVATED", "1", 1);
  CLoginSettings login;
  // The order of the two moves shows here. The credentials go first and make alice the last login
  // with pw1; the saved password then goes to the last login and replaces pw1 with pw2. In the
  // reverse order bob would have got pw2 and alice would have kept pw1.
  EXPECT_EQ(login.Login.GetValue(), CStringW(L"alice"));
  EXPECT_EQ(login.UsersInfo[L"alice"], CStringW(L"pw2")) << "the saved password follows the last login";
  EXPECT_FALSE(key_exists(k_credentials));
  EXPECT_FALSE(value_exists(k_login, L"Password"));
}

TEST(ProxyParsing, EntriesAndListsAsOneTable) {
  // In a list, https wins over the http entry before it, and http wins over socks even when socks
  // comes first; upper-case keywords match nothing. A single entry goes by prefix: httpx passes as
  // http, htt does not, though its server and port are still filled in. A missing port gives 8080,
  // an empty or unreadable one 0.
  const struct {
    const wchar_t* text;
    bool list;
    int type;
    const wchar_t* server;
    int port;
  } cases[] = {
      {L"http=a:80;https=b:443;socks=c:1080", true, 1, L"b", 443},
      {L"socks=c:1080", true, 3, L"c", 1080},
      {L"proxyhost", true, 1, L"proxyhost", 8080},
      {L"proxyhost:", true, 1, L"proxyhost", 0},
      {L"socks=c:1080;http=d:81", true, 1, L"d", 81},
      {L"socks=c:1;ftp=e:21", true, 3, L"c", 1},
      {L";;http=a:80;;", true, 1, L"a", 80},
      {L"", true, 0, L"", 0},
      {L"HTTP=a:80", true, 0, L"", 0},
      {L"SOCKS=c:1080", true, 0, L"", 0},
      {L"Socks=c:1080;Https=b:443", true, 0, L"", 0},
      {L"http=a:80", false, 1, L"a", 80},
      {L"https=b:443", false, 1, L"b", 443},
      {L"httpx=b:443", false, 1, L"b", 443},
      {L"htt=b:443", false, 0, L"b", 443},
      {L"socks4=c:1080", false, 0, L"c", 1080},
      {L"ftp=e", false, 0, L"e", 8080},
      {L"=a:80", false, 1, L"a", 80},
      {L"=", false, 0, L"", 8080},
      {L"host:3128", false, 1, L"host", 3128},
      {L"host:x", false, 1, L"host", 0},
      {L"a:b=c:9", false, 0, L"", 0},
      {L"", false, 0, L"", 8080},
  };
  for (const auto& c : cases) {
    // No row expects these values, so an output that the parser fails to set shows up as a
    // mismatch.
    int type = -1, port = -1;
    std::wstring server = L"stale";
    if (c.list)
      parse_proxy_list(c.text, type, server, port);
    else
      parse_proxy_entry(c.text, type, server, port);
    EXPECT_EQ(type, c.type) << (c.list ? "list " : "entry ") << win::wide_to_utf16(c.text).size() << " units";
    EXPECT_EQ(server, c.server);
    EXPECT_EQ(port, c.port);
  }
}

using ProxyRecord = SettingsTest;

TEST_F(ProxyRecord, TheStoredProxyFillsTheRecord) {
  // The record's type is the stored one plus 1: 0, 1 and 2 become 1, 2 and 3, while 7 is out of
  // range and becomes 0. Modes 2 and 5 both use the stored proxy. Name and password are stored
  // throughout, but without Auth the record must come out with both emptied, not with the stale
  // ones.
  const struct {
    DWORD mode, type, auth;
    int expected_type;
    const char* user;
    const char* password;
  } cases[] = {
      {2, 0, 0, 1, "", ""}, {2, 1, 1, 2, "proxy user", "pässword"}, {5, 2, 1, 3, "proxy user", "pässword"},
      {2, 7, 0, 0, "", ""},
  };
  CSecureRegistryString(k_proxy, L"UserName", L"").SetValue(L"proxy user");
  CSecureRegistryString(k_proxy, L"Password", L"").SetValue(L"pässword");
  set_text(k_proxy, L"Server", L"proxy.example");
  set_dword(k_proxy, L"Port", 3128);
  for (const auto& c : cases) {
    set_dword(k_proxy, L"Mode", c.mode);
    set_dword(k_proxy, L"Type", c.type);
    set_dword(k_proxy, L"Auth", c.auth);
    CProxySettings settings;
    vfs::proxy_settings out{9, "stale", 1, "stale user", "stale password"};
    LoadProxySettings(settings, out);
    EXPECT_EQ(out.type, c.expected_type) << c.type;
    EXPECT_EQ(out.server, "proxy.example");
    EXPECT_EQ(out.port, 3128);
    EXPECT_EQ(out.user_name, c.user);
    EXPECT_EQ(out.password, c.password);
  }
}

TEST_F(ProxyRecord, NoProxyLeavesTheRestAlone) {
  // No Mode is stored, so the default 0 applies: the type becomes 0 while server and port keep
  // what the caller had. The type therefore tells that no proxy is in use, not an empty server.
  CProxySettings settings;
  vfs::proxy_settings out{2, "kept", 81, "u", "p"};
  LoadProxySettings(settings, out);
  EXPECT_EQ(out.type, 0);
  EXPECT_EQ(out.server, "kept");
  EXPECT_EQ(out.port, 81);
}

TEST_F(ProxyRecord, TheSystemProxyComesFromTheUsersConfiguration) {
  set_dword(k_proxy, L"Mode", 1);
  // Auth and the user name belong to the stored proxy; with Mode 1 the record must come out with
  // empty credentials.
  set_dword(k_proxy, L"Auth", 1);
  CSecureRegistryString(k_proxy, L"UserName", L"").SetValue(L"never sent");
  set_dword(k_internet_settings, L"ProxyEnable", 1);
  set_text(k_internet_settings, L"ProxyServer", L"http=a:80;https=bü:443;socks=c:1080");
  vfs::proxy_settings out{0, "stale", 1, "stale", "stale"};
  CProxySettings settings;
  LoadProxySettings(settings, out);
  EXPECT_EQ(out.type, 1);
  EXPECT_EQ(out.server, "bü");
  EXPECT_EQ(out.port, 443);
  EXPECT_EQ(out.user_name, "");
  EXPECT_EQ(out.password, "");

  // With the switch off the query still succeeds and gives port 8080, unlike the empty text in
  // ProxyParsing, where the list parser gives port 0.
  set_dword(k_internet_settings, L"ProxyEnable", 0);
  EXPECT_EQ(get_system_proxy_settings(out), S_OK);
  EXPECT_EQ(out.type, 0) << "no list: no proxy";
  EXPECT_EQ(out.port, 8080);

  // The failure stays in force for both calls below, until TearDown resets it.
  win::set_ie_proxy_failure(ERROR_NOT_ENOUGH_MEMORY);
  out = {3, "stale", 1, "stale", "stale"};
  // The error is returned and the record is reset as well, so a caller that ignores the result
  // does not go on with the stale server.
  EXPECT_EQ(get_system_proxy_settings(out), HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(out.type, 0);
  EXPECT_EQ(out.server, "");
  EXPECT_EQ(out.port, 8080);
  EXPECT_EQ(out.user_name, "");
  out = {3, "stale", 1, "stale", "stale"};
  LoadProxySettings(settings, out);
  EXPECT_EQ(out.type, 0) << "a failed system query still gives a record";
  EXPECT_EQ(out.port, 8080);
}

using ClientRecord = SettingsTest;

TEST_F(ClientRecord, DefaultsWithTheTemporaryFolderExpanded) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  // The folder is cut by one character below; a length of 0 would wrap round there.
  ASSERT_GT(length, 1u);
  const std::wstring temp_folder(temp, length - 1);  // without its last "\"
  CClientSettings settings;
  vfs::connection_settings out;
  // LoadClientSettings does not fill these two fields, and the marks show that it leaves the
  // caller's values in place.
  out.PinnedApiAddress = "kept";
  out.second_path = L"kept";
  LoadClientSettings(settings, out);
  EXPECT_EQ(out.ApiAddress, "https://api.quillmere.com/api");
  EXPECT_EQ(out.api_partner_id, "Quillmere");
  EXPECT_FALSE(out.DisableVerifyHost);
  EXPECT_FALSE(out.HttpClientLog);
  EXPECT_EQ(out.HttpClientLogPath, temp_folder + L"\\Quillmere\\Logger\\qmd_http_requests.log");
  EXPECT_EQ(out.UploadMethod, 1);
  EXPECT_FALSE(out.SpeedStatistics);
  EXPECT_EQ(out.SpeedStatisticsLogPath, temp_folder + L"\\Quillmere\\Logger\\qmd_speed_statistics.log");
  EXPECT_EQ(out.PinnedApiAddress, "kept");
  EXPECT_EQ(out.second_path, L"kept");
}

// The stored values differ from the defaults, so a field that fell back would show up.
// DisableVerifyHost is 2 to check that a non-zero number counts as true, and the undefined
// variable in the log path must stay as typed, percent signs included.
TEST_F(ClientRecord, StoredValuesFillTheRecord) {
  set_text(k_client, L"ApiAddress", L"http://127.0.0.1:8123/api");
  set_text(k_client, L"ApiPartnerId", L"Pärtner");
  set_dword(k_client, L"DisableVerifyHost", 2);
  set_dword(k_client, L"HttpClientLog", 1);
  set_text(k_client, L"HttpClientLogPath", L"D:\\logs\\%QM_UNDEFINED_VARIABLE%\\http.log");
  set_dword(k_client, L"UploadMethod", 0);
  set_dword(k_client, L"SpeedStatistics", 1);
  set_text(k_client, L"SpeedStatisticsLogPath", L"%TMP%");
  CClientSettings settings;
  vfs::connection_settings out;
  LoadClientSettings(settings, out);
  EXPECT_EQ(out.ApiAddress, "http://127.0.0.1:8123/api");
  EXPECT_EQ(out.api_partner_id, "Pärtner");
  EXPECT_TRUE(out.DisableVerifyHost);
  EXPECT_TRUE(out.HttpClientLog);
  EXPECT_EQ(out.HttpClientLogPath, L"D:\\logs\\%QM_UNDEFINED_VARIABLE%\\http.log");
  EXPECT_EQ(out.UploadMethod, 0);
  EXPECT_TRUE(out.SpeedStatistics);
  // SetUp points TMPDIR at a folder named tmp, so the expanded path must contain that name and no
  // percent sign.
  EXPECT_NE(out.SpeedStatisticsLogPath.find(L"\\tmp"), std::wstring::npos);
  EXPECT_EQ(out.SpeedStatisticsLogPath.find(L'%'), std::wstring::npos);
}

TEST_F(SettingsGroups, HidingTheRootIsStored) {
  CExplorerSettings explorer;
  EXPECT_EQ(SetHideRootSetting(explorer, TRUE), S_OK);
  EXPECT_EQ(explorer.HideRoot.GetValue(), 1u);
  // A separate object reads the flag back, so the change cannot live in the first object alone.
  EXPECT_EQ(CExplorerSettings().HideRoot.GetValue(), 1u);
  EXPECT_EQ(SetHideRootSetting(explorer, FALSE), S_OK);
  EXPECT_EQ(CExplorerSettings().HideRoot.GetValue(), 0u);
}

}  // namespace
