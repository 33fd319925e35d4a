// The server status monitor with a scripted probe on the manual tick clock: when waiters get their
// answer, how many probing threads run and when they stop, and a first waiter arriving while the
// last waiter of the old thread is still stopping it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/core/tick_count.h"
#include "tray/login/monitor/server_status_monitor.h"

namespace {

using namespace std::chrono_literals;

template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A probe whose answer the test sets; it counts its calls and can be held on a gate.
struct scripted_probe {
  std::atomic<bool> reachable{false};
  std::atomic<int> calls{0};
  std::atomic<int> hold_from_call{0};  // 0: never held
  std::atomic<bool> released{false};
  std::atomic<ULONGLONG> ticks[8] = {};  // of the first calls

  CServerStatusMonitor::probe_function function() {
    return [this] {
      const int call = calls + 1;
      if (call <= static_cast<int>(std::size(ticks))) ticks[call - 1] = GetTickCount64();
      ++calls;
      if (hold_from_call && call >= hold_from_call)
        while (!released) std::this_thread::sleep_for(1ms);
      return reachable.load();
    };
  }
};

class ServerStatusMonitor : public ::testing::Test {
 protected:
  win::manual_tick_clock clock_{100000};
  scripted_probe probe_;
  CServerStatusMonitor monitor_{10, probe_.function()};

  void TearDown() override { probe_.released = true; }

  // A test that stops early still ends its waiters (the future of std::async waits for its call):
  // the service answers, and the clock moves on to the next probe.
  struct AnsweredAtEnd {
    ServerStatusMonitor* test;
    ~AnsweredAtEnd() {
      test->probe_.reachable = true;
      test->probe_.released = true;
      test->clock_.advance(3600 * 1000);
    }
  };

  std::future<HRESULT> Wait() {
    return std::async(std::launch::async, [this] { return monitor_.WaitForServerConnection(); });
  }
  static bool Done(std::future<HRESULT>& f) { return f.wait_for(0ms) == std::future_status::ready; }
  // A waiter reads its start tick after it is counted: the clock moves by a second at a time until
  // it answers, at most five times.
  bool AdvanceUntilAnswered(std::future<HRESULT>& f) {
    for (int i = 0; i < 5; ++i) {
      clock_.advance(1000);
      if (f.wait_for(200ms) == std::future_status::ready) return true;
    }
    return false;
  }
};

TEST_F(ServerStatusMonitor, AReachableServiceAnswersAtTheFirstPollAfterOneSecond) {
  probe_.reachable = true;
  auto waiter = Wait();
  ASSERT_TRUE(Eventually([&] { return probe_.calls == 1; }));
  std::this_thread::sleep_for(50ms);
  clock_.advance(999);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(Done(waiter)) << "no answer before a second has passed";
  clock_.advance(1);
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), S_OK);
  EXPECT_EQ(monitor_.Waiters(), 0);
  EXPECT_FALSE(monitor_.Probing()) << "the last waiter stops the thread";
}

TEST_F(ServerStatusMonitor, TwoWaitersShareOneThreadThatStopsWhenTheSecondReturns) {
  std::promise<HRESULT> first_result;
  boost::thread first([&] { first_result.set_value(monitor_.WaitForServerConnection()); });
  auto second = Wait();
  const AnsweredAtEnd answer_at_end{this};
  ASSERT_TRUE(Eventually([&] { return monitor_.Waiters() == 2; }));
  clock_.advance(1000);
  // The first probe has answered (its next one is set) before the clock moves on to the second.
  ASSERT_TRUE(Eventually([&] { return probe_.calls == 1 && monitor_.NextProbe() != 0; }));
  EXPECT_EQ(probe_.calls, 1) << "one probing thread for both";
  // The first waiter goes (its owner interrupts it): the thread stays for the second.
  first.interrupt();
  auto first_answer = first_result.get_future();
  ASSERT_EQ(first_answer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(first_answer.get(), E_UNEXPECTED);
  first.join();
  EXPECT_EQ(monitor_.Waiters(), 1);
  EXPECT_TRUE(monitor_.Probing());
  probe_.reachable = true;
  clock_.advance(10000);
  // The second probe (at 111 s) finds the service; the clock then moves a second at a time, as
  // the second waiter may have read its start tick only now.
  ASSERT_TRUE(Eventually([&] { return probe_.calls == 2 && monitor_.NextProbe() > 111000; }));
  ASSERT_TRUE(AdvanceUntilAnswered(second));
  EXPECT_EQ(second.get(), S_OK);
  EXPECT_EQ(probe_.calls, 2);
  EXPECT_FALSE(monitor_.Probing());
}

TEST_F(ServerStatusMonitor, AnUnreachableServiceKeepsTheWaiterWaitingWithAProbeEveryTenSeconds) {
  auto waiter = Wait();
  const AnsweredAtEnd answer_at_end{this};
  // The clock moves only once the probing thread has set the time of its next probe, so a thread
  // that a loaded machine keeps from running misses no tick.
  ULONGLONG next = 0;
  for (int probe = 1; probe <= 4; ++probe) {
    SCOPED_TRACE(probe);
    ASSERT_TRUE(Eventually([&] { return probe_.calls == probe && monitor_.NextProbe() > next; }));
    EXPECT_EQ(probe_.ticks[probe - 1], probe == 1 ? 100000u : next) << "probed at its time";
    next = monitor_.NextProbe();
    EXPECT_EQ(next, clock_.now() + 10000) << "the next probe ten seconds after this one answered";
    if (probe == 4) break;
    EXPECT_FALSE(Done(waiter));
    // At 30 s the fourth probe finds the service.
    if (probe == 3) probe_.reachable = true;
    clock_.set(next);
  }
  // The fourth probe answers.
  ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), S_OK);
  EXPECT_EQ(probe_.calls, 4);
}

TEST_F(ServerStatusMonitor, TheFlagOfAnEarlierThreadAnswersTheNextWaiterAtItsFirstPoll) {
  probe_.reachable = true;
  auto first = Wait();
  ASSERT_TRUE(AdvanceUntilAnswered(first));
  ASSERT_EQ(first.get(), S_OK);
  // The new thread's first probe never answers: only the kept flag can.
  probe_.reachable = false;
  probe_.hold_from_call = 2;
  auto second = Wait();
  ASSERT_TRUE(Eventually([&] { return probe_.calls == 2; }));
  // The held probe is let go only once the waiter has counted itself out, that is, after it had
  // its answer; its last step, stopping the thread, waits for the probe.
  ASSERT_EQ(monitor_.Waiters(), 1);
  std::thread releaser([this] {
    Eventually([this] { return monitor_.Waiters() == 0; });
    probe_.released = true;
  });
  ASSERT_TRUE(AdvanceUntilAnswered(second));
  EXPECT_EQ(second.get(), S_OK);
  releaser.join();
}

TEST_F(ServerStatusMonitor, AFirstWaiterArrivingWhileTheOldThreadStopsGetsAThreadOfItsOwn) {
  probe_.reachable = true;
  std::future<HRESULT> second;
  std::atomic<bool> hooked{false};
  monitor_.SetBeforeStopHook([&] {
    if (hooked.exchange(true)) return;
    // The old thread is still stored: the newcomer is the first waiter again.
    second = Wait();
    ASSERT_TRUE(Eventually([&] { return monitor_.Waiters() == 1; }));
    std::this_thread::sleep_for(20ms);
  });
  auto first = Wait();
  ASSERT_TRUE(AdvanceUntilAnswered(first));
  EXPECT_EQ(first.get(), S_OK);
  ASSERT_TRUE(hooked);
  ASSERT_TRUE(Eventually([&] { return probe_.calls == 2; })) << "a new probing thread";
  ASSERT_TRUE(AdvanceUntilAnswered(second));
  EXPECT_EQ(second.get(), S_OK);
  EXPECT_FALSE(monitor_.Probing());
}

// Two waiters arrive while the last waiter of the old thread is stopping it: the first of them
// starts a new thread, and the one after it shares that thread rather than the stopping one.
TEST_F(ServerStatusMonitor, WaitersArrivingWhileTheOldThreadStopsShareTheNewThread) {
  probe_.reachable = true;
  std::future<HRESULT> second, third;
  std::atomic<bool> hooked{false};
  monitor_.SetBeforeStopHook([&] {
    if (hooked.exchange(true)) return;
    second = Wait();
    ASSERT_TRUE(Eventually([&] { return monitor_.Waiters() == 1; }));
    third = Wait();
    ASSERT_TRUE(Eventually([&] { return monitor_.Waiters() == 2; }));
    std::this_thread::sleep_for(20ms);
  });
  auto first = Wait();
  ASSERT_TRUE(AdvanceUntilAnswered(first));
  EXPECT_EQ(first.get(), S_OK);
  ASSERT_TRUE(hooked);
  ASSERT_TRUE(AdvanceUntilAnswered(second));
  ASSERT_TRUE(AdvanceUntilAnswered(third));
  EXPECT_EQ(second.get(), S_OK);
  EXPECT_EQ(third.get(), S_OK) << "not the stopped thread's end";
  EXPECT_EQ(probe_.calls, 2) << "one new probing thread for both";
  EXPECT_FALSE(monitor_.Probing());
  EXPECT_EQ(monitor_.Waiters(), 0);
}

// Waiters come and go on several threads while the clock runs: each one is answered, however its
// arrival falls against the stopping of a thread.
TEST_F(ServerStatusMonitor, ManyWaitersComingAndGoingAreAllAnswered) {
  probe_.reachable = true;
  constexpr int k_threads = 6;
  constexpr int k_rounds = 15;
  std::atomic<bool> running{true};
  std::thread ticker([&] {
    while (running) {
      clock_.advance(250);
      std::this_thread::sleep_for(1ms);
    }
  });
  std::atomic<int> answered{0}, failed{0};
  std::vector<std::thread> waiters;
  for (int t = 0; t < k_threads; ++t)
    waiters.emplace_back([&, t] {
      for (int round = 0; round < k_rounds; ++round) {
        if ((round + t) % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(t));
        (monitor_.WaitForServerConnection() == S_OK ? answered : failed)++;
      }
    });
  for (auto& w : waiters) w.join();
  running = false;
  ticker.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(answered.load(), k_threads * k_rounds);
  EXPECT_EQ(monitor_.Waiters(), 0);
  EXPECT_FALSE(monitor_.Probing());
}

}  // namespace
