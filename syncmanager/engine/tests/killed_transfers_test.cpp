// Runs killed with SIGKILL in the middle of one transfer, then started again: a download held at
// points between 5 and 80 % of its file leaves no part of it under its final name and the cloud
// file whole, and an upload killed after the service listed its file is completed by the next run.
#include "syncmanager/engine/tests/held_transfers.h"
#include "syncmanager/engine/tests/killed_run_support.h"

namespace {

using namespace killed_run;

constexpr int synchronization = 2, backup = 3, move = 5, one_way_mirror = 6;

struct kind_case {
  const char* what;
  int type;
  bool cloud_is_source;
};

class killed_transfers_test : public killed_run_fixture {
 protected:
  // Waits until a file of the host folder holds at least `bytes`.
  // Bytes in the folder's files, or in a file without a name yet that the helper holds there.
  bool await_bytes_on_disk(int pid, const std::string& folder, std::uintmax_t bytes) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      if (held_transfers::bytes_written_in(pid, folder) >= bytes) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
};

TEST_F(killed_transfers_test, a_download_killed_part_way_leaves_the_cloud_file_whole_and_no_part_under_its_name) {
  const kind_case cases[] = {
      {"synchronization", synchronization, false},
      {"backup from the cloud", backup, true},
      {"one-way mirror from the cloud", one_way_mirror, true},
  };
  const std::size_t size = 6 * 1024 * 1024 + 333;
  const std::string content = patterned(size, 3);
  int n = 0;
  for (const auto& c : cases) {
    for (int percent : {5, 40, 80}) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(percent) + " %");
      const std::string row = "down" + std::to_string(++n);
      emulator.add_file(user, cloud_folder(row), "big.bin", content);
      fs::create_directories(disk(row));
      const std::string local = "L:\\" + row, remote = "Cloud Drive\\" + row;
      const std::string src = c.cloud_is_source ? remote : local, dst = c.cloud_is_source ? local : remote;
      held_transfers::hold_download(emulator, size * percent / 100, std::chrono::seconds(60));
      {
        auto helper = start(row, c.type, src, dst);
        ASSERT_TRUE(helper);
        // What came before the stall is on the disk (the answer's head counts among its bytes).
        ASSERT_TRUE(await_bytes_on_disk(helper->pid(), disk(row), size * percent / 100 - 64 * 1024));
        helper->kill_hard();
      }
      emulator.release_waits();
      emulator.clear_faults();
      // Whatever a later run finds under the final name is the whole file.
      if (fs::exists(disk(row + "/big.bin"))) {
        EXPECT_TRUE(read_host(disk(row + "/big.bin")) == content);
      }
      EXPECT_EQ(run_to_end(row, c.type, src, dst), 1);
      // A two-way task would now send what it holds: both sides still whole.
      if (c.type == synchronization) {
        EXPECT_EQ(run_to_end(row, c.type, src, dst), 1);
      }
      EXPECT_TRUE(cloud_content(cloud_files(row).at("big.bin")) == content);
      const auto files = local_files(disk(row));
      ASSERT_EQ(files.size(), 1u);
      EXPECT_TRUE(files.at("big.bin") == content);
    }
  }
}

TEST_F(killed_transfers_test, an_upload_killed_after_the_service_listed_its_file_is_completed_by_the_next_run) {
  const kind_case cases[] = {
      {"synchronization", synchronization, false},
      {"backup", backup, false},
      {"one-way mirror", one_way_mirror, false},
      {"move", move, false},
  };
  const std::string content = patterned(3 * 1024 * 1024 + 17, 4);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string row = "up" + std::to_string(++n);
    write_host(disk(row + "/big.bin"), content);
    cloud_folder(row);
    const std::string src = "L:\\" + row, dst = "Cloud Drive\\" + row;
    held_transfers::hold_upload_chunk(emulator, std::chrono::seconds(60));
    {
      auto helper = start(row, c.type, src, dst);
      ASSERT_TRUE(helper);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!emulator.find(user, row + "/big.bin") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ASSERT_TRUE(emulator.find(user, row + "/big.bin"));
      helper->kill_hard();
    }
    emulator.release_waits();
    emulator.clear_faults();
    EXPECT_TRUE(emulator.find(user, row + "/big.bin")->hash.empty());  // what the killed upload left
    EXPECT_EQ(run_to_end(row, c.type, src, dst), 1);
    const auto files = cloud_files(row);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_FALSE(files.at("big.bin").hash.empty());
    EXPECT_TRUE(cloud_content(files.at("big.bin")) == content);
    EXPECT_EQ(fs::exists(disk(row + "/big.bin")), c.type != move);
  }
}

}  // namespace
