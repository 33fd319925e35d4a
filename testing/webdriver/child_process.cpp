// Starting, reading and stopping the programs of a browser test.
#include "testing/webdriver/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

// Starts a program by fork and exec, then follows it through one pid that is also its process
// group id. The constructor leaves the pid at -1 when it cannot start anything, and the other
// calls test for that first. Lines are cut from a buffer that polled reads of the pipe fill. The
// program can be reaped only once, so the non-blocking check and the final stop share a flag and a
// stored status; stopping also clears the pid, which leaves the destructor only the pipe to close.
extern char** environ;

namespace qm_testing::webdriver {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

int open_output(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

int decode(int status) {
  // Exit code 3 stays 3, while an end by SIGKILL (9) becomes 137.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

child_process::child_process(const std::vector<std::string>& args, const std::string& output_file,
                             const std::string& error_file) {
  if (args.empty()) return;
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  // These pointers point into `copies`, which must stay unchanged until the exec; both are built
  // before the fork because allocating after it is not safe.
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out = -1, err = -1, ends[2] = {-1, -1};
  if (output_file.empty()) {
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    out = ends[1];
  } else {
    out = open_output(output_file);
  }
  err = error_file.empty() ? out : open_output(error_file);
  if (out < 0 || err < 0) {
    // With no error file `err` equals `out`, so this branch is then reached only with both at -1
    // and closes no descriptor twice.
    for (int fd : {ends[0], out, err})
      if (fd >= 0) ::close(fd);
    return;
  }
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    // Only calls that are safe between fork and exec: the test program has threads. The death
    // signal follows the forking thread, which is the test's own.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the prctl call would send no death signal; the changed parent pid
    // reveals it.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  // The parent must drop its write end, or the pipe would never report its end.
  if (err != out) ::close(err);
  ::close(out);
  if (child < 0) {
    if (ends[0] >= 0) ::close(ends[0]);
    return;
  }
  // Both sides set the group, so a signal to it cannot come before the child has it.
  ::setpgid(child, child);
  pid_ = child;
  pipe_ = ends[0];
}

child_process::~child_process() {
  if (pid_ > 0) stop(SIGINT, true, std::chrono::seconds(10));
  if (pipe_ >= 0) ::close(pipe_);
}

std::optional<std::string> child_process::read_line(milliseconds limit) {
  if (pipe_ < 0) return std::nullopt;
  const auto deadline = steady_clock::now() + limit;
  for (;;) {
    // From "ab\ncd" this returns "ab" and keeps "cd" for the next call.
    const auto end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{pipe_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(pipe_, chunk, sizeof(chunk));
    if (n <= 0) return std::nullopt;
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool child_process::ended(int* status) {
  if (pid_ <= 0) return true;
  if (!reaped_) {
    int raw = 0;
    // While the program runs, waitpid returns 0 here.
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      reaped_ = true;
      status_ = decode(raw);
    }
  }
  if (reaped_ && status) *status = status_;
  return reaped_;
}

int child_process::stop(int signal, bool whole_group, milliseconds limit) {
  if (pid_ <= 0) return status_;
  if (!ended()) ::kill(whole_group ? -pid_ : pid_, signal);
  const auto deadline = steady_clock::now() + limit;
  // The group outlives its leader while a program it started still runs.
  while (steady_clock::now() < deadline && !(ended() && ::kill(-pid_, 0) != 0))
    std::this_thread::sleep_for(milliseconds(20));
  // Taken before the SIGKILL, and about the program alone: if only its descendants remain, its own
  // exit code is still returned.
  const bool killed = !ended();
  if (::kill(-pid_, 0) == 0) ::kill(-pid_, SIGKILL);
  if (!reaped_) {
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    reaped_ = true;
    status_ = decode(raw);
  }
  pid_ = -1;
  return killed ? -1 : status_;
}

}  // namespace qm_testing::webdriver
