// A child program of the launcher: started with the parent-death signal and a process group of its own, its first line read in time, stopped in order.
#include "testing/run/owned_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// Forks and execs a program, then keeps its pid, the read end of its stdout pipe and a pidfd.
// Reading a line waits on the pipe and stopping waits on the pidfd, each against a steady-clock
// deadline. The wait status is collected once, by ended() or by the kill path of stop(), and
// reaped_ records that. From then on pid_ is neither signalled nor waited for, because the system
// may give the number to another process.
extern char** environ;

namespace qm_run {

owned_child::owned_child(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> strings{program};
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers refer into strings, which must not change until execve. Both vectors are filled
  // before the fork because the child may not allocate.
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  const int null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = ::getpid();
  // Only async-signal-safe calls between fork and exec: the launcher has threads by then.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A parent that died before prctl took effect would send no signal, so the child compares its
    // parent's pid and quits if it changed.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    // The signal mask and ignored signals survive execve, so the launcher's settings would
    // otherwise reach the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD}) ::sigaction(s, &plain, nullptr);
    if (null_input >= 0) ::dup2(null_input, 0);
    ::dup2(pipe_ends[1], 1);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  // Saved before the close calls, which may overwrite errno.
  const int fork_error = errno;
  ::close(pipe_ends[1]);
  if (null_input >= 0) ::close(null_input);
  if (pid < 0) {
    ::close(pipe_ends[0]);
    throw std::runtime_error(std::string("cannot start ") + program + ": " + std::strerror(fork_error));
  }
  pid_ = pid;
  output_ = pipe_ends[0];
  // The child is not reaped yet, so the pid still names it even if it has already exited.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd_ < 0) {
    const int error = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(output_);
    throw std::runtime_error(std::string("cannot watch ") + program + ": " + std::strerror(error));
  }
}

owned_child::~owned_child() {
  if (!reaped_) stop(std::chrono::seconds(10));
  if (output_ >= 0) ::close(output_);
  if (pidfd_ >= 0) ::close(pidfd_);
}

std::optional<std::string> owned_child::first_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Buffered text is searched before any waiting: after reading "a\nb" this returns "a" and
    // keeps "b" for the next call.
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{output_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[512];
    const ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the output was closed; an unfinished line stays in pending_ and is not returned.
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

bool owned_child::ended() {
  if (reaped_) return true;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs.
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done != pid_) return false;
  wait_status_ = status;
  reaped_ = true;
  return true;
}

std::string owned_child::status() const {
  if (!reaped_) return "running";
  if (WIFEXITED(wait_status_)) return "exit code " + std::to_string(WEXITSTATUS(wait_status_));
  if (WIFSIGNALED(wait_status_)) return "signal " + std::to_string(WTERMSIG(wait_status_));
  return "unknown status";
}

bool owned_child::stop(std::chrono::milliseconds limit) {
  if (ended()) return true;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ended()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{pidfd_, POLLIN, 0};
    // An interrupted poll returns -1, which only repeats the loop with the time left recomputed.
    if (left.count() <= 0 || (::poll(&p, 1, static_cast<int>(left.count())) == 0)) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      wait_status_ = status;
      reaped_ = true;
      return false;
    }
  }
  return true;
}

}  // namespace qm_run
