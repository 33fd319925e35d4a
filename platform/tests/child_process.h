// Test helper: starts a helper program (or takes a forked child) with piped stdin/stdout, reads its lines, kills and reaps it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace qm_test {

// A child process the test talks to in lines: its stdin and stdout are pipes. Killed and reaped
// at the latest when the object goes.
class piped_process {
 public:
  piped_process() = default;
  ~piped_process() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }
  piped_process(const piped_process&) = delete;
  piped_process& operator=(const piped_process&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  // The next line the child writes, without its newline; empty at end of output.
  std::string read_line() {
    std::string line;
    char c;
    while (::read(stdout_, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  void write_line(const std::string& line) {
    std::string text = line + "\n";
    if (::write(stdin_, text.data(), text.size()) < 0) return;
  }
  // Closing its stdin tells a waiting helper to finish.
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  void kill_hard() {
    ::kill(pid_, SIGKILL);
    wait_exit();
  }
  // Reaps the child and returns its exit code (or 128 + signal).
  int wait_exit() {
    if (reaped_) return status_;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

 protected:
  pid_t pid_ = -1;
  int stdin_ = -1;   // the test's end of the child's stdin
  int stdout_ = -1;  // the test's end of the child's stdout

 private:
  bool reaped_ = false;
  int status_ = 0;
};

// A helper program started with piped stdin and stdout.
class child_process : public piped_process {
 public:
  explicit child_process(std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
};

}  // namespace qm_test
