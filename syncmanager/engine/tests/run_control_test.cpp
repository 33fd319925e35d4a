// A task's run control: its sync state, what it hands through to its worker, starting, stopping
// and pausing runs, blocked files and restore runs of a backup task.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "syncmanager/engine/engine_clock.h"
#include "syncmanager/engine/task.h"
#include "syncmanager/engine/tests/engine_test_support.h"

namespace {

using namespace engine_test;
using strings = std::vector<std::string>;
using task_ptr = boost::shared_ptr<sync::binding>;

// An item task of a run: only its path and whether it was asked to stop matter here.
class item_task_double : public sync::task {
 public:
  explicit item_task_double(win::path relative) : relative_(std::move(relative)) {}
  win::path get_relative_path() override { return relative_; }
  int get_operation() override { return sync::compare; }
  int get_status() override { return cancelled_ ? sync::cancel_requested : sync::running; }
  std::string get_status_text() override { return {}; }
  int get_progress(int) override { return 0; }
  std::int64_t get_done_bytes() override { return 0; }
  std::int64_t get_speed(bool) override { return 0; }
  std::int64_t get_total_bytes() override { return 0; }
  std::int64_t get_time_spent() override { return 0; }
  void cancel() override { ++cancelled_; }
  void set_paused(bool) override {}
  std::atomic<int> cancelled_{0};

 private:
  win::path relative_;
};

// Tasks reporting to a recording host, on a clock the test moves.
class run_control_test : public engine_fixture {
 protected:
  void SetUp() override {
    engine_fixture::SetUp();
    if (HasFatalFailure()) return;
    previous_clock_ = sync::set_time_source([this] { return now.load(); });
    // No account is signed in: folders are stored without the cloud root's name.
    previous_root_name_ = sync::set_root_name_source([] { return std::string(); });
    host = boost::make_shared<event_recorder>();
  }
  void TearDown() override {
    runs.finish_runs();
    sync::set_root_name_source(previous_root_name_);
    sync::set_time_source(previous_clock_);
    engine_fixture::TearDown();
  }

  task_ptr in_service(int type = sync::binding::backup) {
    auto task = task_in_service(type, 0, host);
    worker_calls.take();
    return task;
  }
  std::string column(const task_ptr& task, const std::string& name) {
    return value("SELECT " + name + " FROM bindings WHERE rid = " + task->get_id());
  }
  std::vector<int> event_codes() {
    std::vector<int> codes;
    for (const auto& e : host->take()) codes.push_back(e.code);
    return codes;
  }

  std::atomic<std::int64_t> now{1'700'000'000};
  boost::shared_ptr<event_recorder> host;

 private:
  sync::time_source previous_clock_;
  sync::root_name_source previous_root_name_;
};

TEST_F(run_control_test, sync_state_follows_worker_state_last_result_and_enabled) {
  // The answer for results 0 to 7 when no run is under way.
  const int idle_enabled[8] = {1, 1, 6, 6, 7, 1, 7, 1};
  const int idle_disabled[8] = {0, 0, 6, 6, 7, 0, 7, 0};
  const int none_enabled[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  const int none_disabled[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  const int other_enabled[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  const int other_disabled[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  struct row {
    std::optional<int> worker_state;  // none: no worker
    const int* enabled_answers;
    const int* disabled_answers;
  };
  std::vector<row> table{{std::nullopt, none_enabled, none_disabled},
                         {1, idle_enabled, idle_disabled},
                         {0, other_enabled, other_disabled},
                         {13, other_enabled, other_disabled},
                         {-1, other_enabled, other_disabled}};
  // States 2 to 12 answer the same whatever the result and the flag.
  const int under_way[13] = {0, 0, 2, 3, 4, 4, 8, 9, 10, 11, 12, 13, 14};
  std::vector<std::vector<int>> fixed_answers;
  for (int state = 2; state <= 12; ++state) {
    fixed_answers.push_back(std::vector<int>(8, under_way[state]));
  }
  for (int state = 2; state <= 12; ++state) {
    const int* answers = fixed_answers[state - 2].data();
    table.push_back({state, answers, answers});
  }

  auto with_worker = in_service(sync::binding::synchronization);
  auto without_worker = create(sync::binding::synchronization);
  running = true;
  // Rows innermost: each pair of result and flag is written once per task.
  for (bool enabled : {true, false}) {
    for (int result = 0; result <= 7; ++result) {
      for (const auto& task : {with_worker, without_worker}) {
        static_cast<sync::binding_base&>(*task).set_last_sync_result(result);
        task->set_enabled(enabled, false);
      }
      for (const auto& r : table) {
        SCOPED_TRACE("worker " + (r.worker_state ? std::to_string(*r.worker_state) : std::string("none")) +
                     " result " + std::to_string(result) + " enabled " + std::to_string(enabled));
        if (r.worker_state) runs.set_run_state(*r.worker_state);
        auto task = r.worker_state ? with_worker : without_worker;
        EXPECT_EQ(task->get_sync_state(), (enabled ? r.enabled_answers : r.disabled_answers)[result]);
      }
    }
  }
  // The column writes left the worker alone.
  EXPECT_EQ(worker_calls.take(), strings{});
}

TEST_F(run_control_test, run_figures_come_from_the_worker_and_are_neutral_without_one) {
  auto item = boost::make_shared<item_task_double>(L"a.txt");
  runs.items = {item};
  runs.progress = 42;
  runs.block = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  runs.folder = L"docs\\2024";
  runs.next_start = 1'700'003'600;
  runs.next_stop = 1'700'007'200;
  auto task = in_service();
  task->start_sync(true);
  auto disabled = create(sync::binding::backup);
  disabled->set_enabled(false, false);
  struct expectation {
    task_ptr task;
    sync::task_list items;
    int progress;
    sync::progress_block block;
    std::wstring folder;
    std::int64_t next_start, next_stop;
  };
  for (const auto& e : {expectation{task, {item}, 42, runs.block, L"docs\\2024", 1'700'003'600, 1'700'007'200},
                        expectation{disabled, {}, 0, {}, L"", 0, 0}}) {
    SCOPED_TRACE(e.task->get_id());
    EXPECT_EQ(e.task->get_sync_tasks(), e.items);
    EXPECT_EQ(e.task->get_sync_progress(), e.progress);
    sync::progress_block block;
    block.fill(-1);
    e.task->get_sync_progress_info(block);
    EXPECT_EQ(block, e.block);
    std::wstring folder = L"stale";
    e.task->get_sync_progress_info(folder);
    EXPECT_EQ(folder, e.folder);
    EXPECT_EQ(e.task->get_next_occurence_time(), e.next_start);
    EXPECT_EQ(e.task->get_next_stop_time(), e.next_stop);
    e.task->do_user_interaction(true);
    e.task->notify_event(1);
    EXPECT_FALSE(static_cast<sync::binding_base&>(*e.task).wait_for_interaction(2, L"", -1));
  }
  EXPECT_EQ(worker_calls.take(), (strings{"start_run", "answer 1", "event 1"}));
}

TEST_F(run_control_test, start_sync_starts_one_run_and_only_on_an_enabled_task) {
  auto disabled = create(sync::binding::backup);
  disabled->set_enabled(false, true);
  worker_calls.take();
  disabled->start_sync(true);
  EXPECT_EQ(disabled->get_sync_state(), 0);
  EXPECT_EQ(worker_calls.take(), strings{});

  auto task = in_service();
  task->start_sync(true);
  EXPECT_EQ(task->get_sync_state(), 3);
  // A second start while the run is under way leaves it alone.
  task->start_sync(false);
  EXPECT_EQ(worker_calls.take(), (strings{"start_run", "start_run"}));
  EXPECT_EQ(task->get_sync_state(), 3);
  runs.finish_runs();
  task->stop_sync(false, false, 0);  // waits for the run that was told to end
  EXPECT_EQ(task->get_sync_state(), 1);
}

TEST_F(run_control_test, stop_sync_hands_its_arguments_to_the_run) {
  const struct {
    bool no_wait;
    bool soft;
    int reason;
    int state_after;  // sync state right after the call
  } table[] = {
      {true, true, 1, 10},   // asked to stop, noticed at the run's next check
      {true, false, 2, 4},   // stopping, not waited for
      {false, false, 3, 1},  // waited for: idle again
      {false, true, 4, 1},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.reason);
    // A stop that does not wait finds its told run still there until the test ends it; a run
    // told by a stop that waits ends then.
    runs.stops_to_meet = c.no_wait ? 1000 : 0;
    auto task = in_service();
    task->start_sync(true);
    task->stop_sync(c.no_wait, c.soft, c.reason);
    EXPECT_EQ(task->get_sync_state(), c.state_after);
    EXPECT_EQ(worker_calls.take(), (strings{"start_run", "stop_run no_wait=" + std::to_string(c.no_wait) +
                                                             " alternate=0 soft=" + std::to_string(c.soft) +
                                                             " reason=" + std::to_string(c.reason)}));
    runs.finish_runs();
    task.reset();
    worker_calls.take();
    std::lock_guard<std::mutex> lock(runs.mutex);
    runs.end_runs = false;
  }
  // A task without a worker has nothing to stop.
  auto disabled = create(sync::binding::backup);
  disabled->stop_sync(false, false, 1);
  EXPECT_EQ(worker_calls.take(), strings{});
}

TEST_F(run_control_test, pausing_a_run_keeps_its_worker_and_pausing_an_idle_task_disables_it) {
  auto task = in_service();
  task->start_sync(true);
  worker_calls.take();
  host->take();

  task->pause(true);
  EXPECT_EQ(worker_calls.take(), (strings{"pause 1", "event 2"}));
  EXPECT_EQ(column(task, "enabled"), "0");
  EXPECT_EQ(task->get_sync_state(), 8);
  task->pause(false);
  EXPECT_EQ(worker_calls.take(), (strings{"pause 0", "event 3"}));
  EXPECT_EQ(column(task, "enabled"), "1");
  EXPECT_EQ(task->get_sync_state(), 3);
  EXPECT_EQ(event_codes(), std::vector<int>{});

  runs.finish_runs();
  task->stop_sync(false, false, 0);
  worker_calls.take();
  // Idle: pausing is disabling, resuming enabling; each gives the task back with a report.
  task->pause(true);
  EXPECT_EQ(worker_calls.take(), (strings{"pause 1", "stop force=0 keep=0 alternate=1 reason=0"}));
  EXPECT_EQ(column(task, "enabled"), "0");
  EXPECT_EQ(task->get_sync_state(), 0);
  EXPECT_EQ(event_codes(), std::vector<int>{sync::ui_feedback::event_state_changed});
  task->pause(false);
  EXPECT_EQ(worker_calls.take(), (strings{"make mode=0 type=3", "start"}));
  EXPECT_EQ(column(task, "enabled"), "1");
  EXPECT_EQ(task->get_sync_state(), 1);
  EXPECT_EQ(event_codes(), std::vector<int>{sync::ui_feedback::event_state_changed});
}

TEST_F(run_control_test, pausing_a_run_that_starts_or_stops_is_refused) {
  auto task = in_service();
  running = true;
  for (int state : {sync::binding_worker::state_starting, sync::binding_worker::state_stopping,
                    sync::binding_worker::state_stopping_to_resume, sync::binding_worker::state_stop_requested}) {
    SCOPED_TRACE(state);
    runs.set_run_state(state);
    for (bool pause : {true, false}) {
      EXPECT_THROW(task->pause(pause), sync::binding_busy_exception);
      EXPECT_EQ(column(task, "enabled"), "1");
    }
  }
  EXPECT_EQ(workers_made, 1);  // the worker stayed
}

TEST_F(run_control_test, blocked_files_expire_as_asked_and_a_block_cancels_the_matching_item_task) {
  make_folder("src");
  auto task = in_service();
  task->set_src_path(L"S:\\src");
  task->set_item_name(L"Photos");
  const win::path root = L"S:\\src\\Photos";
  auto other = boost::make_shared<item_task_double>(L"b.txt");
  auto first = boost::make_shared<item_task_double>(L"a\\x.txt");
  auto second = boost::make_shared<item_task_double>(L"a\\x.txt");
  runs.items = {other, first, second};
  task->start_sync(true);

  const struct {
    const char* what;
    const wchar_t* path;
    int seconds;
    std::int64_t advance;  // seconds the clock moves after the block
    bool blocked;
  } table[] = {
      {"0 s never expires", L"S:\\src\\Photos\\forever.txt", 0, 100'000, true},
      {"a negative time never expires", L"S:\\src\\Photos\\negative.txt", -5, 100'000, true},
      {"60 s holds at 60 s", L"S:\\src\\Photos\\held.txt", 60, 60, true},
      {"60 s expires after 60 s", L"S:\\src\\Photos\\expired.txt", 60, 61, false},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    const std::int64_t start = now;
    task->block_file(c.path, c.seconds);
    EXPECT_TRUE(task->is_file_blocked(c.path));
    now += c.advance;
    EXPECT_EQ(task->is_file_blocked(c.path), c.blocked);
    // An expired entry is gone: a new block starts a new expiry.
    task->block_file(c.path, 60);
    now = start;
  }
  // A second block keeps the first expiry.
  task->block_file(L"S:\\src\\Photos\\again.txt", 10);
  task->block_file(L"S:\\src\\Photos\\again.txt", 1000);
  now += 11;
  EXPECT_FALSE(task->is_file_blocked(L"S:\\src\\Photos\\again.txt"));
  // Paths are compared with case; unblocking ends a block for good.
  EXPECT_FALSE(task->is_file_blocked(L"S:\\src\\Photos\\FOREVER.txt"));
  task->unblock_file(L"S:\\src\\Photos\\forever.txt");
  EXPECT_FALSE(task->is_file_blocked(L"S:\\src\\Photos\\forever.txt"));

  // Only the first item task at the blocked path is asked to stop.
  task->block_file(root / L"a\\x.txt", 0);
  EXPECT_EQ(first->cancelled_, 1);
  EXPECT_EQ(second->cancelled_, 0);
  EXPECT_EQ(other->cancelled_, 0);

  // Without a worker nothing is recorded, yet unblocking works.
  runs.finish_runs();
  task->stop_sync(false, false, 0);
  task->set_enabled(false, true);
  task->block_file(L"S:\\src\\Photos\\late.txt", 0);
  EXPECT_FALSE(task->is_file_blocked(L"S:\\src\\Photos\\late.txt"));
  EXPECT_TRUE(task->is_file_blocked(root / L"a\\x.txt"));
  task->unblock_file(root / L"a\\x.txt");
  EXPECT_FALSE(task->is_file_blocked(root / L"a\\x.txt"));
}

TEST_F(run_control_test, a_restore_needs_a_backup_task_and_leaves_others_running) {
  for (int type : {1, 2, 4, 5, 6}) {
    SCOPED_TRACE(type);
    auto task = in_service(type);
    expect_refused({{[&] { task->start_reverse_backup(L"R:\\restore", 0, 0, false); },
                     "binding_impl::start_reverse_backup : Unexpected operation"}});
    // The worker, and with it the task's schedule, was never touched.
    EXPECT_EQ(worker_calls.take(), strings{});
    EXPECT_EQ(task->get_type(), type);
    task->start_sync(true);
    EXPECT_EQ(worker_calls.take(), strings{"start_run"});
  }
}

TEST_F(run_control_test, a_restore_run_is_type_7_in_memory_only_and_then_an_ordinary_backup_again) {
  auto task = in_service(sync::binding::backup);
  task->start_reverse_backup(L"R:\\restore", 100, 200, true);
  EXPECT_EQ(worker_calls.take(), (strings{"stop force=1 keep=0 alternate=0 reason=0",
                                          "make mode=0 type=7 restore=R:\\restore", "start", "start_run"}));
  EXPECT_EQ(task->get_type(), sync::binding::restore);
  EXPECT_EQ(column(task, "type"), "3");
  EXPECT_EQ(task->get_sync_state(), 3);

  // The run ends on its own thread; an ordinary worker of the task's mode takes over elsewhere.
  runs.finish_runs();
  ASSERT_TRUE(worker_calls.await("make mode=0 type=3"));
  ASSERT_TRUE(worker_calls.await("start"));
  EXPECT_EQ(task->get_type(), sync::binding::backup);
  EXPECT_EQ(column(task, "type"), "3");
  EXPECT_EQ(worker_calls.take(),
            (strings{"stop force=1 keep=0 alternate=0 reason=0", "make mode=0 type=3", "start"}));
  {
    std::lock_guard<std::mutex> lock(runs.mutex);
    runs.end_runs = false;
  }
  // The next start runs the backup itself.
  task->start_sync(true);
  EXPECT_EQ(worker_calls.take(), strings{"start_run"});
  EXPECT_EQ(workers_made, 3);
  EXPECT_EQ(task->get_type(), sync::binding::backup);
}

TEST_F(run_control_test, a_restore_of_a_disabled_backup_task_runs_nothing_and_keeps_the_type) {
  auto task = in_service(sync::binding::backup);
  task->set_enabled(false, true);
  worker_calls.take();
  task->start_reverse_backup(L"", 0, 0, false);
  EXPECT_EQ(worker_calls.take(), strings{});
  EXPECT_EQ(task->get_type(), sync::binding::backup);
  task->set_enabled(true, true);
  EXPECT_EQ(worker_calls.take(), (strings{"make mode=0 type=3", "start"}));
}

}  // namespace
