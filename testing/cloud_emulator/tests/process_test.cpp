// The emulator program in a process of its own: address on the first line, serves, ends on SIGTERM.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/cloud_emulator/tests/wire.h"

extern char** environ;

namespace qm_testing::wire {
namespace {

using std::chrono::milliseconds;

// A child process whose standard output the test reads; killed when the test ends early.
class program {
 public:
  explicit program(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    args.insert(args.begin(), QM_EMULATOR_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, QM_EMULATOR_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // The first line of output, or "" when none came within the time.
  std::string first_line(milliseconds limit) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char ch;
      if (read(out_, &ch, 1) != 1) break;
      if (ch == '\n') return line;
      line += ch;
    }
    return "";
  }

  // The exit status once the process has ended, -1 when it did not end within the time.
  int wait_exit(milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    return -1;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
};

TEST(emulator_program, ServesUntilTerminated) {
  program p({"--user", "proc@example.com", "--password", "pw", "--token", "777777"});
  ASSERT_GT(p.pid(), 0);
  const std::string address = p.first_line(milliseconds(5000));
  ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;

  client c(address);
  result r = c.post("session/login.json", {{"username", "proc@example.com"}, {"passwd", "pw"}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto answer = parse(r);
  EXPECT_TRUE(as_bool(*answer, "Active2FA"));
  const std::string sid = answer->get_value("SessionID");
  EXPECT_EQ(c.get("users/authylogin.json/" + sid + "/777777").status, 200);
  // The program's clock is the system clock.
  auto listing = parse(c.get("folder/list.json/" + sid + "/0"));
  EXPECT_NEAR(static_cast<double>(get_response_int64(*listing, "DirUpdateTime")),
              static_cast<double>(std::time(nullptr)), 60.0);

  kill(p.pid(), SIGTERM);
  EXPECT_EQ(p.wait_exit(milliseconds(5000)), 0);
  EXPECT_NE(client(address).get("session/info.json/" + sid).code, CURLE_OK);
}

TEST(emulator_program, KeepsItsStateAcrossRuns) {
  char pattern[] = "/tmp/qm_emulator_program_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  std::string session;
  {
    program p({"--user", "run@example.com", "--password", "pw", "--state", folder});
    const std::string address = p.first_line(milliseconds(5000));
    ASSERT_FALSE(address.empty());
    client c(address);
    session = parse(c.post("session/login.json", {{"username", "run@example.com"}, {"passwd", "pw"}}))
                  ->get_value("SessionID");
    ASSERT_EQ(c.post("folder.json", {{"session_id", session}, {"folder_id", "0"}, {"folder_name", "Kept"}}).status, 200);
    kill(p.pid(), SIGTERM);
    ASSERT_EQ(p.wait_exit(milliseconds(5000)), 0);
  }
  program p({"--user", "run@example.com", "--password", "pw", "--state", folder});
  const std::string address = p.first_line(milliseconds(5000));
  ASSERT_FALSE(address.empty());
  client c(address);
  auto listing = parse(c.get("folder/list.json/" + session + "/0"));
  ASSERT_EQ(listing->get_section("Folders")->get_sections().size(), 1u);
  EXPECT_EQ(listing->get_section("Folders")->get_sections().front()->get_value("Name"), "Kept");
  kill(p.pid(), SIGTERM);
  EXPECT_EQ(p.wait_exit(milliseconds(5000)), 0);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

TEST(emulator_program, RefusesUnknownArguments) {
  program p({"--port"});
  ASSERT_GT(p.pid(), 0);
  EXPECT_EQ(p.wait_exit(milliseconds(5000)), 2);
}

}  // namespace
}  // namespace qm_testing::wire
