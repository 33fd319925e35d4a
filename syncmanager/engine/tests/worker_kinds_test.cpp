// The worker kinds on a clock the test moves: the factory's choice, resumed manual runs, starts and
// stops from schedules, change-driven runs with retries and full syncs, and restore runs over the
// reversed task.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "platform/core/tick_count.h"
#include "platform/core/time_zone.h"
#include "platform/ui/input.h"
#include "syncmanager/engine/binding_worker_kinds.h"
#include "syncmanager/engine/schedule_impl.h"
#include "syncmanager/engine/tests/worker_test_support.h"

namespace {

using namespace worker_test;
using sync::binding;
using sync::binding_worker;
using sync::binding_worker_base;

// The engine's clock and sleeps under the test's hand: a sleeping thread wakes only once the test
// has moved the time past its wake time, and a stop still interrupts it. A thread that sleeps on
// the clock after the test has let go of it is interrupted, so no thread outlives its test's clock.
class virtual_clock {
 public:
  explicit virtual_clock(std::int64_t start) : state_(std::make_shared<state>()) {
    state_->now = start;
    previous_source_ = sync::set_time_source([s = state_] {
      boost::mutex::scoped_lock lock(s->mutex);
      return s->now;
    });
    previous_sleeper_ = sync::set_sleeper([s = state_](std::int64_t seconds) { sleep(*s, seconds); });
  }
  ~virtual_clock() {
    sync::set_sleeper(previous_sleeper_);
    sync::set_time_source(previous_source_);
    boost::mutex::scoped_lock lock(state_->mutex);
    state_->closed = true;
    state_->changed.notify_all();
  }

  std::int64_t now() {
    boost::mutex::scoped_lock lock(state_->mutex);
    return state_->now;
  }
  // Waits until a thread sleeps; the answer says whether one did within ten seconds.
  bool await_sleeper() {
    boost::mutex::scoped_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, boost::chrono::seconds(10), [&] { return state_->sleepers > 0; });
  }
  // The length of the sleep begun last.
  std::int64_t last_sleep() {
    boost::mutex::scoped_lock lock(state_->mutex);
    return state_->last_sleep;
  }
  // Moves the time on and waits until the sleeping thread has been round its loop and sleeps again.
  bool step(std::int64_t seconds) {
    state& s = *state_;
    boost::mutex::scoped_lock lock(s.mutex);
    if (!s.changed.wait_for(lock, boost::chrono::seconds(10), [&] { return s.sleepers > 0; })) return false;
    const std::uint64_t seen = s.sleeps_begun;
    s.now += seconds;
    s.changed.notify_all();
    return s.changed.wait_for(lock, boost::chrono::seconds(10), [&] { return s.sleeps_begun > seen && s.sleepers > 0; });
  }

 private:
  struct state {
    boost::mutex mutex;
    boost::condition_variable changed;
    std::int64_t now = 0;
    int sleepers = 0;
    std::uint64_t sleeps_begun = 0;
    std::int64_t last_sleep = 0;
    bool closed = false;
  };

  static void sleep(state& s, std::int64_t seconds) {
    boost::mutex::scoped_lock lock(s.mutex);
    const std::int64_t wake = s.now + seconds;
    ++s.sleepers;
    ++s.sleeps_begun;
    s.last_sleep = seconds;
    s.changed.notify_all();
    try {
      while (s.now < wake && !s.closed) s.changed.wait(lock);  // an interruption point
    } catch (...) {
      --s.sleepers;
      s.changed.notify_all();
      throw;
    }
    --s.sleepers;
    s.changed.notify_all();
    if (s.closed) throw boost::thread_interrupted();
  }

  std::shared_ptr<state> state_;
  sync::time_source previous_source_;
  sync::sleeper previous_sleeper_;
};

// A tracer whose changes the test hands in.
class scripted_tracer : public vfs::directory_tracer {
 public:
  void push(std::vector<std::wstring> names, bool lost = false) {
    boost::mutex::scoped_lock lock(mutex_);
    for (auto& name : names) {
      auto item = boost::make_shared<tracer_item>();
      item->kind = tracer_item::modified;
      item->name = std::move(name);
      pending_.push_back(item);
    }
    lost_ = lost_ || lost;
  }
  boost::shared_ptr<tracer_list> get_changes(std::int64_t since, std::int64_t* now, bool, bool* flag) override {
    boost::mutex::scoped_lock lock(mutex_);
    cursors_.push_back(since);
    auto list = boost::make_shared<tracer_list>(std::move(pending_));
    pending_.clear();
    *now = since + 1;
    *flag = lost_;
    lost_ = false;
    return list;
  }
  std::vector<std::int64_t> cursors() {
    boost::mutex::scoped_lock lock(mutex_);
    return cursors_;
  }

 private:
  boost::mutex mutex_;
  tracer_list pending_;
  bool lost_ = false;
  std::vector<std::int64_t> cursors_;
};

// The permanent kind with the test's tracer for the traced folder; its runs only record what they
// were asked to sync.
class traced_permanent : public sync::binding_worker_permanent {
 public:
  traced_permanent(boost::weak_ptr<sync::binding> task, boost::shared_ptr<scripted_tracer> tracer)
      : binding_worker_permanent(std::move(task)), tracer_(std::move(tracer)) {}
  ~traced_permanent() override { end_kind_thread(); }

  // A setup asks for the traced folder's tracer first, then for the other side's.
  boost::shared_ptr<vfs::directory_tracer> get_tracer(const boost::shared_ptr<vfs::directory>&) override {
    boost::mutex::scoped_lock lock(mutex_);
    return ++tracers_asked_ % 2 == 1 ? tracer_ : nullptr;
  }
  void start_sync(const win::path& path, bool full) override {
    boost::mutex::scoped_lock lock(mutex_);
    runs_.emplace_back(path.wstring(), full);
  }
  std::vector<std::pair<std::wstring, bool>> take_runs() {
    boost::mutex::scoped_lock lock(mutex_);
    return std::exchange(runs_, {});
  }
  int tracers_asked() {
    boost::mutex::scoped_lock lock(mutex_);
    return tracers_asked_;
  }

 private:
  boost::mutex mutex_;
  boost::shared_ptr<scripted_tracer> tracer_;
  int tracers_asked_ = 0;
  std::vector<std::pair<std::wstring, bool>> runs_;
};

// The manual kind telling the test when its thread has read the task's last result: until then a
// change of that result may still sway whether it resumes, and not running says nothing of it.
class observed_manual : public sync::binding_worker_manual {
 public:
  using binding_worker_manual::binding_worker_manual;
  ~observed_manual() override { end_kind_thread(); }

  // False when the thread had not decided within twenty seconds.
  bool await_decided() {
    boost::mutex::scoped_lock lock(mutex_);
    return decided_signal_.wait_for(lock, boost::chrono::seconds(20), [&] { return decided_; });
  }

 protected:
  void thread_proc() override {
    binding_worker_manual::thread_proc();
    boost::mutex::scoped_lock lock(mutex_);
    decided_ = true;
    decided_signal_.notify_all();
  }

 private:
  boost::mutex mutex_;
  boost::condition_variable decided_signal_;
  bool decided_ = false;
};

using run_list = std::vector<std::pair<std::wstring, bool>>;

class worker_kinds_test : public worker_fixture {
 protected:
  void SetUp() override {
    worker_fixture::SetUp();
    if (HasFatalFailure()) return;
    clock = std::make_unique<virtual_clock>(1700000000);
    previous_zone_ = win::set_time_zone_source([](TIME_ZONE_INFORMATION& information) {
      information = TIME_ZONE_INFORMATION{};
      return TIME_ZONE_ID_UNKNOWN;  // local time is UTC
    });
    previous_factory_ = sync::set_binding_worker_factory(
        [this](int mode, int type, boost::weak_ptr<sync::binding> task,
               boost::shared_ptr<sync::binding_impl::activate_extra_parameters> parameters) {
          boost::shared_ptr<sync::binding_worker> made;
          if (mode == 2 && type != binding::restore && tracer) {
            auto permanent = boost::make_shared<traced_permanent>(task, tracer);
            permanent->start();
            made = permanent;
          } else if (mode == 0 && type != binding::restore && observe_manual) {
            auto manual = boost::make_shared<observed_manual>(task);
            manual->start();
            made = manual;
          } else {
            made = sync::make_binding_worker(mode, type, task, parameters);
          }
          boost::mutex::scoped_lock lock(made_lock_);
          made_ = made;
          return made;
        });
  }
  void TearDown() override {
    gated->let_go();
    sync::set_binding_worker_factory(previous_factory_);
    win::set_time_zone_source(previous_zone_);
    clock.reset();
    worker_fixture::TearDown();
  }

  boost::shared_ptr<sync::binding_worker> made() {
    boost::mutex::scoped_lock lock(made_lock_);
    return made_.lock();
  }
  template <class Kind>
  boost::shared_ptr<Kind> made_as() {
    return boost::dynamic_pointer_cast<Kind>(made());
  }
  static boost::shared_ptr<sync::binding_base> base(const boost::shared_ptr<sync::binding>& task) {
    return boost::static_pointer_cast<sync::binding_base>(task);
  }
  bool idle(const boost::shared_ptr<sync::binding_worker>& worker) {
    return await([&] { return !worker->is_running(); }, std::chrono::seconds(20));
  }
  // The manual worker's thread has made its one choice (needs `observe_manual`).
  static bool decided(const boost::shared_ptr<sync::binding_worker>& worker) {
    auto manual = boost::dynamic_pointer_cast<observed_manual>(worker);
    return manual && manual->await_decided();
  }

  std::unique_ptr<virtual_clock> clock;
  boost::shared_ptr<scripted_tracer> tracer;
  // Manual workers are made as `observed_manual`.
  bool observe_manual = false;

 private:
  win::time_zone_source previous_zone_;
  sync::binding_worker_factory previous_factory_;
  boost::mutex made_lock_;
  boost::weak_ptr<sync::binding_worker> made_;
};

// ---- the factory ---------------------------------------------------------------------------------

TEST_F(worker_kinds_test, the_factory_picks_the_kind_by_type_and_mode) {
  auto task = sync_task(binding::backup);
  struct kind_case {
    int mode;
    int type;
    const char* kind;
  };
  const kind_case cases[] = {
      {0, binding::backup, "manual"},       {1, binding::backup, "scheduled"},
      {2, binding::backup, "permanent"},    {3, binding::backup, "manual"},
      {-1, binding::synchronization, "manual"}, {0, binding::restore, "restore"},
      {1, binding::restore, "restore"},     {2, binding::restore, "restore"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.type));
    auto worker = sync::create_binding_worker(c.mode, c.type, task, nullptr);
    ASSERT_TRUE(worker);
    std::string kind = "unknown";
    if (boost::dynamic_pointer_cast<sync::binding_worker_restore>(worker)) {
      kind = "restore";
    } else if (boost::dynamic_pointer_cast<sync::binding_worker_manual>(worker)) {
      kind = "manual";
    } else if (boost::dynamic_pointer_cast<sync::binding_worker_scheduled>(worker)) {
      kind = "scheduled";
    } else if (boost::dynamic_pointer_cast<sync::binding_worker_permanent>(worker)) {
      kind = "permanent";
    }
    EXPECT_EQ(kind, c.kind);
    worker->stop(true, false, false, 0);
  }
  // A restore worker's runs work on the reversed task, made from the restore parameters.
  auto parameters = boost::make_shared<sync::binding_impl::activate_extra_parameters>();
  parameters->restore_folder = L"L:\\Back";
  auto restore = boost::dynamic_pointer_cast<sync::binding_worker_restore>(
      sync::create_binding_worker(0, binding::restore, task, parameters));
  ASSERT_TRUE(restore);
  EXPECT_EQ(restore->lock_binding(), boost::static_pointer_cast<sync::binding>(restore->surrogate));
  EXPECT_EQ(restore->lock_binding()->get_src_path().wstring(), L"R:\\");
  EXPECT_EQ(restore->lock_binding()->get_dst_path().wstring(), L"L:\\Back");
  restore->stop(true, false, false, 0);
}

TEST_F(worker_kinds_test, an_unforced_stop_is_refused_during_a_run) {
  put("left/sub/f.txt", "inner");
  auto task = sync_task(binding::synchronization);
  auto worker = made();
  gated->hold_at(sync::ui_feedback::event_message, L"sub");
  task->start_sync(true);
  ASSERT_TRUE(gated->await_held());
  try {
    worker->stop(false, false, false, 1);
    ADD_FAILURE() << "the stop went through";
  } catch (const sync::binding_busy_exception& error) {
    EXPECT_STREQ(error.what(), "Synchronization is in progress");
  }
  EXPECT_TRUE(worker->is_running());
  gated->let_go();
  ASSERT_TRUE(idle(worker));
  EXPECT_EQ(task->get_last_sync_result(), binding_worker_base::result_succeeded);
}

// ---- manual --------------------------------------------------------------------------------------

TEST_F(worker_kinds_test, a_manual_worker_resumes_only_a_run_stopped_to_be_resumed) {
  observe_manual = true;
  put("left/a.txt", "alpha");
  auto task = sync_task(binding::synchronization);
  ASSERT_TRUE(decided(made()));
  ASSERT_TRUE(idle(made()));
  // Another last result: nothing starts. The worker must have read it before the result changes
  // below, or it would resume a run that the next start of a worker then finds busy.
  base(task)->set_last_sync_result(binding_worker_base::result_stopped);
  boost::static_pointer_cast<sync::binding_impl>(task)->start_worker({});
  auto worker = made();
  ASSERT_TRUE(decided(worker));
  ASSERT_TRUE(idle(worker));
  EXPECT_FALSE(exists("right/a.txt"));
  EXPECT_EQ(task->get_last_sync_result(), binding_worker_base::result_stopped);

  base(task)->set_last_sync_result(binding_worker_base::result_stopped_to_resume);
  boost::static_pointer_cast<sync::binding_impl>(task)->start_worker({});
  ASSERT_TRUE(await([&] { return task->get_last_sync_result() == binding_worker_base::result_succeeded; }))
      << task->get_last_sync_result();
  EXPECT_TRUE(exists("right/a.txt"));
  EXPECT_EQ(made()->get_next_occurence_time(), 0);
}

// ---- scheduled -----------------------------------------------------------------------------------

class scheduled_test : public worker_kinds_test {
 protected:
  // A scheduled task from L:\ to R:\ with one schedule of the type; its last run started at `last`.
  boost::shared_ptr<sync::binding> scheduled_task(int type, std::int64_t last) {
    auto task = sync_task(binding::synchronization, "mode = 1");
    schedule = task->create_schedule();
    schedule->set_type(type);
    // The fresh worker has polled once and sleeps: the new last start counts from its next poll.
    EXPECT_TRUE(clock->await_sleeper());
    base(task)->set_last_sync_time(last);
    worker = made_as<sync::binding_worker_scheduled>();
    return task;
  }
  boost::shared_ptr<sync::schedule> schedule;
  boost::shared_ptr<sync::binding_worker_scheduled> worker;
};

TEST_F(scheduled_test, a_due_schedule_starts_a_run_within_one_poll) {
  put("left/a.txt", "alpha");
  const std::int64_t t0 = clock->now();
  // Hourly from the last start: due at t0 + 9.
  auto task = scheduled_task(sync::hourly, t0 - 3600 + 9);
  ASSERT_TRUE(worker);
  ASSERT_TRUE(clock->await_sleeper());
  EXPECT_EQ(clock->last_sleep(), 5);
  EXPECT_EQ(worker->get_next_occurence_time(), t0 + 9);
  ASSERT_TRUE(clock->step(5));
  EXPECT_EQ(task->get_last_sync_time(), t0 - 3600 + 9);  // not yet due
  ASSERT_TRUE(clock->step(5));
  ASSERT_TRUE(idle(worker));
  EXPECT_EQ(task->get_last_sync_time(), t0 + 10);
  EXPECT_EQ(task->get_last_sync_result(), binding_worker_base::result_succeeded);
  EXPECT_EQ(read("right/a.txt"), "alpha");
  // The next start counts from this run's start.
  EXPECT_EQ(worker->get_next_occurence_time(), t0 + 10 + 3600);
}

TEST_F(scheduled_test, an_idle_condition_that_does_not_hold_puts_the_start_off) {
  put("left/a.txt", "alpha");
  const std::int64_t t0 = clock->now();
  auto task = scheduled_task(sync::very_often, t0 - 100);
  std::atomic<bool> idle_long{false};
  auto previous = win::set_last_input_source([&](LASTINPUTINFO& info) {
    // An input just now, or one more than 600 s of ticks ago.
    info.dwTime = static_cast<DWORD>(GetTickCount64()) - (idle_long ? 700000u : 0u);
    return TRUE;
  });
  schedule->set_on_idle_flag(true);
  worker = made_as<sync::binding_worker_scheduled>();
  ASSERT_TRUE(clock->step(5));
  ASSERT_TRUE(clock->step(5));
  EXPECT_EQ(task->get_last_sync_time(), t0 - 100);
  idle_long = true;
  ASSERT_TRUE(clock->step(5));
  ASSERT_TRUE(idle(worker));
  EXPECT_EQ(task->get_last_sync_time(), t0 + 15);
  win::set_last_input_source(previous);
}

TEST_F(scheduled_test, next_start_by_the_last_result) {
  const std::int64_t t0 = clock->now();
  auto task = scheduled_task(sync::very_often, t0 - 100);
  struct result_case {
    const char* what;
    int result;
    bool enabled;
    std::int64_t expected;
  };
  const result_case cases[] = {
      {"succeeded: the schedule's time", 1, true, (t0 - 100) / 30 * 30 + 30},
      {"stopped to be resumed: now", 3, true, t0},
      {"failed again and again: 1800 s after the last start", 6, true, t0 - 100 + 1800},
      {"disabled", 1, false, 0},
  };
  for (const auto& c : cases) {
    base(task)->set_last_sync_result(c.result);
    task->set_enabled(c.enabled, false);
    EXPECT_EQ(worker->get_next_occurence_time(), c.expected) << c.what;
    EXPECT_EQ(task->get_next_occurence_time(), c.expected) << c.what;
  }
  task->set_enabled(true, false);
  // A run stopped to be resumed takes no schedule's conditions.
  base(task)->set_last_sync_result(3);
  EXPECT_FALSE(worker->get_next_schedule());
  base(task)->set_last_sync_result(1);
  EXPECT_EQ(worker->get_next_schedule(), schedule);
}

TEST_F(scheduled_test, after_repeated_failures_the_next_start_waits_1800_seconds) {
  put("left/a.txt", "alpha");
  const std::int64_t t0 = clock->now();
  auto task = scheduled_task(sync::very_often, t0 - 30);
  base(task)->set_last_sync_result(binding_worker_base::result_failed_again);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(clock->step(5));
  EXPECT_EQ(task->get_last_sync_time(), t0 - 30);
  ASSERT_TRUE(clock->step(1800 - 30 - 30));
  ASSERT_TRUE(idle(worker));
  EXPECT_EQ(task->get_last_sync_time(), t0 + 1800 - 30);
}

TEST_F(scheduled_test, a_stop_time_ends_the_run_with_reason_schedule) {
  for (const bool delayed : {true, false}) {
    SCOPED_TRACE(delayed ? "delayed" : "at once");
    const std::string row = delayed ? "d" : "n";
    put("left/" + row + "/sub/f.txt", "inner");
    auto task = sync_task(binding::synchronization, "mode = 1", (L"L:\\" + utils::utf8_to_wstring(row)).c_str());
    auto daily = task->create_schedule();
    daily->set_type(sync::daily);
    daily->set_daily_week_mask(0);
    daily->set_daily_stop_week_mask(127);
    daily->set_daily_stop_delayed(delayed);
    // Every day's stop comes 7 s after the run below starts.
    const std::int64_t start = clock->now();
    for (int day = 0; day < 7; ++day) daily->set_daily_stop_time(day, (start + 7) % 86400);
    auto runner = made_as<sync::binding_worker_scheduled>();
    gated->hold_at(sync::ui_feedback::event_message, L"sub");
    task->start_sync(true);
    ASSERT_TRUE(gated->await_held());
    bool stop_delayed = !delayed;
    EXPECT_EQ(runner->get_next_stop_time(stop_delayed), start + 7);
    EXPECT_EQ(stop_delayed, delayed);
    ASSERT_TRUE(clock->step(5));
    EXPECT_EQ(runner->get_state(), binding_worker::state_running);
    ASSERT_TRUE(clock->step(5));
    EXPECT_EQ(runner->get_state(), delayed ? binding_worker::state_stop_requested : binding_worker::state_stopping);
    gated->let_go();
    ASSERT_TRUE(idle(runner));
    EXPECT_EQ(task->get_last_sync_result(), binding_worker_base::result_stopped);
    EXPECT_EQ(task->get_last_stop_sync_reason(), binding_worker_base::stop_reason_schedule);
    task->stop_sync(false, false, 0);
    boost::static_pointer_cast<sync::binding_impl>(task)->stop_worker(true, false, false, 0);
  }
}

// ---- permanent -----------------------------------------------------------------------------------

class permanent_test : public worker_kinds_test {
 protected:
  // The task's end stops its worker, whose thread sleeps on the test's clock.
  void TearDown() override {
    held.reset();
    worker.reset();
    worker_kinds_test::TearDown();
  }
  // A permanent task from L:\<item> to R:\, its worker set up and sleeping.
  boost::shared_ptr<sync::binding> permanent_task(const std::string& item = "Docs", std::int64_t rate = 0) {
    tracer = boost::make_shared<scripted_tracer>();
    put("left/" + item + "/keep.txt");
    put("right/" + item + "/kept.txt");
    auto task = sync_task(binding::synchronization,
                          "mode = 2, item_name = '" + item + "', permanent_full_sync = " + std::to_string(rate));
    worker = made_as<traced_permanent>();
    EXPECT_TRUE(worker);
    EXPECT_TRUE(clock->await_sleeper());
    held = task;
    return task;
  }
  run_list poll() {
    EXPECT_TRUE(clock->step(3)) << "the worker sleeps " << clock->last_sleep() << " s";
    return worker->take_runs();
  }
  boost::shared_ptr<traced_permanent> worker;
  // The task keeps its worker going; a task let go of stops it.
  boost::shared_ptr<sync::binding> held;
};

TEST_F(permanent_test, changes_run_the_item_alone_or_its_folder) {
  struct change_case {
    const char* what;
    std::vector<std::wstring> changed;
    run_list runs;
  };
  const change_case cases[] = {
      {"one file", {L"a.txt"}, {{L"Docs\\a.txt", false}}},
      {"one file in a folder", {L"sub\\b.txt"}, {{L"Docs\\sub\\b.txt", false}}},
      {"two files of one folder", {L"sub\\b.txt", L"sub\\c.txt"}, {{L"Docs\\sub", false}}},
      {"the same file twice", {L"a.txt", L"a.txt"}, {{L"Docs\\a.txt", false}}},
      {"two files at the top", {L"a.txt", L"b.txt"}, {{L"Docs", false}}},
  };
  permanent_task();
  for (const auto& c : cases) {
    tracer->push(c.changed);
    EXPECT_EQ(poll(), c.runs) << c.what;
    EXPECT_TRUE(worker->pending_changes().empty()) << c.what;
  }
  // Two folders with changes: one folder per poll, in path order.
  tracer->push({L"x\\1.txt", L"a\\2.txt"});
  EXPECT_EQ(poll(), (run_list{{L"Docs\\a\\2.txt", false}}));
  EXPECT_EQ(poll(), (run_list{{L"Docs\\x\\1.txt", false}}));
  EXPECT_EQ(poll(), run_list{});
  // The cursor moves on with every fetch.
  const auto cursors = tracer->cursors();
  ASSERT_GE(cursors.size(), 3u);
  EXPECT_EQ(cursors[0], 0);
  EXPECT_EQ(cursors[1], 1);
  EXPECT_EQ(cursors[2], 2);
}

TEST_F(permanent_test, a_failed_change_run_is_tried_again_30_seconds_later) {
  for (const std::string item : {"Docs", ""}) {
    SCOPED_TRACE("item '" + item + "'");
    auto task = permanent_task(item);
    const std::wstring top = item.empty() ? L"" : L"Docs\\";
    tracer->push({L"a.txt"});
    EXPECT_EQ(poll(), (run_list{{top + L"a.txt", false}}));
    // The run reports its path with the item name in front.
    worker->on_sync_finished(binding_worker_base::result_succeeded, win::path(top + L"ok.txt"), false);
    worker->on_sync_finished(binding_worker_base::result_failed, win::path(top + L"a.txt"), false);
    const auto pending = worker->pending_changes();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending.begin()->second.begin()->first.wstring(), L"a.txt");
    EXPECT_EQ(pending.begin()->second.begin()->second, clock->now() + 30);
    for (int waited = 3; waited < 30; waited += 3) EXPECT_EQ(poll(), run_list{}) << waited;
    EXPECT_EQ(poll(), (run_list{{top + L"a.txt", false}}));
    boost::static_pointer_cast<sync::binding_impl>(task)->stop_worker(true, false, false, 0);
  }
}

TEST_F(permanent_test, lost_changes_of_the_traced_folder_start_a_full_sync) {
  permanent_task();
  tracer->push({L"a.txt"}, true);
  EXPECT_EQ(poll(), (run_list{{L"", true}}));
  // The changes fetched with the flag stay for the next poll.
  EXPECT_EQ(poll(), (run_list{{L"Docs\\a.txt", false}}));
}

TEST_F(permanent_test, with_a_rate_full_syncs_come_at_the_first_poll_and_on_its_multiples) {
  const std::int64_t t0 = clock->now();
  permanent_task("Docs", 3600);
  EXPECT_EQ(poll(), (run_list{{L"", true}}));
  const std::int64_t next = (t0 + 3) / 3600 * 3600 + 3600;
  ASSERT_TRUE(clock->step(next - 3 - clock->now()));
  EXPECT_EQ(worker->take_runs(), run_list{});
  EXPECT_EQ(poll(), (run_list{{L"", true}}));
  ASSERT_TRUE(clock->step(3600 - 3));
  EXPECT_EQ(worker->take_runs(), run_list{});
  EXPECT_EQ(poll(), (run_list{{L"", true}}));
}

TEST_F(permanent_test, without_a_rate_no_full_sync_comes_by_itself) {
  permanent_task("Docs", 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(poll(), run_list{});
  ASSERT_TRUE(clock->step(86400));
  EXPECT_EQ(worker->take_runs(), run_list{});
}

TEST_F(permanent_test, a_missing_traced_folder_fails_the_setup_and_is_not_created) {
  tracer = boost::make_shared<scripted_tracer>();
  put("right/Gone/kept.txt");
  auto task = sync_task(binding::synchronization, "mode = 2, item_name = 'Gone', permanent_full_sync = 3600");
  worker = made_as<traced_permanent>();
  ASSERT_TRUE(worker);
  ASSERT_TRUE(clock->await_sleeper());
  EXPECT_EQ(clock->last_sleep(), 30);
  EXPECT_EQ(worker->tracers_asked(), 0);
  ASSERT_TRUE(clock->step(30));
  EXPECT_EQ(clock->last_sleep(), 30);
  EXPECT_FALSE(exists("left/Gone"));
  EXPECT_EQ(worker->take_runs(), run_list{});
  // Once the folder is back, the next try sets up and the first poll syncs fully.
  put("left/Gone/back.txt");
  ASSERT_TRUE(clock->step(30));
  EXPECT_EQ(clock->last_sleep(), 3);
  EXPECT_EQ(worker->tracers_asked(), 2);
  EXPECT_EQ(poll(), (run_list{{L"", true}}));
}

// ---- restore -------------------------------------------------------------------------------------

TEST_F(worker_kinds_test, a_restore_runs_on_the_reversed_task_and_gives_the_type_back) {
  put("left/keep.txt", "local");
  put("right/old.txt", "backed up");
  put("right/sub/inner.txt", "backed up inner");
  auto task = sync_task(binding::backup);
  make_folder("restored");
  gated->hold_at(sync::ui_feedback::event_message, L"sub");
  task->start_reverse_backup(win::path(L"S:\\restored"), 0, 0, false);
  ASSERT_TRUE(gated->await_held());
  auto restore = made_as<sync::binding_worker_restore>();
  ASSERT_TRUE(restore);
  EXPECT_EQ(task->get_type(), binding::restore);
  EXPECT_EQ(value("SELECT type FROM bindings WHERE rid = " + task->get_id()), "3");
  gated->let_go();
  ASSERT_TRUE(await([&] { return task->get_type() == binding::backup; }, std::chrono::seconds(20)));
  EXPECT_EQ(read("restored/old.txt"), "backed up");
  EXPECT_EQ(read("restored/sub/inner.txt"), "backed up inner");
  EXPECT_FALSE(exists("restored/keep.txt"));
  EXPECT_EQ(value("SELECT type FROM bindings WHERE rid = " + task->get_id()), "3");
  // An ordinary worker of the task's mode takes over.
  ASSERT_TRUE(await([&] { return made_as<sync::binding_worker_manual>() && !made_as<sync::binding_worker_restore>(); }));
}

TEST_F(worker_kinds_test, a_restore_range_leaves_out_files_modified_outside_it) {
  put("right/in.txt", "inside");
  put("right/late.txt", "after");
  write_at("right/in.txt", "inside", 1000);
  write_at("right/late.txt", "after", 5000);
  auto task = sync_task(binding::backup);
  make_folder("restored");
  task->start_reverse_backup(win::path(L"S:\\restored"), 500, 2000, false);
  ASSERT_TRUE(await([&] { return task->get_type() == binding::backup; }, std::chrono::seconds(20)));
  EXPECT_EQ(read("restored/in.txt"), "inside");
  EXPECT_FALSE(exists("restored/late.txt"));
  // The worker that takes over is made through this test's factory: it must come before the end.
  ASSERT_TRUE(await([&] { return made_as<sync::binding_worker_manual>() && !made_as<sync::binding_worker_restore>(); }));
}

}  // namespace
