// Starting, reading, awaiting and stopping a child process: a pidfd for its end, /proc for the rest of its group.
#include "testing/process/child_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace qm_testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

void close_if_open(int fd) {
  if (fd >= 0) ::close(fd);
}

// What is left of the time to `deadline`, rounded up so that a wait never ends before it.
int left_ms(steady_clock::time_point deadline) {
  const auto left = deadline - steady_clock::now();
  if (left <= steady_clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<milliseconds>(left).count());
}

// The processes of the group, ended ones that wait for their parent to reap them included.
std::vector<pid_t> group_members(pid_t group) {
  std::vector<pid_t> members;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat_file(entry.path() / "stat");
    std::string stat;
    if (!std::getline(stat_file, stat)) continue;
    // "pid (command) state ppid pgrp ...", where the command may hold spaces and parentheses.
    const auto after_name = stat.rfind(')');
    if (after_name == std::string::npos) continue;
    char state = 0;
    long parent = 0, member_group = 0;
    if (std::sscanf(stat.c_str() + after_name + 1, " %c %ld %ld", &state, &parent, &member_group) != 3) continue;
    if (member_group == group) members.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return members;
}

int exit_code_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

}  // namespace

child_process::child_process(std::vector<std::string> args, const child_options& options) {
  start(&args, nullptr, options);
}

child_process::child_process(const std::function<int()>& body, const child_options& options) {
  start(nullptr, &body, options);
}

void child_process::start(const std::vector<std::string>* args, const std::function<int()>* body,
                          const child_options& options) {
  if (args && args->empty()) throw std::runtime_error("cannot start a child process: no program given");
  const std::string name = args ? args->front() : std::string("a forked child");
  std::vector<std::string> strings = args ? *args : std::vector<std::string>{};
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // The child's ends and the owner's ends; every one closes on exec, the child's are duplicated
  // onto 0, 1 and 2 (which keep open).
  int child_in = -1, child_out = -1, child_err = -1, owner_in = -1, owner_out = -1, report[2] = {-1, -1};
  auto fail = [&](const std::string& what, int error) {
    for (int fd : {child_in, child_out, owner_in, owner_out, report[0], report[1]}) close_if_open(fd);
    if (child_err != child_out) close_if_open(child_err);
    throw std::runtime_error("cannot start " + name + ": " + what + std::strerror(error));
  };
  auto open_file = [](const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  };
  int ends[2];
  if (options.input_pipe) {
    if (::pipe2(ends, O_CLOEXEC) != 0) fail("no pipe for its input: ", errno);
    child_in = ends[0];
    owner_in = ends[1];
  } else if ((child_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0) {
    fail("/dev/null: ", errno);
  }
  if (options.output_file.empty()) {
    if (::pipe2(ends, O_CLOEXEC) != 0) fail("no pipe for its output: ", errno);
    owner_out = ends[0];
    child_out = ends[1];
  } else if ((child_out = open_file(options.output_file)) < 0) {
    fail(options.output_file + ": ", errno);
  }
  if (options.error_file == options.output_file && !options.error_file.empty()) {
    child_err = child_out;
  } else if (!options.error_file.empty() && (child_err = open_file(options.error_file)) < 0) {
    fail(options.error_file + ": ", errno);
  }
  // Tells the owner why exec failed; its end of file says the child is set up (and, with a
  // program, that the program runs).
  if (::pipe2(report, O_CLOEXEC) != 0) fail("no pipe for its start: ", errno);

  const pid_t owner = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec: the owner may have threads. The death signal
    // follows the thread that forks.
    if (options.parent_death_signal != 0 &&
        (::prctl(PR_SET_PDEATHSIG, options.parent_death_signal) != 0 || ::getppid() != owner))
      ::_exit(127);
    if (options.own_group) ::setpgid(0, 0);
    // Blocked and ignored signals would pass through exec; the child starts as from a shell.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD}) ::sigaction(s, &plain, nullptr);
    ::dup2(child_in, 0);
    ::dup2(child_out, 1);
    if (child_err >= 0) ::dup2(child_err, 2);
    if (body) {
      // The owner's ends stay with the owner: its stdin ends when the owner closes its end.
      for (int fd : {owner_in, owner_out, report[1]}) close_if_open(fd);
      ::_exit((*body)());
    }
    // The program gets its standard descriptors alone, as a program started without inherited
    // handles does: whatever else the owner holds without close-on-exec (an in-process server's
    // sockets, a client's kept connections) would otherwise stay open in the child, so a
    // connection its owner closed would never end and a request on it never be answered. The
    // report pipe is close-on-exec already.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(argv[0], argv.data(), environ);
    const int error = errno;
    [[maybe_unused]] const ssize_t told = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  const int fork_error = errno;
  if (child_err != child_out) close_if_open(child_err);
  for (int fd : {child_in, child_out, report[1]}) close_if_open(fd);
  child_in = child_out = child_err = report[1] = -1;
  if (pid < 0) fail("", fork_error);

  int exec_error = 0;
  ssize_t told;
  while ((told = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  if (told == sizeof exec_error) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    fail("", exec_error);
  }
  ::close(report[0]);
  report[0] = -1;

  const int pidfd = open_pidfd(pid);
  if (pidfd < 0) {
    const int error = errno;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    fail("its end cannot be watched: ", error);
  }
  pid_ = pid;
  pidfd_ = pidfd;
  stdin_ = owner_in;
  stdout_ = owner_out;
  own_group_ = options.own_group;
}

child_process::~child_process() {
  close_stdin();
  if (pid_ > 0 && !reaped_) stop(std::chrono::seconds(10), SIGTERM, true);
  close_if_open(stdout_);
  close_if_open(pidfd_);
}

bool child_process::fill(int timeout_ms) {
  if (stdout_ < 0) return false;
  const auto deadline = steady_clock::now() + milliseconds(timeout_ms);
  for (;;) {
    pollfd p{stdout_, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms < 0 ? -1 : left_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

std::string child_process::read_line() {
  for (;;) {
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    if (!fill(-1)) return std::exchange(pending_, std::string());
  }
}

std::optional<std::string> child_process::read_line_within(milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  for (;;) {
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const int left = left_ms(deadline);
    if (left <= 0 || !fill(left)) return std::nullopt;
  }
}

void child_process::write_line(const std::string& line) {
  const std::string text = line + "\n";
  if (stdin_ < 0 || ::write(stdin_, text.data(), text.size()) < 0) return;
}

void child_process::close_stdin() {
  close_if_open(stdin_);
  stdin_ = -1;
}

bool child_process::ended() {
  if (reaped_) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  wait_status_ = status;
  reaped_ = true;
  return true;
}

void child_process::reap_blocking() {
  if (reaped_) return;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  wait_status_ = status;
  reaped_ = true;
}

std::optional<int> child_process::wait_exit_within(milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  while (!ended()) {
    const int left = left_ms(deadline);
    if (left <= 0) return std::nullopt;
    pollfd p{pidfd_, POLLIN, 0};
    ::poll(&p, 1, left);
  }
  return exit_code_of(wait_status_);
}

int child_process::wait_exit() {
  reap_blocking();
  return exit_code_of(wait_status_);
}

std::string child_process::status() const {
  if (!reaped_) return "running";
  if (WIFEXITED(wait_status_)) return "exit code " + std::to_string(WEXITSTATUS(wait_status_));
  if (WIFSIGNALED(wait_status_)) return "signal " + std::to_string(WTERMSIG(wait_status_));
  return "unknown status";
}

void child_process::kill_hard() {
  if (!ended()) ::kill(pid_, SIGKILL);
  reap_blocking();
}

// The group outlives its leader while a program the leader started still runs.
bool child_process::everything_ended() { return ended() && (!own_group_ || ::kill(-pid_, 0) != 0); }

std::optional<int> child_process::stop(milliseconds limit, int signal, bool whole_group) {
  if (!ended()) ::kill(whole_group && own_group_ ? -pid_ : pid_, signal);
  const auto deadline = steady_clock::now() + limit;
  while (!everything_ended()) {
    const int left = left_ms(deadline);
    if (left <= 0) break;
    std::vector<pollfd> watched;
    std::vector<int> members;
    if (!reaped_) watched.push_back({pidfd_, POLLIN, 0});
    if (own_group_) {
      // A member counts until it is reaped, which is when its pidfd reports a hang-up.
      for (const pid_t member : group_members(pid_)) {
        if (member == pid_) continue;
        const int fd = open_pidfd(member);
        if (fd < 0) continue;
        members.push_back(fd);
        watched.push_back({fd, 0, 0});
      }
    }
    // Nothing to watch while the group still answers: a member came or went during the look.
    if (watched.empty()) std::this_thread::yield();
    else ::poll(watched.data(), watched.size(), left);
    for (const int fd : members) ::close(fd);
  }
  const bool killed = !ended();
  if (own_group_ && ::kill(-pid_, 0) == 0) ::kill(-pid_, SIGKILL);
  else if (killed) ::kill(pid_, SIGKILL);
  reap_blocking();
  if (killed) return std::nullopt;
  return exit_code_of(wait_status_);
}

}  // namespace qm_testing
