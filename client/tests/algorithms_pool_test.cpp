// The worker pool (bounded hand-over, first error, stopping the rest) and the controller wrapper
// that adds up the progress of the jobs running at once.
#include "client/tests/algorithm_test_support.h"
#include "client/vfs/algorithms/algorithm_controller_wrapper.h"
#include "client/vfs/algorithms/algorithm_steps.h"
#include "client/vfs/exceptions.h"
#include "utils/thread_pool.h"

#include <boost/make_shared.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using algorithm_test::call;
using algorithm_test::recording_controller;

// Jobs that start, wait until the test releases them, and end.
class gated_jobs {
 public:
  // Jobs are numbered from 0 to count - 1, and their numbers index both vectors.
  explicit gated_jobs(int count) : released_(count, false), started_(count, false) {}

  // The job keeps a pointer to this object, so the tests declare the gates before the pool and the
  // pool is destroyed first. The error slot stays untouched, which makes a released job a success.
  utils::thread_pool<int>::job_function job() {
    return [this](int i, std::exception_ptr*) {
      {
        std::unique_lock<std::mutex> guard(lock_);
        started_[i] = true;
        ++running_;
        max_running_ = std::max(max_running_, running_);
        // With two workers, job i can only have started once i - 1 jobs ended.
        if (finished_ < i - 1) early_start_ = true;
        // Workers and the test wait on the same condition variable for different things; waking
        // one waiter could pick the wrong one.
        changed_.notify_all();
        // The wait looks at the flag first, so a release that came before the job started is not
        // lost.
        changed_.wait(guard, [&] { return released_[i]; });
        --running_;
        ++finished_;
        changed_.notify_all();
      }
    };
  }
  bool await_started(int i) {
    std::unique_lock<std::mutex> guard(lock_);
    // The bound turns a job that never starts into a failed test instead of a hang. The cast makes
    // a plain bool of the proxy that vector<bool> returns.
    return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return static_cast<bool>(started_[i]); });
  }
  void release(int i) {
    std::lock_guard<std::mutex> guard(lock_);
    released_[i] = true;
    changed_.notify_all();
  }
  int running() {
    std::lock_guard<std::mutex> guard(lock_);
    return running_;
  }
  int max_running() {
    std::lock_guard<std::mutex> guard(lock_);
    return max_running_;
  }
  bool early_start() {
    std::lock_guard<std::mutex> guard(lock_);
    return early_start_;
  }

 private:
  // Guards every field below; the jobs write them on the pool's threads while the test reads them.
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<bool> released_;
  std::vector<bool> started_;
  int running_ = 0;
  int max_running_ = 0;
  int finished_ = 0;
  // Once set it stays set, so one look at the end of the test is enough.
  bool early_start_ = false;
};

TEST(ThreadPool, NeverRunsMoreJobsThanItsThreadsAndHoldsTheProducerBack) {
  constexpr int jobs = 5;
  gated_jobs gates(jobs);
  utils::thread_pool<int> pool(2);
  // Counts finished hand-overs. It is atomic because the producer raises it while the test reads
  // it.
  std::atomic<int> enqueued{0};
  // A hand-over blocks while both workers are held, so it needs a thread of its own; the test
  // thread has to stay free to release the gates.
  std::thread producer([&] {
    for (int i = 0; i < jobs; ++i) {
      pool.enqueue(gates.job(), i);
      ++enqueued;
    }
  });
  for (int i = 0; i < jobs; ++i) {
    ASSERT_TRUE(gates.await_started(i));
    // Two workers: the next job runs beside this one while it is held.
    if (i + 1 < jobs) {
      // With i = 0, jobs 0 and 1 are held together and at most two hand-overs are done. Releasing
      // job 0 makes room for job 2, which the next round waits for.
      ASSERT_TRUE(gates.await_started(i + 1));
    }
    EXPECT_LE(gates.running(), 2);
    // The producer is never more than one job ahead of the two running ones.
    EXPECT_LE(enqueued.load(), i + 2);
    gates.release(i);
  }
  // After the join every job has been handed over, so the wait that follows covers all five.
  producer.join();
  pool.wait();
  // Exactly two: a pool that ran its jobs one by one would fail here as well as one that ran
  // three.
  EXPECT_EQ(2, gates.max_running());
  EXPECT_FALSE(gates.early_start());
}

// Jobs that fill their error slot with their own text once the test releases them.
utils::thread_pool<int>::job_function failing_after(gated_jobs& gates, const char* text) {
  auto wait_for_release = gates.job();
  // Gate job and text are captured by value, because the returned function outlives this call.
  return [wait_for_release, text](int i, std::exception_ptr* error) {
    // The slot is filled only after the release, so the test decides which job fails first.
    wait_for_release(i, error);
    *error = std::make_exception_ptr(std::runtime_error(text));
  };
}

TEST(ThreadPool, TheNextEnqueueReportsAFailure) {
  gated_jobs gates(1);
  utils::thread_pool<int> pool(1);
  pool.enqueue(failing_after(gates, "first"), 0);
  gates.release(0);
  // The one worker is bound until the failed job ends; then the failure is reported instead.
  try {
    // The gates have one slot, number 0, so job 1 must never start; it would index past the end.
    pool.enqueue(failing_after(gates, "never runs"), 1);
    FAIL() << "enqueue after a failure went on";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("first", e.what());
  }
  // Reporting the failure from enqueue does not use it up; wait still throws.
  EXPECT_THROW(pool.wait(), std::runtime_error);
}

TEST(ThreadPool, OnlyTheFirstOfTwoFailuresIsKept) {
  gated_jobs gates(2);
  utils::thread_pool<int> pool(2);
  pool.enqueue(failing_after(gates, "first"), 0);
  pool.enqueue(failing_after(gates, "second"), 1);
  // Both jobs must be running before the first one fails, or there would be no second failure to
  // compare with.
  ASSERT_TRUE(gates.await_started(0));
  ASSERT_TRUE(gates.await_started(1));
  gates.release(0);
  // Reported as soon as it is seen, while the second job still runs.
  try {
    pool.wait();
    FAIL() << "wait did not report the failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("first", e.what());
  }
  // Only now can the second job fail, after the first error has been reported once. The later
  // error must not take its place.
  gates.release(1);
  try {
    pool.wait();
    FAIL() << "wait did not report the failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("first", e.what());
  }
}

TEST(ThreadPool, AThrowingJobLosesItsClassButKeepsItsText) {
  utils::thread_pool<int> pool(1);
  // This job throws instead of filling its slot. The pool catches the exception and hands on its
  // text in another class.
  pool.enqueue([](int, std::exception_ptr*) { throw default_exception_impl<vfs::item_not_found_exception>("gone"); },
               0);
  // The handler for vfs::exception stands before the general one, so a class that survived would
  // be recognised and not pass as a plain std::exception.
  try {
    pool.wait();
    FAIL() << "wait did not report the failure";
  } catch (const vfs::exception&) {
    FAIL() << "the class of the failure went through the pool";
  } catch (const std::exception& e) {
    EXPECT_STREQ("gone", e.what());
  }
}

TEST(ThreadPool, ACancellationKeepsItsClass) {
  utils::thread_pool<int> pool(2);
  // An error put into the slot is handed on as it is, in contrast to one that is thrown out of the
  // job.
  pool.enqueue([](int, std::exception_ptr* error) { *error = std::make_exception_ptr(vfs::algorithm_cancel_exception()); },
               0);
  EXPECT_THROW(pool.wait(), vfs::algorithm_cancel_exception);
}

TEST(ThreadPool, WaitWithoutJobsReturns) {
  utils::thread_pool<int> pool(3);
  pool.wait();
  // With no worker at all, wait must still find nothing to wait for.
  utils::thread_pool<int> empty(0);
  empty.wait();
}

// The rest stop: a job waiting in a pause when another job failed is ended by the pool.
TEST(ThreadPool, TheJobsStillRunningStopWhenTheFirstErrorIsReported) {
  auto controller = boost::make_shared<recording_controller>();
  // Set before the job is enqueued, so the job is held as soon as it looks at the pause.
  controller->set_pause(true);
  std::atomic<bool> paused_job_ended{false};
  struct on_exit {
    std::atomic<bool>& flag;
    // Runs however the job is left, by a normal return or by an exception passing through it.
    ~on_exit() { flag = true; }
  };
  {
    // The pool lives in an inner scope: its destruction is what has to end the paused job, while
    // the controller and the flag still exist.
    utils::thread_pool<int> pool(2);
    pool.enqueue(
        [&](int, std::exception_ptr*) {
          on_exit mark{paused_job_ended};
          vfs::steps::wait_while_paused(*controller);
        },
        0);
    // One poll proves that the first job has reached its pause before the second one fails.
    ASSERT_TRUE(controller->await([](const std::vector<call>&, int polls) { return polls >= 1; }));
    pool.enqueue([](int, std::exception_ptr* error) { *error = std::make_exception_ptr(std::runtime_error("broken")); },
                 1);
    EXPECT_THROW(pool.wait(), std::runtime_error);
    // The error was reported without waiting for the paused job, which is still held at this
    // point.
    EXPECT_FALSE(paused_job_ended);
  }
  // The pause is never lifted, so the job can only have been ended by the pool.
  EXPECT_TRUE(paused_job_ended);
}

// ---- The wrapper ---------------------------------------------------------------------------------

struct batch {
  // The lock and the two sums are handed to each wrapper by address, so the batch has to outlive
  // its jobs.
  std::mutex lock;
  std::uint64_t bytes = 0;
  std::uint64_t count = 0;
  // Tests that need another controller put it here before they call job, which passes on the one
  // it finds.
  boost::shared_ptr<recording_controller> controller = boost::make_shared<recording_controller>();
  boost::shared_ptr<vfs::algorithm_controller_wrapper> job(std::uint64_t total_bytes = 1000,
                                                           std::uint64_t total_count = 10) {
    return boost::make_shared<vfs::algorithm_controller_wrapper>(controller, &lock, total_bytes, total_count, &bytes,
                                                                 &count);
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen(const std::string& kind) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> result;
    for (const auto& c : controller->recorded(kind)) result.emplace_back(c.done, c.total);
    return result;
  }
};

using figures = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(ControllerWrapper, JobsOfOneBatchAddUpToOneFigure) {
  batch b;
  auto a = b.job();
  auto c = b.job();
  a->set_progress_bytes(100, 5, false);
  c->set_progress_bytes(300, 5, false);
  a->set_progress_bytes(250, 5, false);
  c->set_progress_bytes(400, 5, false);
  // Each job reports its own absolute figure, and only the change since its last report is added:
  // 100, then 300 more, then 250 - 100 = 150, then 400 - 300 = 100. The job's own total of 5 gives
  // way to the batch's 1000.
  EXPECT_EQ((figures{{100, 1000}, {400, 1000}, {550, 1000}, {650, 1000}}), b.seen("bytes"));
  // A transfer that starts over lowers the figure by what it had reported.
  a->set_progress_bytes(0, 5, false);
  // 650 less the 250 that the first job had reported leaves the 400 of the second.
  EXPECT_EQ(400u, b.seen("bytes").back().first);
}

TEST(ControllerWrapper, TheTotalFollowsAFigureThatPassedIt) {
  batch b;
  auto a = b.job(100, 1);
  a->set_progress_bytes(150, 0, false);
  a->set_progress_bytes(160, 0, false);
  a->set_progress_count(1, 0);
  a->set_progress_count(2, 0);
  a->set_progress_count(3, 0);
  // The raised total shows one report late: 150 still goes out against 100, and the next report
  // carries 150 as its total. The counts below follow the same rule.
  EXPECT_EQ((figures{{150, 100}, {160, 150}}), b.seen("bytes"));
  EXPECT_EQ((figures{{1, 1}, {2, 1}, {3, 2}}), b.seen("count"));
}

class throwing_controller : public recording_controller {
 public:
  void set_progress_count(std::uint64_t, std::uint64_t) override { throw vfs::algorithm_cancel_exception(); }
};

TEST(ControllerWrapper, ACancellationFromProgressPassesAndLeavesTheBatchUnlocked) {
  batch b;
  b.controller = boost::make_shared<throwing_controller>();
  auto a = b.job();
  EXPECT_THROW(a->set_progress_count(1, 1), vfs::algorithm_cancel_exception);
  // The lock can be taken only if the wrapper gave it back while the exception passed through.
  ASSERT_TRUE(b.lock.try_lock());
  b.lock.unlock();
}

class callback_controller : public recording_controller, public utils::filesystem::file_callback {
 public:
  // This overload would hide the notify functions of recording_controller, which the using
  // declaration below brings back.
  void notify(int state) override { states.push_back(state); }
  // The total comes first here, the reverse of set_progress_bytes.
  void progress(std::int64_t total, std::int64_t done) override { pairs.emplace_back(total, done); }
  int get_transaction_policy(std::int64_t size, unsigned mode) override {
    return static_cast<int>(size) + static_cast<int>(mode);
  }
  using recording_controller::notify;
  std::vector<int> states;
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
};

TEST(ControllerWrapper, FileCallbacksPassOnlyToAControllerThatTakesThem) {
  batch plain;
  auto a = plain.job();
  // Called through the interface, as code that knows only file_callback would do it.
  utils::filesystem::file_callback& plain_callback = *a;
  plain_callback.notify(1);
  plain_callback.progress(10, 5);
  // Without a taker the two calls above vanish quietly, and the policy falls back to 0.
  EXPECT_EQ(0, plain_callback.get_transaction_policy(100, 2));

  batch with;
  auto taker = boost::make_shared<callback_controller>();
  with.controller = taker;
  auto c = with.job();
  utils::filesystem::file_callback& callback = *c;
  callback.notify(17);
  callback.progress(10, 5);
  // 100 + 2 shows that both arguments arrived and that the answer came back.
  EXPECT_EQ(102, callback.get_transaction_policy(100, 2));
  EXPECT_EQ(std::vector<int>{17}, taker->states);
  EXPECT_EQ((std::vector<std::pair<std::int64_t, std::int64_t>>{{10, 5}}), taker->pairs);
}

TEST(ControllerWrapper, QuestionsPassUnchanged) {
  batch b;
  // The answers depend on the code, so a code changed on the way would turn the answer round.
  b.controller->retry_answer = [](const call& c) { return c.code == 7; };
  b.controller->yesno_answer = [](const call& c) { return c.code == 3; };
  auto a = b.job();
  EXPECT_TRUE(a->ask_retry(7, std::make_exception_ptr(std::runtime_error("read")), nullptr));
  // The form with two items; the call above uses the one with a single item.
  EXPECT_FALSE(a->ask_retry(8, std::make_exception_ptr(std::runtime_error("write")), nullptr, nullptr));
  EXPECT_TRUE(a->ask_yesno(3, nullptr));
  EXPECT_FALSE(a->ask_yesno(0, nullptr, nullptr));
  auto retries = b.controller->recorded("retry");
  ASSERT_EQ(2u, retries.size());
  EXPECT_EQ("read", retries[0].error);
  EXPECT_EQ("write", retries[1].error);
  b.controller->cancel = true;
  // The flag was set on the inner controller, so the wrapper has to ask that one.
  EXPECT_THROW(a->interruption_point(), vfs::algorithm_cancel_exception);
}

}  // namespace
