// Binding objects over real tasks: the host's values mapped from the engine's, IsEqual, progress,
// the last error through IErrorInfo, the save-as task's methods, dates, the Explorer display
// through a recording progress dialog and the restore of a backup through a scripted dialog.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/namespace_name.h"
#include "platform/tests/scoped_time_zone.h"
#include "shellutils/progress_dialog.h"
#include "platform/tests/ui_test_support.h"
#include "testing/ui/driver.h"
#include "syncmanager/api/binding/binding_object.h"
#include "syncmanager/api/binding/binding_ui_services.h"
#include "syncmanager/api/task_object.h"
#include "syncmanager/engine/tests/engine_test_support.h"
#include "syncmanager/logger/binding_log.h"
#include "syncmanager/logger/tests/run_logger_support.h"

namespace {

using namespace engine_test;

// The second GUID of this path is the text of k_cloud_class below. The display tests register a
// handler under the class and expect the opened folder to begin with this path, so the two
// constants must change together.
constexpr wchar_t k_cloud_root[] = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{5FA947B5-650A-4374-8A9A-5EFA4F126834}";
constexpr CLSID k_cloud_class = win::guid_from_text("5FA947B5-650A-4374-8A9A-5EFA4F126834");

// Waits (at most 10 s) until the condition holds.
bool eventually(const std::function<bool()>& condition) {
  // The steady clock keeps the deadline free of changes to the system time. The condition is
  // tested before the deadline, so one that already holds returns without a sleep.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The factory hands over its single reference, which the smart pointer takes through its address
// and passes on to the caller. The check does not end the test, so a failed creation gives the
// caller a null pointer.
ATL::CComPtr<ISyncManagerBinding> object_of(const boost::shared_ptr<sync::binding>& task) {
  ATL::CComPtr<ISyncManagerBinding> object;
  EXPECT_EQ(::CreateBindingObject(task, &object), S_OK);
  return object;
}

// Takes over the task memory: the text is copied first and then freed, and freeing null does
// nothing. Null reads as <null>, so it can't pass for an empty text. Callers store the HRESULT in
// a statement of its own before calling, because the order in which arguments are evaluated is
// unspecified and the pointer might otherwise be read before the call fills it.
std::wstring text_of(HRESULT hr, LPWSTR text) {
  EXPECT_EQ(hr, S_OK);
  std::wstring copy = text ? text : L"<null>";
  CoTaskMemFree(text);
  return copy;
}

// Asks the object itself for IErrorInfo and not the thread's error slot, since the binding object
// keeps the text of its last error. A null BSTR counts as an empty text, and the BSTR goes back
// through SysFreeString, not CoTaskMemFree.
std::wstring description_of(ISyncManagerBinding* object) {
  ATL::CComQIPtr<IErrorInfo> info(object);
  EXPECT_TRUE(info);
  BSTR text = nullptr;
  EXPECT_EQ(info->GetDescription(&text), S_OK);
  std::wstring copy = text ? text : L"";
  SysFreeString(text);
  return copy;
}

// An item task of a running sync with the figures the progress record adds up.
class moving_task : public sync::task {
 public:
  // The figures are independent of each other: progress is given, not worked out from the bytes.
  // With 100 bytes done the total reads 200, yet progress may be 50, 100 or even 200, which lets a
  // test check the sum of the percentages alone.
  moving_task(int operation, std::int64_t done, std::int64_t speed, std::int64_t average, int progress)
      : operation_(operation), done_(done), speed_(speed), average_(average), progress_(progress) {}
  win::path get_relative_path() override { return win::path(L"a.txt"); }
  int get_operation() override { return operation_; }
  int get_status() override { return 1; }
  std::string get_status_text() override { return {}; }
  // Only kind 0 carries the figure. The other kinds answer -1, so a caller that asks for the wrong
  // kind shows up as a wrong sum.
  int get_progress(int kind) override { return kind == 0 ? progress_ : -1; }
  std::int64_t get_done_bytes() override { return done_; }
  std::int64_t get_speed(bool average) override { return average ? average_ : speed_; }
  std::int64_t get_total_bytes() override { return done_ * 2; }
  std::int64_t get_time_spent() override { return 0; }
  void cancel() override {}
  void set_paused(bool) override {}

 private:
  int operation_;
  std::int64_t done_, speed_, average_;
  int progress_;
};

class binding_objects : public engine_fixture {
 protected:
  void SetUp() override {
    engine_fixture::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so it has to be looked
    // for here before the set-up builds on a fixture that isn't ready.
    if (HasFatalFailure()) return;
    // Paths that begin with this name are the cloud side, as in Cloud\Backup in the display tests.
    // The source set before is kept so that TearDown can put it back for the tests that follow.
    previous_root_name_ = sync::set_root_name_source([] { return std::string("Cloud"); });
    // The tests reach this folder as S:\data\Docs, both as a local destination and as the local
    // item that Explorer opens.
    make_folder("data/Docs");
  }
  void TearDown() override {
    sync::set_root_name_source(previous_root_name_);
    engine_fixture::TearDown();
    // ATL counts a module lock for each living CComObject, so zero proves that no test leaked a
    // reference. It is waited for because a folder display thread may hold the last one for a
    // moment. Objects kept in fixture members must be released before this runs: members outlive
    // TearDown, and the wait would run its 10 seconds and fail.
    EXPECT_TRUE(eventually([] { return ATL::_pAtlModule->GetLockCount() == 0; })) << "an object is still alive";
  }
  // Reaches the setters that write a task's recorded results directly, without a run. The cast is
  // unchecked, so the task passed in must really be a binding_base.
  sync::binding_base& base(const boost::shared_ptr<sync::binding>& task) {
    return *boost::static_pointer_cast<sync::binding_base>(task);
  }

 private:
  sync::root_name_source previous_root_name_;
};

// One task and one object serve the whole table: each row changes the engine side, and the object,
// made before the loop, must show the new value on its next call. That also shows that the object
// reads the task afresh and keeps no copy.
TEST_F(binding_objects, HostValuesMapFromTheEngineAndUnmappedValuesLeaveTheCallersOwn) {
  auto task = task_in_service(sync::binding::backup);
  auto object = object_of(task);
  // An engine value without a counterpart still answers S_OK and leaves the out value alone, so
  // only a preset can tell it from a mapped one. The preset has to differ from the values the
  // mapped rows expect.
  constexpr int untouched = 99;
  enum aspect { type, mode, state, result, reason };
  struct row {
    const char* what;
    aspect read;
    std::function<void()> setup;
    int expected;
    int in_progress = -1;  // for states: whether InProgress answers TRUE
  };
  // The inner lambda copies s, because the parameter of the outer one is gone by the time the row
  // runs. Setting running matters as much as the state itself: the idle row has the run state
  // "running" but no run, and reads as idle.
  const auto run_state = [&](int s) {
    return [this, s] {
      running = true;
      runs.set_run_state(s);
    };
  };
  const auto result_of = [&](int r) { return [this, task, r] { base(task).set_last_sync_result(r); }; };
  const auto reason_of = [&](int r) { return [this, task, r] { base(task).set_last_stop_sync_reason(r); }; };
  // The loop does not reset the mode, so the rows after "mode permanent" run with mode 2. The
  // states 10 and 11 trade places between engine and host, and the results 3 and 6 fold into 2 and
  // 4, so neither enumeration can simply be cast to the other.
  const row rows[] = {
      {"type backup", type, [] {}, syncManagerBindingType_backup},
      {"mode manual", mode, [&] { task->set_mode(0); }, syncManagerBindingMode_manual},
      {"mode permanent", mode, [&] { task->set_mode(2); }, syncManagerBindingMode_permanent},
      {"idle and enabled", state, [] {}, syncManagerBindingState_idle, 0},
      {"starting", state, run_state(sync::binding_worker::state_starting), syncManagerBindingState_starting, 1},
      {"running", state, run_state(sync::binding_worker::state_running), syncManagerBindingState_in_progress, 1},
      {"stopping", state, run_state(sync::binding_worker::state_stopping), syncManagerBindingState_stopping, 1},
      {"stopping to resume", state, run_state(sync::binding_worker::state_stopping_to_resume),
       syncManagerBindingState_stopping, 1},
      {"paused", state, run_state(sync::binding_worker::state_paused), syncManagerBindingState_paused, 0},
      {"asking the user", state, run_state(sync::binding_worker::state_waiting_for_user),
       syncManagerBindingState_wait_for_user_interaction, 0},
      {"engine 10 is reported as 11", state, run_state(sync::binding_worker::state_stop_requested),
       syncManagerBindingState_stopping_delayed, 0},
      {"engine 11 is reported as 10", state, run_state(sync::binding_worker::state_waiting_for_connection),
       syncManagerBindingState_wait_for_connection, 0},
      {"maintenance", state, run_state(sync::binding_worker::state_waiting_for_maintenance),
       syncManagerBindingState_wait_server_on_maintenance, 0},
      {"too many connections", state, run_state(sync::binding_worker::state_waiting_for_connections),
       syncManagerBindingState_wait_too_many_connections, 0},
      {"folder busy", state, run_state(sync::binding_worker::state_waiting_for_folder),
       syncManagerBindingState_wait_folder_or_file_busy, 0},
      {"result 0", result, result_of(0), syncManagerBindingResult_not_performed},
      {"result 1", result, result_of(1), syncManagerBindingResult_succeeded},
      {"result 2", result, result_of(2), syncManagerBindingResult_stopped},
      {"result 3 is reported as 2", result, result_of(3), syncManagerBindingResult_stopped},
      {"result 4", result, result_of(4), syncManagerBindingResult_failed},
      {"result 5", result, result_of(5), syncManagerBindingResult_succeeded_with_warnings},
      {"result 6 is reported as 4", result, result_of(6), syncManagerBindingResult_failed},
      {"result 7", result, result_of(7), syncManagerBindingResult_finished_with_errors},
      {"result 9 is not mapped", result, result_of(9), untouched},
      {"reason 0", reason, reason_of(0), syncManagerBindingStopReason_unknown},
      {"reason 1", reason, reason_of(1), syncManagerBindingStopReason_manually},
      {"reason 3", reason, reason_of(3), SyncManagerBindingStopReason_logout},
      {"reason 4", reason, reason_of(4), SyncManagerBindingStopReason_reboot},
      {"reason 7 is not mapped", reason, reason_of(7), untouched},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Every row starts with no run and a successful last result, and its setup then changes what
    // it needs. Without this a state row would leave its run behind for the result rows.
    running = false;
    runs.set_run_state(sync::binding_worker::state_running);
    base(task).set_last_sync_result(1);
    r.setup();
    // An int stands in for the enumerations so that it can hold the preset 99. The casts below
    // rely on those enumerations being as wide as an int.
    int value = untouched;
    switch (r.read) {
      case type:
        EXPECT_EQ(object->GetType(reinterpret_cast<tagSyncManagerBindingType*>(&value)), S_OK);
        break;
      case mode:
        EXPECT_EQ(object->GetMode(reinterpret_cast<tagSyncManagerBindingMode*>(&value)), S_OK);
        break;
      case state:
        EXPECT_EQ(object->GetState(reinterpret_cast<tagSyncManagerBindingState*>(&value)), S_OK);
        break;
      case result:
        EXPECT_EQ(object->GetLastResult(reinterpret_cast<tagSyncManagerBindingResult*>(&value)), S_OK);
        break;
      case reason:
        EXPECT_EQ(object->GetStopReason(reinterpret_cast<tagSyncManagerBindingStopReason*>(&value)), S_OK);
        break;
    }
    EXPECT_EQ(value, r.expected);
    if (r.in_progress >= 0) {
      // The preset 7 is neither TRUE nor FALSE, so a call that writes nothing fails the
      // comparison. The rows that expect 1 are starting, running and the two kinds of stopping;
      // paused and waiting tasks are not in progress.
      BOOL busy = 7;
      EXPECT_EQ(object->InProgress(&busy), S_OK);
      EXPECT_EQ(busy, r.in_progress);
    }
  }
  running = false;

  struct type_row {
    int engine;
    int host;
  } types[] = {{sync::binding::save_as, syncManagerBindingType_save_as},
               {sync::binding::synchronization, syncManagerBindingType_sync},
               {sync::binding::media_backup, syncManagerBindingType_backup_from_mtp},
               {sync::binding::move, syncManagerBindingType_move},
               {sync::binding::one_way_mirror, syncManagerBindingType_one_way_mirror}};
  // Each type needs a task of its own, and the temporary object lives until the end of the full
  // expression, long enough for the call. Backup is covered by the table above, and the type of a
  // running restore by the restore test further down.
  for (const auto& t : types) {
    int value = untouched;
    EXPECT_EQ(object_of(create(t.engine))->GetType(reinterpret_cast<tagSyncManagerBindingType*>(&value)), S_OK);
    EXPECT_EQ(value, t.host) << t.engine;
  }
  EXPECT_EQ(object->GetType(nullptr), E_POINTER);
}

TEST_F(binding_objects, ScheduledModesFollowTheFirstSchedule) {
  // Type 0 gives very often, 1 hourly and 2 daily. The row {1, 0} answers hourly, which shows that
  // the first schedule decides and the second is not looked at. Type 3 and a task without
  // schedules leave the preset 99.
  struct row {
    std::vector<int> schedule_types;
    int expected;
  } rows[] = {{{0}, syncManagerBindingMode_very_often}, {{1, 0}, syncManagerBindingMode_hourly},
              {{2}, syncManagerBindingMode_daily},      {{3}, 99},
              {{}, 99}};
  for (const auto& r : rows) {
    auto task = boost::make_shared<run_logger_test::fake_binding>();
    // Mode 1 is the scheduled mode, the one in which the schedules are asked. The fake task is
    // used because its schedules take any type number, such as the unmapped 3.
    task->mode = 1;
    for (int type : r.schedule_types) {
      auto schedule = boost::make_shared<run_logger_test::fake_schedule>();
      schedule->type = type;
      task->schedules.push_back(schedule);
    }
    int value = 99;
    EXPECT_EQ(object_of(task)->GetMode(reinterpret_cast<tagSyncManagerBindingMode*>(&value)), S_OK);
    EXPECT_EQ(value, r.expected) << r.schedule_types.size();
  }
}

TEST_F(binding_objects, RealSchedulesAndFiltersGiveModeAndTexts) {
  // The dates are formatted in local time, so the zone is fixed to make the expected texts hold on
  // any machine.
  qm_test::scoped_time_zone zone("Europe/Berlin");
  auto task = task_in_service(sync::binding::backup);
  task->set_mode(1);
  auto object = object_of(task);
  // Failure is folded into the text together with its code, so one comparison checks both the
  // result and the string. S_FALSE counts as a failure here, as only S_OK comes with a text to
  // compare.
  const auto details = [&](tagSyncManagerBindingDetails kind) {
    LPWSTR text = nullptr;
    const HRESULT hr = object->GetDetails(kind, &text);
    return hr == S_OK ? text_of(hr, text) : L"<failed " + std::to_wstring(hr) + L">";
  };
  // A scheduled task without a schedule is treated differently by the two calls: GetMode succeeds
  // and leaves the value alone, while the schedule text is refused with E_INVALIDARG.
  int mode = 99;
  ASSERT_EQ(object->GetMode(reinterpret_cast<tagSyncManagerBindingMode*>(&mode)), S_OK);
  EXPECT_EQ(mode, 99) << "no schedule yet";
  EXPECT_EQ(details(syncManagerBindingDetails_schedule), L"<failed " + std::to_wstring(E_INVALIDARG) + L">");

  auto schedule = task->create_schedule();
  schedule->set_type(2);
  // Bit n of the mask stands for day n of the start times, so 2, 4 and 32 are the days 1, 2 and 5:
  // Monday, Tuesday and Friday. Start times are seconds after midnight: 9 * 3600 is 9:00 AM, and
  // only day 5 gets 6:00 PM. The text groups days that share a time, hence "Mo, Tu at 9:00 AM".
  // The times of the unselected days must not appear.
  schedule->set_daily_week_mask(2 | 4 | 32);
  for (int day = 0; day < 7; ++day) schedule->set_daily_start_time(day, day == 5 ? 18 * 3600 : 9 * 3600);
  schedule->set_daily_stop_week_mask(0);
  ASSERT_EQ(object->GetMode(reinterpret_cast<tagSyncManagerBindingMode*>(&mode)), S_OK);
  EXPECT_EQ(mode, syncManagerBindingMode_daily);
  EXPECT_EQ(details(syncManagerBindingDetails_schedule), L"Daily (Mo, Tu at 9:00 AM, Fr at 6:00 PM)");
  // The value is midnight UTC on 1 July 2024. Berlin is two hours ahead in summer, so the text
  // reads 2:00 AM. The stop time lies 3600 seconds later and stays set for the check of the hourly
  // schedule below.
  runs.next_start = 1719792000;
  runs.next_stop = 1719795600;
  EXPECT_EQ(details(syncManagerBindingDetails_next_start), L"7/1/2024 2:00:00 AM");

  // The same schedule object is changed in place, and the next calls must follow it. The idle
  // delay is in seconds: 600 reads as 10 minutes. A stop time is still supplied, so the refusal of
  // next_stop comes from the schedule's type and not from a lack of data.
  schedule->set_type(1);
  schedule->set_on_idle_flag(true);
  schedule->set_on_idle_delay(600);
  ASSERT_EQ(object->GetMode(reinterpret_cast<tagSyncManagerBindingMode*>(&mode)), S_OK);
  EXPECT_EQ(mode, syncManagerBindingMode_hourly);
  EXPECT_EQ(details(syncManagerBindingDetails_schedule), L"Hourly when the computer has been idle for 10 minutes");
  EXPECT_EQ(details(syncManagerBindingDetails_next_stop), L"<failed " + std::to_wstring(E_FAIL) + L">")
      << "only a daily schedule stops";

  // The text speaks of the task's filters together, so whatever filters the task already has would
  // add to the expected words. They go first, and the text then depends on the four added below.
  for (const auto& existing : task->get_filters()) task->remove_filter(existing);
  const auto add_filter = [&](int type, bool allow) {
    auto filter = task->create_filter();
    filter->set_type(type);
    filter->set_allow(allow);
    filter->set_enabled(true);
  };
  // Allowed filters make up the main part of the text, and refused ones go into the brackets after
  // "Except". Both groups are joined with "and".
  add_filter(sync::filter::documents, true);
  add_filter(sync::filter::images, true);
  add_filter(sync::filter::hidden, false);
  add_filter(sync::filter::temp, false);
  EXPECT_EQ(details(syncManagerBindingDetails_filters), L"Documents and images (Except hidden and temporary)");
}

TEST_F(binding_objects, ObjectsOfOneTaskAreEqualAndForeignObjectsAreRefused) {
  auto task = create(sync::binding::synchronization);
  auto first = object_of(task);
  auto second = object_of(task);
  // The reload gives a second engine task with the same id, so equality here can't come from
  // comparing task pointers.
  auto reloaded = object_of(reload(rid_of(task)));
  auto other = object_of(create(sync::binding::synchronization));
  EXPECT_NE(first.p, second.p) << "one object per request";

  BOOL equal = 7;
  EXPECT_EQ(first->IsEqual(second, &equal), S_OK);
  EXPECT_EQ(equal, TRUE);
  EXPECT_EQ(first->IsEqual(reloaded, &equal), S_OK);
  EXPECT_EQ(equal, TRUE) << "another object of the same task id";
  EXPECT_EQ(first->IsEqual(other, &equal), S_OK);
  EXPECT_EQ(equal, FALSE);

  // CreateInstance gives an object with a count of zero, and the smart pointer below takes the
  // first reference and so owns its lifetime. The object implements the host's interface but is
  // not one of the binding objects, so no engine task can be had from it.
  ATL::CComObject<run_logger_test::fake_binding_object>* foreign = nullptr;
  ASSERT_EQ(ATL::CComObject<run_logger_test::fake_binding_object>::CreateInstance(&foreign), S_OK);
  ATL::CComPtr<ISyncManagerBinding> held(foreign);
  // The preset is TRUE so that the FALSE seen after the refused call must have been written by it.
  // A null out pointer answers E_INVALIDARG in IsEqual, unlike the getters, which answer
  // E_POINTER.
  equal = TRUE;
  EXPECT_EQ(first->IsEqual(held, &equal), E_INVALIDARG);
  EXPECT_EQ(equal, FALSE);
  EXPECT_EQ(first->IsEqual(nullptr, &equal), E_INVALIDARG);
  EXPECT_EQ(first->IsEqual(second, nullptr), E_INVALIDARG);
}

TEST_F(binding_objects, FactoryPicksTheClassByType) {
  struct row {
    int type;
    const IID* extra;
  } rows[] = {{sync::binding::save_as, &win::iid_of<ISyncManagerSaveAsBinding>()},
              {sync::binding::synchronization, nullptr},
              {sync::binding::backup, &win::iid_of<ISyncManagerBackupBinding>()},
              {sync::binding::media_backup, &win::iid_of<ISyncManagerBackupFromMTPBinding>()},
              {sync::binding::move, nullptr},
              {sync::binding::one_way_mirror, nullptr}};
  const IID* extras[] = {&win::iid_of<ISyncManagerSaveAsBinding>(), &win::iid_of<ISyncManagerBackupBinding>(),
                         &win::iid_of<ISyncManagerBackupFromMTPBinding>()};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.type);
    auto object = object_of(create(r.type));
    // The comparison with r.extra is one of addresses, not of GUID values. It works because both
    // tables take the address of what iid_of returns for an interface, which must therefore be the
    // same object each time.
    for (const IID* iid : extras) {
      // Declared inside the loop so that each query gets an empty pointer: taking the address of a
      // filled one would lose or assert on the reference it holds.
      ATL::CComPtr<IUnknown> answer;
      EXPECT_EQ(object->QueryInterface(*iid, reinterpret_cast<void**>(&answer)), iid == r.extra ? S_OK : E_NOINTERFACE);
    }
    ATL::CComQIPtr<IErrorInfo> info(object);
    EXPECT_TRUE(info);
    // COM requires that a query for IUnknown gives the same pointer from whichever interface it
    // starts. The derived classes inherit from several interfaces and chain their maps to the base
    // class, so this is checked for every type in the table.
    ATL::CComPtr<IUnknown> a, b;
    object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    info->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    EXPECT_EQ(a.p, b.p) << "one identity";
  }
  // A pointer value that is never followed: it only shows that the factory clears the out pointer
  // before it refuses the empty task.
  ISyncManagerBinding* none = reinterpret_cast<ISyncManagerBinding*>(1);
  EXPECT_EQ(::CreateBindingObject({}, &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(::CreateBindingObject(create(sync::binding::move), nullptr), E_POINTER);
}

TEST_F(binding_objects, AnIdleTaskShowsOnlyItsLastBytesExchangedWhenTheDestinationIsLocal) {
  auto task = task_in_service(sync::binding::backup);
  // Two different figures make a swap visible. Bytes written to the destination count as uploaded
  // while the destination is not local, so 1000 must appear as the upload and 20 as the download.
  base(task).set_last_sync_transferred_bytes_dst(1000);
  base(task).set_last_sync_transferred_bytes_src(20);
  auto object = object_of(task);

  SYNC_MANAGER_BINDING_PROGRESS_INFO info{};
  // Overwrites the zeros from the initialiser on purpose. A field that GetProgressInfo does not
  // write keeps the pattern and fails the checks for 0 below.
  std::memset(&info, 0xAB, sizeof info);
  ASSERT_EQ(object->GetProgressInfo(&info), S_OK);
  tagSyncManagerBindingDirection direction = syncManagerBindingDirection_from_quillmere;
  ASSERT_EQ(object->GetDirection(&direction), S_OK);
  EXPECT_EQ(direction, syncManagerBindingDirection_to_quillmere) << "no destination is no local one";
  EXPECT_EQ(info.uLastSyncUploadedBytes, 1000u);
  EXPECT_EQ(info.uLastSyncDownloadedBytes, 20u);
  for (ULONGLONG field : {info.uCreatedItemsDst, info.uCreatedItemsSrc, info.uRemovedItemsDst, info.uRemovedItemsSrc,
                          info.uSkippedTasks, info.uFailedTasks, info.uCurrentUploadSpeed, info.uCurrentDownloadSpeed,
                          info.uAverageUploadSpeed, info.uAverageDownloadSpeed}) {
    EXPECT_EQ(field, 0u);
  }
  EXPECT_EQ(info.uProgress, 0u);

  // A local destination turns the direction round. Bytes written to it are now downloads, so the
  // same two stored figures change places: 20 up and 1000 down. The object is the same as before,
  // so the direction is worked out on each call.
  task->set_dst_path(win::path(L"S:\\data\\Docs"));
  ASSERT_EQ(object->GetDirection(&direction), S_OK);
  EXPECT_EQ(direction, syncManagerBindingDirection_from_quillmere);
  ASSERT_EQ(object->GetProgressInfo(&info), S_OK);
  EXPECT_EQ(info.uLastSyncUploadedBytes, 20u) << "the source is the cloud side now";
  EXPECT_EQ(info.uLastSyncDownloadedBytes, 1000u);
  EXPECT_EQ(object->GetProgressInfo(nullptr), E_POINTER);
}

TEST_F(binding_objects, ARunningTaskAddsItsItemTasksAndBlock) {
  auto task = task_in_service(sync::binding::backup);
  // Clears the stored destination bytes, so the upload sum further down consists of the block and
  // the item tasks alone: 500 + 100 + 50 = 650.
  base(task).set_last_sync_transferred_bytes_dst(0);
  // The block holds 64-bit integers, but its second entry is read as a double. The bits are
  // therefore copied with memcpy; a plain conversion would store the integer 4, whose bits make a
  // tiny fraction and not 4.0.
  const double weight = 4.0;
  std::int64_t raw = 0;
  std::memcpy(&raw, &weight, sizeof raw);
  // In order: progress, weight, bytes to the destination and to the source, then items created at
  // the destination and source, items removed at the destination and source, skipped and failed
  // tasks. The values from 2 to 7 all differ, so two swapped counters can't go unnoticed.
  runs.block = {30, raw, 500, 70, 2, 3, 4, 5, 6, 7};
  // The two uploads give the speeds 10 + 5 and the averages 8 + 4, and the one download gives 3
  // and 2. Folder creation moves no bytes but still adds its 200 to the progress: 50 + 100 + 50 +
  // 200 = 400.
  runs.items = {boost::make_shared<moving_task>(sync::copy_file_to_destination, 100, 10, 8, 50),
                boost::make_shared<moving_task>(sync::move_file_to_destination, 50, 5, 4, 100),
                boost::make_shared<moving_task>(sync::copy_file_to_source, 7, 3, 2, 50),
                boost::make_shared<moving_task>(sync::create_folder_at_destination, 0, 0, 0, 200)};
  auto object = object_of(task);
  ASSERT_EQ(object->StartSync(), S_OK);
  // StartSync may return before the run is under way. The figures below are those of a running
  // task, so they are read only once the worker has recorded its start.
  ASSERT_TRUE(worker_calls.await("start_run"));

  SYNC_MANAGER_BINDING_PROGRESS_INFO info{};
  ASSERT_EQ(object->GetProgressInfo(&info), S_OK);
  EXPECT_EQ(info.uProgress, 30u + 100u) << "the block's 30, and (400 / 100) x (100 / 4) from the item tasks";
  EXPECT_EQ(info.uLastSyncUploadedBytes, 500u + 100u + 50u);
  // The stored source bytes are read from the task, because only the destination figure was
  // cleared above.
  EXPECT_EQ(info.uLastSyncDownloadedBytes, 70u + 7u + static_cast<ULONGLONG>(task->get_last_sync_transferred_bytes_src()));
  EXPECT_EQ(info.uCreatedItemsDst, 2u);
  EXPECT_EQ(info.uCreatedItemsSrc, 3u);
  EXPECT_EQ(info.uRemovedItemsDst, 4u);
  EXPECT_EQ(info.uRemovedItemsSrc, 5u);
  EXPECT_EQ(info.uSkippedTasks, 6u);
  EXPECT_EQ(info.uFailedTasks, 7u);
  EXPECT_EQ(info.uCurrentUploadSpeed, 15u);
  EXPECT_EQ(info.uAverageUploadSpeed, 12u);
  EXPECT_EQ(info.uCurrentDownloadSpeed, 3u);
  EXPECT_EQ(info.uAverageDownloadSpeed, 2u);

  ATL::CComPtr<IComPtrArray> items;
  ASSERT_EQ(object->GetTasks(&items), S_OK);
  UINT count = 0;
  ASSERT_EQ(items->GetCount(&count), S_OK);
  EXPECT_EQ(count, 4u);
  // The array hands out its elements by interface, so the items of the engine have been wrapped as
  // host tasks. The first one stands for the copy to the destination given first in runs.items.
  ATL::CComPtr<ISyncManagerTask> first;
  ASSERT_EQ(items->GetAt(0, win::iid_of<ISyncManagerTask>(), reinterpret_cast<void**>(&first)), S_OK);
  int action = 0;
  ASSERT_EQ(first->GetAction(&action), S_OK);
  EXPECT_EQ(action, 2) << "a copy into the cloud destination is an upload";

  BOOL busy = FALSE;
  ASSERT_EQ(object->InProgress(&busy), S_OK);
  EXPECT_EQ(busy, TRUE);
  runs.finish_runs();
}

TEST_F(binding_objects, StopReasonsOutsideTheEnumerationStopAsUnknown) {
  auto task = task_in_service(sync::binding::synchronization);
  auto object = object_of(task);
  // Drops the calls recorded while the task was made, so the comparison below sees the two stops
  // alone.
  worker_calls.take();
  // Reason 7 is turned into 0 and does not fail the call. The delayed flag arrives as soft=1 and
  // logout as reason 3, while no_wait is 1 both times, so a host is not kept waiting for the run
  // to end.
  EXPECT_EQ(object->StopSync(FALSE, static_cast<tagSyncManagerStopReason>(7)), S_OK);
  EXPECT_EQ(object->StopSync(TRUE, syncManagerStopReason_logout), S_OK);
  EXPECT_EQ(worker_calls.take(), (std::vector<std::string>{"stop_run no_wait=1 alternate=0 soft=0 reason=0",
                                                            "stop_run no_wait=1 alternate=0 soft=1 reason=3"}));
}

TEST_F(binding_objects, TheLastEngineErrorIsTheDescriptionUntilTheNextCall) {
  auto task = task_in_service(sync::binding::synchronization);
  auto object = object_of(task);
  // The engine refuses to change the hidden flag during a run and throws. That gives a real
  // exception whose text has to reach the host as wide characters.
  running = true;
  EXPECT_EQ(object->SetHidden(TRUE), E_FAIL);
  EXPECT_EQ(description_of(object), L"Synchronization is in progress");
  ATL::CComQIPtr<IErrorInfo> info(object);
  GUID guid{};
  EXPECT_EQ(info->GetGUID(&guid), S_OK);
  EXPECT_EQ(guid, win::iid_of<ISyncManagerBinding>());
  EXPECT_EQ(info->GetSource(nullptr), E_NOTIMPL);
  running = false;
  // The preset is the opposite of the expected answer. This call matters for a second reason: it
  // succeeds, and with that it must wipe the text left by the failed SetHidden.
  BOOL hidden = TRUE;
  EXPECT_EQ(object->IsHidden(&hidden), S_OK);
  EXPECT_EQ(hidden, FALSE);
  EXPECT_EQ(description_of(object), L"") << "a call that succeeds clears it";
  EXPECT_EQ(object->SetHidden(TRUE), S_OK);
  EXPECT_EQ(object->IsHidden(&hidden), S_OK);
  EXPECT_EQ(hidden, TRUE);
}

TEST_F(binding_objects, TheSaveAsTaskIsAlwaysHiddenAndBlocksFiles) {
  auto task = task_in_service(sync::binding::save_as);
  auto object = object_of(task);
  BOOL hidden = FALSE;
  ASSERT_EQ(object->IsHidden(&hidden), S_OK);
  EXPECT_EQ(hidden, TRUE) << "even though the task's flag is " << task->get_hidden();
  EXPECT_EQ(object->IsHidden(nullptr), E_POINTER);

  // Both interfaces declare BlockFile and UnblockFile, and the object has a slot for each.
  // Blocking through one and unblocking through the other shows that they act on the same task.
  ATL::CComQIPtr<ISyncManagerSaveAsBinding> save_as(object);
  ASSERT_TRUE(save_as);
  BOOL blocked = TRUE;
  ASSERT_EQ(save_as->IsFileBlocked(L"S:\\data\\a.txt", &blocked), S_OK);
  EXPECT_EQ(blocked, FALSE);
  ASSERT_EQ(save_as->BlockFile(L"S:\\data\\a.txt", 0), S_OK);
  ASSERT_EQ(save_as->IsFileBlocked(L"S:\\data\\a.txt", &blocked), S_OK);
  EXPECT_EQ(blocked, TRUE);
  ASSERT_EQ(object->UnblockFile(L"S:\\data\\a.txt"), S_OK) << "both interfaces' slots";
  ASSERT_EQ(save_as->IsFileBlocked(L"S:\\data\\a.txt", &blocked), S_OK);
  EXPECT_EQ(blocked, FALSE);
  EXPECT_EQ(save_as->UnblockFile(nullptr), E_POINTER);
  EXPECT_EQ(save_as->IsFileBlocked(L"S:\\data\\a.txt", nullptr), E_POINTER);
  EXPECT_EQ(save_as->IsFileBlocked(nullptr, &blocked), E_POINTER);
  EXPECT_EQ(object->BlockFile(nullptr, 5), E_POINTER) << "a null path never reaches the task";
}

TEST_F(binding_objects, TheLastStartShowsOnlyOnceARunStarted) {
  qm_test::scoped_time_zone zone("Europe/Berlin");
  auto task = task_in_service(sync::binding::backup);
  auto object = object_of(task);
  const auto last_start = [&](HRESULT& hr) {
    LPWSTR text = nullptr;
    hr = object->GetDetails(syncManagerBindingDetails_last_start, &text);
    std::wstring copy = text ? text : L"<none>";
    CoTaskMemFree(text);
    return copy;
  };
  HRESULT hr = S_OK;
  // Result 0 means that no run was performed. The refusal is E_FAIL with an empty description,
  // which is how a host tells "no date" from an engine error.
  base(task).set_last_sync_result(0);
  EXPECT_EQ(last_start(hr), L"<none>");
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(description_of(object), L"") << "no date is no error";

  // A start time alone is not enough: it is shown only if a run is going on or the last result is
  // not 0. The value is 22:13:20 UTC on 14 November 2023, which is 11:13:20 PM in Berlin, one hour
  // ahead in winter.
  base(task).set_last_sync_time(1700000000);
  EXPECT_EQ(last_start(hr), L"<none>") << "never finished and not running";
  running = true;
  EXPECT_EQ(last_start(hr), L"11/14/2023 11:13:20 PM") << "its first run is under way";
  EXPECT_EQ(hr, S_OK);
  running = false;
  base(task).set_last_sync_result(1);
  EXPECT_EQ(last_start(hr), L"11/14/2023 11:13:20 PM");
}

TEST_F(binding_objects, NextStartAndStopFollowTheFirstSchedule) {
  qm_test::scoped_time_zone zone("Europe/Berlin");
  // Always offers both times, so a missing date in a row is due to the mode, the schedule or the
  // last result and not to the task having none.
  class scheduled_task : public run_logger_test::fake_binding {
   public:
    std::int64_t get_next_occurence_time() override { return 1719792000; }
    std::int64_t get_next_stop_time() override { return 1719795600; }
    int get_sync_state() override { return 1; }
  };
  // A daily schedule (type 2) gives both times, and an hourly one (1) gives no stop. Type 0 gives
  // a next start only after last result 6, not after 1. Without a schedule, or in mode 0, there is
  // no date even though the task would supply one.
  struct row {
    int mode;
    int schedule_type;  // -1: none
    int last_result;
    int kind;
    const wchar_t* text;  // null: E_FAIL
  } rows[] = {
      {1, 2, 1, syncManagerBindingDetails_next_start, L"7/1/2024 2:00:00 AM"},
      {1, 2, 1, syncManagerBindingDetails_next_stop, L"7/1/2024 3:00:00 AM"},
      {1, 1, 1, syncManagerBindingDetails_next_stop, nullptr},
      {1, 0, 1, syncManagerBindingDetails_next_start, nullptr},
      {1, 0, 6, syncManagerBindingDetails_next_start, L"7/1/2024 2:00:00 AM"},
      {1, -1, 1, syncManagerBindingDetails_next_start, nullptr},
      {0, 2, 1, syncManagerBindingDetails_next_start, nullptr},
  };
  for (const auto& r : rows) {
    // Packs the row into one number for the failure message: kind * 100 + type * 10 + result. It
    // serves only to find the row.
    SCOPED_TRACE(r.kind * 100 + r.schedule_type * 10 + r.last_result);
    auto task = boost::make_shared<scheduled_task>();
    task->mode = r.mode;
    task->last_result = r.last_result;
    if (r.schedule_type >= 0) {
      auto schedule = boost::make_shared<run_logger_test::fake_schedule>();
      schedule->type = r.schedule_type;
      task->schedules = {schedule};
    }
    LPWSTR text = nullptr;
    const HRESULT hr = object_of(task)->GetDetails(static_cast<tagSyncManagerBindingDetails>(r.kind), &text);
    if (r.text) {
      EXPECT_EQ(text_of(hr, text), r.text);
    } else {
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_EQ(text, nullptr);
    }
  }
}

TEST_F(binding_objects, TheLogBrowserGetsTheTasksLogId) {
  auto task = create(sync::binding::backup);
  auto object = object_of(task);
  ATL::CComPtr<ISyncManagerBindingLog> log;
  ASSERT_EQ(object->GetLog(&log), S_OK);
  ASSERT_TRUE(log);
  // The log id is not read through the host's interface but from the implementing class, hence the
  // cast to it. The assertion guards the use of the pointer below.
  auto* browser = dynamic_cast<CSyncManagerBindingLogImpl*>(log.p);
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->GetLogId(), task->get_last_sync_log_id());
  EXPECT_EQ(object->GetLog(nullptr), E_POINTER);
}

// A progress dialog that records what it is told; its release closes it.
struct dialog_log {
  // Guards the calls and the closed flag, which the display's thread writes and the test's thread
  // reads. The tests read the calls without the lock, but only after the dialog has closed and
  // nothing more is recorded.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::wstring> calls;
  // Never set back, so one log can wait for one display. A second display in the same test would
  // find the flag already set and not wait.
  bool closed = false;

  void add(std::wstring call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  bool await_closed() {
    std::unique_lock lock(mutex);
    // The predicate is checked before waiting, so a dialog that closed before the test got here is
    // not missed. The answer is false if it is still open after 10 seconds.
    return changed.wait_for(lock, std::chrono::seconds(10), [this] { return closed; });
  }
};

class recording_dialog : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IShellUtilsSimpleProgressDialog {
 public:
  BEGIN_COM_MAP(recording_dialog)
  COM_INTERFACE_ENTRY(IShellUtilsSimpleProgressDialog)
  END_COM_MAP()

  dialog_log* log = nullptr;

  // Runs when the last reference goes, which is what ends the dialog here, as Stop records
  // nothing. The log is used without a null check, so the maker must set it right after creation.
  // The lock is dropped before the notification so that the waiting test can take it at once.
  void FinalRelease() {
    {
      std::lock_guard lock(log->mutex);
      log->closed = true;
    }
    log->changed.notify_all();
  }
  // Owner and modality go into the record as plain numbers, so a test sees that the display starts
  // its dialog without an owner and not modal.
  STDMETHOD(Start)(HWND owner, BOOL modal) override {
    log->add(L"start owner=" + std::to_wstring(reinterpret_cast<std::uintptr_t>(owner)) + L" modal=" +
             std::to_wstring(modal));
    return S_OK;
  }
  STDMETHOD(Stop)() override { return S_OK; }
  STDMETHOD(SetProgress)(ULONGLONG, ULONGLONG) override { return S_OK; }
  STDMETHOD(SetTitle)(LPCWSTR title) override {
    log->add(std::wstring(L"title ") + title);
    return S_OK;
  }
  STDMETHOD(SetLine)(DWORD line, LPCWSTR text, BOOL compact) override {
    log->add(L"line " + std::to_wstring(line) + L" " + text + (compact ? L" (compact)" : L""));
    return S_OK;
  }
  STDMETHOD(HasUserCancelled)(BOOL*) override { return S_OK; }
  STDMETHOD(GetWindow)(HWND* window) override {
    *window = reinterpret_cast<HWND>(0x4242);
    return S_OK;
  }
};

class explorer_display : public binding_objects {
 protected:
  void SetUp() override {
    binding_objects::SetUp();
    if (HasFatalFailure()) return;
    // The openings and the message boxes are recorded for the whole process, so what earlier tests
    // left has to go before this one counts its own.
    win::shell::reset_folder_openings();
    win::reset_message_boxes();
    // The new object has a count of zero, and the query gives the caller the first and only
    // reference. When the display drops it, FinalRelease reports the dialog closed. The lambda
    // captures the fixture, so TearDown must replace this maker before the fixture goes.
    previous_maker_ = binding_ui::SetProgressDialogMaker([this](REFIID iid, void** out) {
      ATL::CComObject<recording_dialog>* dialog = nullptr;
      HRESULT hr = ATL::CComObject<recording_dialog>::CreateInstance(&dialog);
      if (FAILED(hr)) return hr;
      dialog->log = &dialogs;
      return dialog->QueryInterface(iid, out);
    });
    // The handler gets what follows the class in the path. It knows a single folder, so a display
    // that kept the name of the drive and asked for \Cloud\Backup\Docs would be told that the item
    // is missing.
    win::shell::register_namespace(k_cloud_class, [](const std::wstring& rest, win::shell::namespace_item& item) {
      if (rest != L"\\Backup\\Docs") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      item = {L"Docs", SFGAO_FOLDER};
      return S_OK;
    });
    task = create(sync::binding::backup);
    task->set_src_path(win::path(L"S:\\data"));
    task->set_dst_path(win::path(L"Cloud\\Backup"));
  }
  void TearDown() override {
    task.reset();
    win::shell::register_namespace(k_cloud_class, nullptr);
    binding_ui::SetProgressDialogMaker(previous_maker_);
    binding_objects::TearDown();
  }
  // Shows one side with the object released at once, and waits for the display to end: the
  // dialog closed, and the object, with its task, let go by the display's thread, which would
  // otherwise end the task while the fixture goes.
  void show(bool source) {
    // Counted before the object exists. The object and the display's thread add holders of the
    // task, so the count is back at this value only when both have let go.
    const long holders = task.use_count();
    {
      auto object = object_of(task);
      ASSERT_EQ(source ? object->ShowSource() : object->ShowDestination(), S_OK);
    }
    ASSERT_TRUE(dialogs.await_closed());
    ASSERT_TRUE(qm_transport_test::await([&] { return task.use_count() == holders; }));
  }

  dialog_log dialogs;
  boost::shared_ptr<sync::binding> task;

 private:
  binding_ui::progress_dialog_maker previous_maker_;
};

TEST_F(explorer_display, ALocalItemOpensByItsPathWithTheDialogTellingTheTarget) {
  task->set_item_name(win::path(L"Docs"));
  show(true);
  const auto openings = win::shell::recorded_folder_openings();
  ASSERT_EQ(openings.size(), 1u);
  EXPECT_EQ(openings[0].folder, L"S:\\data\\Docs");
  // No children means that the folder itself is opened, rather than its parent with the item
  // selected.
  EXPECT_TRUE(openings[0].children.empty());
  EXPECT_EQ(openings[0].flags, 0u);
  const std::wstring title = GetNamespaceDisplayName() + L" shortcut opening...";
  // The order is part of the check: title and lines are set before the start, so the dialog never
  // appears empty. The path is passed in full with the compact flag, which leaves the shortening
  // to the dialog.
  EXPECT_EQ(dialogs.calls, (std::vector<std::wstring>{L"title " + title, L"line 1 " + title,
                                                      L"line 2 Target: S:\\data\\Docs (compact)", L"start owner=0 modal=0"}));
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

TEST_F(explorer_display, ACloudItemOpensBelowTheNamespaceWithoutTheDrivesName) {
  task->set_item_name(win::path(L"Docs"));
  show(false);
  const auto openings = win::shell::recorded_folder_openings();
  ASSERT_EQ(openings.size(), 1u);
  // Cloud\Backup plus Docs becomes \Backup\Docs below the namespace: the root name gives way to
  // the shell path of the cloud.
  EXPECT_EQ(openings[0].folder, std::wstring(k_cloud_root) + L"\\Backup\\Docs");
}

TEST_F(explorer_display, AMissingItemIsToldWithItsPathAsWritten) {
  // The name holds a percent sign and an s, which a message built by using the path as a format
  // string would garble or read past its arguments.
  task->set_item_name(win::path(L"100%s done"));
  show(true);
  EXPECT_TRUE(win::shell::recorded_folder_openings().empty());
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Item not found\nS:\\data\\100%s done");
  EXPECT_EQ(boxes[0].caption, GetNamespaceDisplayName());
  EXPECT_EQ(boxes[0].style & MB_ICONERROR, MB_ICONERROR);
  EXPECT_EQ(boxes[0].owner, reinterpret_cast<HWND>(0x4242)) << "owned by the progress dialog";
}

TEST_F(explorer_display, WithoutAProgressDialogNothingIsShown) {
  // An empty maker makes the dialog's creation answer E_NOTIMPL. ShowSource still answers S_OK,
  // because the display ends on its own thread, after the call has been answered.
  binding_ui::SetProgressDialogMaker({});
  auto object = object_of(task);
  ASSERT_EQ(object->ShowSource(), S_OK);
  // With the test's reference gone, the display's thread is the only possible holder. Once the
  // lock count is zero the display has ended, and only then do the empty recordings prove that
  // nothing was shown.
  object.Release();
  EXPECT_TRUE(eventually([] { return ATL::_pAtlModule->GetLockCount() == 0; }));
  EXPECT_TRUE(win::shell::recorded_folder_openings().empty());
  EXPECT_TRUE(win::recorded_message_boxes().empty());
  dialogs.closed = true;
}

// The display with the shell utilities' own dialog, as a host gets it without installing another:
// the dialog is looked at while the cloud's namespace is asked for the item.
class shell_dialog_display : public binding_objects {
 protected:
  void SetUp() override {
    binding_objects::SetUp();
    if (HasFatalFailure()) return;
    win::shell::reset_folder_openings();
    win::reset_message_boxes();
    task = create(sync::binding::backup);
    task->set_src_path(win::path(L"S:\\data"));
    // The long folder name makes the target too wide for its line, which forces the dialog to
    // compact it.
    task->set_dst_path(win::path(L"Cloud\\Backup\\" + std::wstring(280, L'd')));
    title = GetNamespaceDisplayName() + L" shortcut opening...";
    // Called by the display while it looks the item up, which is the moment when the dialog must
    // be open. The window and its texts are stored for the test, which reads them only after
    // show_destination has seen the display let go of the task.
    win::shell::register_namespace(k_cloud_class, [this](const std::wstring& rest, win::shell::namespace_item& item) {
      const HWND dialog = qm_testing::ui::wait_for_window(L"", title);
      seen_window = dialog;
      seen_title = qm_testing::ui::text(dialog);
      seen_target = qm_testing::ui::text(qm_testing::ui::child(dialog, IDC_PROGRESS_LINE2));
      // Anything but an item named Docs is missing. The same handler thus serves the test that
      // opens the folder and the one that looks for Gone.
      if (!rest.ends_with(L"\\Docs")) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      item = {L"Docs", SFGAO_FOLDER};
      return S_OK;
    });
  }
  void TearDown() override {
    task.reset();
    // The handler captures the fixture, so it is taken out before the fixture's members go.
    win::shell::register_namespace(k_cloud_class, nullptr);
    binding_objects::TearDown();
  }
  // Shows the cloud side and waits until the display has let the object and its task go.
  void show_destination() {
    // The shell's own dialog does not report its closing to the test, so the holders of the task
    // are the only sign that the display is over.
    const long holders = task.use_count();
    {
      auto object = object_of(task);
      ASSERT_EQ(object->ShowDestination(), S_OK);
    }
    ASSERT_TRUE(qm_transport_test::await([&] { return task.use_count() == holders; }));
  }

  boost::shared_ptr<sync::binding> task;
  std::wstring title;
  HWND seen_window = nullptr;
  std::wstring seen_title, seen_target;
};

TEST_F(shell_dialog_display, TheDialogShowsItsTitleAndTheTargetCompactedToItsName) {
  task->set_item_name(win::path(L"Docs"));
  show_destination();
  ASSERT_NE(seen_window, nullptr) << "the dialog was open while the item was looked up";
  EXPECT_EQ(seen_title, title);
  EXPECT_TRUE(seen_target.starts_with(L"Target: Cloud\\")) << win::wide_to_utf8(seen_target);
  EXPECT_TRUE(seen_target.ends_with(L"...\\Docs")) << win::wide_to_utf8(seen_target);
  // The full text would be the prefix, 280 letters and the 5 characters of \Docs, so a shorter one
  // proves that something was cut. The two checks above show that the start of the path and the
  // item's name survive.
  EXPECT_LT(seen_target.size(), std::wstring(L"Target: Cloud\\Backup\\").size() + 280 + 5);
  EXPECT_FALSE(IsWindow(seen_window)) << "the display closed its dialog";
  ASSERT_EQ(win::shell::recorded_folder_openings().size(), 1u);
  EXPECT_TRUE(win::recorded_message_boxes().empty());
}

TEST_F(shell_dialog_display, AMissingFolderIsToldInABoxOwnedByTheDialog) {
  task->set_item_name(win::path(L"Gone"));
  show_destination();
  ASSERT_NE(seen_window, nullptr);
  EXPECT_TRUE(win::shell::recorded_folder_openings().empty());
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text.starts_with(L"Item not found\nCloud\\Backup\\")) << win::wide_to_utf8(boxes[0].text);
  EXPECT_EQ(boxes[0].caption, GetNamespaceDisplayName());
  // The owner is the real window that the handler saw, so the box belongs to the dialog that was
  // open during the search.
  EXPECT_EQ(boxes[0].owner, seen_window);
}

class restore_from_backup : public binding_objects {
 protected:
  void SetUp() override {
    binding_objects::SetUp();
    if (HasFatalFailure()) return;
    // Only the answer 1 fills in the choice; on 2 and -1 it stays as it was passed in. The times
    // span one day, 1700086400 - 1700000000 = 86400 seconds.
    previous_ = binding_ui::SetRestoreDialog([this](const binding_ui::restore_request& request,
                                                    binding_ui::restore_choice& choice) -> LONG_PTR {
      keys.push_back(request.key);
      BOOL same = FALSE;
      // Without a task in the request the flag stays FALSE, so a dialog that got none is recorded
      // as a mismatch. IsEqual is used because the request may carry another object of the same
      // task.
      if (request.task && task_object) request.task->IsEqual(task_object, &same);
      same_task.push_back(same);
      if (answer == 1) choice = {L"S:\\data\\restored", 1700000000, 1700086400, true};
      return answer;
    });
  }
  void TearDown() override {
    // The member would outlive TearDown, and its reference would keep the module's lock count
    // above zero in the base fixture's final check, so it is let go first.
    task_object.Release();
    binding_ui::SetRestoreDialog(previous_);
    binding_objects::TearDown();
  }

  LONG_PTR answer = 1;
  std::vector<std::wstring> keys;
  std::vector<BOOL> same_task;
  ATL::CComPtr<ISyncManagerBinding> task_object;

 private:
  binding_ui::restore_dialog previous_;
};

TEST_F(restore_from_backup, OkOnABackupStartsTheRestoreWithTheDialogsChoice) {
  auto task = task_in_service(sync::binding::backup);
  task_object = object_of(task);
  ATL::CComQIPtr<ISyncManagerBackupBinding> backup(task_object);
  ASSERT_TRUE(backup);
  worker_calls.take();
  ASSERT_EQ(backup->RestoreFromBackup(), S_OK);
  EXPECT_EQ(keys, std::vector<std::wstring>{L"RestoreFromBackupWizard"});
  EXPECT_EQ(same_task, std::vector<BOOL>{TRUE}) << "the dialog gets an object of the same task";
  const auto calls = worker_calls.take();
  // The call is searched for among all recorded ones, since starting the restore may record others
  // around it. It shows that the chosen folder reached the worker.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "make mode=0 type=7 restore=S:\\data\\restored"), calls.end())
      << testing::PrintToString(calls);
  // The restore changes the type of the existing task, and the object made while it was a backup
  // reports the new type. Its class does not change with it, so the restore interface is still
  // there for the second call below.
  int type = 99;
  ASSERT_EQ(task_object->GetType(reinterpret_cast<tagSyncManagerBindingType*>(&type)), S_OK);
  EXPECT_EQ(type, syncManagerBindingType_reverse_backup);

  EXPECT_EQ(backup->RestoreFromBackup(), E_UNEXPECTED) << "a restore is no backup";
  EXPECT_EQ(keys.size(), 2u) << "the dialog was shown first";
  runs.finish_runs();
}

TEST_F(restore_from_backup, CancelOrNoDialogStartsNothing) {
  auto task = task_in_service(sync::binding::backup);
  task_object = object_of(task);
  ATL::CComQIPtr<ISyncManagerBackupBinding> backup(task_object);
  worker_calls.take();
  answer = 2;
  // Both a cancel and a dialog that could not be shown count as success for the host. That nothing
  // started shows only in the empty list of worker calls and the unchanged type.
  EXPECT_EQ(backup->RestoreFromBackup(), S_OK);
  answer = -1;
  EXPECT_EQ(backup->RestoreFromBackup(), S_OK);
  EXPECT_TRUE(worker_calls.take().empty());
  EXPECT_EQ(task->get_type(), sync::binding::backup);
}

TEST_F(binding_objects, ADeviceBackupTellsItsDevice) {
  auto task = create(sync::binding::media_backup);
  task->set_device_id("\\\\?\\usb#phone1");
  // The query takes a reference of its own, so the device interface stays valid after the
  // temporary object pointer is gone. The task keeps the id as a narrow string, and the host gets
  // it as wide task memory, which text_of frees.
  ATL::CComQIPtr<ISyncManagerBackupFromMTPBinding> device(object_of(task));
  ASSERT_TRUE(device);
  LPWSTR id = nullptr;
  const HRESULT hr = device->GetDeviceId(&id);
  EXPECT_EQ(text_of(hr, id), L"\\\\?\\usb#phone1");
  EXPECT_EQ(device->GetDeviceId(nullptr), E_POINTER);
}

}  // namespace
