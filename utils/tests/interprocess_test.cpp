// Named mutexes, named shared memory and interprocess counters, within a process and between processes.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "testing/process/child_process.h"
#include "platform/windows.h"
#include "utils/exceptions.h"
#include "utils/interprocess/interprocess_counter.h"
#include "utils/interprocess/named_mutex.h"
#include "utils/interprocess/named_shared_memory.h"

using utils::interprocess::interprocess_counter;
using utils::interprocess::named_mutex;
using utils::interprocess::named_shared_memory;

namespace {

// Exercises named mutexes, shared memory blocks and counters from threads of this process and from
// helper processes. This initializer points the kernel-object folder at a fresh temporary folder
// before the tests run, and helpers that inherit the variable meet this process in the same
// objects. unique() gives the tests separate names, so that none finds what another left. Test and
// helper keep in step through the lines the helper writes and through the closing of its stdin.
const bool objects_folder_ready = [] {
  char pattern[] = "/tmp/qm-interprocess-test-XXXXXX";
  static std::string folder = ::mkdtemp(pattern);
  ::setenv("QUILLMERE_KERNEL_OBJECTS", folder.c_str(), 1);
  // The handler can capture nothing, hence the static folder. That string was built before this
  // registration, so it is destroyed only after the handler has run.
  std::atexit([] { std::filesystem::remove_all(folder); });
  return true;
}();

// The process id separates concurrent runs and the counter separates calls: the first call with
// "m" in process 812 gives "m_812_1".
std::string unique(const char* stem) {
  static std::atomic<int> counter{0};
  return std::string(stem) + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}
// Widens char by char, which is right for ASCII only; the names built here are ASCII.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Puts the helper program in front, so the caller lists only the command and its arguments.
qm_testing::child_process helper(std::vector<std::string> args) {
  args.insert(args.begin(), QM_INTERPROCESS_HELPER);
  return qm_testing::child_process(std::move(args));
}

TEST(NamedMutexModes, CreateOnlyRefusesAnExistingMutex) {
  auto name = L"Local\\" + wide(unique("m"));
  named_mutex first(name, utils::interprocess::create_only);
  // Only the expected exception type is caught: another type escapes and fails the test, and no
  // exception at all reaches FAIL().
  try {
    named_mutex second(name, utils::interprocess::create_only);
    FAIL() << "a second create_only succeeded";
  } catch (const utils::item_already_exists_exception& e) {
    EXPECT_STREQ(e.what(), "::CreateMutexW(NULL, FALSE, name): Local item already exists.");
  }
  // Modes 0 and 2 open it.
  named_mutex opened(name, utils::interprocess::create_or_open);
  named_mutex existing(name, utils::interprocess::open_only);
  // Opening a mutex does not acquire it.
  EXPECT_FALSE(existing.owned());
}

TEST(NamedMutexModes, OpenOnlyNeedsAnExistingMutex) {
  try {
    named_mutex m(L"Local\\" + wide(unique("missing")), utils::interprocess::open_only);
    FAIL() << "opened a missing mutex";
  } catch (const utils::item_not_found_exception& e) {
    EXPECT_STREQ(e.what(), "::CreateMutexW(NULL, FALSE, name): Local item not found.");
  }
}

TEST(NamedMutexLocking, TryLockFailsWhileAnotherProcessHoldsItAndSucceedsOnceItDied) {
  auto name = "Local\\" + unique("held");
  // This handle keeps the mutex object in existence after the holder dies. Without it the name
  // could vanish, and there would be no abandoned mutex to take over.
  named_mutex mine(wide(name), utils::interprocess::create_or_open);
  auto holder = helper({"hold-mutex", name});
  // The line arrives only after the helper has locked, so the try_lock() below cannot come too
  // early.
  ASSERT_EQ(holder.read_line(), "locked");
  EXPECT_FALSE(mine.try_lock());
  EXPECT_FALSE(mine.owned());
  // A killed process runs no destructor, so the mutex is abandoned and not released.
  holder.kill_hard();
  EXPECT_TRUE(mine.try_lock());  // abandoned, taken over silently
  EXPECT_TRUE(mine.owned());
  mine.unlock();
  EXPECT_FALSE(mine.owned());
}

TEST(NamedMutexLocking, LockTakesOverAnAbandonedMutexWithoutComplaint) {
  auto name = "Local\\" + unique("abandoned");
  named_mutex mine(wide(name), utils::interprocess::create_or_open);
  auto holder = helper({"hold-mutex", name});
  ASSERT_EQ(holder.read_line(), "locked");
  holder.kill_hard();
  EXPECT_NO_THROW(mine.lock());
  EXPECT_TRUE(mine.owned());
}

TEST(NamedMutexLocking, DestroyingAnOwnedMutexReleasesIt) {
  auto name = L"Local\\" + wide(unique("destroyed"));
  // Holds the named object while the owner is destroyed, so that the last thread can still open it
  // with open_only.
  named_mutex keeper(name, utils::interprocess::create_or_open);
  std::thread([&] {
    auto owner = std::make_unique<named_mutex>(name, utils::interprocess::open_only);
    owner->lock();
    // Another thread is needed, because a Windows mutex belongs to a thread and its owner may take
    // it again: try_lock() on the owning thread would succeed.
    std::thread([&] {
      named_mutex other(name, utils::interprocess::open_only);
      EXPECT_FALSE(other.try_lock());
    }).join();
    // Destroyed on the thread that locked it and while that thread still runs. If the thread ended
    // first, the mutex would be abandoned, and the check below would no longer prove a release.
    owner.reset();
  }).join();
  std::thread([&] {
    named_mutex other(name, utils::interprocess::open_only);
    EXPECT_TRUE(other.try_lock());  // a plain acquisition, not an abandoned one
  }).join();
}

// A thread that takes the mutex the moment another thread lets it go finds it owned. The waiter runs
// at a higher real-time priority on the releasing thread's processor where the host allows, so
// that it takes over inside the release itself; elsewhere the handovers are left to the scheduler.
TEST(NamedMutexLocking, TheOwnedFlagHoldsForTheThreadThatTakesTheMutexOver) {
  auto name = L"Local\\" + wide(unique("handover"));
  named_mutex shared(name, utils::interprocess::create_or_open);
  cpu_set_t all_cpus, one_cpu;
  pthread_getaffinity_np(pthread_self(), sizeof all_cpus, &all_cpus);
  // Both threads are pinned to this one processor, so the waiter has to preempt the releasing
  // thread and cannot simply run beside it.
  CPU_ZERO(&one_cpu);
  CPU_SET(sched_getcpu(), &one_cpu);
  constexpr int rounds = 200;
  std::atomic<int> released{0};   // rounds in which the first thread's unlock() has returned
  std::atomic<int> acquired{0};   // rounds in which the waiter holds the mutex
  std::atomic<int> taken_back{0};  // rounds after which the first thread holds it again
  // Needs no atomic: only the waiter changes it, and it is read after join().
  int lost = 0;
  // Taken before the waiter starts, so that its lock() in round 1 blocks until the first unlock().
  shared.lock();
  std::thread waiter([&] {
    sched_param high{};
    // Above the 1 that the releasing thread gets, so under SCHED_FIFO the waiter runs as soon as
    // the release wakes it.
    high.sched_priority = 2;
    pthread_setaffinity_np(pthread_self(), sizeof one_cpu, &one_cpu);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &high);
    for (int round = 1; round <= rounds; ++round) {
      shared.lock();
      acquired.store(round);
      acquired.notify_one();
      // The flag is read only after the other thread's unlock() has returned. If unlock() cleared
      // the flag after giving the mutex away, it would wipe out the waiter's ownership, and this
      // order makes that visible.
      for (int r = released.load(); r < round; r = released.load()) released.wait(r);
      if (!shared.owned()) ++lost;
      shared.unlock();
      // Hands the mutex back so that the next round starts with the other thread holding it.
      for (int t = taken_back.load(); t < round; t = taken_back.load()) taken_back.wait(t);
    }
  });
  sched_param low{};
  low.sched_priority = 1;
  pthread_setaffinity_np(pthread_self(), sizeof one_cpu, &one_cpu);
  // Where real-time scheduling is refused the test goes on, and the result only changes the
  // failure message.
  bool real_time = pthread_setschedparam(pthread_self(), SCHED_FIFO, &low) == 0;
  for (int round = 1; round <= rounds; ++round) {
    shared.unlock();
    released.store(round);
    released.notify_one();
    for (int a = acquired.load(); a < round; a = acquired.load()) acquired.wait(a);
    shared.lock();  // blocks until the waiter has checked and unlocked
    taken_back.store(round);
    taken_back.notify_one();
  }
  waiter.join();
  shared.unlock();
  sched_param normal{};
  // Later tests run on this same thread, so its policy and processors are put back.
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
  pthread_setaffinity_np(pthread_self(), sizeof all_cpus, &all_cpus);
  EXPECT_EQ(lost, 0) << "of " << rounds << " handovers" << (real_time ? " (real-time)" : "");
}

TEST(SharedMemory, OpeningAMissingBlockFails) {
  try {
    named_shared_memory block(L"Local\\" + wide(unique("none")), 64, true, false);
    FAIL() << "opened a missing block";
  } catch (const utils::item_not_found_exception& e) {
    EXPECT_STREQ(e.what(), "CreateFileMapping or OpenFileMapping: Local item not found.");
  }
}

TEST(SharedMemory, CreatingAnExistingBlockShowsItsBytes) {
  auto name = L"Local\\" + wide(unique("block"));
  named_shared_memory first(name, 2048, false, false);
  auto* bytes = static_cast<unsigned char*>(first.get_buffer());
  ASSERT_NE(bytes, nullptr);
  // A new block starts zero-filled, so the text written next can only come from this test.
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(bytes[i], 0);
  std::strcpy(reinterpret_cast<char*>(bytes), "shared");
  named_shared_memory second(name, 2048, false, false);
  EXPECT_STREQ(static_cast<const char*>(second.get_buffer()), "shared");
  // is_open() is false although the block already existed, so it does not tell whether the call
  // found one.
  EXPECT_FALSE(second.is_open());
  named_shared_memory reader(name, 2048, true, true);
  EXPECT_STREQ(static_cast<const char*>(reader.get_buffer()), "shared");
  EXPECT_TRUE(reader.is_read_only());
}

TEST(SharedMemory, ReleaseAndCloseAreIdempotent) {
  auto name = L"Local\\" + wide(unique("block"));
  named_shared_memory keeper(name, 64, false, false);
  named_shared_memory block(name, 64, true, false);
  block.release_buffer();
  EXPECT_EQ(block.get_buffer(), nullptr);
  EXPECT_NO_THROW(block.release_buffer());
  // Counted after the buffer is released, so the drop by one belongs to close() alone: releasing
  // the view leaves the mapping handle open.
  std::size_t handles = win::handle_count();
  EXPECT_NO_THROW(block.close());
  EXPECT_EQ(win::handle_count(), handles - 1);
  EXPECT_NO_THROW(block.close());
  // The mapping outlives that object while the keeper holds it.
  EXPECT_NO_THROW(named_shared_memory(name, 64, true, true));
}

TEST(Counter, StartsAtZeroAndCounts) {
  auto name = unique("Quillmere_Test_Counter");
  interprocess_counter counter(name);
  EXPECT_EQ(counter._load_data(), 0u);
  EXPECT_EQ(counter.increment(), 1u);
  EXPECT_EQ(counter._load_data(), 1u);
  // A second object of the same name works on the same value: its increment gives 2, and after 41
  // is stored through the first object it gives 42.
  interprocess_counter same(name);
  EXPECT_EQ(same.increment(), 2u);
  EXPECT_EQ(counter._load_data(), 2u);
  counter._store_data(41);
  EXPECT_EQ(same.increment(), 42u);
}

TEST(Counter, ObjectsHaveTheNamesOfTheCounter) {
  auto name = unique("Quillmere_Named_Counter");
  interprocess_counter counter(name);
  // The objects live in the local namespace under the counter's name and the two suffixes.
  EXPECT_NO_THROW(named_mutex(wide("Local\\" + name + "_Mutex"), utils::interprocess::open_only));
  // Unlike the mutex, the block is opened without the "Local\" prefix. Its 8 bytes hold one 64-bit
  // value.
  EXPECT_NO_THROW(named_shared_memory(wide(name + "_Shared_Memory"), 8, true, true));
}

TEST(Counter, AValueStoredByOneProcessIsReadByAnother) {
  auto name = unique("Quillmere_Shared_Counter");
  interprocess_counter counter(name);
  // Larger than 4,294,967,295, so a value cut to 32 bits on the way would be noticed.
  counter._store_data(1234567890123ull);
  auto reader = helper({"counter-read", name});
  EXPECT_EQ(reader.read_line(), "1234567890123");
}

TEST(Counter, TheValueEndsWithTheLastProcessThatMadeIt) {
  auto name = unique("Quillmere_Gone_Counter");
  auto writer = helper({"counter-store", name, "77"});
  ASSERT_EQ(writer.read_line(), "stored");
  auto reader = helper({"counter-read", name});
  EXPECT_EQ(reader.read_line(), "77");
  // The reader must be gone before the writer ends, or its handle could still keep the value
  // alive.
  EXPECT_EQ(reader.wait_exit(), 0);
  writer.close_stdin();
  EXPECT_EQ(writer.wait_exit(), 0);
  // Created when both helpers have exited, so it starts from a new block at zero and not from 77.
  interprocess_counter counter(name);
  EXPECT_EQ(counter._load_data(), 0u);
}

TEST(Counter, ConcurrentIncrementsFromSeveralProcessesAllCount) {
  auto name = unique("Quillmere_Busy_Counter");
  // Held for the whole test, so the sum survives the exit of the helpers.
  interprocess_counter counter(name);
  std::vector<std::unique_ptr<qm_testing::child_process>> adders;
  for (int i = 0; i < 4; ++i) {
    adders.push_back(std::make_unique<qm_testing::child_process>(
        std::vector<std::string>{QM_INTERPROCESS_HELPER, "counter-add", name, "300"}));
    ASSERT_EQ(adders.back()->read_line(), "ready");
  }
  // Released only after all four have reported ready, so that their increments overlap with the
  // local thread's.
  for (auto& a : adders) a->close_stdin();
  std::thread local([&] {
    for (int i = 0; i < 300; ++i) counter.increment();
  });
  for (auto& a : adders) EXPECT_EQ(a->read_line(), "done");
  local.join();
  // Four helpers and one local thread add 300 each: 5 * 300 = 1500. A lost update would make the
  // sum smaller.
  EXPECT_EQ(counter._load_data(), 1500u);
}

}  // namespace
