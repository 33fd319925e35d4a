// Item tasks whose cloud folder meets the service's refusals (maintenance, too many connections,
// folder busy) from the emulator: the task asks its worker and runs again while the answer is yes.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "client/cloud/directory.h"
#include "client/cloud/tests/cloud_test_session.h"
#include "syncmanager/engine/sync_context.h"
#include "syncmanager/engine/task_queue.h"
#include "syncmanager/engine/tests/run_test_support.h"

namespace {

using namespace run_test;
using sync::binding;
using dirs_row = vfs_quillmere::directory_cache_storage_db::record_directories;

class cloud_faults_test : public run_fixture, public qm_cloud_test::emulator_account {
 protected:
  // A cloud folder with one subfolder "Sub", as the walk would hold it.
  boost::shared_ptr<vfs::directory> work(const std::string& name = "Work") {
    const std::string work_id = emulator.add_folder(user, "0", name);
    emulator.add_folder(user, work_id, "Sub");
    dirs_row row;
    row.id.set(work_id);
    row.name.set(name);
    row.encrypted.set(0);
    row.short_info.set(true);
    return boost::make_shared<vfs_quillmere::directory>(session, row);
  }
};

TEST_F(cloud_faults_test, a_refusing_service_is_asked_about_and_the_task_runs_again) {
  struct refusal_case {
    const char* what;
    qm_testing::fault_kind kind;
    int question;
  };
  const refusal_case cases[] = {
      {"maintenance", qm_testing::fault_kind::maintenance, 3},
      {"too many connections", qm_testing::fault_kind::too_many_connections, 4},
      {"folder busy", qm_testing::fault_kind::folder_busy, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto cloud = work(c.what);
    auto owner = task_of(binding::synchronization);
    owner->get_rules()->set_action(sync::created, sync::absent, sync::none);
    qm_testing::fault refusal;
    refusal.kind = c.kind;
    refusal.times = 1000;  // the transport's own retries cannot outlast it
    emulator.add_fault(refusal);
    std::mutex lock;
    std::vector<int> asked;
    // The user answers "go on" once the service is back.
    answer_questions = [&](int kind) {
      std::lock_guard<std::mutex> guard(lock);
      asked.push_back(kind);
      emulator.clear_faults();
      return true;
    };
    auto context = boost::make_shared<sync::sync_context>(owner);
    auto item_task = boost::make_shared<sync::task_impl>(owner, nullptr, win::path(L"Sub"), nullptr, nullptr, cloud, right());
    context->queue->add_task(item_task);
    context->queue->wait();
    EXPECT_EQ(asked, std::vector<int>{c.question});
    // The lookup found the cloud folder on the second run; the pair is recorded, nothing copied.
    EXPECT_EQ(item_task->get_status(), sync::succeeded);
    EXPECT_EQ(item_task->get_operation(), sync::compare);
    EXPECT_EQ(state_of("Sub"), (std::vector<std::string>{"1", "0", "0", "0"}));
    EXPECT_EQ(context->get_stat()->get_counters().errors, 0);
    sql("DELETE FROM state");
  }
}

TEST_F(cloud_faults_test, a_refusal_the_user_declines_is_recorded_as_an_error) {
  auto cloud = work();
  auto owner = task_of(binding::synchronization);
  qm_testing::fault refusal;
  refusal.kind = qm_testing::fault_kind::maintenance;
  refusal.times = 1000;
  emulator.add_fault(refusal);
  answer_questions = [](int) { return false; };
  auto context = boost::make_shared<sync::sync_context>(owner);
  auto item_task = boost::make_shared<sync::task_impl>(owner, nullptr, win::path(L"Sub"), nullptr, nullptr, cloud, right());
  context->queue->add_task(item_task);
  context->queue->wait();
  // Met while looking the items up, before any transfer: the task is marked failed.
  EXPECT_EQ(item_task->get_status(), sync::failed);
  const auto counters = context->get_stat()->get_counters();
  EXPECT_EQ(counters.errors, 1);
  EXPECT_TRUE(state_of("Sub").empty());
  EXPECT_FALSE(exists("right/Sub"));
}

}  // namespace
