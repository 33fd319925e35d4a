// The log schema's declarations are made once per process, whichever threads construct the first
// schema objects and rows at the same time. One test in its own program, so that nothing has
// declared them before.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client/db/tests/node_helpers.h"
#include "syncmanager/logger/log_db.h"
#include "syncmanager/logger/tests/log_test_support.h"

namespace {

using db_type = sync::SyncLoggerLogDb_db;

// Renders the declared constraints of one row class in declaration order, so that both a repeated
// and a misplaced declaration show in the comparison.
template <class R>
std::vector<std::string> constraints() {
  std::vector<std::string> found;
  for (const auto& index : vdb::record<R>::indexes()) found.push_back(index->get_signature()->render());
  return found;
}

// The schema objects below create their files on L:, so the drive has to exist before the threads
// start.
class log_db_declarations : public TempDrive {
 protected:
  log_db_declarations() : TempDrive(L"L:") {}
};

TEST_F(log_db_declarations, concurrent_first_constructions_declare_everything_once_in_order) {
  // The test means something only if nothing is declared yet. Any earlier use of the schema in
  // this process would let the threads find finished lists and never compete, so these checks stop
  // the test at once.
  ASSERT_TRUE(db_type::tables().empty());
  ASSERT_TRUE(vdb::record<db_type::record_binding_sessions>::fields().empty());
  ASSERT_TRUE(vdb::record<db_type::record_settings>::indexes().empty());
  // Holds the threads back until all of them exist, so that their first constructions overlap as
  // far as possible.
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i) {
    // The loop counter is captured by value because it changes while the threads start. The other
    // variables may be captured by reference, as all threads are joined before they go out of
    // scope.
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // An exception leaving a thread function would end the whole program, so it is counted here
      // and checked after the join.
      try {
        // Twelve threads make four of each kind: 0, 3, 6 and 9 open a file of their own, 1, 4, 7
        // and 10 build only rows, and 2, 5, 8 and 11 open one shared file.
        switch (i % 3) {
          case 0:
            boost::make_shared<db_type>(L"L:\\", "task_log_" + std::to_string(i));
            break;
          case 1: {
            // Rows alone must be able to trigger the declarations, without a schema object having
            // been built first.
            db_type::record_settings settings;
            db_type::record_schedules schedules;
            (void)settings;
            (void)schedules;
            break;
          }
          default:
            boost::make_shared<db_type>(L"L:\\", "task_log_shared");
            break;
        }
      } catch (...) {
        ++failures;
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  std::vector<std::string> tables;
  for (const auto& table : db_type::tables()) tables.push_back(table->get_name()->render());
  EXPECT_EQ(tables,
            (std::vector<std::string>{"version", "settings", "binding_sessions", "filters", "schedules", "records"}));

  // A list declared twice would show here as a doubled count, for example 6 instead of 3 for
  // settings.
  EXPECT_EQ(vdb::record<db_type::record_version>::fields().size(), 2u);
  EXPECT_EQ(vdb::record<db_type::record_settings>::fields().size(), 3u);
  EXPECT_EQ(vdb::record<db_type::record_binding_sessions>::fields().size(), 20u);
  EXPECT_EQ(vdb::record<db_type::record_filters>::fields().size(), 8u);
  EXPECT_EQ(vdb::record<db_type::record_schedules>::fields().size(), 22u);
  EXPECT_EQ(vdb::record<db_type::record_records>::fields().size(), 9u);

  // Sizes alone would not reveal swapped fields, so a few positions of the longest list are
  // checked as well.
  const auto schedules = vdb_test::rendered_names(vdb::record<db_type::record_schedules>::fields());
  EXPECT_EQ(schedules.front(), "rid");
  EXPECT_EQ(schedules[4], "daily_start_time_sun");
  EXPECT_EQ(schedules[11], "daily_week_mask");
  EXPECT_EQ(schedules.back(), "daily_stop_week_mask");

  EXPECT_EQ(constraints<db_type::record_settings>(),
            (std::vector<std::string>{"CONSTRAINT primary_key PRIMARY KEY (rid)",
                                      "CONSTRAINT unique_parameter UNIQUE (parameter)"}));
  EXPECT_EQ(vdb_test::rendered_names(db_type::record_settings::index_unique_parameter::fields()),
            std::vector<std::string>{"parameter"});
  EXPECT_EQ(constraints<db_type::record_records>(), std::vector<std::string>{"CONSTRAINT primary_key PRIMARY KEY (rid)"});
  EXPECT_EQ(constraints<db_type::record_version>(), std::vector<std::string>{"CONSTRAINT primary_key PRIMARY KEY (rid)"});

  // The definitions built from those lists name each column once.
  std::vector<std::string> rendered;
  // Rendering the full definitions ties the lists together: a column or constraint entered twice
  // would appear twice in the text.
  for (const auto& table : db_type::tables()) rendered.push_back(table->get_signature()->render());
  EXPECT_EQ(rendered, log_test::layout());
}

}  // namespace
