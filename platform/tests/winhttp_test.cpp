// The user's proxy configuration from the Internet Settings key, its failure hook, and global memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/windows.h"

namespace {

// Checks WinHttpGetIEProxyConfigForCurrentUser against registry values the tests write themselves,
// then GlobalAlloc and GlobalFree on their own. The fixture points both hive variables into a
// fresh temporary folder, the setters write values under this key, and proxy_of_config makes the
// call and turns its answer into a string. The failure code given to win::set_ie_proxy_failure is
// not kept in that folder, so it has to be put back to 0 separately.
constexpr wchar_t k_settings_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

class IeProxyConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm-winhttp-test-XXXXXX";
    // mkdtemp fills in the X characters in place, so the pattern has to be a writable array and
    // not a string literal.
    folder_ = ::mkdtemp(pattern);
    ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/user.db3").c_str(), 1);
    ::setenv("QUILLMERE_MACHINE_HIVE", (folder_ + "/machine.db3").c_str(), 1);
  }
  void TearDown() override {
    // Cleared here as well, so that a code left set by one test cannot fail the calls of the next.
    win::set_ie_proxy_failure(0);
    std::filesystem::remove_all(folder_);
  }
  static void set_dword(const wchar_t* name, DWORD value) {
    HKEY key = nullptr;
    // ASSERT_EQ returns from this helper only: after a failure the calling test goes on. An
    // existing key is opened, so successive calls add to or replace values in the same key.
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, k_settings_key, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static void set_text(const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, k_settings_key, &key), ERROR_SUCCESS);
    // The size is in bytes and counts the terminator: "proxy:80" has 8 characters, so 9 *
    // sizeof(wchar_t) bytes are written.
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // The proxy text the call reports ("<null>" for none); fails the test when the call fails.
  static std::wstring proxy_of_config() {
    // fAutoDetect starts as TRUE so that finding it false shows the call wrote the field.
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{TRUE, nullptr, nullptr, nullptr};
    EXPECT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&config));
    EXPECT_FALSE(config.fAutoDetect);
    EXPECT_EQ(config.lpszAutoConfigUrl, nullptr);
    EXPECT_EQ(config.lpszProxyBypass, nullptr);
    // The text is copied before the block is freed; with no proxy the pointer is null, which
    // GlobalFree accepts.
    std::wstring text = config.lpszProxy ? config.lpszProxy : L"<null>";
    EXPECT_EQ(GlobalFree(config.lpszProxy), nullptr);
    return text;
  }
  std::string folder_;
};

// The cases share one hive and build on each other, so their order matters: "switched on" finds
// the server written two cases earlier, and "an empty server" still has the switch at 7.
TEST_F(IeProxyConfig, TheServerCountsOnlyWhileTheProxyIsEnabled) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const wchar_t* expected;
  } cases[] = {
      {"no key at all", [] {}, L"<null>"},
      {"a server but no switch", [] { set_text(L"ProxyServer", L"proxy:80"); }, L"<null>"},
      {"switched off", [] { set_dword(L"ProxyEnable", 0); }, L"<null>"},
      {"switched on", [] { set_dword(L"ProxyEnable", 1); }, L"proxy:80"},
      {"any non-zero switch", [] { set_dword(L"ProxyEnable", 7); }, L"proxy:80"},
      {"a list", [] { set_text(L"ProxyServer", L"http=a:80;https=b:443"); }, L"http=a:80;https=b:443"},
      {"an empty server", [] { set_text(L"ProxyServer", L""); }, L"<null>"},
      {"a switch of another type", [] {
         // Puts back the server the case before emptied, so only the type of the switch can
         // explain the missing proxy.
         set_text(L"ProxyServer", L"proxy:80");
         set_text(L"ProxyEnable", L"1");
       }, L"<null>"},
  };
  for (const Case& c : cases) {
    c.arrange();
    EXPECT_EQ(proxy_of_config(), c.expected) << c.what;
  }
}

TEST_F(IeProxyConfig, EachAccountReadsItsOwnSettings) {
  set_dword(L"ProxyEnable", 1);
  set_text(L"ProxyServer", L"mine:3128");
  EXPECT_EQ(proxy_of_config(), L"mine:3128");
  ::setenv("QUILLMERE_USER_HIVE", (folder_ + "/other-user.db3").c_str(), 1);
  // The new path takes effect without a restart, and nothing has been written to that hive yet.
  EXPECT_EQ(proxy_of_config(), L"<null>") << "another account's hive holds no proxy";
}

TEST_F(IeProxyConfig, TheFailureHookFailsWithItsCodeAndLeavesTheRecord) {
  set_dword(L"ProxyEnable", 1);
  set_text(L"ProxyServer", L"proxy:80");
  win::set_ie_proxy_failure(ERROR_FILE_NOT_FOUND);
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{TRUE, nullptr, nullptr, nullptr};
  EXPECT_FALSE(WinHttpGetIEProxyConfigForCurrentUser(&config));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The record still holds the values it was initialised with, so the failing call wrote neither
  // field.
  EXPECT_TRUE(config.fAutoDetect);
  EXPECT_EQ(config.lpszProxy, nullptr);
  win::set_ie_proxy_failure(0);
  // The same registry values give the proxy again once the hook is off.
  EXPECT_EQ(proxy_of_config(), L"proxy:80");
  EXPECT_FALSE(WinHttpGetIEProxyConfigForCurrentUser(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(GlobalMemory, BlocksAreFixedAndZeroedOnRequest) {
  auto* zeroed = static_cast<BYTE*>(GlobalAlloc(GPTR, 64));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(zeroed[i], 0);
  EXPECT_EQ(GlobalFree(zeroed), nullptr);
  // GlobalFree answers null for success, so freeing null counts as a success too.
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
  HGLOBAL empty = GlobalAlloc(GMEM_FIXED, 0);
  // A request for zero bytes still yields a block, distinct from the null of a failure.
  EXPECT_NE(empty, nullptr);
  GlobalFree(empty);
}

}  // namespace
