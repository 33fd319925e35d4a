// The Proxy server page driven as a user over private hives: the stored mode and type shown, the
// manual and credential fields enabled with their switches, the checks in field order with the
// focus on the faulty one, and every value saved as it stands (the port without a range check).
#include <gtest/gtest.h>

#include <memory>

#include "platform/com/shell_message_box.h"
#include "platform/ui/controls/controls.h"
#include "testing/ui/driver.h"
#include "tray/settings/proxy_page.h"
#include "utils/settings/settings_groups.h"
#include "tray/settings/tests/settings_page_fixture.h"
#include "utils/settings/tests/settings_test_support.h"

namespace {

namespace driver = qm_testing::ui;
using namespace tray_settings;

// The page is tested from stored values to controls and back: store() writes a full set,
// open_page() loads it, and apply() either saves all fields or stops at a faulty one. The two
// lists name the controls that are enabled together. The first follows manual mode; the second
// needs manual mode and authentication together. The authentication box is in the first list, so
// it is itself disabled outside manual mode.
constexpr int kManual[] = {IDC_PROXY_TYPE_LABEL, IDC_PROXY_TYPE, IDC_PROXY_SERVER_LABEL, IDC_PROXY_SERVER,
                           IDC_PROXY_PORT_LABEL, IDC_PROXY_PORT, IDC_PROXY_AUTH};
constexpr int kCredentials[] = {IDC_PROXY_USER_LABEL, IDC_PROXY_USER, IDC_PROXY_PASSWORD_LABEL, IDC_PROXY_PASSWORD};

class ProxyPageTest : public tray_settings_test::PageTest<CSettingsProxyPage> {
 protected:

  void SetUp() override {
    qm_test::SettingsTest::SetUp();
    win::reset_message_boxes();
    start_ui();
  }
  void set_text(HWND window, int id, const wchar_t* text) {
    ui->run([&] {
      ::SetDlgItemTextW(window, id, text);
      return 0;
    });
  }
  // Waits for the state to change, so it must not be used on a radio button that is already
  // selected: that click changes nothing and the wait would fail.
  void click(HWND window, int id) {
    const UINT before = ::IsDlgButtonChecked(window, id);
    driver::click(driver::child(window, id));
    EXPECT_TRUE(driver::wait_until([&] { return ::IsDlgButtonChecked(window, id) != before; })) << id;
    driver::wait_idle(window);
  }
  static bool enabled(HWND window, int id) { return ::IsWindowEnabled(driver::child(window, id)) != FALSE; }
  static CProxySettings& proxy() { return ModuleSettings().Proxy; }
  // Writes all seven values, so that no row inherits one from the row before. A failed ASSERT ends
  // only this helper; the test goes on.
  void store(DWORD mode, DWORD type, const wchar_t* server, DWORD port, DWORD auth, const wchar_t* user,
             const wchar_t* password) {
    ASSERT_TRUE(proxy().Mode.WriteValue(mode));
    ASSERT_TRUE(proxy().Type.WriteValue(type));
    ASSERT_TRUE(proxy().Server.WriteValue(server));
    ASSERT_TRUE(proxy().Port.WriteValue(port));
    ASSERT_TRUE(proxy().Auth.WriteValue(auth));
    ASSERT_TRUE(proxy().UserName.WriteValue(user));
    ASSERT_TRUE(proxy().Password.WriteValue(password));
  }
};

// Unknown numbers are treated differently: mode 9 opens as no proxy, while type 3 leaves the list
// without a selection (-1, CB_ERR). In the automatic row authentication is stored as 1, yet the
// credentials stay disabled because the mode is not manual.
TEST_F(ProxyPageTest, TheStoredModeAndTypeShowAndTheFieldsFollowTheSwitches) {
  const struct {
    DWORD mode, type, auth;
    int radio;
    LRESULT selected;
  } cases[] = {
      {0, 0, 0, IDC_PROXY_NONE, 0},   {1, 1, 1, IDC_PROXY_AUTO, 1},   {2, 2, 0, IDC_PROXY_MANUAL, 2},
      {2, 1, 1, IDC_PROXY_MANUAL, 1}, {2, 3, 0, IDC_PROXY_MANUAL, -1}, {9, 0, 0, IDC_PROXY_NONE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << "/" << c.type << "/" << c.auth);
    store(c.mode, c.type, L"proxy.example", 0, c.auth, L"ann", L"pw");
    HWND window = open_page();
    ASSERT_NE(window, nullptr);
    for (int radio : {IDC_PROXY_NONE, IDC_PROXY_AUTO, IDC_PROXY_MANUAL})
      EXPECT_EQ(::IsDlgButtonChecked(window, radio) == BST_CHECKED, radio == c.radio) << radio;
    EXPECT_EQ(::SendMessageW(driver::child(window, IDC_PROXY_TYPE), CB_GETCURSEL, 0, 0), c.selected);
    // A stored port of 0 shows as "0", not as an empty field.
    EXPECT_EQ(driver::text(driver::child(window, IDC_PROXY_PORT)), L"0");
    EXPECT_EQ(driver::text(driver::child(window, IDC_PROXY_USER)), L"ann");
    EXPECT_EQ(driver::text(driver::child(window, IDC_PROXY_PASSWORD)), L"pw");
    const bool manual = c.radio == IDC_PROXY_MANUAL;
    for (int id : kManual) EXPECT_EQ(enabled(window, id), manual) << id;
    for (int id : kCredentials) EXPECT_EQ(enabled(window, id), manual && c.auth) << id;
  }

  // Manual mode chosen, then authentication: each enables its own fields.
  store(0, 0, L"", 8080, 0, L"", L"");
  HWND window = open_page();
  EXPECT_EQ(driver::text(driver::child(window, IDC_PROXY_PORT)), L"8080");
  click(window, IDC_PROXY_MANUAL);
  for (int id : kManual) EXPECT_TRUE(enabled(window, id)) << id;
  for (int id : kCredentials) EXPECT_FALSE(enabled(window, id)) << id;
  click(window, IDC_PROXY_AUTH);
  for (int id : kCredentials) EXPECT_TRUE(enabled(window, id)) << id;
  // Leaving manual mode disables the credentials as well, though nothing here has unchecked
  // authentication.
  click(window, IDC_PROXY_NONE);
  for (int id : kManual) EXPECT_FALSE(enabled(window, id)) << id;
  for (int id : kCredentials) EXPECT_FALSE(enabled(window, id)) << id;
}

// The first rows leave several fields empty to prove the order. "no type" also lacks a server and
// a port, yet the focus has to land on the type; "no server" also lacks a port and has to stop at
// the server. A missing user name counts only with authentication on, and a missing password never
// does.
TEST_F(ProxyPageTest, ManualModeIsCheckedInFieldOrderWithTheFocusOnTheFaultyField) {
  const struct {
    const char* name;
    LRESULT type;
    const wchar_t *server, *port;
    bool auth;
    const wchar_t* user;
    int faulty;  // 0: saved
  } cases[] = {
      {"no type", -1, L"", L"", false, L"", IDC_PROXY_TYPE},
      {"no server", 0, L"", L"", false, L"", IDC_PROXY_SERVER},
      {"no port", 0, L"proxy.example", L"", false, L"", IDC_PROXY_PORT},
      {"no user name", 0, L"proxy.example", L"3128", true, L"", IDC_PROXY_USER},
      {"no password is fine", 1, L"proxy.example", L"3128", true, L"ann", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win::reset_message_boxes();
    // Mode 2 opens the page in manual mode, where these checks apply. The old server name shows
    // afterwards whether anything was saved.
    store(2, 0, L"old.example", 1080, 0, L"old", L"");
    HWND window = open_page();
    ASSERT_NE(window, nullptr);
    // All fields are filled in one run on the page's thread. A type of -1, cast to WPARAM, clears
    // the selection of the list.
    ui->run([&] {
      ::SendMessageW(::GetDlgItem(window, IDC_PROXY_TYPE), CB_SETCURSEL, static_cast<WPARAM>(c.type), 0);
      ::SetDlgItemTextW(window, IDC_PROXY_SERVER, c.server);
      ::SetDlgItemTextW(window, IDC_PROXY_PORT, c.port);
      ::CheckDlgButton(window, IDC_PROXY_AUTH, c.auth ? BST_CHECKED : BST_UNCHECKED);
      ::SetDlgItemTextW(window, IDC_PROXY_USER, c.user);
      return 0;
    });
    if (c.faulty) win::script_message_boxes({IDOK});
    EXPECT_EQ(apply(), c.faulty ? E_FAIL : S_OK);
    const auto boxes = win::recorded_message_boxes();
    if (c.faulty) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, L"Saving Proxy server settings failed: One or more invalid values in Proxy server settings");
      const HWND focus = reinterpret_cast<HWND>(ui->run([] { return reinterpret_cast<LRESULT>(::GetFocus()); }));
      EXPECT_EQ(focus, driver::child(window, c.faulty));
      EXPECT_EQ(std::wstring(proxy().Server.GetValue().GetString()), L"old.example") << "nothing saved";
    } else {
      EXPECT_TRUE(boxes.empty());
      // Stored as 0 before, so the 1 can only come from the selection made above.
      EXPECT_EQ(proxy().Type.GetValue(), 1u);
      EXPECT_EQ(std::wstring(proxy().Server.GetValue().GetString()), c.server);
      EXPECT_EQ(proxy().Port.GetValue(), 3128u);
      EXPECT_EQ(proxy().Auth.GetValue(), 1u);
      EXPECT_EQ(std::wstring(proxy().UserName.GetValue().GetString()), L"ann");
      EXPECT_TRUE(proxy().Password.GetValue().IsEmpty());
    }
  }
}

// The port is stored as the number its text begins with: "70000" stays 70000 although it is above
// 65535, and "8080x" gives 8080. In the other two modes the fields are disabled but still saved,
// so the details outlive a switch to no proxy and back.
TEST_F(ProxyPageTest, EveryValueIsSavedAsItStandsAndThePortWithoutARangeCheck) {
  const struct {
    const char* name;
    int radio;
    const wchar_t* port;
    DWORD mode, port_stored;
  } cases[] = {
      {"manual, authentication off", IDC_PROXY_MANUAL, L"70000", 2, 70000},
      {"manual, leading digits", IDC_PROXY_MANUAL, L"8080x", 2, 8080},
      {"no proxy keeps the disabled fields", IDC_PROXY_NONE, L"3128", 0, 3128},
      {"automatic keeps the disabled fields", IDC_PROXY_AUTO, L"3129", 1, 3129},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store(2, 2, L"old.example", 1080, 0, L"old", L"secret");
    HWND window = open_page();
    ASSERT_NE(window, nullptr);
    set_text(window, IDC_PROXY_PORT, c.port);
    // The stored mode 2 already has the manual button selected, and click() would wait in vain for
    // it to change.
    if (c.radio != IDC_PROXY_MANUAL) click(window, c.radio);
    EXPECT_EQ(apply(), S_OK);
    EXPECT_EQ(proxy().Mode.GetValue(), c.mode);
    EXPECT_EQ(proxy().Type.GetValue(), 2u);
    EXPECT_EQ(std::wstring(proxy().Server.GetValue().GetString()), L"old.example");
    // For the rows without manual mode this is the port typed before the mode was switched, not
    // the stored 1080, so the disabled field is really read.
    EXPECT_EQ(proxy().Port.GetValue(), c.port_stored);
    EXPECT_EQ(proxy().Auth.GetValue(), 0u);
    EXPECT_EQ(std::wstring(proxy().UserName.GetValue().GetString()), L"old") << "saved though disabled";
    EXPECT_EQ(std::wstring(proxy().Password.GetValue().GetString()), L"secret");
  }
}

}  // namespace
