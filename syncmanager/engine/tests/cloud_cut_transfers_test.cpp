// Whole runs against the emulator around transfers that do not end as planned: a download under
// way never shows under its final name, an upload under way is on record in the task's state, the
// pending file a cut upload of the task left is sent again (or removed with its source), and
// changes made on both sides within one second are told apart by size and hash.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/windows.h"
#include "syncmanager/engine/tests/cloud_run_support.h"
#include "syncmanager/engine/tests/held_transfers.h"
#include "testing/cloud_emulator/tests/wire.h"
#include "utils/filesystem/file.h"

namespace {

using namespace cloud_run_test;
using sync::binding;

// Content that shows any cut or mix: every byte depends on its place.
std::string patterned(std::size_t size, int seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + seed * 7 + i / 977) % 251);
  return text;
}

// A kind of task a test runs, and what the test needs to know about it.
struct kind_case {
  const char* what;
  int type;
  bool flag;
};

class cloud_cut_transfers_test : public cloud_run_fixture {
 protected:
  // The files of a local folder below the test folder, with their sizes.
  std::vector<std::pair<std::string, std::uintmax_t>> files_in(const std::string& relative) {
    std::vector<std::pair<std::string, std::uintmax_t>> found;
    for (const auto& entry : std::filesystem::directory_iterator(host(relative)))
      if (entry.is_regular_file()) found.emplace_back(entry.path().filename().string(), entry.file_size());
    return found;
  }
  // A copy not committed yet: under a private name, or open in this process without a name.
  bool holds_private_copy(const std::string& relative) {
    for (const auto& [name, size] : files_in(relative))
      if (utils::filesystem::is_private_copy_name(utils::utf8_to_wstring(name))) return true;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
      if (!error && target.rfind(host(relative) + "/#", 0) == 0) return true;
    }
    return false;
  }
  // A file of the cloud folder created the way a client starts an upload, and never filled.
  void pending_on_cloud(const std::string& folder, const std::string& name) {
    const std::string other = emulator.open_session(user);
    qm_testing::wire::client device(emulator.base_address());
    ASSERT_EQ(device.post("upload/create_file.json",
                          {{"session_id", other}, {"folder_id", on_cloud(folder)->id}, {"file_name", name}})
                  .status,
              200);
    const auto made = on_cloud(folder + "/" + name);
    ASSERT_TRUE(made);
    ASSERT_TRUE(made->hash.empty());  // no content committed: the client sees no time
  }
};

// A download held part-way, in each kind of task that brings a cloud file down: its bytes so far
// are in a copy beside the target (without a name, where the file system makes such files), the
// final name appears only with the whole file.
TEST_F(cloud_cut_transfers_test, a_download_under_way_never_shows_under_its_final_name) {
  // The third value: whether the cloud folder is the task's source.
  const kind_case cases[] = {
      {"synchronization", binding::synchronization, false},
      {"backup from the cloud", binding::backup, true},
      {"one-way mirror from the cloud", binding::one_way_mirror, true},
  };
  const std::string content = patterned(3 * 1024 * 1024 + 77, 1);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string row = "down" + std::to_string(++n);
    emulator.add_file(user, cloud_folder(row), "big.bin", content);
    make_folder("left/" + row);
    const std::wstring local = L"L:\\" + utils::utf8_to_wstring(row);
    const std::wstring remote = cloud_path(utils::utf8_to_wstring(row));
    auto task = c.flag ? sync_task(c.type, {}, remote.c_str(), local.c_str())
                                  : sync_task(c.type, {}, local.c_str(), remote.c_str());
    held_transfers::hold_download(emulator, 1024 * 1024, std::chrono::seconds(30));
    auto runner = worker();
    task->start_sync(true);
    // The client has written what came before the stall.
    ASSERT_TRUE(await(
        [&] { return held_transfers::bytes_written_in(::getpid(), host("left/" + row)) >= 256 * 1024; },
        std::chrono::seconds(20)));
    EXPECT_FALSE(exists("left/" + row + "/big.bin"));
    EXPECT_TRUE(holds_private_copy("left/" + row));
    emulator.release_waits();
    ASSERT_TRUE(await([&] { return !runner->is_running(); }, std::chrono::seconds(30)));
    EXPECT_EQ(task->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());
    EXPECT_TRUE(read("left/" + row + "/big.bin") == content);
    EXPECT_FALSE(holds_private_copy("left/" + row));
    EXPECT_EQ(on_cloud(row + "/big.bin")->size, static_cast<std::int64_t>(content.size()));
  }
}

// While an upload creates its file on the service, the task's state says so; the upload's end
// replaces that record with the file's figures.
TEST_F(cloud_cut_transfers_test, an_upload_under_way_is_on_record_until_it_ends) {
  const std::string content = patterned(3 * 1024 * 1024 + 5, 2);
  put("left/big.bin", content);
  auto task = task_to_cloud("Work");
  held_transfers::hold_upload_chunk(emulator, std::chrono::seconds(30));
  auto runner = worker();
  task->start_sync(true);
  // The first chunk is held: the service lists the file, empty and without a time.
  ASSERT_TRUE(await(
      [&] {
        for (const auto& r : emulator.requests())
          if (r.path.rfind("upload/upload_file_chunk", 0) == 0) return true;
        return false;
      },
      std::chrono::seconds(20)));
  EXPECT_TRUE(on_cloud("Work/big.bin")->hash.empty());
  EXPECT_EQ(state_of("big.bin"), (std::vector<std::string>{"0", "0", "-1", "0"}));
  emulator.release_waits();
  ASSERT_TRUE(await([&] { return !runner->is_running(); }, std::chrono::seconds(30)));
  EXPECT_EQ(task->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());
  EXPECT_TRUE(cloud_text("Work/big.bin") == content);
  const auto stored = state_of("big.bin");
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[2], std::to_string(on_cloud("Work/big.bin")->modified));
  EXPECT_EQ(stored[3], std::to_string(content.size()));
}

// What a crash during an upload leaves: the empty, timeless file the service listed, and the
// task's record of the upload. The next run of each kind sends the file again, or removes the
// empty one when its source has gone; a pending file the task did not make stays someone else's.
TEST_F(cloud_cut_transfers_test, a_pending_file_left_by_the_tasks_own_cut_upload_is_sent_again_or_removed) {
  const kind_case cases[] = {
      {"synchronization", binding::synchronization, false},
      {"backup", binding::backup, false},
      {"one-way mirror", binding::one_way_mirror, false},
      {"move", binding::move, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string row = "cut" + std::to_string(++n);
    const std::string content = patterned(200000 + n, n);
    put("left/" + row + "/again.bin", content);
    put("left/" + row + "/theirs.bin", "mine");
    make_folder("left/" + row);
    auto task = task_to_cloud(row, utils::utf8_to_wstring(row), {}, c.type);
    pending_on_cloud(row, "again.bin");
    pending_on_cloud(row, "gone.bin");
    pending_on_cloud(row, "theirs.bin");
    task->create_item_state(win::path(L"again.bin"), 0, 0, sync::task_impl::upload_in_flight, 0);
    task->create_item_state(win::path(L"gone.bin"), 0, 0, sync::task_impl::upload_in_flight, 0);
    run_once(task, worker());
    // The pending file of someone else's upload is warned about, as before.
    EXPECT_EQ(task->get_last_sync_result(), 5) << ::testing::PrintToString(error_texts());
    EXPECT_TRUE(cloud_text(row + "/again.bin") == content);
    EXPECT_FALSE(on_cloud(row + "/gone.bin"));
    EXPECT_TRUE(on_cloud(row + "/theirs.bin")->hash.empty());
    EXPECT_EQ(cloud_names(row), (std::vector<std::string>{"again.bin", "theirs.bin"}));
  }
}

// Both sides changed within the same second, once to another size and once to the same size: the
// pair is handled as the task's rule for two changed files says. A Synchronization task takes the
// newer side, and of two equally new sides the cloud's; a Backup sends the drive's version.
TEST_F(cloud_cut_transfers_test, changes_on_both_sides_within_one_second_follow_the_tasks_rule) {
  // The third value: whether the cloud's version wins.
  const kind_case cases[] = {
      {"synchronization", binding::synchronization, true},
      {"backup", binding::backup, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string row = "second" + std::to_string(++n);
    make_folder("left/" + row);
    write_at("left/" + row + "/sizes.txt", "base", 1600000000);
    write_at("left/" + row + "/same_size.txt", "base", 1600000000);
    auto task = task_to_cloud(row, utils::utf8_to_wstring(row), {}, c.type);
    auto runner = worker();
    run_once(task, runner);
    ASSERT_EQ(task->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());

    write_at("left/" + row + "/sizes.txt", "the drive's longer change", 1600000100);
    change_on_cloud(row, L"sizes.txt", "cloud's", 1600000100);
    write_at("left/" + row + "/same_size.txt", "DRIVE", 1600000100);
    change_on_cloud(row, L"same_size.txt", "CLOUD", 1600000100);
    ASSERT_EQ(on_cloud(row + "/same_size.txt")->modified, 1600000100);
    run_once(task, runner);
    EXPECT_EQ(task->get_last_sync_result(), 1) << ::testing::PrintToString(error_texts());
    const std::string sizes = c.flag ? "cloud's" : "the drive's longer change";
    const std::string same_size = c.flag ? "CLOUD" : "DRIVE";
    EXPECT_EQ(cloud_text(row + "/sizes.txt"), sizes);
    EXPECT_EQ(read("left/" + row + "/sizes.txt"), sizes);
    EXPECT_EQ(cloud_text(row + "/same_size.txt"), same_size);
    EXPECT_EQ(read("left/" + row + "/same_size.txt"), same_size);
  }
}

}  // namespace
