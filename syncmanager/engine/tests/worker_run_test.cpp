// Whole runs of a task between two temporary drives: what the walk queues and when, the results a
// run stores, the run path, repeated failures, vanished folders, names equal apart from case and
// the transactions its item states share.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "client/vfs/session_holder.h"
#include "platform/files/drives.h"
#include "platform/windows.h"
#include "syncmanager/engine/filter.h"
#include "syncmanager/engine/tests/worker_test_support.h"

namespace {

using namespace worker_test;
using sync::binding;

class worker_run_test : public worker_fixture {
 protected:
  std::size_t files_below(const std::string& relative) {
    std::size_t files = 0;
    for (const auto& found : std::filesystem::recursive_directory_iterator(host(relative)))
      if (found.is_regular_file()) ++files;
    return files;
  }
};

TEST_F(worker_run_test, file_tasks_run_side_by_side_and_end_before_the_next_folder) {
  put("left/a.txt", "alpha");
  put("left/b.txt", "beta");
  put("left/sub/c.txt", "gamma");
  auto task = sync_task(binding::synchronization, "sym_tasks_count = 2");
  auto runner = worker();
  run_with_first_file_held(task, runner, L"a.txt", L"b.txt", L"sub");
  if (HasFatalFailure()) return;
  EXPECT_EQ(read("right/a.txt"), "alpha");
  EXPECT_EQ(read("right/sub/c.txt"), "gamma");
  EXPECT_EQ(task->get_last_sync_result(), binding_worker_base::result_succeeded);
  EXPECT_EQ(task->get_last_sync_time(), now.load());
  EXPECT_EQ(runner->get_state(), sync::binding_worker::state_idle);
  EXPECT_EQ(runner->finished(), (std::vector<std::pair<int, std::wstring>>{{1, L""}}));
  // The bytes the run copied towards the destination are stored with the task.
  EXPECT_EQ(task->get_last_sync_transferred_bytes_dst(), 5 + 4 + 5);
  EXPECT_EQ(task->get_last_sync_transferred_bytes_src(), 0);
}

// A first copy records a state or two per item. Each its own transaction would sync the database
// file every time; shared, the run commits far fewer times than it has items, and every state is
// committed once the run has ended. Each file is copied once, beside its target: no snapshot of
// the source in the temporary folder.
TEST_F(worker_run_test, a_run_commits_its_item_states_in_batches) {
  const int folders = 8, per_folder = 75;
  for (int f = 0; f < folders; ++f)
    for (int i = 0; i < per_folder; ++i) put("left/d" + std::to_string(f) + "/f" + std::to_string(i) + ".txt", "x");
  auto task = sync_task(binding::backup);
  auto runner = worker();
  // A source only read is read where it is: nothing of the run appears in the temporary folder.
  const std::string temporary = win::host_path(vfs::get_temp_directory().get());
  std::filesystem::create_directories(temporary);
  const int watch = ::inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, temporary.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  int commits = 0;
  sqlite3_commit_hook(raw(), [](void* count) { ++*static_cast<int*>(count); return 0; }, &commits);
  const auto start = std::chrono::steady_clock::now();
  run_once(task, runner);
  const auto spent = std::chrono::steady_clock::now() - start;
  sqlite3_commit_hook(raw(), nullptr, nullptr);
  alignas(inotify_event) char events[8192];
  std::set<std::string> made;
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
    for (char* at = events; at < events + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
      made.insert(reinterpret_cast<inotify_event*>(at)->name);
  EXPECT_TRUE(made.empty()) << "the run made " << made.size() << " files in " << temporary << ", as " << *made.begin();
  ::close(watch);
  EXPECT_EQ(task->get_last_sync_result(), binding_worker_base::result_succeeded);
  EXPECT_EQ(files_below("right"), static_cast<std::size_t>(folders * per_folder));
  const int items = folders * (per_folder + 1);
  // Two writes per item: a commit per batch_items of them, one per batch_age of the run at most,
  // and the few of the run's own settings.
  EXPECT_LE(commits, 2 * items / sync::sync_db::batch_items + static_cast<int>(spent / sync::sync_db::batch_age) + 10)
      << "run of " << std::chrono::duration_cast<std::chrono::milliseconds>(spent).count() << " ms";
  // What another connection sees once the run has ended: every state.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(container->db->connection()->path().c_str(), &other, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(vdb_test::scalar(other, "SELECT COUNT(*) FROM state WHERE dst_size > 0 OR relative_path = ''"),
            vdb_test::scalar(raw(), "SELECT COUNT(*) FROM state WHERE dst_size > 0 OR relative_path = ''"));
  EXPECT_EQ(vdb_test::scalar(other, "SELECT COUNT(*) FROM state WHERE dst_size = 1"), std::to_string(folders * per_folder));
  sqlite3_close(other);
}

TEST_F(worker_run_test, results_follow_what_the_run_met) {
  run_results_table(
      [&](const std::string& row) {
        make_folder("right/" + row);
        const std::wstring src = L"L:\\" + utils::utf8_to_wstring(row);
        const std::wstring dst = L"R:\\" + utils::utf8_to_wstring(row);
        return sync_task(binding::synchronization, {}, src.c_str(), dst.c_str());
      },
      [&](const std::string& path) { make_folder("right/" + path); });
  // The readable file next to the locked one was copied.
  EXPECT_EQ(read("right/row3/ok.txt"), "fine");
}

TEST_F(worker_run_test, an_empty_run_path_syncs_the_task_item) {
  put("left/docs/d.txt", "doc");
  put("left/other.txt", "other");
  auto task = sync_task(binding::synchronization);
  task->set_item_name(win::path(L"docs"));
  auto runner = worker();
  run_once(task, runner);
  EXPECT_EQ(read("right/docs/d.txt"), "doc");
  EXPECT_FALSE(exists("right/other.txt"));
  EXPECT_EQ(runner->finished(), (std::vector<std::pair<int, std::wstring>>{{1, L"docs"}}));
  EXPECT_EQ(task->get_last_sync_result(), 1);
}

TEST_F(worker_run_test, repeated_failures_of_a_frequent_schedule_store_failed_again) {
  struct failure_case {
    const char* what;
    int type;
    int schedule_type;
    int eleventh_result;
    int count_after_eleven;
  };
  const failure_case cases[] = {
      {"synchronization every 30 seconds", binding::synchronization, 0, 6, 11},
      {"save as every 30 seconds", binding::save_as, 0, 4, 11},
      {"synchronization hourly", binding::synchronization, 1, 4, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string row = "fail" + std::to_string(++n);
    put("left/" + row + "/x", "file");
    make_folder("right/" + row + "/x");
    auto created = sync::binding_impl::create_binding(c.type, container, feedback);
    sync::binding_row values;
    values.rid = rid_of(created);
    values.enabled = true;
    values.type = c.type;
    values.mode = 1;
    values.src_path = win::path(L"L:\\" + utils::utf8_to_wstring(row));
    values.dst_path = win::path(L"R:\\" + utils::utf8_to_wstring(row));
    values.item_name = win::path(L"x");
    values.sym_tasks_count = 1;
    auto task = boost::make_shared<task_with_schedules>(container, values, feedback);
    task->schedules.push_back(boost::make_shared<schedule_of_type>(c.schedule_type));
    task->start_worker({});
    auto runner = worker();
    for (int run = 1; run <= 11; ++run) {
      run_once(task, runner);
      if (run == 10) {
        EXPECT_EQ(task->get_last_sync_result(), 4);
      }
    }
    EXPECT_EQ(task->get_last_sync_result(), c.eleventh_result);
    EXPECT_EQ(task->get_prev_errors_count(), c.count_after_eleven);
    // The twelfth fails again the same way.
    run_once(task, runner);
    EXPECT_EQ(task->get_last_sync_result(), c.eleventh_result);
    // A run that succeeds sets the count back.
    std::filesystem::remove_all(host("right/" + row + "/x"));
    run_once(task, runner);
    EXPECT_EQ(task->get_last_sync_result(), 1);
    EXPECT_EQ(task->get_prev_errors_count(), 0);
    task->stop_worker(true, false, false, 0);
  }
}

// The walk reads each folder of a level while it is busy with the one before: every folder must
// still be compared with its own contents.
TEST_F(worker_run_test, changes_in_neighbouring_folders_each_reach_their_own_folder) {
  for (int folder = 0; folder < 6; ++folder) {
    const std::string name = "left/f" + std::to_string(folder);
    put(name + "/same.txt", "same " + std::to_string(folder));
    put(name + "/own" + std::to_string(folder) + ".txt", "own");
  }
  put("left/f5/sub/deep.txt", "deep");
  auto task = sync_task(binding::synchronization);
  auto runner = worker();
  run_once(task, runner);
  ASSERT_EQ(task->get_last_sync_result(), 1);
  ASSERT_EQ(read("right/f3/own3.txt"), "own");

  put("left/f1/new.txt", "new on the left");
  std::filesystem::remove(host("right/f3/own3.txt"));
  write_at("left/f4/same.txt", "changed on the left", 2000000000);
  put("right/f5/sub/new_right.txt", "new on the right");
  put("left/f6/fresh.txt", "a folder of its own");
  run_once(task, runner);
  EXPECT_EQ(task->get_last_sync_result(), 1);
  EXPECT_EQ(read("right/f1/new.txt"), "new on the left");
  EXPECT_FALSE(exists("left/f3/own3.txt"));
  EXPECT_EQ(read("right/f4/same.txt"), "changed on the left");
  EXPECT_EQ(read("left/f5/sub/new_right.txt"), "new on the right");
  EXPECT_EQ(read("right/f6/fresh.txt"), "a folder of its own");
  for (int folder = 0; folder < 6; ++folder) {
    const std::string name = "/f" + std::to_string(folder) + "/same.txt";
    EXPECT_EQ(read("left" + name), read("right" + name)) << name;
    EXPECT_EQ(files_below("left/f" + std::to_string(folder)), files_below("right/f" + std::to_string(folder)));
  }
  // One state per item on both sides: 7 folders, 1 subfolder, 15 files.
  EXPECT_EQ(count("SELECT COUNT(*) FROM state"), 7 + 1 + 15);
}

TEST_F(worker_run_test, a_vanished_folder_of_a_task_that_synced_before_ends_the_run_and_deletes_nothing) {
  put("left/proj/f.txt", "one");
  make_folder("right/proj");
  auto task = sync_task(binding::synchronization, {}, L"L:\\proj", L"R:\\proj");
  auto runner = worker();
  run_once(task, runner);
  ASSERT_EQ(task->get_last_sync_result(), 1);
  ASSERT_EQ(read("right/proj/f.txt"), "one");

  // The source folder is renamed: the next run must not take it for an emptied folder.
  std::filesystem::rename(host("left/proj"), host("left/proj2"));
  run_once(task, runner);
  EXPECT_EQ(task->get_last_sync_result(), 4);
  EXPECT_EQ(read("right/proj/f.txt"), "one");
  EXPECT_FALSE(exists("left/proj"));
  const auto texts = error_texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(),
            "Folder \"L:\\proj\" does not exist. The task has synchronized it before, so it is not created again.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM state WHERE name = 'f.txt'"), 1);
}

TEST_F(worker_run_test, names_equal_apart_from_case_on_one_side_end_the_run_with_a_name_conflict) {
  struct conflict_case {
    const char* what;
    std::vector<std::string> files;
    const char* expected_prefix;
  };
  const conflict_case cases[] = {
      {"at the top", {"left/cc1/Report.txt", "left/cc1/report.txt", "left/cc1/other.txt"},
       "Name conflict : Remote folder 'cc1' contains items with same names. Please rename '"},
      {"in a folder below", {"left/cc2/sub/A.txt", "left/cc2/sub/a.txt"},
       "Name conflict : Remote folder 'sub' contains items with same names. Please rename 'sub\\"},
      {"on the destination side", {"left/cc3/one.txt", "right/cc3/B.txt", "right/cc3/b.txt"},
       "Name conflict : Remote folder 'cc3' contains items with same names. Please rename '"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string row = "cc" + std::to_string(++n);
    make_folder("left/" + row);
    make_folder("right/" + row);
    for (const auto& file : c.files) put(file, file);
    const std::wstring src = L"L:\\" + utils::utf8_to_wstring(row);
    const std::wstring dst = L"R:\\" + utils::utf8_to_wstring(row);
    auto task = sync_task(binding::synchronization, {}, src.c_str(), dst.c_str());
    run_once(task, worker());
    EXPECT_EQ(task->get_last_sync_result(), 4);
    const auto texts = error_texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back().rfind(c.expected_prefix, 0), 0u) << texts.back();
    EXPECT_NE(texts.back().find("' to continue."), std::string::npos);
    // The conflict is found while the folder is listed, before any of its files had a task:
    // no file was copied either way.
    EXPECT_EQ(files_below("left/" + row) + files_below("right/" + row), c.files.size());
  }
}

TEST_F(worker_run_test, names_equal_apart_from_case_on_the_two_sides_form_one_entry) {
  write_at("left/Report.txt", "same", 1600000000);
  write_at("right/report.txt", "same", 1600000000);
  auto task = sync_task(binding::synchronization);
  run_once(task, worker());
  EXPECT_EQ(task->get_last_sync_result(), 1);
  EXPECT_FALSE(exists("right/Report.txt"));
  EXPECT_FALSE(exists("left/report.txt"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM state"), 1);
}

TEST_F(worker_run_test, vanished_states_go_and_filtered_and_blocked_files_are_logged) {
  put("left/keep.txt", "k");
  put("left/notes.tmp", "t");
  put("left/other.txt", "o");
  put("left/keep_blocked.txt", "b");
  auto task = sync_task(binding::synchronization);
  task->create_item_state(win::path(L"gone.txt"), 1600000000, 3, 1600000000, 3);
  auto include = task->create_filter();
  include->set_type(sync::filter::name_regex);
  include->set_regexp("keep.*|notes.*");
  include->set_allow(true);
  include->set_enabled(true);
  auto exclude = task->create_filter();
  exclude->set_type(sync::filter::name_regex);
  exclude->set_regexp(".*\\.tmp");
  exclude->set_allow(false);
  exclude->set_enabled(true);
  auto runner = worker();
  task->block_file(win::path(L"L:\\keep_blocked.txt"), 0);
  run_once(task, runner);

  EXPECT_EQ(task->get_last_sync_result(), 1);
  EXPECT_EQ(read("right/keep.txt"), "k");
  EXPECT_FALSE(exists("right/notes.tmp"));
  EXPECT_FALSE(exists("right/other.txt"));
  EXPECT_FALSE(exists("right/keep_blocked.txt"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM state WHERE name = 'gone.txt'"), 0);
  std::map<std::wstring, int> filtered;
  for (const auto& call : gated->run_logger->of("filtered")) filtered[call.path] = call.code;
  EXPECT_EQ(filtered, (std::map<std::wstring, int>{{L"notes.tmp", 2}, {L"other.txt", 1}}));
  const auto skipped = gated->run_logger->of("skipped");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].code, 1);
  EXPECT_EQ(skipped[0].path, L"keep_blocked.txt");
}

}  // namespace

namespace {

// Links inside a task's folder may lead out of it: every kind of task passes them by and logs
// them as the reparse-point filter's, so a Move takes nothing from a folder the user never chose
// and nothing behind a link is copied; a link whose target is missing is a warning, not an error.
TEST_F(worker_run_test, links_are_passed_by_and_logged_and_one_to_nowhere_is_a_warning) {
  struct kind_case {
    const char* what;
    int type;
    bool own_file_stays;  // the task's own file is still at the source afterwards
  };
  const kind_case cases[] = {
      {"move", binding::move, false},
      {"synchronization", binding::synchronization, true},
      {"backup", binding::backup, true},
      {"one-way mirror", binding::one_way_mirror, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string row = "links" + std::to_string(++n);
    const std::string task_folder = "left/" + row + "/task";
    put("left/" + row + "/outside/kept.txt", "outside");
    put("left/" + row + "/outside_file.txt", "lone");
    put(task_folder + "/own.txt", "own");
    std::filesystem::create_directory_symlink("../outside", host(task_folder + "/folder_link"));
    std::filesystem::create_symlink("../outside_file.txt", host(task_folder + "/file_link.txt"));
    std::filesystem::create_symlink("../missing.txt", host(task_folder + "/dangling.txt"));
    make_folder("right/" + row);
    const std::wstring src = L"L:\\" + utils::utf8_to_wstring(row) + L"\\task";
    const std::wstring dst = L"R:\\" + utils::utf8_to_wstring(row);
    const std::size_t filtered_before = gated->run_logger->of("filtered").size();
    const std::size_t errors_before = gated->run_logger->of("error").size();
    auto task = sync_task(c.type, {}, src.c_str(), dst.c_str());
    run_once(task, worker());
    EXPECT_EQ(task->get_last_sync_result(), binding_worker_base::result_succeeded_with_warnings)
        << ::testing::PrintToString(error_texts());

    // What the links lead to is untouched, the links stay, and nothing of theirs was copied.
    EXPECT_EQ(read("left/" + row + "/outside/kept.txt"), "outside");
    EXPECT_EQ(read("left/" + row + "/outside_file.txt"), "lone");
    EXPECT_TRUE(std::filesystem::is_symlink(host(task_folder + "/folder_link")));
    EXPECT_TRUE(std::filesystem::is_symlink(host(task_folder + "/file_link.txt")));
    EXPECT_TRUE(std::filesystem::is_symlink(host(task_folder + "/dangling.txt")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(host("right/" + row + "/folder_link"))));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(host("right/" + row + "/file_link.txt"))));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(host("right/" + row + "/dangling.txt"))));
    // The task's own file went its way.
    EXPECT_EQ(read("right/" + row + "/own.txt"), "own");
    EXPECT_EQ(exists(task_folder + "/own.txt"), c.own_file_stays);

    const auto filtered = gated->run_logger->of("filtered");
    std::vector<std::wstring> filtered_paths;
    for (std::size_t i = filtered_before; i < filtered.size(); ++i) {
      EXPECT_EQ(filtered[i].code, 2);
      filtered_paths.push_back(filtered[i].path);
    }
    std::sort(filtered_paths.begin(), filtered_paths.end());
    EXPECT_EQ(filtered_paths, (std::vector<std::wstring>{L"file_link.txt", L"folder_link"}));
    const auto errors = gated->run_logger->of("error");
    ASSERT_EQ(errors.size(), errors_before + 1);
    EXPECT_EQ(errors.back().code, 1);  // a warning
    EXPECT_EQ(errors.back().path, L"dangling.txt");
    EXPECT_EQ(errors.back().text, "The link's target is missing: the link is skipped");
  }
}

}  // namespace
