// The thumbnail cache on a real database file: freshness by item time, replacement, damaged rows,
// empty and large thumbnails, clearing, the named mutex between threads and between processes.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/make_shared.hpp>

#include "client/db/cache/tests/cache_test_support.h"
#include "client/db/cache/tests/thumbnail_test_support.h"
#include "client/db/cache/thumbnail_cache_storage.h"
#include "client/vfs/object_names.h"

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawn so that the
// child sees the folder set with setenv.
extern char** environ;

namespace {

using namespace vfs_quillmere;
using cache_test::rows;
using cache_test::scalar;
using cache_test::temp_dir;

using cache_test::kernel_objects;
using cache_test::pattern;
using cache_test::same;

// Each test runs with one proxy already open, and a proxy holds the session's named mutex for as
// long as it lives. A test that needs a second proxy for the same session must release this one
// first or it would wait for itself.
class thumbnail_cache : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_objects();
    storage = boost::make_shared<thumbnail_cache_storage>("session-secret-1", dir.wstr());
    // A fixed clock makes time_added predictable, so a test can compare it with a literal.
    storage->set_clock([] { return 1'700'000'000LL; });
    proxy = boost::make_shared<thumbnail_cache_storage_proxy>(storage);
  }
  // Gives up the mutex before the fixture's other members are torn down.
  void TearDown() override { proxy.reset(); }
  // get_database() opens the database when it is closed, so this also works after clear(). Fetch
  // the handle again each time, because clear() closes the connection behind an earlier one.
  sqlite3* raw() { return storage->get_database()->connection()->native_handle(); }
  // A miss is reported by an exception and not by an empty thumbnail, since an empty thumbnail is
  // a valid stored value. The message is compared as well.
  void expect_miss(const std::string& user, const std::string& id, long long time) {
    try {
      proxy->get_thumbnail(user, id, time);
      ADD_FAILURE() << "found " << user << "/" << id << "@" << time;
    } catch (const vfs::item_not_found_exception& e) {
      EXPECT_STREQ(e.what(), "Item not found");
    }
  }

  // Members are destroyed in reverse order, so the folder is declared first and goes last, after
  // the proxy and the storage that use it.
  temp_dir dir;
  boost::shared_ptr<thumbnail_cache_storage> storage;
  boost::shared_ptr<thumbnail_cache_storage_proxy> proxy;
};

TEST_F(thumbnail_cache, tables_are_created_as_declared) {
  std::vector<std::string> rendered;
  // Opens the database, which creates the tables that the later checks look for.
  storage->get_database();
  for (const auto& info : thumbnail_cache_storage_db::tables()) {
    rendered.push_back(vdb::sqlite::make_query_create_table_if_not_exists(info->get_signature())->render());
  }
  const std::string columns =
      " (rid INTEGER, user_id TEXT, id TEXT, time_added INTEGER, time INTEGER, data TEXT, size TEXT, CONSTRAINT "
      "primary_key PRIMARY KEY (rid), CONSTRAINT unique_name UNIQUE (user_id, id))";
  EXPECT_EQ(rendered, (std::vector<std::string>{"CREATE TABLE IF NOT EXISTS file_thumbnails" + columns,
                                                "CREATE TABLE IF NOT EXISTS directory_thumbnails" + columns}));
  EXPECT_EQ(scalar(raw(), "SELECT group_concat(name) FROM sqlite_master WHERE type = 'table'"),
            "file_thumbnails,directory_thumbnails");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "thumbnail_cache_storage_db.db3"));
}

TEST_F(thumbnail_cache, found_only_for_the_stored_time) {
  expect_miss("u", "f1", 10);
  const auto stored = pattern(5000, 3);
  proxy->put_thumbnail("u", "f1", 10, stored);
  EXPECT_TRUE(same(proxy->get_thumbnail("u", "f1", 10), stored));
  // The time has to match exactly: with 10 stored, both the older 9 and the newer 11 miss.
  expect_miss("u", "f1", 9);
  expect_miss("u", "f1", 11);
  // Both columns are declared TEXT. SQLite does not convert a blob put into such a column, so data
  // stays a blob while size is kept as text.
  EXPECT_EQ(scalar(raw(), "SELECT time_added || '/' || typeof(data) || '/' || typeof(size) FROM file_thumbnails"),
            "1700000000/blob/text");

  const std::string first_rid = scalar(raw(), "SELECT rid FROM file_thumbnails WHERE id = 'f1'");
  proxy->put_thumbnail("u", "f2", 10, pattern(1, 1));  // so that f1's row id is not the highest
  const auto newer = pattern(10, 99);
  proxy->put_thumbnail("u", "f1", 11, newer);
  EXPECT_EQ(rows(raw(), "SELECT time FROM file_thumbnails WHERE id = 'f1'").size(), 1u);
  // A new row id shows that the old row was deleted and a new one inserted. SQLite hands out the
  // highest id plus one: f1 had 1 and f2 has 2, so f1 comes back as 3. Without f2 it would have
  // received 1 again and the check could not see the change.
  EXPECT_NE(scalar(raw(), "SELECT rid FROM file_thumbnails WHERE id = 'f1'"), first_rid);
  EXPECT_TRUE(same(proxy->get_thumbnail("u", "f1", 11), newer));
  expect_miss("u", "f1", 10);
}

// The unique key is the pair of user and item, so a second user's thumbnail of the same item adds
// a row and does not replace the first user's.
TEST_F(thumbnail_cache, users_keep_their_own_thumbnails) {
  const auto a = pattern(100, 1);
  const auto b = pattern(200, 2);
  proxy->put_thumbnail("ann", "f1", 10, a);
  proxy->put_thumbnail("bob", "f1", 10, b);
  EXPECT_TRUE(same(proxy->get_thumbnail("ann", "f1", 10), a));
  EXPECT_TRUE(same(proxy->get_thumbnail("bob", "f1", 10), b));
  expect_miss("cid", "f1", 10);
}

TEST_F(thumbnail_cache, empty_null_and_large_thumbnails) {
  struct put_case {
    const char* what;
    item_thumbnail put;
    unsigned int size_back;
  };
  item_thumbnail null_with_size;
  null_with_size.size = 64;  // a size without bytes counts as empty
  const std::vector<put_case> cases = {
      {"empty", pattern(0, 0), 0},
      {"null data with a size", null_with_size, 0},
      {"larger than the declared length", pattern(250'000, 5), 250'000},
  };
  // The description doubles as the item id, which keeps the cases apart in one table.
  for (const auto& c : cases) {
    proxy->put_thumbnail("u", c.what, 1, c.put);
    const auto back = proxy->get_thumbnail("u", c.what, 1);
    EXPECT_EQ(back.size, c.size_back) << c.what;
    // An empty thumbnail comes back with a null pointer and not with a buffer of length zero, so
    // callers should go by size.
    EXPECT_EQ(bool(back.data), c.size_back != 0) << c.what;
    if (c.size_back) {
      EXPECT_TRUE(same(back, c.put)) << c.what;
    }
  }
}

TEST_F(thumbnail_cache, damaged_or_partial_rows) {
  storage->get_database();
  // Plain SQL is used because put_thumbnail would not write such rows: it stores a time and a size
  // that fits the bytes.
  cache_test::exec(raw(), "INSERT INTO file_thumbnails (user_id, id, time, data, size) VALUES "
                          "('u', 'no-time', NULL, x'0102', '2'), "
                          "('u', 'no-size', 5, NULL, NULL), "
                          "('u', 'no-size-with-bytes', 5, x'0102', NULL), "
                          "('u', 'size-too-large', 5, x'010203', '100000'), "
                          "('u', 'size-too-small', 5, x'010203', '2')");
  // A null time equals no requested time, so this row is a miss.
  expect_miss("u", "no-time", 5);
  // With both data and size null the row counts as a stored empty thumbnail, so it is found and
  // not treated as damaged.
  const auto empty = proxy->get_thumbnail("u", "no-size", 5);
  EXPECT_EQ(empty.size, 0u);
  EXPECT_FALSE(empty.data);
  // A stored size that disagrees with the bytes would let callers read past the buffer.
  expect_miss("u", "no-size-with-bytes", 5);
  expect_miss("u", "size-too-large", 5);
  expect_miss("u", "size-too-small", 5);
  // Fetching again replaces the damaged row.
  proxy->put_thumbnail("u", "size-too-large", 5, pattern(3, 1));
  EXPECT_EQ(proxy->get_thumbnail("u", "size-too-large", 5).size, 3u);
}

TEST_F(thumbnail_cache, clear_empties_both_tables_and_reopens_on_next_use) {
  proxy->put_thumbnail("u", "f1", 1, pattern(10, 1));
  auto before = storage->get_database();
  cache_test::exec(raw(), "INSERT INTO directory_thumbnails (user_id, id) VALUES ('u', 'd1')");
  // Drops this test's own reference to the database, so that clear() is not working against a
  // connection still held here.
  before.reset();
  proxy->clear();
  expect_miss("u", "f1", 1);
  EXPECT_EQ(scalar(raw(), "SELECT COUNT(*) FROM file_thumbnails"), "0");
  EXPECT_EQ(scalar(raw(), "SELECT COUNT(*) FROM directory_thumbnails"), "0");

  // The file removed while closed comes back with both tables.
  proxy->clear();
  // Possible at this point because clear() leaves the database closed until its next use.
  std::filesystem::remove(dir.path() / "thumbnail_cache_storage_db.db3");
  expect_miss("u", "f1", 1);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "thumbnail_cache_storage_db.db3"));
  EXPECT_EQ(scalar(raw(), "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), "2");
}

// The second storage has another session text but the same folder. Cached rows belong to the
// folder, so they are still there after a new login; the session only decides which mutex is used.
TEST_F(thumbnail_cache, thumbnails_survive_a_new_storage_of_the_same_folder) {
  const auto t = pattern(300, 8);
  proxy->put_thumbnail("u", "f1", 42, t);
  // The proxy goes before the storage, so the mutex is released and the file is closed when the
  // second storage opens it.
  proxy.reset();
  storage.reset();
  auto again = boost::make_shared<thumbnail_cache_storage>("session-secret-2", dir.wstr());
  thumbnail_cache_storage_proxy p(again);
  EXPECT_TRUE(same(p.get_thumbnail("u", "f1", 42), t));
  EXPECT_EQ(scalar(again->get_database()->connection()->native_handle(),
                   "SELECT COUNT(*) FROM directory_thumbnails"),
            "0");
}

TEST(thumbnail_cache_mutex, name_carries_a_digest_of_the_session_not_the_session) {
  kernel_objects();
  const std::wstring name = thumbnail_cache_storage::mutex_name("secret-session-id");
  EXPECT_EQ(name.rfind(vfs::thumbnail_cache_mutex_name, 0), 0u);
  EXPECT_EQ(name.find(L"secret"), std::wstring::npos);
  // SHA-256 of "secret-session-id" in lower-case hex.
  EXPECT_EQ(name.size(), vfs::thumbnail_cache_mutex_name.size() + 64);
  // The same session must give the same name, or two processes of one session would lock different
  // mutexes and not exclude each other.
  EXPECT_EQ(name, thumbnail_cache_storage::mutex_name("secret-session-id"));
  EXPECT_NE(name, thumbnail_cache_storage::mutex_name("secret-session-id2"));
  EXPECT_EQ(name.rfind(L"Local\\Quillmere_thumbnail_cache_mutex__", 0), 0u);
}

TEST(thumbnail_cache_mutex, proxies_of_two_threads_never_overlap) {
  kernel_objects();
  temp_dir dir;
  auto storage = boost::make_shared<thumbnail_cache_storage>("threads", dir.wstr());
  std::mutex m;
  std::condition_variable changed;
  bool second_in = false;
  auto first = boost::make_shared<thumbnail_cache_storage_proxy>(storage);
  first->put_thumbnail("u", "f", 1, pattern(4, 4));
  // The constructor in this thread has to wait until first is released, so the put and the flag
  // cannot happen before then.
  std::thread other([&] {
    thumbnail_cache_storage_proxy proxy(storage);
    proxy.put_thumbnail("u", "f", 2, pattern(4, 5));
    std::lock_guard<std::mutex> lock(m);
    second_in = true;
    changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(m);
    // wait_for returns the flag's value at the end of the 100 ms, so false means that the other
    // thread did not get in while first was held.
    EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return second_in; }));
  }
  // Time 1 is still found, so the other thread's put with time 2 has not replaced the row.
  EXPECT_EQ(first->get_thumbnail("u", "f", 1).size, 4u);
  first.reset();
  {
    std::unique_lock<std::mutex> lock(m);
    // The long limit is only an upper bound. The wait ends as soon as the flag is set.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return second_in; }));
  }
  other.join();
  // Built after the join, when the other thread's proxy is destroyed and the mutex is free again.
  thumbnail_cache_storage_proxy last(storage);
  EXPECT_TRUE(same(last.get_thumbnail("u", "f", 2), pattern(4, 5)));
}

// ---- two processes ---------------------------------------------------------------------------

const char* const child_dir_variable = "QM_THUMBNAIL_CHILD_DIR";

// Runs in the child process only: takes a proxy of the same session (waiting while the parent
// holds one), checks the parent's thumbnail and stores one of its own.
TEST(thumbnail_cache_child, reads_the_parents_thumbnail) {
  const char* folder = std::getenv(child_dir_variable);
  if (!folder) GTEST_SKIP() << "runs as the second process of processes_share_the_cache";
  // The session text must equal the parent's, since the mutex name is derived from it.
  auto storage = boost::make_shared<thumbnail_cache_storage>("shared-session", std::filesystem::path(folder).wstring());
  thumbnail_cache_storage_proxy proxy(storage);
  // Written only once the proxy exists, so the file marks the moment at which the child obtained
  // the mutex. The parent watches for it.
  std::ofstream(std::filesystem::path(folder) / "child-entered").put('1');
  EXPECT_TRUE(same(proxy.get_thumbnail("user", "file-1", 1234), pattern(777, 11)));
  proxy.put_thumbnail("user", "file-2", 99, pattern(55, 66));
}

TEST(thumbnail_cache_processes, processes_share_the_cache) {
  kernel_objects();
  temp_dir dir;
  auto storage = boost::make_shared<thumbnail_cache_storage>("shared-session", dir.wstr());
  auto proxy = boost::make_shared<thumbnail_cache_storage_proxy>(storage);
  proxy->put_thumbnail("user", "file-1", 1234, pattern(777, 11));

  // Set only around the spawn. The child gets a copy of the environment, and removing the variable
  // afterwards keeps the child test skipped in this process.
  setenv(child_dir_variable, dir.str().c_str(), 1);
  // Resolves to the running test program, so the child is the same binary, limited to one test by
  // the filter.
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=thumbnail_cache_child.reads_the_parents_thumbnail";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t child = 0;
  // posix_spawn returns an error number directly and not -1 with errno. The child starts as a
  // fresh program, so it has to open the mutex by name like any other process.
  ASSERT_EQ(posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, environ), 0);
  unsetenv(child_dir_variable);

  // While this process holds the session's mutex the child cannot enter.
  int status = 0;
  // Twenty rounds of 10 ms watch the child for about 200 ms. With WNOHANG, waitpid returns 0 while
  // the child is still running.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "the child ended while the mutex was held";
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "child-entered"));
    usleep(10'000);
  }
  // Releases the mutex. The blocking wait below would never return if the proxy were still held,
  // because the child would be waiting for it.
  proxy.reset();
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status has a meaning only after a normal exit, so this is checked first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // A skipped test also exits with 0, so the marker file is what proves that the child really did
  // its work.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "child-entered"));

  // Takes the mutex again after the child has ended and reads what the child stored, which shows
  // that the sharing works in both directions.
  thumbnail_cache_storage_proxy again(storage);
  EXPECT_TRUE(same(again.get_thumbnail("user", "file-2", 99), pattern(55, 66)));
}

}  // namespace
