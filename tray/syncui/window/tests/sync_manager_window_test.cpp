// The sync manager window over a scripted sync manager, on a user-interface thread of its own with
// the clock held still: loading and its texts, the selection asked for while loading, the hidden
// filter, the totals line, the progress bar and the taskbar button, the Pause All / Resume All
// switch, the details of the focused task, the callback's messages, device broadcasts and the
// minimum size.
#include "tray/syncui/window/tests/sync_manager_window_fixture.h"

#include "platform/ui/image/gdiplus.h"
#include "platform/ui/render/render.h"

namespace {

using namespace sync_window_test;
namespace driver = qm_testing::ui;
using tray_test::task;

// Each test scripts tasks, states or a summary on the manager, opens the dialog, moves the clock
// past the 100 ms loading poll or the one-second totals refresh, and compares what the window
// shows with fixed texts and numbers. Tasks scripted before the load get their rows from it, while
// later ones need AddBindingRow and a rebuild. Tests that play the engine call the dialog's row
// and message methods straight from threads of their own and join them before the final checks.
// The column test keeps one dialog object through several windows, so it does without the
// fixture's open.
TEST_F(SyncManagerWindow, AWindowMadeBeforeTheManagerIsReadyLoadsOnceItIs) {
  add(L"1", L"Photos");
  add(L"2", L"Archive");
  add(L"3", L"Save As", syncManagerBindingType_save_as);
  // The first two polls read 2 and the third reads the fixture's 1, so the load comes 300 ms after
  // opening.
  manager.states = {2, 2};
  open();
  EXPECT_EQ(empty_text(), kLoading);
  EXPECT_TRUE(row_names().empty());
  EXPECT_EQ(state_polls(), 0);
  // One millisecond short of the first poll; the next step of 1 ms makes it due.
  advance(99);
  EXPECT_EQ(state_polls(), 0) << "polled every 100 ms";
  advance(1);
  EXPECT_EQ(state_polls(), 1);
  EXPECT_TRUE(on_ui([&] { return dialog->IsLoading(); }));
  advance(100);
  EXPECT_EQ(state_polls(), 2);
  EXPECT_TRUE(row_names().empty());
  advance(100);
  EXPECT_EQ(state_polls(), 3);
  EXPECT_FALSE(on_ui([&] { return dialog->IsLoading(); }));
  EXPECT_EQ(row_names(), (std::vector<std::wstring>{L"Archive", L"Photos"})) << "sorted; Save As filtered out";
  // The same rows are shown again with the filter off, without another poll: the count of 3 still
  // holds below.
  on_ui([&] {
    dialog->SetHiddenTasksFilter(FALSE);
    return 0;
  });
  EXPECT_EQ(row_names(), (std::vector<std::wstring>{L"Save As*", L"Archive", L"Photos"})) << "Save As first";
  EXPECT_EQ(empty_text(), kEmpty);
  // Time enough for ten more polls, had the timer been left running.
  advance(1000);
  EXPECT_EQ(state_polls(), 3) << "filled once: the poll stopped";
  EXPECT_EQ(row_names().size(), 3u);
}

TEST_F(SyncManagerWindow, WithNoTasksTheListShowsTheEmptyTextAndTheDetailsTheCount) {
  open();
  // The manager is already in state 1, so the first poll loads.
  advance(100);
  EXPECT_TRUE(row_names().empty());
  EXPECT_EQ(empty_text(), kEmpty);
  EXPECT_EQ(details(), std::vector<std::wstring>{L"0 tasks"});
  add(L"1", L"Photos");
  // Null stands for no focused task, which makes the pane show the count. Photos was given to the
  // manager but never to the list, so the 1 comes from the manager; it also checks the singular.
  on_ui([&] {
    dialog->UpdateDetails(nullptr);
    return 0;
  });
  EXPECT_EQ(details(), std::vector<std::wstring>{L"1 task"});
}

// Only one selection can be pending during the load. A second request replaces the first and drops
// its reference, and the load then focuses the remaining task.
TEST_F(SyncManagerWindow, ASelectionAskedForWhileLoadingKeepsOnlyTheLastTask) {
  task* first = add(L"1", L"Photos");
  task* second = add(L"2", L"Archive");
  // One poll finds the manager not ready, so it takes two advances to load.
  manager.states = {2};
  open();
  EXPECT_EQ(on_ui([&] { return dialog->SelectBinding(first); }), S_OK);
  EXPECT_EQ(on_ui([&] { return dialog->SelectBinding(second); }), S_OK);
  EXPECT_EQ(first->refs(), 0u) << "the first is let go";
  advance(100);
  advance(100);
  ASSERT_FALSE(on_ui([&] { return dialog->IsLoading(); }));
  EXPECT_EQ(on_ui([&] { return std::wstring(dialog->tree_list.GetFocusedItem()->GetText(0)); }), L"Archive");
  // Rows are sorted by name: Archive, added second, is row 0 and Photos is row 1.
  EXPECT_EQ(on_ui([&] { return dialog->tree_list.GetFocusedRow(); }), 0);
  EXPECT_EQ(on_ui([&] { return dialog->SelectBinding(first); }), S_OK);
  EXPECT_EQ(on_ui([&] { return dialog->tree_list.GetFocusedRow(); }), 1);
  // Known neither to the manager nor to the list, so there is no row to select.
  task stranger(L"9", syncManagerBindingType_sync);
  EXPECT_EQ(on_ui([&] { return dialog->SelectBinding(&stranger); }), E_INVALIDARG);
}

// A row the filter hides cannot take the focus, so SelectBinding turns the filter off first and
// the hidden task then appears with a star after its name.
TEST_F(SyncManagerWindow, SelectingAHiddenTaskSwitchesTheFilterOff) {
  add(L"1", L"Photos");
  task* hidden = add(L"2", L"Archive");
  // Set before the window opens, so the load already puts the row behind the filter.
  hidden->hidden = TRUE;
  open();
  advance(100);
  EXPECT_EQ(row_names(), std::vector<std::wstring>{L"Photos"});
  EXPECT_TRUE(on_ui([&] { return dialog->tree_list.IsHideFiltered(); }));
  EXPECT_EQ(on_ui([&] { return dialog->SelectBinding(hidden); }), S_OK);
  EXPECT_FALSE(on_ui([&] { return dialog->tree_list.IsHideFiltered(); }));
  EXPECT_EQ(row_names(), (std::vector<std::wstring>{L"Archive*", L"Photos"}));
  EXPECT_EQ(on_ui([&] { return std::wstring(dialog->tree_list.GetFocusedItem()->GetText(0)); }), L"Archive*");
}

// The totals line for summaries, display modes and units; a speed that does not format adds
// nothing.
TEST_F(SyncManagerWindow, TheTotalsLineFollowsTheSummaryAndTheSpeedSettings) {
  // 2^61 bytes make 2^64 bits, one more than the largest unsigned 64-bit number.
  constexpr ULONGLONG kUnformattable = 1ull << 61;  // too large to be counted in bits
  const std::wstring head = L"Total tasks: 7    Hidden: 2    Running: 3    Failed: 1";
  // Mode 1 shows the average pair and mode 0 the current pair. The pair that is not shown holds
  // other numbers, so reading the wrong one fails the case: the first row expects 3000 and 4000,
  // not 10 and 20.
  const struct {
    DWORD mode, bits;
    ULONGLONG current_down, current_up, average_down, average_up;
    std::wstring expected;
  } cases[] = {
      {1, 1, 10, 20, 3000, 4000,
       head + L"    DL speed (avg): " + speed(3000, 1) + L"    UL speed (avg): " + speed(4000, 1)},
      {0, 0, 1000, 2000, 3, 4, head + L"    DL speed: " + speed(1000, 0) + L"    UL speed: " + speed(2000, 0)},
      {1, 0, 5, 5, 0, 0, head + L"    DL speed (avg): " + speed(0, 0) + L"    UL speed (avg): " + speed(0, 0)},
      {0, 1, kUnformattable, 2000, 0, 0, head + L"    UL speed: " + speed(2000, 1)},
      {1, 1, 0, 0, 3000, kUnformattable, head + L"    DL speed (avg): " + speed(3000, 1)},
  };
  manager.summary.uCount = 7;
  manager.summary.uHidden = 2;
  manager.summary.uInProgress = 3;
  manager.summary.uFailed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.expected));
    // Both settings are written before open, so the new window has them from its creation.
    ModuleSettings().Sync.SpeedDisplayMode.WriteValue(c.mode);
    ModuleSettings().Sync.SpeedDisplayBits.WriteValue(c.bits);
    manager.summary.uTotalCurrentDownloadSpeed = c.current_down;
    manager.summary.uTotalCurrentUploadSpeed = c.current_up;
    manager.summary.uTotalAverageDownloadSpeed = c.average_down;
    manager.summary.uTotalAverageUploadSpeed = c.average_up;
    open();
    EXPECT_EQ(totals(), c.expected) << "at creation";
    // Each case needs a window of its own, since the line is checked as it stands at creation with
    // no clock moved.
    close();
  }
  // The settings reach an open window through RefreshSettings, and the totals every second.
  ModuleSettings().Sync.SpeedDisplayMode.WriteValue(1);
  ModuleSettings().Sync.SpeedDisplayBits.WriteValue(0);
  manager.summary.uTotalAverageDownloadSpeed = 3000;
  manager.summary.uTotalAverageUploadSpeed = 4000;
  open();
  EXPECT_EQ(totals(), head + L"    DL speed (avg): " + speed(3000, 0) + L"    UL speed (avg): " + speed(4000, 0));
  // Writing the value alone is not enough for an open window; RefreshSettings makes it read the
  // setting again.
  ModuleSettings().Sync.SpeedDisplayMode.WriteValue(0);
  on_ui([&] {
    dialog->RefreshSettings();
    return 0;
  });
  // The changed count shows that the line was really rebuilt by the one-second refresh.
  manager.summary.uCount = 8;
  advance(1000);
  // The last case of the table left the current speeds at 0, so mode 0 shows zeros here although
  // the averages are 3000 and 4000.
  EXPECT_EQ(totals(), L"Total tasks: 8    Hidden: 2    Running: 3    Failed: 1    DL speed: " + speed(0, 0) +
                          L"    UL speed: " + speed(0, 0));
}

// The bar and the taskbar button: paused when every running task but Save As is paused, no taskbar
// progress for an average of 0; the button offers Pause All while more than one task runs unpaused.
TEST_F(SyncManagerWindow, ProgressTaskbarAndPauseButtonFollowTheSummary) {
  // The bar is paused when the paused tasks equal the running ones less a running Save As: 3
  // running with Save As and 2 paused gives 3 - 1 = 2, paused, while the same counts without Save
  // As give 3 against 2, normal. An average of 0 keeps the bar normal even when all are paused.
  // The button depends on not_paused alone, so the fifth row has a paused bar together with Pause
  // All.
  const struct {
    UINT average, running, paused, not_paused;
    BOOL save_as;
    int bar_state, bar_position;
    TBPFLAG taskbar;
    bool pause_all;
  } cases[] = {
      {40, 2, 2, 1, FALSE, PBST_PAUSED, 40, TBPF_PAUSED, false},
      {40, 3, 2, 1, TRUE, PBST_PAUSED, 40, TBPF_PAUSED, false},
      {40, 3, 2, 2, FALSE, PBST_NORMAL, 40, TBPF_NORMAL, true},
      {55, 2, 0, 3, FALSE, PBST_NORMAL, 55, TBPF_NORMAL, true},
      {55, 2, 1, 2, TRUE, PBST_PAUSED, 55, TBPF_PAUSED, true},
      {0, 2, 2, 1, FALSE, PBST_NORMAL, 0, TBPF_NOPROGRESS, false},
  };
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.average << " " << c.running << " " << c.paused << " " << c.save_as);
    // Starts from zeros so that nothing from the previous case carries over.
    manager.summary = SYNC_MANAGER_SUMMARY{};
    manager.summary.uAverageProgress = c.average;
    manager.summary.uInProgress = c.running;
    manager.summary.uPaused = c.paused;
    manager.summary.uEnabled = c.not_paused;
    manager.summary.bSaveAsInProgress = c.save_as;
    // One totals period; the window reads the new summary in it.
    advance(1000);
    HWND bar = on_ui([&] { return dialog->progress_pane.GetDlgItem(CSyncProgressPane::IDC_PROGRESS); });
    // SendMessage to another thread's window is answered on that thread, so these reads need no
    // on_ui.
    EXPECT_EQ(::SendMessageW(bar, PBM_GETSTATE, 0, 0), c.bar_state);
    EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), c.bar_position);
    const auto progress = win::ui::taskbar_progress_of(window);
    EXPECT_EQ(progress.state, c.taskbar);
    // Without progress there is no completed value or total to compare.
    if (c.taskbar != TBPF_NOPROGRESS) {
      EXPECT_EQ(progress.completed, c.average);
      EXPECT_EQ(progress.total, 100u);
    }
    HWND pause = on_ui([&] { return dialog->progress_pane.GetDlgItem(CSyncProgressPane::IDC_PAUSE); });
    HWND resume = on_ui([&] { return dialog->progress_pane.GetDlgItem(CSyncProgressPane::IDC_RESUME); });
    // Pause and Resume are two separate buttons of which exactly one is visible; the shared label
    // has to change with them.
    EXPECT_EQ(::IsWindowVisible(pause) != FALSE, c.pause_all);
    EXPECT_EQ(::IsWindowVisible(resume) != FALSE, !c.pause_all);
    EXPECT_EQ(on_ui([&] { return driver::text(dialog->progress_pane.button_label.m_hWnd); }),
              c.pause_all ? L"Pause All" : L"Resume All");
  }
}

// The pane is built line by line from the focused task, and its state decides which lines there
// are: the running task gets its stop time and current folder, the idle one does not.
TEST_F(SyncManagerWindow, TheDetailsOfTheFocusedTaskFollowItsState) {
  task* idle = add(L"1", L"Archive");
  // State 3 is a running task; Archive keeps the default 1, idle.
  task* running = add(L"2", L"Photos", syncManagerBindingType_sync, 3);
  running->last_dir = L"2026\\May";
  // The idle task has a last folder too, so its missing line must come from the state and not from
  // an empty value.
  idle->last_dir = L"Old";
  // Failing is not the same as empty: Archive loses its filters line, while Photos, whose filters
  // succeed with an empty text, shows "Filters: " with nothing after it.
  idle->details[syncManagerBindingDetails_filters] = {E_FAIL, L""};
  open();
  advance(100);
  ASSERT_EQ(row_names().size(), 2u);
  // The load focuses no row when no selection was asked for, so the pane starts with the count.
  EXPECT_EQ(details(), std::vector<std::wstring>{L"2 tasks"});
  focus_row(0);
  EXPECT_EQ(details(), (std::vector<std::wstring>{L"Task name: Archive", L"Scheduling: Every hour",
                                                  L"Last start: 07/14/26 10:00 [View log]",
                                                  L"Next start: 07/14/26 11:00"}))
      << "a failing detail leaves its line out; no run, no run-until or folder";
  focus_row(1);
  EXPECT_EQ(details(), (std::vector<std::wstring>{L"Task name: Photos", L"Scheduling: Every hour", L"Filters: ",
                                                  L"Last start: 07/14/26 10:00 [View log]",
                                                  L"Run until: 07/14/26 12:00", L"Next start: 07/14/26 11:00",
                                                  L"Current dir: ...\\2026\\May"}));
  // Takes the id of the first item that carries a link, or 0 when there is none, which fails the
  // check below.
  const int link = on_ui([&] {
    for (const auto& item : dialog->details_pane.m_items)
      if (!item->m_strLink.empty()) return item->m_nLinkId;
    return 0;
  });
  EXPECT_EQ(link, sync_window::ID_VIEW_LOG);
  // A row index of -1 says that no row is selected any more, and the pane goes back to the count.
  on_ui([&] {
    ::SendMessageW(window, WM_TREELIST_ROW_SELECTED, 0, -1);
    return 0;
  });
  EXPECT_EQ(details(), std::vector<std::wstring>{L"2 tasks"}) << "no focused row";
}

// A message for the focused task refreshes its details; one for another task changes nothing.
TEST_F(SyncManagerWindow, ATaskMessageRefreshesOnlyTheFocusedTask) {
  task* first = add(L"1", L"Archive");
  task* second = add(L"2", L"Photos");
  open();
  advance(100);
  focus_row(0);
  ASSERT_EQ(details().front(), L"Task name: Archive");
  // The window's thread reads the scripted task while it paints: change it there.
  on_ui([&] {
    first->details[syncManagerBindingDetails_name] = {S_OK, L"Archive 2"};
    return 0;
  });
  // Sent from another thread, as the engine does. The script already says "Archive 2" by now, so a
  // pane that still reads "Archive" shows that the message for Photos caused no refresh.
  std::thread engine([&] { dialog->OnBindingMessage(second, L"text"); });
  engine.join();
  driver::wait_idle(window);
  // An empty round trip: it returns only after the window's thread has got to it, so the pane is
  // read after the message was dealt with.
  on_ui([] { return 0; });
  EXPECT_EQ(details().front(), L"Task name: Archive") << "another task's message changes nothing";
  std::thread engine2([&] { dialog->OnBindingMessage(first, L"text"); });
  engine2.join();
  driver::wait_idle(window);
  on_ui([] { return 0; });
  EXPECT_EQ(details().front(), L"Task name: Archive 2");
}

// 1524: without the rebuild flag only the rows below the header are invalidated; with it the rows
// are rebuilt. Device arrival and removal rebuild; other device events do not.
TEST_F(SyncManagerWindow, RepaintsRebuildsAndDeviceBroadcasts) {
  add(L"1", L"Archive");
  open();
  advance(100);
  ASSERT_EQ(row_names().size(), 1u);
  HWND list = on_ui([&] { return dialog->tree_list.m_hWnd; });
  // Measured instead of fixed, because the height is the expected top of the invalidated area.
  const int header_height = on_ui([&] {
    RECT r{};
    ::GetWindowRect(dialog->tree_list.header.m_hWnd, &r);
    return static_cast<int>(r.bottom - r.top);
  });
  ASSERT_GT(header_height, 0);
  // A task the engine added behind the list's back: it shows only after a rebuild.
  task* added = add(L"2", L"Photos");
  // All in one call on the window's thread, so that no paint can run between the refresh and
  // GetUpdateRect and clear the area being checked. The list is validated first to make the
  // refresh the only source of dirt.
  on_ui([&] {
    ::ValidateRect(list, nullptr);
    dialog->AddBindingRow(added);
    ::SendMessageW(window, WM_SYNC_MANAGER_REFRESH, 0, 0);
    RECT update{};
    const BOOL dirty = ::GetUpdateRect(list, &update, FALSE);
    RECT client{};
    ::GetClientRect(list, &client);
    EXPECT_TRUE(dirty);
    EXPECT_EQ(update.top, header_height) << "the header is left alone";
    EXPECT_EQ(update.bottom, client.bottom);
    return 0;
  });
  EXPECT_EQ(row_names().size(), 1u) << "no rebuild";
  // The last parameter is the rebuild flag; with 1 the row that AddBindingRow left waiting
  // appears.
  on_ui([&] {
    ::SendMessageW(window, WM_SYNC_MANAGER_REFRESH, 0, 1);
    return 0;
  });
  EXPECT_EQ(row_names().size(), 2u);

  // The broadcast carries a volume, the device type the window registers for.
  DEV_BROADCAST_VOLUME volume{};
  volume.dbcv_size = sizeof(volume);
  volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
  volume.dbcv_unitmask = 1u << 4;
  const struct {
    WPARAM event;
    bool rebuilds;
  } events[] = {{DBT_DEVICEARRIVAL, true}, {DBT_DEVICEREMOVECOMPLETE, true}, {0x8001, false}, {0x8003, false}};
  // The number of rows the list has once everything added so far has been rebuilt in.
  int count = 2;
  for (const auto& e : events) {
    SCOPED_TRACE(e.event);
    // The count keeps ids and names distinct: the first pass makes id 12 named "Task 2", the next
    // id 13 named "Task 3".
    task* more = add(std::to_wstring(10 + count).c_str(), (L"Task " + std::to_wstring(count)).c_str());
    on_ui([&] { return dialog->AddBindingRow(more) ? 1 : 0; });
    ++count;
    win::ui::broadcast_device_change(e.event, volume);
    driver::wait_idle(window);
    on_ui([] { return 0; });
    // The count already includes the new task. On the first pass it is 3 and the arrival shows 3
    // rows; an event that does not rebuild stays one behind.
    EXPECT_EQ(row_names().size(), e.rebuilds ? static_cast<std::size_t>(count) : static_cast<std::size_t>(count - 1));
    // Brings the list level after an event that did not rebuild, so that the next one starts with
    // no row waiting.
    on_ui([&] {
      ::SendMessageW(list, WM_TREELIST_REFRESH, 0, 0);
      return 0;
    });
  }
}

// Checks the layout from the outside, by window rectangles, and that the volume notification lives
// exactly as long as the window.
TEST_F(SyncManagerWindow, ItsSizeBandsListAndRegistrations) {
  open();
  RECT r{};
  ::GetWindowRect(window, &r);
  EXPECT_EQ(r.right - r.left, 860);
  EXPECT_EQ(r.bottom - r.top, 540);
  // Asks for less than the minimum in both directions; the window holds at 860 by 540.
  on_ui([&] { return ::SetWindowPos(window, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER); });
  ::GetWindowRect(window, &r);
  EXPECT_EQ(r.right - r.left, 860) << "never smaller";
  EXPECT_EQ(r.bottom - r.top, 540);
  on_ui([&] { return ::SetWindowPos(window, nullptr, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER); });
  ::GetWindowRect(window, &r);
  EXPECT_EQ(r.right - r.left, 1000);
  EXPECT_EQ(driver::text(window), L"Quillmere sync and backup manager");

  const auto height_of = [](HWND hwnd) {
    RECT b{};
    ::GetWindowRect(hwnd, &b);
    return b.bottom - b.top;
  };
  // Window rectangles are in screen coordinates, so the top is brought into the dialog's client
  // area before it is compared.
  const auto top_of = [&](HWND hwnd) {
    RECT b{};
    ::GetWindowRect(hwnd, &b);
    POINT p{b.left, b.top};
    ::ScreenToClient(window, &p);
    return p.y;
  };
  HWND header = on_ui([&] { return dialog->header_pane.m_hWnd; });
  HWND pane = on_ui([&] { return dialog->progress_pane.m_hWnd; });
  HWND toolbar = on_ui([&] { return dialog->toolbar_panel.m_hWnd; });
  HWND details_window = on_ui([&] { return dialog->details_pane.m_hWnd; });
  HWND list = on_ui([&] { return dialog->tree_list.m_hWnd; });
  // The bands are stacked without gaps: 50 for the header, 50 + 91 = 141 where the toolbar starts,
  // 141 + 32 = 173 where the list starts. The details keep 95 at the bottom and the list takes
  // what is between, so changing one height moves every band below it.
  EXPECT_EQ(top_of(header), 0);
  EXPECT_EQ(height_of(header), 50);
  EXPECT_EQ(top_of(pane), 50);
  EXPECT_EQ(height_of(pane), 91);
  EXPECT_EQ(top_of(toolbar), 141);
  EXPECT_EQ(height_of(toolbar), 32);
  EXPECT_EQ(top_of(list), 173);
  RECT client{};
  ::GetClientRect(window, &client);
  EXPECT_EQ(height_of(details_window), 95);
  EXPECT_EQ(top_of(details_window), client.bottom - 95);
  EXPECT_EQ(top_of(list) + height_of(list), client.bottom - 95);
  EXPECT_EQ(on_ui([&] { return driver::text(dialog->header_pane.m_title.m_hWnd); }),
            L"Quillmere Sync and Backup Manager");

  // All three bits of the mask must be set; other style bits are not looked at.
  EXPECT_EQ(::SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & 0x10420, 0x10420);
  const std::vector<std::wstring> columns = on_ui([&] {
    std::vector<std::wstring> names;
    for (int i = 0; i < 7; ++i) {
      wchar_t text[64] = {};
      LVCOLUMNW column{};
      column.mask = LVCF_TEXT;
      column.pszText = text;
      column.cchTextMax = 64;
      ::SendMessageW(list, LVM_GETCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
      names.push_back(text);
    }
    return names;
  });
  EXPECT_EQ(columns, (std::vector<std::wstring>{L"Name", L"State", L"Uploaded", L"Downloaded", L"Type", L"From", L"To"}));
  EXPECT_EQ(on_ui([&] { return dialog->tree_list.header.columns.at(0).header_check_box; }), 1);
  EXPECT_EQ(on_ui([&] { return dialog->tree_list.header.columns.at(0).percent; }), 40);
  EXPECT_EQ(on_ui([&] { return dialog->tree_list.check_boxes_shown; }), 1);

  const auto registrations = win::ui::device_notifications();
  // Matched on recipient, type and flags, and counted, so a second registration by the same window
  // would fail too.
  const auto mine = std::count_if(registrations.begin(), registrations.end(), [&](const auto& n) {
    return n.recipient == window && n.device_type == DBT_DEVTYP_VOLUME && n.flags == DEVICE_NOTIFY_WINDOW_HANDLE;
  });
  EXPECT_EQ(mine, 1);
  // Closed here instead of in TearDown so that the list of registrations can be read afterwards.
  close();
  const auto after = win::ui::device_notifications();
  // Counts volume registrations of any recipient, since close has already set window to null.
  EXPECT_EQ(std::count_if(after.begin(), after.end(), [&](const auto& n) { return n.device_type == DBT_DEVTYP_VOLUME; }),
            0)
      << "unregistered with the window";
}

// Rows added and found from the engine's threads while the window is open; the item tasks under
// their task's row.
TEST_F(SyncManagerWindow, RowsAreAddedAndFoundFromOtherThreads) {
  // Running, with one item task from the start, so the load itself makes a child row.
  task* photos = add(L"1", L"Photos", syncManagerBindingType_sync, 3);
  auto item = std::make_unique<item_task>(L"a\\b.jpg");
  item->status = 0;
  item->action = 2;
  photos->items.push_back(std::move(item));
  open();
  advance(100);
  // The tree's root holds the task rows, and each task row holds its item rows.
  EXPECT_EQ(on_ui([&] { return dialog->tree_list.root->children.size(); }), 1u);
  EXPECT_EQ(on_ui([&] { return dialog->tree_list.root->children[0]->children.size(); }), 1u) << "its item task";
  // Added after the load, so the list has no row for it until the engine thread makes one.
  task* archive = add(L"2", L"Archive");
  // Owned by its task, which outlives the window's rows.
  archive->items.push_back(std::make_unique<item_task>(L"c.txt"));
  item_task& other = *archive->items.back();
  // These calls go straight to the dialog and not through on_ui: they have to work from a thread
  // that does not own the window.
  std::thread engine([&] {
    auto row = dialog->AddBindingRow(archive);
    EXPECT_TRUE(row);
    EXPECT_EQ(dialog->FindBindingRow(archive), row);
    auto child = dialog->AddTaskRow(row, archive, &other);
    EXPECT_TRUE(child);
    EXPECT_EQ(dialog->FindTaskRow(archive, &other), child);
    // An item row needs a parent; without one nothing is added.
    EXPECT_FALSE(dialog->AddTaskRow(nullptr, archive, &other));
    // The search goes by task and item together, so an item of Archive is not found under Photos.
    EXPECT_EQ(dialog->FindTaskRow(photos, &other), nullptr);
  });
  engine.join();
  // The callback rebuilds the rows after adding one, then selects it.
  on_ui([&] { return ::SendMessageW(dialog->tree_list.m_hWnd, WM_TREELIST_REFRESH, 0, 0); });
  // The item row was added after Archive's own row, yet Archive gets the focus: it is the last
  // added task row that counts here.
  EXPECT_EQ(on_ui([&] { return dialog->SelectLastAddedRow(); }), S_OK);
  EXPECT_EQ(on_ui([&] {
              auto focused = dialog->tree_list.GetFocusedItem();
              // Without a focused row the comparison fails with "none" instead of going through a
              // null pointer.
              return focused ? std::wstring(focused->GetText(0)) : std::wstring(L"none");
            }),
            L"Archive");
}

}  // namespace

namespace {

// Engine threads add and remove item rows and ask for rebuilds while the window repaints every
// 100 ms. QM_SYNC_WINDOW_STRESS_SECONDS sets the length (2 s unless given; a minute for the
// sanitizer run).
TEST_F(SyncManagerWindow, EngineThreadsAddAndRemoveItemRowsWhileTheWindowRepaints) {
  const char* given = std::getenv("QM_SYNC_WINDOW_STRESS_SECONDS");
  // Text that is not a number gives 0 seconds, and the loop then stops after its minimum of three
  // repaints.
  const auto length = std::chrono::seconds(given ? std::atoi(given) : 2);
  constexpr int kThreads = 4, kItems = 6;
  std::vector<task*> running;
  // Each engine thread gets a task of its own, all of them running, with six item tasks each.
  for (int i = 0; i < kThreads; ++i) {
    task* t = add(std::to_wstring(i + 1).c_str(), (L"Task " + std::to_wstring(i + 1)).c_str(),
                  syncManagerBindingType_sync, 3);
    SYNC_MANAGER_BINDING_PROGRESS_INFO info{};
    info.uProgress = 30;
    info.uCurrentDownloadSpeed = 1000;
    t->progress = info;
    for (int j = 0; j < kItems; ++j) {
      auto item = std::make_unique<item_task>(L"folder\\file" + std::to_wstring(j) + L".bin");
      // Mixes the rows: items 0 and 3 get status 7 and the others 0, while the action alternates
      // between 2 and 3.
      item->status = j % 3 == 0 ? 7 : 0;
      item->action = 2 + j % 2;
      for (auto& p : item->progress) p = 20;
      item->done = 100;
      item->total = 1000;
      item->speed = 50;
      item->average_speed = 40;
      t->items.push_back(std::move(item));
    }
    running.push_back(t);
  }
  // The load would add every item task at once; the engine threads add them here instead.
  std::vector<std::vector<std::unique_ptr<item_task>>> pools(kThreads);
  // Only the owning pointers move; the item tasks stay at their addresses. Thread i uses pools[i]
  // and running[i] alone, so the pools need no lock.
  for (int i = 0; i < kThreads; ++i) pools[i] = std::move(running[i]->items);
  open();
  advance(100);
  ASSERT_EQ(row_names().size(), static_cast<std::size_t>(kThreads));

  std::atomic<bool> stop{false};
  // Counted by all the engine threads at once and compared after they have been joined.
  std::atomic<long> added{0}, removed{0};
  std::vector<std::thread> engine;
  for (int i = 0; i < kThreads; ++i)
    engine.emplace_back([&, i] {
      while (!stop) {
        for (auto& item : pools[i]) {
          // The task's row is looked up again for each item instead of being held across the
          // rebuilds that go on meanwhile.
          auto row = dialog->FindBindingRow(running[i]);
          auto child = dialog->AddTaskRow(row, running[i], item.get());
          if (child) ++added;
        }
        ::PostMessageW(window, WM_SYNC_MANAGER_REFRESH, 0, 1);
        for (auto& item : pools[i]) {
          // Only a row that was found and that RemoveItem took out is counted, so a lost or
          // doubled row leaves the two totals unequal.
          if (auto child = dialog->FindTaskRow(running[i], item.get())) {
            if (dialog->tree_list.RemoveItem(child)) ++removed;
          }
        }
        ::PostMessageW(window, WM_SYNC_MANAGER_REFRESH, 1, 1);
        // An item task lasts a while: the engine does not add and remove rows faster than the
        // window can rebuild them.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  // Real time, because the held clock does not move during the run.
  const auto deadline = std::chrono::steady_clock::now() + length;
  int repaints = 0;
  // At least three repaints however slow the machine, and as many as the length allows.
  while (std::chrono::steady_clock::now() < deadline || repaints < 3) {
    on_ui([&] {
      // Expand every task so that its item rows are drawn too.
      {
        // The engine threads change the tree at the same time, so the root's lock is held while
        // its children are walked, and let go before the refresh.
        boost::recursive_mutex::scoped_lock guard(dialog->tree_list.root->lock);
        for (auto& row : dialog->tree_list.root->children) row->expanded = 1;
      }
      ::SendMessageW(dialog->tree_list.m_hWnd, WM_TREELIST_REFRESH, 0, 0);
      ::InvalidateRect(dialog->tree_list.m_hWnd, nullptr, TRUE);
      ::UpdateWindow(dialog->tree_list.m_hWnd);
      // Reads the summary and updates the totals between the rebuilds, so that this path runs
      // against the engine threads too.
      dialog->UpdateTotals();
      // What else waits (the rebuilds the engine threads asked for, paints), a bounded batch.
      MSG msg;
      // The engine threads keep posting refreshes, so waiting for an empty queue might never end;
      // 500 messages at most are handled in each round.
      for (int n = 0; n < 500 && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
      return 0;
    });
    ++repaints;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A thread looks at the flag only at the top of a round, so it still removes what it has added
  // before it ends. The equal totals below depend on that.
  stop = true;
  for (auto& t : engine) t.join();
  // The clock stays where it is; the call only empties the queue of refreshes posted before the
  // threads ended.
  advance(0);
  EXPECT_GT(added.load(), 0);
  EXPECT_EQ(added.load(), removed.load()) << "every item row added was removed again";
  on_ui([&] { return ::SendMessageW(dialog->tree_list.m_hWnd, WM_TREELIST_REFRESH, 0, 0); });
  EXPECT_EQ(row_names().size(), static_cast<std::size_t>(kThreads)) << "only the tasks are left";
  EXPECT_TRUE(win::recorded_message_boxes().empty());
  // Gives the item tasks back to their tasks once no thread uses them and no item row is left.
  for (int i = 0; i < kThreads; ++i) running[i]->items = std::move(pools[i]);
}

}  // namespace

namespace {

// The tray keeps one window object and makes its window again each time the user opens it: every
// opening shows the seven columns, the shared ones spread over the width the fixed ones leave.
TEST_F(SyncManagerWindow, EveryOpeningOfTheSameObjectShowsTheColumnsAtTheirWidths) {
  add(L"1", L"Photos");
  add(L"2", L"Music");
  // Not through open, which would make a new dialog object each time: here one object has to
  // outlive its windows.
  ui = std::make_unique<driver::ui_thread>([] { CoInitialize(nullptr); });
  on_ui([&] {
    dialog = std::make_unique<CSyncManagerDlg>(&manager);
    return 0;
  });
  const auto widths_after_opening = [&] {
    // Kept in the fixture's member because advance is followed by a wait on it and close destroys
    // it if a check ends the test early.
    window = on_ui([&] {
      HWND made = dialog->Create(nullptr);
      ::UpdateWindow(made);
      ::ShowWindow(made, SW_SHOW);
      return made;
    });
    EXPECT_NE(window, nullptr);
    // Each new window starts its own loading poll, so each opening has to wait for it.
    advance(100);
    driver::wait_idle(window);
    return on_ui([&] {
      std::vector<int> widths;
      HWND list = dialog->tree_list.m_hWnd;
      for (int i = 0; i < 7; ++i) widths.push_back(static_cast<int>(::SendMessageW(list, LVM_GETCOLUMNWIDTH, i, 0)));
      RECT client{};
      ::GetClientRect(list, &client);
      int width = client.right;
      // A visible scroll bar is outside the client area; adding its width gives the same starting
      // point with or without one.
      if (::GetWindowLongW(list, GWL_STYLE) & WS_VSCROLL) width += ::GetSystemMetrics(SM_CXVSCROLL);
      // The fixed columns take 180 + 68 + 68 + 50 = 366, and room for a scroll bar is kept whether
      // it shows or not. With a width of 866 and a bar of 17, 483 is left to share.
      const int free = width - 180 - 68 - 68 - 50 - ::GetSystemMetrics(SM_CXVSCROLL);
      // Goes in as an eighth value after the seven widths, to be read as w[7].
      widths.push_back(free);
      return widths;
    });
  };
  for (int opening = 1; opening <= 3; ++opening) {
    SCOPED_TRACE("opening " + std::to_string(opening));
    const std::vector<int> w = widths_after_opening();
    ASSERT_EQ(w.size(), 8u);
    const int free = w[7];
    // Makes sure that the shares below are taken from a real width and do not agree merely because
    // everything is close to zero.
    ASSERT_GT(free, 300);
    // Whole-number division rounds down: of 483 free, 40 percent is 193, and From and To get 144
    // each.
    EXPECT_EQ(w[0], free * 40 / 100) << "Name";
    EXPECT_EQ(w[1], 180) << "State";
    EXPECT_EQ(w[2], 68) << "Uploaded";
    EXPECT_EQ(w[3], 68) << "Downloaded";
    EXPECT_EQ(w[4], 50) << "Type";
    EXPECT_EQ(w[5], free * 30 / 100) << "From";
    EXPECT_EQ(w[6], free * 30 / 100) << "To";
    EXPECT_EQ(row_names(), (std::vector<std::wstring>{L"Music", L"Photos"}));
    // Still seven on the third opening: columns kept by the object must not be added again with
    // each window.
    EXPECT_EQ(on_ui([&] { return dialog->tree_list.header.columns.size(); }), 7u);
    // Destroys the window and keeps the object, so that the next pass calls Create on it again.
    on_ui([&] { return ::DestroyWindow(window); });
  }
  // The last window is gone; clearing the handle keeps close from testing a value the system may
  // have given to another window.
  window = nullptr;
}

// Every shown toolbar button carries its picture on the strip's own ground, enabled or not: the
// picture's clear pixels let the strip through, and no button shows a filled black square.
TEST_F(SyncManagerWindow, TheToolbarButtonsShowTheirPictures) {
  // GDI+ runs, as in the tray program, so the pictures load.
  ULONG_PTR gdiplus = 0;
  Gdiplus::GdiplusStartupInput input;
  ASSERT_EQ(GdiplusStartup(&gdiplus, &input, nullptr), Gdiplus::Ok);
  // Shuts GDI+ down on every way out of the test, the early return of a failed ASSERT included.
  struct shut_t {
    ULONG_PTR token;
    ~shut_t() { GdiplusShutdown(token); }
  } shut{gdiplus};
  add(L"1", L"Photos");
  open();
  advance(100);
  driver::wait_idle(window);
  // The task checked, its buttons are shown too.
  on_ui([&] {
    // UpdateToolbar is called on the window's thread after the check marks are set, as its buttons
    // depend on them.
    dialog->tree_list.SetAllChecked(TRUE);
    dialog->UpdateToolbar(FALSE);
    return 0;
  });
  driver::wait_idle(window);
  win::ui::rendering picture;
  // The picture covers the whole window with its frame, so positions in it count from the corner
  // of the window rectangle and not from the client area.
  ASSERT_TRUE(win::ui::render_window_pixels(window, picture));
  RECT whole{};
  ::GetWindowRect(window, &whole);
  struct bar_buttons {
    HWND bar;
    std::vector<int> ids;
  };
  const std::vector<bar_buttons> bars = {
      {on_ui([&] { return dialog->toolbar_panel.left_toolbar.m_hWnd; }),
       {sync_window::ID_NEW_TASK, sync_window::ID_START, sync_window::ID_PAUSE, sync_window::ID_EDIT,
        sync_window::ID_REMOVE}},
      {on_ui([&] { return dialog->toolbar_panel.right_toolbar.m_hWnd; }), {sync_window::ID_SHOW_HIDDEN}},
  };
  const auto channel = [](std::uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); };
  for (const auto& [bar, ids] : bars) {
    ASSERT_NE(bar, nullptr);
    for (const int id : ids) {
      SCOPED_TRACE("button " + std::to_string(id));
      // A hidden button has no picture to look for, so the pixel check would mean nothing.
      ASSERT_FALSE(::SendMessageW(bar, TB_ISBUTTONHIDDEN, static_cast<WPARAM>(id), 0));
      RECT r{};
      ASSERT_TRUE(::SendMessageW(bar, TB_GETRECT, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&r)));
      POINT origin{r.left, r.top};
      ::ClientToScreen(bar, &origin);
      // The button's rectangle is in the bar's client coordinates; it goes to the screen first and
      // then to the picture.
      const int left = origin.x - whole.left, top = origin.y - whole.top;
      ASSERT_GE(left, 0);
      ASSERT_LE(top + (r.bottom - r.top), picture.height);
      // The picture sits at the button's left, before its caption; the strip's ground runs
      // along each row, as its first pixel shows it.
      int drawn = 0, black = 0;
      for (int y = top; y < top + (r.bottom - r.top); ++y) {
        // Taken afresh for each row, so a strip whose shade changes from top to bottom is not
        // counted as drawn.
        const std::uint32_t ground = picture.pixels[static_cast<std::size_t>(y) * picture.width + left];
        // Looks at 25 pixels to the right of the ground sample, stopping at the picture's edge.
        for (int x = left + 1; x < left + 26 && x < picture.width; ++x) {
          const std::uint32_t p = picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
          int difference = 0;
          // The largest difference over the three colour channels: a ground of 240, 240, 240
          // against 240, 205, 240 gives 35, which is over 30 and counts as drawn.
          for (int shift : {0, 8, 16}) difference = std::max(difference, std::abs(channel(p, shift) - channel(ground, shift)));
          if (difference > 30) ++drawn;
          // Counts as black only when all three channels are below 24, so a dark but coloured
          // pixel does not.
          if (channel(p, 0) < 24 && channel(p, 8) < 24 && channel(p, 16) < 24) ++black;
        }
      }
      EXPECT_GT(drawn, 25) << "a picture is drawn";
      // A few black pixels are allowed for outlines in the picture; a filled square of 16 by 16
      // would give 256.
      EXPECT_LT(black, 20) << "no black square";
    }
  }
}

}  // namespace
