// The statistics of a selection and batches of file jobs on the worker pool: totals measured
// first, one progress figure reaching them, skipped files counted, the first failure ending the
// batch and cancellation leaving no partial file.
#include "client/tests/algorithm_test_support.h"
#include "client/vfs/entry_points.h"
#include "client/vfs/algorithms/file_jobs.h"
#include "client/vfs/algorithms/group_stat.h"
#include "client/vfs/local/tests/local_test_support.h"

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <algorithm>
#include <stdexcept>

namespace {

using algorithm_test::call;
using algorithm_test::recording_controller;

// Drives the statistics builder and the transfer and deletion pools over files on a test drive,
// while a recording controller supplies the answers and keeps what was reported. A transfer test
// creates files, calls transfer_level, which lists and measures the source before handing those
// totals to the pool, and then compares the recorded progress and the files on disk with them.
// Questions are answered "no" by default, so a test has to set its policy before it starts a
// batch. The controller and the counters belong to the fixture, which googletest builds anew for
// each test.
class Batches : public local_test::LocalDrive {
 protected:
  void SetUp() override {
    LocalDrive::SetUp();
    controller = boost::make_shared<recording_controller>();
  }
  boost::shared_ptr<vfs::directory> dir(const std::wstring& relative) {
    return vfs::get_directory(L"L:\\" + relative, false);
  }
  // Returns a copy of the list, a snapshot that later changes on disk do not alter. Tests rely on
  // this when they rename or remove a file between the listing and the operation.
  vfs::item_list listing(const std::wstring& relative) { return *dir(relative)->get_items(); }

  // Copies (or moves) every file of `from` into `to` through a pool of `threads` transfer jobs.
  void transfer_level(const std::wstring& from, const std::wstring& to, bool move, int threads) {
    auto source_dir = dir(from);
    auto entries = listing(from);
    // The measuring has to come first, because the totals go into the batch figures by value and
    // are the end point of its progress. They are kept in members so that a test can still compare
    // against them after the call.
    auto root = vfs::build_group_stat(entries, controller, true);
    total_bytes = root->total_size();
    total_count = root->total_count();
    vfs::transfer_files(entries, source_dir, dir(to), controller, move, win::path(), win::path(),
                        vfs::batch_figures{total_bytes, total_count, &done_bytes, &done_count}, threads);
  }

  void make_files(const std::string& folder, int count) {
    make_folder(folder);
    // Sizes and letters both differ, so mixed-up contents show, and small files run beside large
    // ones: f0 has 1000 bytes, f1 32000, f2 63000 and f3 4000 again without the extra part.
    for (int i = 0; i < count; ++i) write(folder + "/f" + std::to_string(i), std::string(1000 * (i + 1) + 30000 * (i % 3), 'a' + i));
  }

  boost::shared_ptr<recording_controller> controller;
  // The pool updates both counters through their addresses. Nothing sets them back between
  // batches, so a second transfer_level in one test would start from the figures of the first.
  std::uint64_t done_bytes = 0;
  std::uint64_t done_count = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t total_count = 0;
};

// ---- Statistics ----------------------------------------------------------------------------------

TEST_F(Batches, StatisticsMeasureTheSelection) {
  make_folder("sel/a/b");
  make_folder("sel/a/e");
  write("sel/a/x", std::string(10, 'x'));
  write("sel/a/y", std::string(20, 'y'));
  write("sel/a/b/z", std::string(30, 'z'));
  write("sel/f", std::string(5, 'f'));
  auto items = listing(L"sel");

  auto recursive = vfs::build_group_stat(items, controller, true);
  // 10 + 20 + 30 + 5 bytes; the folders add to the count but not to the size.
  EXPECT_EQ(65u, recursive->total_size());
  EXPECT_EQ(7u, recursive->total_count());  // a, f; x, y, b, e; z
  EXPECT_EQ(30u, recursive->get_child("a")->get_child("b")->total_size());
  // A node's count leaves out the node itself: x, y, b, e and z make five, and a is counted by its
  // parent.
  EXPECT_EQ(5u, recursive->get_child("a")->total_count());

  auto flat = vfs::build_group_stat(items, controller, false);
  // Without recursion only f brings bytes, while a still counts as an item of size 0.
  EXPECT_EQ(5u, flat->total_size());
  EXPECT_EQ(2u, flat->total_count());
  EXPECT_EQ(0u, flat->get_child("a")->total_size());

  // The same item twice counts once; an absent one answers an empty node that is not added.
  auto twice = items;
  twice.insert(twice.end(), items.begin(), items.end());
  auto deduplicated = vfs::build_group_stat(twice, controller, true);
  EXPECT_EQ(65u, deduplicated->total_size());
  EXPECT_EQ(7u, deduplicated->total_count());
  EXPECT_EQ(0u, deduplicated->get_child("missing")->total_count());
  // Checked after the lookup of "missing", so it also shows that the lookup added no child beside
  // a and f.
  EXPECT_EQ(2u, deduplicated->children.size());

  auto none = vfs::build_group_stat(vfs::item_list(), controller, true);
  EXPECT_EQ(0u, none->total_size());
  EXPECT_EQ(0u, none->total_count());
}

TEST_F(Batches, AFailedListingIsOfferedAgainAndARefusalTouchesNothing) {
  make_folder("sel/d");
  write("sel/d/inner", "12345");
  auto items = listing(L"sel");
  // The items were listed while the folder existed, so the failure arises inside build_group_stat
  // when it lists sel/d.
  std::filesystem::rename(host("sel/d"), host("away"));
  controller->retry_answer = [&](const call& c) {
    EXPECT_EQ(10, c.code);
    // The folder must be back before the answer is given, since the listing is repeated as soon as
    // this returns true.
    std::filesystem::rename(host("away"), host("sel/d"));
    return true;
  };
  auto root = vfs::build_group_stat(items, controller, true);
  EXPECT_EQ(5u, root->total_size());
  EXPECT_EQ(1u, controller->recorded("retry").size());

  std::filesystem::rename(host("sel/d"), host("away"));
  auto refusing = boost::make_shared<recording_controller>();
  // The listing's own failure leaves unchanged.
  std::string failure;
  try {
    vfs::build_group_stat(items, refusing, true);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  EXPECT_EQ(refusing->recorded("retry").at(0).error, failure);
  // Needed beside the comparison above: if nothing had been thrown, failure would still be empty.
  EXPECT_FALSE(failure.empty());
  EXPECT_EQ(1u, refusing->recorded("retry").size());
  EXPECT_TRUE(exists("away/inner"));
}

// ---- Transfer jobs -------------------------------------------------------------------------------

TEST_F(Batches, ParallelCopiesAddUpToTheTotals) {
  make_files("src", 10);
  make_folder("dst");
  transfer_level(L"src", L"dst", false, 4);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(read("src/f" + std::to_string(i)), read("dst/f" + std::to_string(i)));
  auto bytes = controller->recorded("bytes");
  algorithm_test::expect_progress_reaches(bytes, total_bytes);
  // The figures of four workers land in one record, so this also demands that a report with a
  // smaller sum never follows one with a larger sum.
  for (std::size_t i = 1; i < bytes.size(); ++i) EXPECT_LE(bytes[i - 1].done, bytes[i].done);
  algorithm_test::expect_progress_reaches(controller->recorded("count"), 10);
  EXPECT_EQ(total_bytes, done_bytes);
  EXPECT_EQ(10u, done_count);
  EXPECT_EQ(10u, controller->recorded("notify").size());
}

TEST_F(Batches, ParallelMovesLeaveTheSourceEmpty) {
  make_files("src", 6);
  make_folder("dst");
  transfer_level(L"src", L"dst", true, 4);
  EXPECT_TRUE(std::filesystem::is_empty(host("src")));
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(exists("dst/f" + std::to_string(i)));
  algorithm_test::expect_progress_reaches(controller->recorded("bytes"), total_bytes);
  algorithm_test::expect_progress_reaches(controller->recorded("count"), 6);
}

TEST_F(Batches, ASkippedFileCountsAsDoneAndStaysAtItsSource) {
  make_files("src", 5);
  make_folder("dst");
  algorithm_test::file_lock held(L"L:\\src\\f2");
  // Without the exclusive handle f2 would simply be moved, and the test would fail for the wrong
  // reason.
  ASSERT_TRUE(held.held());
  // The retry question keeps its default "no"; a "yes" to question 3 is what leaves the file
  // behind and lets the batch go on.
  controller->yesno_answer = [](const call& c) { return c.code == 3; };
  transfer_level(L"src", L"dst", true, 4);
  EXPECT_TRUE(exists("src/f2"));
  EXPECT_FALSE(exists("dst/f2"));
  for (int i : {0, 1, 3, 4}) EXPECT_TRUE(exists("dst/f" + std::to_string(i))) << i;
  auto questions = controller->recorded("yesno");
  ASSERT_EQ(1u, questions.size());
  EXPECT_EQ(L"f2", questions[0].source);
  // The 63000 bytes of f2 are credited although they were not transferred: the five files total
  // 135000, and the progress must still end there.
  algorithm_test::expect_progress_reaches(controller->recorded("bytes"), total_bytes);
  algorithm_test::expect_progress_reaches(controller->recorded("count"), 5);
}

TEST_F(Batches, AFailureNotSkippedEndsTheBatchWithItsText) {
  make_files("src", 5);
  make_folder("dst");
  algorithm_test::file_lock held(L"L:\\src\\f0");
  ASSERT_TRUE(held.held());
  // The handlers go from the specific class to the general one: a failure crosses the pool as a
  // plain runtime_error that keeps the message but not the vfs class.
  try {
    transfer_level(L"src", L"dst", false, 2);
    FAIL() << "the batch went on";
  } catch (const vfs::exception&) {
    FAIL() << "the failure kept its class through the pool";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("Open file")) << e.what();
  }
  EXPECT_FALSE(exists("dst/f0"));
  // Every file that reached the target is complete.
  for (const auto& e : std::filesystem::directory_iterator(host("dst")))
    EXPECT_EQ(read("src/" + e.path().filename().string()), read("dst/" + e.path().filename().string()));
}

TEST_F(Batches, ACancelledBatchLeavesNoPartialFile) {
  make_folder("src");
  for (int i = 0; i < 8; ++i) write("src/big" + std::to_string(i), std::string(200000, 'a' + i));
  make_folder("dst");
  // Runs on the reporting thread after the record is made and its lock released. The limit lies
  // between one file's 200000 bytes and the batch's 1600000, so the cancellation arrives with work
  // still outstanding.
  controller->on_bytes = [&](const call& c) {
    if (c.done >= 300000) controller->cancel = true;
  };
  // Unlike an ordinary failure, a cancellation keeps its own class through the pool.
  EXPECT_THROW(transfer_level(L"src", L"dst", true, 4), vfs::algorithm_cancel_exception);
  for (const auto& e : std::filesystem::directory_iterator(host("dst"))) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(200000u, std::filesystem::file_size(e.path())) << name;
    EXPECT_FALSE(exists("src/" + name)) << name;  // a moved file is complete at its target
  }
  // Nothing is lost: each file is at one of the two places.
  std::size_t total = 0;
  for (const char* folder : {"src", "dst"})
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(host(folder))) ++total;
  // The loop above showed that no name is in both folders, so eight entries together mean eight
  // different files.
  EXPECT_EQ(8u, total);
}

// ---- Deletion jobs -------------------------------------------------------------------------------

TEST_F(Batches, DeletionJobsCountFilesAlreadyGoneWithoutANotice) {
  make_files("del", 4);
  auto parent = dir(L"del");
  auto entries = listing(L"del");
  auto root = vfs::build_group_stat(entries, controller, false);
  // Removed after the listing and the measuring, so the batch still gets f1 as a job and its size
  // is still in the totals.
  std::filesystem::remove(host("del/f1"));
  vfs::delete_files(entries, parent, controller, false,
                    vfs::batch_figures{root->total_size(), root->total_count(), &done_bytes, &done_count}, 4);
  EXPECT_TRUE(std::filesystem::is_empty(host("del")));
  auto notices = controller->recorded("notify");
  EXPECT_EQ(3u, notices.size());
  for (const auto& n : notices) {
    EXPECT_EQ(2, n.code);
    EXPECT_NE(L"f1", n.path);
  }
  // The vanished file's bytes were never there to delete; it counts as one deleted item.
  auto bytes = controller->recorded("bytes");
  ASSERT_FALSE(bytes.empty());
  // The sizes are 1000, 32000, 63000 and 4000, so the last figure is 100000 - 32000 = 68000. The
  // bytes therefore stop short of their total, while the count below reaches all four.
  EXPECT_EQ(root->total_size() - root->get_child("f1")->size, bytes.back().done);
  algorithm_test::expect_progress_reaches(controller->recorded("count"), 4);
}

}  // namespace
