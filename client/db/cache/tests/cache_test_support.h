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

// Every row of the query as texts ("NULL" for SQL NULL).
inline std::vector<std::vector<std::string>> rows(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    throw std::runtime_error("prepare failed: " + sql + ": " + sqlite3_errmsg(db));
  }
  std::vector<std::vector<std::string>> result;
  int code;
  while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const unsigned char* text = sqlite3_column_text(statement, i);
      row.push_back(sqlite3_column_type(statement, i) == SQLITE_NULL ? "NULL" : reinterpret_cast<const char*>(text));
    }
    result.push_back(row);
  }
  sqlite3_finalize(statement);
  if (code != SQLITE_DONE) throw std::runtime_error("step failed: " + sql);
  return result;
}

// The first column of the first row, or "none".
inline std::string scalar(sqlite3* db, const std::string& sql) {
  auto all = rows(db, sql);
  return all.empty() ? "none" : all.front().front();
}

inline void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string text = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error("exec failed: " + sql + ": " + text);
  }
}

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
