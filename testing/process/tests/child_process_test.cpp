// The owned child process in real processes: the bounded stop, the end awaited on its handle, a forked function, a clear failed start, the parent-death signal and a group that ends whole.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "testing/process/child_process.h"

namespace {

using namespace std::chrono_literals;
using qm_testing::child_options;
using qm_testing::child_process;

class ChildProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path().string() + "/qm_child_process-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder_.data()));
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string folder_;
};

TEST_F(ChildProcess, AStopSignalsFirstAndKillsWhatIgnoresItOnceTheBoundHasPassed) {
  // Ends on SIGTERM: its code says so.
  child_process obeying({"/bin/sh", "-c", "echo ready; exec sleep 1000"});
  ASSERT_EQ(obeying.read_line_within(30s), "ready");
  EXPECT_EQ(obeying.stop(30s), 128 + SIGTERM);
  EXPECT_EQ(obeying.status(), "signal 15");

  // Ignores SIGTERM: SIGKILL once the bound is over, and the stop says it had to kill.
  child_process stubborn({"/bin/sh", "-c", "trap '' TERM; echo ready; exec sleep 1000"});
  ASSERT_EQ(stubborn.read_line_within(30s), "ready");
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(stubborn.stop(300ms), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);
  EXPECT_EQ(stubborn.status(), "signal 9");
  EXPECT_EQ(stubborn.wait_exit(), 128 + SIGKILL);
}

TEST_F(ChildProcess, AProgramInheritsNoneOfItsOwnersDescriptorsButItsStandardOnes) {
  // A descriptor another thread opened without close-on-exec (a listening or accepted socket of an
  // in-process server, as asio and libcurl open them): held by a child, a connection its owner
  // closed would stay open and a request sent on it would wait for an answer for ever.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string held = "/proc/self/fd/" + std::to_string(ends[0]);
  child_process child({"/bin/sh", "-c", "test -e " + held + " && echo inherited || echo none"});
  EXPECT_EQ(child.read_line_within(30s), "none");
  EXPECT_EQ(child.wait_exit(), 0);
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST_F(ChildProcess, TheEndIsAwaitedOnItsHandle) {
  child_process child({"/bin/sh", "-c", "read line; echo \"got $line\"; read rest; exit 3"});
  // Running, its handle is not readable and a bounded wait answers nothing.
  pollfd end{child.end_handle(), POLLIN, 0};
  EXPECT_EQ(::poll(&end, 1, 0), 0);
  EXPECT_EQ(child.wait_exit_within(50ms), std::nullopt);
  EXPECT_FALSE(child.ended());
  EXPECT_EQ(child.status(), "running");
  child.write_line("one");
  EXPECT_EQ(child.read_line(), "got one");
  // The end wakes the wait at once, long before its bound.
  child.close_stdin();
  EXPECT_EQ(::poll(&end, 1, 60'000), 1);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(child.wait_exit_within(60s), 3);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
  EXPECT_EQ(child.status(), "exit code 3");
  // Its output has ended.
  EXPECT_EQ(child.read_line_within(1s), std::nullopt);
  EXPECT_EQ(child.read_line(), "");
}

TEST_F(ChildProcess, AForkedFunctionTalksInLinesAndEndsWhenItsInputCloses) {
  child_process child([] {
    std::string line;
    char c;
    while (::read(0, &c, 1) == 1 && c != '\n') line += c;
    const std::string answer = "got " + line + "\n";
    if (::write(1, answer.data(), answer.size()) < 0) return 1;
    // Only the owner holds the other end of its input.
    while (::read(0, &c, 1) > 0) {
    }
    return 4;
  });
  child.write_line("one");
  EXPECT_EQ(child.read_line_within(30s), "got one");
  child.close_stdin();
  EXPECT_EQ(child.wait_exit_within(30s), 4);
}

TEST_F(ChildProcess, AProgramThatCannotStartFailsWithItsNameAndTheReason) {
  const std::string not_executable = folder_ + "/plain.txt";
  std::ofstream(not_executable) << "echo never\n";
  ASSERT_EQ(::chmod(not_executable.c_str(), 0644), 0);
  const struct {
    std::string program;
    std::string reason;
  } cases[] = {
      {folder_ + "/missing", "No such file or directory"},
      {not_executable, "Permission denied"},
  };
  for (const auto& c : cases) {
    try {
      child_process child({c.program, "an-argument"});
      ADD_FAILURE() << c.program << " started as " << child.pid();
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "cannot start " + c.program + ": " + c.reason);
    }
  }
}

TEST_F(ChildProcess, AChildOutlivingItsOwnerGetsTheParentDeathSignal) {
  const std::string mark = folder_ + "/mark";
  // The owner is a process of its own that starts the child and tells its pid; killed outright,
  // it never stops the child itself.
  child_process owner([&] {
    // It takes SIGTERM only through sigwait, so nothing else ends it with a mark.
    child_process child(
        [&] {
          sigset_t term;
          sigemptyset(&term);
          sigaddset(&term, SIGTERM);
          int got = 0;
          if (::sigprocmask(SIG_BLOCK, &term, nullptr) != 0 || ::write(1, "ready\n", 6) != 6 ||
              ::sigwait(&term, &got) != 0)
            return 1;
          std::ofstream(mark) << "terminated\n";
          return 0;
        },
        child_options{.input_pipe = false, .parent_death_signal = SIGTERM});
    if (child.read_line_within(30s) != "ready") return 1;
    const std::string line = std::to_string(child.pid()) + "\n";
    if (::write(1, line.data(), line.size()) < 0) return 1;
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
  });
  const auto told = owner.read_line_within(30s);
  ASSERT_TRUE(told);
  const pid_t child = static_cast<pid_t>(std::stol(*told));
  const int end = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  ASSERT_GE(end, 0) << std::strerror(errno);
  owner.kill_hard();
  pollfd ended{end, POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 30'000), 1);
  ::close(end);
  std::string text;
  std::getline(std::ifstream(mark), text);
  EXPECT_EQ(text, "terminated");
}

// A leader that forks a member into its group, tells its pid and waits for signals; both end on SIGTERM.
int lead_a_group() {
  const pid_t member = ::fork();
  if (member == 0) {
    for (;;) ::pause();
  }
  const std::string line = std::to_string(member) + "\n";
  if (member < 0 || ::write(1, line.data(), line.size()) < 0) return 1;
  for (;;) ::pause();
}

TEST_F(ChildProcess, AChildWithAGroupOfItsOwnStopsOnlyOnceTheWholeGroupHasEnded) {
  const child_options grouped{.own_group = true};
  // The group signalled: all of it ends on the signal, and nothing of it is left, not even waiting
  // to be reaped.
  {
    child_process leader(lead_a_group, grouped);
    const auto member = leader.read_line_within(30s);
    ASSERT_TRUE(member);
    EXPECT_EQ(::getpgid(static_cast<pid_t>(std::stol(*member))), leader.pid());
    EXPECT_NE(::getpgid(leader.pid()), ::getpgrp());
    EXPECT_EQ(leader.stop(30s, SIGTERM, true), 128 + SIGTERM);
    errno = 0;
    EXPECT_EQ(::kill(-leader.pid(), 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
  // The leader signalled alone: it ends at once, but its member runs on until the bound's kill.
  {
    child_process leader(lead_a_group, grouped);
    const auto member = leader.read_line_within(30s);
    ASSERT_TRUE(member);
    const int member_end = static_cast<int>(::syscall(SYS_pidfd_open, std::stol(*member), 0));
    ASSERT_GE(member_end, 0) << std::strerror(errno);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(leader.stop(300ms, SIGTERM, false), 128 + SIGTERM);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);
    pollfd ended{member_end, POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 30'000), 1);
    ::close(member_end);
  }
}

}  // namespace
