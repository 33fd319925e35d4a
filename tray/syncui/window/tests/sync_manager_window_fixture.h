// The sync manager window's test fixture: the window over a scripted sync manager on a
// user-interface thread of its own, with the clock held still.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/com/activation.h"
#include "platform/core/tick_count.h"
#include "platform/ui/notification_area/taskbar.h"
#include "shellutils/shellutils.h"
#include "testing/ui/driver.h"
#include "tray/app/tests/scripted_sync_manager.h"
#include "tray/syncui/window/sync_manager_dlg.h"
#include "tray/treelist/rows/sync_row_resources.h"
#include "tray/treelist/rows/sync_rows.h"
#include "utils/settings/settings_groups.h"
#include "utils/settings/tests/settings_test_support.h"

namespace sync_window_test {

namespace driver = qm_testing::ui;
using tray_test::item_task;
using tray_test::task;

// Runs a CSyncManagerDlg on a second thread with its own message queue and COM apartment while the
// test body stays on the first. A test scripts tasks through add, calls open, moves the held clock
// with advance and reads the dialog through on_ui, so that the dialog's members are touched on the
// thread that made the window. The manager and the clock are shared by both sides. close has to
// run on that same thread before the members go, which TearDown sees to.
constexpr wchar_t kLoading[] = L"Loading synchronizations settings. Please wait...";
constexpr wchar_t kEmpty[] = L"You don't have any sync or backup tasks. Click Add Task to create a task.";

struct SharedIcons : ::testing::Environment {
  void SetUp() override { sync_rows::LoadSharedRowIcon(sync_rows::IDI_IDLE); }
};
// Registered during static initialisation, before the tests run; gtest takes ownership of the
// environment, so nothing here deletes it.
const auto* const kSharedIcons = ::testing::AddGlobalTestEnvironment(new SharedIcons);

// The text comes back in COM task memory and is freed here; a null one becomes an empty string,
// and CoTaskMemFree accepts null.
inline std::wstring speed(ULONGLONG value, int bits) {
  LPWSTR text = nullptr;
  EXPECT_EQ(ShellUtils::SpeedToString(static_cast<LONGLONG>(value), bits, &text), S_OK);
  std::wstring out = text ? text : L"";
  CoTaskMemFree(text);
  return out;
}

class SyncManagerWindow : public qm_test::SettingsTest {
 protected:
  driver::strict_policy policy;
  // Stands at 1000 ms until advance moves it, so a timer falls due only when a test says so.
  win::manual_tick_clock clock{1000};
  tray_test::sync_manager manager;
  // Owns the scripted tasks; manager.tasks is handed pointers to the same objects, which therefore
  // live until after close has destroyed the dialog.
  std::vector<std::unique_ptr<task>> tasks;
  std::unique_ptr<CSyncManagerDlg> dialog;
  std::unique_ptr<driver::ui_thread> ui;
  HWND window = nullptr;

  void SetUp() override {
    qm_test::SettingsTest::SetUp();
    win::reset_message_boxes();
    win::ui::reset_taskbar_records();
    // In state 1 the window loads on its first poll; a test that wants a delay queues other values
    // in manager.states.
    manager.state = 1;
  }
  void TearDown() override {
    close();
    qm_test::SettingsTest::TearDown();
  }
  void close() {
    if (ui) {
      // The window goes while its dialog object still exists to receive the messages of
      // destruction, and the apartment is left last. IsWindow covers a test that destroyed the
      // window itself.
      ui->run([&] {
        if (window && ::IsWindow(window)) ::DestroyWindow(window);
        dialog.reset();
        CoUninitialize();
        return 0;
      });
      ui.reset();
    }
    window = nullptr;
  }

  // Scripts a visible task and returns a borrowed pointer, through which a test can change the
  // fields later. Once the window has loaded, this alone adds no row.
  task* add(const wchar_t* id, const wchar_t* name, int type = syncManagerBindingType_sync, int state = 1) {
    auto t = std::make_unique<task>(id, type);
    t->state = state;
    t->hidden = FALSE;
    t->paused = state == 8;
    t->source = L"C:\\Data";
    t->destination = L"\\Cloud";
    t->details[syncManagerBindingDetails_name] = {S_OK, name};
    t->details[syncManagerBindingDetails_state] = {S_OK, L"Idle"};
    t->details[syncManagerBindingDetails_type] = {S_OK, L"Sync"};
    t->details[syncManagerBindingDetails_schedule] = {S_OK, L"Every hour"};
    t->details[syncManagerBindingDetails_filters] = {S_OK, L""};
    t->details[syncManagerBindingDetails_last_start] = {S_OK, L"07/14/26 10:00"};
    t->details[syncManagerBindingDetails_next_start] = {S_OK, L"07/14/26 11:00"};
    t->details[syncManagerBindingDetails_next_stop] = {S_OK, L"07/14/26 12:00"};
    t->progress = SYNC_MANAGER_BINDING_PROGRESS_INFO{};
    manager.tasks.push_back(t.get());
    tasks.push_back(std::move(t));
    return tasks.back().get();
  }

  // The window made as the callback makes it: a modeless dialog on the user-interface thread.
  void open() {
    ui = std::make_unique<driver::ui_thread>([] { CoInitialize(nullptr); });
    ui->run([&] {
      dialog = std::make_unique<CSyncManagerDlg>(&manager);
      window = dialog->Create(nullptr);
      if (window) ::ShowWindow(window, SW_SHOW);
      return 0;
    });
    ASSERT_NE(window, nullptr);
  }
  template <class F>
  auto on_ui(F f) {
    using R = decltype(f());
    // Value-initialised, so f must return a default-constructible value; callers with nothing to
    // give back return 0.
    R result{};
    ui->run([&] {
      result = f();
      return 0;
    });
    return result;
  }
  // The clock moved on; then the window's thread runs everything that waits for it, timers that
  // fell due included, before the test looks.
  void advance(ULONGLONG ms) {
    clock.advance(ms);
    // PeekMessageW sees only the calling thread's queue, hence the trip to the window's thread.
    on_ui([] {
      MSG msg;
      while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
      return 0;
    });
  }
  std::vector<std::wstring> row_names() {
    return on_ui([&] {
      std::vector<std::wstring> names;
      // Engine threads may change the rows, so the list's lock is held while they are walked.
      boost::recursive_mutex::scoped_lock guard(dialog->tree_list.lock);
      for (const auto& row : dialog->tree_list.rows) names.push_back(std::wstring(row->GetText(0)));
      return names;
    });
  }
  std::wstring empty_text() {
    return on_ui([&] { return std::wstring(dialog->tree_list.empty_text); });
  }
  int state_polls() {
    int polls = 0;
    for (const auto& call : manager.all_calls()) polls += call == "GetState";
    return polls;
  }
  std::wstring totals() {
    return on_ui([&] { return driver::text(dialog->progress_pane.line1.m_hWnd); });
  }
  // The details pane's lines as "label: value" (with " [link]" for a link).
  std::vector<std::wstring> details() {
    return on_ui([&] {
      std::vector<std::wstring> lines;
      for (const auto& item : dialog->details_pane.m_items) {
        std::wstring line = item->m_strLabel.empty() ? item->m_strValue : item->m_strLabel + L": " + item->m_strValue;
        if (!item->m_strLink.empty()) line += L" [" + item->m_strLink + L"]";
        lines.push_back(line);
      }
      return lines;
    });
  }
  void focus_row(int row) {
    on_ui([&] {
      dialog->tree_list.SetFocusedRow(row);
      return 0;
    });
    // Lets the messages the focus change causes be handled before the details are read.
    driver::wait_idle(window);
  }
};

}  // namespace sync_window_test
