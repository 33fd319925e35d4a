// A program a browser test starts: its own process group, output to a file or a pipe read by
// line with a deadline, and a stop that interrupts, waits a bounded time and then kills.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qm_testing::webdriver {

class child_process {
 public:
  // Starts args[0] with the test's environment, in a new process group, killed when the test
  // program dies. Standard output goes to `output_file`, or to a pipe when it is empty; standard
  // error goes to `error_file` (or, when empty, where standard output goes).
  child_process(const std::vector<std::string>& args, const std::string& output_file,
                const std::string& error_file = "");
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next line of the piped output without its end; nothing once the time is up or the output
  // has ended.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  // Whether the program has ended, without waiting; its status as `stop` reports it.
  bool ended(int* status = nullptr);

  // Sends `signal` to the program (or its whole group) and waits up to `limit` for the program and
  // everything of its group to end; what is left is killed. The exit code, 128 + the signal that
  // ended it, or -1 when it had to be killed.
  int stop(int signal, bool whole_group, std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int pipe_ = -1;
  std::string buffered_;
  bool reaped_ = false;
  int status_ = -1;
};

}  // namespace qm_testing::webdriver
