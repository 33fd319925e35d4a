// Test helper: starts a helper program (or takes a forked child) with piped stdin/stdout, reads its lines, kills and reaps it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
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
  // The next line, waiting at most `limit` for it; nothing when the time is up or the output ends
  // first (what arrived of the line is kept for the next call).
  std::optional<std::string> read_line_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto end = partial_.find('\n'); end != std::string::npos) {
        std::string line = partial_.substr(0, end);
        partial_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{stdout_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buffer[256];
      const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      partial_.append(buffer, static_cast<std::size_t>(n));
    }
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
  // The exit code (or 128 + signal) once the child ends within `limit`; nothing while it runs on.
  std::optional<int> wait_exit_within(std::chrono::milliseconds limit) {
    if (reaped_) return status_;
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (ended >= 0) {
      pollfd p{ended, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(limit.count()));
      ::close(ended);
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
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
  std::string partial_;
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
