// The killed-run check (a program run by hand, too long for the test run): first runs of a task
// up to the cloud and down from it, each killed with SIGKILL at a random moment, started again and
// run to its end. Afterwards every source file is equal on the other side, no file is left under a
// private or partial name on either side or in the temporary folder, every SQLite database of the
// runs passes its integrity check, and the task opened and ran again.
//
// Environment: QM_KILLS (default 30), QM_FILES (small files per run, default 1000), QM_SEED.
#include <random>

#include "syncmanager/engine/tests/killed_run_support.h"

namespace {

using namespace killed_run;

constexpr int synchronization = 2;

class killed_runs_check : public killed_run_fixture {
 protected:
  // The tree a run moves: small files in ten folders and three large ones at the top.
  std::map<std::string, std::string> tree(int files, int seed) {
    std::map<std::string, std::string> made;
    for (int i = 0; i < files; ++i)
      made["d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt"] = patterned(100 + (i * 37) % 4000, seed + i);
    for (int i = 0; i < 3; ++i) made["large" + std::to_string(i) + ".bin"] = patterned(4 * 1024 * 1024 + i, seed - i);
    return made;
  }
  void seed_local(const std::string& row, const std::map<std::string, std::string>& files) {
    for (const auto& [path, content] : files) write_host(disk(row + "/" + path), content);
  }
  void seed_cloud(const std::string& row, const std::map<std::string, std::string>& files) {
    // Folders are looked up once each: a lookup walks the emulator's items, which grow by a tree per kill.
    std::map<std::string, std::string> folders;
    for (const auto& [path, content] : files) {
      const auto slash = path.rfind('/');
      const std::string folder = slash == std::string::npos ? row : row + "/" + path.substr(0, slash);
      auto known = folders.find(folder);
      if (known == folders.end()) known = folders.emplace(folder, cloud_folder(folder)).first;
      emulator.add_file(user, known->second, path.substr(slash == std::string::npos ? 0 : slash + 1), content);
    }
  }
};

TEST_F(killed_runs_check, first_runs_killed_at_random_moments_end_whole_after_a_restart) {
  const int kills = setting("QM_KILLS", 30);
  const int files = setting("QM_FILES", 1000);
  std::mt19937 random(static_cast<unsigned>(setting("QM_SEED", 127)));
  // How long a whole first run takes each way, from one run of each that is not killed.
  double whole[2] = {0, 0};
  for (int up = 1; up >= 0; --up) {
    const std::string row = up ? "measure_up" : "measure_down";
    const auto content = tree(files, up ? 11 : 12);
    fs::create_directories(disk(row));
    cloud_folder(row);
    up ? seed_local(row, content) : seed_cloud(row, content);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(run_to_end(row, synchronization, "L:\\" + row, "Cloud Drive\\" + row), 1);
    whole[up] = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::cout << "whole first run " << (up ? "up" : "down") << ": " << whole[up] << " s" << std::endl;
  }
  for (int k = 0; k < kills; ++k) {
    const bool up = k % 2 == 0;
    const std::string row = "kill" + std::to_string(k);
    SCOPED_TRACE(row);
    const auto content = tree(files, 100 + k);
    fs::create_directories(disk(row));
    cloud_folder(row);
    up ? seed_local(row, content) : seed_cloud(row, content);
    const std::string src = "L:\\" + row, dst = "Cloud Drive\\" + row;
    std::uniform_real_distribution<double> moment(0.0, whole[up]);
    const double after = moment(random);
    {
      auto helper = start(row, synchronization, src, dst);
      ASSERT_TRUE(helper);
      const auto done = helper->read_line_within(std::chrono::milliseconds(static_cast<long>(after * 1000)));
      helper->kill_hard();
      std::cout << row << (up ? " up" : " down") << ": killed after " << after << " s"
                << (done ? " (the run had ended)" : "") << std::endl;
    }
    emulator.release_waits();
    // A loaded machine may take several times a quiet run's length.
    EXPECT_EQ(run_to_end(row, synchronization, src, dst, std::chrono::seconds(900)), 1);

    EXPECT_TRUE(local_files(disk(row)) == content) << "the drive's tree differs";
    const auto cloud = cloud_files(row);
    EXPECT_EQ(cloud.size(), content.size());
    for (const auto& [path, file] : cloud) {
      const auto expected = content.find(path);
      if (expected == content.end()) {
        ADD_FAILURE() << "left on the cloud: " << path;
        continue;
      }
      EXPECT_FALSE(file.hash.empty()) << path;
      EXPECT_TRUE(cloud_content(file) == expected->second) << path;
    }
    EXPECT_TRUE(private_files(disk(row)).empty()) << private_files(disk(row)).front();
    EXPECT_TRUE(private_files(sandbox() + "/tmp").empty()) << private_files(sandbox() + "/tmp").front();
    const auto damaged = damaged_databases(sandbox());
    EXPECT_TRUE(damaged.empty()) << damaged.front();
    // The task still opens and runs, and finds nothing left to do.
    emulator.clear_requests();
    EXPECT_EQ(run_to_end(row, synchronization, src, dst), 1);
    EXPECT_EQ(emulator.request_count("upload/create_file.json") + emulator.request_count("upload/open_file_upload.json") +
                  emulator.request_count("download/file.json"),
              0);
    if (HasFailure()) break;
  }
}

}  // namespace
