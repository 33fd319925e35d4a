// The thumbnail cache shared by two processes while one of them is killed again and again: the
// survivor sees no error and loses no row, and the database stays sound.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include <boost/make_shared.hpp>

#include "client/db/cache/tests/cache_test_support.h"
#include "client/db/cache/tests/thumbnail_test_support.h"
#include "client/db/cache/thumbnail_cache_storage.h"
#include "testing/process/child_process.h"

namespace {

using namespace vfs_quillmere;
using cache_test::temp_dir;

const char* const victim_dir_variable = "QM_THUMBNAIL_VICTIM_DIR";
const char* const victim_lock_variable = "QM_THUMBNAIL_VICTIM_LOCK";

using cache_test::kernel_objects;
using cache_test::pattern;
using cache_test::same;

// One put and one read back, through the session's mutex or straight on the storage.
void put_and_check(const boost::shared_ptr<thumbnail_cache_storage>& storage, bool with_mutex, const std::string& user,
                   const std::string& id, long long time, const item_thumbnail& thumbnail) {
  if (with_mutex) {
    thumbnail_cache_storage_proxy proxy(storage);
    proxy.put_thumbnail(user, id, time, thumbnail);
    if (!same(proxy.get_thumbnail(user, id, time), thumbnail)) throw std::runtime_error("read back differs: " + id);
  } else {
    storage->put_thumbnail(user, id, time, thumbnail);
    if (!same(storage->get_thumbnail(user, id, time), thumbnail)) throw std::runtime_error("read back differs: " + id);
  }
}

// Runs in the killed process only: replaces its rows as fast as it can until it is killed.
TEST(thumbnail_crash_victim, writes_until_killed) {
  const char* folder = std::getenv(victim_dir_variable);
  if (!folder) GTEST_SKIP() << "runs as the killed process of the two-process crash tests";
  const bool with_mutex = std::string(std::getenv(victim_lock_variable)) == "1";
  auto storage = boost::make_shared<thumbnail_cache_storage>("crash-session", std::filesystem::path(folder).wstring());
  std::cout << "ready" << std::endl;
  for (unsigned n = 0;; ++n)
    put_and_check(storage, with_mutex, "victim", "v" + std::to_string(n % 40), n, pattern(2000 + n % 3000, n & 0xff));
}

class thumbnail_crash : public ::testing::TestWithParam<bool> {};

TEST_P(thumbnail_crash, the_survivor_of_a_repeatedly_killed_user_sees_no_error_and_no_lost_row) {
  kernel_objects();
  const bool with_mutex = GetParam();
  temp_dir dir;
  auto storage = boost::make_shared<thumbnail_cache_storage>("crash-session", dir.wstr());
  put_and_check(storage, with_mutex, "survivor", "first", 1, pattern(100, 1));  // the database exists
  // Every item the killed user replaces has a row from the start: a replacement never loses it.
  for (unsigned n = 0; n < 40; ++n) put_and_check(storage, with_mutex, "victim", "v" + std::to_string(n), 0, pattern(10, 1));

  std::atomic<bool> stop{false};
  std::atomic<int> kills{0};
  setenv(victim_dir_variable, dir.str().c_str(), 1);
  setenv(victim_lock_variable, with_mutex ? "1" : "0", 1);
  std::thread killer([&] {
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::mt19937 random(60);
    while (!stop) {
      qm_testing::child_process victim({exe, "--gtest_filter=thumbnail_crash_victim.writes_until_killed"});
      for (std::string line; (line = victim.read_line()) != "ready";)
        if (line.empty()) return;  // the victim could not start
      std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 90));  // the point of the kill
      victim.kill_hard();
      ++kills;
    }
  });

  unsigned written = 0;
  std::string failure;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  try {
    while (std::chrono::steady_clock::now() < end || kills < 5) {
      put_and_check(storage, with_mutex, "survivor", "s" + std::to_string(written), written,
                    pattern(1000 + written % 2000, written & 0xff));
      ++written;
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  stop = true;
  killer.join();
  unsetenv(victim_dir_variable);
  EXPECT_EQ(failure, "") << "after " << written << " thumbnails and " << kills << " kills";
  EXPECT_GE(kills.load(), 5);

  // Every thumbnail the survivor stored is there, whole.
  for (unsigned n = 0; n < written; ++n) {
    try {
      EXPECT_TRUE(same(storage->get_thumbnail("survivor", "s" + std::to_string(n), n), pattern(1000 + n % 2000, n & 0xff)))
          << n;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "thumbnail " << n << " lost: " << e.what();
      break;
    }
  }
  sqlite3* raw = storage->get_database()->connection()->native_handle();
  EXPECT_EQ(cache_test::scalar(raw, "PRAGMA integrity_check"), "ok");
  // The killed user's rows: exactly one per item, never two and never none.
  EXPECT_EQ(cache_test::scalar(raw, "SELECT COUNT(*) FROM file_thumbnails WHERE user_id = 'victim'"), "40");
  EXPECT_EQ(cache_test::scalar(raw, "SELECT COUNT(DISTINCT id) FROM file_thumbnails WHERE user_id = 'victim'"), "40");
}

INSTANTIATE_TEST_SUITE_P(modes, thumbnail_crash, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "with_mutex" : "without_mutex"); });

}  // namespace
