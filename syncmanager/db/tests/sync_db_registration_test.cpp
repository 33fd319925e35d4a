// The task database's declarations are made once per process, whichever threads construct the
// first schema objects and rows at the same time. One test in its own program, so that nothing
// has declared them before.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client/db/tests/node_helpers.h"
#include "syncmanager/db/sync_db.h"

namespace {

using db = sync::sync_db;

// Twelve threads wait on one flag and then construct schema objects and rows together. Afterwards
// the counts and the order of all declarations must be the same as after a single construction.
TEST(sync_db_declarations, concurrent_first_constructions_declare_everything_once_in_order) {
  // Checks the starting point: nothing is declared yet, and asking for the lists does not declare
  // anything by itself.
  ASSERT_TRUE(db::tables().empty());
  ASSERT_TRUE(vdb::record<db::record_state>::fields().empty());
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i) {
    // The index is captured by value because the loop goes on changing it while threads run. The
    // flag and the counter are captured by reference and outlive the threads, which are joined
    // below.
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // An exception that left a thread function would end the whole program, so it is counted and
      // checked after the join.
      try {
        // Three threads take each branch. The row branches start from different tables and the
        // schema branches differ in their last argument, so the declarations are entered from
        // several sides at once.
        switch (i % 4) {
          case 0: boost::make_shared<db>(win::path(), true, true); break;
          case 1: { db::record_state row; db::record_rules rules; (void)row; (void)rules; break; }
          case 2: { db::record_schedules row; db::record_bindings task; (void)row; (void)task; break; }
          default: boost::make_shared<db>(win::path(), true, false); break;
        }
      } catch (...) {
        ++failures;
      }
    });
  }
  go = true;
  // All threads must have ended before the unsynchronised reads below.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  // Exact sizes reveal both errors: a list declared twice would be too long, for example 52
  // columns for bindings, and one lost in a race too short.
  EXPECT_EQ(vdb::record<db::record_version>::fields().size(), 2u);
  EXPECT_EQ(vdb::record<db::record_bindings>::fields().size(), 26u);
  EXPECT_EQ(vdb::record<db::record_rules>::fields().size(), 5u);
  EXPECT_EQ(vdb::record<db::record_filters>::fields().size(), 8u);
  EXPECT_EQ(vdb::record<db::record_schedules>::fields().size(), 23u);
  EXPECT_EQ(vdb::record<db::record_state>::fields().size(), 8u);

  std::vector<std::string> tables;
  for (const auto& table : db::tables()) tables.push_back(table->get_name()->render());
  // The order is fixed, although some threads began with a state or a schedules row and not with
  // version.
  EXPECT_EQ(tables, (std::vector<std::string>{"version", "bindings", "rules", "filters", "schedules", "state"}));

  const auto bindings = vdb_test::rendered_names(vdb::record<db::record_bindings>::fields());
  EXPECT_EQ(bindings.front(), "rid");
  EXPECT_EQ(bindings.back(), "enable_upload_cache_max");
  EXPECT_EQ(vdb_test::rendered_names(vdb::record<db::record_state>::fields()),
            (std::vector<std::string>{"rid", "binding_id", "relative_path", "name", "src_date", "src_size", "dst_date",
                                      "dst_size"}));
  // Index columns are kept in lists of their own, and their order determines the rendered
  // constraint.
  EXPECT_EQ(vdb_test::rendered_names(db::record_state::index_unique_path::fields()),
            (std::vector<std::string>{"binding_id", "relative_path", "name"}));
  EXPECT_EQ(vdb_test::rendered_names(db::record_rules::index_unique_action::fields()),
            (std::vector<std::string>{"binding_id", "src_state", "dst_state"}));
  EXPECT_EQ(vdb_test::rendered_names(db::record_version::index_primary_key::fields()), std::vector<std::string>{"rid"});
  EXPECT_EQ(vdb_test::rendered_names(db::record_state::index_primary_key::fields()), std::vector<std::string>{"rid"});

  std::vector<std::string> state_indexes;
  for (const auto& index : vdb::record<db::record_state>::indexes()) state_indexes.push_back(index->get_signature()->render());
  EXPECT_EQ(state_indexes, (std::vector<std::string>{"CONSTRAINT primary_key PRIMARY KEY (rid)",
                                                     "CONSTRAINT unique_path UNIQUE (binding_id, relative_path, name)"}));
  // Rules have a unique constraint besides the primary key, while bindings have the primary key
  // alone.
  EXPECT_EQ(vdb::record<db::record_rules>::indexes().size(), 2u);
  EXPECT_EQ(vdb::record<db::record_bindings>::indexes().size(), 1u);

  // Later constructions declare nothing more.
  for (int i = 0; i < 3; ++i) boost::make_shared<db>(win::path(), true, true);
  // The sizes stay at the values checked above, so a further construction does not append to the
  // lists.
  EXPECT_EQ(db::tables().size(), 6u);
  EXPECT_EQ(vdb::record<db::record_schedules>::fields().size(), 23u);
}

}  // namespace
