// The rules matrix: creation with each type's defaults, loading over defaults, out-of-range states
// in rows and in calls, write-through of changed cells only, and a creation that fails part-way.
#include <gtest/gtest.h>

#include <boost/pointer_cast.hpp>

#include "syncmanager/db/default_rule_matrix.h"
#include "syncmanager/engine/rules_impl.h"
#include "syncmanager/engine/tests/engine_test_support.h"

namespace {

using namespace engine_test;
using sync::rules_impl;

// Checks how a task's 7 by 7 rule matrix moves between its defaults, its rows in the database and
// the loaded rules object. The tests turn rows into a matrix with stored() and a rules object into
// one with read(), so that whole matrices compare in one step. Raw SQL changes rows behind the
// loaded object's back, and a fresh load then tells what was kept in memory from what was written.
// A statement trace sees only what runs after it is set up, so its place in a test decides which
// statements count.
class rules_test : public engine_fixture {
 protected:
  // The task's rows as a matrix; -1 for a cell without a row.
  sync::rule_matrix stored(std::int64_t rid) {
    sync::rule_matrix cells;
    for (auto& line : cells) line.fill(-1);
    for (const auto& r : rows("SELECT src_state, dst_state, result_action FROM rules WHERE binding_id = " + std::to_string(rid))) {
      // The states index the matrix unchecked, so this helper is only for tasks whose rows hold
      // states 0 to 6; the test that inserts other states counts rows instead.
      cells[std::stoi(r[0])][std::stoi(r[1])] = std::stoi(r[2]);
    }
    return cells;
  }
  static sync::rule_matrix read(const boost::shared_ptr<sync::rules>& rules) {
    sync::rule_matrix cells;
    for (int s = 0; s < 7; ++s) {
      // Both loops stay within 0 to 6 because get_action throws for a state outside that range.
      for (int d = 0; d < 7; ++d) cells[s][d] = rules->get_action(s, d);
    }
    return cells;
  }
};

TEST_F(rules_test, a_new_task_of_each_type_stores_its_defaults_and_updates_only_the_cells_that_differ) {
  for (int type = 1; type <= 7; ++type) {
    SCOPED_TRACE("type " + std::to_string(type));
    const sync::rule_matrix& defaults = *sync::default_rule_matrix(type);
    // Counts the cells where the type's defaults depart from creation_matrix(). Each such cell
    // should cost one UPDATE on top of the 49 inserts, so a type with 3 differing cells would need
    // exactly 3.
    int differing = 0;
    for (int s = 0; s < 7; ++s) {
      for (int d = 0; d < 7; ++d) differing += defaults[s][d] != rules_impl::creation_matrix()[s][d];
    }
    // Set up anew for each type and before create(), so the counts cover this one creation.
    vdb_test::statement_trace trace(raw());
    auto task = create(type);
    EXPECT_EQ(trace.starting_with("INSERT INTO rules").size(), 49u);
    EXPECT_EQ(static_cast<int>(trace.starting_with("UPDATE rules").size()), differing);
    const std::int64_t rid = rid_of(task);
    EXPECT_EQ(count("SELECT COUNT(*) FROM rules WHERE binding_id = " + std::to_string(rid)), 49);
    EXPECT_EQ(stored(rid), defaults);
    // A later start of the engine reads the same matrix, even with other defaults to fill in.
    EXPECT_EQ(read(rules_impl::load_rules(container, reload(rid), sync::rule_matrix{})), defaults);
    // The same check by the ordinary route, where the task loads its rules itself.
    EXPECT_EQ(read(reload(rid)->get_rules()), defaults);
  }
}

TEST_F(rules_test, cells_without_rows_take_the_defaults_given_to_the_load) {
  auto task = reload(rid_of(create(sync::binding::backup)));
  const std::string rid = std::to_string(rid_of(task));
  sql("DELETE FROM rules WHERE binding_id = " + rid);
  // The task is a backup, type 3, but gets the defaults of type 5: missing cells must be filled
  // from the argument, not from the task's own type.
  const sync::rule_matrix& type5 = *sync::default_rule_matrix(5);
  EXPECT_EQ(read(rules_impl::load_rules(container, task, type5)), type5);
  sql("INSERT INTO rules(binding_id, src_state, dst_state, result_action) VALUES(" + rid + ", 2, 3, 42)");
  sync::rule_matrix expected = type5;
  // One row overrides one cell; the other 48 still come from the defaults.
  expected[2][3] = 42;
  EXPECT_EQ(read(rules_impl::load_rules(container, task, type5)), expected);
}

TEST_F(rules_test, a_row_with_a_state_outside_the_matrix_fails_the_load) {
  struct row_case {
    int src;
    int dst;
    const char* message;
  };
  const row_case cases[] = {
      {7, 0, "Load rules: Source state is out of range"},
      {-1, 0, "Load rules: Source state is out of range"},
      {0, 7, "Load rules: Destination state is out of range"},
      {0, -1, "Load rules: Destination state is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.src) + "," + std::to_string(c.dst));
    // Each case needs its own task, as the bad row stays in the table. The reload gives an object
    // whose rules are first read by the get_rules() call below.
    auto task = reload(rid_of(create(sync::binding::backup)));
    const std::string rid = std::to_string(rid_of(task));
    sql("INSERT INTO rules(binding_id, src_state, dst_state, result_action) VALUES(" + rid + ", " +
        std::to_string(c.src) + ", " + std::to_string(c.dst) + ", 1)");
    try {
      task->get_rules();
      ADD_FAILURE() << "the load succeeded";
    } catch (const sync::runtime_exception& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    // The 49 rows of the creation plus the bad one: a failed load neither removes nor repairs
    // rows.
    EXPECT_EQ(count("SELECT COUNT(*) FROM rules WHERE binding_id = " + rid), 50);
  }
}

TEST_F(rules_test, states_outside_the_matrix_are_refused_before_anything_changes) {
  auto task = create(sync::binding::synchronization);
  auto rules = task->get_rules();
  const auto before = read(rules);
  struct call_case {
    int src;
    int dst;
    bool set;
    const char* message;
  };
  const call_case cases[] = {
      {-1, 0, false, "rules_impl::get_action(): Source state is out of range"},
      {7, 0, false, "rules_impl::get_action(): Source state is out of range"},
      {0, 7, false, "rules_impl::get_action(): Destination state is out of range"},
      {0, -1, false, "rules_impl::get_action(): Destination state is out of range"},
      {7, 0, true, "rules_impl::set_action(): Source state is out of range"},
      {0, 7, true, "rules_impl::set_action(): Destination state is out of range"},
  };
  // Starts after the rules were loaded, so any statement it records comes from a refused call.
  vdb_test::statement_trace trace(raw());
  for (const auto& c : cases) {
    try {
      if (c.set) {
        rules->set_action(c.src, c.dst, 1);
      } else {
        rules->get_action(c.src, c.dst);
      }
      ADD_FAILURE() << c.message << " was not raised";
    } catch (const sync::runtime_exception& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  EXPECT_TRUE(trace.statements().empty());
  EXPECT_EQ(read(rules), before);
}

TEST_F(rules_test, set_action_writes_a_changed_cell_through_and_nothing_for_an_unchanged_one) {
  auto task = create(sync::binding::backup);
  const std::string rid = std::to_string(rid_of(task));
  auto rules = task->get_rules();
  vdb_test::statement_trace trace(raw());
  // Writes back the value the cell already holds, which must cost no statement.
  rules->set_action(0, 0, rules->get_action(0, 0));
  EXPECT_TRUE(trace.statements().empty());
  rules->set_action(0, 0, 42);
  // The same trace is still running; as it was empty until here, this one UPDATE belongs to the
  // change to 42.
  EXPECT_EQ(trace.starting_with("UPDATE rules").size(), 1u);
  EXPECT_EQ(rules->get_action(0, 0), 42);
  EXPECT_EQ(value("SELECT result_action FROM rules WHERE binding_id = " + rid + " AND src_state = 0 AND dst_state = 0"), "42");
  // A cell whose row is gone changes only in memory; the next load shows the default again.
  sql("DELETE FROM rules WHERE binding_id = " + rid + " AND src_state = 1 AND dst_state = 1");
  // An UPDATE that matches no row is not an error in SQL, so the call succeeds although nothing is
  // stored.
  rules->set_action(1, 1, 5);
  EXPECT_EQ(rules->get_action(1, 1), 5);
  EXPECT_EQ(reload(rid_of(task))->get_rules()->get_action(1, 1), (*sync::default_rule_matrix(3))[1][1]);
}

TEST_F(rules_test, a_failed_update_keeps_the_old_cell) {
  auto task = create(sync::binding::backup);
  auto rules = task->get_rules();
  // Created only after the task, since a creation may itself update rows and would be refused too.
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON rules BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(rules->set_action(0, 0, 42), vdb::constraint_exception);
  // 1 is the value from before the call: the cell in memory may change only once its row is
  // written.
  EXPECT_EQ(rules->get_action(0, 0), 1);
}

TEST_F(rules_test, a_creation_that_fails_at_the_twentieth_row_leaves_no_row) {
  auto task = create(sync::binding::backup);
  const std::string rid = std::to_string(rid_of(task));
  // Clears the 49 rows of the task's own creation, so that the trigger below counts from zero.
  sql("DELETE FROM rules");
  // With 19 rows of the task in place the next insert aborts, so 19 inserts have already succeeded
  // and must be undone.
  sql("CREATE TRIGGER twentieth BEFORE INSERT ON rules WHEN (SELECT COUNT(*) FROM rules WHERE binding_id = "
      "NEW.binding_id) = 19 BEGIN SELECT RAISE(ABORT, 'full'); END");
  EXPECT_THROW(rules_impl::create_rules(container, task), vdb::constraint_exception);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rules"), 0);
  // A whole task creation fails the same way and leaves neither its row nor rules behind.
  const long long tasks = count("SELECT COUNT(*) FROM bindings");
  // The new task has its own binding_id, so the trigger's count starts at zero again and its
  // twentieth row fails as well.
  EXPECT_THROW(create(sync::binding::synchronization), vdb::constraint_exception);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bindings"), tasks);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rules"), 0);
}

TEST_F(rules_test, remove_rules_deletes_only_the_tasks_rows_and_a_missing_database_is_refused) {
  // Two tasks with rows, so that a delete not limited to one task would show in the second count.
  auto first = create(sync::binding::backup);
  auto second = create(sync::binding::move);
  rules_impl::remove_rules(container, first);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rules WHERE binding_id = " + std::to_string(rid_of(first))), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rules WHERE binding_id = " + std::to_string(rid_of(second))), 49);
  // The task passed is a real one, which leaves the null database as the only reason for the
  // refusal.
  expect_refused({
      {[&] { rules_impl::load_rules(nullptr, first, sync::rule_matrix{}); }, "rules_impl::load_rules(): Invalid argument"},
      {[&] { rules_impl::create_rules(nullptr, first); }, "rules_impl::create_rules(): Invalid argument"},
      {[&] { rules_impl::remove_rules(nullptr, first); }, "rules_impl::remove_rules(): Invalid argument"},
  });
}

}  // namespace
