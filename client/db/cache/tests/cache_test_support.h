// Helpers of the cache tests: raw SQL reads over a cache's own connection, and a directory cache on a fresh folder.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/db/cache/directory_cache_storage.h"
#include "client/db/tests/test_support.h"

namespace cache_test {

using vdb_test::statement_trace;
using vdb_test::temp_dir;

using vdb_test::exec;
using vdb_test::rows;
using vdb_test::scalar;

// A directory cache on a fresh folder whose clock the test moves, starting at `start`.
class directory_cache_fixture : public ::testing::Test {
 protected:
  explicit directory_cache_fixture(long long start) : clock(start) {}
  void SetUp() override {
    storage = boost::make_shared<vfs_quillmere::directory_cache_storage>(dir.wstr());
    storage->set_clock([this] { return clock.load(); });
  }
  sqlite3* raw() { return storage->get_database()->connection()->native_handle(); }
  std::string count(const std::string& table, const std::string& where = "1") {
    return scalar(raw(), "SELECT COUNT(*) FROM " + table + " WHERE " + where);
  }

  temp_dir dir;
  std::atomic<long long> clock;
  boost::shared_ptr<vfs_quillmere::directory_cache_storage> storage;
};

}  // namespace cache_test
