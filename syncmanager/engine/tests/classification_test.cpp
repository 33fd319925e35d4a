// Decisions for item pairs: each side's state, the rules' action refined by the two items, the
// up-to-date test and the record a handled pair leaves for the next run.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "syncmanager/engine/item_state.h"
#include "syncmanager/engine/item_state_impl.h"
#include "syncmanager/engine/rules.h"
#include "syncmanager/engine/task_impl.h"
#include "syncmanager/engine/tests/engine_test_support.h"

namespace {

using namespace engine_test;
using sync::task_impl;
using item_ptr = boost::shared_ptr<vfs::item>;
using make_item = std::function<item_ptr()>;

constexpr int newer_only = sync::binding::process_only_newer_files;
constexpr int delete_existing = sync::binding::delete_if_exist_on_move;

make_item no_item() {
  return [] { return item_ptr(); };
}
make_item file(std::int64_t time) {
  return [time] { return file_at(time); };
}
make_item folder(std::int64_t time) {
  return [time] { return folder_at(time); };
}

class classification_test : public engine_fixture {
 protected:
  // One task in service per type and flag word.
  boost::shared_ptr<sync::binding> task_for(int type, int flags) {
    auto& task = tasks_[{type, flags}];
    if (!task) task = task_in_service(type, flags);
    return task;
  }

 private:
  std::map<std::pair<int, int>, boost::shared_ptr<sync::binding>> tasks_;
};

TEST_F(classification_test, each_side_is_classified_from_its_stored_time_and_its_item) {
  struct side_case {
    const char* what;
    int flags;
    std::int64_t stored;
    make_item item;
    int expected;
  };
  const side_case cases[] = {
      {"new file at 150", 0, 0, file(150), sync::created},
      {"new file at 100", 0, 0, file(100), sync::created},
      {"new file at 50", 0, 0, file(50), sync::damaged},
      {"new file at 0", 0, 0, file(0), sync::pending},
      {"new file at -5", 0, 0, file(-5), sync::pending},
      {"new folder at 0", 0, 0, folder(0), sync::created},
      {"new folder at 50", 0, 0, folder(50), sync::created},
      {"nothing stored, nothing there", 0, 0, no_item(), sync::absent},
      {"known file unchanged", 0, 500, file(500), sync::unchanged},
      {"known file later", 0, 500, file(505), sync::modified},
      {"known file earlier", 0, 500, file(400), sync::modified},
      {"known file earlier, newer only", newer_only, 500, file(400), sync::unchanged},
      {"known file later, newer only", newer_only, 500, file(505), sync::modified},
      {"known file changed to 50", 0, 500, file(50), sync::damaged},
      {"known file now 0", 0, 500, file(0), sync::pending},
      {"known file now -5", 0, 500, file(-5), sync::unchanged},
      {"known folder", 0, 1, folder(900), sync::unchanged},
      {"known item gone", 0, 500, no_item(), sync::deleted},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(task_impl::classify(c.flags, c.stored, c.item()), c.expected) << c.what;
  }
  // A cloud item that does not know its time yet is asked to fetch it.
  auto item = boost::make_shared<file_double>();
  item->time = 150;
  task_impl::classify(0, 0, item);
  EXPECT_EQ(item->refreshed_reads, 1);
}

TEST_F(classification_test, the_rules_action_is_refined_by_the_two_items) {
  struct action_case {
    const char* what;
    int action;
    int type;
    int flags;
    make_item src;
    make_item dst;
    int expected;
  };
  const int backup = sync::binding::backup;
  const int move = sync::binding::move;
  const action_case cases[] = {
      {"1: no source", 1, backup, 0, no_item(), file(100), 0},
      {"1: folder onto existing folder", 1, backup, 0, folder(100), folder(100), 0},
      {"1: folder onto existing file", 1, backup, 0, folder(100), file(100), 0},
      {"1: folder onto nothing", 1, backup, 0, folder(100), no_item(), 1},
      {"1: equal file times", 1, backup, 0, file(100), file(100), 0},
      {"1: different file times", 1, backup, 0, file(100), file(101), 1},
      {"1: newer only, later source", 1, backup, newer_only, file(101), file(100), 1},
      {"1: newer only, earlier source", 1, backup, newer_only, file(100), file(101), 0},
      {"1: newer only, tie", 1, backup, newer_only, file(100), file(100), 0},
      {"1: file onto folder", 1, backup, 0, file(100), folder(100), 1},
      {"2: no destination", 2, backup, 0, file(100), no_item(), 0},
      {"2: no source", 2, backup, 0, no_item(), file(100), 2},
      {"2: folder back onto source", 2, backup, 0, file(100), folder(100), 0},
      {"2: equal file times", 2, backup, 0, file(100), file(100), 0},
      {"2: different file times", 2, backup, 0, file(101), file(100), 2},
      {"2: newer only keeps a tie", 2, backup, newer_only, file(100), file(100), 2},
      {"2: newer only, later destination", 2, backup, newer_only, file(100), file(101), 2},
      {"2: newer only, later source", 2, backup, newer_only, file(101), file(100), 0},
      {"2: file onto source folder", 2, backup, 0, folder(100), file(100), 2},
      {"3: neither", 3, backup, 0, no_item(), no_item(), 0},
      {"3: source only", 3, backup, 0, file(100), no_item(), 3},
      {"3: destination only", 3, backup, 0, no_item(), folder(100), 3},
      {"3: a folder on one side", 3, backup, 0, folder(100), file(100), 0},
      {"3: equal files", 3, backup, newer_only, file(100), file(100), 0},
      {"3: different files", 3, backup, newer_only, file(100), file(101), 3},
      {"4: no destination", 4, backup, 0, file(100), no_item(), 0},
      {"4: destination", 4, backup, 0, no_item(), folder(100), 4},
      {"5: no source", 5, move, 0, no_item(), file(100), 0},
      {"5: Move keeps a source folder", 5, move, 0, folder(100), no_item(), 0},
      {"5: Move deletes a source file", 5, move, 0, file(100), no_item(), 5},
      {"5: Backup deletes a source folder", 5, backup, 0, folder(100), no_item(), 5},
      {"6 stays", 6, backup, 0, file(100), file(0), 6},
      {"7 stays", 7, backup, 0, file(0), file(100), 7},
      {"8: no source", 8, move, 0, no_item(), file(100), 0},
      {"8: folder onto existing item", 8, move, 0, folder(100), file(100), 0},
      {"8: folder onto nothing", 8, move, 0, folder(100), no_item(), 8},
      {"8: Move, delete existing, equal times", 8, move, delete_existing, file(100), file(100), 5},
      {"8: Move, delete existing, different times", 8, move, delete_existing, file(101), file(100), 8},
      {"8: Move, delete existing, newer only, later", 8, move, delete_existing | newer_only, file(101), file(100), 8},
      {"8: Move, delete existing, newer only, tie", 8, move, delete_existing | newer_only, file(100), file(100), 5},
      {"8: Move, delete existing, newer only, earlier", 8, move, delete_existing | newer_only, file(100), file(101), 5},
      {"8: Move without delete existing, equal times", 8, move, 0, file(100), file(100), 8},
      {"8: Backup with delete existing, equal times", 8, backup, delete_existing, file(100), file(100), 8},
      {"0 stays", 0, backup, 0, file(100), file(200), 0},
      {"unknown code stays", 42, backup, 0, file(100), file(200), 42},
  };
  for (const auto& c : cases) {
    auto task = task_for(c.type, c.flags);
    auto src = c.src();
    auto dst = c.dst();
    // Whatever cell the pair falls into holds the action under test.
    task->get_rules()->set_action(task_impl::classify(c.flags, 0, src), task_impl::classify(c.flags, 0, dst), c.action);
    EXPECT_EQ(task_impl::get_item_action(task, nullptr, src, dst), c.expected) << c.what;
    EXPECT_EQ(task_impl::is_up_to_date(task, nullptr, src, dst), c.expected == 0) << c.what;
  }
}

// Equal times do not make equal files: where the stored state does not vouch for both sides, the
// sizes and then the hashes decide, and a pair that differs gets its cell's action.
TEST_F(classification_test, files_of_equal_times_are_compared_by_size_and_hash) {
  const auto file_with = [](std::int64_t size, const char* hash) {
    auto made = boost::make_shared<file_double>();
    made->time = 1600000100;
    made->size = size;
    made->hash = hash;
    return boost::shared_ptr<vfs::item>(made);
  };
  struct same_second_case {
    const char* what;
    bool stored;  // both sides unchanged since a stored 1600000100
    item_ptr src;
    item_ptr dst;
    int expected;
  };
  const same_second_case cases[] = {
      {"other sizes", false, file_with(10, "aa"), file_with(11, "aa"), sync::copy_newer},
      {"same size, other hashes", false, file_with(10, "aa"), file_with(10, "bb"), sync::copy_newer},
      {"same size, hashes in other letter cases", false, file_with(10, "AA"), file_with(10, "aa"), sync::none},
      {"same size, one side without a hash", false, file_with(10, ""), file_with(10, "bb"), sync::none},
      {"the stored state vouches for both", true, file_with(10, "aa"), file_with(11, "bb"), sync::none},
  };
  auto task = task_for(sync::binding::synchronization, 0);
  for (const auto& c : cases) {
    auto stored = c.stored ? task->create_item_state(L"same.txt", 1600000100, 10, 1600000100, 10) : nullptr;
    EXPECT_EQ(task_impl::get_item_action(task, stored, c.src, c.dst), c.expected) << c.what;
    if (stored) task->remove_item_state(stored);
  }
  // A Move told to drop a source that already arrived drops only an identical one.
  auto move = task_for(sync::binding::move, sync::binding::delete_if_exist_on_move);
  EXPECT_EQ(task_impl::get_item_action(move, nullptr, file_with(10, "aa"), file_with(10, "bb")), sync::move_to_destination);
  EXPECT_EQ(task_impl::get_item_action(move, nullptr, file_with(10, "aa"), file_with(10, "aa")), sync::delete_source);
}

// A pending file on a side whose stored date says an upload of this task was under way is the
// task's own leftover: absent when its source is there, deleted when it is not. Any other pending
// file keeps its cell's warning.
TEST_F(classification_test, a_pending_file_of_the_tasks_own_upload_counts_as_absent) {
  const std::int64_t in_flight = task_impl::upload_in_flight;
  auto task = task_for(sync::binding::synchronization, 0);
  auto ours = task->create_item_state(L"ours.txt", 0, 0, in_flight, 0);
  EXPECT_EQ(task_impl::get_item_action(task, ours, file_at(1600000000), file_at(0)), sync::copy_to_destination);
  EXPECT_EQ(task_impl::get_item_action(task, ours, nullptr, file_at(0)), sync::delete_destination);
  // The upload ended before the crash: the file there is a file like any other.
  EXPECT_EQ(task_impl::get_item_action(task, ours, file_at(1600000000), file_at(1600000000)), sync::none);
  EXPECT_EQ(task_impl::get_item_action(task, nullptr, file_at(1600000000), file_at(0)), sync::warn_destination_pending);
  // The same on the source side, where uploads to a cloud source go.
  auto back = task->create_item_state(L"back.txt", in_flight, 0, 0, 0);
  EXPECT_EQ(task_impl::get_item_action(task, back, file_at(0), file_at(1600000000)), sync::copy_to_source);
  EXPECT_EQ(task_impl::get_item_action(task, back, file_at(0), nullptr), sync::delete_source);
}

TEST_F(classification_test, a_type_matrix_decides_from_the_stored_state) {
  auto task = task_for(sync::binding::synchronization, 0);
  auto stored = task->create_item_state(L"doc.txt", 500, 10, 500, 10);
  // Unchanged on both sides: copy_newer on equal times does nothing.
  EXPECT_EQ(task_impl::get_item_action(task, stored, file_at(500), file_at(500)), sync::none);
  // Changed at the source only: copied to the destination.
  EXPECT_EQ(task_impl::get_item_action(task, stored, file_at(600), file_at(500)), sync::copy_to_destination);
  // Gone at the destination: deleted at the source.
  EXPECT_EQ(task_impl::get_item_action(task, stored, file_at(500), nullptr), sync::delete_source);
  // A file without a time at the source is reported, not copied.
  EXPECT_EQ(task_impl::get_item_action(task, stored, file_at(0), file_at(500)), sync::warn_source_pending);
  try {
    task_impl::get_item_action(nullptr, stored, file_at(1), file_at(1));
    ADD_FAILURE() << "a missing task was accepted";
  } catch (const sync::runtime_exception& error) {
    EXPECT_STREQ(error.what(), "task_impl::get_item_action(): Invalid argument");
  }
}

TEST_F(classification_test, a_handled_pair_is_recorded_for_the_next_run) {
  auto task = task_for(sync::binding::backup, 0);
  auto state_of = [&](const std::string& name) {
    return rows("SELECT src_date, src_size, dst_date, dst_size FROM state WHERE name = '" + name + "'");
  };
  auto load = [&](const wchar_t* path) { return sync::item_state_impl::load_item_state(container, task, path); };
  using table = std::vector<std::vector<std::string>>;

  task_impl::store_item_state(task, L"empty", nullptr, nullptr, nullptr, 0, 0);
  EXPECT_EQ(state_of("empty"), (table{{"0", "0", "0", "0"}}));

  task_impl::store_item_state(task, L"dir", nullptr, folder_at(700), folder_at(800), 0, 0);
  EXPECT_EQ(state_of("dir"), (table{{"1", "0", "1", "0"}}));

  task_impl::store_item_state(task, L"f.txt", nullptr, file_at(150, 7), file_at(160, 9), 0, 0);
  EXPECT_EQ(state_of("f.txt"), (table{{"150", "7", "160", "9"}}));

  // The sending side's time as read before a copy stands for the item's own.
  task_impl::store_item_state(task, L"g.txt", nullptr, file_at(150, 7), file_at(160, 9), 300, 0);
  EXPECT_EQ(state_of("g.txt"), (table{{"300", "7", "160", "9"}}));

  // A file without a time keeps what was stored for its side.
  auto stored = load(L"f.txt");
  task_impl::store_item_state(task, L"f.txt", stored, file_at(0, 99), file_at(170, 11), 0, 0);
  EXPECT_EQ(state_of("f.txt"), (table{{"150", "7", "170", "11"}}));

  // Recording the same figures again writes nothing.
  stored = load(L"f.txt");
  vdb_test::statement_trace trace(raw());
  task_impl::store_item_state(task, L"f.txt", stored, file_at(150, 7), file_at(170, 11), 0, 0);
  EXPECT_TRUE(trace.starting_with("UPDATE").empty());

  // Gone from both sides: the record goes.
  task_impl::store_item_state(task, L"f.txt", stored, nullptr, nullptr, 0, 0);
  EXPECT_TRUE(state_of("f.txt").empty());
}

TEST_F(classification_test, after_a_recorded_copy_the_next_run_sees_both_sides_unchanged) {
  auto task = task_for(sync::binding::backup, 0);
  auto src = file_at(1000, 42);
  EXPECT_EQ(task_impl::get_item_action(task, nullptr, src, nullptr), sync::copy_to_destination);
  auto dst = file_at(1000, 42);  // the copy carries the source's time
  task_impl::store_item_state(task, L"copied.bin", nullptr, src, dst, src->get_modification_time(false), 0);
  auto stored = task->load_item_states(L"").front();
  EXPECT_EQ(task_impl::classify(0, stored->get_src_date(), src), sync::unchanged);
  EXPECT_EQ(task_impl::classify(0, stored->get_dst_date(), dst), sync::unchanged);
  EXPECT_TRUE(task_impl::is_up_to_date(task, stored, src, dst));
}

}  // namespace
