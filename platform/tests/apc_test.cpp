// Alertable waits: calls queued to a thread run only inside its alertable SleepEx, on that thread.
#include "platform/kernel/apc.h"
#include "platform/kernel/alertable_waits.h"
#include "platform/windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

TEST(Apc, QueuedCallsWaitForAnAlertableSleepAndRunOnTheQueueThread) {
  auto queue = win::current_apc_queue();
  std::vector<int> order;
  std::thread::id ran_on;
  std::thread([&] {
    EXPECT_TRUE(win::queue_apc(queue, [&] { order.push_back(1); ran_on = std::this_thread::get_id(); }));
    EXPECT_TRUE(win::queue_apc(queue, [&] { order.push_back(2); }));
  }).join();

  EXPECT_EQ(win::pending_apc_count(), 2u);
  // A sleep that is not alertable leaves them queued.
  EXPECT_EQ(SleepEx(1, FALSE), 0u);
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(win::pending_apc_count(), 2u);

  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(win::pending_apc_count(), 0u);
  // Nothing queued: the alertable sleep runs out and says so with 0.
  EXPECT_EQ(SleepEx(1, TRUE), 0u);
}

TEST(Apc, AnEndlessAlertableSleepEndsWhenACallArrives) {
  std::promise<std::shared_ptr<win::apc_queue>> queue_of_sleeper;
  std::atomic<bool> ran{false};
  std::promise<DWORD> result;
  std::thread sleeper([&] {
    queue_of_sleeper.set_value(win::current_apc_queue());
    result.set_value(SleepEx(INFINITE, TRUE));
  });
  auto queue = queue_of_sleeper.get_future().get();
  EXPECT_TRUE(win::queue_apc(queue, [&] { ran = true; }));
  auto answer = result.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), WAIT_IO_COMPLETION);
  EXPECT_TRUE(ran);
  sleeper.join();
}

TEST(Apc, CallsForAnEndedThreadAreRefused) {
  std::shared_ptr<win::apc_queue> queue;
  std::thread([&] { queue = win::current_apc_queue(); }).join();
  bool ran = false;
  EXPECT_FALSE(win::queue_apc(queue, [&] { ran = true; }));
  EXPECT_FALSE(win::queue_apc(nullptr, [&] { ran = true; }));
  EXPECT_EQ(SleepEx(0, TRUE), 0u);
  EXPECT_FALSE(ran);
}

TEST(Apc, ACallQueuedByACallWaitsForTheNextAlertableWait) {
  auto queue = win::current_apc_queue();
  int second = 0;
  win::queue_apc(queue, [&] { win::queue_apc(queue, [&] { ++second; }); });
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(second, 1);
}

// An alertable wait on an event: an event set first answers first, queued calls end it once they
// ran, on the waiting thread, and the event set from another thread ends it too; not alertable, it
// leaves the calls queued.
TEST(Apc, AnAlertableWaitOnAnEventEndsForTheEventOrForQueuedCalls) {
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(stop, nullptr);
  auto queue = win::current_apc_queue();
  std::atomic<int> ran{0};
  EXPECT_EQ(WaitForSingleObjectEx(stop, 0, TRUE), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(win::queue_apc(queue, [&] { ++ran; }));
  EXPECT_EQ(WaitForSingleObjectEx(stop, 0, FALSE), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(ran, 0) << "a wait that is not alertable runs nothing";
  EXPECT_EQ(WaitForSingleObjectEx(stop, INFINITE, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(ran, 1);

  // From another thread: a call, then the event, each ending an endless wait.
  std::promise<std::shared_ptr<win::apc_queue>> waiter_queue;
  std::promise<DWORD> first, second;
  std::thread waiter([&] {
    waiter_queue.set_value(win::current_apc_queue());
    first.set_value(WaitForSingleObjectEx(stop, INFINITE, TRUE));
    second.set_value(WaitForSingleObjectEx(stop, INFINITE, TRUE));
  });
  ASSERT_TRUE(win::queue_apc(waiter_queue.get_future().get(), [&] { ran += 10; }));
  auto first_answer = first.get_future();
  ASSERT_EQ(first_answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(first_answer.get(), WAIT_IO_COMPLETION);
  EXPECT_EQ(ran, 11);
  ASSERT_TRUE(SetEvent(stop));
  auto second_answer = second.get_future();
  ASSERT_EQ(second_answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(second_answer.get(), WAIT_OBJECT_0);
  waiter.join();

  // A signalled event answers before calls queued meanwhile, which wait for the next alertable wait.
  ASSERT_TRUE(win::queue_apc(queue, [&] { ++ran; }));
  EXPECT_EQ(WaitForSingleObjectEx(stop, INFINITE, TRUE), WAIT_OBJECT_0);
  EXPECT_EQ(win::pending_apc_count(), 1u);
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(ran, 12);
  CloseHandle(stop);
}

}  // namespace
