// The item state store: how item paths are split and read back, case folding of the unique path,
// the short create, write-through of changed values, subtree removal as one transaction, and the
// transactions that item-state writes share.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "syncmanager/engine/item_state.h"
#include "syncmanager/engine/item_state_impl.h"
#include "syncmanager/engine/tests/engine_test_support.h"

namespace {

using namespace engine_test;
using sync::item_state_impl;

// Waits up to ten seconds for the condition (the batch's timer commits within its age).
bool await_condition(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class item_state_test : public engine_fixture {
 protected:
  void SetUp() override {
    engine_fixture::SetUp();
    if (HasFatalFailure()) return;
    task = reload(rid_of(create(sync::binding::synchronization)));
    rid = std::to_string(rid_of(task));
  }
  // The task's rows as "folder|name".
  std::set<std::string> paths() {
    std::set<std::string> found;
    for (const auto& r : rows("SELECT relative_path, name FROM state WHERE binding_id = " + rid)) found.insert(r[0] + "|" + r[1]);
    return found;
  }
  void create_all(std::initializer_list<const wchar_t*> items) {
    for (const auto* item : items) task->create_item_state(item, 1, 2, 3, 4);
  }
  // The task's states another connection sees: only what is committed.
  std::string committed(const std::string& query) const {
    sqlite3* other = nullptr;
    EXPECT_EQ(sqlite3_open_v2(container->db->connection()->path().c_str(), &other, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(other, 10000);
    const std::string answer = vdb_test::scalar(other, query);
    sqlite3_close(other);
    return answer;
  }
  bool open() const { return container->db->connection()->transaction_open(); }

  boost::shared_ptr<sync::binding> task;
  std::string rid;
};

TEST_F(item_state_test, an_item_path_is_stored_as_its_folder_part_and_its_name) {
  auto state = task->create_item_state(L"a\\b\\c.txt", 10, 20, 30, 40);
  EXPECT_EQ(paths(), std::set<std::string>{"a\\b|c.txt"});
  EXPECT_EQ(state->get_relative_path(), win::path(L"a\\b"));
  EXPECT_EQ(state->get_name(), L"c.txt");
  EXPECT_EQ(state->get_src_date(), 10);
  EXPECT_EQ(state->get_src_size(), 20);
  EXPECT_EQ(state->get_dst_date(), 30);
  EXPECT_EQ(state->get_dst_size(), 40);
  auto top = task->create_item_state(L"top.txt", 1, 1, 1, 1);
  EXPECT_EQ(top->get_relative_path(), win::path());
  EXPECT_EQ(task->load_item_states(L"").size(), 1u);
  auto listed = task->load_item_states(L"a\\b");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(boost::static_pointer_cast<item_state_impl>(listed.front())->get_rid(),
            boost::static_pointer_cast<item_state_impl>(state)->get_rid());
  EXPECT_TRUE(task->load_item_states(L"a").empty());
}

TEST_F(item_state_test, a_folder_part_stored_with_forward_slashes_reads_back_with_backslashes) {
  sql("INSERT INTO state(binding_id, relative_path, name, src_date, src_size, dst_date, dst_size) VALUES(" + rid +
      ", 'a/b', 'x.txt', 5, 6, 7, 8)");
  auto states = task->load_item_states(L"a/b");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states.front()->get_relative_path().wstring(), L"a\\b");
  EXPECT_EQ(states.front()->get_dst_size(), 8);
}

TEST_F(item_state_test, paths_differing_in_ascii_case_share_a_row_and_other_letters_do_not) {
  auto first = task->create_item_state(L"Docs\\A.txt", 100, 5, 200, 6);
  EXPECT_THROW(task->create_item_state(L"docs\\a.TXT", 1, 1, 1, 1), vdb::constraint_exception);
  auto again = task->create_item_state(L"docs\\a.TXT");
  EXPECT_EQ(boost::static_pointer_cast<item_state_impl>(again)->get_rid(),
            boost::static_pointer_cast<item_state_impl>(first)->get_rid());
  EXPECT_EQ(again->get_src_date(), 100);
  EXPECT_EQ(again->get_dst_size(), 6);
  EXPECT_EQ(count("SELECT COUNT(*) FROM state"), 1);

  task->create_item_state(L"\u00c4.txt", 1, 1, 1, 1);
  auto lower = task->create_item_state(L"\u00e4.txt");
  EXPECT_EQ(lower->get_src_date(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM state"), 3);
  // The short create of a new item writes zeros.
  auto fresh = task->create_item_state(L"new.txt");
  EXPECT_EQ(fresh->get_src_date() + fresh->get_src_size() + fresh->get_dst_date() + fresh->get_dst_size(), 0);
}

TEST_F(item_state_test, loading_an_item_without_a_row_fails_with_out_of_range) {
  EXPECT_THROW(item_state_impl::load_item_state(container, task, L"missing.txt"), vdb::sqlite::sqlite_out_of_range_exception);
}

TEST_F(item_state_test, setters_and_update_write_only_changed_values) {
  auto state = task->create_item_state(L"f.txt", 1, 2, 3, 4);
  vdb_test::statement_trace trace(raw());
  state->set_src_date(1);
  state->set_src_size(2);
  state->set_dst_date(3);
  state->set_dst_size(4);
  state->update(1, 2, 3, 4);
  EXPECT_TRUE(trace.statements().empty());
  state->set_dst_size(9);
  EXPECT_EQ(trace.starting_with("UPDATE state").size(), 1u);
  trace.clear();
  state->update(11, 12, 13, 14);
  EXPECT_EQ(trace.starting_with("UPDATE state").size(), 1u);
  EXPECT_EQ(rows("SELECT src_date, src_size, dst_date, dst_size FROM state"),
            (std::vector<std::vector<std::string>>{{"11", "12", "13", "14"}}));
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON state BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(state->update(21, 22, 23, 24), vdb::constraint_exception);
  EXPECT_THROW(state->set_src_date(99), vdb::constraint_exception);
  EXPECT_EQ(state->get_src_date(), 11);
  EXPECT_EQ(state->get_dst_size(), 14);
}

TEST_F(item_state_test, removing_a_path_takes_its_subtree_and_leaves_its_neighbours) {
  create_all({L"a", L"a\\b", L"a\\b\\x.txt", L"a\\b\\y", L"a\\b\\y\\z.txt", L"a\\bc", L"a\\bc\\w.txt"});
  task->remove_item_state(win::path(L"a\\b"));
  EXPECT_EQ(paths(), (std::set<std::string>{"|a", "a|bc", "a\\bc|w.txt"}));
}

TEST_F(item_state_test, removing_a_state_takes_its_row_and_for_a_folder_everything_below) {
  create_all({L"a", L"a\\f.txt", L"a\\g.txt", L"a\\s", L"a\\s\\t.txt", L"b.txt"});
  auto file_state = item_state_impl::load_item_state(container, task, L"a\\f.txt");
  task->remove_item_state(file_state);
  EXPECT_EQ(paths(), (std::set<std::string>{"|a", "a|g.txt", "a|s", "a\\s|t.txt", "|b.txt"}));
  task->remove_item_state(item_state_impl::load_item_state(container, task, L"a"));
  EXPECT_EQ(paths(), std::set<std::string>{"|b.txt"});
  // A removed state stays readable and its setters no longer reach a row.
  EXPECT_NO_THROW(file_state->set_src_date(77));
  EXPECT_EQ(file_state->get_src_date(), 77);
}

TEST_F(item_state_test, a_failure_inside_a_subtree_removal_leaves_the_subtree_whole) {
  create_all({L"a", L"a\\b", L"a\\b\\x.txt", L"a\\b\\y", L"a\\b\\y\\z.txt", L"a\\b\\y\\zz.txt"});
  const auto before = paths();
  sql("CREATE TRIGGER keep BEFORE DELETE ON state WHEN OLD.name = 'zz.txt' BEGIN SELECT RAISE(ABORT, 'kept'); END");
  EXPECT_THROW(task->remove_item_state(win::path(L"a\\b")), vdb::constraint_exception);
  EXPECT_EQ(paths(), before);
  EXPECT_THROW(task->remove_item_state(item_state_impl::load_item_state(container, task, L"a")), vdb::constraint_exception);
  EXPECT_EQ(paths(), before);
  // Only the removals went back: the batch with the states before them commits as it is.
  container->db->commit_batch();
  EXPECT_FALSE(open());
  EXPECT_EQ(committed("SELECT COUNT(*) FROM state WHERE binding_id = " + rid), "6");
  sql("DROP TRIGGER keep");
  task->remove_item_state(win::path(L"a\\b"));
  EXPECT_EQ(paths(), std::set<std::string>{"|a"});
}

// A run writes a state or two per item: each its own transaction would sync the file each time.
TEST_F(item_state_test, item_state_writes_share_transactions_committed_by_count_timer_and_other_writes) {
  int commits = 0;
  sqlite3_commit_hook(raw(), [](void* count) { ++*static_cast<int*>(count); return 0; }, &commits);
  // Enough writes for at least one commit by count.
  const int items = sync::sync_db::batch_items / 2 + 100;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < items; ++i) {
    auto state = task->create_item_state(win::path(L"f" + std::to_wstring(i)), 0, 0, 0, 0);
    state->update(1, 2, 3, 4);
  }
  const auto spent = std::chrono::steady_clock::now() - start;
  const int writes = 2 * items;
  // Every batch_items writes, and at most once per batch_age the writes took.
  EXPECT_LE(commits, writes / sync::sync_db::batch_items + static_cast<int>(spent / sync::sync_db::batch_age) + 2);
  EXPECT_GE(commits, writes / sync::sync_db::batch_items);
  // The rest goes by the timer, with no further write.
  EXPECT_TRUE(await_condition([&] { return committed("SELECT COUNT(*) FROM state WHERE src_date = 1") == std::to_string(items); }));
  EXPECT_FALSE(open());

  // Another statement commits the open batch before its own: a run's result, a host's change.
  task->create_item_state(L"late.txt", 1, 1, 1, 1);
  boost::dynamic_pointer_cast<sync::binding_base>(task)->set_last_sync_result(5);
  EXPECT_EQ(committed("SELECT COUNT(*) FROM state WHERE name = 'late.txt'"), "1");
  EXPECT_EQ(committed("SELECT last_sync_result FROM bindings WHERE rid = " + rid), "5");
  // A subtree removal inside the batch is all or nothing as well, and its transaction is the batch's.
  task->create_item_state(L"late.txt\\inner", 1, 1, 1, 1);
  task->remove_item_state(win::path(L"late.txt"));
  EXPECT_TRUE(await_condition([&] { return committed("SELECT COUNT(*) FROM state WHERE name IN ('late.txt', 'inner')") == "0"; }));
  sqlite3_commit_hook(raw(), nullptr, nullptr);
}

// A full batch's commit syncs the file under the database lock. A new state nobody reads back is
// left with that commit instead of waiting for it, made before the lock goes, and committed next.
TEST_F(item_state_test, a_new_state_recorded_during_a_commit_is_left_with_it_and_made_before_the_lock_goes) {
  auto impl = boost::dynamic_pointer_cast<sync::binding_impl>(task);
  ASSERT_TRUE(impl);
  struct during_commit {
    boost::shared_ptr<sync::binding_impl> task;
    bool done = false;
    bool returned_in_time = false;
    // Kept past the hook: waiting for it there would hold the commit if the write waited for it.
    std::future<void> recorded;
  } hook{impl, false, false, {}};
  sqlite3_commit_hook(
      raw(),
      [](void* data) {
        auto& h = *static_cast<during_commit*>(data);
        if (h.done) return 0;
        h.done = true;
        // Another executor records its item while this thread commits, holding the lock.
        h.recorded = std::async(std::launch::async, [task = h.task] {
          task->record_new_item_state(L"during.txt", 5, 6, 7, 8);
        });
        h.returned_in_time = h.recorded.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        return 0;
      },
      &hook);
  const long long deferred_before = container->db->deferred_writes();
  // Enough writes for a commit by count, made by this thread.
  for (int i = 0; i < sync::sync_db::batch_items; ++i) impl->record_new_item_state(L"g" + std::to_wstring(i), 1, 2, 3, 4);
  sqlite3_commit_hook(raw(), nullptr, nullptr);
  ASSERT_TRUE(hook.done);
  hook.recorded.wait();
  EXPECT_TRUE(hook.returned_in_time);
  // Where the writes took longer than a batch's age (a loaded machine, a sanitizer), the timer's
  // commit came first, and this thread's own writes made during it were left with it as well.
  EXPECT_GE(container->db->deferred_writes(), deferred_before + 1);
  // The committing thread made it before it let go of the lock: the next reader finds it at once.
  bool found = false;
  for (const auto& state : task->load_item_states(win::path())) {
    if (state->get_name() == L"during.txt") {
      found = true;
      EXPECT_EQ(state->get_src_date(), 5);
      EXPECT_EQ(state->get_dst_size(), 8);
    }
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(await_condition([&] { return committed("SELECT COUNT(*) FROM state WHERE name = 'during.txt'") == "1"; }));
  // On a loaded machine the batch's timer may have committed part way through the writes, so the
  // last of them can sit in a younger batch that its own timer commits.
  EXPECT_TRUE(await_condition([&] {
    return committed("SELECT COUNT(*) FROM state WHERE binding_id = " + rid) == std::to_string(sync::sync_db::batch_items + 1);
  }));
  // With no commit under way the state is written at once, in the batch.
  const long long deferred_after = container->db->deferred_writes();
  impl->record_new_item_state(L"after.txt", 1, 1, 1, 1);
  EXPECT_EQ(container->db->deferred_writes(), deferred_after);
  EXPECT_EQ(value("SELECT COUNT(*) FROM state WHERE name = 'after.txt'"), "1");
}

TEST_F(item_state_test, removing_every_state_of_a_task_leaves_other_tasks_alone) {
  auto other = reload(rid_of(create(sync::binding::backup)));
  create_all({L"a", L"a\\b"});
  other->create_item_state(L"a", 1, 1, 1, 1);
  item_state_impl::remove_item_states(container, task);
  EXPECT_TRUE(paths().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM state"), 1);
  // Without a task the store works on the rows of task id 0.
  item_state_impl::create_item_state(container, nullptr, L"lost.txt", 1, 1, 1, 1);
  EXPECT_EQ(value("SELECT binding_id FROM state WHERE name = 'lost.txt'"), "0");
}

TEST_F(item_state_test, a_missing_database_is_refused_with_the_operations_text) {
  expect_refused({
      {[&] { item_state_impl::load_item_states(nullptr, task, L""); }, "item_state_impl::load_item_states(): Invalid argument"},
      {[&] { item_state_impl::load_item_state(nullptr, task, L"x"); }, "item_state_impl::load_item_state(): Invalid argument"},
      {[&] { item_state_impl::create_item_state(nullptr, task, L"x"); }, "item_state_impl::create_item_state(): Invalid argument"},
      {[&] { item_state_impl::remove_item_state(container, task, nullptr, true); },
       "item_state_impl::remove_item_state(): Invalid argument"},
      {[&] { item_state_impl::remove_item_states(nullptr, task, L"x"); }, "item_state_impl::remove_item_states(): Invalid argument"},
      {[&] { item_state_impl::remove_item_states(nullptr, task); }, "item_state_impl::remove_item_states(): Invalid argument"},
  });
}

}  // namespace
