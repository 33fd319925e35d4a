// The sync manager window's commands over a scripted sync manager: the two toolbars and the rule
// that shows and enables their buttons for the checked tasks, the task commands on the checked
// rows with their error boxes, Enter, Esc and the double click, Edit, View log, Pause All and
// Remove with its question and progress dialog, New task and Restore files through a recording
// application object reached by the tray's ProgID.
#include <mutex>
#include <thread>

#include "platform/com/namespace_name.h"
#include "platform/com/safearray.h"
#include "platform/windows.h"
#include "testing/ui/menu_tray_driver.h"
#include "tray/app/tray_application.h"

#include "platform/com/shell_message_box.h"
#include "platform/shell/progress_dialog.h"
#include "tray/syncui/window/tests/sync_manager_window_fixture.h"

namespace {

using namespace sync_window_test;
using namespace sync_window;
namespace driver = qm_testing::ui;
using tray_test::task;

// What the recording application object saw, and how its add-task dialog ends (-1: not shown).
std::vector<std::wstring> g_log;
// Notes are written on the window's thread while a test may be polling from its own, so note and
// log_size both take this lock. Tests read g_log directly only once the command has returned or
// the last expected line has arrived.
std::mutex g_log_lock;
void note(std::wstring line) {
  std::lock_guard<std::mutex> guard(g_log_lock);
  g_log.push_back(std::move(line));
}
std::size_t log_size() {
  std::lock_guard<std::mutex> guard(g_log_lock);
  return g_log.size();
}
// 1 stands for a finished wizard and 2 for a cancelled one, after which no ShowSyncWindow is
// expected. A negative value makes ShowDialog itself fail.
int g_dialog_result = 1;
// Set once the window is open, so that ShowDialog can tell whether it was given this window as
// parent.
HWND g_window = nullptr;

// Only ShowSyncWindow is recorded. The other methods answer E_NOTIMPL, so a command that began to
// use one would get a failure.
class CRecordingUserInterface : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                public ATL::IDispatchImpl<IUserInterface> {
 public:
  BEGIN_COM_MAP(CRecordingUserInterface)
  COM_INTERFACE_ENTRY(IUserInterface)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(ShowAccountWindow)(tagAccountWindowPages) override { return E_NOTIMPL; }
  STDMETHOD(ShowSyncWindow)(tagSyncWindowSelect select) override {
    note(L"ShowSyncWindow " + std::to_wstring(select));
    return S_OK;
  }
  STDMETHOD(ShowSyncBinding)(ISyncManagerBinding*) override { return E_NOTIMPL; }
  STDMETHOD(ShowAboutDialog)() override { return E_NOTIMPL; }
  STDMETHOD(RunUpdate)(LONG_PTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(ShowFolder)(BSTR, tagUserInterfaceShowFolderMode, LONG) override { return E_NOTIMPL; }
  STDMETHOD(ShowTrayNotification)(BSTR, BSTR) override { return E_NOTIMPL; }
};

// The add-task wizard as the window sees it: ended as soon as it is shown, with the scripted result.
class CRecordingDialog : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                         public ATL::IDispatchImpl<IInterprocessDialog> {
 public:
  BEGIN_COM_MAP(CRecordingDialog)
  COM_INTERFACE_ENTRY(IInterprocessDialog)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(ShowDialog)(LONG_PTR parent, LONG_PTR* event) override {
    // Fails before anything is noted or an event is made, so the log then holds no ShowDialog
    // line.
    if (g_dialog_result < 0) return E_FAIL;
    // The event created below is auto-reset and already signalled, so the first wait on it returns
    // at once, as if the user had closed the wizard. The caller receives the handle.
    note(std::wstring(L"ShowDialog ") + (reinterpret_cast<HWND>(parent) == g_window ? L"over the window" : L"elsewhere"));
    *event = reinterpret_cast<LONG_PTR>(::CreateEventW(nullptr, FALSE, TRUE, nullptr));
    return S_OK;
  }
  STDMETHOD(GetDialogHWND)(LONG_PTR*) override { return E_NOTIMPL; }
  STDMETHOD(GetDialogResult)(int* result) override {
    *result = g_dialog_result;
    return S_OK;
  }
};

// Creates a T and returns it as the interface I, which is deduced from the out pointer.
// CreateInstance leaves the count at zero, so the reference taken by QueryInterface is the first
// and belongs to the caller.
template <class T, class I>
HRESULT make(I** out) {
  ATL::CComObject<T>* made = nullptr;
  const HRESULT hr = ATL::CComObject<T>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  return made->QueryInterface(win::iid_of<I>(), reinterpret_cast<void**>(out));
}

// Only CreateAddTaskDialog works. It writes its arguments as one line of text, so a test can
// compare the whole call at once.
class CRecordingSynchronizer : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                               public ATL::IDispatchImpl<ISynchronizer> {
 public:
  BEGIN_COM_MAP(CRecordingSynchronizer)
  COM_INTERFACE_ENTRY(ISynchronizer)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(GetSyncTasksByPath)(BSTR, ISyncTasksArray**) override { return E_NOTIMPL; }
  STDMETHOD(StartTaskManually)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(IsSyncTaskExist)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(IsSyncInProgress)(LONG*) override { return E_NOTIMPL; }
  STDMETHOD(RestoreFromBackup)(LONG_PTR, BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(IsFileSyncInProgress)(BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(CreateAddTaskDialog)(SAFEARRAY* paths, LONG skip, tagSyncTaskTypeSM type, IInterprocessDialog** dialog) override {
    std::wstring text = L"CreateAddTaskDialog";
    if (!paths) text += L" none";
    // These bounds make the loop below run zero times when there is no array. A null array reads
    // "none", while an empty one adds nothing.
    LONG low = 0, high = -1;
    if (paths) {
      SafeArrayGetLBound(paths, 1, &low);
      SafeArrayGetUBound(paths, 1, &high);
    }
    for (LONG i = low; i <= high; ++i) {
      BSTR path = nullptr;
      // SafeArrayGetElement hands out a copy of the string, which has to be freed after use.
      SafeArrayGetElement(paths, &i, &path);
      text += L" [" + std::wstring(path ? path : L"") + L"]";
      SysFreeString(path);
    }
    // The line ends with skip and type. A new task gives "CreateAddTaskDialog none 0 0"; a restore
    // gives the drive name in brackets, then 1 and the backup type.
    note(text + L" " + std::to_wstring(skip) + L" " + std::to_wstring(type));
    return make<CRecordingDialog>(dialog);
  }
  STDMETHOD(CreateBackupFromMTPDialog)(BSTR, LONG, IInterprocessDialog**) override { return E_NOTIMPL; }
  STDMETHOD(BlockFileForSync)(BSTR, UINT, LONG) override { return E_NOTIMPL; }
  STDMETHOD(UnblockFileForSync)(BSTR, LONG) override { return E_NOTIMPL; }
};

// Every request makes a new object, so what the objects record is kept in the globals and not in
// members.
class CRecordingApplication : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                              public ATL::IDispatchImpl<IQMTrayApplication> {
 public:
  BEGIN_COM_MAP(CRecordingApplication)
  COM_INTERFACE_ENTRY(IQMTrayApplication)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  STDMETHOD(GetSession)(ISession**) override { return E_NOTIMPL; }
  STDMETHOD(GetUserInterface)(IUserInterface** out) override { return make<CRecordingUserInterface>(out); }
  STDMETHOD(GetSynchronizer)(ISynchronizer** out) override { return make<CRecordingSynchronizer>(out); }
  STDMETHOD(SetFileAddedInSaveAs)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(CloseApp)(LONG) override { return E_NOTIMPL; }
};

class SyncManagerCommands : public SyncManagerWindow {
 protected:
  HWND left() { return dialog->toolbar_panel.left_toolbar.m_hWnd; }
  HWND right() { return dialog->toolbar_panel.right_toolbar.m_hWnd; }

  // Opens the window and moves the time on by 100 ms, the delay of the loading poll, so tasks have
  // to be added before this call to be in the first list.
  void load() {
    open();
    advance(100);
    ASSERT_FALSE(on_ui([&] { return dialog->IsLoading(); }));
  }
  // Checks exactly the named rows, then lets the toolbar follow.
  void check(const std::vector<std::wstring>& names) {
    on_ui([&] {
      // Clearing first makes the result independent of earlier checks. Names are compared with the
      // row's text, so a hidden task would need its star, and an unknown name checks nothing
      // without a failure.
      dialog->tree_list.SetAllChecked(FALSE);
      std::vector<CTreeListItemBase::Ptr> items;
      dialog->tree_list.GetItems(nullptr, items);
      for (const auto& item : items)
        for (const auto& name : names)
          if (std::wstring(item->GetText(0)) == name) dialog->tree_list.SetItemChecked(item, TRUE);
      // The update is called directly, so the buttons are current when check returns and no wait
      // is needed.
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
        // Hidden is asked first, because a hidden button may still count as enabled. With only an
        // idle task checked the result is "-+-+-++": Start, Pause, Edit and Remove.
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
    // TB_GETRECT takes the command number and gives client coordinates. The centre of the button
    // is clicked with the mouse, which on a drop-down button presses the main part and not the
    // arrow.
    RECT r{};
    on_ui([&] { return ::SendMessageW(toolbar, TB_GETRECT, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&r)); });
    driver::click_at(toolbar, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    driver::wait_idle(window);
  }
  // Calls the handler on the window's thread and waits for it, so the test sees the HRESULT, which
  // a WM_COMMAND message would not bring back.
  HRESULT command(int id) { return on_ui([&] { return dialog->OnCommandId(id); }); }
  POINT row_centre(int row) {
    // The left field carries the wanted part into LVM_GETITEMRECT and is then overwritten.
    RECT r{LVIR_BOUNDS, 0, 0, 0};
    on_ui([&] {
      return ::SendMessageW(dialog->tree_list.m_hWnd, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    });
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
};

TEST_F(SyncManagerCommands, TheToolbarsHoldTheirButtonsInOrder) {
  load();
  // Walks the buttons by position, then asks for each caption by its command number, so order,
  // numbers and texts are compared together.
  const auto buttons = [&](HWND toolbar) {
    return on_ui([&] {
      std::vector<std::pair<int, std::wstring>> out;
      const int count = static_cast<int>(::SendMessageW(toolbar, TB_BUTTONCOUNT, 0, 0));
      for (int i = 0; i < count; ++i) {
        TBBUTTON button{};
        ::SendMessageW(toolbar, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&button));
        wchar_t text[64] = {};
        TBBUTTONINFOW info{};
        // The toolbar refuses the structure if its size is not set.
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
  // The numbers are written out rather than named, so a changed constant fails here.
  EXPECT_EQ(buttons(left()), (list{{32786, L"New Task"}, {32792, L"Stop"}, {32791, L"Start"}, {32795, L"Start"},
                                   {32787, L"Pause"}, {32788, L"Resume"}, {32790, L"Edit"}, {32789, L"Remove"}}));
  // The spare button, 32894, carries the same caption as the hide button, but it is never shown.
  EXPECT_EQ(buttons(right()), (list{{32793, L"Show hidden tasks"}, {32794, L"Hide hidden tasks"}, {32894, L"Hide hidden tasks"}}));
  // The low word is the width and the high word the height: 110 by 16 here and 130 by 16 on the
  // right.
  EXPECT_EQ(on_ui([&] { return static_cast<DWORD>(::SendMessageW(left(), TB_GETBUTTONSIZE, 0, 0)); }), MAKELONG(110, 16));
  EXPECT_EQ(on_ui([&] { return static_cast<DWORD>(::SendMessageW(right(), TB_GETBUTTONSIZE, 0, 0)); }), MAKELONG(130, 16));
  EXPECT_TRUE(hidden(right(), ID_SPARE_DROPDOWN));
  EXPECT_FALSE(hidden(left(), ID_NEW_TASK));
}

TEST_F(SyncManagerCommands, TheTaskButtonsFollowTheCheckedTasks) {
  // A task can be paused in two ways: by this flag while it is idle, or by state 8 during a run.
  // The cases below expect different buttons for the two.
  add(L"1", L"Paused", syncManagerBindingType_sync)->paused = TRUE;
  add(L"2", L"Idle");
  add(L"3", L"Running", syncManagerBindingType_sync, 2);
  add(L"4", L"Uploading", syncManagerBindingType_sync, 3);
  add(L"5", L"Paused run", syncManagerBindingType_sync, 8);
  add(L"6", L"Backup", syncManagerBindingType_backup);
  add(L"7", L"Backup two", syncManagerBindingType_backup);
  // A backup that has not run yet; it keeps the Start drop-down from being offered in the cases
  // below.
  add(L"8", L"Backup new", syncManagerBindingType_backup)->last_result = syncManagerBindingResult_not_performed;
  add(L"9", L"Save As", syncManagerBindingType_save_as);
  load();
  on_ui([&] {
    dialog->SetHiddenTasksFilter(FALSE);
    return 0;
  });
  // The buttons follow the whole checked set. Two backups that have run give "--++-++", the Start
  // drop-down in place of Start, but replacing one with "Backup new" brings plain Start back. Stop
  // needs every checked task to be in a run: "Running" with "Uploading" shows it, "Running" with
  // "Idle" shows Start instead. Paused tasks alone show Resume with Stop or Start disabled.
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
    // Joined only to name the failing case in the message.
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
  // The click's effect is polled for, since the rows may change after the click has returned.
  ASSERT_TRUE(driver::wait_until([&] { return row_names().size() == 2; }));
  // Rows are ordered by name and not by when they were added, so the hidden task comes first,
  // marked with a star.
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
  // The same answer serves Pause and Resume, since both reach the task as a Pause call, with 1 or
  // 0. Together with the failing stop this gives three errors.
  archive->pause_answer = E_FAIL;
  archive->stop_answer = E_FAIL;
  archive->error.description = L"The task cannot pause now";
  load();
  check({L"Photos", L"Archive"});
  // One answer for each box that is expected below; Start succeeds and shows none.
  win::script_message_boxes({IDOK, IDOK, IDOK});
  click_button(left(), ID_START);
  // The call lists are filled on the window's thread, so they are read there while the test waits.
  ASSERT_TRUE(driver::wait_until([&] { return on_ui([&] { return photos->calls.size() + archive->calls.size() == 2; }); }));
  EXPECT_EQ(photos->calls, std::vector<std::string>{"StartSync"});
  EXPECT_EQ(archive->calls, std::vector<std::string>{"StartSync"});
  EXPECT_TRUE(music->calls.empty()) << "not checked";
  // Drops the StartSync entries, so the lists below hold only the next three commands.
  for (task* t : {photos, archive}) t->calls.clear();
  // The commands return S_OK although one task fails: the error goes to the user in a box and not
  // to the caller.
  EXPECT_EQ(command(ID_PAUSE), S_OK);
  EXPECT_EQ(command(ID_RESUME), S_OK);
  EXPECT_EQ(command(ID_STOP), S_OK);
  EXPECT_EQ(archive->calls, (std::vector<std::string>{"Pause 1", "Pause 0", "StopSync 0 1"}));
  // Archive stands before Photos in the list, so a loop that stopped at the first failure would
  // leave this list empty.
  EXPECT_EQ(photos->calls, (std::vector<std::string>{"Pause 1", "Pause 0", "StopSync 0 1"})) << "the loop goes on";
  const auto boxes = win::recorded_message_boxes();
  // One failing task times three commands; Photos adds none.
  ASSERT_EQ(boxes.size(), 3u);
  for (const auto& box : boxes) EXPECT_EQ(box.text, L"The task cannot pause now");
  // The progress pane's buttons and the details pane's link.
  EXPECT_EQ(command(ID_PAUSE_ALL), S_OK);
  EXPECT_EQ(command(ID_RESUME_ALL), S_OK);
  // View log goes by the focused row and not by the checks. The rows are Archive, Music, Photos,
  // so row 1 is task 3, which is unchecked.
  focus_row(1);
  EXPECT_EQ(command(ID_VIEW_LOG), S_OK);
  const auto calls = manager.all_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "PauseAll 1"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "PauseAll 0"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "OpenBindingLog 3"), 1) << "row 1 is Music";
}

TEST_F(SyncManagerCommands, EnterKeepsTheWindowAndEscDestroysIt) {
  load();
  // Enter reaches a dialog as IDOK, which must not close this window.
  EXPECT_EQ(command(IDOK), S_OK);
  EXPECT_TRUE(::IsWindow(window));
  ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
  // The cancel was posted, so the window goes at some later moment on its own thread; hence the
  // wait.
  EXPECT_TRUE(driver::wait_until([&] { return !::IsWindow(window); }));
}

TEST_F(SyncManagerCommands, EnterAndADoubleClickOnATaskWaitingForTheUserRunItsInteraction) {
  task* locked = add(L"1", L"Secure", syncManagerBindingType_sync, syncManagerBindingState_wait_for_user_interaction);
  load();
  const HWND list = on_ui([&] { return dialog->tree_list.m_hWnd; });
  // A real double click on the row, to cover the path from the mouse to the task.
  driver::double_click_at(list, row_centre(0));
  ASSERT_TRUE(driver::wait_until([&] { return on_ui([&] { return locked->calls.size() == 1; }); }));
  EXPECT_EQ(locked->calls, std::vector<std::string>{"DoUserInteraction"});
  // Enter acts on the focused row, so both the row and the list need the focus before the key is
  // pressed.
  focus_row(0);
  driver::focus(list);
  driver::press(list, VK_RETURN);
  ASSERT_TRUE(driver::wait_until([&] { return on_ui([&] { return locked->calls.size() == 2; }); }));
  EXPECT_EQ(locked->calls, (std::vector<std::string>{"DoUserInteraction", "DoUserInteraction"}));
  EXPECT_TRUE(::IsWindow(window));
  // The interaction replaces the edit wizard that would otherwise have left an entry in this
  // record.
  EXPECT_TRUE(manager.record.all().empty()) << "no wizard";
}

TEST_F(SyncManagerCommands, EditWithOnlyDeviceBackupsCheckedOpensNothing) {
  add(L"1", L"Phone", syncManagerBindingType_backup_from_mtp);
  add(L"2", L"Camera", syncManagerBindingType_backup_from_mtp);
  load();
  EXPECT_EQ(command(ID_EDIT), E_FAIL) << "nothing checked";
  check({L"Phone", L"Camera"});
  // Same answer as with nothing checked: device backups are not edited by this command, and with
  // no other task checked there is nothing left to open.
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
  // The first round answers No and must remove nothing.
  win::script_message_boxes({IDNO});
  const HWND list = on_ui([&] { return dialog->tree_list.m_hWnd; });
  driver::focus(list);
  driver::press(list, VK_DELETE);
  ASSERT_TRUE(driver::wait_until([&] { return win::recorded_message_boxes().size() == 1; }));
  // Lets the window finish its work before the count is checked again, so that a second box would
  // be noticed.
  driver::wait_idle(window);
  ASSERT_EQ(win::recorded_message_boxes().size(), 1u);
  EXPECT_EQ(win::recorded_message_boxes()[0].text, L"Are you sure you want to remove selected task(s)?");
  EXPECT_EQ(win::recorded_message_boxes()[0].style, static_cast<UINT>(MB_YESNO | MB_ICONEXCLAMATION));
  EXPECT_EQ(win::recorded_message_boxes()[0].owner, window);
  // Keeps only the calls that begin with RemoveBinding; rfind with position 0 tests just the start
  // of the text.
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
  // Static because the replacement window procedure below is a lambda without captures, the only
  // kind that converts to a function pointer, and it can reach no locals.
  static WNDPROC bar_proc = nullptr;
  // A static keeps its contents when the test is repeated in the same process.
  positions.clear();
  std::wstring title;
  bool owner_disabled = false;
  int painted = 0;
  // Runs inside the removal of a task, while the progress dialog is up, so everything that can be
  // seen only at that moment is collected here and checked after the command has returned.
  manager.on_remove = [&] {
    const HWND progress = driver::wait_for_window(L"#32770", L"Removing sync tasks...");
    ASSERT_NE(progress, nullptr);
    title = driver::text(progress);
    owner_disabled = !::IsWindowEnabled(window);
    const HWND bar = driver::child(progress, IDC_PROGRESS_BAR);
    // Reads the position before the procedure is replaced, so the first entry is the bar's state
    // before any task is done.
    positions.push_back(static_cast<WPARAM>(::SendMessageW(bar, PBM_GETPOS, 0, 0)));
    // From here on every PBM_SETPOS is noted and then passed on to the old procedure, so the bar
    // still works as usual.
    bar_proc = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
        bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
          if (message == PBM_SETPOS) positions.push_back(wParam);
          return ::CallWindowProcW(bar_proc, hwnd, message, wParam, lParam);
        })));
    ::SendMessageW(progress, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    // The window still paints while the worker runs.
    ::InvalidateRect(window, nullptr, TRUE);
    // The update area empties only when the window's own thread handles the paint, which proves
    // that it still serves messages during the removal.
    painted = driver::wait_until([&] { return !::GetUpdateRect(window, nullptr, FALSE); }) ? 1 : 0;
  };
  win::script_message_boxes({IDYES});
  // Returns when the removal is over, so the locals filled by the callback can be read from here
  // on.
  EXPECT_EQ(command(ID_REMOVE), S_OK);
  // The callback refers to this test's locals, so it is taken off before they go.
  manager.on_remove = nullptr;
  // The cancel takes effect between tasks: the removal under way is completed, and Music and
  // Photos are not touched.
  EXPECT_EQ(removals(), std::vector<std::string>{"RemoveBinding 1"}) << "the first in the list's order, then the cancel";
  EXPECT_EQ(title, L"Removing sync tasks...");
  EXPECT_TRUE(owner_disabled) << "modal over the window";
  EXPECT_EQ(painted, 1);
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.front(), 0u) << "0 of 3 before the first";
  // The positions fit a full scale of 10000: one of three tasks gives 10000 / 3 = 3333 in whole
  // numbers.
  EXPECT_EQ(positions.back(), 3333u) << "1 of 3 after it";
  EXPECT_TRUE(::IsWindowEnabled(window)) << "the progress dialog is stopped";
}

}  // namespace

namespace {

// The recording application is the window thread's class for the tray's ProgID.
class SyncManagerAddTask : public SyncManagerCommands {
 protected:
  // The order matters: the base fixture comes first, the ProgID is written next, and the class is
  // registered once load has opened the window, since that is done on the window's thread.
  void SetUp() override {
    SyncManagerCommands::SetUp();
    g_log.clear();
    g_dialog_result = 1;
    // Keys under the user's Software\\Classes are part of what COM sees as HKEY_CLASSES_ROOT, so
    // this is enough to lead from the ProgID to the class.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\Quillmere_Tray.Application\\CLSID", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    wchar_t clsid[40] = {};
    StringFromGUID2(CLSID_QMTrayApplication, clsid, 40);
    // The size is in bytes and includes the ending null: 38 characters of CLSID text plus one make
    // 39, or 78 bytes.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid),
                   static_cast<DWORD>((std::wcslen(clsid) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    load();
    g_window = window;
    // An in-process class object belongs to the apartment that registers it, so the registration
    // has to run on the thread whose commands will ask for it.
    on_ui([&] {
      factory_ = new ATL::CComObjectNoLock<ATL::CComClassFactory>();
      factory_->SetCreator(&ATL::CComCreator<ATL::CComObject<CRecordingApplication>>::CreateInstance);
      // The factory starts with a count of zero; this reference is the fixture's own and is given
      // back in TearDown.
      factory_->AddRef();
      return CoRegisterClassObject(CLSID_QMTrayApplication, factory_->GetUnknown(), CLSCTX_INPROC_SERVER,
                                   REGCLS_MULTIPLEUSE, &cookie_);
    });
  }
  void TearDown() override {
    // The class is revoked on the thread that registered it and before the factory is released,
    // and all of it before the base fixture is taken down. The check covers a SetUp that failed
    // before there was a window thread.
    if (ui)
      on_ui([&] {
        CoRevokeClassObject(cookie_);
        factory_->Release();
        return 0;
      });
    SyncManagerCommands::TearDown();
  }
  ATL::CComObjectNoLock<ATL::CComClassFactory>* factory_ = nullptr;
  // Identifies the registration, and is needed to revoke it.
  DWORD cookie_ = 0;
};

TEST_F(SyncManagerAddTask, NewTaskCancelledChangesNothingAndFinishedSelectsTheLastAdded) {
  // Three endings in turn: cancelled, finished, and a wizard that fails to show. The toolbar
  // button and the menu item are both used, and log the same call.
  g_dialog_result = 2;
  EXPECT_EQ(command(ID_NEW_TASK), S_OK);
  EXPECT_EQ(g_log, (std::vector<std::wstring>{L"CreateAddTaskDialog none 0 0", L"ShowDialog over the window"}));
  // The window is disabled under the wizard, so this checks that a cancel also gives it back to
  // the user.
  EXPECT_TRUE(::IsWindowEnabled(window)) << "enabled again";
  g_log.clear();
  g_dialog_result = 1;
  EXPECT_EQ(command(ID_MENU_NEW_TASK), S_OK);
  EXPECT_EQ(g_log, (std::vector<std::wstring>{L"CreateAddTaskDialog none 0 0", L"ShowDialog over the window",
                                              L"ShowSyncWindow 3"}));
  g_log.clear();
  g_dialog_result = -1;
  EXPECT_EQ(command(ID_NEW_TASK), S_OK);
  EXPECT_EQ(g_log, (std::vector<std::wstring>{L"CreateAddTaskDialog none 0 0", L"ShowSyncWindow 3"}))
      << "a wizard that cannot be shown still opens the window";
}

TEST_F(SyncManagerAddTask, RestoreFilesPassesTheDriveNameSkipsTheTypeAndAsksForABackup) {
  EXPECT_EQ(command(ID_MENU_RESTORE_FILES), S_OK);
  // A single path, the drive's display name, is passed where a new task passes none.
  EXPECT_EQ(g_log, (std::vector<std::wstring>{L"CreateAddTaskDialog [" + GetNamespaceDisplayName() + L"] 1 " +
                                                  std::to_wstring(syncTaskTypeSM_backup),
                                              L"ShowDialog over the window", L"ShowSyncWindow 3"}));
}

TEST_F(SyncManagerAddTask, TheDropDownArrowsOpenTheirMenus) {
  // The New Task arrow opens menu 643; its "Restore files" item runs the restore.
  RECT r{};
  on_ui([&] { return ::SendMessageW(left(), TB_GETRECT, ID_NEW_TASK, reinterpret_cast<LPARAM>(&r)); });
  // Three pixels from the right edge falls on the arrow part; the centre, as used by click_button,
  // would start the command itself.
  driver::click_at(left(), POINT{r.right - 3, (r.top + r.bottom) / 2});
  ASSERT_TRUE(driver::choose_menu_item(ID_MENU_RESTORE_FILES));
  // Watched without the window's thread: a task handed to it could be taken by the wizard's loop.
  ASSERT_TRUE(driver::wait_until([&] { return log_size() == 3; }));
  // The third line is the last one written, so the log can be read here without the lock. The
  // bracket shows that a path was passed, which sets the restore apart from a new task.
  EXPECT_EQ(g_log.front().rfind(L"CreateAddTaskDialog [", 0), 0u);
}

}  // namespace
