// Whole runs of a task from a local drive to a cloud folder of the emulator, through the worker:
// what the walk queues and when, the results a run stores, the run path, and what a run changes on
// the service (new and changed files, folders made and removed, deletes both ways, names in other
// scripts) and what a second run over an unchanged tree leaves alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/windows.h"
#include "syncmanager/engine/tests/cloud_run_support.h"
#include "syncmanager/engine/tests/held_transfers.h"
#include "testing/cloud_emulator/tests/wire.h"

namespace {

using namespace cloud_run_test;
using sync::binding;

class cloud_run_test : public cloud_run_fixture {};

TEST_F(cloud_run_test, file_tasks_are_queued_without_waiting_and_end_before_the_next_folder) {
  put("left/a.txt", "alpha");
  put("left/b.txt", "beta");
  put("left/sub/c.txt", "gamma");
  auto task = task_to_cloud("Work", L"", "sym_tasks_count = 2");
  auto runner = worker();
  run_with_first_file_held(task, runner, L"a.txt", L"b.txt", L"sub");
  if (HasFatalFailure()) return;
  EXPECT_EQ(task->get_last_sync_result(), binding_worker_base::result_succeeded) << ::testing::PrintToString(error_texts());
  EXPECT_EQ(cloud_text("Work/a.txt"), "alpha");
  EXPECT_EQ(cloud_text("Work/b.txt"), "beta");
  EXPECT_EQ(cloud_text("Work/sub/c.txt"), "gamma");
  EXPECT_EQ(runner->finished(), (std::vector<std::pair<int, std::wstring>>{{1, L""}}));
  EXPECT_EQ(task->get_last_sync_transferred_bytes_dst(), 5 + 4 + 5);
}

TEST_F(cloud_run_test, results_follow_what_the_run_met) {
  run_results_table([&](const std::string& row) { return task_to_cloud(row, utils::utf8_to_wstring(row)); },
                    [&](const std::string& path) { cloud_folder(path); });
  // What reached the service: the clean run's file, nothing of the warned one, the readable file
  // next to the locked one, and the cloud folder left as it was.
  EXPECT_EQ(cloud_names("row1"), std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(cloud_names("row2").empty());
  EXPECT_EQ(cloud_names("row3"), std::vector<std::string>{"ok.txt"});
  EXPECT_EQ(cloud_text("row3/ok.txt"), "fine");
  EXPECT_TRUE(on_cloud("row4/a&b") && on_cloud("row4/a&b")->is_folder);
}

// A quote in a name is marked the same way as "&". Local names cannot hold a quote, so both sides
// of this task are cloud folders.
TEST_F(cloud_run_test, the_different_types_text_marks_quotes_and_ampersands) {
  const std::string name = "say \"hi\" & go";
  emulator.add_file(user, cloud_folder("From"), name, "file");
  cloud_folder("To/" + name);
  auto task = sync_task(binding::synchronization, {}, cloud_path(L"From").c_str(), cloud_path(L"To").c_str());
  task->set_item_name(win::path(utils::utf8_to_wstring(name)));
  run_once(task, worker());
  EXPECT_EQ(task->get_last_sync_result(), 4);
  const auto texts = error_texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(),
            "Source item \"say &\"hi&\" && go\" is file, destination item \"say &\"hi&\" && go\" is directory. Items of "
            "different types can not be compared.");
  EXPECT_TRUE(on_cloud("To/" + name)->is_folder);
}

TEST_F(cloud_run_test, an_empty_run_path_syncs_the_task_item) {
  put("left/docs/d.txt", "doc");
  put("left/other.txt", "other");
  auto task = task_to_cloud("Work");
  task->set_item_name(win::path(L"docs"));
  auto runner = worker();
  run_once(task, runner);
  EXPECT_EQ(task->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());
  EXPECT_EQ(cloud_text("Work/docs/d.txt"), "doc");
  EXPECT_FALSE(on_cloud("Work/other.txt"));
  EXPECT_EQ(runner->finished(), (std::vector<std::pair<int, std::wstring>>{{1, L"docs"}}));
}

TEST_F(cloud_run_test, new_and_changed_files_go_up_and_unchanged_ones_stay) {
  write_at("left/a.txt", "first", 1600000000);
  put("left/Sub/b.txt", "bee");
  auto task = task_to_cloud("Work");
  auto runner = worker();
  run_once(task, runner);
  ASSERT_EQ(task->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());
  ASSERT_EQ(cloud_text("Work/a.txt"), "first");
  const auto b_before = on_cloud("Work/Sub/b.txt");
  ASSERT_TRUE(b_before);

  write_at("left/a.txt", "second text", 1600000500);
  run_once(task, runner);
  EXPECT_EQ(task->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());
  EXPECT_EQ(cloud_text("Work/a.txt"), "second text");
  const auto a = on_cloud("Work/a.txt");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size, 11);
  EXPECT_EQ(a->modified, 1600000500);
  EXPECT_EQ(a->version, 2);
  const auto b_after = on_cloud("Work/Sub/b.txt");
  ASSERT_TRUE(b_after);
  EXPECT_EQ(b_after->version, b_before->version);
  EXPECT_EQ(task->get_last_sync_transferred_bytes_dst(), 11);
}

TEST_F(cloud_run_test, a_second_run_over_an_unchanged_tree_transfers_nothing) {
  put("left/a.txt", "alpha");
  put("left/Sub/b.txt", "beta");
  make_folder("left/Empty");
  const std::string work = cloud_folder("Work");
  emulator.add_file(user, work, "down.txt", "from the cloud");
  const std::string deep = cloud_folder("Work/Deep");
  emulator.add_file(user, deep, "d.txt", "deep down");
  auto task = task_to_cloud("Work");
  auto runner = worker();
  run_once(task, runner);
  ASSERT_EQ(task->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());
  ASSERT_EQ(read("left/down.txt"), "from the cloud");
  ASSERT_EQ(read("left/Deep/d.txt"), "deep down");
  ASSERT_TRUE(on_cloud("Work/Empty"));
  const auto states = count("SELECT COUNT(*) FROM state");

  emulator.clear_requests();
  run_once(task, runner);
  EXPECT_EQ(task->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());
  EXPECT_EQ(task->get_last_sync_transferred_bytes_dst(), 0);
  EXPECT_EQ(task->get_last_sync_transferred_bytes_src(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM state"), states);
  // Only listings and lookups: nothing opened for upload or download, nothing made or removed.
  for (const auto& request : emulator.requests()) {
    EXPECT_TRUE(request.path.find("upload") == std::string::npos && request.path.find("download") == std::string::npos &&
                request.method != "DELETE" && request.path != "folder.json" && request.path.find("trash") == std::string::npos)
        << request.method << " " << request.path;
  }
  const auto logged_tasks = gated->run_logger->of("task");
  (void)logged_tasks;
}

TEST_F(cloud_run_test, a_folder_made_and_then_removed_on_the_drive_follows_on_the_service) {
  put("left/keep.txt", "keep");
  auto task = task_to_cloud("Work");
  auto runner = worker();
  run_once(task, runner);
  ASSERT_EQ(task->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());

  put("left/New/Inner/n.txt", "new");
  make_folder("left/Empty");
  run_once(task, runner);
  EXPECT_EQ(task->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());
  ASSERT_TRUE(on_cloud("Work/New/Inner"));
  EXPECT_TRUE(on_cloud("Work/New/Inner")->is_folder);
  EXPECT_EQ(cloud_text("Work/New/Inner/n.txt"), "new");
  ASSERT_TRUE(on_cloud("Work/Empty"));
  EXPECT_TRUE(on_cloud("Work/Empty")->is_folder);

  std::filesystem::remove_all(host("left/New"));
  std::filesystem::remove_all(host("left/Empty"));
  run_once(task, runner);
  EXPECT_EQ(task->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());
  EXPECT_EQ(cloud_names("Work"), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM state"), 1);
  // A third run finds nothing left to do.
  emulator.clear_requests();
  run_once(task, runner);
  EXPECT_EQ(task->get_last_sync_result(), 1);
  EXPECT_EQ(cloud_names("Work"), std::vector<std::string>{"keep.txt"});
}

TEST_F(cloud_run_test, deletes_on_either_side_reach_the_other) {
  put("left/local_gone.txt", "l");
  put("left/cloud_gone.txt", "c");
  put("left/Folder/f.txt", "f");
  put("left/stays.txt", "s");
  auto task = task_to_cloud("Work");
  auto runner = worker();
  run_once(task, runner);
  ASSERT_EQ(task->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());
  ASSERT_EQ(cloud_names("Work"), (std::vector<std::string>{"Folder", "cloud_gone.txt", "local_gone.txt", "stays.txt"}));

  std::filesystem::remove(host("left/local_gone.txt"));
  // Removed on the service through the client, as another device would.
  auto work = vfs::get_directory(win::path(cloud_path(L"Work")), false);
  work->delete_item(L"cloud_gone.txt", false);
  work->delete_item(L"Folder", false);
  run_once(task, runner);
  EXPECT_EQ(task->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());
  EXPECT_EQ(cloud_names("Work"), std::vector<std::string>{"stays.txt"});
  EXPECT_FALSE(exists("left/cloud_gone.txt"));
  EXPECT_FALSE(exists("left/Folder"));
  EXPECT_EQ(read("left/stays.txt"), "s");
  EXPECT_EQ(count("SELECT COUNT(*) FROM state"), 1);
}

TEST_F(cloud_run_test, names_in_other_scripts_go_up_come_down_and_stay_in_step) {
  // "Ärger/日本語.txt", "Отчёты/Bericht über — 2026.txt" and, on the service, "Ελληνικά/ça.txt".
  const std::string top = "\xC3\x84rger";
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt";
  const std::string reports = "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82\xD1\x8B";
  const std::string report = "Bericht \xC3\xBC" "ber \xE2\x80\x94 2026.txt";
  const std::string greek = "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC";
  const std::string french = "\xC3\xA7" "a.txt";
  put("left/" + top + "/" + japanese, "nihongo");
  put("left/" + reports + "/" + report, "bericht");
  emulator.add_file(user, cloud_folder("Work/" + greek), french, "grec");
  auto task = task_to_cloud("Work");
  auto runner = worker();
  run_once(task, runner);
  ASSERT_EQ(task->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());
  EXPECT_EQ(cloud_text("Work/" + top + "/" + japanese), "nihongo");
  EXPECT_EQ(cloud_text("Work/" + reports + "/" + report), "bericht");
  EXPECT_EQ(read("left/" + greek + "/" + french), "grec");

  // Changed on each side: each change travels once, the rest stays.
  write_at("left/" + top + "/" + japanese, "nihongo 2", 1600000900);
  auto greek_folder = vfs::get_directory(win::path(cloud_path(utils::utf8_to_wstring("Work/" + greek))), false);
  auto greek_file = boost::dynamic_pointer_cast<vfs::file>(greek_folder->get_item(utils::utf8_to_wstring(french), true));
  ASSERT_TRUE(greek_file);
  greek_file->open(vfs::file::modeWrite | vfs::file::modeTruncate, 6, std::string(), nullptr);
  ASSERT_EQ(greek_file->write("grec 2", 6), 6);
  greek_file->close(1600000950, false);
  run_once(task, runner);
  EXPECT_EQ(task->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());
  EXPECT_EQ(cloud_text("Work/" + top + "/" + japanese), "nihongo 2");
  EXPECT_EQ(read("left/" + greek + "/" + french), "grec 2");
  EXPECT_EQ(on_cloud("Work/" + reports + "/" + report)->version, 1);

  emulator.clear_requests();
  run_once(task, runner);
  EXPECT_EQ(task->get_last_sync_result(), 1);
  EXPECT_EQ(task->get_last_sync_transferred_bytes_dst() + task->get_last_sync_transferred_bytes_src(), 0);
  EXPECT_EQ(emulator.request_count("upload/open_file_upload.json") + emulator.request_count("upload/create_file.json"), 0);
}

// An empty file and one of several upload pieces go up whole, and come down whole to a new drive
// folder of a second task.
TEST_F(cloud_run_test, empty_and_large_files_make_the_round_trip) {
  std::string large(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) % 251);
  put("left/up/empty.bin", "");
  put("left/up/large.bin", large);
  auto up = task_to_cloud("Work", L"up");
  run_once(up, worker());
  ASSERT_EQ(up->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());
  EXPECT_EQ(cloud_text("Work/empty.bin"), "");
  EXPECT_TRUE(cloud_text("Work/large.bin") == large);
  EXPECT_EQ(up->get_last_sync_transferred_bytes_dst(), static_cast<std::int64_t>(large.size()));

  make_folder("left/down");
  auto down = sync_task(binding::backup, {}, cloud_path(L"Work").c_str(), L"L:\\down");
  run_once(down, worker());
  ASSERT_EQ(down->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());
  EXPECT_EQ(read("left/down/empty.bin"), "");
  EXPECT_TRUE(read("left/down/large.bin") == large);
}

// A file changed on both sides since the last run: the newer change wins either way round.
TEST_F(cloud_run_test, a_file_changed_on_both_sides_takes_the_newer_change) {
  write_at("left/local_newer.txt", "base", 1600000000);
  write_at("left/cloud_newer.txt", "base", 1600000000);
  auto task = task_to_cloud("Work");
  auto runner = worker();
  run_once(task, runner);
  ASSERT_EQ(task->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());

  write_at("left/local_newer.txt", "local wins", 1600000300);
  change_on_cloud("Work", L"local_newer.txt", "cloud loses", 1600000200);
  write_at("left/cloud_newer.txt", "local loses", 1600000200);
  change_on_cloud("Work", L"cloud_newer.txt", "cloud wins", 1600000300);
  run_once(task, runner);
  EXPECT_EQ(task->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());
  EXPECT_EQ(cloud_text("Work/local_newer.txt"), "local wins");
  EXPECT_EQ(read("left/local_newer.txt"), "local wins");
  EXPECT_EQ(cloud_text("Work/cloud_newer.txt"), "cloud wins");
  EXPECT_EQ(read("left/cloud_newer.txt"), "cloud wins");
}

// What each kind of task does with the cloud side when a file goes from the drive, and with a file
// only the cloud has.
TEST_F(cloud_run_test, each_kind_of_task_treats_the_cloud_side_by_its_rules) {
  struct kind_case {
    const char* what;
    int type;
    std::vector<std::string> cloud_after;  // names in the cloud folder after the second run
    bool local_kept;                       // the drive still holds "kept.txt" after the first run
    bool cloud_only_came_down;
  };
  const kind_case cases[] = {
      {"synchronization", binding::synchronization, {"kept.txt", "only_cloud.txt"}, true, true},
      {"backup", binding::backup, {"gone.txt", "kept.txt", "only_cloud.txt"}, true, false},
      {"one-way mirror", binding::one_way_mirror, {"kept.txt"}, true, false},
      {"move", binding::move, {"gone.txt", "kept.txt", "only_cloud.txt"}, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string row = "kind" + std::to_string(++n);
    put("left/" + row + "/kept.txt", "kept");
    put("left/" + row + "/gone.txt", "gone");
    emulator.add_file(user, cloud_folder(row), "only_cloud.txt", "cloud");
    auto task = task_to_cloud(row, utils::utf8_to_wstring(row), {}, c.type);
    auto runner = worker();
    run_once(task, runner);
    ASSERT_EQ(task->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());
    EXPECT_EQ(cloud_text(row + "/kept.txt"), "kept");
    EXPECT_EQ(exists("left/" + row + "/kept.txt"), c.local_kept);
    EXPECT_EQ(exists("left/" + row + "/only_cloud.txt"), c.cloud_only_came_down);
    if (exists("left/" + row + "/gone.txt")) std::filesystem::remove(host("left/" + row + "/gone.txt"));
    run_once(task, runner);
    EXPECT_EQ(task->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());
    EXPECT_EQ(cloud_names(row), c.cloud_after);
  }
}

// A forced stop while an upload is under way: the run ends stopped, the service never holds part of
// the file, and the next run sends it whole. The stop lands either while the file's task reports its
// start, or once the service has made the file's entry and holds the first chunk of its content.
TEST_F(cloud_run_test, a_run_stopped_during_an_upload_leaves_no_part_of_the_file) {
  std::string large(2 * 1024 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 31) % 253);
  const struct {
    const char* what;
    bool at_the_first_chunk;
  } cases[] = {{"at the task's start", false}, {"at the first chunk", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string row = "Work" + std::to_string(++n);
    put("left/" + row + "/large.bin", large);
    auto task = task_to_cloud(row, utils::utf8_to_wstring(row));
    auto runner = worker();
    if (c.at_the_first_chunk) {
      held_transfers::hold_upload_chunk(emulator, std::chrono::seconds(60));
      task->start_sync(true);
      ASSERT_TRUE(await([&] { return on_cloud(row + "/large.bin").has_value(); }, std::chrono::seconds(20)));
      runner->stop(true, true, false, 1);
      emulator.release_waits();
      emulator.clear_faults();
    } else {
      gated->hold_at(sync::event_task_changed, L"large.bin");
      task->start_sync(true);
      ASSERT_TRUE(gated->await_held());
      runner->stop(true, true, false, 1);
      gated->let_go();
    }
    ASSERT_TRUE(await([&] { return !runner->is_running(); }, std::chrono::seconds(20)));
    EXPECT_EQ(task->get_last_sync_result(), 2);
    EXPECT_EQ(task->get_last_stop_sync_reason(), 1);
    const std::string after_stop = cloud_text(row + "/large.bin");
    EXPECT_TRUE(after_stop == "(missing)" || after_stop == large) << after_stop.size() << " bytes";

    run_once(task, runner);
    EXPECT_EQ(task->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());
    EXPECT_TRUE(cloud_text(row + "/large.bin") == large);
  }
}

// The task's cloud folder removed on the service after the task has synced, by another device, so
// this client's listings still hold it: the run must end with an error, neither reporting success
// while it fills a folder in the trash nor deleting the drive's files.
TEST_F(cloud_run_test, a_vanished_cloud_folder_ends_the_run_and_deletes_nothing_on_the_drive) {
  put("left/a.txt", "alpha");
  put("left/Sub/b.txt", "beta");
  auto task = task_to_cloud("Work");
  auto runner = worker();
  run_once(task, runner);
  ASSERT_EQ(task->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());

  // Removed through a session of its own, the way a second device would.
  const std::string other = emulator.open_session(user);
  qm_testing::wire::client device(emulator.base_address());
  ASSERT_EQ(device.post("folder/trash.json", {{"session_id", other}, {"folder_id", on_cloud("Work")->id}}).status, 200);
  ASSERT_FALSE(on_cloud("Work"));
  put("left/new.txt", "new");
  emulator.clear_requests();
  run_once(task, runner);
  EXPECT_EQ(task->get_last_sync_result(), 4);
  const auto texts = error_texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(),
            "Folder \"Cloud Drive\\Work\" does not exist. The task has synchronized it before, so it is not created "
            "again.");
  EXPECT_EQ(read("left/a.txt"), "alpha");
  EXPECT_EQ(read("left/Sub/b.txt"), "beta");
  EXPECT_EQ(count("SELECT COUNT(*) FROM state"), 3);
  // Nothing went into the folder in the trash.
  EXPECT_EQ(emulator.request_count("upload/open_file_upload.json") + emulator.request_count("upload/create_file.json"), 0);
}

// A task whose item lies inside a locked secure folder meets the lock at the top of its run, not
// at an entry below: it asks for the folder's password there, once per run, with the question of
// a folder whose key is not set. An answer that leaves the folder locked ends the run failed, and
// nothing reaches the folder.
TEST_F(cloud_run_test, a_task_inside_a_locked_secure_folder_asks_for_the_password_once_per_run) {
  put("left/Docs/notes.txt", "not for the service's eyes");
  emulator.make_secure(user, cloud_folder("Safe"));
  struct answer_case {
    const char* what;
    unsigned char answer;
    std::vector<std::string> follow_ups;  // all so far
  };
  const answer_case cases[] = {
      {"nobody to ask", 0, {}},
      {"the host answered at once", 2, {"password 1"}},
  };
  std::size_t asked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    handler->answers = {c.answer};
    auto task = task_to_cloud("Safe");
    task->set_item_name(win::path(L"Docs"));
    run_once(task, worker());
    EXPECT_EQ(task->get_last_sync_result(), 4) << ::testing::PrintToString(error_texts());
    const auto questions = handler->asked();
    ASSERT_EQ(questions.size(), ++asked);
    EXPECT_EQ(questions.back(), (std::pair<int, std::wstring>{1, L"Docs"}));
    EXPECT_EQ(handler->follow_ups(), c.follow_ups);
    ASSERT_FALSE(error_texts().empty());
    EXPECT_EQ(error_texts().back(), "Encryption key not set");
  }
  EXPECT_FALSE(on_cloud("Safe/Docs"));
  EXPECT_EQ(emulator.request_count("upload/open_file_upload.json") + emulator.request_count("upload/create_file.json"), 0);
}

}  // namespace
