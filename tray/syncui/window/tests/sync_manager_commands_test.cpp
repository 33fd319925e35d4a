// The sync manager window's commands over a scripted sync manager: the two toolbars and the rule
// that shows and enables their buttons for the checked tasks, the task commands on the checked
// rows with their error boxes, Enter, Esc and the double click, Edit, View log, Pause All and
// Remove with its question and progress dialog.
#include <thread>

#include "platform/com/shell_message_box.h"
#include "platform/shell/progress_dialog.h"
#include "tray/syncui/window/tests/sync_manager_window_fixture.h"

namespace {

using namespace sync_window_test;
using namespace sync_window;
namespace driver = qm_testing::ui;
using tray_test::task;

class SyncManagerCommands : public SyncManagerWindow {
 protected:
  HWND left() { return dialog->toolbar_panel.left_toolbar.m_hWnd; }
  HWND right() { return dialog->toolbar_panel.right_toolbar.m_hWnd; }

  void load() {
    open();
    advance(100);
    ASSERT_FALSE(on_ui([&] { return dialog->IsLoading(); }));
  }
  // Checks exactly the named rows, then lets the toolbar follow.
  void check(const std::vector<std::wstring>& names) {
    on_ui([&] {
      dialog->tree_list.SetAllChecked(FALSE);
      std::vector<CTreeListItemBase::Ptr> items;
      dialog->tree_list.GetItems(nullptr, items);
      for (const auto& item : items)
        for (const auto& name : names)
          if (std::wstring(item->GetText(0)) == name) dialog->tree_list.SetItemChecked(item, TRUE);
      dialog->UpdateToolbar(FALSE);
      return 0;
    });
  }
  // Each task button as "-" hidden, "+" shown and enabled, "~" shown and disabled, in the order
  // Stop, Start, Start with drop-down, Pause, Resume, Edit, Remove.
  std::string task_buttons() {
    return on_ui([&] {
      std::string out;
      for (int id : {ID_STOP, ID_START, ID_START_BACKUP_DROPDOWN, ID_PAUSE, ID_RESUME, ID_EDIT, ID_REMOVE}) {
        if (::SendMessageW(left(), TB_ISBUTTONHIDDEN, static_cast<WPARAM>(id), 0))
          out += '-';
        else
          out += ::SendMessageW(left(), TB_ISBUTTONENABLED, static_cast<WPARAM>(id), 0) ? '+' : '~';
      }
      return out;
    });
  }
  bool hidden(HWND toolbar, int id) {
    return on_ui([&] { return ::SendMessageW(toolbar, TB_ISBUTTONHIDDEN, static_cast<WPARAM>(id), 0) != 0; });
  }
  void click_button(HWND toolbar, int id) {
    RECT r{};
    on_ui([&] { return ::SendMessageW(toolbar, TB_GETRECT, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&r)); });
    driver::click_at(toolbar, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    driver::wait_idle(window);
  }
  HRESULT command(int id) { return on_ui([&] { return dialog->OnCommandId(id); }); }
  POINT row_centre(int row) {
    RECT r{LVIR_BOUNDS, 0, 0, 0};
    on_ui([&] {
      return ::SendMessageW(dialog->tree_list.m_hWnd, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    });
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
};

TEST_F(SyncManagerCommands, TheToolbarsHoldTheirButtonsInOrder) {
  load();
  const auto buttons = [&](HWND toolbar) {
    return on_ui([&] {
      std::vector<std::pair<int, std::wstring>> out;
      const int count = static_cast<int>(::SendMessageW(toolbar, TB_BUTTONCOUNT, 0, 0));
      for (int i = 0; i < count; ++i) {
        TBBUTTON button{};
        ::SendMessageW(toolbar, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&button));
        wchar_t text[64] = {};
        TBBUTTONINFOW info{};
        info.cbSize = sizeof(info);
        info.dwMask = TBIF_TEXT;
        info.pszText = text;
        info.cchText = 64;
        ::SendMessageW(toolbar, TB_GETBUTTONINFOW, static_cast<WPARAM>(button.idCommand), reinterpret_cast<LPARAM>(&info));
        out.emplace_back(button.idCommand, text);
      }
      return out;
    });
  };
  using list = std::vector<std::pair<int, std::wstring>>;
  EXPECT_EQ(buttons(left()), (list{{32786, L"New Task"}, {32792, L"Stop"}, {32791, L"Start"}, {32795, L"Start"},
                                   {32787, L"Pause"}, {32788, L"Resume"}, {32790, L"Edit"}, {32789, L"Remove"}}));
  EXPECT_EQ(buttons(right()), (list{{32793, L"Show hidden tasks"}, {32794, L"Hide hidden tasks"}, {32894, L"Hide hidden tasks"}}));
  EXPECT_EQ(on_ui([&] { return static_cast<DWORD>(::SendMessageW(left(), TB_GETBUTTONSIZE, 0, 0)); }), MAKELONG(110, 16));
  EXPECT_EQ(on_ui([&] { return static_cast<DWORD>(::SendMessageW(right(), TB_GETBUTTONSIZE, 0, 0)); }), MAKELONG(130, 16));
  EXPECT_TRUE(hidden(right(), ID_SPARE_DROPDOWN));
  EXPECT_FALSE(hidden(left(), ID_NEW_TASK));
}

TEST_F(SyncManagerCommands, TheTaskButtonsFollowTheCheckedTasks) {
  add(L"1", L"Paused", syncManagerBindingType_sync)->paused = TRUE;
  add(L"2", L"Idle");
  add(L"3", L"Running", syncManagerBindingType_sync, 2);
  add(L"4", L"Uploading", syncManagerBindingType_sync, 3);
  add(L"5", L"Paused run", syncManagerBindingType_sync, 8);
  add(L"6", L"Backup", syncManagerBindingType_backup);
  add(L"7", L"Backup two", syncManagerBindingType_backup);
  add(L"8", L"Backup new", syncManagerBindingType_backup)->last_result = syncManagerBindingResult_not_performed;
  add(L"9", L"Save As", syncManagerBindingType_save_as);
  load();
  on_ui([&] {
    dialog->SetHiddenTasksFilter(FALSE);
    return 0;
  });
  const struct {
    std::vector<std::wstring> checked;
    const char* buttons;  // Stop, Start, Start drop-down, Pause, Resume, Edit, Remove
  } cases[] = {
      {{}, "-------"},
      {{L"Paused"}, "-~--+++"},
      {{L"Idle"}, "-+-+-++"},
      {{L"Backup", L"Backup two"}, "--++-++"},
      {{L"Backup", L"Backup new"}, "-+-+-++"},
      {{L"Running", L"Uploading"}, "+--+-++"},
      {{L"Running", L"Paused run"}, "+--+-++"},
      {{L"Paused run"}, "~---+++"},
      {{L"Running", L"Idle"}, "-+-+-++"},
      {{L"Backup", L"Idle"}, "-+-+-++"},
      {{L"Paused", L"Paused run"}, "-~--+++"},
  };
  for (const auto& c : cases) {
    std::wstring names;
    for (const auto& n : c.checked) names += n + L"; ";
    check(c.checked);
    EXPECT_EQ(task_buttons(), c.buttons) << win::wide_to_utf8(names);
  }
  // TRUE hides the task buttons whatever is checked.
  check({L"Idle"});
  on_ui([&] {
    dialog->UpdateToolbar(TRUE);
    return 0;
  });
  EXPECT_EQ(task_buttons(), "-------");
}

TEST_F(SyncManagerCommands, ShowAndHideHiddenTasksReplaceEachOtherAtEveryToggle) {
  add(L"1", L"Photos");
  add(L"2", L"Archive")->hidden = TRUE;
  load();
  EXPECT_EQ(row_names(), std::vector<std::wstring>{L"Photos"});
  EXPECT_FALSE(hidden(right(), ID_SHOW_HIDDEN));
  EXPECT_TRUE(hidden(right(), ID_HIDE_HIDDEN));
  click_button(right(), ID_SHOW_HIDDEN);
  ASSERT_TRUE(driver::wait_until([&] { return row_names().size() == 2; }));
  EXPECT_EQ(row_names(), (std::vector<std::wstring>{L"Archive*", L"Photos"}));
  EXPECT_TRUE(hidden(right(), ID_SHOW_HIDDEN));
  EXPECT_FALSE(hidden(right(), ID_HIDE_HIDDEN));
  click_button(right(), ID_HIDE_HIDDEN);
  ASSERT_TRUE(driver::wait_until([&] { return row_names().size() == 1; }));
  EXPECT_EQ(row_names(), std::vector<std::wstring>{L"Photos"});
  EXPECT_FALSE(hidden(right(), ID_SHOW_HIDDEN));
  EXPECT_TRUE(hidden(right(), ID_HIDE_HIDDEN));
  EXPECT_TRUE(hidden(right(), ID_SPARE_DROPDOWN)) << "never shown";
}

TEST_F(SyncManagerCommands, TaskCommandsRunOnEveryCheckedRowAndAFailureShowsItsBoxAndGoesOn) {
  task* photos = add(L"1", L"Photos");
  task* archive = add(L"2", L"Archive");
  task* music = add(L"3", L"Music");
  archive->pause_answer = E_FAIL;
  archive->stop_answer = E_FAIL;
  archive->error.description = L"The task cannot pause now";
  load();
  check({L"Photos", L"Archive"});
  win::script_message_boxes({IDOK, IDOK, IDOK});
  click_button(left(), ID_START);
  ASSERT_TRUE(driver::wait_until([&] { return on_ui([&] { return photos->calls.size() + archive->calls.size() == 2; }); }));
  EXPECT_EQ(photos->calls, std::vector<std::string>{"StartSync"});
  EXPECT_EQ(archive->calls, std::vector<std::string>{"StartSync"});
  EXPECT_TRUE(music->calls.empty()) << "not checked";
  for (task* t : {photos, archive}) t->calls.clear();
  EXPECT_EQ(command(ID_PAUSE), S_OK);
  EXPECT_EQ(command(ID_RESUME), S_OK);
  EXPECT_EQ(command(ID_STOP), S_OK);
  EXPECT_EQ(archive->calls, (std::vector<std::string>{"Pause 1", "Pause 0", "StopSync 0 1"}));
  EXPECT_EQ(photos->calls, (std::vector<std::string>{"Pause 1", "Pause 0", "StopSync 0 1"})) << "the loop goes on";
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 3u);
  for (const auto& box : boxes) EXPECT_EQ(box.text, L"The task cannot pause now");
  // The progress pane's buttons and the details pane's link.
  EXPECT_EQ(command(ID_PAUSE_ALL), S_OK);
  EXPECT_EQ(command(ID_RESUME_ALL), S_OK);
  focus_row(1);
  EXPECT_EQ(command(ID_VIEW_LOG), S_OK);
  const auto calls = manager.all_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "PauseAll 1"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "PauseAll 0"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "OpenBindingLog 3"), 1) << "row 1 is Music";
}

TEST_F(SyncManagerCommands, EnterKeepsTheWindowAndEscDestroysIt) {
  load();
  EXPECT_EQ(command(IDOK), S_OK);
  EXPECT_TRUE(::IsWindow(window));
  ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
  EXPECT_TRUE(driver::wait_until([&] { return !::IsWindow(window); }));
}

TEST_F(SyncManagerCommands, EnterAndADoubleClickOnATaskWaitingForTheUserRunItsInteraction) {
  task* locked = add(L"1", L"Secure", syncManagerBindingType_sync, syncManagerBindingState_wait_for_user_interaction);
  load();
  const HWND list = on_ui([&] { return dialog->tree_list.m_hWnd; });
  driver::double_click_at(list, row_centre(0));
  ASSERT_TRUE(driver::wait_until([&] { return on_ui([&] { return locked->calls.size() == 1; }); }));
  EXPECT_EQ(locked->calls, std::vector<std::string>{"DoUserInteraction"});
  focus_row(0);
  driver::focus(list);
  driver::press(list, VK_RETURN);
  ASSERT_TRUE(driver::wait_until([&] { return on_ui([&] { return locked->calls.size() == 2; }); }));
  EXPECT_EQ(locked->calls, (std::vector<std::string>{"DoUserInteraction", "DoUserInteraction"}));
  EXPECT_TRUE(::IsWindow(window));
  EXPECT_TRUE(manager.record.all().empty()) << "no wizard";
}

TEST_F(SyncManagerCommands, EditWithOnlyDeviceBackupsCheckedOpensNothing) {
  add(L"1", L"Phone", syncManagerBindingType_backup_from_mtp);
  add(L"2", L"Camera", syncManagerBindingType_backup_from_mtp);
  load();
  EXPECT_EQ(command(ID_EDIT), E_FAIL) << "nothing checked";
  check({L"Phone", L"Camera"});
  EXPECT_EQ(command(ID_EDIT), E_FAIL);
  EXPECT_TRUE(manager.record.all().empty());
}

TEST_F(SyncManagerCommands, RemoveAsksFirstAndACancelStopsBeforeTheNextTask) {
  add(L"1", L"Archive");
  add(L"2", L"Music");
  add(L"3", L"Photos");
  load();
  EXPECT_EQ(command(ID_REMOVE), E_FAIL) << "nothing checked";
  check({L"Archive", L"Music", L"Photos"});
  win::script_message_boxes({IDNO});
  const HWND list = on_ui([&] { return dialog->tree_list.m_hWnd; });
  driver::focus(list);
  driver::press(list, VK_DELETE);
  ASSERT_TRUE(driver::wait_until([&] { return win::recorded_message_boxes().size() == 1; }));
  driver::wait_idle(window);
  ASSERT_EQ(win::recorded_message_boxes().size(), 1u);
  EXPECT_EQ(win::recorded_message_boxes()[0].text, L"Are you sure you want to remove selected task(s)?");
  EXPECT_EQ(win::recorded_message_boxes()[0].style, static_cast<UINT>(MB_YESNO | MB_ICONEXCLAMATION));
  EXPECT_EQ(win::recorded_message_boxes()[0].owner, window);
  auto removals = [&] {
    std::vector<std::string> out;
    for (const auto& call : manager.all_calls())
      if (call.rfind("RemoveBinding", 0) == 0) out.push_back(call);
    return out;
  };
  EXPECT_TRUE(removals().empty());

  // Yes; the user cancels while the first task is being removed. The bar is watched from the
  // progress dialog's own thread.
  static std::vector<WPARAM> positions;
  static WNDPROC bar_proc = nullptr;
  positions.clear();
  std::wstring title;
  bool owner_disabled = false;
  int painted = 0;
  manager.on_remove = [&] {
    const HWND progress = driver::wait_for_window(L"#32770", L"Removing sync tasks...");
    ASSERT_NE(progress, nullptr);
    title = driver::text(progress);
    owner_disabled = !::IsWindowEnabled(window);
    const HWND bar = driver::child(progress, IDC_PROGRESS_BAR);
    positions.push_back(static_cast<WPARAM>(::SendMessageW(bar, PBM_GETPOS, 0, 0)));
    bar_proc = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
        bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
          if (message == PBM_SETPOS) positions.push_back(wParam);
          return ::CallWindowProcW(bar_proc, hwnd, message, wParam, lParam);
        })));
    ::SendMessageW(progress, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    // The window still paints while the worker runs.
    ::InvalidateRect(window, nullptr, TRUE);
    painted = driver::wait_until([&] { return !::GetUpdateRect(window, nullptr, FALSE); }) ? 1 : 0;
  };
  win::script_message_boxes({IDYES});
  EXPECT_EQ(command(ID_REMOVE), S_OK);
  manager.on_remove = nullptr;
  EXPECT_EQ(removals(), std::vector<std::string>{"RemoveBinding 1"}) << "the first in the list's order, then the cancel";
  EXPECT_EQ(title, L"Removing sync tasks...");
  EXPECT_TRUE(owner_disabled) << "modal over the window";
  EXPECT_EQ(painted, 1);
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.front(), 0u) << "0 of 3 before the first";
  EXPECT_EQ(positions.back(), 3333u) << "1 of 3 after it";
  EXPECT_TRUE(::IsWindowEnabled(window)) << "the progress dialog is stopped";
}

}  // namespace
