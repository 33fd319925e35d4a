// Migration steps 1.5.0.3 and 1.5.0.5 on a real file: media tasks become backups with their matrix
// and swapped local paths, item states are forgotten, and backups stop acting on source state 4.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syncmanager/db/migration_steps_1_5_0.h"
#include "syncmanager/db/tests/sync_db_test_support.h"

namespace {

using namespace sync_db_test;
namespace migrator = sync::migrator;
using table_rows = std::vector<std::vector<std::string>>;

// The files here start from the layout the engine creates today, with only the version row set
// back. Both steps then work on rows in tables that already exist.
class steps_1_5_0 : public drive_fixture {
 protected:
  void write_file(const std::string& version, const std::vector<std::string>& statements) {
    { sync::sync_db_locking_container container(folder()); }
    raw_db db(db_file());
    // The container has created the tables and the version row by now, so this is an update. The
    // steps see only the lowered version.
    exec(db, "UPDATE version SET ver = '" + version + "' WHERE rid = 1");
    for (const auto& statement : statements) exec(db, statement);
  }
  void migrate() {
    // The chain holds just these two real steps, so the results are not altered by later ones and
    // the version ends at 1.5.0.5.
    migrator::run_chain(folder(), {{"1.5.0.3", migrator::sqlite_migrator_1_5_0_3::update_schema},
                                   {"1.5.0.5", migrator::sqlite_migrator_1_5_0_5::update_schema}});
  }
  table_rows matrix(int binding) {
    return all("SELECT src_state, dst_state, result_action FROM rules WHERE binding_id = " + std::to_string(binding) +
               " ORDER BY src_state, dst_state");
  }
};

// The matrix of a converted task after both steps: rows 0 to 3 as written, row 4 all 0.
table_rows converted_matrix() {
  const int cells[5][5] = {{0, 0, 0, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};
  table_rows expected;
  for (int src = 0; src < 5; ++src) {
    for (int dst = 0; dst < 5; ++dst) expected.push_back({std::to_string(src), std::to_string(dst), std::to_string(cells[src][dst])});
  }
  return expected;
}

TEST_F(steps_1_5_0, a_media_task_becomes_a_backup_with_its_matrix) {
  // Task 1 brings old rules that must go: a surviving (6, 6) would show up as a 26th row. Task 1
  // has its drive path as the source and task 2 as the destination.
  write_file("1.5.0.2", {
      "INSERT INTO bindings(rid, type, src_path, dst_path) VALUES(1, 4, 'C:/Data', '/Backup/Data')",
      "INSERT INTO bindings(rid, type, src_path, dst_path) VALUES(2, 4, '/Cloud/Photos', 'D:/Photos/2020')",
      "INSERT INTO rules(binding_id, src_state, dst_state, result_action) VALUES(1, 0, 0, 3), (1, 6, 6, 2)",
      "INSERT INTO state(binding_id, relative_path, name) VALUES(1, 'a', 'b'), (2, 'c', 'd')",
  });
  migrate();
  // Only task 1 is swapped, so that the drive path ends up as the destination in both. The slashes
  // of both tasks become backslashes.
  EXPECT_EQ(all("SELECT rid, type, src_path, dst_path FROM bindings ORDER BY rid"),
            (table_rows{{"1", "3", "\\Backup\\Data", "C:\\Data"}, {"2", "3", "\\Cloud\\Photos", "D:\\Photos\\2020"}}));
  EXPECT_EQ(matrix(1), converted_matrix());
  EXPECT_EQ(matrix(2), converted_matrix());
  EXPECT_EQ(all("SELECT COUNT(*) FROM state"), (table_rows{{"0"}}));
  EXPECT_EQ(all("SELECT ver FROM version"), (table_rows{{"1.5.0.5"}}));
}

TEST_F(steps_1_5_0, backups_forget_their_states_and_other_tasks_stay_as_they_are) {
  write_file("1.5.0.2", {
      "INSERT INTO bindings(rid, type, src_path, dst_path) VALUES(1, 3, 'C:/A', '/B'), (2, 2, 'C:/C', '/D')",
      "INSERT INTO rules(binding_id, src_state, dst_state, result_action) VALUES"
      "(1, 4, 0, 4), (1, 4, 5, 2), (1, 3, 4, 1), (2, 4, 0, 4)",
      "INSERT INTO state(binding_id, relative_path, name) VALUES(1, 'a', 'b'), (2, 'c', 'd')",
  });
  migrate();
  // Source state 4 is cleared, but destination state 4 is not: the rule (3, 4) keeps its 1.
  EXPECT_EQ(matrix(1), (table_rows{{"3", "4", "1"}, {"4", "0", "0"}, {"4", "5", "0"}}));
  EXPECT_EQ(matrix(2), (table_rows{{"4", "0", "4"}}));
  EXPECT_EQ(all("SELECT binding_id FROM state"), (table_rows{{"2"}}));
  // Task 1 was a backup from the start, so its forward slashes stay. Paths are rewritten only for
  // converted tasks.
  EXPECT_EQ(all("SELECT rid, type, src_path, dst_path FROM bindings ORDER BY rid"),
            (table_rows{{"1", "3", "C:/A", "/B"}, {"2", "2", "C:/C", "/D"}}));
}

TEST_F(steps_1_5_0, the_stored_version_picks_the_steps) {
  struct version_case {
    const char* stored;
    bool converts;        // 1.5.0.3 runs
    bool clears_state_4;  // 1.5.0.5 runs
  };
  const version_case cases[] = {
      {"1.5.0.2", true, true}, {"1.5.0.3", false, true}, {"1.5.0.4", false, true}, {"1.5.0.5", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // Each case inserts the same rids, which would collide in a file left over from the case
    // before.
    std::filesystem::remove(db_file());
    write_file(c.stored, {
        "INSERT INTO bindings(rid, type, src_path, dst_path) VALUES(1, 4, 'C:/Data', '/Backup'), (2, 3, 'C:/x', '/y')",
        "INSERT INTO rules(binding_id, src_state, dst_state, result_action) VALUES(2, 4, 1, 4)",
        "INSERT INTO state(binding_id, relative_path, name) VALUES(2, 'a', 'b')",
    });
    migrate();
    EXPECT_EQ(all("SELECT type FROM bindings WHERE rid = 1")[0][0], c.converts ? "3" : "4");
    EXPECT_EQ(all("SELECT COUNT(*) FROM state")[0][0], c.converts ? "0" : "1");
    EXPECT_EQ(all("SELECT result_action FROM rules WHERE binding_id = 2")[0][0], c.clears_state_4 ? "0" : "4");
    EXPECT_EQ(all("SELECT ver FROM version")[0][0], c.clears_state_4 ? "1.5.0.5" : c.stored);
  }
}

}  // namespace
