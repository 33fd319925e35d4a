// The log retention dialog over a real task log, opened from the viewer's Settings button and
// filled in as a user: the stored limits shown, the checked limit validated and written, the
// unchecked one ignored, and the retention applied on OK.
#include <gtest/gtest.h>

#include "tray/logviewer/log_db_viewer_settings.h"
#include "tray/logviewer/tests/log_viewer_test_support.h"

namespace {

using namespace log_viewer_test;
using namespace logviewer;

class LogViewerSettingsTest : public LogViewerTest {
 protected:
  // Writes straight to the log's settings table, past the dialog. Parameter 0 is the mode (0 none,
  // 1 by age, 2 by number of sessions), 1 the age in seconds and 2 the greatest number of
  // sessions.
  void store(int parameter, long long value) {
    run(kLogId, "REPLACE INTO settings (parameter, value_ll) VALUES (" + std::to_string(parameter) + ", " +
                    std::to_string(value) + ")");
  }
  // A missing row reads as "none", so it can't be mistaken for a stored 0.
  std::string stored(int parameter) {
    const auto found = query(kLogId, "SELECT value_ll FROM settings WHERE parameter = " + std::to_string(parameter));
    return found.empty() ? "none" : found[0][0];
  }
  // The viewer's Settings button pressed; the dialog that opens on the viewer's thread, idle. The
  // task's name is this process's own, so that test programs running side by side in the same
  // session never meet each other's single-instance dialog.
  HWND open_settings() {
    // The viewer is opened only once, so a test can open the dialog several times over the same
    // window, as the range test does.
    if (!window) open_viewer((L"Photos " + std::to_wstring(::GetCurrentProcessId())).c_str());
    click_button(session_toolbar(), ID_LOG_SETTINGS);
    HWND dialog = nullptr;
    driver::wait_until([&] { return (dialog = settings_window()) != nullptr; });
    if (dialog) driver::wait_idle(dialog);
    return dialog;
  }
  // Finds the dialog by what a user sees: a visible top-level window of the viewer's thread with
  // the settings caption. The viewer's own caption, "Quillmere log viewer - ...", lacks the last
  // word and does not match. Null while no dialog is open, which open_settings polls on.
  HWND settings_window() {
    struct search {
      DWORD thread;
      HWND found = nullptr;
    } s{ui->id()};
    ::EnumWindows(
        [](HWND candidate, LPARAM param) {
          auto* wanted = reinterpret_cast<search*>(param);
          if (::IsWindowVisible(candidate) && ::GetWindowThreadProcessId(candidate, nullptr) == wanted->thread &&
              driver::text(candidate).find(L"log viewer settings") != std::wstring::npos)
            wanted->found = candidate;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
  }
  bool checked(HWND dialog, int id) { return ::SendMessageW(driver::child(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
  // Empties the field, types, then waits until the whole text is there, so that an OK pressed next
  // does not meet half a number. An empty text just leaves the field cleared.
  void set_field(HWND dialog, int id, const std::wstring& text) {
    HWND edit = driver::child(dialog, id);
    ::SetWindowTextW(edit, L"");
    driver::type(edit, text);
    EXPECT_TRUE(driver::wait_until([&] { return driver::text(edit) == text; }));
  }
  // Does not wait for an outcome, since OK may close the dialog or raise a message box; the caller
  // waits for the one it expects.
  void press_ok(HWND dialog) { driver::click(driver::child(dialog, IDOK)); }
  bool closes(HWND dialog) { return driver::wait_until([&] { return !::IsWindow(dialog); }); }
};

// The dialog speaks in days and the table in seconds: 30 * 86400 is shown as 30, and an entered 7
// is stored as 7 * 86400 = 604800. The session limit of 25 is shown although its field is
// disabled, and comes through OK unchanged.
TEST_F(LogViewerSettingsTest, AStoredAgeShowsInDaysAndAnEnteredOneIsStoredInSeconds) {
  add_session(1, 0, 60, "1");
  store(0, 1);
  store(1, 30 * 86400);
  store(2, 25);
  HWND dialog = open_settings();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(driver::text(dialog), L"Quillmere log viewer settings");
  EXPECT_TRUE(checked(dialog, IDC_MODE_OLDER_THAN));
  EXPECT_FALSE(checked(dialog, IDC_MODE_MAX_SESSIONS));
  EXPECT_EQ(driver::text(driver::child(dialog, IDC_OLDER_THAN_DAYS)), L"30");
  EXPECT_EQ(driver::text(driver::child(dialog, IDC_MAX_SESSIONS)), L"25");
  EXPECT_TRUE(::IsWindowEnabled(driver::child(dialog, IDC_OLDER_THAN_DAYS)));
  EXPECT_FALSE(::IsWindowEnabled(driver::child(dialog, IDC_MAX_SESSIONS)));
  set_field(dialog, IDC_OLDER_THAN_DAYS, L"7");
  press_ok(dialog);
  ASSERT_TRUE(closes(dialog));
  // The window being gone does not mean that the viewer's thread is done with the command that
  // opened it, so the table is read after it has gone idle.
  driver::wait_idle(window);
  EXPECT_EQ(stored(0), "1");
  EXPECT_EQ(stored(1), "604800");
  EXPECT_EQ(stored(2), "25");
}

TEST_F(LogViewerSettingsTest, AValueOutsideOneToAHundredShowsTheBoxAndTheDialogStays) {
  add_session(1, 0, 60, "1");
  store(0, 2);
  // The nearest values past either end of the range, and an empty field. The rounds share one
  // viewer; Cancel ends each, so the next dialog starts from the same stored limit.
  for (const wchar_t* value : {L"0", L"101", L""}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(value)));
    HWND dialog = open_settings();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(checked(dialog, IDC_MODE_MAX_SESSIONS));
    set_field(dialog, IDC_MAX_SESSIONS, value);
    // The last round's box is forgotten so that boxes[0] is this round's, and the answer is
    // scripted before OK, because the box opens on the viewer's thread as soon as OK is handled.
    win::reset_message_boxes();
    win::script_message_boxes({IDOK});
    press_ok(dialog);
    ASSERT_TRUE(driver::wait_until([] { return !win::recorded_message_boxes().empty(); }));
    driver::wait_idle(dialog);
    const auto boxes = win::recorded_message_boxes();
    EXPECT_EQ(boxes[0].text, L"The field value must be in range from 1 to 100");
    // 16 is MB_ICONERROR with the single OK button of MB_OK.
    EXPECT_EQ(boxes[0].style, 16u);
    EXPECT_EQ(boxes[0].owner, dialog);
    EXPECT_TRUE(::IsWindow(dialog)) << "the dialog stays";
    // This test stores only the mode, so 10 is the limit the log already held before the dialog
    // was opened.
    EXPECT_EQ(stored(2), "10") << "nothing was written";
    driver::click(driver::child(dialog, IDCANCEL));
    ASSERT_TRUE(closes(dialog));
    driver::wait_idle(window);
  }
  EXPECT_EQ(counting->retention_runs, 0) << "Cancel applies nothing";
}

TEST_F(LogViewerSettingsTest, ModeZeroChecksNothingAndOkWritesNothing) {
  add_session(1, 0, 60, "1");
  store(0, 0);
  // The whole table is compared before and after, so a changed value, a new row or a lost one
  // would show.
  const auto before = query(kLogId, "SELECT parameter, value_ll FROM settings ORDER BY parameter");
  HWND dialog = open_settings();
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(checked(dialog, IDC_MODE_OLDER_THAN));
  EXPECT_FALSE(checked(dialog, IDC_MODE_MAX_SESSIONS));
  EXPECT_FALSE(::IsWindowEnabled(driver::child(dialog, IDC_OLDER_THAN_DAYS)));
  EXPECT_FALSE(::IsWindowEnabled(driver::child(dialog, IDC_MAX_SESSIONS)));
  press_ok(dialog);
  ASSERT_TRUE(closes(dialog));
  driver::wait_idle(window);
  EXPECT_EQ(query(kLogId, "SELECT parameter, value_ll FROM settings ORDER BY parameter"), before);
}

// The age is set to 500, outside the range of 1 to 100, while the mode is by sessions. If OK
// looked at the unchecked field, a message box would be recorded and the dialog would stay.
TEST_F(LogViewerSettingsTest, TheUncheckedButtonsFieldIsNeitherCheckedNorStored) {
  add_session(1, 0, 60, "1");
  store(0, 2);
  HWND dialog = open_settings();
  ASSERT_NE(dialog, nullptr);
  ::SetWindowTextW(driver::child(dialog, IDC_OLDER_THAN_DAYS), L"500");
  set_field(dialog, IDC_MAX_SESSIONS, L"4");
  win::reset_message_boxes();
  press_ok(dialog);
  ASSERT_TRUE(closes(dialog));
  driver::wait_idle(window);
  EXPECT_TRUE(win::recorded_message_boxes().empty());
  EXPECT_EQ(stored(0), "2");
  EXPECT_EQ(stored(2), "4");
  // 432000 seconds are 5 days, a value this test never stores itself.
  EXPECT_EQ(stored(1), "432000") << "the age kept its seeded value";
}

// The runs start at 100, 200, 300 and 400, so a limit of 2 must drop the oldest two, rid 1 and 2.
// The mode starts at 0, which leaves both fields disabled until a button is chosen.
TEST_F(LogViewerSettingsTest, OkAppliesTheRetentionAndTheDroppedSessionsAreGone) {
  for (int rid = 1; rid <= 4; ++rid) add_session(rid, rid * 100, rid * 100 + 50, "1");
  store(0, 0);
  HWND dialog = open_settings();
  ASSERT_NE(dialog, nullptr);
  // The button chosen from the keyboard: the window system here gives a click inside the frame
  // to the frame, which on Windows lets it through to the button.
  driver::focus(driver::child(dialog, IDC_MODE_MAX_SESSIONS));
  driver::press(driver::child(dialog, IDC_MODE_MAX_SESSIONS), VK_SPACE);
  // The field becoming enabled shows that the viewer's thread has taken the key; typing before
  // that would go to a disabled field.
  EXPECT_TRUE(driver::wait_until([&] { return ::IsWindowEnabled(driver::child(dialog, IDC_MAX_SESSIONS)) != FALSE; }));
  EXPECT_FALSE(::IsWindowEnabled(driver::child(dialog, IDC_OLDER_THAN_DAYS)));
  set_field(dialog, IDC_MAX_SESSIONS, L"2");
  press_ok(dialog);
  ASSERT_TRUE(closes(dialog));
  driver::wait_idle(window);
  EXPECT_EQ(counting->retention_runs, 1);
  EXPECT_EQ(query(kLogId, "SELECT rid FROM binding_sessions ORDER BY rid"), (log_test::table_rows{{"3"}, {"4"}}));
}

}  // namespace
