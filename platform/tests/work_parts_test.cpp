// The process's worker threads: parts run once each, at once, nested, failing, and in a forked child.
#include "platform/core/work_parts.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using win::detail::run_parts;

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

}  // namespace
