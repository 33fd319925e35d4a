// The synchronizer: construction over the task database, lookups, creation with a log identifier,
// removal, enabling and pausing all tasks, the two-pass shutdown, and its list under concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "syncmanager/engine/engine_clock.h"
#include "syncmanager/engine/synchronizer.h"
#include "syncmanager/engine/tests/engine_test_support.h"

namespace {

using namespace engine_test;
using strings = std::vector<std::string>;
using task_ptr = boost::shared_ptr<sync::binding>;

// A host that writes its events into the workers' log, so one list shows reports and worker calls
// in the order they happened, and counts the removal reports per task.
class logging_host : public sync::ui_feedback {
 public:
  // Keeps a reference, so the log has to outlive the host.
  explicit logging_host(worker_log& log) : log_(log) {}
  // The map is locked because reports can come from several threads at once, as in the concurrent
  // test. A report without a task is logged with an empty identifier.
  void notify(int code, int state, boost::shared_ptr<sync::binding> task, boost::shared_ptr<sync::task>,
              const std::wstring&) override {
    const std::string id = task ? task->get_id() : "";
    if (code == event_binding_removed) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++removals_[id];
    }
    log_.add("event " + std::to_string(code) + " task=" + id + " state=" + std::to_string(state));
  }
  boost::shared_ptr<sync::logger> create_logger(boost::shared_ptr<sync::binding>) override { return {}; }
  boost::shared_ptr<sync::user_interaction_handler> get_user_interaction_handler(boost::shared_ptr<sync::binding>) override {
    return {};
  }
  // Returns a copy made under the lock, so a caller can compare it while reports still arrive.
  std::map<std::string, int> removals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return removals_;
  }

 private:
  worker_log& log_;
  std::mutex mutex_;
  std::map<std::string, int> removals_;
};

class synchronizer_test : public engine_fixture {
 protected:
  void SetUp() override {
    engine_fixture::SetUp();
    // A fatal failure in the base set-up only leaves that function, so it has to be checked here
    // before going on.
    if (HasFatalFailure()) return;
    // Time comes from the member now, so a test chooses the second from which log identifiers are
    // made.
    previous_clock_ = sync::set_time_source([this] { return now.load(); });
    recorder = boost::make_shared<logging_host>(worker_calls);
  }
  // The order matters. Open runs are ended first, so that destroying the engine need not wait for
  // them. The engine goes while its clock and recorder still exist. The old clock is put back
  // before the fixture dies, because the installed source reads a member of it.
  void TearDown() override {
    runs.finish_runs();
    engine.reset();
    sync::set_time_source(previous_clock_);
    engine_fixture::TearDown();
  }

  // A stored task of the type, made before the synchronizer starts.
  std::string stored(int type, bool enabled = true) {
    auto task = create(type);
    if (!enabled) sql("UPDATE bindings SET enabled = 0 WHERE rid = " + task->get_id());
    return task->get_id();
  }
  // Not part of SetUp, so that a test can first fill or change the database the constructor reads.
  void start() {
    engine = boost::make_shared<sync::synchronizer_impl>(win::path(L"S:\\data"), recorder);
  }
  strings ids(const sync::binding_list& tasks) {
    strings found;
    for (const auto& task : tasks) found.push_back(task->get_id());
    return found;
  }
  // The log line for a new worker. In the expected lists a backup task gets type 3, a
  // synchronization task 2 and a save_as task 1.
  std::string made(int type) { return "make mode=0 type=" + std::to_string(type); }
  // In the expected lists code 1 stands for a task being listed, 2 for its removal and 3 for a
  // change of its enabling. State 0 is a disabled task and 1 an enabled one.
  static std::string event(int code, const std::string& id, int state) {
    return "event " + std::to_string(code) + " task=" + id + " state=" + std::to_string(state);
  }

  // Atomic, because threads that create tasks read it through the time source.
  std::atomic<std::int64_t> now{0x6553f100};
  boost::shared_ptr<logging_host> recorder;
  boost::shared_ptr<sync::synchronizer_impl> engine;

 private:
  sync::time_source previous_clock_;
};

TEST_F(synchronizer_test, construction_migrates_opens_loads_and_reports_each_task_before_starting_it) {
  const std::string a = stored(sync::binding::backup);
  const std::string b = stored(sync::binding::synchronization, false);
  const std::string c = stored(sync::binding::save_as);
  sql("UPDATE version SET ver = '1.7.22.2'");
  write("data/tasks.xml", "<tasks/>");
  write("data/tasks.xml.bak", "<tasks/>");
  // Gives up the fixture's own container before the synchronizer migrates and opens the database.
  // The next line drops the calls left over from the set-up.
  container.reset();
  worker_calls.take();

  start();
  // A task's report comes before its worker is made, so the host already knows the task when the
  // worker starts. The tasks follow one another in the order they were stored.
  EXPECT_EQ(worker_calls.take(), (strings{event(1, a, 1), made(3), "start",
                                          event(1, b, 0),  // disabled: no worker
                                          event(1, c, 1), made(1), "start"}));
  EXPECT_EQ(ids(engine->get_bindings()), (strings{a, b, c}));
  sync::binding_list copy;
  engine->get_bindings(copy);
  EXPECT_EQ(ids(copy), (strings{a, b, c}));
  EXPECT_FALSE(std::filesystem::exists(host("data/tasks.xml")));
  EXPECT_FALSE(std::filesystem::exists(host("data/tasks.xml.bak")));
  container = boost::make_shared<sync::sync_db_locking_container>(win::path(L"S:\\data"));
  EXPECT_EQ(value("SELECT ver FROM version"), "1.7.30.0");
}

TEST_F(synchronizer_test, an_empty_database_gives_an_empty_list_and_no_report) {
  start();
  EXPECT_TRUE(engine->get_bindings().empty());
  EXPECT_EQ(worker_calls.take(), strings{});
  engine.reset();
  EXPECT_EQ(worker_calls.take(), strings{});
}

TEST_F(synchronizer_test, a_failed_construction_passes_its_error_out) {
  // The migration rejects this version text. The exception leaves start() before the assignment,
  // so engine stays empty.
  sql("UPDATE version SET ver = '1.7'");
  container.reset();
  EXPECT_THROW(start(), sync::db_migration_exception);
  EXPECT_FALSE(engine);
}

TEST_F(synchronizer_test, lookup_matches_the_identifier_text_exactly) {
  sql("INSERT INTO bindings(rid, enabled, type) VALUES(12, 1, 2), (120, 1, 3)");
  start();
  // Read as numbers, " 12", "012" and "12 " would all match 12, and a prefix search would let "1"
  // match; only the exact text may find a task.
  const struct {
    const char* id;
    const char* found;  // empty: nothing
  } table[] = {{"12", "12"}, {"120", "120"}, {" 12", ""}, {"012", ""}, {"12 ", ""}, {"1", ""}, {"", ""}};
  for (const auto& c : table) {
    SCOPED_TRACE(c.id);
    auto task = engine->get_binding(c.id);
    EXPECT_EQ(task ? task->get_id() : "", c.found);
    boost::shared_ptr<sync::binding> second;
    // The overload with an output parameter must agree with the returning one, also when nothing
    // is found.
    engine->get_binding(c.id, second);
    EXPECT_EQ(second, task);
  }
}

TEST_F(synchronizer_test, a_created_task_gets_a_free_log_identifier_is_listed_reported_and_started) {
  sql("INSERT INTO bindings(rid, enabled, type, last_sync_log_id) VALUES(1, 1, 2, '6553F105')");
  start();
  worker_calls.take();
  // The rows build on each other. The identifier is the clock in hex, raised by one until no
  // listed task has it: at 6553f100 the third task finds 100 and 101 taken and gets 102. 6553f105
  // is taken by the loaded 6553F105, so letter case must not matter, and the result is 106.
  // 6553f104 is still free and is used as it stands, although the clock went back.
  const struct {
    std::int64_t clock;
    const char* log_id;
  } table[] = {
      {0x6553f100, "6553f100"},  // lower case, no prefix, no leading zeros
      {0x6553f100, "6553f101"},  // the same second: the next number
      {0x6553f100, "6553f102"},
      {0x6553f105, "6553f106"},  // taken by a loaded task in upper case
      {0x6553f104, "6553f104"},
      {0xabc, "abc"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.log_id);
    now = c.clock;
    auto task = engine->create_binding(sync::binding::backup);
    EXPECT_EQ(task->get_last_sync_log_id(), c.log_id);
    EXPECT_EQ(value("SELECT last_sync_log_id FROM bindings WHERE rid = " + task->get_id()), c.log_id);
    EXPECT_EQ(engine->get_bindings().back(), task);
    EXPECT_EQ(engine->get_binding(task->get_id()), task);
    EXPECT_EQ(worker_calls.take(), (strings{event(1, task->get_id(), 1), made(3), "start"}));
  }
}

TEST_F(synchronizer_test, removal_refuses_foreign_and_running_tasks_and_otherwise_leaves_nothing) {
  const std::string a = stored(sync::binding::backup);
  const std::string b = stored(sync::binding::synchronization);
  start();
  worker_calls.take();
  auto first = engine->get_binding(a);

  // A null task is refused before a worker is touched.
  expect_refused({{[&] { engine->remove_binding(nullptr, true); }, "synchronizer_impl::remove_binding(): Invalid argument"}});
  EXPECT_EQ(worker_calls.take(), strings{});

  first->start_sync(true);
  worker_calls.take();
  // Without force the running worker answers busy, and the removal must stop there: the task stays
  // in the list and in the table.
  EXPECT_THROW(engine->remove_binding(first, false), sync::binding_busy_exception);
  EXPECT_EQ(worker_calls.take(), (strings{"stop force=0 keep=0 alternate=0 reason=0 busy"}));
  EXPECT_EQ(ids(engine->get_bindings()), (strings{a, b}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM bindings WHERE rid = " + a), 1);

  // With force the worker is stopped first and the removal reported after it. The local pointer
  // first keeps the object alive, so it can still be passed and reported.
  engine->remove_binding(first, true);
  EXPECT_EQ(worker_calls.take(), (strings{"stop force=1 keep=0 alternate=0 reason=0", event(2, a, 1)}));
  EXPECT_EQ(ids(engine->get_bindings()), (strings{b}));
  EXPECT_FALSE(engine->get_binding(a));
  EXPECT_EQ(count("SELECT COUNT(*) FROM bindings WHERE rid = " + a), 0);
  // The task's rules go with it, while the 49 rules of the other task stay.
  EXPECT_EQ(count("SELECT COUNT(*) FROM rules WHERE binding_id = " + a), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rules WHERE binding_id = " + b), 49);
}

// A holder that has the task out of service (as a repair does) gives it back after the task was
// removed: no worker may start for a task that is gone.
TEST_F(synchronizer_test, a_task_given_back_after_its_removal_starts_no_worker) {
  const std::string a = stored(sync::binding::backup);
  start();
  auto task = engine->get_binding(a);
  // While the task is held here, its removal goes through; the later release() is the moment when
  // a worker could wrongly be made again.
  task->acquire(true, false);
  engine->remove_binding(task, true);
  worker_calls.take();
  const int made = workers_made;
  task->release();
  EXPECT_EQ(workers_made, made);
  // rfind with position 0 tests only the start of the text, so it matches just the lines that
  // begin with "make".
  for (const auto& call : worker_calls.take()) EXPECT_EQ(call.rfind("make", 0), std::string::npos) << call;
}

TEST_F(synchronizer_test, enabling_and_pausing_all_leave_the_save_as_task_alone) {
  const std::string save_as = stored(sync::binding::save_as);
  const std::string a = stored(sync::binding::backup);
  const std::string b = stored(sync::binding::synchronization, false);
  start();
  worker_calls.take();
  auto enabled = [&](const std::string& id) { return value("SELECT enabled FROM bindings WHERE rid = " + id); };

  // Two passes: the first tells a's run to stop with keep=1, the second waits for it with keep=0.
  // Then each task gets a worker and is reported. The third argument arrives at the workers as
  // alternate=1.
  engine->enable_all(true, false, true);
  EXPECT_EQ(worker_calls.take(), (strings{"stop force=0 keep=1 alternate=1 reason=0",  // a's run told
                                          "stop force=0 keep=0 alternate=1 reason=0",  // a waited for
                                          made(3), "start", event(3, a, 1),
                                          // b had no worker to stop
                                          made(2), "start", event(3, b, 1)}));
  EXPECT_EQ(enabled(b), "1");

  engine->pause_all(true);
  EXPECT_EQ(enabled(save_as), "1");
  EXPECT_EQ(enabled(a), "0");
  EXPECT_EQ(enabled(b), "0");
  EXPECT_EQ(engine->get_binding(save_as)->get_sync_state(), 1);
  EXPECT_EQ(engine->get_binding(a)->get_sync_state(), 0);
  worker_calls.take();
  // Turning everything on and off again must leave a disabled and the save_as task enabled. Type 1
  // is the save_as worker, so no call may mention it.
  engine->enable_all(true, false, false);
  engine->enable_all(false, false, false);
  EXPECT_EQ(enabled(save_as), "1");
  EXPECT_EQ(enabled(a), "0");
  for (const auto& call : worker_calls.take()) EXPECT_EQ(call.find("type=1"), std::string::npos) << call;
}

// The first pass tells a's run to stop, then b refuses: a is given a fresh worker, b keeps its run.
TEST_F(synchronizer_test, a_refused_first_pass_restarts_the_tasks_already_told_and_rethrows) {
  const std::string a = stored(sync::binding::backup);
  const std::string b = stored(sync::binding::synchronization);
  start();
  engine->get_binding(b)->start_sync(true);
  worker_calls.take();
  // The undo in order: a is told to stop, b answers busy, then a's stop is completed with keep=0
  // and a new worker is made and started. b gets no further call.
  const strings undo{"stop force=0 keep=1 alternate=0 reason=5", "stop force=0 keep=1 alternate=0 reason=5 busy",
                     "stop force=0 keep=0 alternate=0 reason=5", made(3), "start"};
  EXPECT_THROW(engine->shutdown(false, 5), sync::binding_busy_exception);
  EXPECT_EQ(worker_calls.take(), undo);
  EXPECT_EQ(engine->get_binding(b)->get_sync_state(), 3);
  EXPECT_EQ(recorder->removals(), (std::map<std::string, int>{}));

  // Disabling all takes the same way back. Both rows are still enabled afterwards, so the refusal
  // comes before the table is changed.
  EXPECT_THROW(engine->enable_all(false, false, false), sync::binding_busy_exception);
  EXPECT_EQ(worker_calls.take(), (strings{"stop force=0 keep=1 alternate=0 reason=0",
                                          "stop force=0 keep=1 alternate=0 reason=0 busy",
                                          "stop force=0 keep=0 alternate=0 reason=0", made(3), "start"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM bindings WHERE enabled = 1"), 2);
  // The engine still works: a forced shutdown goes through.
  engine->shutdown(true, 0);
  EXPECT_EQ(recorder->removals(), (std::map<std::string, int>{{a, 1}, {b, 1}}));
}

TEST_F(synchronizer_test, shutdown_tells_every_run_before_waiting_and_reports_each_task_once) {
  const std::string a = stored(sync::binding::backup);
  const std::string b = stored(sync::binding::synchronization);
  start();
  // Each run ends only once both have been told to stop.
  runs.stops_to_meet = 2;
  for (const auto& task : engine->get_bindings()) task->start_sync(true);
  worker_calls.take();

  engine->shutdown(true, 4);
  EXPECT_EQ(runs.ended_untold, 0);
  EXPECT_EQ(worker_calls.take(), (strings{"stop force=1 keep=1 alternate=0 reason=4",
                                          "stop force=1 keep=1 alternate=0 reason=4",
                                          "stop force=1 keep=0 alternate=0 reason=4", event(2, a, 1),
                                          "stop force=1 keep=0 alternate=0 reason=4", event(2, b, 1)}));
  // The tasks stay listed, without workers.
  EXPECT_EQ(ids(engine->get_bindings()), (strings{a, b}));
  // State 1 comes from the enabled task, not from a worker.
  EXPECT_EQ(engine->get_binding(a)->get_sync_state(), 1);

  // A second shutdown and the destruction after it find nothing left to stop, so no call and no
  // second removal report may follow.
  engine->shutdown(true, 0);
  engine.reset();
  EXPECT_EQ(worker_calls.take(), strings{});
  EXPECT_EQ(recorder->removals(), (std::map<std::string, int>{{a, 1}, {b, 1}}));
}

// The destructor acts like a forced shutdown with reason 0: the same two passes, even while a run
// is active.
TEST_F(synchronizer_test, destruction_shuts_down_once) {
  const std::string a = stored(sync::binding::backup);
  start();
  engine->get_binding(a)->start_sync(true);
  worker_calls.take();
  engine.reset();
  EXPECT_EQ(worker_calls.take(), (strings{"stop force=1 keep=1 alternate=0 reason=0",
                                          "stop force=1 keep=0 alternate=0 reason=0", event(2, a, 1)}));
  EXPECT_EQ(recorder->removals(), (std::map<std::string, int>{{a, 1}}));
}

// Hosts create, remove and look tasks up from their own threads at once.
TEST_F(synchronizer_test, concurrent_creation_removal_and_lookup_keep_the_list_whole) {
  start();
  constexpr int per_creator = 12;
  std::atomic<int> removed{0};
  std::atomic<bool> creating{true};
  std::vector<std::thread> threads;
  std::atomic<int> creators_left{2};
  for (int creator = 0; creator < 2; ++creator) {
    threads.emplace_back([&] {
      for (int i = 0; i < per_creator; ++i) engine->create_binding(sync::binding::backup);
      // The decrement is atomic, so exactly one creator sees zero and clears the flag, and only
      // after its own last task.
      if (--creators_left == 0) creating = false;
    });
  }
  threads.emplace_back([&] {
    for (;;) {
      // One more pass after the creators are done sees every task they made.
      const bool last_pass = !creating;
      for (const auto& task : engine->get_bindings()) {
        // Only odd identifiers are removed, and only by this thread, so the even ones must all
        // survive.
        if (std::stoll(task->get_id()) % 2 == 0) continue;
        if (!engine->get_binding(task->get_id())) continue;
        engine->remove_binding(task, true);
        ++removed;
      }
      if (last_pass) break;
    }
  });
  for (int reader = 0; reader < 2; ++reader) {
    threads.emplace_back([&] {
      while (creating) {
        for (int id = 1; id <= 2 * per_creator; ++id) {
          // A task may be not yet made or already removed, so finding nothing is fine; a found one
          // must carry the identifier asked for.
          if (auto task = engine->get_binding(std::to_string(id))) {
            EXPECT_EQ(task->get_id(), std::to_string(id));
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  const auto left = engine->get_bindings();
  // Each of the 24 created tasks is either still listed or was counted as removed; a lost or
  // doubled entry would break the sum.
  EXPECT_EQ(static_cast<int>(left.size()) + removed, 2 * per_creator);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bindings"), static_cast<long long>(left.size()));
  // The clock stands still during this test, so all tasks start from the same identifier. Two
  // creators that searched for a free one without excluding each other would leave a duplicate
  // here.
  std::map<std::string, int> log_ids;
  for (const auto& task : left) {
    EXPECT_EQ(std::stoll(task->get_id()) % 2, 0);
    ++log_ids[task->get_last_sync_log_id()];
  }
  for (const auto& [id, uses] : log_ids) EXPECT_EQ(uses, 1) << id;
}

}  // namespace
