// Helpers of the task database tests: a temporary drive S: with its own recycle bin, the folder
// S:\data for the database, and raw SQLite access beside the typed layer.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/db/tests/test_support.h"
#include "platform/files/recycle_bin.h"
#include "platform/tests/files_test_support.h"

namespace sync_db_test {

using vdb_test::exec;
using vdb_test::rows;
using vdb_test::scalar;
using vdb_test::clobber_page;
using vdb_test::random_bytes;

// A raw connection to a host file, closed when it goes.
class raw_db {
 public:
  explicit raw_db(const std::string& host_path) {
    if (sqlite3_open(host_path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open failed: " + host_path);
  }
  ~raw_db() { sqlite3_close(db_); }
  raw_db(const raw_db&) = delete;
  raw_db& operator=(const raw_db&) = delete;
  operator sqlite3*() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Drive S: over a fresh host folder, its recycle bin in the folder's "bin", the database folder
// S:\data (host "data").
class drive_fixture : public TempDrive {
 protected:
  drive_fixture() : TempDrive(L"S:") {}
  void SetUp() override {
    TempDrive::SetUp();
    if (HasFatalFailure()) return;
    make_folder("bin");
    make_folder("data");
    ::setenv("QUILLMERE_RECYCLE_BIN", host("bin").c_str(), 1);
  }
  void TearDown() override {
    win::set_recycle_bin_failure(0);
    ::unsetenv("QUILLMERE_RECYCLE_BIN");
    TempDrive::TearDown();
  }

  static const wchar_t* folder() { return L"S:\\data"; }
  std::string db_file() const { return host("data/sync_db.db3"); }
  std::string backup_file() const { return host("data/sync_db.bak"); }
  bool present(const std::string& relative) const { return std::filesystem::exists(host(relative)); }

  // The contents of the recycled items of drive S:.
  std::vector<std::string> recycled() const {
    std::vector<std::string> found;
    const std::string bin = win::recycle_folder(L"S:\\");
    if (!std::filesystem::exists(bin)) return found;
    for (const auto& entry : std::filesystem::directory_iterator(bin)) {
      if (entry.path().filename().string().rfind("$R", 0) == 0) found.push_back(qm_test::read_file(entry.path().string()));
    }
    return found;
  }
};

}  // namespace sync_db_test
