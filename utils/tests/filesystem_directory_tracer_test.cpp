// The directory change tracer: kinds of changes, subfolders, renames and removals, the queue limit, overflow.
#include "utils/filesystem/directory_tracer.h"

#include <unistd.h>

#include "platform/files/drives.h"
#include "platform/tests/wake_ups.h"
#include "utils/exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using utils::filesystem::directory_tracer;
using utils::filesystem::tracer_item;
using utils::filesystem::tracer_items;
using change = std::pair<int, std::wstring>;

class DirectoryTracer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qm-utils-tracer-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    host_ = pattern;
    drive_ = std::make_unique<win::scoped_drive>(L"T:", host_);
    fs::create_directories(host("watched"));
  }
  void TearDown() override {
    drive_.reset();
    std::error_code ignored;
    fs::remove_all(host_, ignored);
  }
  std::string host(const std::string& relative) const { return host_ + "/" + relative; }
  std::string in(const std::string& relative) const { return host("watched/" + relative); }
  void write(const std::string& relative, const std::string& content = "data") const {
    std::ofstream(in(relative), std::ios::binary) << content;
  }

  // Makes sure the watch runs (a probe file is reported), then empties the queue again. Every probe
  // made is awaited, so that none of them arrives late in the queue of the test that follows.
  void wait_until_watching(directory_tracer& tracer) const {
    std::int64_t now = 0;
    bool flag = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int probes = 0;
    for (; tracer.copy_changes(0, now, flag).empty(); ++probes) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::ofstream(in("probe" + std::to_string(probes)));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::size_t reported = 0;
    while (reported < static_cast<std::size_t>(probes)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      reported += tracer.get_changes(0, now, flag).size();
      if (reported < static_cast<std::size_t>(probes)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::string host_;
  std::unique_ptr<win::scoped_drive> drive_;
};

// A consumer that polls as the local provider does: each call passes the now of the one before.
struct consumer {
  explicit consumer(directory_tracer& t) : tracer(t) {}
  directory_tracer& tracer;
  std::int64_t since = 0;
  std::vector<change> seen;
  bool overflowed = false;
  bool tracer_exception = false;

  void poll() {
    std::int64_t now = 0;
    bool flag = false;
    try {
      auto items = tracer.get_changes(since, now, flag);
      for (auto& item : items) seen.emplace_back(item->action, item->path);
      since = now;
      overflowed = overflowed || flag;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Tracer exception");
      tracer_exception = true;
      since = 0;  // start afresh, as after a rescan
    }
  }
  bool has(int action, const std::wstring& path) const {
    return std::find(seen.begin(), seen.end(), change{action, path}) != seen.end();
  }
  // Polls until the condition holds (false after 10 s).
  bool wait_for(const std::function<bool()>& condition) {
    return wait_for_within(std::chrono::seconds(10), condition);
  }
  bool wait_for_within(std::chrono::steady_clock::duration limit, const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      poll();
      if (condition()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  bool wait_for(int action, const std::wstring& path) {
    return wait_for([&] { return has(action, path); });
  }
};

TEST_F(DirectoryTracer, ReportsCreatesChangesRenamesAndRemovalsBelowTheFolder) {
  // Changes right after construction count.
  directory_tracer tracer(L"T:\\watched");
  EXPECT_EQ(tracer.get_directory(), win::path(L"T:\\watched"));
  consumer c(tracer);

  write("a.txt", "first");
  ASSERT_TRUE(c.wait_for(tracer_item::modified, L"a.txt"));
  auto added = std::find(c.seen.begin(), c.seen.end(), change{tracer_item::added, L"a.txt"});
  auto modified = std::find(c.seen.begin(), c.seen.end(), change{tracer_item::modified, L"a.txt"});
  ASSERT_NE(added, c.seen.end());
  EXPECT_LT(added, modified);

  // Renames give the new name and, for the name that is gone, a removal.
  fs::rename(in("a.txt"), in("b.txt"));
  ASSERT_TRUE(c.wait_for(tracer_item::new_name, L"b.txt"));
  ASSERT_TRUE(c.wait_for(tracer_item::removed, L"a.txt"));
  fs::remove(in("b.txt"));
  ASSERT_TRUE(c.wait_for(tracer_item::removed, L"b.txt"));

  fs::create_directories(in("sub/deeper"));
  write("sub/deeper/file.txt");
  ASSERT_TRUE(c.wait_for(tracer_item::added, L"sub\\deeper\\file.txt"));
  EXPECT_TRUE(c.has(tracer_item::added, L"sub"));
  fs::rename(in("sub/deeper/file.txt"), in("sub/deeper/renamed.txt"));
  ASSERT_TRUE(c.wait_for(tracer_item::removed, L"sub\\deeper\\file.txt"));
  EXPECT_TRUE(c.has(tracer_item::new_name, L"sub\\deeper\\renamed.txt"));
  fs::remove_all(in("sub"));
  ASSERT_TRUE(c.wait_for(tracer_item::removed, L"sub"));
  EXPECT_TRUE(c.has(tracer_item::removed, L"sub\\deeper\\renamed.txt"));
  EXPECT_FALSE(c.overflowed);
  EXPECT_FALSE(c.tracer_exception);
}

TEST_F(DirectoryTracer, SinceZeroTakesEverythingAndEmptiesTheQueue) {
  directory_tracer tracer(L"T:\\watched");
  wait_until_watching(tracer);
  std::ofstream(in("one"));
  std::ofstream(in("two"));
  std::int64_t now = 0;
  bool flag = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (tracer.copy_changes(0, now, flag).size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // copy_changes leaves the queue as it was.
  EXPECT_EQ(tracer.copy_changes(0, now, flag).size(), 2u);
  std::int64_t before = std::time(nullptr);
  auto items = tracer.get_changes(0, now, flag);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items.front()->path, L"one");
  EXPECT_EQ(items.back()->path, L"two");
  EXPECT_FALSE(flag);
  EXPECT_GE(now, before);
  EXPECT_LE(now, static_cast<std::int64_t>(std::time(nullptr)));
  EXPECT_TRUE(tracer.get_changes(0, now, flag).empty());
}

TEST_F(DirectoryTracer, ASinceFromBeforeTheWatchThrowsAndTheFirstNowDoesNot) {
  directory_tracer tracer(L"T:\\watched");
  wait_until_watching(tracer);
  std::int64_t now = 0;
  bool flag = false;
  const std::int64_t before = std::time(nullptr) - 5;
  try {
    tracer.get_changes(before, now, flag);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Tracer exception");
  }
  EXPECT_TRUE(tracer.get_changes(0, now, flag).empty());
  EXPECT_NO_THROW(tracer.get_changes(now, now, flag));
}

TEST_F(DirectoryTracer, MoreThanAHundredChangesDropTheOldestAndThrowForEarlierSince) {
  directory_tracer tracer(L"T:\\watched");
  wait_until_watching(tracer);
  std::int64_t now = 0;
  bool flag = false;
  tracer.get_changes(0, now, flag);
  for (int i = 0; i <= 100; ++i) std::ofstream(in("f" + std::to_string(i)));
  tracer_items items;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    items = tracer.copy_changes(0, now, flag);
    if (!items.empty() && items.back()->path == L"f100") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(items.size(), 100u);
  EXPECT_EQ(items.front()->path, L"f1");
  // Records at or after the oldest one kept may have been lost.
  EXPECT_THROW(tracer.get_changes(items.front()->time, now, flag), std::runtime_error);
  EXPECT_EQ(tracer.copy_changes(0, now, flag).size(), 100u);  // the failed call left the queue alone
}

TEST_F(DirectoryTracer, ABurstBeyondWhatCanBeKeptIsNeverReportedAsComplete) {
  directory_tracer tracer(L"T:\\watched");
  wait_until_watching(tracer);
  consumer c(tracer);
  c.poll();
  // Long names fill the system's buffer quickly; far more changes than the queue keeps.
  const std::string stem(200, 'n');
  const int count = 400;
  for (int i = 0; i < count; ++i) std::ofstream(in(stem + std::to_string(i)));
  ASSERT_TRUE(c.wait_for([&] {
    return c.overflowed || c.tracer_exception ||
           c.has(tracer_item::added, std::wstring(stem.begin(), stem.end()) + std::to_wstring(count - 1));
  }));
  int reported = 0;
  for (int i = 0; i < count; ++i)
    reported += c.has(tracer_item::added, std::wstring(stem.begin(), stem.end()) + std::to_wstring(i));
  // Silence about lost changes is the fault: either everything came, or the consumer was told.
  // Whether the queue overflows depends on how far the watch thread got before the first poll (on a
  // loaded machine it can keep pace and deliver all), so only the missing-without-telling case fails.
  EXPECT_TRUE(reported == count || c.overflowed || c.tracer_exception) << reported << " of " << count;
  std::cout << "burst: " << reported << " of " << count << " reported, flag " << c.overflowed << ", tracer exception "
            << c.tracer_exception << "\n";

  // The watch goes on afterwards. A change made while the system still holds the overflow is
  // dropped with it (and reported as overflow again), so new changes are made until one comes.
  bool seen = false;
  for (int i = 0; i < 10 && !seen; ++i) {
    const std::string name = "after" + std::to_string(i) + ".txt";
    write(name);
    seen = c.wait_for_within(std::chrono::seconds(2), [&] {
      return c.has(tracer_item::added, std::wstring(name.begin(), name.end()));
    });
  }
  EXPECT_TRUE(seen);
}

TEST_F(DirectoryTracer, AWatchThatEndsWithoutDataSetsTheFlagOnce) {
  directory_tracer tracer(L"T:\\watched");
  wait_until_watching(tracer);
  consumer c(tracer);
  write("kept.txt");
  ASSERT_TRUE(c.wait_for(tracer_item::added, L"kept.txt"));
  fs::remove_all(in(""));
  ASSERT_TRUE(c.wait_for([&] { return c.overflowed; }));
  std::int64_t now = 0;
  bool flag = true;
  tracer.get_changes(c.since, now, flag);
  EXPECT_FALSE(flag);  // reported once; the consumer has looked afresh
}

TEST_F(DirectoryTracer, StopEndsTheWatchAndKeepsTheQueueReadable) {
  auto tracer = std::make_unique<directory_tracer>(L"T:\\watched");
  wait_until_watching(*tracer);
  consumer c(*tracer);
  write("before.txt");
  ASSERT_TRUE(c.wait_for(tracer_item::added, L"before.txt"));
  write("last.txt");
  std::int64_t now = 0;
  bool flag = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (tracer->copy_changes(0, now, flag).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  tracer->stop();
  EXPECT_FALSE(tracer->get_changes(0, now, flag).empty());
  tracer->stop();  // a second stop does nothing
  tracer.reset();
  // A missing folder leaves the constructor with the long-form failure.
  EXPECT_THROW(directory_tracer(L"T:\\missing"), utils::utils_exception);
}

// An idle watch sleeps: the watch thread waits for completions or the stop instead of looking for
// them many times a second, and a change still reaches the queue.
TEST_F(DirectoryTracer, AnIdleWatchSleepsAndStillSeesTheNextChange) {
  directory_tracer tracer(L"T:\\watched");
  wait_until_watching(tracer);
  const long long before = qm_test::process_wakeups(::getpid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long long woke = qm_test::process_wakeups(::getpid()) - before;
  // Every thread of this test counts; a thread that polls each millisecond alone wakes hundreds of
  // times.
  EXPECT_LT(woke, 50) << "wake-ups in one second";
  consumer c(tracer);
  write("after.txt");
  EXPECT_TRUE(c.wait_for(tracer_item::added, L"after.txt"));
}

}  // namespace
