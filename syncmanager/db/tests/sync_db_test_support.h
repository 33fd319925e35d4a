// Helpers of the task database tests: the temporary drive S: with its own recycle bin and the
// database files in S:\data, and raw SQLite access beside the typed layer.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/db/tests/test_support.h"
#include "platform/tests/files_test_support.h"
#include "syncmanager/shared/tests/recycle_drive_fixture.h"

namespace sync_db_test {

using vdb_test::exec;
using vdb_test::rows;
using vdb_test::scalar;
using vdb_test::clobber_page;
using vdb_test::random_bytes;
using vdb_test::raw_db;

// The drive fixture with the database's file names.
class drive_fixture : public recycle_drive_fixture {
 protected:
  static const wchar_t* folder() { return L"S:\\data"; }
  std::string db_file() const { return host("data/sync_db.db3"); }
  std::string backup_file() const { return host("data/sync_db.bak"); }
  // Every row of a query on the database file, beside the layer.
  std::vector<std::vector<std::string>> all(const std::string& sql) const {
    raw_db db(db_file());
    return rows(db, sql);
  }
};

}  // namespace sync_db_test
