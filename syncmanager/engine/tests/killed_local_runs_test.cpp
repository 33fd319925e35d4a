// A first copy between two local folders killed with SIGKILL again and again at random moments,
// each time started anew, then run to its end: every source file is on the other side byte for
// byte, nothing else is there (no file under a private name, no second copy), the source is as it
// was, every SQLite database of the runs passes its integrity check, and the task opens and runs
// again without copying anything. The item states of a run are committed in batches, so each kill
// loses the last of them; the restarted run has to recognise those files as already equal.
//
// Each kill waits for the run's own progress, not for a moment on the clock: a fast machine would
// end the whole copy before a fixed moment came, a loaded one would not have begun it. A kill falls
// once the destination holds a random number of files more than at the start (none: in the walk),
// spread so that the kills cover the whole copy, and a random few milliseconds later, so it meets a
// file in any step of its copy.
//
// Environment: QM_LOCAL_KILLS (default 8), QM_LOCAL_FILES (small files, default 2000), QM_SEED.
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
  // The files under their own names below a host folder.
  static std::size_t file_count(const std::string& folder) {
    std::size_t count = 0;
    std::error_code ignored;
    for (fs::recursive_directory_iterator entry(folder, ignored), end; entry != end; entry.increment(ignored))
      if (entry->is_regular_file(ignored) && !private_name(entry->path().filename().string())) ++count;
    return count;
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
  std::mt19937 random(static_cast<unsigned>(setting("QM_SEED", 61)));
  const auto content = tree(files, 7);
  for (const auto& [path, bytes] : content) write_host(disk("local/src/" + path), bytes);
  fs::create_directories(disk("local/dst"));
  const std::string src = "L:\\local\\src", dst = "L:\\local\\dst";

  std::uniform_int_distribution<int> jitter(0, 20);
  int ended_before_the_kill = 0, met_in_the_copy = 0;
  for (int k = 0; k < kills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    const std::size_t present = file_count(disk("local/dst"));
    const std::size_t left = content.size() - std::min(present, content.size());
    // The share of what is left that this kill may let the run copy first; never all of it.
    const std::size_t share = left > 0 ? (left - 1) / static_cast<std::size_t>(kills - k) : 0;
    const std::size_t target = present + std::uniform_int_distribution<std::size_t>(0, share)(random);
    const auto pause = std::chrono::milliseconds(jitter(random));
    auto helper = start("local", synchronization, src, dst);
    ASSERT_TRUE(helper);
    // The run's end is a line of the helper; a run that neither copies nor ends within the bound
    // is a fault of its own.
    std::optional<std::string> done;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done && file_count(disk("local/dst")) < target && std::chrono::steady_clock::now() < give_up)
      done = helper->read_line_within(std::chrono::milliseconds(2));
    if (!done) done = helper->read_line_within(pause);
    const std::size_t at_the_kill = file_count(disk("local/dst"));
    if (!done && at_the_kill < target) {
      ADD_FAILURE() << "the run neither reached " << target << " files nor ended: " << at_the_kill << "\n"
                    << what_it_does(*helper);
    }
    helper->kill_hard();
    if (done) {
      ++ended_before_the_kill;
    } else if (at_the_kill > present && at_the_kill < content.size()) {
      ++met_in_the_copy;
    }
    std::cout << "killed at " << target << " files (" << present << " at the start) and " << pause.count()
              << " ms" << (done ? " (the run had ended)" : "") << ", " << at_the_kill
              << " files on the destination" << std::endl;
  }
  // A loaded machine may take several times a quiet run's length.
  ASSERT_EQ(run_to_end("local", synchronization, src, dst), 1);
  EXPECT_LT(ended_before_the_kill, kills) << "no kill met a run under way";
  EXPECT_GT(met_in_the_copy, 0) << "no kill met a run part way through its copying";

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
