// The sync task objects over the real sync manager: tasks of each kind made by its core for a
// user signed in at the emulator, seen through the synchronizer as another process sees them.
#include "syncmanager/api/manager/tests/sync_manager_test_support.h"

#include "syncmanager/api/binding/binding_object.h"
#include "tray/app/synchronizer.h"
#include "tray/app/tests/scripted_sync_manager.h"
#include "tray/app/tests/task_wizard_seam.h"
#include "tray/app/tray_module.h"

namespace {

// Checks the tray's task objects against a real sync manager instead of a scripted one. Set-up
// signs in, starts a manager, waits until it reports itself initialized and only then hands it to
// a synchronizer. The tests create tasks in the engine through the core, look them up again by
// source path through the synchronizer's COM interface, and compare what the array and task
// objects answer. Tear-down runs the other way: the synchronizer goes first, then the manager,
// then the sign-in.
class SyncTasksOverTheManager : public manager_test::signed_in {
 protected:
  void SetUp() override {
    signed_in::SetUp();
    ASSERT_EQ(CreateSyncManagerImpl(&manager_), S_OK);
    // Counted before Initialize, so that the wait needs one event more than there already were and
    // an earlier one cannot satisfy it.
    const int before = count("OnInitialized");
    ASSERT_EQ(manager_->Initialize(), S_OK);
    ASSERT_TRUE(callback.await("OnInitialized", before + 1));
    ATL::CComObject<CSynchronizerImpl>* made = nullptr;
    ASSERT_EQ(ATL::CComObject<CSynchronizerImpl>::CreateInstance(&made), S_OK);
    // CreateInstance leaves the reference count at zero. This assignment takes the first
    // reference, and the raw pointer stays usable for SetSyncManager because the member holds the
    // object.
    synchronizer_ = made;
    made->SetSyncManager(manager_);
  }
  void TearDown() override {
    synchronizer_.Release();
    manager_.Release();
    signed_in::TearDown();
  }
  // A task of the engine's type from `source` to `destination`.
  boost::shared_ptr<sync::binding> make(int type, const win::path& source, const win::path& destination) {
    // An EXPECT is used because ASSERT needs a void function. On failure the caller gets an empty
    // pointer and has to assert on it.
    boost::shared_ptr<sync::binding> task;
    EXPECT_EQ(core->CreateBinding(task, type), S_OK);
    if (!task) return task;
    // Just the source folder is made on disk; the destination is merely a path given to the task.
    utils::filesystem::create_directories(source);
    task->set_src_path(source);
    task->set_dst_path(destination);
    return task;
  }
  // Each call asks the synchronizer afresh, so a second call shows the manager's present tasks and
  // not an array fetched earlier. The result is null if the lookup failed.
  ATL::CComPtr<ISyncTasksArray> tasks_of(const win::path& path) {
    ATL::CComPtr<ISyncTasksArray> array;
    ATL::CComBSTR text(path.wstring().c_str());
    EXPECT_EQ(synchronizer_->GetSyncTasksByPath(text, &array), S_OK);
    return array;
  }

  // Declared first, so it is constructed before the two interface pointers and destroyed after
  // them.
  CQuillmere_TrayModule module_;
  ATL::CComPtr<ISyncManager> manager_;
  ATL::CComPtr<ISynchronizer> synchronizer_;
};

TEST_F(SyncTasksOverTheManager, EachKindAndDirectionGivesItsTaskType) {
  struct row {
    int engine_type;
    bool to_local;
    tagSyncTaskType expected;
  };
  // Synchronization has one type for both directions; each of the other three kinds has two.
  const row rows[] = {
      {sync::binding::synchronization, false, syncTaskType_sync},
      {sync::binding::synchronization, true, syncTaskType_sync},
      {sync::binding::backup, false, syncTaskType_backup_to_qm},
      {sync::binding::backup, true, syncTaskType_backup_to_local},
      {sync::binding::move, false, syncTaskType_move_to_qm},
      {sync::binding::move, true, syncTaskType_move_to_local},
      {sync::binding::one_way_mirror, false, syncTaskType_one_way_mirror_to_qm},
      {sync::binding::one_way_mirror, true, syncTaskType_one_way_mirror_to_local},
  };
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.engine_type) + (r.to_local ? " to local" : " to the cloud"));
    // The number gives each row its own folders, such as source3 and copy3 for the fourth, so a
    // lookup by source finds exactly one task although earlier rows' tasks still exist.
    const win::path source = settings_folder / win::path(L"source" + std::to_wstring(n));
    const win::path destination =
        r.to_local ? settings_folder / win::path(L"copy" + std::to_wstring(n)) : win::path(L"\\Cloud\\copy" + std::to_wstring(n));
    ++n;
    ASSERT_TRUE(make(r.engine_type, source, destination));
    auto array = tasks_of(source);
    ASSERT_TRUE(array);
    ULONG count = 0;
    ASSERT_EQ(array->GetCount(&count), S_OK);
    ASSERT_EQ(count, 1u);
    ATL::CComPtr<ISyncTask> task;
    ASSERT_EQ(array->GetItemAt(0, &task), S_OK);
    tagSyncTaskType type{};
    EXPECT_EQ(task->GetType(&type), S_OK);
    EXPECT_EQ(type, r.expected);
    tagSyncTaskLastResult result{};
    EXPECT_EQ(task->GetLastResult(&result), S_OK);
    EXPECT_EQ(result, syncTaskLastResult_not_performed) << "a task that never ran";
    ATL::CComBSTR text;
    EXPECT_EQ(task->GetDetails(syncTaskDetails_source, &text), S_OK);
    EXPECT_EQ(std::wstring(text.m_str), source.wstring());
    // 12 is the first value past the valid details, and is refused even though the object has a
    // task.
    BSTR none = nullptr;
    EXPECT_EQ(task->GetDetails(static_cast<tagSyncTaskDetails>(12), &none), E_INVALIDARG);
  }
}

TEST_F(SyncTasksOverTheManager, RemovingTheFirstTaskDeletesItAndShiftsTheRest) {
  const win::path source = settings_folder / win::path(L"shared");
  auto first = make(sync::binding::backup, source, win::path(L"\\Cloud\\first"));
  auto second = make(sync::binding::synchronization, source, win::path(L"\\Cloud\\second"));
  ASSERT_TRUE(first && second);
  auto array = tasks_of(source);
  ULONG count = 0;
  ASSERT_EQ(array->GetCount(&count), S_OK);
  ASSERT_EQ(count, 2u);
  ATL::CComPtr<ISyncTask> item;
  // With two tasks the valid indexes are 0 and 1. The count itself is refused by both methods, but
  // with different codes.
  EXPECT_EQ(array->GetItemAt(2, &item), E_INVALIDARG);
  EXPECT_EQ(array->RemoveTask(2), E_FAIL);
  // The destination at index 1 is read from the array itself, so the check after the removal does
  // not depend on the order in which the manager lists the two tasks.
  ATL::CComBSTR before;
  ASSERT_EQ(array->GetItemAt(1, &item), S_OK);
  ASSERT_EQ(item->GetDetails(syncTaskDetails_destination, &before), S_OK);
  // Emptied before it is filled again: writing through the address of a smart pointer that still
  // holds an object would lose that reference.
  item.Release();
  ASSERT_EQ(array->RemoveTask(0), S_OK);
  ASSERT_EQ(array->GetCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ATL::CComBSTR after;
  ASSERT_EQ(array->GetItemAt(0, &item), S_OK);
  ASSERT_EQ(item->GetDetails(syncTaskDetails_destination, &after), S_OK);
  EXPECT_EQ(std::wstring(after.m_str), std::wstring(before.m_str)) << "the former second task is first";
  // A new lookup is needed here, since the old array's count would shrink even if the removal had
  // stopped at the array.
  EXPECT_EQ(tasks_of(source)->GetCount(&count), S_OK);
  EXPECT_EQ(count, 1u) << "the sync manager no longer has the removed task";
}

// The sync manager shows the new-task wizard under a key made from its paths, not under the key the
// dialog object asked for it with: the object finds the wizard all the same.
TEST_F(SyncTasksOverTheManager, TheAddTaskWizardIsFoundUnderTheSyncManagersOwnKey) {
  tray_test::wizard_record record;
  // Both callbacks keep a reference to the local record, so they must be replaced before this
  // function returns.
  tray_test::InstallTaskWizard(
      [&record](const std::wstring& key) {
        return static_cast<std::intptr_t>(
            tray_test::run_scripted_dialog(key, tray_test::wizard_script{false, true, 1}, record));
      },
      [&record](unsigned count) { record.note("properties " + std::to_string(count)); });
  const win::path first = settings_folder / win::path(L"Docs"), second = settings_folder / win::path(L"Music");
  utils::filesystem::create_directories(first);
  utils::filesystem::create_directories(second);
  SAFEARRAY* paths = SafeArrayCreateVector(VT_BSTR, 0, 2);
  LONG index = 0;
  for (const win::path& path : {first, second}) {
    ATL::CComBSTR text(path.wstring().c_str());
    // SafeArrayPutElement stores its own copy of the string, so the BSTR may be freed at the end
    // of each pass.
    SafeArrayPutElement(paths, &index, text.m_str);
    ++index;
  }
  ATL::CComPtr<IInterprocessDialog> dialog;
  ASSERT_EQ(synchronizer_->CreateAddTaskDialog(paths, FALSE, syncTaskTypeSM_backup, &dialog), S_OK);
  // Destroyed before the dialog is shown: the dialog must have copied the paths, and the
  // "properties 2" note below shows that both arrived.
  SafeArrayDestroy(paths);
  MSG queue;
  // Peeking makes Windows create this thread's message queue before the thread owns a window.
  PeekMessageW(&queue, nullptr, 0, 0, PM_NOREMOVE);
  HWND owner = CreateWindowExW(0, L"Static", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  LONG_PTR event = 0;
  ASSERT_EQ(dialog->ShowDialog(reinterpret_cast<LONG_PTR>(owner), &event), S_OK);
  HWND window = record.await_window();
  ASSERT_NE(window, nullptr);
  LONG_PTR found = 0;
  EXPECT_EQ(dialog->GetDialogHWND(&found), S_OK);
  EXPECT_EQ(reinterpret_cast<HWND>(found), window);
  EXPECT_EQ(record.all(), (std::vector<std::string>{"properties 2"}));
  // The window handle is checked before this point, while the wizard is still up; the event is
  // awaited only afterwards.
  record.end();
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(event), 10000), WAIT_OBJECT_0);
  // The event handle belongs to the caller, which closes it.
  CloseHandle(reinterpret_cast<HANDLE>(event));
  int result = 0;
  EXPECT_EQ(dialog->GetDialogResult(&result), S_OK);
  EXPECT_EQ(result, 1);
  DestroyWindow(owner);
  dialog.Release();
  tray_test::InstallTaskWizard({}, {});
}

}  // namespace
