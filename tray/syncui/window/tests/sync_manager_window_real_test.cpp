// The sync manager window over the real sync manager, signed in at the emulator: made before the
// manager is ready it shows the loading text, then loads once; tasks of each kind in the states
// the engine's workers give them show their rows, the Save As task first, and the totals the
// manager counts. The clock runs: the loading poll is the window's real 100 ms timer.
#include <gtest/gtest.h>

#include "tray/syncui/window/tests/sync_manager_real_window_fixture.h"

namespace {

namespace driver = qm_testing::ui;
using namespace std::chrono_literals;

class SyncManagerWindowOverTheManager : public real_window::over_the_manager {
 protected:
  std::vector<std::wstring> row_names() {
    return on_ui([&] {
      std::vector<std::wstring> names;
      boost::recursive_mutex::scoped_lock guard(dialog->tree_list.lock);
      for (const auto& row : dialog->tree_list.rows) names.push_back(std::wstring(row->GetText(0)));
      return names;
    });
  }
};

TEST_F(SyncManagerWindowOverTheManager, MadeBeforeTheManagerIsReadyItLoadsOnceReady) {
  open();
  EXPECT_TRUE(loading());
  EXPECT_EQ(on_ui([&] { return std::wstring(dialog->tree_list.empty_text); }),
            L"Loading synchronizations settings. Please wait...");
  int state = -1;
  ASSERT_EQ(manager_->GetState(&state), S_OK);
  EXPECT_NE(state, 1);
  ASSERT_TRUE(start());
  ASSERT_TRUE(await_repaired());
  ASSERT_TRUE(driver::wait_until([&] { return !loading(); }, 10s));
  EXPECT_EQ(on_ui([&] { return std::wstring(dialog->tree_list.empty_text); }),
            L"You don't have any sync or backup tasks. Click Add Task to create a task.");
  EXPECT_TRUE(row_names().empty()) << "only the Save As task, which the filter hides";
  on_ui([&] {
    dialog->SetHiddenTasksFilter(FALSE);
    return 0;
  });
  ASSERT_EQ(row_names().size(), 1u);
  EXPECT_EQ(row_names()[0].back(), L'*') << "the Save As task, starred";
}

TEST_F(SyncManagerWindowOverTheManager, TasksOfEachKindShowTheirRowsAndTheTotals) {
  manager_test::fixed_workers workers(sync::binding_worker::state_running, 40);
  ASSERT_TRUE(start());
  ASSERT_TRUE(await_repaired());
  for (const auto& [type, name] : std::vector<std::pair<int, const wchar_t*>>{
           {sync::binding::synchronization, L"Photos"},
           {sync::binding::backup, L"Documents"},
           {sync::binding::move, L"Music"},
           {sync::binding::one_way_mirror, L"Videos"}})
    ASSERT_TRUE(make(type, name));
  open();
  ASSERT_TRUE(driver::wait_until([&] { return !loading(); }, 10s));
  on_ui([&] {
    dialog->SetHiddenTasksFilter(FALSE);
    return 0;
  });
  const auto names = row_names();
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0].back(), L'*') << "Save As first";
  EXPECT_EQ(std::vector<std::wstring>(names.begin() + 1, names.end()),
            (std::vector<std::wstring>{L"Documents", L"Music", L"Photos", L"Videos"}));
  // Every task the workers run: a bar at their progress in the state cell, the running icon.
  const auto cells = on_ui([&] {
    std::vector<std::pair<int, int>> out;  // kind of the state cell, bar position
    boost::recursive_mutex::scoped_lock guard(dialog->tree_list.lock);
    for (const auto& row : dialog->tree_list.rows) {
      int kind = 0;
      row->GetFieldType(1, &kind);
      FieldDataProgress bar;
      int position = -1;
      if (kind == 3 && SUCCEEDED(row->GetFieldData(1, &bar))) position = bar.position;
      out.emplace_back(kind, position);
    }
    return out;
  });
  for (const auto& [kind, position] : cells) {
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(position, 40);
  }
  SYNC_MANAGER_SUMMARY summary{};
  ASSERT_EQ(manager_->GetSummary(&summary), S_OK);
  ASSERT_TRUE(driver::wait_until(
      [&] {
        const std::wstring line = on_ui([&] { return driver::text(dialog->progress_pane.line1.m_hWnd); });
        return line.rfind(L"Total tasks: 5    Hidden: 1    Running: 5    Failed: 0", 0) == 0;
      },
      5s));
  EXPECT_EQ(win::ui::taskbar_progress_of(window).state, TBPF_NORMAL);
  EXPECT_EQ(win::ui::taskbar_progress_of(window).completed, 40u);
}

}  // namespace
