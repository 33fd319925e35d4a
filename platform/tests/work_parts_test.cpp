// The process's worker threads: parts run once each, at once, nested, failing, and in a forked child,
// and parts started ahead and finished by whoever comes first.
#include "platform/core/work_parts.h"
#include "platform/tests/held_workers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using win::detail::run_parts;
using win::detail::started_part;

std::size_t threads_alive() {
  std::size_t count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(tasks);
  }
  return count;
}

using qm_test::held_workers;

TEST(WorkParts, EveryPartRunsOnceWhateverTheCount) {
  for (std::size_t parts : {0u, 1u, 2u, 3u, 7u, 100u, 1000u}) {
    std::vector<std::atomic<int>> calls(parts);
    run_parts(parts, [&](std::size_t i) { calls[i].fetch_add(1); });
    for (std::size_t i = 0; i < parts; ++i) EXPECT_EQ(1, calls[i].load()) << parts << " parts, part " << i;
  }
}

// Each part waits until all of them have started: parts run one after the other would never get
// there.
TEST(WorkParts, PartsRunAtOnce) {
  const std::size_t parts = std::min<std::size_t>(4, win::detail::worker_count() + 1);
  if (parts < 2) GTEST_SKIP() << "one processor: no worker threads";
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t started = 0;
  std::atomic<int> met{0};
  run_parts(parts, [&](std::size_t) {
    std::unique_lock<std::mutex> lock(mutex);
    ++started;
    changed.notify_all();
    if (changed.wait_for(lock, std::chrono::seconds(20), [&] { return started == parts; })) met.fetch_add(1);
  });
  EXPECT_EQ(static_cast<int>(parts), met.load());
}

// Many callers at once, each part splitting its work again: the callers take their own parts, so
// none waits for workers that are all busy waiting themselves.
TEST(WorkParts, NestedCallsFromManyThreadsAllEnd) {
  std::atomic<long> leaves{0};
  const auto job = [&] {
    run_parts(8, [&](std::size_t) {
      run_parts(8, [&](std::size_t) { run_parts(4, [&](std::size_t) { leaves.fetch_add(1); }); });
    });
  };
  std::vector<std::future<void>> callers;
  for (int i = 0; i < 8; ++i) callers.push_back(std::async(std::launch::async, job));
  for (auto& caller : callers) {
    ASSERT_EQ(std::future_status::ready, caller.wait_for(std::chrono::seconds(60)));
    caller.get();
  }
  EXPECT_EQ(8L * 8 * 8 * 4, leaves.load());
}

TEST(WorkParts, AFailingPartIsReportedAfterTheOthersEnded) {
  for (std::size_t failing : {0u, 5u, 9u}) {
    std::atomic<int> finished{0};
    try {
      run_parts(10, [&](std::size_t i) {
        if (i == failing) throw std::runtime_error("part " + std::to_string(i));
        std::this_thread::yield();
        finished.fetch_add(1);
      });
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ("part " + std::to_string(failing), error.what());
    }
    EXPECT_EQ(9, finished.load());
  }
}

// A child forked from a process whose workers run has none of them; its calls still end.
TEST(WorkParts, AForkedChildRunsItsPartsAlone) {
  std::atomic<int> warm{0};
  run_parts(4, [&](std::size_t) { warm.fetch_add(1); });
  ASSERT_EQ(4, warm.load());
  const pid_t child = ::fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    std::atomic<int> calls{0};
    run_parts(16, [&](std::size_t) { calls.fetch_add(1); });
    ::_exit(calls.load() == 16 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

// A part started ahead runs exactly once, taken by a worker or by its finish, whichever comes first,
// and its failure is thrown by finish.
TEST(StartedPart, RunsOnceAndReportsItsFailureAtFinish) {
  struct start_case {
    const char* what;
    bool workers_held;
    bool throws;
  };
  const start_case cases[] = {
      {"workers free", false, false},
      {"workers free, failing", false, true},
      {"every worker busy", true, false},
      {"every worker busy, failing", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<held_workers> held;
    if (c.workers_held) held = std::make_unique<held_workers>();
    std::atomic<int> calls{0};
    std::atomic<bool> on_caller{false};
    const auto caller = std::this_thread::get_id();
    started_part part([&] {
      calls.fetch_add(1);
      on_caller.store(std::this_thread::get_id() == caller);
      if (c.throws) throw std::runtime_error("read failed");
    });
    try {
      part.finish();
      EXPECT_FALSE(c.throws) << "nothing thrown";
    } catch (const std::runtime_error& error) {
      EXPECT_TRUE(c.throws);
      EXPECT_STREQ("read failed", error.what());
    }
    EXPECT_EQ(1, calls.load());
    // With every worker busy the caller does not wait for one: it runs the part itself.
    if (c.workers_held) {
      EXPECT_TRUE(on_caller.load());
    }
  }
}

// Parts started but never finished: one no worker took is dropped, one under way is waited for, so
// nothing it touches is gone while it runs.
TEST(StartedPart, AnUnfinishedPartIsDroppedOrWaitedFor) {
  {
    held_workers held;
    std::atomic<int> calls{0};
    { started_part part([&] { calls.fetch_add(1); }); }
    EXPECT_EQ(0, calls.load());
  }
  if (win::detail::worker_count() == 0) GTEST_SKIP() << "one processor: no worker threads";
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;
  std::atomic<bool> ended{false};
  {
    started_part part([&] {
      {
        std::lock_guard<std::mutex> lock(mutex);
        running = true;
      }
      changed.notify_all();
      // Nothing tells the part that its starter is in the destructor: a destructor that did not
      // wait would be long gone by the end of this pause.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ended.store(true);
    });
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return running; }));
  }
  EXPECT_TRUE(ended.load());
}

// Thousands of parts started at once, and parts that start and finish parts of their own, run on
// the kept workers and the callers: no thread is made for them.
TEST(StartedPart, ManyStartedPartsMakeNoThreads) {
  run_parts(4, [](std::size_t) {});  // the workers exist before counting
  const std::size_t before = threads_alive();
  std::atomic<int> leaves{0};
  std::size_t most = before;
  std::vector<std::unique_ptr<started_part>> parts;
  for (int i = 0; i < 2000; ++i) {
    parts.push_back(std::make_unique<started_part>([&] {
      started_part inner([&] { leaves.fetch_add(1); });
      inner.finish();
      leaves.fetch_add(1);
    }));
    if (i % 100 == 0) most = std::max(most, threads_alive());
  }
  for (auto& part : parts) part->finish();
  most = std::max(most, threads_alive());
  EXPECT_EQ(4000, leaves.load());
  EXPECT_EQ(before, most);
}

TEST(StartedPart, AForkedChildRunsItsPartsAtFinish) {
  run_parts(4, [](std::size_t) {});
  const pid_t child = ::fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    int calls = 0;
    started_part part([&] { ++calls; });
    part.finish();
    ::_exit(calls == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
