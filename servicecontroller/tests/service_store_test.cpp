// The service's registry store: defaults, values of the wrong type, writes only on change, and who may read the protected values.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "servicecontroller/service_store.h"
#include "servicecontroller/tests/controller_test_support.h"

namespace {

using qm_test::ServiceStoreTest;

// Checks the registry-backed settings classes from outside: tests plant or read raw values with
// set_text, set_raw and get_raw and compare them with what GetValue and SetValue make of the same
// store. Three aspects are covered: fallback to defaults, the stored form of the password across
// repeated writes, and visibility for different identities. This helper turns wide results into
// UTF-8 so that they compare with plain literals.
std::string text(const ATL::CStringW& value) { return win::wide_to_utf8(static_cast<const wchar_t*>(value)); }

TEST_F(ServiceStoreTest, WhatIsMissingOrOfAnotherTypeReadsAsTheDefault) {
  struct stored {
    const char* what;
    std::function<void()> store;  // null: nothing stored at all
    std::string address;
    DWORD port;
  } cases[] = {
      {"no key at all", nullptr, "", 0},
      {"port as REG_SZ", [] { set_text(k_sync_service_store_key, L"HttpPort", L"53333"); }, "", 0},
      {"address as REG_EXPAND_SZ",
       [] { set_text(k_sync_service_store_key, L"HttpAddress", L"http://+:80/", REG_EXPAND_SZ); }, "", 0},
      {"port as REG_QWORD",
       [] {
         // The number is the same as in the last row but held in eight bytes under another type,
         // so this row shows that the type decides and not whether the value would fit.
         ULONGLONG wide = 53333;
         set_raw(k_sync_service_store_key, L"HttpPort", REG_QWORD, &wide, sizeof(wide));
       },
       "", 0},
      {"both as written by SetConfig",
       [] {
         set_text(k_sync_service_store_key, L"HttpAddress", L"http://localhost/sync/");
         DWORD port = 53333;
         set_raw(k_sync_service_store_key, L"HttpPort", REG_DWORD, &port, sizeof(port));
       },
       "http://localhost/sync/", 53333},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from a deleted key, otherwise a value left by the row before could satisfy
    // the check. The result is ignored because the key may not exist yet.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, k_sync_service_store_key);
    if (c.store) c.store();
    CSyncServiceHttpSettings http;
    EXPECT_EQ(text(http.HttpAddress.GetValue()), c.address);
    EXPECT_EQ(http.HttpPort.GetValue(), c.port);
    EXPECT_EQ(text(http.HtmlTemplateDirectory.GetValue()), "");
    CSyncServiceLoginSettings login;
    EXPECT_EQ(text(login.UserName.GetValue()), "");
    EXPECT_EQ(text(login.Password.GetValue()), "");
    EXPECT_EQ(text(CSyncServiceKeySetting().Key.GetValue()), "");
  }
}

// The raw bytes are compared because GetValue would return the same text whether or not the second
// SetValue wrote anything.
TEST_F(ServiceStoreTest, TheSamePasswordTwiceKeepsTheFirstBlob) {
  CSyncServiceLoginSettings login;
  login.Password.SetValue(ATL::CStringW(L"pa55word"));
  DWORD type = 0;
  std::vector<BYTE> first, second, third;
  ASSERT_TRUE(get_raw(k_sync_service_login_key, L"Password", type, first));
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(std::string(first.begin(), first.begin() + 11), "qmprotect:1");
  // A new object does the second write, so finding the text unchanged cannot depend on what the
  // object named login remembers.
  CSyncServiceLoginSettings().Password.SetValue(ATL::CStringW(L"pa55word"));
  ASSERT_TRUE(get_raw(k_sync_service_login_key, L"Password", type, second));
  EXPECT_EQ(second, first) << "no new encryption for an unchanged text";
  CSyncServiceLoginSettings().Password.SetValue(ATL::CStringW(L"other"));
  ASSERT_TRUE(get_raw(k_sync_service_login_key, L"Password", type, third));
  EXPECT_NE(third, first);
  EXPECT_EQ(text(CSyncServiceLoginSettings().Password.GetValue()), "other");
}

TEST_F(ServiceStoreTest, OnlySystemAdministratorsAndTheServiceAccountReadTheProtectedValues) {
  ASSERT_EQ(RestrictSyncServiceStore(L".\\nobody"), ERROR_SUCCESS);
  CSyncServiceLoginSettings login;
  login.UserName.SetValue(ATL::CStringW(L"someone@example.com"));
  login.Password.SetValue(ATL::CStringW(L"cloud-secret"));
  CSyncServiceKeySetting().Key.SetValue(ATL::CStringW(L"folder-secret"));
  CSyncServiceHttpSettings().HttpPort.SetValue(53333);
  const std::string service_account = win::wide_to_utf8(*win::sid_of_account_name(L"nobody"));
  // Two rows share this SID and differ in elevation alone, which pins their different outcomes on
  // administrator rights and not on the account.
  const std::string stranger = "S-1-5-21-11-22-33-1234";
  struct identity {
    const char* who;
    std::string sid;
    bool elevated;
    bool reads;
  } identities[] = {
      {"the service's account", service_account, false, true},
      {"LocalSystem", "S-1-5-18", true, true},
      {"an administrator", stranger, true, true},
      {"another local user", stranger, false, false},
  };
  for (const auto& i : identities) {
    SCOPED_TRACE(i.who);
    auto seen = read_store_as(i.sid, i.elevated);
    EXPECT_EQ(seen["user"], i.reads ? "someone@example.com" : "");
    EXPECT_EQ(seen["password"], i.reads ? "cloud-secret" : "");
    EXPECT_EQ(seen["key"], i.reads ? "folder-secret" : "");
    // The port disappears together with the texts, and as a number it falls back to 0, so the
    // reader prints "0" where the other lines are empty.
    EXPECT_EQ(seen["port"], i.reads ? "53333" : "0");
  }
}

}  // namespace
