// utils::finish_thread: another thread is waited for to its end, the calling thread is let go.
#include "utils/thread_end.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Both kinds of thread the code base owns.
template <class Thread>
class finish_thread : public ::testing::Test {};
using thread_kinds = ::testing::Types<boost::thread, std::thread>;
TYPED_TEST_SUITE(finish_thread, thread_kinds);

TYPED_TEST(finish_thread, waits_for_another_thread_to_end) {
  std::atomic<bool> done{false};
  TypeParam thread([&] { done = true; });
  utils::finish_thread(thread);
  EXPECT_TRUE(done.load());
  EXPECT_FALSE(thread.joinable());
  utils::finish_thread(thread);  // nothing left to end
  EXPECT_FALSE(thread.joinable());
}

TYPED_TEST(finish_thread, lets_the_calling_thread_go_on_to_its_end) {
  std::mutex lock;
  std::condition_variable changed;
  bool held = false;
  bool returned = false;
  bool joinable_after = true;
  auto thread = std::make_shared<TypeParam>();
  *thread = TypeParam([&] {
    {
      // The object is filled in only after the thread starts: wait for it.
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&] { return held; });
    }
    utils::finish_thread(*thread);
    std::lock_guard<std::mutex> guard(lock);
    joinable_after = thread->joinable();
    returned = true;
    changed.notify_all();
  });
  {
    std::lock_guard<std::mutex> guard(lock);
    held = true;
    changed.notify_all();
  }
  std::unique_lock<std::mutex> guard(lock);
  changed.wait(guard, [&] { return returned; });
  EXPECT_FALSE(joinable_after);
}

}  // namespace
