// utils::thread_pool for jobs that queue further jobs: try_enqueue never waits and holds at most
// one job per worker, wait_idle returns after a quiet period, wait ends the workers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "utils/thread_pool.h"

namespace {

// Jobs wait here until the test opens it.
struct gate {
  boost::mutex mutex;
  boost::condition_variable opened;
  bool open = false;
  void pass() {
    boost::unique_lock<boost::mutex> guard(mutex);
    while (!open) opened.wait(guard);
  }
  void release() {
    boost::lock_guard<boost::mutex> guard(mutex);
    open = true;
    opened.notify_all();
  }
};

TEST(ThreadPool, TryEnqueueHoldsOneJobPerWorkerAndNeverWaits) {
  gate g;
  std::atomic<int> ran{0};
  utils::thread_pool<int> pool(2);
  const auto job = [&](int, std::exception_ptr*) {
    g.pass();
    ++ran;
  };
  EXPECT_TRUE(pool.try_enqueue(job, 1));
  EXPECT_TRUE(pool.try_enqueue(job, 2));
  EXPECT_FALSE(pool.try_enqueue(job, 3)) << "both workers are taken";
  EXPECT_EQ(pool.peak_outstanding(), 2);
  g.release();
  pool.wait_idle(boost::chrono::milliseconds(20));
  EXPECT_EQ(ran, 2);
  EXPECT_TRUE(pool.try_enqueue(job, 4)) << "a worker is free again";
  pool.wait_idle(boost::chrono::milliseconds(20));
  EXPECT_EQ(ran, 3);
  pool.wait();
  EXPECT_FALSE(pool.try_enqueue(job, 5)) << "the pool has finished";
  EXPECT_EQ(pool.peak_outstanding(), 2);
}

// A job that queues its successors keeps the pool busy; wait_idle returns only once none came for
// the quiet period after the last one.
TEST(ThreadPool, WaitIdleWaitsForTheQuietPeriodAfterTheLastJob) {
  utils::thread_pool<int> pool(3);
  std::atomic<int> ran{0};
  // A job counts until its worker has taken note of its end, which on a loaded machine can come
  // after the next job already ran: a refused successor is offered again until a worker is free.
  std::function<void(int, std::exception_ptr*)> chain = [&](int left, std::exception_ptr*) {
    ++ran;
    if (left == 0) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool queued = false;
    while (!(queued = pool.try_enqueue(chain, left - 1)) && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    EXPECT_TRUE(queued);
  };
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(pool.try_enqueue(chain, 5));
  pool.wait_idle(boost::chrono::milliseconds(100));
  EXPECT_EQ(ran, 6);
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(100));
  pool.wait();
}

// A job's failure comes back from the next try_enqueue.
TEST(ThreadPool, JobFailureReturnsFromTryEnqueue) {
  utils::thread_pool<int> pool(1);
  ASSERT_TRUE(pool.try_enqueue([](int, std::exception_ptr*) { throw std::runtime_error("job failed"); }, 0));
  pool.wait_idle(boost::chrono::milliseconds(10));
  EXPECT_THROW(pool.try_enqueue([](int, std::exception_ptr*) {}, 1), std::runtime_error);
  EXPECT_THROW(pool.wait(), std::runtime_error);
}

}  // namespace
