// The stress run: every round runs, a test that fails in one round only is listed with that round,
// its reason and its output, and the run fails; a suite that always passes passes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs the stress script as a child process over a made-up CTest build folder and judges it by its
// exit code and printed text. A test writes the suite's CTest file, calls the fixture to run some
// rounds, and then looks into the captured output and the files under "out". The folder is made
// afresh for each test, and the marker files that the fake tests leave there carry state from one
// round to the next.
struct Outcome {
  int exit_code = -1;
  std::string output;
};

class StressRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // folders; what an earlier process with the same id left behind is cleared first.
    dir_ = fs::temp_directory_path() /
           ("qm-stress-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write_tests(const std::string& text) { std::ofstream(dir_ / "CTestTestfile.cmake") << text; }

  Outcome run(int rounds) {
    // The pipe carries standard output only, so 2>&1 brings the script's error messages into the
    // captured text as well.
    const std::string command = std::string("python3 ") + QM_STRESS_SCRIPT + " --ctest " + QM_CTEST +
                                " --build-dir " + dir_.string() + " --out " +
                                (dir_ / "out").string() + " --hogs 1 --jobs 2 --rounds " +
                                std::to_string(rounds) + " 2>&1";
    Outcome outcome;
    FILE* pipe = ::popen(command.c_str(), "r");
    // The exit code stays -1 here, which no test expects, so a shell that could not start fails
    // the check.
    if (!pipe) return outcome;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, n);
    // Waits for the script and returns a wait status, not an exit code; an end by signal becomes
    // -1.
    const int status = ::pclose(pipe);
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
};

TEST_F(StressRun, ATestThatFailsInOneRoundIsListedWithItsRoundReasonAndOutput) {
  // "flaky" fails the first time only (its marker then exists), "crash" dies by a signal in the
  // second round only; "steady" always passes and "skipper" always skips itself.
  const std::string marker = (dir_ / "ran").string();
  const std::string count = (dir_ / "count").string();
  // The crash test adds a line to its count file each round, so it sees 1, 2, 3: only at 2 does
  // "-ne 2" fail and the shell kill itself.
  write_tests("add_test(steady \"true\")\n"
              "add_test(flaky \"sh\" \"-c\" \"echo first-round-output; test -e " + marker +
              " || { touch " + marker + "; exit 1; }\")\n"
              "add_test(crash \"sh\" \"-c\" \"echo x >> " + count + "; test $(wc -l < " + count +
              ") -ne 2 || kill -SEGV $$\")\n"
              "add_test(skipper \"sh\" \"-c\" \"exit 4\")\n"
              "set_tests_properties(skipper PROPERTIES SKIP_RETURN_CODE 4)\n");
  const Outcome outcome = run(3);
  EXPECT_EQ(outcome.exit_code, 1) << outcome.output;
  // The skipped test counts among the four but not among the failed.
  EXPECT_NE(outcome.output.find("round 3 of 3: 4 tests, 0 failed"), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("flaky: failed in 1 of 3 rounds (round 1: Failed)"), std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find("crash: failed in 1 of 3 rounds (round 2: Exception: SegFault)"),
            std::string::npos)
      << outcome.output;
  EXPECT_EQ(outcome.output.find("steady: failed"), std::string::npos) << outcome.output;
  EXPECT_EQ(outcome.output.find("skipper"), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("2 failures in 2 tests"), std::string::npos) << outcome.output;
  EXPECT_NE(read(dir_ / "out" / "failures" / "flaky.round-1.log").find("first-round-output"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "out" / "summary.txt"));
}

TEST_F(StressRun, ASuiteThatAlwaysPassesPassesAndABuildWithoutTestsIsRefused) {
  write_tests("add_test(steady \"true\")\n");
  const Outcome passing = run(2);
  EXPECT_EQ(passing.exit_code, 0) << passing.output;
  EXPECT_NE(passing.output.find("2 rounds, 0 failures in 0 tests"), std::string::npos) << passing.output;

  // Without its test file the folder has nothing to run; exit code 2 tells this refusal from the 1
  // of failed tests.
  fs::remove(dir_ / "CTestTestfile.cmake");
  const Outcome refused = run(1);
  EXPECT_EQ(refused.exit_code, 2) << refused.output;
  EXPECT_NE(refused.output.find("holds no built tests"), std::string::npos) << refused.output;
}

}  // namespace
