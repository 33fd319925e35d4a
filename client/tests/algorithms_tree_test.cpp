// Directory trees and item lists on the local disk: one progress from 0 to the totals, skipped
// entries left at their source, nothing lost when a move fails midway, deletion and trashing.
#include "client/tests/algorithm_test_support.h"
#include "client/vfs/algorithms/directory_algorithms.h"
#include "client/vfs/entry_points.h"
#include "client/vfs/algorithms/item_lists.h"
#include "client/vfs/local/tests/local_test_support.h"
#include "platform/files/attributes.h"

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

namespace {

using algorithm_test::call;
using algorithm_test::recording_controller;


// Each test starts with the folder dst, a fresh controller and, mostly, the tree built by
// make_tree. Trees are handled through the vfs and compared as snapshots taken from the host, and
// expect_one_progress checks that the recorded figures form a single run up to the totals.
class Trees : public local_test::LocalDrive {
 protected:
  void SetUp() override {
    LocalDrive::SetUp();
    controller = boost::make_shared<recording_controller>();
    make_folder("dst");
  }
  boost::shared_ptr<vfs::directory> dir(const std::wstring& relative) {
    return vfs::get_directory(L"L:\\" + relative, false);
  }
  // Gives an entry of any kind; tests that need a folder cast the result.
  boost::shared_ptr<vfs::item> entry(const std::wstring& folder, const std::wstring& name) {
    return dir(folder)->get_item(name, true);
  }

  // src/T: files at two depths, empty folders, a read-only file.
  void make_tree() {
    // Some tests remove src completely before they build the tree again, so these calls have to
    // create src and T as well.
    make_folder("src/T/e");
    make_folder("src/T/d1/d2");
    make_folder("src/T/d1/e2");
    write("src/T/a.txt", std::string(30000, 'a'));
    write("src/T/ro.txt", "read only");
    write("src/T/d1/b.bin", std::string(50000, 'b'));
    write("src/T/d1/c.txt", "c");
    write("src/T/d1/d2/deep.txt", std::string(25000, 'd'));
    // The read-only file is there because copying, moving and removing the tree must cope with it
    // too. A failed assertion leaves only this helper, not the calling test.
    ASSERT_TRUE(::SetFileAttributesW(L"L:\\src\\T\\ro.txt", FILE_ATTRIBUTE_READONLY));
  }
  // One term for each file, 105010 in all; "read only" has 9 bytes.
  static constexpr std::uint64_t tree_bytes = 30000 + 9 + 50000 + 1 + 25000;
  // T itself is not included. A selection that lists T counts it as one item more.
  static constexpr std::uint64_t tree_items = 9;  // e, d1, a, ro; d2, e2, b, c; deep

  // Relative path -> content of every file below `relative`; folders as "<dir>".
  std::map<std::string, std::string> snapshot(const std::string& relative) const {
    std::map<std::string, std::string> result;
    // A missing folder gives the same empty result as an empty one.
    if (!exists(relative)) return result;
    for (const auto& e : std::filesystem::recursive_directory_iterator(host(relative))) {
      const std::string rel = std::filesystem::relative(e.path(), host(relative)).string();
      // The marker puts empty folders into the comparison as well, so a lost e or e2 is noticed.
      result[rel] = e.is_directory() ? "<dir>" : read(relative + "/" + rel);
    }
    return result;
  }

  // Copies and moves report each file as it starts (the first count is 0); deletions as they end.
  void expect_one_progress(std::uint64_t bytes, std::uint64_t items, std::uint64_t first_count = 0) {
    auto progress = controller->recorded("bytes");
    algorithm_test::expect_progress_reaches(progress, bytes);
    // Copies start with 0, while the deletion of a selection passes 1 because its first report
    // comes when an item is done.
    EXPECT_EQ(first_count, controller->recorded("count").front().done);
    // One step back would mean that a file or a folder level had started a count of its own.
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1].done, progress[i].done) << i;
    auto counts = controller->recorded("count");
    algorithm_test::expect_progress_reaches(counts, items);
    for (std::size_t i = 1; i < counts.size(); ++i) EXPECT_LE(counts[i - 1].done, counts[i].done) << i;
  }

  boost::shared_ptr<recording_controller> controller;
};

TEST_F(Trees, CopyingATreeCopiesEverythingWithOneProgress) {
  make_tree();
  const auto before = snapshot("src/T");
  auto result = vfs::copy_directory(dir(L"src\\T"), dir(L"dst"), controller);
  EXPECT_EQ(L"T", result->get_name().get());
  EXPECT_EQ(before, snapshot("dst/T"));
  EXPECT_EQ(before, snapshot("src/T"));
  expect_one_progress(tree_bytes, tree_items);
  // One completion notice per directory level, with the paths inside the tree.
  std::multiset<std::wstring> levels;
  // A notice with code 12 carries the source and target paths joined by a bar. The multiset keeps
  // duplicates, so a level reported twice would show.
  for (const auto& n : controller->recorded("notify"))
    if (n.code == 12) levels.insert(n.path);
  EXPECT_EQ((std::multiset<std::wstring>{L"T|T", L"T\\e|T\\e", L"T\\d1|T\\d1", L"T\\d1\\d2|T\\d1\\d2",
                                         L"T\\d1\\e2|T\\d1\\e2"}),
            levels);
}

TEST_F(Trees, MovingATreeLeavesNothingAtItsSource) {
  make_tree();
  const auto before = snapshot("src/T");
  vfs::move_directory(dir(L"src\\T"), dir(L"src"), dir(L"dst"), controller);
  EXPECT_EQ(before, snapshot("dst/T"));
  EXPECT_FALSE(exists("src/T"));
  // The same totals as for a copy: removing the sources adds neither bytes nor items.
  expect_one_progress(tree_bytes, tree_items);
  int removed_levels = 0;
  for (const auto& n : controller->recorded("notify")) removed_levels += n.code == 14;
  // One notice with code 14 for each of T, e, d1, d2 and e2.
  EXPECT_EQ(5, removed_levels);
}

TEST_F(Trees, ASkippedFileStaysAtItsSourceWithItsFolders) {
  make_tree();
  algorithm_test::file_lock held(L"L:\\src\\T\\d1\\d2\\deep.txt");
  ASSERT_TRUE(held.held());
  // Code 3 is the offer to skip. The retry before it has no answer set and counts as refused, so
  // the locked file is left out and the move goes on.
  controller->yesno_answer = [](const call& c) { return c.code == 3; };
  vfs::move_directory(dir(L"src\\T"), dir(L"src"), dir(L"dst"), controller);
  // Only the skipped file and the folders holding it stay.
  EXPECT_EQ((std::map<std::string, std::string>{{"d1", "<dir>"}, {"d1/d2", "<dir>"}, {"d1/d2/deep.txt", std::string(25000, 'd')}}),
            snapshot("src/T"));
  EXPECT_TRUE(exists("dst/T/d1/b.bin"));
  // The empty folder beside d2 has moved, so d1 stays only because of the skipped file.
  EXPECT_TRUE(exists("dst/T/d1/e2"));
  EXPECT_FALSE(exists("dst/T/d1/d2/deep.txt"));
  // The skipped file still counts as done with its 25000 bytes; otherwise the progress would stop
  // short of the totals.
  expect_one_progress(tree_bytes, tree_items);
}

TEST_F(Trees, AMoveThatFailsMidwayLosesNothing) {
  make_tree();
  const auto before = snapshot("src/T");
  algorithm_test::file_lock held(L"L:\\src\\T\\d1\\b.bin");
  ASSERT_TRUE(held.held());
  // No answer is set for the skip question either, so the failure ends the whole move.
  EXPECT_THROW(vfs::move_directory(dir(L"src\\T"), dir(L"src"), dir(L"dst"), controller), std::exception);
  held.release();
  // Every file is whole at one of its two places at least.
  for (const auto& [rel, content] : before) {
    if (content == "<dir>") continue;
    // The content is compared as well as the name, so a file that was cut short does not pass.
    const bool at_source = exists("src/T/" + rel) && read("src/T/" + rel) == content;
    const bool at_target = exists("dst/T/" + rel) && read("dst/T/" + rel) == content;
    // Both places at once are fine too: a file may be copied while its source is not deleted yet.
    EXPECT_TRUE(at_source || at_target) << rel;
  }
  EXPECT_TRUE(exists("src/T/d1/b.bin"));
  EXPECT_TRUE(exists("src/T/d1/d2/deep.txt"));  // never reached
}

// Locked files: one nobody may open is skipped by a copy or a move; one that may be read but not
// deleted is copied by a move and stays at its source too. Either way the folders holding it stay,
// the rest of the tree is done and the progress reaches the totals.
TEST_F(Trees, LockedFilesAreSkippedAndStayAtTheirSource) {
  struct row {
    const char* name;
    bool move;
    // With 0 the file cannot even be read; with FILE_SHARE_READ it can be copied but not deleted.
    DWORD share;
    bool copied;  // the locked file reached the target
  };
  const row rows[] = {{"copy, unreadable", false, 0, false},
                      {"move, unreadable", true, 0, false},
                      {"move, undeletable", true, FILE_SHARE_READ, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The rows leave different remains in both folders, so each one starts from nothing.
    std::filesystem::remove_all(host("src"));
    std::filesystem::remove_all(host("dst"));
    make_folder("dst");
    make_tree();
    const auto before = snapshot("src/T");
    controller = boost::make_shared<recording_controller>();
    controller->yesno_answer = [](const call& c) { return c.code == 3; };
    {
      // The inner scope frees the file before the snapshots below read it.
      algorithm_test::file_lock held(L"L:\\src\\T\\d1\\b.bin", r.share);
      ASSERT_TRUE(held.held());
      if (r.move)
        vfs::move_directory(dir(L"src\\T"), dir(L"src"), dir(L"dst"), controller);
      else
        vfs::copy_directory(dir(L"src\\T"), dir(L"dst"), controller);
    }
    auto expected_target = before;
    // Only the file is taken out of the expectation; its folder d1 is still created at the target.
    if (!r.copied) expected_target.erase("d1/b.bin");
    EXPECT_EQ(expected_target, snapshot("dst/T"));
    if (r.move) {
      // Holds for both moves. The undeletable file is then at its source and at its target.
      EXPECT_EQ((std::map<std::string, std::string>{{"d1", "<dir>"}, {"d1/b.bin", std::string(50000, 'b')}}),
                snapshot("src/T"));
    } else {
      EXPECT_EQ(before, snapshot("src/T"));
    }
    auto skips = controller->recorded("yesno");
    // One question for the one locked file: the folders that stay because of it are not asked
    // about.
    ASSERT_EQ(1u, skips.size());
    EXPECT_EQ(L"b.bin", skips[0].source);
    // The undeletable file was really transferred and the unreadable one was not, yet both rows
    // end at the same totals.
    expect_one_progress(tree_bytes, tree_items);
  }
}

TEST_F(Trees, RefusedOverwritesStayAtTheSource) {
  make_tree();
  // The target folder exists already, so the move has to merge into it.
  make_folder("dst/T");
  write("dst/T/a.txt", "keep me");
  controller->yesno_answer = [](const call& c) { return c.code == 3; };  // no to overwrite, yes to skip
  vfs::move_directory(dir(L"src\\T"), dir(L"src"), dir(L"dst"), controller);
  EXPECT_EQ("keep me", read("dst/T/a.txt"));
  EXPECT_EQ(std::string(30000, 'a'), read("src/T/a.txt"));
  // Everything else has moved, and T stays only to hold the refused file.
  EXPECT_EQ((std::map<std::string, std::string>{{"a.txt", std::string(30000, 'a')}}), snapshot("src/T"));
  auto questions = controller->recorded("yesno");
  ASSERT_EQ(2u, questions.size());
  // The overwrite question comes first. Its refusal turns into a failure of that file, which is
  // then offered for skipping with code 3.
  EXPECT_EQ(0, questions[0].code);
  EXPECT_EQ(3, questions[1].code);
}

TEST_F(Trees, AFileInTheWayOfATargetFolderIsOfferedAgain) {
  make_tree();
  write("dst/T", "a file named like the folder");
  // The answer clears the way before it agrees, so the repeated creation of the folder can
  // succeed. Code 12 is the same one the folder's completion notice carries.
  controller->retry_answer = [&](const call& c) {
    EXPECT_EQ(12, c.code);
    std::filesystem::remove(host("dst/T"));
    return true;
  };
  vfs::copy_directory(dir(L"src\\T"), dir(L"dst"), controller);
  EXPECT_EQ(snapshot("src/T"), snapshot("dst/T"));
  EXPECT_EQ(1u, controller->recorded("retry").size());
}

TEST_F(Trees, CancelStopsTheTreeAndLeavesNoPartialFile) {
  make_tree();
  // The figure runs over the whole tree, so 40000 of 105010 bytes falls midway, with some files
  // still to do.
  controller->on_bytes = [&](const call& c) {
    if (c.done >= 40000) controller->cancel = true;
  };
  EXPECT_THROW(vfs::move_directory(dir(L"src\\T"), dir(L"src"), dir(L"dst"), controller),
               vfs::algorithm_cancel_exception);
  for (const auto& [rel, content] : snapshot("dst/T")) {
    if (content == "<dir>") continue;
    EXPECT_EQ(read("dst/T/" + rel), content);
    EXPECT_FALSE(exists("src/T/" + rel)) << rel;  // a moved file is whole at its target only
  }
  // Not everything had been moved, so the source folder has to remain.
  EXPECT_TRUE(exists("src/T"));
}

TEST_F(Trees, DeletingAndTrashingTrees) {
  make_tree();
  vfs::delete_directory(boost::dynamic_pointer_cast<vfs::directory>(entry(L"src", L"T")), dir(L"src"), controller);
  EXPECT_FALSE(exists("src/T"));
  auto notices = controller->recorded("notify");
  // One notice for the whole tree, unlike a move, which reports each folder it removes.
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(14, notices[0].code);
  // Deleting a single tree reports no bytes; a selection does, for the files listed in it.
  EXPECT_TRUE(controller->recorded("bytes").empty());

  // Gone already: no failure, no notice.
  make_folder("src/G");
  // The item is fetched while the folder exists, so the deletion meets an object whose folder has
  // vanished in the meantime.
  auto gone = boost::dynamic_pointer_cast<vfs::directory>(entry(L"src", L"G"));
  std::filesystem::remove(host("src/G"));
  // A separate controller, because the first one already holds the notice of the deletion above.
  auto quiet = boost::make_shared<recording_controller>();
  vfs::delete_directory(gone, dir(L"src"), quiet);
  EXPECT_TRUE(quiet->recorded("notify").empty());

  make_tree();
  auto trash = boost::make_shared<recording_controller>();
  vfs::move_directory_to_trash(boost::dynamic_pointer_cast<vfs::directory>(entry(L"src", L"T")), dir(L"src"), trash);
  EXPECT_FALSE(exists("src/T"));
  ASSERT_EQ(1u, trash->recorded("notify").size());
  EXPECT_EQ(15, trash->recorded("notify")[0].code);
}

// A locked file stops the removal of its tree: the failure is offered (operation 14 or 15), and a
// retry once the file is free removes the tree; a refusal leaves the locked file in place.
TEST_F(Trees, ALockedFileInATreeBeingRemovedIsOfferedAgain) {
  for (bool to_trash : {false, true}) {
    for (bool retry : {true, false}) {
      SCOPED_TRACE(std::string(to_trash ? "trash" : "delete") + (retry ? ", retried" : ", refused"));
      // A refused run leaves part of the tree behind, so the next one starts from a new tree.
      std::filesystem::remove_all(host("src"));
      make_tree();
      controller = boost::make_shared<recording_controller>();
      auto held = std::make_shared<algorithm_test::file_lock>(L"L:\\src\\T\\d1\\b.bin");
      ASSERT_TRUE(held->held());
      // The lock is released whatever the answer is. A refusal must therefore end in the failure
      // although the file is free by then, and b.bin can be read afterwards.
      controller->retry_answer = [&](const call&) {
        held->release();
        return retry;
      };
      auto subject = boost::dynamic_pointer_cast<vfs::directory>(entry(L"src", L"T"));
      auto remove = [&] {
        if (to_trash)
          vfs::move_directory_to_trash(subject, dir(L"src"), controller);
        else
          vfs::delete_directory(subject, dir(L"src"), controller);
      };
      const int code = to_trash ? 15 : 14;
      if (retry) {
        remove();
        EXPECT_FALSE(exists("src/T"));
        ASSERT_EQ(1u, controller->recorded("notify").size());
        EXPECT_EQ(code, controller->recorded("notify")[0].code);
      } else {
        EXPECT_THROW(remove(), vfs::exception);
        // Only the locked file is checked, since other parts of the tree may be gone already when
        // the failure comes.
        EXPECT_EQ(std::string(50000, 'b'), read("src/T/d1/b.bin"));
        EXPECT_TRUE(controller->recorded("notify").empty());
      }
      auto retries = controller->recorded("retry");
      ASSERT_EQ(1u, retries.size());
      EXPECT_EQ(code, retries[0].code);
      // The question names the root of the tree and not the locked file: the removal is offered
      // again as one step.
      EXPECT_EQ(L"T", retries[0].source);
    }
  }
}

// ---- Item lists ----------------------------------------------------------------------------------

TEST_F(Trees, ASelectionCopiesFilesThenFoldersWithOneProgress) {
  make_tree();
  write("src/x.txt", std::string(1000, 'x'));
  write("src/y.txt", std::string(2000, 'y'));
  make_folder("src/F");
  write("src/F/z.txt", "z");
  vfs::item_list items{entry(L"src", L"x.txt"), entry(L"src", L"T"), entry(L"src", L"y.txt"), entry(L"src", L"F")};
  // With 0 the files run on four workers, so x.txt and y.txt may report in either order.
  vfs::copy_items(items, dir(L"dst"), controller, 0);
  EXPECT_EQ(snapshot("src/T"), snapshot("dst/T"));
  EXPECT_EQ(snapshot("src/F"), snapshot("dst/F"));
  EXPECT_EQ(std::string(2000, 'y'), read("dst/y.txt"));
  // The files x, y and z add 1000 + 2000 + 1 bytes. The four listed items count themselves and
  // z.txt adds one, which gives 9 + 4 + 1 = 14.
  expect_one_progress(tree_bytes + 3001, tree_items + 4 + 1);
  // Files first, then the folders in list order.
  std::vector<std::wstring> order;
  for (const auto& c : controller->recorded("set_items")) order.push_back(c.source);
  ASSERT_GE(order.size(), 4u);
  std::multiset<std::wstring> first_two(order.begin(), order.begin() + 2);
  EXPECT_EQ((std::multiset<std::wstring>{L"x.txt", L"y.txt"}), first_two);
  EXPECT_EQ(L"T", order[2]);
  // When z.txt is reported for itself it comes last, and its folder F stands just before it.
  EXPECT_EQ(L"F", order.back() == L"z.txt" ? order[order.size() - 2] : order.back());
}

TEST_F(Trees, ASelectionMovesAndASkippedFolderStays) {
  make_tree();
  write("src/x.txt", "x");
  make_folder("src/F");
  write("src/F/z.txt", "z");
  write("dst/T", "in the way");  // T cannot be created: retry no, skip yes
  controller->yesno_answer = [](const call& c) { return c.code == 3; };
  vfs::item_list items{entry(L"src", L"T"), entry(L"src", L"x.txt"), entry(L"src", L"F")};
  const auto tree_before = snapshot("src/T");
  vfs::move_items(items, dir(L"src"), dir(L"dst"), controller, 2);
  EXPECT_EQ(tree_before, snapshot("src/T"));
  EXPECT_FALSE(exists("src/x.txt"));
  EXPECT_FALSE(exists("src/F"));
  EXPECT_EQ("z", read("dst/F/z.txt"));
  EXPECT_EQ("in the way", read("dst/T"));
  // The skipped tree counts as done with everything in it: 105010 + 2 bytes, and 9 inside T, 3
  // listed items and z.txt, 13 in all.
  expect_one_progress(tree_bytes + 2, tree_items + 3 + 1);
}

TEST_F(Trees, AFileFailureNotSkippedLeavesTheFoldersUntouched) {
  make_tree();
  write("src/x.txt", "x");
  algorithm_test::file_lock held(L"L:\\src\\x.txt");
  ASSERT_TRUE(held.held());
  // The folder stands first in the list, yet the files are handled before it, so their failure has
  // to come before T is touched.
  vfs::item_list items{entry(L"src", L"T"), entry(L"src", L"x.txt")};
  EXPECT_THROW(vfs::move_items(items, dir(L"src"), dir(L"dst"), controller, 0), std::exception);
  EXPECT_FALSE(exists("dst/T"));
  EXPECT_TRUE(exists("src/T/d1/b.bin"));
}

TEST_F(Trees, ASelectionIsDeletedOrTrashed) {
  for (bool to_trash : {false, true}) {
    SCOPED_TRACE(to_trash ? "trash" : "delete");
    make_tree();
    // Sizes from 100 to 1000 bytes, 5500 together.
    for (int i = 0; i < 10; ++i) write("src/f" + std::to_string(i), std::string(100 * (i + 1), 'f'));
    vfs::item_list items{entry(L"src", L"T")};
    for (int i = 0; i < 10; ++i) items.push_back(entry(L"src", L"f" + std::to_wstring(i)));
    controller = boost::make_shared<recording_controller>();
    if (to_trash)
      vfs::move_items_to_trash(items, dir(L"src"), controller);
    else
      vfs::delete_items(items, dir(L"src"), controller);
    EXPECT_TRUE(std::filesystem::is_empty(host("src")));
    // The tree counts as one item without bytes: ten files and T make 11, and only the listed
    // files make up the 5500.
    expect_one_progress(5500, 11, 1);
    int notices = 0;
    // Files report 2 when deleted and 3 when trashed; folders report 14 and 15.
    for (const auto& n : controller->recorded("notify")) notices += n.code == (to_trash ? 3 : 2) || n.code == (to_trash ? 15 : 14);
    EXPECT_EQ(11, notices);
  }
}

// Holds every file job of a selection at its start until the test opens the gate, and keeps the
// most jobs ever seen between their start and their completion notice.
class gated_controller : public recording_controller {
 public:
  // Copies announce a file here, deletions and trashing through set_item; both pass the gate
  // before the call is recorded.
  void set_items(boost::shared_ptr<vfs::item> source, boost::shared_ptr<vfs::item> target,
                 const win::path& source_path, const win::path& target_path) override {
    enter();
    recording_controller::set_items(source, target, source_path, target_path);
  }
  void set_item(boost::shared_ptr<vfs::item> subject, const win::path& path) override {
    enter();
    recording_controller::set_item(subject, path);
  }
  // The notice is recorded first and the job counted out afterwards, so a job stays in the count
  // until its notice is complete.
  void notify(bool flag, int operation, boost::shared_ptr<vfs::item> source, boost::shared_ptr<vfs::item> target,
              const win::path& source_path, const win::path& target_path) override {
    recording_controller::notify(flag, operation, source, target, source_path, target_path);
    leave();
  }
  void notify(bool flag, int operation, boost::shared_ptr<vfs::item> subject, const win::path& path) override {
    recording_controller::notify(flag, operation, subject, path);
    leave();
  }

  // Waits (bounded) until `count` jobs wait at the gate; answers how many had started by then.
  int await_started(int count) {
    std::unique_lock<std::mutex> guard(lock_);
    // When the time runs out the current figure is returned all the same, so the caller's
    // comparison fails with a number that tells how many came.
    changed_.wait_for(guard, std::chrono::seconds(30), [&] { return started_ >= count; });
    return started_;
  }
  // The gate stays open, so later jobs pass without stopping.
  void open() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    changed_.notify_all();
  }
  int most() {
    std::lock_guard<std::mutex> guard(lock_);
    return most_;
  }

 private:
  // A job is counted before it waits, which makes the jobs held at the gate part of the maximum.
  void enter() {
    std::unique_lock<std::mutex> guard(lock_);
    ++started_;
    most_ = std::max(most_, ++running_);
    changed_.notify_all();
    changed_.wait(guard, [&] { return open_; });
  }
  // Each notice must follow one call of enter, or the count would drop below the jobs really
  // running. Nobody waits for this figure, so nobody is woken.
  void leave() {
    std::lock_guard<std::mutex> guard(lock_);
    --running_;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
  // Only ever rises, while running_ below falls again with each notice.
  int started_ = 0;
  int running_ = 0;
  int most_ = 0;
};

// A selection's files run on as many workers as the caller asked for (4 when not positive), and a
// deletion always on 4.
TEST_F(Trees, ASelectionsFilesRunOnTheWorkersAskedFor) {
  enum class kind { copy, remove, trash };
  struct row {
    const char* name;
    kind operation;
    // Passed to the copy only; deleting and trashing take no such argument.
    int threads;
    int expected;
  };
  const row rows[] = {{"copy, 2 threads", kind::copy, 2, 2},
                      {"copy, default", kind::copy, 0, 4},
                      {"delete", kind::remove, 0, 4},
                      {"trash", kind::trash, 0, 4}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(host("src"));
    std::filesystem::remove_all(host("dst"));
    make_folder("src");
    make_folder("dst");
    vfs::item_list items;
    // Ten files are more than the four workers of the largest row, so there are jobs left that
    // could start too early.
    for (int i = 0; i < 10; ++i) {
      write("src/f" + std::to_string(i), std::string(10 + i, 'f'));
      items.push_back(entry(L"src", L"f" + std::to_wstring(i)));
    }
    auto gated = boost::make_shared<gated_controller>();
    // The operation blocks until the gate opens, so it runs on a thread of its own while the test
    // watches the gate.
    auto run = std::async(std::launch::async, [&] {
      if (r.operation == kind::copy)
        vfs::copy_items(items, dir(L"dst"), gated, r.threads);
      else if (r.operation == kind::remove)
        vfs::delete_items(items, dir(L"src"), gated);
      else
        vfs::move_items_to_trash(items, dir(L"src"), gated);
    });
    // All workers busy at the gate, and no job beyond them started.
    EXPECT_EQ(r.expected, gated->await_started(r.expected));
    // Must come before get, which waits for jobs that are still held.
    gated->open();
    // Also throws here whatever the operation threw, so a failure on the other thread is not lost.
    run.get();
    // Looked at again after all ten jobs have passed, which would reveal a worker that arrived
    // after the first check.
    EXPECT_EQ(r.expected, gated->most());
    if (r.operation == kind::copy)
      EXPECT_EQ(10u, static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(host("dst")), {})));
    else
      EXPECT_TRUE(std::filesystem::is_empty(host("src")));
  }
}

TEST_F(Trees, AnEmptySelectionDoesNothing) {
  vfs::copy_items(vfs::item_list(), dir(L"dst"), controller, 0);
  vfs::delete_items(vfs::item_list(), dir(L"dst"), controller);
  // Not even a report of 0 out of 0 is sent for an empty list.
  EXPECT_TRUE(controller->recorded("bytes").empty());
  EXPECT_TRUE(controller->recorded("count").empty());
}

}  // namespace
