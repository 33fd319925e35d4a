// Item tasks against two local drives: what each action does to the files and the stored state,
// the status rule, the speed figures under a clock held by hand, and the caching policy.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/tick_count.h"
#include "syncmanager/db/sync_exceptions.h"
#include "syncmanager/engine/sync_context.h"
#include "syncmanager/engine/task_queue.h"
#include "syncmanager/engine/tests/run_test_support.h"

namespace {

using namespace run_test;
using sync::binding;

// Two file times in whole seconds, 100000000 apart, so a copy_newer case always has a clear
// winner. The stored state is compared with the same numbers written as decimal text.
constexpr std::int64_t early = 1600000000;
constexpr std::int64_t later = 1700000000;

class task_test : public run_fixture {};

// A folder of the provider's trash kind.
class trash_double : public folder_double {
 public:
  // The kind alone marks a folder as trash: the test further down passes one such object under the
  // name Trash and again as the destination for a folder called Bin, and both are left alone.
  int get_directory_type() override { return vfs::directory::directory_trash; }
};

// Calls run() on the task itself with no queue in between, so an exception reaches the test
// directly. Each case is checked on four points: status, reported operation, what is left on both
// drives, and the stored row for the pair.
TEST_F(task_test, each_action_changes_the_drives_and_records_the_pair) {
  // Filled by position in the table below, so a new member or a changed order must be carried
  // through every row. The two states and the action become the one rule set for the case; the
  // rest is expectation.
  struct action_case {
    const char* what;
    const wchar_t* name;
    int type;
    std::function<void()> setup;  // files below "left" and "right"
    int src_state, dst_state, action;
    int operation;
    bool left_after, right_after;
    std::string right_content;  // expected content at R after, when present
    std::vector<std::string> state;  // src_date, src_size, dst_date ("*": any non-zero), dst_size
  };
  // A side the task did not write keeps its own time, so its date is known exactly; a side it
  // wrote gets "*". Copying c.txt with "hello" gives {t0, 5, *, 5}. A folder is stored as date 1
  // and size 0, and a side recorded as absent as 0 and 0. The moved folder is the odd one: its
  // source is still on the drive, yet its row says 0 and 0.
  const std::string t0 = std::to_string(early), t1 = std::to_string(later);
  // The setups capture by reference and write through the fixture, so they may run only inside
  // this test body. Each case uses a file name of its own, which keeps its stored row apart from
  // those of the other cases.
  const std::vector<action_case> cases = {
      {"copy to destination", L"c.txt", binding::backup, [&] { write_at("left/c.txt", "hello", early); },
       sync::created, sync::absent, sync::copy_to_destination, sync::copy_file_to_destination, true, true, "hello",
       {t0, "5", "*", "5"}},
      {"Move copies by moving", L"m.txt", binding::move, [&] { write_at("left/m.txt", "moved", early); },
       sync::created, sync::absent, sync::copy_to_destination, sync::copy_file_to_destination, false, true, "moved",
       {"0", "0", "*", "5"}},
      {"Media Backup drops the source on none", L"p.jpg", binding::media_backup, [&] { write_at("left/p.jpg", "jpg", early); },
       sync::created, sync::absent, sync::none, sync::compare, false, false, "", {"0", "0", "0", "0"}},
      {"Move drops the source on none", L"d.txt", binding::move,
       [&] { write_at("left/d.txt", "same", early); write_at("right/d.txt", "same", early); },
       sync::created, sync::created, sync::none, sync::compare, false, true, "same", {"0", "0", t0, "4"}},
      {"Backup keeps both on none", L"k.txt", binding::backup,
       [&] { write_at("left/k.txt", "same", early); write_at("right/k.txt", "same", early); },
       sync::created, sync::created, sync::none, sync::compare, true, true, "same", {t0, "4", t0, "4"}},
      {"copy to source", L"b.txt", binding::backup, [&] { write_at("right/b.txt", "back", later); },
       sync::absent, sync::created, sync::copy_to_source, sync::copy_file_to_source, true, true, "back",
       {"*", "4", t1, "4"}},
      {"newer source wins", L"n.txt", binding::synchronization,
       [&] { write_at("left/n.txt", "new", later); write_at("right/n.txt", "old", early); },
       sync::created, sync::created, sync::copy_newer, sync::copy_file_to_destination, true, true, "new",
       {t1, "3", "*", "3"}},
      {"newer destination wins", L"o.txt", binding::synchronization,
       [&] { write_at("left/o.txt", "old", early); write_at("right/o.txt", "new", later); },
       sync::created, sync::created, sync::copy_newer, sync::copy_file_to_source, true, true, "new",
       {"*", "3", t1, "3"}},
      {"delete file at destination", L"x.txt", binding::backup,
       [&] { write_at("left/x.txt", "x", early); write_at("right/x.txt", "x", later); },
       sync::created, sync::created, sync::delete_destination, sync::delete_file_at_destination, true, false, "",
       {t0, "1", "0", "0"}},
      {"delete folder at destination", L"xf", binding::backup,
       [&] { make_folder("left/xf"); make_folder("right/xf/inner"); write("right/xf/inner/a.txt"); },
       sync::created, sync::created, sync::delete_destination, sync::delete_folder_at_destination, true, false, "",
       {"1", "0", "0", "0"}},
      {"delete file at source", L"y.txt", binding::synchronization,
       [&] { write_at("left/y.txt", "y", early); write_at("right/y.txt", "y", later); },
       sync::created, sync::created, sync::delete_source, sync::delete_file_at_source, false, true, "y",
       {"0", "0", t1, "1"}},
      {"delete folder at source", L"yf", binding::synchronization, [&] { make_folder("left/yf"); make_folder("right/yf"); },
       sync::created, sync::created, sync::delete_source, sync::delete_folder_at_source, false, true, "",
       {"0", "0", "1", "0"}},
      {"create folder at destination", L"f", binding::backup, [&] { make_folder("left/f"); },
       sync::created, sync::absent, sync::copy_to_destination, sync::create_folder_at_destination, true, true, "",
       {"1", "0", "1", "0"}},
      {"move file", L"mv.txt", binding::backup, [&] { write_at("left/mv.txt", "mv", early); },
       sync::created, sync::absent, sync::move_to_destination, sync::move_file_to_destination, false, true, "mv",
       {"0", "0", "*", "2"}},
      {"move folder creates it and leaves the source", L"mf", binding::backup, [&] { make_folder("left/mf"); },
       sync::created, sync::absent, sync::move_to_destination, sync::move_folder_to_destination, true, true, "",
       {"0", "0", "1", "0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.setup();
    auto owner = task_of(c.type);
    // The rule must be in place before run(), which picks its action by the states it finds for
    // the two sides. Where both sides exist the pair is created and created, even when the files
    // are identical, as with k.txt.
    owner->get_rules()->set_action(c.src_state, c.dst_state, c.action);
    const std::wstring name = c.name;
    // The variable hides the fixture's helper of the same name from its own initializer onwards,
    // so the call needs this-> to compile.
    auto item_task = this->item_task(owner, name);
    // A throw here leaves the whole test, not just the case: the clean-up at the end of the loop
    // is skipped and the remaining cases do not run.
    ASSERT_NO_THROW(item_task->run());
    EXPECT_EQ(item_task->get_status(), sync::succeeded);
    EXPECT_EQ(item_task->get_operation(), c.operation);
    const std::string n = utils::wstring_to_utf8(name);
    EXPECT_EQ(exists("left/" + n), c.left_after);
    EXPECT_EQ(exists("right/" + n), c.right_after);
    // An empty text means there is no content to compare, either because the item is gone from R
    // or because it is a folder.
    if (!c.right_content.empty()) {
      EXPECT_EQ(read("right/" + n), c.right_content);
    }
    // With a file left on both sides the two must hold the same text. For o.txt the newer
    // destination wins, so the left file, written as "old", has to read "new" afterwards.
    if (c.left_after && c.right_after && !c.right_content.empty()) {
      EXPECT_EQ(read("left/" + n), c.right_content);
    }
    const auto state = state_of(n);
    // Has to stop the test on a missing row, because the loop below indexes four columns without a
    // further check.
    ASSERT_EQ(state.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      // The time of a freshly written side depends on the run, so the test asks only that one was
      // recorded; 0 would mean the side was stored as absent.
      if (c.state[i] == "*") {
        EXPECT_NE(state[i], "0") << i;
      } else {
        EXPECT_EQ(state[i], c.state[i]) << i;
      }
    }
    // Every finished case leaves the drives without the item, so the next case finds only its own.
    std::filesystem::remove_all(host("left/" + n));
    std::filesystem::remove_all(host("right/" + n));
  }
}

TEST_F(task_test, a_copied_file_reports_its_bytes_and_the_time_it_took) {
  write_at("left/big.bin", std::string(300000, 'q'), early);
  auto owner = task_of(binding::backup);
  auto item_task = this->item_task(owner, L"big.bin");
  item_task->run();
  EXPECT_EQ(item_task->get_total_bytes(), 300000);
  EXPECT_EQ(item_task->get_done_bytes(), 300000);
  // Percentage of the bytes done: 300000 * 100 / 300000 = 100. It matches the byte counters
  // because both must have received the final report of the copy.
  EXPECT_EQ(item_task->get_progress(0), 100);
  // Zero is accepted, since a copy this small may finish within one tick of the clock.
  EXPECT_GE(item_task->get_time_spent(), 0);
  EXPECT_EQ(read("right/big.bin"), std::string(300000, 'q'));
  // Running, then succeeded; the copy's file phases may come between.
  const auto statuses = feedback->statuses_of(item_task);
  // front() and back() on an empty vector are undefined, so an empty record must end the test
  // here.
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), sync::running);
  EXPECT_EQ(statuses.back(), sync::succeeded);
}

TEST_F(task_test, a_trash_folder_on_either_side_is_left_alone) {
  auto owner = task_of(binding::backup);
  // Whatever the rules say, the trash is neither copied nor deleted.
  owner->get_rules()->set_action(sync::created, sync::absent, sync::copy_to_destination);
  // Serves the second half, where both sides exist: followed to the letter, this rule would delete
  // the destination. The rule above it serves the first half, where the destination is missing and
  // would be created.
  owner->get_rules()->set_action(sync::created, sync::created, sync::delete_destination);
  auto trash = boost::make_shared<trash_double>();
  trash->name = L"Trash";
  // The source item is the double itself, so no folder called Trash has to exist on L. The
  // arguments after the path are the source item, the destination item, and then the two folders
  // that hold them.
  auto as_source = boost::make_shared<sync::task_impl>(owner, nullptr, win::path(L"Trash"), trash, nullptr, left(), right());
  as_source->run();
  EXPECT_EQ(as_source->get_status(), sync::succeeded);
  EXPECT_EQ(as_source->get_operation(), sync::compare);
  EXPECT_FALSE(exists("right/Trash"));
  // The source is still recorded, as a folder with date 1, while the destination stays absent:
  // skipping the trash is a normal, successful end of the task and not an error.
  EXPECT_EQ(state_of("Trash"), (std::vector<std::string>{"1", "0", "0", "0"}));

  make_folder("left/Bin");
  auto as_destination =
      boost::make_shared<sync::task_impl>(owner, nullptr, win::path(L"Bin"), item_in(left(), L"Bin"), trash, left(), right());
  as_destination->run();
  EXPECT_EQ(as_destination->get_status(), sync::succeeded);
  EXPECT_EQ(as_destination->get_operation(), sync::compare);
  EXPECT_TRUE(exists("left/Bin"));
}

TEST_F(task_test, a_file_against_a_folder_fails_and_changes_nothing) {
  write_at("left/same", "file", early);
  make_folder("right/same");
  auto owner = task_of(binding::synchronization);
  auto item_task = this->item_task(owner, L"same");
  // The task marks itself failed with a text and then lets the exception out, so a caller sees
  // both. The checks that follow show that neither drive was touched and that no row was stored
  // for the pair.
  EXPECT_THROW(item_task->run(), sync::uncomparable_items_exception);
  EXPECT_EQ(item_task->get_status(), sync::failed);
  EXPECT_EQ(item_task->get_status_text(), "Can not compare filesystem objects of different types (file and folder)");
  EXPECT_EQ(read("left/same"), "file");
  EXPECT_TRUE(std::filesystem::is_directory(host("right/same")));
  EXPECT_TRUE(state_of("same").empty());
}

// The protection applies when the task's path is exactly the binding's item_name, here Root. It is
// tried for both directions of deletion, and each time the task must fail with both folders still
// standing.
TEST_F(task_test, the_tasks_own_root_is_never_deleted) {
  const char* root_text = "The root folder of this sync task is not found. The task can not be continued.";
  for (int action : {sync::delete_destination, sync::delete_source}) {
    SCOPED_TRACE(action);
    make_folder("left/Root");
    make_folder("right/Root");
    auto owner = task_of(binding::synchronization, "item_name = 'Root'");
    owner->get_rules()->set_action(sync::created, sync::created, action);
    auto item_task = this->item_task(owner, L"Root");
    EXPECT_THROW(item_task->run(), sync::sync_exception);
    EXPECT_EQ(item_task->get_status(), sync::failed);
    EXPECT_EQ(item_task->get_status_text(), root_text);
    EXPECT_TRUE(exists("left/Root"));
    EXPECT_TRUE(exists("right/Root"));
  }
  // Deeper down the same name is an ordinary folder.
  make_folder("left/Root/Root");
  make_folder("right/Root/Root");
  auto owner = task_of(binding::synchronization, "item_name = 'Root'");
  owner->get_rules()->set_action(sync::created, sync::created, sync::delete_destination);
  // Put together by hand because the parents are L:\Root and R:\Root and not the drives
  // themselves. The path Root\Root ends in the protected name but is one level deeper, so the
  // deletion goes through.
  auto inner = boost::make_shared<sync::task_impl>(
      owner, nullptr, win::path(L"Root\\Root"), item_in(local_folder(L"L:\\Root"), L"Root"),
      item_in(local_folder(L"R:\\Root"), L"Root"), local_folder(L"L:\\Root"), local_folder(L"R:\\Root"));
  inner->run();
  EXPECT_EQ(inner->get_operation(), sync::delete_folder_at_destination);
  EXPECT_FALSE(exists("right/Root/Root"));
}

TEST_F(task_test, copying_a_folder_that_exists_takes_the_existing_one_and_a_file_there_fails) {
  make_folder("left/there");
  make_folder("right/there");
  auto owner = task_of(binding::backup);
  write("right/there/keep.txt", "kept");
  // The destination item is passed as null although right/there exists, so the task sets out to
  // create a folder and meets one it was not told about. That must count as success and keep what
  // is inside, here keep.txt.
  auto onto_folder = boost::make_shared<sync::task_impl>(owner, nullptr, win::path(L"there"), item_in(left(), L"there"),
                                                         nullptr, left(), right());
  // execute() is given the action directly, so this test needs no rule for the pair.
  onto_folder->execute(sync::copy_to_destination);
  EXPECT_EQ(onto_folder->get_status(), sync::succeeded);
  EXPECT_EQ(read("right/there/keep.txt"), "kept");

  make_folder("left/blocked");
  write("right/blocked", "a file");
  auto onto_file = boost::make_shared<sync::task_impl>(owner, nullptr, win::path(L"blocked"), item_in(left(), L"blocked"),
                                                       nullptr, left(), right());
  // A file under the wanted name cannot stand in for the folder. The task ends as failed, the
  // exception passes through, and the file keeps its text.
  EXPECT_THROW(onto_file->execute(sync::copy_to_destination), vfs::item_already_exists_exception);
  EXPECT_EQ(onto_file->get_status(), sync::failed);
  EXPECT_EQ(read("right/blocked"), "a file");
}

TEST_F(task_test, warnings_end_at_four_without_a_time) {
  // Neither action copies or deletes anything, so the same file on L serves both rounds and R
  // stays empty. The operation remains compare, and the time spent stays 0 although the task has
  // ended.
  for (int action : {sync::warn_destination_pending, sync::warn_source_pending}) {
    write_at("left/w.txt", "w", early);
    auto owner = task_of(binding::backup);
    owner->get_rules()->set_action(sync::created, sync::absent, action);
    auto item_task = this->item_task(owner, L"w.txt");
    item_task->run();
    EXPECT_EQ(item_task->get_status(), sync::finished_with_warning);
    EXPECT_EQ(item_task->get_operation(), sync::compare);
    EXPECT_EQ(item_task->get_time_spent(), 0);
    EXPECT_FALSE(exists("right/w.txt"));
  }
}

TEST_F(task_test, the_status_rule) {
  struct status_case {
    int from, to, after;
  };
  // A standing cancel request holds against running, caching, a warning and a second request, but
  // gives way to cancelled, failed, succeeded and hashing. In the other direction cancelled,
  // failed and succeeded refuse a late request, while finished_with_warning accepts it. Failed may
  // go back to running.
  const status_case cases[] = {
      {sync::cancel_requested, sync::running, sync::cancel_requested},
      {sync::cancel_requested, sync::caching, sync::cancel_requested},
      {sync::cancel_requested, sync::finished_with_warning, sync::cancel_requested},
      {sync::cancel_requested, sync::cancel_requested, sync::cancel_requested},
      {sync::cancel_requested, sync::cancelled, sync::cancelled},
      {sync::cancel_requested, sync::failed, sync::failed},
      {sync::cancel_requested, sync::succeeded, sync::succeeded},
      {sync::cancel_requested, sync::hashing, sync::hashing},
      {sync::cancelled, sync::cancel_requested, sync::cancelled},
      {sync::failed, sync::cancel_requested, sync::failed},
      {sync::succeeded, sync::cancel_requested, sync::succeeded},
      {sync::finished_with_warning, sync::cancel_requested, sync::cancel_requested},
      {sync::running, sync::cancel_requested, sync::cancel_requested},
      {sync::caching, sync::cancel_requested, sync::cancel_requested},
      {sync::queued, sync::cancel_requested, sync::cancel_requested},
      {sync::failed, sync::running, sync::running},
  };
  auto owner = task_of(binding::backup);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    // A new task for each case, since the status left by the case before would itself decide which
    // changes are accepted.
    auto item_task = boost::make_shared<sync::task_impl>(owner, nullptr, win::path(L"a"), nullptr, nullptr, left(), right());
    item_task->set_status(c.from, "before");
    // Counted after the starting status is set, so that the event of the first set_status does not
    // enter the comparison.
    const int events = feedback->count(sync::event_task_changed, item_task);
    item_task->set_status(c.to, "after");
    EXPECT_EQ(item_task->get_status(), c.after);
    // Comparing the statuses is not enough when a request meets a request: the status is the same
    // whether or not the change was taken. That case is counted as refused, so the text must stay
    // "before" and no event may be sent.
    const bool accepted = c.after == c.to && !(c.from == sync::cancel_requested && c.to == sync::cancel_requested);
    // A refused change keeps the text and sends nothing.
    EXPECT_EQ(item_task->get_status_text(), accepted ? "after" : "before");
    EXPECT_EQ(feedback->count(sync::event_task_changed, item_task), events + (accepted ? 1 : 0));
  }
}

TEST_F(task_test, a_cancelled_queued_task_ends_by_its_type) {
  // Synchronization looks its items up again and meets the cancel there: 7 first, then 6.
  write_at("left/s.txt", "s", early);
  auto two_way = task_of(binding::synchronization);
  auto context = boost::make_shared<sync::sync_context>(two_way);
  auto looked_up = item_task(two_way, L"s.txt");
  // Cancelled before the queue sees it, so the request already stands when an executor starts the
  // task, and by the status rule running cannot replace it.
  looked_up->cancel();
  context->queue->add_task(looked_up);
  context->queue->wait();
  EXPECT_EQ(looked_up->get_status(), sync::cancelled);
  const auto statuses = feedback->statuses_of(looked_up);
  // Makes sure that end() - 3 below stays inside the vector. Only the last three statuses are
  // compared, so earlier ones do not matter.
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(std::vector<int>(statuses.end() - 3, statuses.end()),
            (std::vector<int>{sync::cancel_requested, sync::failed, sync::cancelled}));
  EXPECT_FALSE(exists("right/s.txt"));

  // Another type with nothing to do meets no cancellation point and succeeds.
  auto backup = task_of(binding::backup);
  backup->get_rules()->set_action(sync::created, sync::absent, sync::none);
  auto context2 = boost::make_shared<sync::sync_context>(backup);
  auto nothing = item_task(backup, L"s.txt");
  nothing->cancel();
  context2->queue->add_task(nothing);
  context2->queue->wait();
  // The request does not stop a task that gets to its end: succeeded is one of the statuses that
  // may replace cancel_requested.
  EXPECT_EQ(nothing->get_status(), sync::succeeded);
  EXPECT_EQ(nothing->get_operation(), sync::compare);
}

TEST_F(task_test, a_restore_reports_the_mirrored_operation) {
  auto owner = task_of(binding::backup, "type = 7");
  // The settings text is meant to override the backup type passed beside it. Without this check a
  // setting that had no effect would show up only as puzzling failures in the table below.
  ASSERT_EQ(owner->get_type(), binding::restore);
  // Source and destination change places in pairs: a stored 2 is reported as 3 and a stored 3 as
  // 2, and so on up to 10 and 11. The values 0, 1, 12 and 13 are reported as they are.
  const std::pair<int, int> mirrored[] = {{0, 0}, {1, 1}, {2, 3}, {3, 2}, {4, 5}, {5, 4}, {6, 7},
                                          {7, 6}, {8, 9}, {9, 8}, {10, 11}, {11, 10}, {12, 12}, {13, 13}};
  auto item_task = boost::make_shared<sync::task_impl>(owner, nullptr, win::path(L"a"), nullptr, nullptr, left(), right());
  for (const auto& [stored, reported] : mirrored) {
    item_task->set_operation(stored);
    EXPECT_EQ(item_task->get_operation(), reported) << stored;
  }
}

TEST_F(task_test, speeds_change_once_a_second_or_at_completion) {
  // One call of set_progress_bytes at a given tick in milliseconds, followed by the two speeds in
  // bytes per second expected right after it. The reports of a sequence build on each other and
  // cannot be reordered.
  struct report {
    std::uint64_t tick, done, total;
    bool reset;
    std::int64_t current, average;
  };
  // The average is all bytes over the time since the first report: 750 in 1500 ms is 500, and 1000
  // in 1700 ms is 588 after cutting the fraction. A repeated completion leaves it at 2000. The
  // current speed at completion is halfway between the latest stretch and the speed before: 250
  // bytes in 200 ms is 1250, and with 500 before it that makes 875.
  const std::vector<std::vector<report>> sequences = {
      // Completion within the first second updates; a repeated completion takes a quarter.
      {{10000, 0, 1000, false, 0, 0}, {10500, 1000, 1000, false, 1000, 2000}, {10600, 1000, 1000, false, 250, 2000}},
      // A report within the second changes nothing; later ones average with the speed before.
      {{10000, 0, 1000, false, 0, 0},
       {10500, 500, 1000, false, 0, 0},
       {11500, 750, 1000, false, 500, 500},
       {11700, 1000, 1000, false, 875, 588}},
      // A reset report keeps the average and clears the current speed.
      {{10000, 0, 1000, false, 0, 0}, {11200, 600, 1000, true, 0, 500}},
  };
  auto owner = task_of(binding::backup);
  win::manual_tick_clock clock(1);
  for (std::size_t s = 0; s < sequences.size(); ++s) {
    // Each sequence sets the clock back to 10000, so it needs a task that has no earlier reports
    // to measure against.
    auto item_task = boost::make_shared<sync::task_impl>(owner, nullptr, win::path(L"a"), nullptr, nullptr, left(), right());
    for (const auto& r : sequences[s]) {
      SCOPED_TRACE("sequence " + std::to_string(s) + " at " + std::to_string(r.tick));
      clock.set(r.tick);
      item_task->set_progress_bytes(r.done, r.total, r.reset);
      EXPECT_EQ(item_task->get_speed(false), r.current);
      EXPECT_EQ(item_task->get_speed(true), r.average);
      EXPECT_EQ(item_task->get_done_bytes(), static_cast<std::int64_t>(r.done));
      // Whole percent with the fraction cut: 750 of 1000 gives 75. No report in the table may have
      // a total of 0, which would divide by zero here.
      EXPECT_EQ(item_task->get_progress(0), static_cast<int>(r.done * 100 / r.total));
    }
  }
}

TEST_F(task_test, the_caching_policy_follows_the_task_limit_or_the_host) {
  constexpr std::int64_t most = INT64_MAX;
  struct policy_case {
    std::string settings;
    std::int64_t size;
    int answer;
  };
  // The size must lie strictly below the limit to get 1: with 1000, size 999 gives 1 but 1000
  // gives 2, and with a limit of 0 even an empty file gives 2. A limit of -1 or of the largest
  // value means no limit, which is why the largest size still gets 1 although it is not below it.
  const policy_case cases[] = {
      {"enable_upload_cache_max = 1, upload_cache_max = 1000", 1000, 2},
      {"enable_upload_cache_max = 1, upload_cache_max = 1000", 999, 1},
      {"enable_upload_cache_max = 1, upload_cache_max = 1000", 1001, 2},
      {"enable_upload_cache_max = 1, upload_cache_max = -1", most, 1},
      {"enable_upload_cache_max = 1, upload_cache_max = " + std::to_string(most), most, 1},
      {"enable_upload_cache_max = 1, upload_cache_max = 0", 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings + " size " + std::to_string(c.size));
    auto owner = task_of(binding::backup, c.settings);
    sync::task_impl item_task(owner, nullptr, win::path(L"a"), nullptr, nullptr, left(), right());
    // Flags of 0 name no read, so the exception for reading between two local folders does not
    // apply, although both sides here are local.
    EXPECT_EQ(item_task.get_transaction_policy(c.size, 0), c.answer);
  }
  // The task's own limit settled all the cases above without a question to the host.
  EXPECT_TRUE(feedback->handler->sizes_asked.empty());
  // Without a limit of its own the task asks the host.
  auto owner = task_of(binding::backup, "enable_upload_cache_max = 0, upload_cache_max = 10");
  sync::task_impl item_task(owner, nullptr, win::path(L"a"), nullptr, nullptr, left(), right());
  // The configured limit of 10 is switched off: size 5000 is far above it and still gets 1 when
  // the host says so. The host's answer is passed on unchanged, and the host is asked again on
  // each call.
  for (int answer : {1, 2}) {
    feedback->handler->upload_cache_answer = answer;
    EXPECT_EQ(item_task.get_transaction_policy(5000, 0), answer);
  }
  EXPECT_EQ(feedback->handler->sizes_asked, (std::vector<std::uint64_t>{5000, 5000}));
  sync::task_impl without_binding(nullptr, nullptr, win::path(L"a"), nullptr, nullptr, left(), right());
  // With no binding there are no settings to go by, and the answer is 0.
  EXPECT_EQ(without_binding.get_transaction_policy(1, 0), 0);

  // A source only read between two local folders is left to the file layer, which reads it in
  // place; with a side that is not local, and for any open that writes, the cache rules stand.
  auto cloud_side = boost::make_shared<folder_double>();
  const unsigned read_only = utils::filesystem::file_read;
  const unsigned writing = utils::filesystem::file_write | utils::filesystem::file_truncate;
  struct side_case {
    const char* what;
    folder_ptr src, dst;
    unsigned flags;
    int answer;
  };
  // Size 10 is below the limit of 1000, so the cache rules by themselves give 1 in each row. The
  // single 0 therefore comes from the sides and the flags together; changing either one brings
  // back 1.
  const side_case sides[] = {
      {"local to local, read", left(), right(), read_only, 0},
      {"local to local, written", left(), right(), writing, 1},
      {"local to the cloud, read", left(), cloud_side, read_only, 1},
      {"the cloud to local, read", cloud_side, right(), read_only, 1},
  };
  auto cached = task_of(binding::backup, "enable_upload_cache_max = 1, upload_cache_max = 1000");
  for (const auto& c : sides) {
    SCOPED_TRACE(c.what);
    sync::task_impl item_task(cached, nullptr, win::path(L"a"), nullptr, nullptr, c.src, c.dst);
    EXPECT_EQ(item_task.get_transaction_policy(10, c.flags), c.answer);
  }
}

TEST_F(task_test, file_phases_show_as_caching_and_hashing_and_end_in_running) {
  auto owner = task_of(binding::backup);
  auto item_task = boost::make_shared<sync::task_impl>(owner, nullptr, win::path(L"a"), nullptr, nullptr, left(), right());
  item_task->set_status(sync::running, "");
  // The order matters, as each step starts from the status the one before it left. A 0 ends a
  // phase and brings the task back to running, while a 1 that arrives during running changes
  // nothing.
  const std::pair<int, int> steps[] = {{17, sync::caching}, {0, sync::running}, {0x20, sync::hashing},
                                       {0, sync::running}, {1, sync::running},   {18, sync::caching}};
  for (const auto& [state, status] : steps) {
    item_task->notify(state);
    EXPECT_EQ(item_task->get_status(), status) << state;
  }
  item_task->progress(200, 50);
  // progress() takes the total first and the part done second: 50 * 100 / 200 = 25. This is the
  // gauge with index 1, apart from the file's own bytes at index 0.
  EXPECT_EQ(item_task->get_progress(1), 25);
  // After a cancel request a close and the end of a step pass; an open stops the transfer.
  item_task->cancel();
  EXPECT_NO_THROW(item_task->notify(2));
  EXPECT_NO_THROW(item_task->notify(0));
  EXPECT_THROW(item_task->notify(1), vfs::algorithm_cancel_exception);
  // The request is met at the next progress report as well, so a long step stops midway and need
  // not wait for the next open.
  EXPECT_THROW(item_task->progress(10, 1), vfs::algorithm_cancel_exception);
}

}  // namespace

namespace {

// A cloud-like folder (no local attribute) with a fixed listing.
class listed_folder : public folder_double {
 public:
  std::vector<std::wstring> children;
  // Builds a new list with new file objects on each call, in the order of children. Names
  // differing only in case are kept as they are, which a drive that ignores case could not hold.
  boost::shared_ptr<vfs::item_list> get_items() override {
    auto items = boost::make_shared<vfs::item_list>();
    for (const auto& child : children) {
      auto file = boost::make_shared<file_double>();
      file->name = child;
      file->time = later;
      items->push_back(file);
    }
    return items;
  }
};

TEST_F(task_test, two_remote_names_that_differ_in_case_end_the_run) {
  auto owner = task_of(binding::backup);
  owner->get_rules()->set_action(sync::created, sync::absent, sync::none);
  // The first of the two names has been synchronized before.
  owner->create_item_state(win::path(L"case.txt"), later, 10, later, 10);
  auto cloud = boost::make_shared<listed_folder>();
  cloud->name = L"Cloud";
  cloud->children = {L"case.txt", L"other.txt", L"CASE.txt"};
  auto context = boost::make_shared<sync::sync_context>(owner);
  auto second = boost::make_shared<sync::task_impl>(owner, nullptr, win::path(L"CASE.txt"), file_at(later), nullptr,
                                                    cloud, right());
  // Run through the queue so that the exception ends up in the statistics as the critical error of
  // the run. The rule is none, so the conflict is found even though nothing would have been
  // copied.
  context->queue->add_task(second);
  context->queue->wait();
  EXPECT_TRUE(context->get_stat()->has_critical());
  EXPECT_EQ(context->get_stat()->get_critical_text(),
            "Name conflict : Remote folder 'Cloud' contains items with same names. Please rename 'CASE.txt' to continue.");
  EXPECT_EQ(rows("SELECT name FROM state").size(), 1u);

  // With a local source the destination is the remote side; one match there is no conflict, and
  // the task ends where it stood.
  auto remote = boost::make_shared<listed_folder>();
  remote->children = {L"case.txt"};
  auto local_side = boost::make_shared<folder_double>();
  // This flag is what makes a side local. With it on the source, the listing to search is the
  // destination's, where Case.TXT has one match when case is ignored.
  local_side->attributes |= vfs::item::attribute_local;
  auto alone = boost::make_shared<sync::task_impl>(owner, nullptr, win::path(L"Case.TXT"), file_at(later), nullptr,
                                                   local_side, remote);
  EXPECT_NO_THROW(alone->run());
  // No exception and no final status: the task returns early and still reads running, so a caller
  // cannot take a quiet return from run() as success.
  EXPECT_EQ(alone->get_status(), sync::running);
}

}  // namespace
