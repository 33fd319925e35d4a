// The task object's lifecycle: loading rows, creation with its type's default rules, removal with
// all its children, taking it out of service and giving it back, its worker, its cached children
// and its reports to the host.
#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "syncmanager/db/default_rule_matrix.h"
#include "syncmanager/engine/filter.h"
#include "syncmanager/engine/rules.h"
#include "syncmanager/engine/tests/engine_test_support.h"

namespace {

using namespace engine_test;
using strings = std::vector<std::string>;
using table = std::vector<std::vector<std::string>>;

using binding_test = engine_fixture;

// The task's 49 stored rules as a matrix; cells without a row stay -1.
sync::rule_matrix stored_rules(const table& rows) {
  // Each cell starts at -1 rather than 0, since 0 is a real action and a cell without a row could
  // pass for it. Each input row is source state, destination state and action; at() throws if a
  // state falls outside the matrix.
  sync::rule_matrix matrix;
  for (auto& line : matrix) line.fill(-1);
  for (const auto& r : rows) matrix.at(std::stoi(r[0])).at(std::stoi(r[1])) = std::stoi(r[2]);
  return matrix;
}

TEST_F(binding_test, a_row_without_values_loads_as_a_disabled_task_without_a_worker) {
  sql("INSERT INTO bindings(rid) VALUES(12)");
  // A task may be loaded without a host, as the null second argument shows.
  auto tasks = sync::binding_impl::load_bindings(container, nullptr);
  ASSERT_EQ(tasks.size(), 1u);
  auto task = tasks.front();
  EXPECT_EQ(task->get_id(), "12");
  EXPECT_FALSE(task->get_enabled());
  EXPECT_EQ(task->get_type(), 0);
  EXPECT_EQ(task->get_mode(), 0);
  EXPECT_EQ(task->get_custom_name(), "");
  EXPECT_EQ(task->get_src_path(), win::path());
  EXPECT_EQ(task->get_dst_path(), win::path());
  EXPECT_EQ(task->get_item_name(), win::path());
  boost::static_pointer_cast<sync::binding_impl>(task)->start_worker({});
  // Starting the worker of a disabled task is accepted and does nothing; the state then reads 0.
  EXPECT_EQ(workers_made, 0);
  EXPECT_EQ(task->get_sync_state(), 0);
  // Without defaults for its type, cells without rows do nothing.
  EXPECT_EQ(task->get_rules()->get_action(1, 6), 0);
}

TEST_F(binding_test, a_created_task_starts_with_its_creation_values_and_its_types_rules) {
  for (int type = 1; type <= 7; ++type) {
    SCOPED_TRACE(type);
    // The clock is read on both sides of the creation, so the stored time can be checked against a
    // window and a second that ticks over in between does no harm. Creation sets the last run back
    // by 86400 seconds, one day.
    const long long before = static_cast<long long>(std::time(nullptr));
    auto task = create(type);
    const long long after = static_cast<long long>(std::time(nullptr));
    const std::string rid = std::to_string(rid_of(task));
    EXPECT_EQ(task->get_id(), rid);
    EXPECT_TRUE(task->get_enabled());
    EXPECT_EQ(task->get_type(), type);
    EXPECT_EQ(task->get_mode(), 0);
    EXPECT_EQ(task->get_flags(), 0);
    EXPECT_EQ(task->get_sym_tasks_count(), 4);
    EXPECT_EQ(task->get_email_notification_flags(), 2);
    EXPECT_FALSE(task->get_use_email_notification());
    EXPECT_GE(task->get_last_sync_time(), before - 86400);
    EXPECT_LE(task->get_last_sync_time(), after - 86400);
    EXPECT_EQ(task->get_item_name(), win::path());
    EXPECT_FALSE(task->get_hidden());
    EXPECT_EQ(task->get_permanent_full_sync_rate(), 0);
    EXPECT_EQ(task->get_errors_severity(), 0);
    // These columns stay NULL although the getters above return an empty name, false or 0, so the
    // defaults come from reading and not from stored values.
    EXPECT_EQ(rows("SELECT item_name, hidden, permanent_full_sync, errors_severity, enabled, sym_tasks_count"
                   " FROM bindings WHERE rid = " + rid),
              (table{{"NULL", "NULL", "NULL", "NULL", "1", "4"}}));
    // Seven source states times seven destination states give the 49 rows.
    EXPECT_EQ(count("SELECT COUNT(*) FROM rules WHERE binding_id = " + rid), 49);
    const auto stored = stored_rules(rows("SELECT src_state, dst_state, result_action FROM rules WHERE binding_id = " + rid));
    EXPECT_EQ(stored, *sync::default_rule_matrix(type));
    // Types 4 and 7 start like a backup.
    if (type == 4 || type == 7) {
      EXPECT_EQ(stored, *sync::default_rule_matrix(3));
    }
  }
  EXPECT_EQ(workers_made, 0);  // the synchronizer starts the worker
}

TEST_F(binding_test, a_failed_creation_leaves_no_row) {
  // The triggers break creation at three depths: before any rule exists, at the 49th insert when
  // 48 rows are already there, and after all the rows are inserted, when the defaults are written
  // over them. The task's own row must vanish in all three.
  const struct {
    const char* what;
    const char* trigger;
  } failures[] = {
      {"first rule row", "BEFORE INSERT ON rules"},
      {"last rule row", "BEFORE INSERT ON rules WHEN (SELECT COUNT(*) FROM rules) >= 48"},
      {"first default over the rows", "BEFORE UPDATE ON rules"},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.what);
    sql(std::string("CREATE TRIGGER refuse ") + failure.trigger + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THROW(create(sync::binding::synchronization), std::exception);
    // The trigger is dropped on each pass, since the next one creates another under the same name.
    sql("DROP TRIGGER refuse");
    EXPECT_EQ(count("SELECT COUNT(*) FROM bindings"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM rules"), 0);
  }
  // A creation after the failures still yields a full set of rules, so no half-open transaction
  // was left behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM rules WHERE binding_id = " + std::to_string(rid_of(create(2)))), 49);
}

// A task with a row in every child table, next to a second task that must stay whole.
class removal_test : public binding_test {
 protected:
  // Both tasks get the same children, so a delete that forgot its task condition would show up in
  // the other task's counts. The schedule is inserted by SQL, behind the object's back, and
  // removal has to find it all the same.
  void SetUp() override {
    binding_test::SetUp();
    if (HasFatalFailure()) return;
    task = task_in_service(sync::binding::synchronization);
    other = task_in_service(sync::binding::backup);
    for (const auto& t : {task, other}) {
      t->create_filter();
      t->create_item_state(L"a\\b.txt", 1, 2, 3, 4);
      t->create_item_state(L"c.txt");
      sql("INSERT INTO schedules(binding_id, type) VALUES(" + std::to_string(rid_of(t)) + ", 1)");
    }
  }

  // Rows of the task in bindings, rules, filters, schedules and state.
  strings rows_of(const boost::shared_ptr<sync::binding>& t) {
    // The counts come back as text in a fixed order: bindings, rules, filters, schedules, state. A
    // whole task therefore reads 1, 49, 1, 1, 2. The task's own row is found by rid, its children
    // by binding_id.
    const std::string rid = std::to_string(rid_of(t));
    strings counts;
    counts.push_back(value("SELECT COUNT(*) FROM bindings WHERE rid = " + rid));
    for (const char* child : {"rules", "filters", "schedules", "state"})
      counts.push_back(value(std::string("SELECT COUNT(*) FROM ") + child + " WHERE binding_id = " + rid));
    return counts;
  }

  boost::shared_ptr<sync::binding> task, other;
};

TEST_F(removal_test, removal_leaves_no_row_of_the_task) {
  const strings whole{"1", "49", "1", "1", "2"};
  ASSERT_EQ(rows_of(task), whole);
  sync::binding_impl::remove_binding(container, task);
  EXPECT_EQ(rows_of(task), (strings{"0", "0", "0", "0", "0"}));
  // The neighbour's counts must not move at all.
  EXPECT_EQ(rows_of(other), whole);
  // The object lives on while it is held.
  EXPECT_EQ(task->get_type(), sync::binding::synchronization);
}

TEST_F(removal_test, a_failed_removal_leaves_every_row_in_place) {
  const strings whole{"1", "49", "1", "1", "2"};
  // Each table refuses its delete in turn, so whatever order the removal works in, some rows are
  // already deleted in some of the passes and have to come back.
  for (const char* table_name : {"filters", "schedules", "rules", "state", "bindings"}) {
    SCOPED_TRACE(table_name);
    sql(std::string("CREATE TRIGGER refuse BEFORE DELETE ON ") + table_name +
        " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THROW(sync::binding_impl::remove_binding(container, task), std::exception);
    sql("DROP TRIGGER refuse");
    // The next pass removes the same object again, so a failed attempt must leave it fit for
    // another try.
    EXPECT_EQ(rows_of(task), whole);
  }
  // What loads again is the whole task: its filter still excludes what it excluded.
  EXPECT_EQ(reload(rid_of(task))->get_filters().size(), 1u);
}

TEST_F(removal_test, removal_refuses_what_is_not_a_stored_task) {
  expect_refused({
      {[&] { sync::binding_impl::remove_binding(nullptr, task); }, "binding_impl::remove_binding(): Invalid argument"},
      {[&] { sync::binding_impl::remove_binding(container, nullptr); }, "binding_impl::remove_binding(): Invalid argument"},
      {[&] { sync::binding_impl::load_bindings(nullptr, nullptr); }, "binding_impl::load_bindings(): Invalid argument"},
      {[&] { sync::binding_impl::create_binding(2, nullptr, nullptr); }, "binding_impl::create_binding(): Invalid argument"},
  });
  // The arguments are checked before anything is deleted, so the refused calls leave the counts
  // whole.
  EXPECT_EQ(rows_of(task), (strings{"1", "49", "1", "1", "2"}));
}

TEST_F(binding_test, the_last_release_makes_a_fresh_worker_and_reports_once) {
  auto host = boost::make_shared<event_recorder>();
  auto task = task_in_service(sync::binding::backup, 0, host);
  // Reading the recorded calls also empties the list, so each later check covers just the steps
  // since the previous one.
  EXPECT_EQ(worker_calls.take(), (strings{"make mode=0 type=3", "start"}));
  task->acquire(false, false);
  EXPECT_EQ(worker_calls.take(), (strings{"stop force=0 keep=0 alternate=0 reason=0"}));
  // Acquires are counted. This one takes the count to 2 and finds no worker to stop, and the first
  // release brings it back to 1, so neither call shows up at the worker.
  task->acquire(false, false);
  task->release();
  // Still out of service: no worker, no report.
  EXPECT_EQ(worker_calls.take(), strings{});
  EXPECT_TRUE(host->take().empty());
  // The count reaches 0, and that is what builds the new worker and sends the single state report.
  task->release();
  EXPECT_EQ(worker_calls.take(), (strings{"make mode=0 type=3", "start"}));
  const auto events = host->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, sync::ui_feedback::event_state_changed);
  EXPECT_EQ(events[0].state, 1);
  EXPECT_EQ(events[0].task_id, task->get_id());
}

TEST_F(binding_test, acquiring_during_a_run_fails_and_leaves_the_task_in_service) {
  auto task = task_in_service();
  running = true;
  EXPECT_THROW(task->acquire(false, false), sync::binding_busy_exception);
  // The refused acquire must not have stopped the worker, so the state is still the one the
  // running worker reports.
  EXPECT_EQ(task->get_sync_state(), 3);
  // Changing the filters takes the task out of service first, so it meets the same refusal and
  // fails before a row is written.
  EXPECT_THROW(task->create_filter(), sync::binding_busy_exception);
  EXPECT_EQ(count("SELECT COUNT(*) FROM filters"), 0);
  // With force the run is stopped and the task taken out of service.
  task->acquire(true, false);
  running = false;
  task->release();
  // One worker from going into service and one from the last release; the two refused calls made
  // none.
  EXPECT_EQ(workers_made, 2);
}

TEST_F(binding_test, a_disabled_task_gets_no_worker_and_a_dying_task_stops_its_own) {
  auto task = task_in_service();
  worker_calls.take();
  // This is a second owning pointer, so both it and the task have to be reset below before the
  // destructor runs.
  auto impl = boost::static_pointer_cast<sync::binding_impl>(task);
  impl->stop_worker(false, true, true, 7);
  // A kept worker is still the task's: the next start replaces it.
  impl->start_worker({});
  // Starting over a kept worker stops that worker fully, with keep=0, before the next one is made,
  // so two never run for one task.
  EXPECT_EQ(worker_calls.take(), (strings{"stop force=0 keep=1 alternate=1 reason=7",
                                          "stop force=0 keep=0 alternate=0 reason=0", "make mode=0 type=3", "start"}));
  task->set_enabled(false, true);
  // Disabling passes its second argument on as alternate=1, and no new worker follows the stop.
  EXPECT_EQ(worker_calls.take(), (strings{"stop force=0 keep=0 alternate=1 reason=0"}));
  task->set_enabled(true, true);
  worker_calls.take();
  task.reset();
  impl.reset();
  // The destructor forces the stop, because a dying object can't refuse or wait to be asked again
  // as acquire does.
  EXPECT_EQ(worker_calls.take(), (strings{"stop force=1 keep=0 alternate=0 reason=0"}));
}

TEST_F(binding_test, children_are_read_once_and_kept_current) {
  auto task = task_in_service();
  // Pointer equality shows that the rules object is built once and handed out again.
  EXPECT_EQ(task->get_rules(), task->get_rules());
  auto filter = task->create_filter();
  // A row added behind the object's back is not seen until the task is loaded again.
  sql("INSERT INTO filters(binding_id, type, regexp) VALUES(" + std::to_string(rid_of(task)) + ", 6, 'x')");
  sync::filter_list copy;
  task->get_filters(copy);
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy.front(), filter);
  // The reload makes a second object that reads both rows, while the first keeps its cached list
  // of one.
  EXPECT_EQ(reload(rid_of(task))->get_filters().size(), 2u);
  task->remove_filter(filter);
  EXPECT_TRUE(task->get_filters().empty());
  // The remaining row is the one inserted by SQL: removing a filter deletes that filter's row, not
  // the task's whole set.
  EXPECT_EQ(count("SELECT COUNT(*) FROM filters WHERE binding_id = " + std::to_string(rid_of(task))), 1);
}

TEST_F(binding_test, item_state_slots_reach_the_tasks_own_rows) {
  auto task = task_in_service();
  auto other = task_in_service();
  task->create_item_state(L"docs\\a.txt", 5, 6, 7, 8);
  task->create_item_state(L"docs\\b.txt");
  // The same path is stored for a second task, so a removal that went by path alone would take
  // this row too.
  other->create_item_state(L"docs\\a.txt");
  sync::item_state_list states;
  task->load_item_states(L"docs", states);
  EXPECT_EQ(states.size(), 2u);
  // This must take a.txt: the removal by path below names b.txt, and the folder is expected to be
  // empty after both.
  task->remove_item_state(states.front());
  EXPECT_EQ(task->load_item_states(L"docs").size(), 1u);
  task->remove_item_state(win::path(L"docs\\b.txt"));
  EXPECT_TRUE(task->load_item_states(L"docs").empty());
  // The other task's a.txt is still there, so both forms of removal stay within their own task.
  EXPECT_EQ(other->load_item_states(L"docs").size(), 1u);
}

}  // namespace
