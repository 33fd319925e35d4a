// The task object as far as its stores need it: loading rows, creation, taking it out of service
// and giving it back, its worker, its cached children and its reports to the host.
#include <gtest/gtest.h>

#include <vector>

#include "syncmanager/engine/filter.h"
#include "syncmanager/engine/rules.h"
#include "syncmanager/engine/tests/engine_test_support.h"
#include "syncmanager/engine/ui_feedback.h"

namespace {

using namespace engine_test;

// Records the events the tasks report.
class recording_feedback : public sync::ui_feedback {
 public:
  struct event {
    int code;
    int state;
    std::string task_id;
  };
  std::vector<event> events;
  void notify(int code, int state, boost::shared_ptr<sync::binding> task, boost::shared_ptr<sync::task>,
              const std::wstring&) override {
    events.push_back({code, state, task ? task->get_id() : ""});
  }
  boost::shared_ptr<sync::logger> create_logger(boost::shared_ptr<sync::binding>) override { return {}; }
  boost::shared_ptr<sync::user_interaction_handler> get_user_interaction_handler(boost::shared_ptr<sync::binding>) override {
    return {};
  }
};

using binding_test = engine_fixture;

TEST_F(binding_test, a_row_without_values_loads_as_a_disabled_task_without_a_worker) {
  sql("INSERT INTO bindings(rid) VALUES(12)");
  auto tasks = sync::binding_impl::load_bindings(container, nullptr);
  ASSERT_EQ(tasks.size(), 1u);
  auto task = tasks.front();
  EXPECT_EQ(task->get_id(), "12");
  EXPECT_FALSE(task->get_enabled());
  EXPECT_EQ(task->get_type(), 0);
  EXPECT_EQ(task->get_mode(), 0);
  EXPECT_EQ(task->get_custom_name(), "");
  boost::static_pointer_cast<sync::binding_impl>(task)->start_worker({});
  EXPECT_EQ(workers_made, 0);
  EXPECT_EQ(task->get_sync_state(), 0);
  // Without defaults for its type, cells without rows do nothing.
  EXPECT_EQ(task->get_rules()->get_action(1, 6), 0);
}

TEST_F(binding_test, a_created_task_starts_with_its_creation_values) {
  const long long before = static_cast<long long>(std::time(nullptr));
  auto task = create(sync::binding::media_backup);
  EXPECT_TRUE(task->get_enabled());
  EXPECT_EQ(task->get_type(), sync::binding::media_backup);
  EXPECT_EQ(task->get_sym_tasks_count(), 4);
  EXPECT_EQ(task->get_email_notification_flags(), 2);
  EXPECT_GE(task->get_last_sync_time(), before - 86400);
  EXPECT_LE(task->get_last_sync_time(), static_cast<long long>(std::time(nullptr)) - 86400);
  EXPECT_EQ(rows("SELECT item_name, hidden, permanent_full_sync, errors_severity FROM bindings"),
            (std::vector<std::vector<std::string>>{{"NULL", "NULL", "NULL", "NULL"}}));
  EXPECT_EQ(workers_made, 0);  // the synchronizer starts the worker
}

TEST_F(binding_test, the_last_release_makes_a_fresh_worker_and_reports_once) {
  auto feedback = boost::make_shared<recording_feedback>();
  const auto rid = rid_of(create(sync::binding::backup));
  auto task = sync::binding_impl::load_bindings(container, feedback).front();
  boost::static_pointer_cast<sync::binding_impl>(task)->start_worker({});
  ASSERT_EQ(workers_made, 1);
  task->acquire(false, false);
  task->acquire(false, false);
  task->release();
  EXPECT_EQ(workers_made, 1);
  EXPECT_TRUE(feedback->events.empty());
  task->release();
  EXPECT_EQ(workers_made, 2);
  ASSERT_EQ(feedback->events.size(), 1u);
  EXPECT_EQ(feedback->events[0].code, sync::ui_feedback::event_state_changed);
  EXPECT_EQ(feedback->events[0].state, 1);
  EXPECT_EQ(feedback->events[0].task_id, std::to_string(rid));
}

TEST_F(binding_test, acquiring_during_a_run_fails_and_leaves_the_task_in_service) {
  auto task = task_in_service();
  running = true;
  EXPECT_THROW(task->acquire(false, false), sync::binding_busy_exception);
  EXPECT_EQ(task->get_sync_state(), 3);
  EXPECT_THROW(task->create_filter(), sync::binding_busy_exception);
  EXPECT_EQ(count("SELECT COUNT(*) FROM filters"), 0);
  // With force the run is stopped and the task taken out of service.
  task->acquire(true, false);
  running = false;
  task->release();
  EXPECT_EQ(workers_made, 2);
}

TEST_F(binding_test, children_are_read_once_and_kept_current) {
  auto task = task_in_service();
  EXPECT_EQ(task->get_rules(), task->get_rules());
  auto filter = task->create_filter();
  // A row added behind the object's back is not seen until the task is loaded again.
  sql("INSERT INTO filters(binding_id, type, regexp) VALUES(" + std::to_string(rid_of(task)) + ", 6, 'x')");
  sync::filter_list copy;
  task->get_filters(copy);
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy.front(), filter);
  EXPECT_EQ(reload(rid_of(task))->get_filters().size(), 2u);
}

TEST_F(binding_test, operations_of_the_settings_still_to_come_say_so) {
  auto task = create(sync::binding::backup);
  try {
    task->set_custom_name("x");
    ADD_FAILURE() << "set_custom_name did something";
  } catch (const sync::runtime_exception& error) {
    EXPECT_STREQ(error.what(), "binding_impl::set_custom_name(): not implemented yet");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM bindings WHERE custom_name = 'x'"), 0);
}

}  // namespace
