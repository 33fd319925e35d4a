// Restore runs of a backup task whose destination is a cloud folder of the emulator: the restore
// worker runs the reversed task over the service's files and their stored versions, brings back
// what its range takes in, leaves the rest, and hands the task back as an ordinary backup.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "syncmanager/engine/binding_worker_kinds.h"
#include "syncmanager/engine/tests/cloud_run_support.h"

namespace {

using namespace cloud_run_test;
using sync::binding;

// Times of the three uploads of the backed-up files.
constexpr std::int64_t first_time = 1600000000;
constexpr std::int64_t second_time = 1600100000;
constexpr std::int64_t third_time = 1600200000;

class cloud_restore_test : public cloud_run_fixture {
 protected:
  void SetUp() override {
    cloud_run_fixture::SetUp();
    if (HasFatalFailure()) return;
    // Restores get the real restore kind; every other worker is the plain one of the fixture.
    previous_factory_ = sync::set_binding_worker_factory(
        [this](int mode, int type, boost::weak_ptr<sync::binding> task,
               boost::shared_ptr<sync::binding_impl::activate_extra_parameters> parameters)
            -> boost::shared_ptr<sync::binding_worker> {
          if (type == binding::restore) {
            auto made = sync::make_binding_worker(mode, type, task, parameters);
            restores_made++;
            return made;
          }
          auto made = boost::make_shared<plain_worker>(task);
          made->start();
          std::lock_guard<std::mutex> guard(lock_);
          plain_ = made;
          return made;
        });
  }
  void TearDown() override {
    sync::set_binding_worker_factory(previous_factory_);
    cloud_run_fixture::TearDown();
  }

  boost::shared_ptr<plain_worker> plain() {
    std::lock_guard<std::mutex> guard(lock_);
    return plain_.lock();
  }

  // A backup task from L:\ to the cloud folder "Backup" that has run three times: "report.txt" in
  // three versions, "old.txt" once at the first time, "late.txt" once at the third, and
  // "Sub/inner.txt" at the second time.
  boost::shared_ptr<sync::binding> backed_up_task() {
    cloud_folder("Backup");
    auto task = sync_task(binding::backup, {}, L"L:\\", cloud_path(L"Backup").c_str());
    write_at("left/report.txt", "report one", first_time);
    write_at("left/old.txt", "old", first_time);
    run_once(task, plain());
    write_at("left/report.txt", "report two", second_time);
    std::filesystem::create_directories(host("left/Sub"));
    write_at("left/Sub/inner.txt", "inner", second_time);
    run_once(task, plain());
    write_at("left/report.txt", "report three", third_time);
    write_at("left/late.txt", "late", third_time);
    run_once(task, plain());
    EXPECT_EQ(task->get_last_sync_result(), 1);
    EXPECT_EQ(on_cloud("Backup/report.txt")->version, 3);
    return task;
  }

  // Starts the restore and waits for its end, when the task is a backup again.
  void restore(const boost::shared_ptr<sync::binding>& task, const std::wstring& folder, std::int64_t from,
               std::int64_t to, bool versions) {
    task->start_reverse_backup(win::path(folder), from, to, versions);
    ASSERT_TRUE(await([&] { return task->get_type() == binding::backup; }, std::chrono::seconds(20)));
    // The ordinary worker that takes over is made through this test's factory: wait for it.
    ASSERT_TRUE(await([&] { return plain() && !plain()->is_running() && restores_made > 0; }));
  }

  std::atomic<int> restores_made{0};

 private:
  sync::binding_worker_factory previous_factory_;
  std::mutex lock_;
  boost::weak_ptr<plain_worker> plain_;
};

// Each restore goes into a folder of its own that does not exist yet.
TEST_F(cloud_restore_test, a_restore_brings_back_what_its_range_takes_in_and_leaves_the_rest) {
  auto task = backed_up_task();
  struct restore_case {
    const char* what;
    std::int64_t from;
    std::int64_t to;
    bool versions;
    std::map<std::string, std::string> restored;  // relative path -> content; nothing else comes back
  };
  const restore_case cases[] = {
      {"no range", 0, 0, false,
       {{"report.txt", "report three"}, {"old.txt", "old"}, {"late.txt", "late"}, {"Sub/inner.txt", "inner"}}},
      {"the third time, current versions only", third_time - 10, third_time + 10, false,
       {{"report.txt", "report three"}, {"late.txt", "late"}}},
      {"the second time, current versions only", second_time - 10, second_time + 10, false,
       {{"Sub/inner.txt", "inner"}}},
      {"the second time with versions", second_time - 10, second_time + 10, true,
       {{"report.txt", "report two"}, {"Sub/inner.txt", "inner"}}},
      {"the first time with versions", first_time - 10, first_time + 10, true,
       {{"report.txt", "report one"}, {"old.txt", "old"}}},
      {"up to the second time with versions", 0, second_time + 10, true,
       {{"report.txt", "report two"}, {"old.txt", "old"}, {"Sub/inner.txt", "inner"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = "restored" + std::to_string(++n);
    restore(task, L"S:\\" + utils::utf8_to_wstring(folder), c.from, c.to, c.versions);
    EXPECT_EQ(task->get_type(), binding::backup);
    EXPECT_EQ(value("SELECT type FROM bindings WHERE rid = " + task->get_id()), "3");
    EXPECT_EQ(task->get_last_sync_result(), 1);
    std::map<std::string, std::string> found;
    if (exists(folder)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(host(folder))) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = std::filesystem::relative(entry.path(), host(folder)).generic_string();
        found[relative] = read(folder + "/" + relative);
      }
    }
    EXPECT_EQ(found, c.restored);
  }
  // The backup itself is left as it was.
  EXPECT_EQ(cloud_text("Backup/report.txt"), "report three");
  EXPECT_EQ(on_cloud("Backup/report.txt")->version, 3);
  EXPECT_EQ(read("left/report.txt"), "report three");
}

// A version comes back with its own time, so the restored file reads as the version it is.
TEST_F(cloud_restore_test, a_restored_version_keeps_its_time) {
  auto task = backed_up_task();
  restore(task, L"S:\\restored", second_time - 10, second_time + 10, true);
  struct stat status {};
  ASSERT_EQ(::stat(host("restored/report.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mtime, second_time);
}

// The restore ran under the backup's item states; the backup's next run must find its own two
// sides unchanged and send nothing.
TEST_F(cloud_restore_test, the_backup_after_a_restore_sends_nothing_again) {
  auto task = backed_up_task();
  restore(task, L"S:\\restored", second_time - 10, second_time + 10, true);
  ASSERT_EQ(read("restored/report.txt"), "report two");
  emulator.clear_requests();
  run_once(task, plain());
  EXPECT_EQ(task->get_last_sync_result(), 1);
  EXPECT_EQ(task->get_last_sync_transferred_bytes_dst(), 0);
  EXPECT_EQ(on_cloud("Backup/report.txt")->version, 3);
  EXPECT_EQ(emulator.request_count("upload/open_file_upload.json") + emulator.request_count("upload/create_file.json"), 0);
}

// Without a restore folder the backup comes back into the task's own source: a file deleted there
// returns, and a version in the range takes the place of the newer local file.
TEST_F(cloud_restore_test, without_a_folder_the_restore_goes_into_the_source) {
  auto task = backed_up_task();
  std::filesystem::remove(host("left/old.txt"));
  restore(task, L"", 0, 0, false);
  EXPECT_EQ(read("left/old.txt"), "old");
  EXPECT_EQ(read("left/report.txt"), "report three");
  restore(task, L"", second_time - 10, second_time + 10, true);
  EXPECT_EQ(read("left/report.txt"), "report two");
  EXPECT_EQ(read("left/late.txt"), "late");
  EXPECT_EQ(task->get_type(), binding::backup);
}

// A task of one item: a restore folder named like the item receives the item itself, any other
// folder the item's content.
TEST_F(cloud_restore_test, the_item_of_a_task_comes_back_as_or_into_the_restore_folder) {
  cloud_folder("Backup");
  std::filesystem::create_directories(host("left/Docs/Deeper"));
  write_at("left/Docs/d.txt", "doc", first_time);
  write_at("left/Docs/Deeper/e.txt", "deep", first_time);
  write_at("left/outside.txt", "outside", first_time);
  auto task = sync_task(binding::backup, {}, L"L:\\", cloud_path(L"Backup").c_str());
  task->set_item_name(win::path(L"Docs"));
  run_once(task, plain());
  ASSERT_EQ(task->get_last_sync_result(), 1);
  ASSERT_EQ(cloud_text("Backup/Docs/d.txt"), "doc");
  ASSERT_FALSE(on_cloud("Backup/outside.txt"));
  restore(task, L"S:\\put\\Docs", 0, 0, false);
  EXPECT_EQ(read("put/Docs/d.txt"), "doc");
  EXPECT_EQ(read("put/Docs/Deeper/e.txt"), "deep");
  restore(task, L"S:\\other", 0, 0, false);
  EXPECT_EQ(read("other/d.txt"), "doc");
  EXPECT_EQ(read("other/Deeper/e.txt"), "deep");
  EXPECT_FALSE(exists("other/Docs"));
  EXPECT_EQ(task->get_type(), binding::backup);
}

}  // namespace
