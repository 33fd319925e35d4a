// The tray's sync manager callback over a scripted sync manager and the real sync manager window on
// a user-interface thread of its own: the messages the window gets (recorded by a subclass of the
// window), the waits of a run on the manual tick clock, the notifications handed to a recording
// tray controller, and the end of the run's shell notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/tick_count.h"
#include "platform/shell/notify/change_notify.h"
#include "platform/shell/shell_item.h"
#include "platform/ui/messages.h"
#include "testing/ui/driver.h"
#include "tray/app/tests/scripted_sync_manager.h"
#include "tray/app/tray_module.h"
#include "tray/login/monitor/server_status_monitor.h"
#include "tray/syncui/callback/sync_manager_callback.h"
#include "tray/syncui/window/sync_manager_dlg.h"
#include "tray/traycontroller/tray_controller.h"
#include "tray/traycontroller/tray_notifications.h"
#include "tray/treelist/rows/sync_row_resources.h"
#include "utils/settings/settings_groups.h"
#include "utils/settings/tests/settings_test_support.h"
#include "tray/syncui/callback/tests/recording_controller.h"
#include "tray/syncui/tasks/sync_task_objects.h"
#include "syncmanager/logger/binding_log_interfaces.h"

namespace {

namespace driver = qm_testing::ui;
using namespace std::chrono_literals;

// Raises the sync manager's events on the callback and checks what comes out: window messages,
// resumed runs, notifications, log viewers and message boxes. Three kinds of thread take part: the
// test's own, a user-interface thread that owns the windows, and now and then one that plays the
// engine. Ticks come from a manual clock the tests advance, while Eventually polls in real time
// for work that other threads finish at their own pace. RecordingProc fills a list shared under a
// lock, and pump lets the window's thread handle its queue before that list is read.
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = 5000ms) {
  // The limit runs on real time, so a wait ends even when nobody advances the manual tick clock.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

struct SharedIcons : ::testing::Environment {
  void SetUp() override { sync_rows::LoadSharedRowIcon(sync_rows::IDI_IDLE); }
};
// Registered during static initialisation, so the icon is loaded before the first test runs.
// GoogleTest takes ownership of the environment and deletes it.
const auto* const kSharedIcons = ::testing::AddGlobalTestEnvironment(new SharedIcons);

// A task's log with no runs in it, enough for its viewer to open.
class CEmptyLog : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ISyncManagerBindingLog {
 public:
  BEGIN_COM_MAP(CEmptyLog)
  COM_INTERFACE_ENTRY(ISyncManagerBindingLog)
  END_COM_MAP()
  STDMETHOD(GetSessions)(int, IComPtrArray** sessions) override {
    ATL::CComObject<CSyncManagerBindingArrayImpl>* array = nullptr;
    HRESULT hr = CSyncManagerBindingArrayImpl::Create(&array);
    if (FAILED(hr)) return hr;
    return array->QueryInterface(win::iid_of<IComPtrArray>(), reinterpret_cast<void**>(sessions));
  }
  STDMETHOD(DeleteSession)(ISyncManagerBindingLogSession*) override { return E_NOTIMPL; }
  STDMETHOD(SetSetting)(int, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(GetSetting)(int, LONGLONG*) override { return HRESULT_FROM_WIN32(ERROR_NOT_FOUND); }
  STDMETHOD(ApplyRetention)() override { return S_OK; }
};

// A task whose resumptions are counted from any thread, with an empty log.
class counted_task : public tray_test::task {
 public:
  using tray_test::task::task;
  // Atomic because wait threads resume the run while the test's thread reads the count.
  std::atomic<int> interactions{0};
  std::atomic<int> logs{0};
  STDMETHOD(DoUserInteraction)() override {
    ++interactions;
    return S_OK;
  }
  STDMETHOD(GetLog)(ISyncManagerBindingLog** out) override {
    // Counting the requests lets a test tell a raised viewer from a second one that would read the
    // log again.
    ++logs;
    ATL::CComObject<CEmptyLog>* log = nullptr;
    ATL::CComObject<CEmptyLog>::CreateInstance(&log);
    // The new object starts with a count of zero; QueryInterface adds the one reference, which
    // belongs to the caller.
    return log->QueryInterface(win::iid_of<ISyncManagerBindingLog>(), reinterpret_cast<void**>(out));
  }
};

// The window's messages from the callback, recorded by the window's subclass.
std::mutex g_record_lock;
std::vector<UINT> g_record;
WNDPROC g_window_proc = nullptr;
// Runs on the window's thread while the tests clear and read the list from theirs, hence the lock.
// Messages go on to the window's own procedure, so it behaves as usual while being recorded.
LRESULT RecordingProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_SYNC_MANAGER_REFRESH || message == WM_SYNC_MANAGER_UPDATE_TOOLBAR ||
      message == WM_SYNC_MANAGER_UPDATE_DETAILS) {
    std::lock_guard guard(g_record_lock);
    // Counted from a base of 1024, so that the tables can give plain numbers: WM_USER + 500 is
    // recorded as 1524.
    g_record.push_back(message - WM_USER + 1024);
  } else if (message == WM_CLOSE) {
    std::lock_guard guard(g_record_lock);
    g_record.push_back(message);
  }
  return ::CallWindowProcW(g_window_proc, window, message, w, l);
}

class SyncManagerCallback : public qm_test::SettingsTest {
 protected:
  // Declared before the other members, so it is destroyed after all of them and outlives whatever
  // still reads the ticks.
  win::manual_tick_clock clock{100000};
  CQuillmere_TrayModule module;
  ATL::CComObject<CRecordingController>* controller = nullptr;
  tray_test::sync_manager manager;
  // Held by pointer so that a task keeps its address when the vector grows; the manager's list and
  // the waits point at the tasks themselves.
  std::vector<std::unique_ptr<counted_task>> tasks;
  ATL::CComPtr<ISyncManagerCallback> sink;
  CSyncManagerCallbackImpl* callback = nullptr;
  std::unique_ptr<driver::ui_thread> ui;

  void SetUp() override {
    qm_test::SettingsTest::SetUp();
    // Boxes and shell notifications are recorded outside the fixture, so what an earlier test left
    // must go first.
    win::reset_message_boxes();
    win::shell::reset_change_notifications();
    {
      std::lock_guard guard(g_record_lock);
      g_record.clear();
    }
    ATL::CComObject<CRecordingController>::CreateInstance(&controller);
    module.m_spTrayController = controller;
    manager.state = 1;
    ATL::CComObject<CSyncManagerCallbackImpl>* made = nullptr;
    ASSERT_EQ(ATL::CComObject<CSyncManagerCallbackImpl>::CreateInstance(&made), S_OK);
    sink = made;
    callback = made;
    ASSERT_EQ(made->Initialize(&manager), S_OK);
    ui = std::make_unique<driver::ui_thread>([] { CoInitialize(nullptr); });
  }
  void TearDown() override {
    // TearDown also runs after an ASSERT has stopped SetUp, and then the thread may not exist yet.
    if (ui) {
      ui->run([&] {
        sink.Release();  // the windows go on their own thread
        // Balances the CoInitialize of SetUp on the same thread, and comes after the release so
        // that COM is still there while the windows go.
        CoUninitialize();
        return 0;
      });
      ui.reset();
    }
    module.m_spTrayController.Release();
    qm_test::SettingsTest::TearDown();
  }

  counted_task* add(const wchar_t* id, const wchar_t* name, int type = syncManagerBindingType_sync) {
    auto t = std::make_unique<counted_task>(id, type);
    t->state = 1;
    t->hidden = FALSE;
    t->paused = FALSE;
    t->source = L"C:\\Data";
    t->destination = L"Quillmere\\Backups";
    t->details[syncManagerBindingDetails_name] = {S_OK, name};
    t->details[syncManagerBindingDetails_type] = {S_OK, L"Backup"};
    t->details[syncManagerBindingDetails_last_result] = {S_OK, L"succeeded"};
    t->progress = SYNC_MANAGER_BINDING_PROGRESS_INFO{};
    // The manager gets a plain pointer; the fixture's vector owns the task.
    manager.tasks.push_back(t.get());
    tasks.push_back(std::move(t));
    return tasks.back().get();
  }

  template <class F>
  auto on_ui(F f) {
    using R = decltype(f());
    // The result is made first and assigned on the other thread, so the functions passed in must
    // return a value of a default-constructible type; those with nothing to say return 0.
    R result{};
    ui->run([&] {
      result = f();
      return 0;
    });
    return result;
  }
  void pump() {
    on_ui([] {
      MSG msg;
      // PeekMessage doesn't block when the queue is empty, and it also delivers messages sent from
      // other threads, which is what lets an engine thread's SendMessage return.
      while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
      return 0;
    });
  }
  // The window shown, loaded, and subclassed for the record.
  void show_window() {
    ASSERT_EQ(on_ui([&] { return sink->ShowSyncManager(FALSE); }), S_OK);
    clock.advance(100);
    pump();
    ASSERT_TRUE(Eventually([&] {
      pump();
      return !on_ui([&] { return callback->window()->IsLoading(); });
    }));
    on_ui([&] {
      // Swapped on the window's own thread, so no message can reach RecordingProc before
      // g_window_proc holds the former procedure.
      g_window_proc = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
          callback->window()->m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingProc)));
      return 0;
    });
    std::lock_guard guard(g_record_lock);
    // Drops what has been recorded up to now, so that a test starts from an empty list.
    g_record.clear();
  }
  std::vector<UINT> recorded() {
    // Posted messages are recorded when they are dispatched, so the queue is emptied before the
    // list is copied.
    pump();
    std::lock_guard guard(g_record_lock);
    return g_record;
  }
};

// What one step does to the throttle: a state change or progress, after a pause.
struct throttle_step {
  ULONGLONG after_ms;
  int state;  // -1: progress
};
struct throttle_case {
  const char* name;
  std::vector<throttle_step> steps;
  std::vector<UINT> messages;
};

TEST_F(SyncManagerCallback, FrequentEventsReachTheWindowAtMostOnceASecond) {
  counted_task* task = add(L"{A}", L"Photos");
  // At 999 ms after a refresh state 3 is dropped, at 1000 ms it passes. States 4 and 6 don't wait
  // for the second to pass, and state 6 puts 1526 before the usual pair. Progress that passes
  // sends 1524 alone and starts a new second, so the one 10 ms later is dropped. States 9 to 14
  // come within 5 ms, and just the first gets through.
  const std::vector<throttle_case> cases = {
      {"state 3 twice within 1000 ms", {{0, 3}, {999, 3}}, {1524, 1525}},
      {"state 3 again after 1000 ms", {{0, 3}, {1000, 3}}, {1524, 1525, 1524, 1525}},
      {"state 6 every time", {{0, 6}, {10, 6}}, {1526, 1524, 1525, 1526, 1524, 1525}},
      {"progress 300 ms after a refresh", {{0, 1}, {300, -1}}, {1526, 1524, 1525}},
      {"progress after 1000 ms", {{0, 3}, {1000, -1}, {10, -1}}, {1524, 1525, 1524}},
      {"states 9 to 14 throttled", {{0, 9}, {1, 10}, {1, 11}, {1, 12}, {1, 13}, {1, 14}}, {1524, 1525}},
      {"state 4 at once", {{0, 3}, {1, 4}}, {1524, 1525, 1524, 1525}},
  };
  show_window();
  for (const auto& c : cases) {
    clock.advance(5000);  // each case starts with the last refresh long past
    {
      std::lock_guard guard(g_record_lock);
      g_record.clear();
    }
    for (const auto& step : c.steps) {
      clock.advance(step.after_ms);
      if (step.state < 0)
        EXPECT_EQ(sink->OnTaskProgress(task, nullptr), S_OK);
      else
        EXPECT_EQ(sink->OnBindingStateChanged(step.state, task), S_OK);
    }
    EXPECT_EQ(recorded(), c.messages) << c.name;
  }
}

TEST_F(SyncManagerCallback, WithoutItsWindowEventsAreDroppedAndAStoppedManagerShowsNothing) {
  counted_task* task = add(L"{A}", L"Photos");
  // No window has been made yet: the event is accepted with S_OK, because a missing window is no
  // error for the engine.
  EXPECT_EQ(sink->OnBindingStateChanged(6, task), S_OK);
  EXPECT_EQ(sink->OnBindingAdded(task), S_OK);
  manager.state = 0;
  EXPECT_EQ(on_ui([&] { return sink->ShowSyncManager(TRUE); }), E_UNEXPECTED);
  // The window object exists from Initialize on; it is its handle that must still be null.
  EXPECT_EQ(callback->window()->m_hWnd, nullptr) << "no window made";
  manager.state = 2;
  EXPECT_EQ(on_ui([&] { return sink->ShowSyncManager(FALSE); }), S_OK);
  const HWND window = callback->window()->m_hWnd;
  ASSERT_TRUE(window && ::IsWindow(window));
  EXPECT_TRUE(::IsWindowVisible(window));
  // Asked again, the same window comes forward.
  EXPECT_EQ(on_ui([&] { return sink->ShowSyncManager(FALSE); }), S_OK);
  EXPECT_EQ(callback->window()->m_hWnd, window);
  EXPECT_EQ(task->refs(), 0u) << "every reference given back";
}

TEST_F(SyncManagerCallback, UninitializedClosesTheWindowAndSingleInstanceDialogs) {
  show_window();
  // The handle is kept in a local because the window object may drop its own once the window is
  // destroyed.
  const HWND window = callback->window()->m_hWnd;
  // A dialog of the single-instance kind, on the same thread.
  const HWND dialog = on_ui([] {
    HWND made = ::CreateWindowExW(0, L"STATIC", L"single", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ::SetPropW(made, L"prop_global_dialog_prop", reinterpret_cast<HANDLE>(1));
    ::SetPropW(made, L"prop_global_dialog_key", reinterpret_cast<HANDLE>(1));
    return made;
  });
  // Carries just one of the two properties that mark a single-instance dialog, so it must survive
  // the call.
  const HWND plain = on_ui([] {
    HWND made = ::CreateWindowExW(0, L"STATIC", L"plain", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ::SetPropW(made, L"prop_global_dialog_prop", reinterpret_cast<HANDLE>(1));
    return made;
  });
  ASSERT_TRUE(dialog && plain);
  // Called from a second thread so that this one stays free to pump.
  std::thread engine([&] { EXPECT_EQ(sink->OnUninitialized(), S_OK); });
  // The sends wait for the window's thread.
  const bool closed = Eventually([&] {
    pump();
    return !::IsWindow(dialog);
  });
  // Joined after the pumping: joining first would leave the engine's sends waiting for messages
  // that nobody handles.
  engine.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(recorded(), std::vector<UINT>{WM_CLOSE}) << "the sync manager window is asked to close";
  // Its close command (IDCANCEL) destroys it.
  EXPECT_TRUE(Eventually([&] {
    pump();
    return !::IsWindow(window);
  }));
  EXPECT_TRUE(::IsWindow(plain)) << "one property is not enough";
  // A window can be destroyed just by the thread that created it.
  on_ui([&] { return ::DestroyWindow(plain); });
}

TEST_F(SyncManagerCallback, RunsWaitingForTheServerOrForTimeResumeOnTheTickClock) {
  std::atomic<bool> reachable{false};
  std::atomic<int> probes{0};
  // Probes have a period of 10 s on the tick clock and are counted, so that the test can follow
  // the monitor's rounds instead of assuming them.
  callback->SetServerStatusMonitor(std::make_shared<CServerStatusMonitor>(10, [&] {
    ++probes;
    return reachable.load();
  }));
  counted_task* maintenance = add(L"{M}", L"Maintenance");
  counted_task* busy = add(L"{B}", L"Busy");
  counted_task* many = add(L"{C}", L"Connections");
  counted_task* offline = add(L"{O}", L"Offline");
  // The last argument chooses the wait: 3 resumes the run after 60 s, 4 and 5 after 20 s, and 2
  // when the server can be reached.
  EXPECT_EQ(sink->AskUser(maintenance, L"", 3), S_OK);
  EXPECT_EQ(sink->AskUser(many, L"", 4), S_OK);
  EXPECT_EQ(sink->AskUser(busy, L"", 5), S_OK);
  EXPECT_EQ(sink->AskUser(offline, L"", 2), S_OK);
  EXPECT_EQ(offline->refs(), 1u) << "the wait holds the task";
  // One second of steps; the server stays away for 25 s (probes at 10 s steps).
  ULONGLONG now = 0;
  auto step_to = [&](ULONGLONG seconds) {
    while (now < seconds) {
      clock.advance(1000);
      ++now;
      // A short real pause after each second of ticks gives the wait threads and the monitor time
      // to act on it; one large jump would run several rounds into one.
      std::this_thread::sleep_for(20ms);
    }
  };
  step_to(19);
  EXPECT_EQ(many->interactions + busy->interactions + maintenance->interactions, 0);
  step_to(20);
  ASSERT_TRUE(Eventually([&] { return many->interactions == 1 && busy->interactions == 1; }));
  step_to(25);
  EXPECT_EQ(offline->interactions, 0);
  // The monitor's period counts from the end of each probe, so on a loaded machine its rounds come
  // later than 1, 11, 21, 31 s: where they lag, the clock moves on until they have happened.
  while (now < 45 && !Eventually([&] { return probes >= 3; }, 50ms)) step_to(now + 1);
  ASSERT_GE(probes, 3);
  EXPECT_EQ(offline->interactions, 0) << "no probe has seen the server yet";
  reachable = true;
  const ULONGLONG reachable_at = now;
  // On a slow machine the clock may already be past 30 s, and step_to can't go back, so the later
  // of the two is used.
  step_to(std::max<ULONGLONG>(now, 30));  // the next probe, 31 s at the earliest, answers
  EXPECT_EQ(offline->interactions, 0);
  // The waiter's next poll after that probe resumes the run.
  while (now < reachable_at + 15 && !Eventually([&] { return offline->interactions == 1; }, 50ms)) step_to(now + 1);
  ASSERT_EQ(offline->interactions, 1) << "still waiting at " << now << " s";
  step_to(59);
  EXPECT_EQ(maintenance->interactions, 0);
  step_to(60);
  ASSERT_TRUE(Eventually([&] { return maintenance->interactions == 1; }));
  ASSERT_TRUE(Eventually([&] { return offline->refs() == 0 && maintenance->refs() == 0; }))
      << "each wait lets go of its task";
  // By now at least 60 s have passed, three times the 20 s wait, so a wait that repeated itself
  // would show a count above 1.
  EXPECT_EQ(many->interactions, 1);
  EXPECT_EQ(offline->interactions, 1);
}

TEST_F(SyncManagerCallback, ReleasingTheCallbackEndsAWaitForTheServerAndNothingRunsAfterIt) {
  std::atomic<bool> reachable{false};
  callback->SetServerStatusMonitor(std::make_shared<CServerStatusMonitor>(10, [&] { return reachable.load(); }));
  counted_task* offline = add(L"{O}", L"Offline");
  EXPECT_EQ(sink->AskUser(offline, L"", 2), S_OK);
  clock.advance(1000);
  // The release must meet a thread that is really waiting, so the test goes on once the monitor
  // counts it.
  ASSERT_TRUE(Eventually([&] { return callback->monitor()->Waiters() == 1; })) << "waiting for the server after 1 s";
  const auto start = std::chrono::steady_clock::now();
  ui->run([&] {
    sink.Release();
    return 0;
  });
  // Measured in real time: the tick clock stands still and the server stays away, so the release
  // has to wake the waiter itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "released promptly";
  // Checked straight after the release without polling, so the wait thread must have let go of the
  // task by the time the release returns.
  EXPECT_EQ(offline->refs(), 0u);
  reachable = true;
  // The server is reachable now and 15 s exceed the probe period of 10 s, so a waiter that had
  // survived would have a chance to resume the run.
  for (int i = 0; i < 15; ++i) clock.advance(1000);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(offline->interactions, 0);
}

TEST_F(SyncManagerCallback, AQuestionAboutASecureFolderAsksForItsPasswordUnlessTheTaskCannotAnswer) {
  counted_task* save_as = add(L"{S}", L"Saved files", syncManagerBindingType_save_as);
  counted_task* photos = add(L"{P}", L"Photos");
  // A save-as task can't answer the question: the result is S_FALSE, a success code, and no
  // notification follows.
  EXPECT_EQ(sink->AskUser(save_as, L"Secure\\a.txt", 0), S_FALSE);
  EXPECT_TRUE(controller->notifications().empty());
  // No password stored: the password notification.
  EXPECT_EQ(sink->AskUser(photos, L"Secure\\a.txt", 1), S_OK);
  EXPECT_EQ(controller->notifications(),
            std::vector<std::wstring>{L"Backup task 'Photos' require a password | Click to enter a password"});
  // A stopping run refuses the question with E_FAIL, and the count of notifications stays at the 1
  // from before.
  photos->state = syncManagerBindingState_stopping;
  EXPECT_EQ(sink->AskUser(photos, L"Secure\\a.txt", 0), E_FAIL);
  EXPECT_EQ(controller->notifications().size(), 1u);
  EXPECT_EQ(photos->refs(), 0u);
}

TEST_F(SyncManagerCallback, OneLogViewerPerTaskRaisedWhenAskedAgainAndClosedWithItsTask) {
  counted_task* photos = add(L"{P}", L"Photos");
  counted_task* music = add(L"{M}", L"Music");
  ASSERT_EQ(on_ui([&] { return sink->ShowBindingLog(photos); }), S_OK);
  // Viewers are found by the task's identifier as a narrow string, while the task itself was given
  // L"{P}".
  const HWND viewer = callback->LogViewerWindow("{P}");
  ASSERT_TRUE(viewer && ::IsWindow(viewer));
  ASSERT_EQ(on_ui([&] { return sink->ShowBindingLog(photos); }), S_OK);
  EXPECT_EQ(callback->LogViewerWindow("{P}"), viewer) << "the same viewer raised";
  // The log was fetched once for the two calls, so the second call opened nothing new.
  EXPECT_EQ(photos->logs, 1);
  ASSERT_EQ(on_ui([&] { return sink->ShowBindingLog(music); }), S_OK);
  const HWND other = callback->LogViewerWindow("{M}");
  EXPECT_TRUE(other && other != viewer);
  EXPECT_EQ(on_ui([&] { return sink->ShowBindingLog(nullptr); }), E_INVALIDARG);
  // The engine removes the task on its own thread: its viewer closes and its entry goes.
  std::thread engine([&] { EXPECT_EQ(sink->OnBindingRemoved(photos), S_OK); });
  // Pumps while the engine thread is still inside OnBindingRemoved, since closing the viewer needs
  // the window's thread.
  const bool closed = Eventually([&] {
    pump();
    return !::IsWindow(viewer);
  });
  engine.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(callback->LogViewerWindow("{P}"), nullptr);
  EXPECT_TRUE(::IsWindow(other));
}

TEST_F(SyncManagerCallback, DatabaseRestoredShowsItsBoxUnderTheDrivesName) {
  // The call returns without a user because the box is recorded here; a single one must result.
  EXPECT_EQ(sink->OnDatabaseRestored(), S_OK);
  const auto boxes = win::recorded_message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Database of Sync and Backup manager is corrupted and has been restored from a backup");
  EXPECT_EQ(boxes[0].caption, L"Quillmere");
  // MB_OK is zero, so the icon flag alone means a box with just an OK button.
  EXPECT_EQ(boxes[0].style, static_cast<UINT>(MB_ICONEXCLAMATION));
}

}  // namespace
