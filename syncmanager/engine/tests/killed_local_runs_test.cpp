// A first copy between two local folders killed with SIGKILL again and again at random moments,
// each time started anew, then run to its end: every source file is on the other side byte for
// byte, nothing else is there (no file under a private name, no second copy), the source is as it
// was, every SQLite database of the runs passes its integrity check, and the task opens and runs
// again without copying anything. The item states of a run are committed in batches, so each kill
// loses the last of them; the restarted run has to recognise those files as already equal.
//
// Environment: QM_LOCAL_KILLS (default 8), QM_LOCAL_FILES (small files, default 2000), QM_SEED,
// QM_KILL_WINDOW_MS (the latest moment of a kill after the run's start, default 1200).
#include <sys/stat.h>

#include <random>

#include "syncmanager/engine/tests/killed_run_support.h"

namespace {

using namespace killed_run;

constexpr int synchronization = 2;

class killed_local_runs_test : public killed_run_fixture {
 protected:
  // Small files in twenty folders and three larger ones at the top.
  static std::map<std::string, std::string> tree(int files, int seed) {
    std::map<std::string, std::string> made;
    for (int i = 0; i < files; ++i)
      made["d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".txt"] = patterned(50 + (i * 37) % 3000, seed + i);
    for (int i = 0; i < 3; ++i) made["large" + std::to_string(i) + ".bin"] = patterned(3 * 1024 * 1024 + i, seed - i);
    return made;
  }
  // Each file's inode: a file copied again is a new one.
  static std::map<std::string, ino_t> inodes(const std::string& folder) {
    std::map<std::string, ino_t> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      struct stat status {};
      if (entry.is_regular_file() && ::stat(entry.path().c_str(), &status) == 0)
        found[fs::relative(entry.path(), folder).generic_string()] = status.st_ino;
    }
    return found;
  }
};

TEST_F(killed_local_runs_test, a_first_local_copy_killed_at_random_moments_ends_whole_after_restarts) {
  const int kills = setting("QM_LOCAL_KILLS", 8);
  const int files = setting("QM_LOCAL_FILES", 2000);
  const int window = setting("QM_KILL_WINDOW_MS", 1200);
  std::mt19937 random(static_cast<unsigned>(setting("QM_SEED", 61)));
  const auto content = tree(files, 7);
  for (const auto& [path, bytes] : content) write_host(disk("local/src/" + path), bytes);
  fs::create_directories(disk("local/dst"));
  const std::string src = "L:\\local\\src", dst = "L:\\local\\dst";

  std::uniform_int_distribution<int> moment(50, window);
  int ended_before_the_kill = 0;
  for (int k = 0; k < kills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    const int after = moment(random);
    auto helper = start("local", synchronization, src, dst);
    ASSERT_TRUE(helper);
    const auto done = helper->read_line_within(std::chrono::milliseconds(after));
    helper->kill_hard();
    if (done) ++ended_before_the_kill;
    std::cout << "killed after " << after << " ms" << (done ? " (the run had ended)" : "") << ", "
              << local_files(disk("local/dst")).size() << " files on the destination" << std::endl;
  }
  // A loaded machine may take several times a quiet run's length.
  ASSERT_EQ(run_to_end("local", synchronization, src, dst, std::chrono::seconds(90)), 1);
  EXPECT_LT(ended_before_the_kill, kills) << "no kill met a run under way";

  const auto copied = local_files(disk("local/dst"));
  EXPECT_EQ(copied.size(), content.size());
  for (const auto& [path, bytes] : copied) {
    const auto expected = content.find(path);
    if (expected == content.end()) {
      ADD_FAILURE() << "not a source file: " << path;
      continue;
    }
    EXPECT_TRUE(bytes == expected->second) << path << " differs";
  }
  EXPECT_TRUE(local_files(disk("local/src")) == content) << "the source changed";
  const auto leftovers = private_files(disk("local"));
  EXPECT_TRUE(leftovers.empty()) << leftovers.front();
  const auto temporary = private_files(sandbox() + "/tmp");
  EXPECT_TRUE(temporary.empty()) << temporary.front();
  const auto damaged = damaged_databases(sandbox());
  EXPECT_TRUE(damaged.empty()) << damaged.front();

  // The task opens and runs again, and copies nothing: every file keeps its inode.
  const auto before = inodes(disk("local/dst"));
  EXPECT_EQ(run_to_end("local", synchronization, src, dst), 1);
  EXPECT_TRUE(inodes(disk("local/dst")) == before) << "the run after the end copied files again";
  EXPECT_TRUE(local_files(disk("local/src")) == content);
}

}  // namespace
