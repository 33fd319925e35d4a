// The Logging page driven as a user over private hives: the HTTP log's controls enabled with its
// switch, the path saved as typed whether logging is on or off, the refusal of an empty path with
// logging on, and the task log mode by index.
#include <gtest/gtest.h>

#include <memory>

#include "platform/com/shell_message_box.h"
#include "platform/ui/controls/controls.h"
#include "testing/ui/driver.h"
#include "tray/settings/logging_page.h"
#include "utils/settings/settings_groups.h"
#include "tray/settings/tests/settings_page_fixture.h"
#include "utils/settings/tests/settings_test_support.h"

namespace {

namespace driver = qm_testing::ui;
using namespace tray_settings;

// Each test stores values, opens the page, changes controls on the page's thread and applies, then
// compares the stored values, the recorded message boxes and the focus. The rows of a table share
// one hive and one message box recorder, so each pass writes the values it depends on before it
// opens the page.
class LoggingPageTest : public tray_settings_test::PageTest<CSettingsLoggingPage> {
 protected:

  void SetUp() override {
    qm_test::SettingsTest::SetUp();
    win::reset_message_boxes();
    start_ui();
  }
  void set_path(HWND window, const wchar_t* text) {
    // The text is set on the page's own thread, and run returns only when that is done, so an
    // apply() that follows sees it.
    ui->run([&] {
      ::SetDlgItemTextW(window, IDC_HTTP_LOG_PATH, text);
      return 0;
    });
  }
  static bool checked(HWND window) { return ::IsDlgButtonChecked(window, IDC_HTTP_LOG) == BST_CHECKED; }
  static bool enabled(HWND window, int id) { return ::IsWindowEnabled(driver::child(window, id)) != FALSE; }
  static CClientSettings& client() { return ModuleSettings().Client; }
};

// Any number but 0 counts as on, and any mode but 0 as Database. Saving brings both back to 0 or
// 1: the row with log 7 and mode 5 is stored as 1 and 1 without a click.
TEST_F(LoggingPageTest, TheStoredValuesShowAndThePathControlsFollowTheSwitch) {
  const struct {
    DWORD log;
    DWORD mode;
    const wchar_t* mode_text;
  } cases[] = {{0, 0, L"Text file"}, {1, 1, L"Database"}, {7, 5, L"Database"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(client().HttpClientLog.WriteValue(c.log));
    // The variable has to show unexpanded; expanded text would be written back by the next save
    // and lose it.
    ASSERT_TRUE(client().HttpClientLogPath.WriteValue(L"%TEMP%\\logs\\http.log"));
    ASSERT_TRUE(ModuleSettings().Sync.TaskLogMode.WriteValue(c.mode));
    HWND window = open_page();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(checked(window), c.log != 0);
    EXPECT_EQ(driver::text(driver::child(window, IDC_HTTP_LOG_PATH)), L"%TEMP%\\logs\\http.log");
    HWND mode = driver::child(window, IDC_TASK_LOG_MODE);
    EXPECT_EQ(::SendMessageW(mode, CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(driver::text(mode), c.mode_text);
    for (int id : {IDC_HTTP_LOG_PATH, IDC_HTTP_LOG_PATH_LABEL, IDC_HTTP_LOG_WARNING})
      EXPECT_EQ(enabled(window, id), c.log != 0) << id;
    EXPECT_EQ(apply(), S_OK);
    EXPECT_EQ(ModuleSettings().Sync.TaskLogMode.GetValue(), c.mode ? 1u : 0u) << "saved as the selected index";
    EXPECT_EQ(client().HttpClientLog.GetValue(), c.log ? 1u : 0u);
  }

  // The switch clicked enables and disables the three controls.
  HWND window = open_page();
  // The last row left the switch stored as 1, so this page opens with it checked and the click
  // turns it off.
  ASSERT_TRUE(checked(window));
  driver::click(driver::child(window, IDC_HTTP_LOG));
  ASSERT_TRUE(driver::wait_until([&] { return !checked(window); }));
  driver::wait_idle(window);
  for (int id : {IDC_HTTP_LOG_PATH, IDC_HTTP_LOG_PATH_LABEL, IDC_HTTP_LOG_WARNING}) EXPECT_FALSE(enabled(window, id)) << id;
}

TEST_F(LoggingPageTest, ThePathIsSavedAsTypedAndAnEmptyOneIsRefusedOnlyWithLoggingOn) {
  const struct {
    DWORD log;
    const wchar_t* typed;
    HRESULT result;
    const wchar_t* stored;
  } cases[] = {
      {0, L"", S_OK, L""},
      {0, L"%LOCALAPPDATA%\\q.log", S_OK, L"%LOCALAPPDATA%\\q.log"},
      {1, L"%LOCALAPPDATA%\\q.log", S_OK, L"%LOCALAPPDATA%\\q.log"},
      {1, L"", E_FAIL, L"old.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.typed)));
    win::reset_message_boxes();
    ASSERT_TRUE(client().HttpClientLog.WriteValue(c.log));
    // A path no row types, so that a refused save, which leaves "old.log", can be told from one
    // that stored the empty text.
    ASSERT_TRUE(client().HttpClientLogPath.WriteValue(L"old.log"));
    HWND window = open_page();
    ASSERT_NE(window, nullptr);
    set_path(window, c.typed);
    // Only the refused row raises a box, so only that one gets an answer queued; the others must
    // record none.
    if (FAILED(c.result)) win::script_message_boxes({IDOK});
    EXPECT_EQ(apply(), c.result);
    EXPECT_EQ(std::wstring(client().HttpClientLogPath.GetValue().GetString()), c.stored);
    const auto boxes = win::recorded_message_boxes();
    if (FAILED(c.result)) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, L"Saving Logging settings failed: One or more invalid values in Logging settings");
      EXPECT_EQ(boxes[0].owner, window);
      // GetFocus knows only the focus of the calling thread, so it has to be asked on the page's
      // thread; from the test's thread it would not report the page's control.
      const HWND focus = reinterpret_cast<HWND>(ui->run([] { return reinterpret_cast<LRESULT>(::GetFocus()); }));
      EXPECT_EQ(focus, driver::child(window, IDC_HTTP_LOG_PATH)) << "the faulty control has the focus";
    } else {
      EXPECT_TRUE(boxes.empty());
    }
  }
}

}  // namespace
