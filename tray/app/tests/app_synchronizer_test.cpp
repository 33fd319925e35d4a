// The synchronizer and the sync task objects in the tray's own process, over a scripted sync
// manager whose tasks are plain values: the edge cases of each method as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/safearray.h"
#include "platform/registry/registry.h"
#include "platform/tests/com_test_support.h"
#include "platform/tests/private_environment.h"
#include "platform/windows.h"
#include "tray/app/synchronizer.h"
#include "tray/app/tests/scripted_sync_manager.h"

namespace {

using tray_test::task;

// Runs the synchronizer, the task objects and the binding array inside the test process over a
// scripted manager. Each test fills the manager's tasks, states and answers, makes a call, then
// compares the result with the calls the fakes recorded. The fakes are plain values and not heap
// objects, so every reference taken on them must be given back before they go out of scope, which
// many tests confirm by a reference count of zero. The synchronizer is made on first use and must
// be gone, with the module unlocked, before COM is closed.
class Synchronizer : public ComBalance {
 protected:
  void SetUp() override {
    qm_test::private_environment_root("tray-synchronizer");
    ComBalance::SetUp();
    // SUCCEEDED also accepts S_FALSE, the answer when COM is already initialized on the thread;
    // that too has to be paired with CoUninitialize.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  }
  void TearDown() override {
    // The order matters: the synchronizer lets go of its objects, the wait gives other holders
    // time to finish, and COM is closed only after that.
    synchronizer_.Release();
    EXPECT_TRUE(tray_test::await_module_unlocked());
    CoUninitialize();
    ComBalance::TearDown();
  }
  // Made on the first call and kept, so a test can prepare the manager beforehand and all its
  // calls reach one object. The returned pointer is borrowed; the fixture keeps the reference.
  ISynchronizer* synchronizer() {
    if (!synchronizer_) {
      ATL::CComObject<CSynchronizerImpl>* made = nullptr;
      EXPECT_EQ(ATL::CComObject<CSynchronizerImpl>::CreateInstance(&made), S_OK);
      synchronizer_ = made;
      made->SetSyncManager(&manager_);
    }
    return synchronizer_;
  }
  // Answers 0 when GetCount fails, with the failure already recorded by the EXPECT.
  static ULONG count_of(ISyncTasksArray* array) {
    ULONG count = 0;
    EXPECT_EQ(array->GetCount(&count), S_OK);
    return count;
  }
  static std::wstring id_at(ISyncTasksArray* array, ULONG index) {
    ATL::CComPtr<ISyncTask> item;
    if (FAILED(array->GetItemAt(index, &item))) return L"<none>";
    ATL::CComBSTR name;
    item->GetDetails(syncTaskDetails_name, &name);
    return name.m_str ? std::wstring(name.m_str) : L"";
  }

  // Members are destroyed in reverse order, so the module and the manager outlive the synchronizer
  // pointer that depends on them.
  CQuillmere_TrayModule module_;
  tray_test::sync_manager manager_;
  ATL::CComPtr<ISynchronizer> synchronizer_;
};

TEST_F(Synchronizer, TasksByPathCheckThePathAndTheManagersStateAndKeepTheManagersOrder) {
  task sync(L"1", syncManagerBindingType_sync), backup(L"2", syncManagerBindingType_backup), other(L"3", 0);
  // Two of the three tasks share a source and the odd one stands between them. The lookup below
  // uses another letter case and must still find exactly those two.
  sync.source = backup.source = L"C:\\Docs";
  other.source = L"C:\\Else";
  manager_.tasks = {&sync, &other, &backup};

  ATL::CComPtr<ISyncTasksArray> array;
  EXPECT_EQ(synchronizer()->GetSyncTasksByPath(nullptr, &array), E_INVALIDARG);
  ATL::CComBSTR empty(L""), docs(L"c:\\docs");
  // State 1 is the one that lets a lookup through; 0, 2 and 3 give E_UNEXPECTED. When reading the
  // state itself fails, that error is passed on, even with the state at 1.
  struct {
    int state;
    HRESULT state_answer;
    HRESULT expected;
  } const states[] = {{0, S_OK, E_UNEXPECTED}, {2, S_OK, E_UNEXPECTED}, {3, S_OK, E_UNEXPECTED}, {1, E_ACCESSDENIED, E_ACCESSDENIED}};
  for (const auto& row : states) {
    manager_.state = row.state;
    manager_.state_answer = row.state_answer;
    // The empty path would succeed in state 1, so these failures show that the state is checked
    // before the path is found to be empty.
    EXPECT_EQ(synchronizer()->GetSyncTasksByPath(empty, &array), row.expected) << "state " << row.state;
    EXPECT_EQ(array, nullptr);
  }
  manager_.state = 1;
  manager_.state_answer = S_OK;
  ASSERT_EQ(synchronizer()->GetSyncTasksByPath(empty, &array), S_OK);
  EXPECT_EQ(count_of(array), 0u) << "an empty path has no tasks";
  array.Release();

  ASSERT_EQ(synchronizer()->GetSyncTasksByPath(docs, &array), S_OK);
  ASSERT_EQ(count_of(array), 2u);
  EXPECT_EQ(id_at(array, 0), L"details 0");
  // A failure to fetch the tasks comes back unchanged, not as an empty array.
  manager_.bindings_answer = E_OUTOFMEMORY;
  ATL::CComPtr<ISyncTasksArray> failed;
  EXPECT_EQ(synchronizer()->GetSyncTasksByPath(docs, &failed), E_OUTOFMEMORY);
  // The array holds references to its tasks, so it must go before the counts are read. Zero then
  // also shows that the failed lookup kept nothing.
  array.Release();
  EXPECT_EQ(sync.refs(), 0u);
  EXPECT_EQ(backup.refs(), 0u);
}

TEST_F(Synchronizer, TheTaskArrayRefusesItsCountAsIndexAndRemovalShiftsTheRest) {
  task first(L"1", 0), second(L"2", 1), third(L"3", 4);
  for (task* t : {&first, &second, &third}) t->source = L"C:\\Docs";
  manager_.tasks = {&first, &second, &third};
  ATL::CComPtr<ISyncTasksArray> array;
  ATL::CComBSTR docs(L"C:\\Docs");
  ASSERT_EQ(synchronizer()->GetSyncTasksByPath(docs, &array), S_OK);
  ATL::CComPtr<ISyncTask> item;
  // With three tasks the valid indexes are 0 to 2. The refused call leaves the pointer empty, so
  // it can be used again below.
  EXPECT_EQ(array->GetItemAt(3, &item), E_INVALIDARG);
  EXPECT_EQ(array->GetItemAt(0, nullptr), E_POINTER);
  EXPECT_EQ(array->RemoveTask(3), E_FAIL);
  EXPECT_EQ(array->GetCount(nullptr), E_POINTER);

  // Two calls for one index give two objects over the same task.
  ATL::CComPtr<ISyncTask> again;
  ASSERT_EQ(array->GetItemAt(0, &item), S_OK);
  ASSERT_EQ(array->GetItemAt(0, &again), S_OK);
  EXPECT_NE(item.p, again.p);
  // Both are released before the pointers are reused and before the first task's reference count
  // is checked.
  item.Release();
  again.Release();

  // The manager is asked first and the element leaves the array only if it agrees, so the array
  // and the manager stay in step after a failure.
  manager_.remove_answer = E_ACCESSDENIED;
  EXPECT_EQ(array->RemoveTask(0), E_ACCESSDENIED);
  EXPECT_EQ(count_of(array), 3u) << "a failed removal keeps the element";
  manager_.remove_answer = S_OK;
  EXPECT_EQ(array->RemoveTask(0), S_OK);
  ASSERT_EQ(count_of(array), 2u);
  ASSERT_EQ(array->GetItemAt(0, &item), S_OK);
  // The tasks were made with kinds 0, 1 and 4, so the type alone tells which of them now stands at
  // index 0.
  tagSyncTaskType type{};
  ASSERT_EQ(item->GetType(&type), S_OK);
  EXPECT_EQ(type, syncTaskType_backup_to_qm) << "the former second task is now first";
  // The array is still alive here, so the count shows that the removal itself dropped the
  // reference and did not leave it to the array's end.
  EXPECT_EQ(first.refs(), 0u) << "the removed task is released";
  EXPECT_EQ(manager_.all_calls().back(), "RemoveBinding 1");
  item.Release();
  array.Release();
  EXPECT_EQ(second.refs(), 0u);
}

TEST_F(Synchronizer, ATasksTypeFollowsItsKindAndDirection) {
  // Each row is run in both directions, 0 towards the cloud and 1 towards the local side. Sync,
  // save as and backup from a media device give one type for both; reverse backup and unknown
  // numbers fall back to custom.
  struct {
    int kind;
    tagSyncTaskType to_cloud, to_local;
  } const rows[] = {
      {syncManagerBindingType_sync, syncTaskType_sync, syncTaskType_sync},
      {syncManagerBindingType_backup, syncTaskType_backup_to_qm, syncTaskType_backup_to_local},
      {syncManagerBindingType_save_as, syncTaskType_save_as, syncTaskType_save_as},
      {syncManagerBindingType_backup_from_mtp, syncTaskType_backup_to_qm, syncTaskType_backup_to_qm},
      {syncManagerBindingType_move, syncTaskType_move_to_qm, syncTaskType_move_to_local},
      {syncManagerBindingType_one_way_mirror, syncTaskType_one_way_mirror_to_qm, syncTaskType_one_way_mirror_to_local},
      {syncManagerBindingType_reverse_backup, syncTaskType_custom, syncTaskType_custom},
      // Kinds outside the enumeration, as a stored task or a peer may answer them.
      {7, syncTaskType_custom, syncTaskType_custom},
      {42, syncTaskType_custom, syncTaskType_custom},
      {-1, syncTaskType_custom, syncTaskType_custom},
      {0x7FFFFFFF, syncTaskType_custom, syncTaskType_custom},
  };
  for (const auto& row : rows) {
    for (int direction : {0, 1}) {
      // Declared before the smart pointer, so the task object is destroyed first and never
      // outlives the task it points to.
      task t(L"7", row.kind, direction);
      ATL::CComObject<CSyncTaskImpl>* made = nullptr;
      ASSERT_EQ(CSyncTaskImpl::Create(&made), S_OK);
      // Create gives an object without a reference. The smart pointer takes one before Initialize
      // is called, and frees the object at the end of the pass.
      ATL::CComPtr<ISyncTask> item(made);
      made->Initialize(&manager_, &t);
      const tagSyncTaskType expected = direction ? row.to_local : row.to_cloud;
      // Another value first, so that one left unstored shows.
      tagSyncTaskType type = expected == syncTaskType_custom ? syncTaskType_sync : syncTaskType_custom;
      EXPECT_EQ(item->GetType(&type), S_OK);
      EXPECT_EQ(type, expected) << "kind " << row.kind << " direction " << direction;
      EXPECT_EQ(item->GetType(nullptr), E_POINTER);
    }
  }
}

TEST_F(Synchronizer, LastResultsMapAndTemporaryStopsAreUnexpectedWithNothingStored) {
  // Within the enumeration's range of values (0 to 7) but none of its results: what a GetLastResult
  // that stores nothing leaves.
  constexpr int k_unset = 7;
  // The first and last columns use different numberings: 7 as a manager's result means finished
  // with errors and is mapped, while 7 as the mapped value means that nothing was stored. For
  // result 3 the call fails and the variable still holds 7.
  struct {
    int result;
    HRESULT hr;
    int mapped;
  } const rows[] = {
      {0, S_OK, syncTaskLastResult_not_performed},    {1, S_OK, syncTaskLastResult_succeeded},
      {2, S_OK, syncTaskLastResult_stopped},          {3, E_UNEXPECTED, k_unset},
      {4, S_OK, syncTaskLastResult_failed},           {5, S_OK, syncTaskLastResult_succeeded_with_warnings},
      {6, E_UNEXPECTED, k_unset},                     {7, S_OK, syncTaskLastResult_finished_with_errors},
      // Results outside the enumeration, as a stored task or a peer may answer them.
      {8, E_UNEXPECTED, k_unset},                     {-1, E_UNEXPECTED, k_unset},
      {0x7FFFFFFF, E_UNEXPECTED, k_unset},
  };
  for (const auto& row : rows) {
    task t(L"7", 0);
    t.last_result = row.result;
    ATL::CComObject<CSyncTaskImpl>* made = nullptr;
    ASSERT_EQ(CSyncTaskImpl::Create(&made), S_OK);
    ATL::CComPtr<ISyncTask> item(made);
    made->Initialize(&manager_, &t);
    // Seeded with a value that no successful row expects, so a success that forgot to store its
    // result would fail the comparison too.
    auto result = static_cast<tagSyncTaskLastResult>(k_unset);
    EXPECT_EQ(item->GetLastResult(&result), row.hr) << "result " << row.result;
    EXPECT_EQ(static_cast<int>(result), row.mapped) << "result " << row.result;
  }
}

TEST_F(Synchronizer, DetailsAreBstrsUpToElevenAndATaskObjectWithoutATaskRefusesItsEditor) {
  task t(L"7", 1);
  t.source = L"C:\\Docs";
  ATL::CComObject<CSyncTaskImpl>* made = nullptr;
  ASSERT_EQ(CSyncTaskImpl::Create(&made), S_OK);
  ATL::CComPtr<ISyncTask> item(made);
  made->Initialize(&manager_, &t);
  // 0 to 11 is the whole valid range, and every detail must give a real string, never a null one.
  for (int which = 0; which <= 11; ++which) {
    ATL::CComBSTR text;
    EXPECT_EQ(item->GetDetails(static_cast<tagSyncTaskDetails>(which), &text), S_OK) << which;
    EXPECT_NE(text.m_str, nullptr);
  }
  ATL::CComBSTR source;
  ASSERT_EQ(item->GetDetails(syncTaskDetails_source, &source), S_OK);
  EXPECT_EQ(std::wstring(source.m_str), L"C:\\Docs");
  // Starts as a non-null dummy, so the null found afterwards proves that the refused call cleared
  // the output. The dummy is never read or freed.
  BSTR none = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(item->GetDetails(static_cast<tagSyncTaskDetails>(12), &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(item->GetDetails(static_cast<tagSyncTaskDetails>(-1), &none), E_INVALIDARG);
  // An error from the task itself passes through unchanged, unlike a detail out of range, which is
  // E_INVALIDARG.
  t.details_answer = E_ACCESSDENIED;
  EXPECT_EQ(item->GetDetails(syncTaskDetails_name, &none), E_ACCESSDENIED);

  // Starts at -1, which is neither TRUE nor FALSE, so a call that stored nothing would show.
  LONG running = -1;
  t.running = TRUE;
  EXPECT_EQ(item->InProgress(&running), S_OK);
  EXPECT_EQ(running, TRUE);
  EXPECT_EQ(item->InProgress(nullptr), E_POINTER);

  ATL::CComPtr<IInterprocessDialog> editor;
  EXPECT_EQ(item->CreateEditDialog(&editor), S_OK);
  EXPECT_TRUE(editor);
  // Emptied so that the next call can write to it, and so that no reference held through the
  // editor remains when the task's count is checked.
  editor.Release();

  // Created but never given to Initialize, so it has no manager and no task; it must refuse an
  // editor instead of returning one with nothing to edit.
  ATL::CComObject<CSyncTaskImpl>* empty = nullptr;
  ASSERT_EQ(CSyncTaskImpl::Create(&empty), S_OK);
  ATL::CComPtr<ISyncTask> held(empty);
  EXPECT_EQ(held->CreateEditDialog(&editor), E_UNEXPECTED);
  EXPECT_EQ(editor, nullptr);
  // The other object never had this task, so releasing this one is enough to bring the count to
  // zero.
  item.Release();
  EXPECT_EQ(t.refs(), 0u);
}

TEST_F(Synchronizer, TheBindingArrayRefusesNullAndAnIndexPastItsEnd) {
  task t(L"1", 0);
  ATL::CComObject<CSyncManagerBindingArrayImpl>* made = nullptr;
  ASSERT_EQ(CSyncManagerBindingArrayImpl::Create(&made), S_OK);
  ATL::CComPtr<IComPtrArray> array(made);
  // The null is refused and not stored: after the next Add the count is 1, not 2.
  EXPECT_EQ(made->Add(nullptr), E_INVALIDARG);
  EXPECT_EQ(made->Add(static_cast<ISyncManagerBinding*>(&t)), S_OK);
  UINT count = 0;
  EXPECT_EQ(array->GetCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(array->GetCount(nullptr), E_POINTER);
  void* out = nullptr;
  // With one element, index 1 equals the count and fails with E_FAIL. A null output is E_POINTER
  // even for a valid index, and an interface the element lacks is E_NOINTERFACE.
  EXPECT_EQ(array->GetAt(1, win::iid_of<ISyncManagerBinding>(), &out), E_FAIL);
  EXPECT_EQ(array->GetAt(0, win::iid_of<ISyncManagerBinding>(), nullptr), E_POINTER);
  EXPECT_EQ(array->GetAt(0, win::iid_of<ISyncManagerBackupBinding>(), &out), E_NOINTERFACE) << "not a backup";
  ASSERT_EQ(array->GetAt(0, win::iid_of<ISyncManagerBinding>(), &out), S_OK);
  // GetAt hands out a counted reference through a raw pointer, so it has to be released by hand;
  // otherwise the final count would not reach zero.
  static_cast<ISyncManagerBinding*>(out)->Release();
  array.Release();
  EXPECT_EQ(t.refs(), 0u);
}

TEST_F(Synchronizer, AManualStartWaitsWhileTheManagerStartsAndShowsARunningTaskWithoutRestartingIt) {
  task idle(L"11", 0), running(L"12", 0);
  running.running = TRUE;
  manager_.tasks = {&idle, &running};
  // Starting for 2.5 s on a manual clock: asked at 0, 1, 2 and ready at 3.
  manager_.states = {2, 2, 2};
  std::vector<DWORD> slept;
  // The sleeper is shared by the whole class and this one refers to a local vector, so the
  // previous one is put back at the end of the test. Recording the times also lets the test run
  // without real pauses.
  auto previous = CSynchronizerImpl::SetSleeper([&](DWORD ms) { slept.push_back(ms); });
  ATL::CComBSTR idle_id(L"11"), running_id(L"12");
  EXPECT_EQ(synchronizer()->StartTaskManually(idle_id), S_OK);
  // Three answers of "starting" give three pauses of 1000 ms, and the fourth question finds the
  // manager ready.
  EXPECT_EQ(slept, (std::vector<DWORD>{1000, 1000, 1000}));
  EXPECT_EQ(idle.calls, (std::vector<std::string>{"StartSync"}));
  EXPECT_EQ(synchronizer()->StartTaskManually(running_id), S_OK);
  EXPECT_TRUE(running.calls.empty()) << "a running task is not started again";
  std::vector<std::string> shown;
  // The manager records its other calls too, so only those that begin with ShowBinding are kept.
  // Both the started task and the one already running must be shown, in the order of the requests.
  for (const auto& call : manager_.all_calls())
    if (call.rfind("ShowBinding", 0) == 0) shown.push_back(call);
  EXPECT_EQ(shown, (std::vector<std::string>{"ShowBinding 11", "ShowBinding 12"}));

  EXPECT_EQ(synchronizer()->StartTaskManually(nullptr), E_INVALIDARG);
  // One pause follows state 2, then state 3 ends the wait with an error: waiting goes on only
  // while the manager is starting.
  manager_.states = {2, 3};
  EXPECT_EQ(synchronizer()->StartTaskManually(idle_id), E_UNEXPECTED) << "stopping after the start";
  // An id that no task has is reported as not found, which differs from the invalid argument given
  // for a null id.
  ATL::CComBSTR unknown(L"99");
  EXPECT_EQ(synchronizer()->StartTaskManually(unknown), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  CSynchronizerImpl::SetSleeper(previous);
}

TEST_F(Synchronizer, AFileIsInProgressWhenARunningItemOfATaskWorksOnIt) {
  // Each task carries one running item. A file's full path is the task's source or destination,
  // then the item name if there is one, then the item's relative path: C:\Docs, Work and
  // a\report.txt make C:\Docs\Work\a\report.txt.
  task save_as(L"0", syncManagerBindingType_save_as), sync(L"1", 0), backup(L"2", 1);
  save_as.source = L"C:\\Temp\\sa";
  save_as.destination = L"Q:\\";
  save_as.items.push_back(std::make_unique<tray_test::item_task>(L"draft.docx"));
  sync.source = L"C:\\Docs";
  sync.destination = L"Q:\\Docs";
  sync.item_name = L"Work";
  sync.items.push_back(std::make_unique<tray_test::item_task>(L"a\\report.txt"));
  backup.source = L"D:\\Photos";
  backup.destination = L"Q:\\Photos";
  backup.items.push_back(std::make_unique<tray_test::item_task>(L"\\2024\\one.jpg"));
  // The Save As task is left out of the list, since the manager hands it over through a separate
  // member.
  manager_.tasks = {&sync, &backup};

  // The flag picks one side exclusively: FALSE looks at the listed tasks, TRUE at Save As alone.
  // S_FALSE means that nothing works on the file, whereas asking for Save As when there is none is
  // an error.
  struct {
    const wchar_t* path;
    LONG only_save_as;
    bool has_save_as;
    HRESULT expected;
  } const rows[] = {
      {L"C:\\Docs\\Work\\a\\report.txt", FALSE, true, S_OK},
      {L"q:\\docs\\work\\A\\REPORT.TXT", FALSE, true, S_OK},  // the destination side, without case
      {L"Q:\\Photos\\2024\\one.jpg", FALSE, true, S_OK},       // a relative path with its own separator
      {L"C:\\Docs\\a\\report.txt", FALSE, true, S_FALSE},      // the item name belongs in the path
      {L"Q:\\draft.docx", FALSE, true, S_FALSE},                // Save As is not among the tasks
      {L"Q:\\draft.docx", TRUE, true, S_OK},
      {L"C:\\Docs\\Work\\a\\report.txt", TRUE, true, S_FALSE},
      {L"Q:\\draft.docx", TRUE, false, HRESULT_FROM_WIN32(ERROR_NOT_FOUND)},
  };
  for (const auto& row : rows) {
    manager_.save_as = row.has_save_as ? &save_as : nullptr;
    ATL::CComBSTR path(row.path);
    EXPECT_EQ(synchronizer()->IsFileSyncInProgress(path, row.only_save_as), row.expected)
        << tray_test::narrow(row.path) << " " << row.only_save_as;
  }
  EXPECT_EQ(synchronizer()->IsFileSyncInProgress(nullptr, FALSE), E_INVALIDARG);
  // Without tasks the answer is "not in progress" and not an error.
  manager_.tasks.clear();
  ATL::CComBSTR path(L"C:\\x");
  EXPECT_EQ(synchronizer()->IsFileSyncInProgress(path, FALSE), S_FALSE) << "no tasks";
  for (task* t : {&save_as, &sync, &backup}) EXPECT_EQ(t->refs(), 0u);
}

TEST_F(Synchronizer, SyncInProgressReadsTheSummarysRunningCountAndSaveAsFlag) {
  LONG running = -1;
  EXPECT_EQ(synchronizer()->IsSyncInProgress(nullptr), E_POINTER);
  EXPECT_EQ(synchronizer()->IsSyncInProgress(&running), S_OK);
  EXPECT_EQ(running, FALSE);
  manager_.summary.bSaveAsInProgress = 1;
  EXPECT_EQ(synchronizer()->IsSyncInProgress(&running), S_OK);
  EXPECT_EQ(running, TRUE);
  // Cleared so that the Save As flag from the previous step cannot produce the TRUE expected for
  // the running count alone.
  manager_.summary = {};
  manager_.summary.uInProgress = 2;
  EXPECT_EQ(synchronizer()->IsSyncInProgress(&running), S_OK);
  EXPECT_EQ(running, TRUE);
}

TEST_F(Synchronizer, BlockingGoesToSaveAsOnlyOrToEveryTaskWithTheFirstFailure) {
  task save_as(L"0", syncManagerBindingType_save_as), first(L"1", 0), second(L"2", 1), third(L"3", 4);
  ATL::CComBSTR path(L"C:\\Docs\\a.txt");
  // With an empty list there is nothing that could fail, so both calls succeed; asking for a
  // missing Save As task is an error instead.
  EXPECT_EQ(synchronizer()->BlockFileForSync(path, 30, FALSE), S_OK) << "no tasks at all";
  EXPECT_EQ(synchronizer()->UnblockFileForSync(path, FALSE), S_OK);
  EXPECT_EQ(synchronizer()->BlockFileForSync(nullptr, 30, FALSE), E_INVALIDARG);
  EXPECT_EQ(synchronizer()->UnblockFileForSync(nullptr, TRUE), E_INVALIDARG);
  EXPECT_EQ(synchronizer()->BlockFileForSync(path, 30, TRUE), HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) << "no Save As";

  manager_.save_as = &save_as;
  manager_.tasks = {&first, &second, &third};
  EXPECT_EQ(synchronizer()->BlockFileForSync(path, 30, TRUE), S_OK);
  EXPECT_EQ(save_as.calls, (std::vector<std::string>{"BlockFile 30"}));
  EXPECT_TRUE(first.calls.empty());
  // The second of three tasks fails. The first has already been blocked and stays so, the second
  // has recorded its call, and the third is never reached.
  second.block_answer = E_ACCESSDENIED;
  EXPECT_EQ(synchronizer()->BlockFileForSync(path, 5, FALSE), E_ACCESSDENIED);
  EXPECT_EQ(first.calls, (std::vector<std::string>{"BlockFile 5"}));
  EXPECT_EQ(second.calls, (std::vector<std::string>{"BlockFile 5"}));
  EXPECT_TRUE(third.calls.empty()) << "the first failure ends the loop";
  second.block_answer = S_OK;
  EXPECT_EQ(synchronizer()->UnblockFileForSync(path, FALSE), S_OK);
  // Unblocking passes through all three tasks. This is the third one's only entry, because the
  // earlier blocking stopped before it.
  EXPECT_EQ(third.calls, (std::vector<std::string>{"UnblockFile"}));
}

// The AutoPlay walk over device backups, with and without the last used one met on the way.
TEST_F(Synchronizer, DeviceBackupCandidatesTakeTheHighestNumberUnlessTheLastUsedIsMetFirst) {
  const std::wstring device = L"\\\\?\\usb#vid_1234#serial\\{6ac27878}";
  task five(L"5", syncManagerBindingType_backup_from_mtp), nine(L"9", syncManagerBindingType_backup_from_mtp),
      sync(L"20", 0), elsewhere(L"30", syncManagerBindingType_backup_from_mtp);
  // A task of a kind outside the enumeration with a higher number is no candidate.
  task unknown(L"40", 42);
  // This id differs from the device in letter case and in its last part, yet AutoPlay below still
  // accepts it. The task numbered 30 shares the last part but has another device in front, and is
  // not chosen despite its higher number.
  five.device_id = L"\\\\?\\USB#VID_1234#SERIAL\\{other}";
  nine.device_id = L"\\\\?\\usb#vid_1234#serial\\{6ac27878}";
  elsewhere.device_id = L"\\\\?\\usb#vid_9999#x\\{6ac27878}";
  // The order is part of the test: 5 comes before 9 here, and the later list turns them round.
  manager_.tasks = {&five, &sync, &nine, &unknown, &elsewhere};

  // Creates and shows the dialog, waits for its end and returns the manager's last recorded call,
  // which names the AutoPlay flag and the chosen task. The owner window and the event are made and
  // closed on each call, so calls do not affect one another.
  auto chosen = [&](LONG autoplay, const std::wstring& id) {
    ATL::CComPtr<IInterprocessDialog> dialog;
    ATL::CComBSTR text(id.c_str());
    EXPECT_EQ(synchronizer()->CreateBackupFromMTPDialog(text, autoplay, &dialog), S_OK);
    if (!dialog) return std::string("<no dialog>");
    // Set before the dialog is shown, because nothing here would end a dialog that waits.
    manager_.script.wait = false;
    MSG queue;
    PeekMessageW(&queue, nullptr, 0, 0, PM_NOREMOVE);
    HWND owner = CreateWindowExW(0, L"Static", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    LONG_PTR event = 0;
    EXPECT_EQ(dialog->ShowDialog(reinterpret_cast<LONG_PTR>(owner), &event), S_OK);
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(event), 10000), WAIT_OBJECT_0);
    CloseHandle(reinterpret_cast<HANDLE>(event));
    DestroyWindow(owner);
    dialog.Release();
    const auto calls = manager_.record.all();
    return calls.empty() ? std::string() : calls.back();
  };
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Quillmere\\MTPBackup", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::string prefix = "DeviceShow null " + tray_test::narrow(device) + " ";
  // Tasks 20 and 40 are of the wrong kind and 30 is of another device, which leaves 5 and 9; the
  // higher number wins.
  EXPECT_EQ(chosen(TRUE, device), prefix + "1 9") << "no last used task: the highest number";
  const wchar_t five_id[] = L"5";
  // The size of the array includes its terminating null, which REG_SZ data is expected to carry.
  RegSetValueExW(key, L"LastBindingId", 0, REG_SZ, reinterpret_cast<const BYTE*>(five_id), sizeof(five_id));
  EXPECT_EQ(chosen(TRUE, device), prefix + "1 5") << "the last used one met first stops the walk";
  // Now 9 is met first, so the remembered 5 no longer beats it and does not end the walk in its
  // own favour.
  manager_.tasks = {&nine, &five, &sync};
  EXPECT_EQ(chosen(TRUE, device), prefix + "1 9") << "met after a higher number it is no candidate";
  EXPECT_EQ(chosen(FALSE, device), prefix + "0 9") << "without AutoPlay the same device, without case";
  // A device that no task belongs to still gets a dialog, with "none" in place of a task.
  EXPECT_EQ(chosen(FALSE, L"\\\\?\\usb#none"), "DeviceShow null \\\\?\\usb#none 0 none");
  // Removed so that the remembered task is gone when the test ends.
  RegDeleteValueW(key, L"LastBindingId");
  RegCloseKey(key);

  ATL::CComPtr<IInterprocessDialog> dialog;
  ATL::CComBSTR plain(L"usb#vid_1234");
  EXPECT_EQ(synchronizer()->CreateBackupFromMTPDialog(plain, TRUE, &dialog), E_INVALIDARG);
  EXPECT_EQ(synchronizer()->CreateBackupFromMTPDialog(nullptr, TRUE, &dialog), E_INVALIDARG);
  for (task* t : {&five, &nine, &sync, &unknown, &elsewhere}) EXPECT_EQ(t->refs(), 0u);
}

// A device arriving while the user is signed out signs in first: the sync manager is then still
// loading the user's tasks, and the backup dialog waits for them as a manual start does.
TEST_F(Synchronizer, ADeviceBackupAskedWhileTheManagerStartsWaitsForTheTasks) {
  const std::wstring device = L"\\\\?\\usb#vid_1234#serial\\{6ac27878}";
  task nine(L"9", syncManagerBindingType_backup_from_mtp);
  nine.device_id = device;
  manager_.tasks = {&nine};
  // Two answers of "starting", hence the two pauses of 1000 ms expected below; the dialog is made
  // only after them.
  manager_.states = {2, 2};
  std::vector<DWORD> slept;
  auto previous = CSynchronizerImpl::SetSleeper([&](DWORD ms) { slept.push_back(ms); });
  ATL::CComPtr<IInterprocessDialog> dialog;
  ATL::CComBSTR text(device.c_str());
  EXPECT_EQ(synchronizer()->CreateBackupFromMTPDialog(text, TRUE, &dialog), S_OK);
  EXPECT_TRUE(dialog);
  EXPECT_EQ(slept, (std::vector<DWORD>{1000, 1000}));
  // The dialog may hold the task, so it is released before the count is checked.
  dialog.Release();
  CSynchronizerImpl::SetSleeper(previous);
  EXPECT_EQ(nine.refs(), 0u);
}

TEST_F(Synchronizer, TheAddTaskDialogTakesAnArrayOfTextsOnlyReadFromItsLowerBound) {
  ATL::CComPtr<IInterprocessDialog> dialog;
  // The element type is checked, not just that there is an array: numbers are refused and no
  // dialog comes out.
  SAFEARRAY* numbers = SafeArrayCreateVector(VT_I4, 0, 2);
  EXPECT_EQ(synchronizer()->CreateAddTaskDialog(numbers, FALSE, syncTaskTypeSM_backup, &dialog), E_INVALIDARG);
  EXPECT_EQ(dialog, nullptr);
  SafeArrayDestroy(numbers);

  // The lower bound is 5, so the two elements have the indexes 5 and 6. Code that counted from 0
  // would read outside the array's bounds.
  SAFEARRAY* paths = SafeArrayCreateVector(VT_BSTR, 5, 2);
  LONG index = 5;
  ATL::CComBSTR a(L"C:\\a"), b(L"C:\\b");
  SafeArrayPutElement(paths, &index, a.m_str);
  index = 6;
  SafeArrayPutElement(paths, &index, b.m_str);
  // The flag is passed as 7 instead of TRUE, while the recorded Show has 1: any non-zero value
  // counts as set.
  ASSERT_EQ(synchronizer()->CreateAddTaskDialog(paths, 7, syncTaskTypeSM_move, &dialog), S_OK);
  // The caller's array is gone before the dialog is shown, so the paths recorded below must come
  // from the dialog's own copy.
  SafeArrayDestroy(paths);
  manager_.script.wait = false;
  MSG queue;
  PeekMessageW(&queue, nullptr, 0, 0, PM_NOREMOVE);
  HWND owner = CreateWindowExW(0, L"Static", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  LONG_PTR event = 0;
  ASSERT_EQ(dialog->ShowDialog(reinterpret_cast<LONG_PTR>(owner), &event), S_OK);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(event), 10000), WAIT_OBJECT_0);
  CloseHandle(reinterpret_cast<HANDLE>(event));
  DestroyWindow(owner);
  // The wizard is made first, takes the paths in the array's order and is shown last.
  EXPECT_EQ(manager_.record.all(), (std::vector<std::string>{"CreateNewBindingWizard", "AddPath C:\\a", "AddPath C:\\b",
                                                             "Show null 1 3"}));
}

}  // namespace
