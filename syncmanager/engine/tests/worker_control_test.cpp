// Control of a run under way: stops of every kind, pause and resume, questions to the user with
// their waiting periods (on a clock the test moves), and the run states a worker refuses.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "syncmanager/engine/tests/worker_test_support.h"

namespace {

using namespace worker_test;
using sync::binding;
using sync::binding_worker;

class worker_control_test : public worker_fixture {
 protected:
  // A run of a task with a file and a new folder, held where it enters the folder.
  void start_held_run(int type = binding::synchronization) {
    put("left/a.txt", "alpha");
    put("left/sub/f.txt", "inner");
    task = sync_task(type);
    runner = worker();
    gated->hold_at(sync::ui_feedback::event_message, L"sub");
    task->start_sync(true);
    ASSERT_TRUE(gated->await_held());
    ASSERT_EQ(runner->get_state(), binding_worker::state_running);
  }
  bool run_ended() { return await([&] { return !runner->is_running(); }, std::chrono::seconds(20)); }

  boost::shared_ptr<sync::binding> task;
  boost::shared_ptr<plain_worker> runner;
};

TEST_F(worker_control_test, stops_of_a_run_under_way) {
  struct stop_case {
    const char* what;
    std::function<void(plain_worker&)> stop;
    bool pause_first;
    int state_after_stop;
    int result;
    int reason;
  };
  const stop_case cases[] = {
      {"forced", [](plain_worker& w) { w.stop(true, true, false, 1); }, false, binding_worker::state_stopping, 2, 1},
      {"forced, to be resumed", [](plain_worker& w) { w.stop(true, true, true, 3); }, false,
       binding_worker::state_stopping_to_resume, 3, 3},
      {"forced while paused", [](plain_worker& w) { w.stop(true, true, false, 4); }, true,
       binding_worker::state_stopping_to_resume, 3, 4},
      {"delayed", [](plain_worker& w) { w.stop_sync(true, false, true, 2); }, false,
       binding_worker::state_stop_requested, 2, 2},
      {"delayed while paused", [](plain_worker& w) { w.stop_sync(true, false, true, 1); }, true,
       binding_worker::state_stop_requested, 2, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string row = "stop" + std::to_string(++n);
    put("left/" + row + "/a.txt", "alpha");
    put("left/" + row + "/sub/f.txt", "inner");
    make_folder("right/" + row);
    const std::wstring src = L"L:\\" + utils::utf8_to_wstring(row);
    const std::wstring dst = L"R:\\" + utils::utf8_to_wstring(row);
    task = sync_task(binding::synchronization, {}, src.c_str(), dst.c_str());
    runner = worker();
    gated->hold_at(sync::ui_feedback::event_message, L"sub");
    task->start_sync(true);
    ASSERT_TRUE(gated->await_held());
    if (c.pause_first) {
      runner->pause(true);
      EXPECT_EQ(runner->get_state(), binding_worker::state_paused);
    }
    c.stop(*runner);
    EXPECT_EQ(runner->get_state(), c.state_after_stop);
    gated->let_go();
    ASSERT_TRUE(run_ended());
    EXPECT_EQ(task->get_last_sync_result(), c.result);
    EXPECT_EQ(task->get_last_stop_sync_reason(), c.reason);
    EXPECT_EQ(runner->get_state(), binding_worker::state_idle);
    // The file task ended before the folder was entered; the folder's content never came.
    EXPECT_EQ(read("right/" + row + "/a.txt"), "alpha");
    EXPECT_FALSE(exists("right/" + row + "/sub/f.txt"));
    // A stopped run is not told to the kind as a finished one.
    EXPECT_TRUE(runner->finished().empty());
  }
}

TEST_F(worker_control_test, an_unforced_stop_is_refused_and_a_second_start_does_nothing) {
  start_held_run();
  try {
    runner->stop(false, true, false, 1);
    ADD_FAILURE() << "the stop was not refused";
  } catch (const sync::binding_busy_exception& error) {
    EXPECT_STREQ(error.what(), "Synchronization is in progress");
  }
  task->start_sync(true);
  EXPECT_EQ(runner->get_state(), binding_worker::state_running);
  gated->let_go();
  ASSERT_TRUE(run_ended());
  EXPECT_EQ(task->get_last_sync_result(), 1);
  EXPECT_EQ(read("right/sub/f.txt"), "inner");
  EXPECT_EQ(runner->finished().size(), 1u);
}

// A paused item task would never end, and the run's end waits for its tasks: a stop of a paused
// run, delayed or not, lets them go on.
TEST_F(worker_control_test, a_stopped_paused_run_resumes_its_tasks_and_ends) {
  struct paused_case {
    const char* what;
    bool delayed;
    int result;
  };
  const paused_case cases[] = {{"delayed", true, 2}, {"at once", false, 3}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string row = "paused" + std::to_string(++n);
    put("left/" + row + "/big.bin", std::string(4 << 20, 'x'));
    put("left/" + row + "/sub/f.txt", "inner");
    make_folder("right/" + row);
    const std::wstring src = L"L:\\" + utils::utf8_to_wstring(row);
    const std::wstring dst = L"R:\\" + utils::utf8_to_wstring(row);
    task = sync_task(binding::synchronization, {}, src.c_str(), dst.c_str());
    runner = worker();
    gated->hold_at(sync::event_task_started, L"big.bin");
    task->start_sync(true);
    ASSERT_TRUE(gated->await_held());
    runner->pause(true);
    ASSERT_EQ(runner->get_state(), binding_worker::state_paused);
    gated->let_go();
    if (c.delayed) {
      runner->stop_sync(true, false, true, 1);
    } else {
      runner->stop(true, true, false, 1);
    }
    ASSERT_TRUE(run_ended());
    EXPECT_EQ(task->get_last_sync_result(), c.result);
    EXPECT_EQ(runner->get_state(), binding_worker::state_idle);
    EXPECT_FALSE(exists("right/" + row + "/sub/f.txt"));
    // A delayed stop lets the running task finish its copy.
    if (c.delayed) {
      EXPECT_EQ(read("right/" + row + "/big.bin").size(), 4u << 20);
    }
  }
}

TEST_F(worker_control_test, pause_and_resume_change_only_what_they_must) {
  start_held_run();
  const int changes_before = gated->count(sync::ui_feedback::event_state_changed);
  runner->pause(false);  // not paused: nothing happens
  EXPECT_EQ(runner->get_state(), binding_worker::state_running);
  runner->pause(true);
  runner->pause(true);  // paused already: nothing happens
  EXPECT_EQ(runner->get_state(), binding_worker::state_paused);
  runner->pause(false);
  EXPECT_EQ(runner->get_state(), binding_worker::state_running);
  EXPECT_EQ(gated->count(sync::ui_feedback::event_state_changed) - changes_before, 2);
  gated->let_go();
  ASSERT_TRUE(run_ended());
  EXPECT_EQ(task->get_last_sync_result(), 1);
}

TEST_F(worker_control_test, the_states_a_worker_refuses) {
  auto owner = sync_task(binding::synchronization);
  auto idle = worker();
  // (requested state, state afterwards)
  const std::pair<int, int> steps[] = {
      {4, 1}, {5, 1}, {3, 3}, {4, 4}, {3, 4}, {5, 4}, {8, 4}, {1, 1}, {3, 3}, {5, 5}, {4, 5}, {6, 5}, {1, 1}, {1, 1},
  };
  int expected_changes = 0;
  int current = 1;
  const int before = gated->count(sync::ui_feedback::event_state_changed);
  for (const auto& [requested, after] : steps) {
    SCOPED_TRACE(testing::Message() << current << " -> " << requested);
    idle->set_state(requested);
    EXPECT_EQ(idle->get_state(), after);
    if (after != current) ++expected_changes;
    current = after;
  }
  EXPECT_EQ(gated->count(sync::ui_feedback::event_state_changed) - before, expected_changes);
}

TEST_F(worker_control_test, questions_about_the_key_on_a_save_as_task_are_answered_no_at_once) {
  start_held_run(binding::save_as);
  handler->otherwise = 1;
  EXPECT_FALSE(runner->ask_user(0, L"a", -1));
  EXPECT_FALSE(runner->ask_user(1, L"a", -1));
  EXPECT_TRUE(handler->asked().empty());
  EXPECT_EQ(runner->get_state(), binding_worker::state_running);
  gated->let_go();
  ASSERT_TRUE(run_ended());
}

TEST_F(worker_control_test, handler_answers_decide_the_question) {
  start_held_run();
  struct answer_case {
    const char* what;
    int kind;
    unsigned char handler_answer;
    int timeout;
    bool expected;
    const char* follow_up;  // empty: none
  };
  const answer_case cases[] = {
      {"not asked", 0, 0, -1, false, ""},
      {"not asked, connection", 2, 0, -1, false, ""},
      {"host cancelled, key", 0, 2, -1, true, "password 0"},
      {"host cancelled, maintenance", 3, 2, -1, true, ""},
      {"asked, no answer within the time", 1, 1, 0, true, "timed_out 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto follow_ups_before = handler->follow_ups().size();
    handler->answers = {c.handler_answer};
    EXPECT_EQ(runner->ask_user(c.kind, L"sub", c.timeout), c.expected);
    EXPECT_EQ(runner->get_state(), binding_worker::state_running);
    const auto follow_ups = handler->follow_ups();
    if (*c.follow_up) {
      ASSERT_EQ(follow_ups.size(), follow_ups_before + 1);
      EXPECT_EQ(follow_ups.back(), c.follow_up);
    } else {
      EXPECT_EQ(follow_ups.size(), follow_ups_before);
    }
  }
  gated->let_go();
  ASSERT_TRUE(run_ended());
}

TEST_F(worker_control_test, a_question_without_time_limit_waits_for_the_answer_in_its_waiting_state) {
  start_held_run();
  const std::pair<int, int> kinds[] = {{0, 7}, {1, 7}, {2, 9}, {3, 10}, {4, 11}, {5, 12}};
  for (const auto& [kind, waiting_state] : kinds) {
    SCOPED_TRACE(kind);
    handler->answers = {1};
    auto asked = std::async(std::launch::async, [&, kind = kind] { return runner->ask_user(kind, L"sub", -1); });
    ASSERT_TRUE(await([&] { return runner->get_state() == waiting_state; }));
    EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    runner->do_user_interaction(1);
    EXPECT_TRUE(asked.get());
    EXPECT_EQ(runner->get_state(), binding_worker::state_running);
  }
  // An answer 0 to a key question asks for the password.
  handler->answers = {1};
  auto asked = std::async(std::launch::async, [&] { return runner->ask_user(0, L"sub", -1); });
  ASSERT_TRUE(await([&] { return runner->get_state() == binding_worker::state_waiting_for_user; }));
  runner->do_user_interaction(0);
  EXPECT_TRUE(asked.get());
  EXPECT_EQ(handler->follow_ups().back(), "password 0");
  gated->let_go();
  ASSERT_TRUE(run_ended());
}

// Item tasks wait in questions too; a stop answers every waiting question "no", and the state
// the stop set stays.
TEST_F(worker_control_test, a_stop_answers_waiting_questions_no) {
  start_held_run();
  handler->otherwise = 1;
  auto first = std::async(std::launch::async, [&] { return runner->ask_user(0, L"sub", -1); });
  ASSERT_TRUE(await([&] { return runner->get_state() == binding_worker::state_waiting_for_user; }));
  auto second = std::async(std::launch::async, [&] { return runner->ask_user(4, L"sub", -1); });
  ASSERT_TRUE(await([&] { return handler->asked().size() == 2; }));
  runner->stop_sync(true, false, true, 1);
  ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(second.get());
  EXPECT_EQ(runner->get_state(), binding_worker::state_stop_requested);
  // A question put after the stop is not even asked.
  EXPECT_FALSE(runner->ask_user(2, L"sub", -1));
  EXPECT_EQ(handler->asked().size(), 2u);
  gated->let_go();
  ASSERT_TRUE(run_ended());
  EXPECT_EQ(task->get_last_sync_result(), 2);
}

TEST_F(worker_control_test, connection_questions_keep_waiting_two_hours_of_one_streak) {
  start_held_run();
  handler->otherwise = 1;
  handler->on_ask = [&](int) { runner->do_user_interaction(1); };
  const std::int64_t start = now.load();
  const auto ask_at = [&](std::int64_t at, int kind) {
    now = start + at;
    return runner->ask_user(kind, L"", -1);
  };
  // A run repeating its walk fails every 300 s: the streak goes on up to 7200 s after its start.
  for (std::int64_t at = 0; at <= 7200; at += 300) EXPECT_TRUE(ask_at(at, 3)) << at;
  EXPECT_FALSE(ask_at(7500, 3));
  // The streak is over: the next failure starts a new one.
  EXPECT_TRUE(ask_at(7501, 3));
  // More than 300 s without a failure of the kind starts a new streak as well.
  for (std::int64_t at = 7802; at <= 7802 + 7200; at += 300) EXPECT_TRUE(ask_at(at, 3)) << at;
  // Another kind has a streak of its own.
  EXPECT_TRUE(ask_at(7802 + 7200, 5));
  EXPECT_FALSE(ask_at(7802 + 7201, 3));
  // A question answered "no" by the streak was never put to the host.
  EXPECT_EQ(handler->asked().size(), 25u + 1u + 25u + 1u);
  gated->let_go();
  ASSERT_TRUE(run_ended());
}

}  // namespace
