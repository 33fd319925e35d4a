// Share checks racing across two processes: creations, deletes and folder moves against opens, round by round.
#include "platform/core/text.h"
#include "platform/files/drives.h"
#include "testing/process/child_process.h"
#include "platform/tests/files_test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Enough rounds for the windows between a host call and its share check to be hit many times over,
// few enough to stay within seconds under sanitizers.
constexpr int k_rounds = 3000;

struct side_outcome {
  std::set<int> wrote;  // rounds in which the side wrote its file
  int done = -1;        // rounds in which its operation succeeded
  int violations = -1;  // rounds in which its open file lost its name
  int exit_code = -1;
  std::map<int, std::set<int>> failures;  // error code: rounds in which the side's open failed with it
};

// The processor time of the child processes this one has waited for so far.
std::chrono::milliseconds children_processor_time() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto time = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  return std::chrono::duration_cast<std::chrono::milliseconds>(time(usage.ru_utime) + time(usage.ru_stime));
}

std::string describe(const side_outcome& side) {
  std::ostringstream text;
  for (const auto& [code, rounds] : side.failures) text << " error " << code << " in " << rounds.size() << " rounds;";
  return text.str();
}

class ShareRaces : public TempFolder {
 protected:
  void SetUp() override {
    TempFolder::SetUp();
    if (HasFatalFailure()) return;
    make_folder("r");
    qm_test::write_file(host("sync"), std::string(4096, '\0'));
    race_folder_ = win::wide_to_utf8(win::from_host_path(host("r")).wstring());
  }

  side_outcome collect(qm_testing::child_process& child) {
    side_outcome out;
    for (std::string line = child.read_line(); !line.empty(); line = child.read_line()) {
      std::istringstream words(line);
      std::string word;
      words >> word;
      if (word == "wrote") {
        int round = 0;
        words >> round;
        out.wrote.insert(round);
      } else if (word == "failed") {
        int round = 0, code = 0;
        words >> round >> code;
        out.failures[code].insert(round);
      } else if (word == "done") {
        words >> out.done >> word >> out.violations;
      }
    }
    out.exit_code = child.wait_exit();
    return out;
  }

  // Runs `first` and `second` against each other for k_rounds rounds.
  std::pair<side_outcome, side_outcome> race(const std::string& first, const std::string& second) {
    const auto before = children_processor_time();
    const std::string rounds = std::to_string(k_rounds);
    qm_testing::child_process a({QM_FILE_RACE_HELPER, first, race_folder_, rounds, host("sync"), "0"});
    qm_testing::child_process b({QM_FILE_RACE_HELPER, second, race_folder_, rounds, host("sync"), "1"});
    // Each side writes less than a pipe holds, so reading one after the other cannot stall them.
    std::pair<side_outcome, side_outcome> outcome{collect(a), collect(b)};
    // The rounds' cost in processor time, which other work on the machine does not stretch as it
    // stretches the time on the clock.
    const auto spent = children_processor_time() - before;
    EXPECT_LT(spent, std::chrono::seconds(30)) << "the race took " << spent.count() << " ms of processor time";
    EXPECT_EQ(0, outcome.first.exit_code);
    EXPECT_EQ(0, outcome.second.exit_code);
    return outcome;
  }

  std::string race_folder_;
};

TEST_F(ShareRaces, ACreationThatLosesNeverRemovesTheWinnersFile) {
  // One side creates each file with CREATE_NEW, the other opens or creates it with OPEN_ALWAYS;
  // neither shares anything. Whoever loses fails, and every write reported done stays on disk.
  auto [creator, opener] = race("create-new", "open-always");
  std::set<int> wrote = creator.wrote;
  wrote.insert(opener.wrote.begin(), opener.wrote.end());
  int lost = 0;
  for (int round : wrote) lost += fs::exists(host("r/f" + std::to_string(round))) ? 0 : 1;
  EXPECT_EQ(0, lost) << "of " << wrote.size() << " files written";
  // Each round someone got the file.
  EXPECT_EQ(k_rounds, static_cast<int>(wrote.size())) << "creator:" << describe(creator) << " opener:" << describe(opener);
}

TEST_F(ShareRaces, ADeleteNeverTakesAFileHeldWithoutDeleteSharing) {
  for (int round = 0; round < k_rounds; ++round) write("r/f" + std::to_string(round));
  auto [holder, deleter] = race("hold", "delete");
  EXPECT_EQ(0, holder.violations) << "opens whose file was deleted under them, of " << holder.done;
  // Every round one of them had the file first: the holder opened it, or the deleter removed it.
  EXPECT_GE(holder.done + deleter.done, k_rounds);
  int left = 0;
  for (int round = 0; round < k_rounds; ++round) left += fs::exists(host("r/f" + std::to_string(round))) ? 1 : 0;
  EXPECT_EQ(k_rounds - deleter.done, left);
}

TEST_F(ShareRaces, AFolderNeverMovesWhileAFileBelowItIsOpen) {
  make_folder("r/d");
  write("r/d/x");
  auto [holder, mover] = race("hold-below", "move-folder");
  EXPECT_EQ(0, holder.violations) << "opens whose folder moved under them, of " << holder.done;
  EXPECT_GT(holder.done, 0);
  EXPECT_TRUE(fs::exists(host("r/d/x")));
}

}  // namespace
