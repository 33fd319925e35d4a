// A program the launcher starts and owns: it ends with the launcher, stays out of the terminal's Ctrl-C, and its first line of output is read within a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qm_run {

class owned_child {
 public:
  // Starts the program with the arguments and this process's environment; its stdin is
  // /dev/null, its stdout a pipe to this process, its stderr this process's. It gets SIGTERM when
  // the thread that started it ends (the launcher's main thread, so also a SIGKILL of the
  // launcher), and it runs in a process group of its own: a terminal's Ctrl-C reaches only the
  // launcher, which stops its children in order. Throws std::runtime_error when it cannot start.
  owned_child(const std::string& program, const std::vector<std::string>& arguments);
  // Stops the program when it still runs.
  ~owned_child();
  owned_child(const owned_child&) = delete;
  owned_child& operator=(const owned_child&) = delete;

  pid_t pid() const { return pid_; }
  // Readable once the program has ended (a pidfd), for waiting on it beside other things.
  int end_handle() const { return pidfd_; }

  // The first line the program prints (without its line break); nothing when it ends, closes
  // its output or takes longer than `limit` first.
  std::optional<std::string> first_line(std::chrono::milliseconds limit);

  // Whether it has ended (it is reaped then); `status` describes how.
  bool ended();
  // "exit code N" or "signal N", once it has ended.
  std::string status() const;

  // SIGTERM, then SIGKILL when it has not ended within `limit`. Answers whether it ended on its own.
  bool stop(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int pidfd_ = -1;
  int wait_status_ = 0;
  bool reaped_ = false;
  std::string pending_;
};

}  // namespace qm_run
