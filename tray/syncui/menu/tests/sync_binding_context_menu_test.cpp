// The task row's context menu over a scripted sync manager: its items for tasks in each state as
// a table, the commands it runs, the questions before Remove and before a new count for a running
// task, Hidden taking a row out of the filtered list, and a row gone under the menu.
#include <algorithm>
#include <cstring>
#include <optional>

#include <boost/make_shared.hpp>
#include <string>

#include "platform/com/namespace_name.h"
#include "platform/com/shell_message_box.h"
#include "testing/ui/menu_tray_driver.h"
#include "tray/syncui/menu/sync_binding_context_menu.h"
#include "tray/syncui/window/tests/sync_manager_window_fixture.h"

namespace {

using namespace sync_window_test;
using namespace sync_menu;
using tray_test::task;

// A menu's items in order: the id, "~" when grey, "*" when checked, "o" for a radio mark; "|" a
// separator and "[...]" a submenu.
std::string Describe(HMENU menu) {
  // For instance, a grey Stop reads "2~", a checked Hidden "32818*" and a marked four operations
  // "32804o", so one string compare covers order, state and marks.
  std::string out;
  const int count = ::GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    // Just the fields named in the mask are filled in, so each one read below needs its flag here.
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU;
    ::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    if (!out.empty()) out += ' ';
    // Separators and submenus are settled first and skip the id, which carries no command for
    // them.
    if (info.fType & MFT_SEPARATOR) {
      out += '|';
      continue;
    }
    if (info.hSubMenu) {
      // Recurses, so a submenu's items use the same notation inside the brackets.
      out += '[' + Describe(info.hSubMenu) + ']';
      continue;
    }
    out += std::to_string(info.wID);
    if (info.fState & MFS_GRAYED) out += '~';
    if (info.fState & MFS_CHECKED) out += (info.fType & MFT_RADIOCHECK) ? 'o' : '*';
  }
  return out;
}

// Offers two ways to a row's menu. items_of and invoke use the row's menu object directly on the
// window's thread, while tests of the real path press keys or click through the driver and pick
// from the displayed menu.
class SyncBindingContextMenu : public SyncManagerWindow {
 protected:
  // Tasks are added before this call so that the first load lists them. A failed assertion here
  // leaves only this helper, not the test that called it.
  void load() {
    open();
    advance(100);
    ASSERT_FALSE(on_ui([&] { return dialog->IsLoading(); }));
  }
  // Finds the row by the identity of its binding, not by position, because the list sorts its
  // rows. Answers null when the task has no row, as when it is filtered out.
  boost::shared_ptr<CTreeListBindingItem> row_of(task* t) {
    return on_ui([&] {
      std::vector<CTreeListItemBase::Ptr> items;
      dialog->tree_list.GetItems(nullptr, items);
      for (const auto& item : items) {
        auto row = boost::dynamic_pointer_cast<CTreeListBindingItem>(item);
        if (row && row->binding() == static_cast<ISyncManagerBinding*>(t)) return row;
      }
      // Spelled out as an empty pointer so that both returns of the lambda have the same type.
      return boost::shared_ptr<CTreeListBindingItem>();
    });
  }
  // The menu as the row's menu object fills it, at first id 0 as the tree list asks.
  std::string items_of(task* t) {
    const auto row = row_of(t);
    // Failures come back as marker texts, which show up readably in a failed comparison.
    if (!row) return "<no row>";
    return on_ui([&] {
      ATL::CComPtr<IContextMenu> menu;
      if (FAILED(row->GetContextMenu(1, &menu))) return std::string("<no menu>");
      HMENU popup = ::CreatePopupMenu();
      // A first id of 0 leaves the ids as declared, so the expected strings can use them directly.
      const HRESULT hr = menu->QueryContextMenu(popup, 0, 0, 0xFFFFFFFF, CMF_NORMAL);
      std::string out = hr == S_OK ? Describe(popup) : "<failed>";
      ::DestroyMenu(popup);
      return out;
    });
  }
  // Skips filling the menu, so it can run a command whose item would be grey, and proves that
  // commands don't depend on QueryContextMenu having been called.
  HRESULT invoke(task* t, UINT id) {
    const auto row = row_of(t);
    return on_ui([&] {
      ATL::CComPtr<IContextMenu> menu;
      HRESULT hr = row ? row->GetContextMenu(1, &menu) : E_FAIL;
      if (FAILED(hr)) return hr;
      CMINVOKECOMMANDINFO info{};
      info.cbSize = sizeof(info);
      // Puts the id in the low word of the pointer, the form InvokeCommand accepts as a number.
      info.lpVerb = MAKEINTRESOURCEA(id);
      return menu->InvokeCommand(&info);
    });
  }
  HWND list() {
    return on_ui([&] { return dialog->tree_list.m_hWnd; });
  }
  // Returns a copy taken on the window's thread, so the comparison does not race with new calls.
  std::vector<std::string> calls_of(task* t) {
    return on_ui([&] { return t->calls; });
  }
};

// Each entry becomes one task in a single list, and its whole menu is compared as text. The
// entries vary one condition at a time around the idle sync task.
TEST_F(SyncBindingContextMenu, TheItemsFollowTheTasksState) {
  struct row {
    const char* name;
    // In this table state 1 is idle, while 3 and 8 both count as running.
    int type, state;
    BOOL paused, hidden;
    int last_result;
    DWORD free_operations;
    // A count of 7 is valid for the task but has no item, so its row expects a submenu without any
    // mark and no error.
    std::optional<UINT> count;
    std::string items;
  } rows[] = {
      {"an idle sync task with 4 operations", syncManagerBindingType_sync, 1, FALSE, FALSE, 3, 0, 4,
       "1 2~ 9~ | 4 3~ | 32859 32860 | 32818 5 8 7 [32800 32801 32802 32804o 32803] 32862 | 6"},
      {"the Save As task", syncManagerBindingType_save_as, 1, FALSE, FALSE, 3, 0, 4,
       "1~ 2~ 9~ | 4~ 3~ | 32859 32860 | 32818~ 5~ 8~ 7 [32800 32801 32802 32804o 32803] 32862 | 6~"},
      {"a paused idle task", syncManagerBindingType_sync, 1, TRUE, FALSE, 3, 0, 1,
       "1~ 2~ 9~ | 4~ 3 | 32859 32860 | 32818 5 8 7 [32800o 32801 32802 32804 32803] 32862 | 6"},
      {"a paused running task", syncManagerBindingType_sync, 8, TRUE, FALSE, 3, 0, 5,
       "1~ 2~ 9~ | 4~ 3 | 32859 32860 | 32818 5 8 7 [32800 32801 32802 32804 32803o] 32862 | 6~"},
      {"a running task", syncManagerBindingType_sync, 3, FALSE, FALSE, 3, 0, 2,
       "1~ 2 9 | 4 3~ | 32859 32860 | 32818 5 8 7 [32800 32801o 32802 32804 32803] 32862 | 6~"},
      {"an idle backup that never ran", syncManagerBindingType_backup, 1, FALSE, FALSE,
       syncManagerBindingResult_not_performed, 0, 3,
       "1 2~ 9~ | 4 3~ | 32859 32860 | 32818 5 8 7 [32800 32801 32802o 32804 32803] 32862 | 6"},
      {"an idle backup that ran", syncManagerBindingType_backup, 1, FALSE, FALSE, 3, 0, 3,
       "1 32810 2~ 9~ | 4 3~ | 32859 32860 | 32818 5 8 7 [32800 32801 32802o 32804 32803] 32862 | 6"},
      {"a device backup", syncManagerBindingType_backup_from_mtp, 1, FALSE, FALSE, 3, 0, 4,
       "1 2~ 9~ | 4 3~ | 32859 32860 | 32818 7 [32800 32801 32802 32804o 32803] 32862 | 6"},
      {"a hidden task with a count the submenu lacks", syncManagerBindingType_sync, 1, FALSE, TRUE, 3, 0, 7,
       "1 2~ 9~ | 4 3~ | 32859 32860 | 32818* 5 8 7 [32800 32801 32802 32804 32803] 32862 | 6"},
      {"any number of operations allowed", syncManagerBindingType_sync, 1, FALSE, FALSE, 3, 1, 4,
       "1 2~ 9~ | 4 3~ | 32859 32860 | 32818 5 8 7 32824 32862 | 6"},
  };
  // Keeps the tasks in table order, which the sorted list does not.
  std::vector<task*> made;
  for (const auto& r : rows) {
    // Ids run from 1. The plain ASCII names are widened character by character.
    task* t = add(std::to_wstring(made.size() + 1).c_str(), std::wstring(r.name, r.name + std::strlen(r.name)).c_str(),
                  r.type, r.state);
    t->paused = r.paused;
    t->hidden = r.hidden;
    t->last_result = r.last_result;
    t->max_threads = r.count;
    made.push_back(t);
  }
  load();
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    // Written before the menu object is created for this row, so each menu sees its own setting: 0
    // keeps the submenu, 1 the typed item 32824.
    ModuleSettings().Sync.AllowAnyMaxSimultaneousOperations.WriteValue(rows[i].free_operations);
    EXPECT_EQ(items_of(made[i]), rows[i].items);
  }
  // Building these menus must not raise a box; each task here has a count that can be read.
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

// The task is given no max_threads, so reading its count fails. The menu must still come out
// complete, with the submenu present and unmarked.
TEST_F(SyncBindingContextMenu, AFailingCountShowsItsErrorAndMarksNothing) {
  task* t = add(L"1", L"Photos");
  t->error.description = L"The count is unknown.";
  load();
  // Supplies the answer to the one box expected while the menu is being filled.
  win::script_message_boxes({IDOK});
  EXPECT_EQ(items_of(t), "1 2~ 9~ | 4 3~ | 32859 32860 | 32818 5 8 7 [32800 32801 32802 32804 32803] 32862 | 6");
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"The count is unknown.");
  EXPECT_EQ(boxes[0].caption, GetNamespaceDisplayName());
}

// Runs the commands against a running backup and compares the recorded calls, then makes two
// operations fail.
TEST_F(SyncBindingContextMenu, EachCommandReachesTheTaskAndShownFailuresGoOn) {
  task* t = add(L"7", L"Photos", syncManagerBindingType_backup, 3);
  t->max_threads = 2;
  load();
  struct row {
    UINT id;
    std::string call;
  } rows[] = {
      {ID_START, "StartSync"}, {ID_STOP, "StopSync 0 " + std::to_string(syncManagerStopReason_manually)},
      {ID_DELAYED_STOP, "StopSync 1 " + std::to_string(syncManagerStopReason_manually)},
      {ID_PAUSE, "Pause 1"}, {ID_RESUME, "Pause 0"}, {ID_SHOW_SOURCE, "ShowSource"},
      {ID_SHOW_DESTINATION, "ShowDestination"}, {ID_START_RESTORE, "RestoreFromBackup"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.call);
    on_ui([&] {
      // Cleared before each command so that the comparison below proves exactly one call, with no
      // leftovers.
      t->calls.clear();
      return 0;
    });
    EXPECT_EQ(invoke(t, r.id), S_OK);
    EXPECT_EQ(calls_of(t), std::vector<std::string>{r.call});
  }
  // The log is opened by the manager, not the task, so the call is looked for in the manager's
  // record under the task's id, 7.
  EXPECT_EQ(invoke(t, ID_VIEW_LOG), S_OK);
  const auto calls = manager.all_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "OpenBindingLog 7"), 1);
  EXPECT_EQ(invoke(t, 12345), S_OK) << "an id of no command does nothing";

  // Failures of the task's own operations are shown with its error text and answered.
  t->error.description = L"The task refused.";
  // ShowSource fails through the binding, whose error Shown displays, and StopSync through the
  // row, which RunCommand returns as it is. Both have to end in one box each and hand back the
  // original code.
  t->show_answer = E_ACCESSDENIED;
  t->stop_answer = E_FAIL;
  win::script_message_boxes({IDOK, IDOK});
  EXPECT_EQ(invoke(t, ID_SHOW_SOURCE), E_ACCESSDENIED);
  EXPECT_EQ(invoke(t, ID_STOP), E_FAIL);
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, L"The task refused.");
  EXPECT_EQ(boxes[1].caption, GetNamespaceDisplayName());
}

TEST_F(SyncBindingContextMenu, RemoveAsksFirstAndOnlyYesRemoves) {
  task* t = add(L"4", L"Photos");
  load();
  // Answers are used up in order: the first Remove gets No, the second Yes.
  win::script_message_boxes({IDNO, IDYES});
  EXPECT_EQ(invoke(t, ID_REMOVE), S_OK);
  auto calls = manager.all_calls();
  // Declining still answered S_OK, so only the manager's record shows that nothing was removed.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "RemoveBinding 4"), 0);
  EXPECT_EQ(invoke(t, ID_REMOVE), S_OK);
  calls = manager.all_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "RemoveBinding 4"), 1);
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].owner, window) << "owned by the sync manager window";
  EXPECT_EQ(boxes[0].text, L"Are you sure you want to remove selected task(s)?");
  EXPECT_EQ(boxes[0].caption, GetNamespaceDisplayName());
  EXPECT_EQ(boxes[0].style, static_cast<UINT>(MB_YESNO | MB_ICONEXCLAMATION));
}

// Goes through the displayed menu to prove that id 32803 means five, and that the question guards
// the change.
TEST_F(SyncBindingContextMenu, FiveOperationsWhileTheTaskRunsAsksFirstAndNoChangesNothing) {
  task* t = add(L"1", L"Photos", syncManagerBindingType_sync, 3);
  t->max_threads = 2;
  load();
  focus_row(0);
  const HWND tasks = list();
  driver::focus(tasks);
  // The context-menu key shows the focused row's menu; the user picks "5 operations" and says No.
  win::script_message_boxes({IDNO});
  driver::press(tasks, VK_APPS);
  ASSERT_TRUE(driver::choose_menu_item(ID_FIVE_OPERATIONS));
  // Watched without the window's thread: the menu's loop drops work handed to it.
  ASSERT_TRUE(driver::wait_until([&] { return win::recorded_message_boxes().size() == 1; }));
  // The list stays empty: neither the count nor anything else was touched.
  EXPECT_EQ(calls_of(t), std::vector<std::string>{}) << "No changes nothing";
  const auto box = win::recorded_message_boxes()[0];
  // Unlike the Remove question, this one has no owner window.
  EXPECT_EQ(box.owner, nullptr);
  EXPECT_EQ(box.style, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the text.
  EXPECT_EQ(box.text.rfind(L"This task is in progress.\nIf you apply changes now", 0), 0u);

  // Yes sets five, through id 32803; an idle task is not asked.
  win::script_message_boxes({IDYES});
  driver::press(tasks, VK_APPS);
  ASSERT_TRUE(driver::choose_menu_item(ID_FIVE_OPERATIONS));
  // Watched without the window's thread until the question: the menu's loop drops work handed to it.
  ASSERT_TRUE(driver::wait_until([&] { return win::recorded_message_boxes().size() == 2; }));
  EXPECT_EQ(calls_of(t), std::vector<std::string>{"SetMaxThreads 5"});
  on_ui([&] {
    // The task is made idle, so the next change must go through without a question.
    t->state = 1;
    return 0;
  });
  EXPECT_EQ(invoke(t, ID_FOUR_OPERATIONS), S_OK);
  EXPECT_EQ(calls_of(t), (std::vector<std::string>{"SetMaxThreads 5", "SetMaxThreads 4"}));
  // Still the two boxes from the running task: setting four asked nothing.
  EXPECT_EQ(win::recorded_message_boxes().size(), 2u);
}

// Hides a task by right-clicking its row and checks that the list shrinks by itself, then that the
// same command reverses it.
TEST_F(SyncBindingContextMenu, HiddenOnAVisibleTaskLeavesTheFilteredListAtOnce) {
  task* photos = add(L"1", L"Photos");
  add(L"2", L"Music");
  load();
  // Sorted by name, so Photos is at index 1 although it was added first.
  ASSERT_EQ(row_names(), (std::vector<std::wstring>{L"Music", L"Photos"}));
  // The message reads its left member as the kind of rectangle wanted before overwriting it with
  // the result.
  RECT r{LVIR_BOUNDS, 0, 0, 0};
  const HWND tasks = list();
  on_ui([&] { return ::SendMessageW(tasks, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r)); });
  // Clicks the middle of the row so that the menu belongs to Photos.
  driver::right_click_at(tasks, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  ASSERT_TRUE(driver::choose_menu_item(ID_HIDDEN));
  // Watched through the list itself: the menu's loop drops work handed to the window's thread.
  ASSERT_TRUE(driver::wait_until([&] { return ::SendMessageW(tasks, LVM_GETITEMCOUNT, 0, 0) == 1; }));
  EXPECT_EQ(row_names(), std::vector<std::wstring>{L"Music"});
  EXPECT_EQ(calls_of(photos), std::vector<std::string>{"SetHidden 1"});
  // Shown again with the filter off, the menu checks Hidden, and Hidden once more shows the task.
  on_ui([&] {
    // With the filter off the hidden task has a row again, which items_of and invoke need.
    dialog->SetHiddenTasksFilter(FALSE);
    return 0;
  });
  EXPECT_NE(items_of(photos).find("32818*"), std::string::npos);
  EXPECT_EQ(invoke(photos, ID_HIDDEN), S_OK);
  // The second call passes 0: the command inverts the current flag and does not just hide.
  EXPECT_EQ(calls_of(photos), (std::vector<std::string>{"SetHidden 1", "SetHidden 0"}));
}

// Checks that a menu object can outlive its row and then refuses to act, and that it never reaches
// the task.
TEST_F(SyncBindingContextMenu, AGoneRowAnswersEPointerEverywhere) {
  task* t = add(L"1", L"Photos");
  // Built outside any list, so this pointer is the row's only owner and resetting it destroys the
  // row.
  auto row = boost::make_shared<CTreeListBindingItem>(&manager, t, 0, 0);
  ATL::CComPtr<IContextMenu> menu;
  ASSERT_EQ(row->GetContextMenu(0, &menu), S_OK);
  EXPECT_EQ(row->GetContextMenu(0, nullptr), E_POINTER);
  row.reset();
  HMENU popup = ::CreatePopupMenu();
  EXPECT_EQ(menu->QueryContextMenu(popup, 0, 0, 0xFFFFFFFF, CMF_NORMAL), E_POINTER);
  // The row is checked before anything is merged, so the caller's popup stays empty.
  EXPECT_EQ(::GetMenuItemCount(popup), 0);
  ::DestroyMenu(popup);
  CMINVOKECOMMANDINFO info{};
  info.cbSize = sizeof(info);
  info.lpVerb = MAKEINTRESOURCEA(ID_START);
  EXPECT_EQ(menu->InvokeCommand(&info), E_POINTER);
  // The missing argument is checked ahead of the missing row, hence a different code from the line
  // above.
  EXPECT_EQ(menu->InvokeCommand(nullptr), E_INVALIDARG);
  EXPECT_EQ(t->calls, std::vector<std::string>{});
  // A row nobody shares cannot hand out a menu that would outlive it.
  CTreeListBindingItem unshared(&manager, t, 0, 0);
  IContextMenu* none = nullptr;
  // Handing out the menu needs a shared pointer to the row itself, which an object on the stack
  // has no owner to provide, so boost throws.
  EXPECT_THROW(unshared.GetContextMenu(0, &none), boost::bad_weak_ptr);
}

}  // namespace
