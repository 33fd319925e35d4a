// The save-as task's repair at each start for a user signed in at the emulator: what it puts back,
// what it leaves, which of two save-as tasks it takes, and a repair whose step fails.
#include <tuple>

#include "syncmanager/api/manager/tests/sync_manager_test_support.h"

namespace {

using namespace manager_test;

class save_as_binding : public signed_in {
 protected:
  // Starts once so the task exists, lets the test spoil it, and starts again.
  void restart_after(const std::function<void(const boost::shared_ptr<sync::binding>&)>& spoil) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(await_repaired());
    spoil(save_as_task());
    ASSERT_EQ(core->Stop(0), S_OK);
    ASSERT_TRUE(start());
  }
  // The filters as (type, enabled, allow), sorted.
  static std::vector<std::tuple<int, bool, bool>> filters_of(const boost::shared_ptr<sync::binding>& task) {
    std::vector<std::tuple<int, bool, bool>> seen;
    for (const auto& f : task->get_filters()) seen.emplace_back(f->get_type(), f->get_enabled(), f->get_allow());
    std::sort(seen.begin(), seen.end());
    return seen;
  }
  // The repair has run to its end once the task holds `count` filters and the rate again.
  bool await_filters(std::size_t count) {
    return qm_transport_test::await([&] {
      auto task = save_as_task();
      return task && task->get_permanent_full_sync_rate() == 3600 && task->get_filters().size() == count &&
             task->get_enabled();
    });
  }
};

TEST_F(save_as_binding, the_source_comes_back_and_the_destination_stays) {
  const win::path elsewhere = settings_folder / win::path(L"elsewhere");
  utils::filesystem::create_directories(elsewhere);
  restart_after([&](const boost::shared_ptr<sync::binding>& task) {
    task->set_src_path(elsewhere);
    task->set_dst_path(win::path(k_drive_name + L"\\Ablage"));
    task->set_permanent_full_sync_rate(60);
  });
  ASSERT_TRUE(await_filters(2));
  auto task = save_as_task();
  EXPECT_EQ(task->get_src_path(), temp_folder);
  EXPECT_EQ(task->get_dst_path().wstring(), k_drive_name + L"\\Ablage");
}

TEST_F(save_as_binding, flags_gain_newer_only_and_keep_their_other_bits) {
  restart_after([](const boost::shared_ptr<sync::binding>& task) { task->set_flags(1); });
  ASSERT_TRUE(qm_transport_test::await([&] { return save_as_task()->get_flags() == 3; }));
}

TEST_F(save_as_binding, a_disabled_task_is_enabled_again) {
  restart_after([](const boost::shared_ptr<sync::binding>& task) {
    task->set_enabled(false, true);
    task->set_permanent_full_sync_rate(60);
  });
  ASSERT_TRUE(await_filters(2));
  EXPECT_TRUE(save_as_task()->get_enabled());
}

// Which filters count as the exclusions the task must have.
TEST_F(save_as_binding, only_enabled_exclusions_of_the_type_count) {
  using filters = std::vector<std::tuple<int, bool, bool>>;
  struct row {
    bool enabled;
    bool allow;
    filters after;  // (type, enabled, allow) once repaired
  };
  const std::vector<row> table = {
      {true, false, {{0, true, false}, {1, true, false}}},
      {false, false, {{0, false, false}, {0, true, false}, {1, true, false}}},
      {true, true, {{0, true, false}, {0, true, true}, {1, true, false}}},
  };
  ASSERT_TRUE(start());
  ASSERT_TRUE(await_repaired());
  for (const auto& r : table) {
    auto task = save_as_task();
    for (const auto& f : task->get_filters()) task->remove_filter(f);
    auto hidden = task->create_filter();
    hidden->set_type(0);
    hidden->set_allow(r.allow);
    hidden->set_enabled(r.enabled);
    task->set_permanent_full_sync_rate(60);
    task.reset();
    ASSERT_EQ(core->Stop(0), S_OK);
    ASSERT_TRUE(start());
    // A new filter is made before its type and flags are set: wait for the whole expected set.
    const bool repaired = qm_transport_test::await([&] {
      auto task = save_as_task();
      return task && task->get_permanent_full_sync_rate() == 3600 && filters_of(task) == r.after;
    });
    EXPECT_TRUE(repaired) << "enabled " << r.enabled << " allow " << r.allow;
    EXPECT_EQ(filters_of(save_as_task()), r.after) << "enabled " << r.enabled << " allow " << r.allow;
  }
}

TEST_F(save_as_binding, of_two_save_as_tasks_only_the_first_is_repaired) {
  const win::path other = settings_folder / win::path(L"other");
  utils::filesystem::create_directories(other);
  boost::shared_ptr<sync::binding> second;
  restart_after([&](const boost::shared_ptr<sync::binding>&) {
    ASSERT_EQ(core->CreateBinding(second, sync::binding::save_as), S_OK);
    second->set_src_path(other);
    second->set_flags(0);
  });
  ASSERT_TRUE(await_repaired());
  std::list<boost::shared_ptr<sync::binding>> tasks;
  ASSERT_EQ(core->GetBindings(tasks), S_OK);
  ASSERT_EQ(tasks.size(), 2u);
  auto later = tasks.back();
  EXPECT_EQ(later->get_src_path(), other);
  EXPECT_EQ(later->get_flags(), 0);
  EXPECT_TRUE(later->get_filters().empty());
  EXPECT_EQ(tasks.front()->get_src_path(), temp_folder);
}

// A step the repair does not expect to fail ends the repair, not the process, and gives the task
// back to its worker.
TEST_F(save_as_binding, a_failing_step_ends_the_repair_and_releases_the_task) {
  fixed_workers workers(sync::binding_worker::state_running, 10);
  ASSERT_TRUE(start());
  ASSERT_TRUE(await_repaired());
  auto task = save_as_task();
  for (const auto& f : task->get_filters()) task->remove_filter(f);
  ASSERT_TRUE(qm_transport_test::await([&] { return task->get_sync_state() == 3; }));
  {
    // Another program takes the filters away: adding the exclusions fails.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(win::host_path(settings() / win::path(L"sync_db.db3")).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE filters", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  task->set_permanent_full_sync_rate(60);
  ASSERT_TRUE(qm_transport_test::await([&] { return task->get_sync_state() == 3; }));
  EXPECT_NO_THROW(CSyncSaveAsBinding::Validate(task));
  EXPECT_EQ(task->get_permanent_full_sync_rate(), 3600) << "the steps before the failure are kept";
  EXPECT_EQ(task->get_sync_state(), 3) << "the task has its worker back";
}

// The save-as folder stands for the drive: a file saved into the local copy of a cloud folder
// reaches that folder, and nothing named after the drive appears at the cloud root.
TEST_F(save_as_binding, a_file_saved_below_the_folder_reaches_the_cloud_folder_of_that_path) {
  const std::string folder = emulator.add_folder(user, "0", "Ablage");
  ASSERT_TRUE(start());
  ASSERT_TRUE(await_repaired());
  put(temp_folder / win::path(L"Ablage") / win::path(L"brief.txt"), "Sehr geehrte");
  // The upload is done once the file has its bytes, not when its entry first appears.
  const auto uploaded = [&] {
    const auto found = emulator.find(user, "Ablage/brief.txt");
    return found && emulator.content(user, found->id).value_or("") == "Sehr geehrte" ? found : std::nullopt;
  };
  ASSERT_TRUE(qm_transport_test::await([&] { return uploaded().has_value(); }, std::chrono::seconds(60)))
      << "the file reaches the cloud folder of its local path";
  EXPECT_EQ(uploaded()->parent_id, folder);
  for (const auto& child : emulator.children(user, "0"))
    EXPECT_NE(utils::utf8_to_wstring(child.name), k_drive_name) << "no folder named after the drive at the root";
}

}  // namespace
