// The task queue and its executors: hand-over without backlog, waiting and cancelling, retries of
// the network failures the task's worker agrees to, and the outcome passed to the statistics.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "syncmanager/db/sync_exceptions.h"
#include "syncmanager/engine/sync_context.h"
#include "syncmanager/engine/task_queue.h"
#include "syncmanager/engine/tests/run_test_support.h"

namespace {

using namespace run_test;
using sync::binding;
using clock_type = std::chrono::steady_clock;

// Lets held tasks end one by one.
class gate {
 public:
  void release(int count = 1) {
    std::lock_guard<std::mutex> guard(lock_);
    open_ += count;
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return open_ > 0; });
    --open_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int open_ = 0;
};

// A task whose run waits at the gate, then succeeds (or throws what `failure` makes).
class held_task : public sync::task_impl {
 public:
  held_task(boost::shared_ptr<binding> owner, gate* wait_at, const std::wstring& name)
      : task_impl(std::move(owner), nullptr, win::path(name), nullptr, nullptr, nullptr, nullptr), gate_(wait_at) {}
  std::function<void()> failure;
  std::atomic<bool> started{false};
  std::atomic<int> runs{0};

  void run() override {
    ++runs;
    started = true;
    if (gate_) gate_->pass();
    if (failure) failure();
    set_status(sync::succeeded, std::string());
  }

 private:
  gate* gate_;
};

// A destination folder that is busy (or worse) for its first `failures` folder creations.
class flaky_folder : public folder_double {
 public:
  std::function<void()> fail;
  std::atomic<int> failures{0};
  std::atomic<int> attempts{0};
  boost::shared_ptr<vfs::directory> create_directory(const std::wstring& name, int) override {
    ++attempts;
    if (failures > 0) {
      --failures;
      fail();
    }
    auto made = boost::make_shared<folder_double>();
    made->name = name;
    return made;
  }
};

int thread_count() {
  int count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(tasks);
  }
  return count;
}

class task_queue_test : public run_fixture {
 protected:
  // Questions of the run, recorded by kind; `go_on` decides the answers.
  std::mutex asked_lock;
  std::vector<int> asked;
  std::function<bool(int)> go_on = [](int) { return false; };

  void SetUp() override {
    run_fixture::SetUp();
    answer_questions = [this](int kind) {
      {
        std::lock_guard<std::mutex> guard(asked_lock);
        asked.push_back(kind);
      }
      return go_on(kind);
    };
  }
  std::vector<int> questions() {
    std::lock_guard<std::mutex> guard(asked_lock);
    return asked;
  }
};

TEST_F(task_queue_test, the_fourth_task_waits_for_one_of_three_executors) {
  auto owner = task_of(binding::backup, "sym_tasks_count = 3");
  auto context = boost::make_shared<sync::sync_context>(owner);
  gate held;
  std::vector<boost::shared_ptr<held_task>> tasks;
  for (int i = 0; i < 4; ++i) tasks.push_back(boost::make_shared<held_task>(owner, &held, L"t" + std::to_wstring(i)));
  for (int i = 0; i < 3; ++i) context->queue->add_task(tasks[i]);
  ASSERT_TRUE(await([&] { return tasks[0]->started && tasks[1]->started && tasks[2]->started; }));
  EXPECT_EQ(context->queue->get_tasks().size(), 3u);

  auto fourth = std::async(std::launch::async, [&] {
    context->queue->add_task(tasks[3]);
    return clock_type::now();
  });
  // Longer than one poll of the queue: the walk is held while all executors are busy.
  EXPECT_EQ(fourth.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
  EXPECT_FALSE(tasks[3]->started);

  const auto finished = clock_type::now();
  held.release();
  const auto handed_over = fourth.get();
  // The queue looks again at least every 250 ms; the rest is the scheduler's under load.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(handed_over - finished).count(), 250 + 500);
  held.release(3);
  context->queue->wait();
  for (const auto& t : tasks) EXPECT_EQ(t->get_status(), sync::succeeded);
  EXPECT_TRUE(context->queue->get_tasks().empty());
  EXPECT_EQ(context->get_stat()->get_counters().processed_items, 4);
}

// A walk hands its tasks over one by one and then waits for the queue to empty: each step goes on
// as soon as the executor is free, not at the queue's next look 250 ms later.
TEST_F(task_queue_test, a_freed_executor_takes_the_next_task_at_once) {
  auto owner = task_of(binding::backup, "sym_tasks_count = 1");
  auto context = boost::make_shared<sync::sync_context>(owner);
  constexpr int count = 300;
  std::vector<boost::shared_ptr<held_task>> tasks;
  for (int i = 0; i < count; ++i) tasks.push_back(boost::make_shared<held_task>(owner, nullptr, L"q" + std::to_wstring(i)));
  const auto start = clock_type::now();
  for (const auto& t : tasks) context->queue->add_task(t);
  context->queue->wait();
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
  for (const auto& t : tasks) EXPECT_EQ(t->get_status(), sync::succeeded);
  EXPECT_EQ(context->get_stat()->get_counters().processed_items, count);
  // Three hundred hand-overs of tasks that do nothing, and the wait: a hand-over that missed its
  // executor's end waited for the next look, and a few of those alone take longer than this.
  EXPECT_LT(spent, 1500);
}

// With every executor busy, the walk's next task is held out and taken by whichever executor is
// free first, while the walk may hand a task straight to another one that is idle at its look:
// each task runs once, none is lost or run twice.
TEST_F(task_queue_test, every_task_handed_over_runs_exactly_once) {
  auto owner = task_of(binding::backup, "sym_tasks_count = 3");
  auto context = boost::make_shared<sync::sync_context>(owner);
  constexpr int count = 2000;
  std::vector<boost::shared_ptr<held_task>> tasks;
  for (int i = 0; i < count; ++i) tasks.push_back(boost::make_shared<held_task>(owner, nullptr, L"e" + std::to_wstring(i)));
  for (const auto& t : tasks) context->queue->add_task(t);
  context->queue->wait();
  int wrong = 0;
  for (const auto& t : tasks) {
    if (t->runs != 1 || t->get_status() != sync::succeeded) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(context->get_stat()->get_counters().processed_items, count);
  EXPECT_TRUE(context->queue->get_tasks().empty());
}

// A walk's tasks made ahead: the first go to the idle executors, the rest are taken one by one as
// executors become free, in the walk's order, and the walk is held until the last is taken.
TEST_F(task_queue_test, tasks_handed_over_together_hold_the_walk_until_the_last_is_taken) {
  auto owner = task_of(binding::backup, "sym_tasks_count = 2");
  auto context = boost::make_shared<sync::sync_context>(owner);
  gate held;
  std::vector<boost::shared_ptr<sync::task_impl>> batch;
  std::vector<boost::shared_ptr<held_task>> tasks;
  for (int i = 0; i < 5; ++i) {
    tasks.push_back(boost::make_shared<held_task>(owner, &held, L"b" + std::to_wstring(i)));
    batch.push_back(tasks.back());
  }
  const auto started = [&] {
    int count = 0;
    for (const auto& t : tasks) count += t->started ? 1 : 0;
    return count;
  };
  auto handed = std::async(std::launch::async, [&] { context->queue->add_tasks(batch); });
  ASSERT_TRUE(await([&] { return started() == 2; }));
  EXPECT_TRUE(tasks[0]->started && tasks[1]->started);
  // Longer than one poll of the queue: nothing runs beyond the executors and the walk stays held.
  EXPECT_EQ(handed.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
  EXPECT_EQ(started(), 2);
  EXPECT_EQ(context->queue->get_tasks().size(), 2u);
  // Each freed executor takes the next task in order; the walk goes on once the fifth is taken.
  held.release();
  ASSERT_TRUE(await([&] { return tasks[2]->started.load(); }));
  EXPECT_FALSE(tasks[3]->started);
  EXPECT_EQ(handed.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  held.release(2);
  ASSERT_EQ(handed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  handed.get();
  // Taken is not yet run: the executor that took the fifth starts it on its own thread.
  const auto taken = context->queue->get_tasks();
  EXPECT_NE(std::find(taken.begin(), taken.end(), tasks[4]), taken.end());
  EXPECT_TRUE(await([&] { return tasks[4]->started.load(); }));
  held.release(2);
  context->queue->wait();
  for (const auto& t : tasks) {
    EXPECT_EQ(t->runs, 1);
    EXPECT_EQ(t->get_status(), sync::succeeded);
  }
  EXPECT_EQ(context->get_stat()->get_counters().processed_items, 5);
}

// A critical error ends the run: the tasks of a hand-over that no executor has taken yet never run,
// and the walk is let go to find the error.
TEST_F(task_queue_test, a_critical_error_withdraws_the_tasks_not_yet_taken) {
  auto owner = task_of(binding::backup, "sym_tasks_count = 1");
  auto context = boost::make_shared<sync::sync_context>(owner);
  std::vector<boost::shared_ptr<sync::task_impl>> batch;
  std::vector<boost::shared_ptr<held_task>> tasks;
  for (int i = 0; i < 4; ++i) {
    tasks.push_back(boost::make_shared<held_task>(owner, nullptr, L"c" + std::to_wstring(i)));
    batch.push_back(tasks.back());
  }
  tasks[0]->failure = [] { throw sync::critical_exception("disk gone"); };
  auto handed = std::async(std::launch::async, [&] { context->queue->add_tasks(batch); });
  ASSERT_EQ(handed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  handed.get();
  context->queue->wait();
  EXPECT_TRUE(context->get_stat()->has_critical());
  EXPECT_EQ(context->get_stat()->get_critical_text(), "disk gone");
  EXPECT_EQ(tasks[0]->runs, 1);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(tasks[i]->runs, 0) << i;
}

// An interrupted walk takes back what it held out: those tasks never run, the running ones end.
TEST_F(task_queue_test, an_interrupted_hand_over_takes_back_the_tasks_not_taken) {
  auto owner = task_of(binding::backup, "sym_tasks_count = 1");
  auto context = boost::make_shared<sync::sync_context>(owner);
  gate held;
  std::vector<boost::shared_ptr<sync::task_impl>> batch;
  std::vector<boost::shared_ptr<held_task>> tasks;
  for (int i = 0; i < 3; ++i) {
    tasks.push_back(boost::make_shared<held_task>(owner, &held, L"i" + std::to_wstring(i)));
    batch.push_back(tasks.back());
  }
  std::atomic<bool> interrupted{false};
  boost::thread walk([&] {
    try {
      context->queue->add_tasks(batch);
    } catch (const boost::thread_interrupted&) {
      interrupted = true;
    }
  });
  ASSERT_TRUE(await([&] { return tasks[0]->started.load(); }));
  walk.interrupt();
  walk.join();
  EXPECT_TRUE(interrupted);
  held.release(3);
  context->queue->wait();
  EXPECT_EQ(tasks[0]->runs, 1);
  EXPECT_EQ(tasks[1]->runs, 0);
  EXPECT_EQ(tasks[2]->runs, 0);
  EXPECT_TRUE(context->queue->get_tasks().empty());
}

TEST_F(task_queue_test, waiting_on_an_unused_queue_returns_at_once_without_threads) {
  auto owner = task_of(binding::backup);
  const int threads_before = thread_count();
  auto context = boost::make_shared<sync::sync_context>(owner);
  const auto start = clock_type::now();
  context->queue->wait();
  context->queue->cancel(false);
  // "At once" with room for a loaded machine or a sanitizer build; a wait that blocked would not end.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count(), 1000);
  EXPECT_EQ(thread_count(), threads_before);
  EXPECT_TRUE(context->queue->get_tasks().empty());
  EXPECT_TRUE(context->queue->get_running_tasks().empty());
}

TEST_F(task_queue_test, cancel_returns_once_two_copies_have_stopped) {
  const std::string content(4 << 20, 'c');
  write_at("left/one.bin", content, 1600000000);
  write_at("left/two.bin", content, 1600000000);
  auto owner = task_of(binding::backup, "sym_tasks_count = 2");
  auto context = boost::make_shared<sync::sync_context>(owner);
  std::vector<boost::shared_ptr<sync::task_impl>> copies{item_task(owner, L"one.bin"), item_task(owner, L"two.bin")};
  for (auto& copy : copies) {
    copy->set_paused(true);  // each copy holds at its first byte report
    context->queue->add_task(copy);
  }
  ASSERT_TRUE(await([&] {
    return copies[0]->get_operation() == sync::copy_file_to_destination &&
           copies[1]->get_operation() == sync::copy_file_to_destination;
  }));
  context->queue->cancel(false);
  for (auto& copy : copies) EXPECT_EQ(copy->get_status(), sync::cancelled);
  EXPECT_TRUE(context->queue->get_tasks().empty());
  // A cancelled copy leaves no complete file behind and counts as a finished item.
  EXPECT_NE(read("right/one.bin"), content);
  EXPECT_NE(read("right/two.bin"), content);
  EXPECT_EQ(context->get_stat()->get_counters().processed_items, 2);
  EXPECT_EQ(context->get_stat()->get_counters().errors, 0);
}

TEST_F(task_queue_test, a_busy_folder_is_tried_again_while_the_user_says_so) {
  auto owner = task_of(binding::backup);
  owner->get_rules()->set_action(sync::created, sync::absent, sync::copy_to_destination);
  auto busy = boost::make_shared<flaky_folder>();
  busy->failures = 3;
  busy->fail = [] { throw default_exception_impl<vfs::folder_busy_exception>("Folder is busy"); };
  auto source = folder_at(1);
  auto context = boost::make_shared<sync::sync_context>(owner);
  auto item_task = boost::make_shared<sync::task_impl>(owner, nullptr, win::path(L"f"), source, nullptr,
                                                       boost::make_shared<folder_double>(), busy);
  go_on = [](int) { return true; };
  context->queue->add_task(item_task);
  context->queue->wait();
  EXPECT_EQ(questions(), (std::vector<int>{5, 5, 5}));
  EXPECT_EQ(busy->attempts, 4);
  EXPECT_EQ(item_task->get_status(), sync::succeeded);
  EXPECT_EQ(item_task->get_operation(), sync::create_folder_at_destination);
  EXPECT_EQ(context->get_stat()->get_counters().folders_created_at_destination, 1);
}

TEST_F(task_queue_test, each_network_failure_asks_its_question_and_a_no_records_the_error) {
  struct failure_case {
    const char* what;
    std::function<void()> fail;
    int kind;
  };
  const failure_case cases[] = {
      {"no connection", [] { throw default_exception_impl<vfs::couldnt_connect_to_server_exception>("no route"); }, 2},
      {"maintenance", [] { throw default_exception_impl<vfs::server_on_maintenance_exception>("maintenance"); }, 3},
      {"too many connections", [] { throw default_exception_impl<vfs::too_many_connections_exception>("too many"); }, 4},
      {"folder busy", [] { throw default_exception_impl<vfs::folder_busy_exception>("busy"); }, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> guard(asked_lock);
      asked.clear();
    }
    auto owner = task_of(binding::backup);
    owner->get_rules()->set_action(sync::created, sync::absent, sync::copy_to_destination);
    auto busy = boost::make_shared<flaky_folder>();
    busy->failures = 1;
    busy->fail = c.fail;
    auto context = boost::make_shared<sync::sync_context>(owner);
    auto item_task = boost::make_shared<sync::task_impl>(owner, nullptr, win::path(L"f"), folder_at(1), nullptr,
                                                         boost::make_shared<folder_double>(), busy);
    context->queue->add_task(item_task);
    context->queue->wait();
    EXPECT_EQ(questions(), std::vector<int>{c.kind});
    EXPECT_EQ(busy->attempts, 1);
    // The failure came from the transfer: the task keeps the status it had.
    EXPECT_EQ(item_task->get_status(), sync::running);
    const auto counters = context->get_stat()->get_counters();
    EXPECT_EQ(counters.errors, 1);
    EXPECT_EQ(counters.processed_items, 0);
    const auto errors = feedback->run_logger->of("error");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().path, L"f");
  }
}

TEST_F(task_queue_test, a_cancel_while_the_user_is_asked_ends_the_task) {
  auto owner = task_of(binding::backup);
  owner->get_rules()->set_action(sync::created, sync::absent, sync::copy_to_destination);
  auto busy = boost::make_shared<flaky_folder>();
  busy->failures = 5;
  busy->fail = [] { throw default_exception_impl<vfs::folder_busy_exception>("busy"); };
  auto context = boost::make_shared<sync::sync_context>(owner);
  auto item_task = boost::make_shared<sync::task_impl>(owner, nullptr, win::path(L"f"), folder_at(1), nullptr,
                                                       boost::make_shared<folder_double>(), busy);
  go_on = [&](int) {
    item_task->cancel();
    return true;
  };
  context->queue->add_task(item_task);
  context->queue->wait();
  EXPECT_EQ(busy->attempts, 1);
  EXPECT_EQ(item_task->get_status(), sync::cancelled);
  EXPECT_EQ(context->get_stat()->get_counters().processed_items, 1);
}

TEST_F(task_queue_test, a_task_count_below_one_runs_one_task_at_a_time) {
  for (const char* count : {"0", "-3"}) {
    SCOPED_TRACE(count);
    auto owner = task_of(binding::backup, std::string("sym_tasks_count = ") + count);
    auto context = boost::make_shared<sync::sync_context>(owner);
    EXPECT_EQ(context->queue->get_maximum(), 1);
    auto quick = boost::make_shared<held_task>(owner, nullptr, L"q");
    context->queue->add_task(quick);
    context->queue->wait();
    EXPECT_EQ(quick->get_status(), sync::succeeded);
  }
}

TEST_F(task_queue_test, a_busy_executor_refuses_a_second_task) {
  auto owner = task_of(binding::backup);
  gate held;
  auto first = boost::make_shared<held_task>(owner, &held, L"a");
  {
    sync::task_executor executor{boost::weak_ptr<sync::task_executor_callback>()};
    executor.execute(first);
    try {
      executor.execute(boost::make_shared<held_task>(owner, nullptr, L"b"));
      ADD_FAILURE() << "a second task was taken";
    } catch (const sync::task_executor_busy_exception& error) {
      EXPECT_STREQ(error.what(), "Task executor busy");
    }
    held.release();
    // Without a queue to report to, the executor only lets the task go.
    ASSERT_TRUE(await([&] { return !executor.current_task(); }));
  }
  EXPECT_EQ(first->get_status(), sync::succeeded);
  EXPECT_EQ(first->runs, 1);
}

TEST_F(task_queue_test, the_first_critical_error_of_a_run_is_kept) {
  auto owner = task_of(binding::backup);
  auto context = boost::make_shared<sync::sync_context>(owner);
  const std::function<void()> failures[] = {
      [] { throw sync::critical_exception("first critical"); },
      [] { throw default_exception_impl<vfs::critical_exception>("second critical"); },
      [] { throw default_exception_impl<vfs::fatal_transfer_exception>("cut off"); },
  };
  for (const auto& failure : failures) {
    auto failing = boost::make_shared<held_task>(owner, nullptr, L"c");
    failing->failure = failure;
    context->queue->add_task(failing);
    context->queue->wait();
  }
  EXPECT_TRUE(context->get_stat()->has_critical());
  EXPECT_EQ(context->get_stat()->get_critical_text(), "first critical");
  // A transfer that cannot be completed counts like a finished task, not as an error.
  const auto counters = context->get_stat()->get_counters();
  EXPECT_EQ(counters.errors, 0);
  EXPECT_EQ(counters.processed_items, 1);
}

TEST_F(task_queue_test, releasing_the_run_cancels_and_waits_for_what_runs) {
  write_at("left/big.bin", std::string(2 << 20, 'b'), 1600000000);
  auto owner = task_of(binding::backup);
  auto copy = item_task(owner, L"big.bin");
  copy->set_paused(true);
  {
    auto context = boost::make_shared<sync::sync_context>(owner);
    context->queue->add_task(copy);
    ASSERT_TRUE(await([&] { return copy->get_operation() == sync::copy_file_to_destination; }));
  }
  EXPECT_EQ(copy->get_status(), sync::cancelled);
  const auto ends = feedback->run_logger->of("end");
  EXPECT_EQ(ends.size(), 1u);
}

}  // namespace
