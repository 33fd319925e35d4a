// The walk between a local folder and a cloud folder of the emulator: both directions of a new
// tree, and names equal apart from case on the drive.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "client/cloud/directory.h"
#include "client/cloud/tests/cloud_test_session.h"
#include "syncmanager/engine/sync_context.h"
#include "syncmanager/engine/task_queue.h"
#include "syncmanager/engine/tests/worker_test_support.h"

namespace {

using namespace worker_test;
using sync::binding;
using dirs_row = vfs_quillmere::directory_cache_storage_db::record_directories;

class worker_cloud_test : public worker_fixture, public qm_cloud_test::emulator_account {
 protected:
  boost::shared_ptr<vfs::directory> cloud_folder(const std::string& id, const std::string& name) {
    dirs_row row;
    row.id.set(id);
    row.name.set(name);
    row.encrypted.set(0);
    row.short_info.set(true);
    return boost::make_shared<vfs_quillmere::directory>(session, row);
  }
  // Walks the two folders as a run's top level does and waits for the tasks.
  boost::shared_ptr<sync::sync_context> walk(const boost::shared_ptr<sync::binding>& task,
                                             boost::shared_ptr<vfs::directory> src, boost::shared_ptr<vfs::directory> dst) {
    auto context = boost::make_shared<sync::sync_context>(task);
    worker()->walk_directory(task, context, src, dst, win::path(), true);
    context->queue->wait();
    return context;
  }
};

TEST_F(worker_cloud_test, a_cloud_tree_comes_down_to_the_drive) {
  const std::string work = emulator.add_folder(user, "0", "Work");
  emulator.add_file(user, work, "a.txt", "cloud a");
  const std::string docs = emulator.add_folder(user, work, "Docs");
  emulator.add_file(user, docs, "d.txt", "cloud d");
  auto task = sync_task(binding::synchronization);
  auto context = walk(task, cloud_folder(work, "Work"), right());
  EXPECT_EQ(context->get_stat()->get_counters().errors, 0);
  EXPECT_EQ(read("right/a.txt"), "cloud a");
  EXPECT_EQ(read("right/Docs/d.txt"), "cloud d");
  EXPECT_EQ(count("SELECT COUNT(*) FROM state"), 3);
}

TEST_F(worker_cloud_test, a_local_tree_goes_up_to_the_cloud) {
  const std::string work = emulator.add_folder(user, "0", "Up");
  put("left/up.txt", "local up");
  put("left/Sub/s.txt", "local sub");
  auto task = sync_task(binding::synchronization);
  auto context = walk(task, left(), cloud_folder(work, "Up"));
  EXPECT_EQ(context->get_stat()->get_counters().errors, 0);
  const auto up = emulator.find(user, "Up/up.txt");
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(emulator.content(user, up->id), "local up");
  const auto sub = emulator.find(user, "Up/Sub/s.txt");
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ(emulator.content(user, sub->id), "local sub");
}

// The cloud lists a folder in the order its items were made, the drive in the order of names:
// every name finds its other side whatever the order and the letter case of either listing, on
// the first walk and on the next one over the stored states.
TEST_F(worker_cloud_test, items_pair_by_name_whatever_the_order_and_case_of_either_listing) {
  const std::string work = emulator.add_folder(user, "0", "Mixed");
  for (const char* name : {"delta.txt", "Charlie.txt", "bravo.txt", "ALPHA.txt"}) emulator.add_file(user, work, name, "same");
  for (const char* name : {"alpha.txt", "BRAVO.txt", "charlie.txt", "Delta.txt"}) put(std::string("left/") + name, "same");
  const auto local_files = [&] {
    std::size_t files = 0;
    for (const auto& found : std::filesystem::directory_iterator(host("left"))) files += found.is_regular_file();
    return files;
  };
  auto task = sync_task(binding::synchronization);
  for (const char* walk_number : {"first walk", "second walk"}) {
    SCOPED_TRACE(walk_number);
    auto context = walk(task, left(), cloud_folder(work, "Mixed"));
    EXPECT_EQ(context->get_stat()->get_counters().errors, 0);
    EXPECT_EQ(local_files(), 4u);
    EXPECT_EQ(emulator.children(user, work).size(), 4u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM state"), 4);
  }
}

// The service keeps names unique apart from case; a local folder does not, and only one of the
// two files could ever reach the cloud.
TEST_F(worker_cloud_test, names_equal_apart_from_case_on_the_drive_are_a_name_conflict) {
  const std::string work = emulator.add_folder(user, "0", "Plans");
  put("left/proj/Plan.txt", "one");
  put("left/proj/plan.txt", "two");
  auto task = sync_task(binding::synchronization, {}, L"L:\\proj", L"R:\\");
  try {
    walk(task, local_folder(L"L:\\proj"), cloud_folder(work, "Plans"));
    ADD_FAILURE() << "no conflict was raised";
  } catch (const sync::critical_exception& error) {
    const std::string text = error.what();
    EXPECT_EQ(text.rfind("Name conflict : Remote folder 'proj' contains items with same names. Please rename '", 0), 0u)
        << text;
  }
  EXPECT_TRUE(emulator.children(user, work).empty());
}

}  // namespace
