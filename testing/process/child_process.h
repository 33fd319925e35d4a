// A program (or a forked function) that a test or a launcher starts and owns: its lines, its end and an orderly stop.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm_testing {

// How a child is started. The defaults suit a helper the test talks to in lines.
struct child_options {
  // Standard input is a pipe the owner writes lines to; otherwise /dev/null.
  bool input_pipe = true;
  // Standard output goes to this file; empty: to a pipe the owner reads lines from.
  std::string output_file = {};
  // Standard error goes to this file (when it names `output_file`, the two share one); empty: the
  // owner's own standard error.
  std::string error_file = {};
  // A process group of its own: a terminal's Ctrl-C reaches only the owner, and a stop can take
  // everything the child started in its group along.
  bool own_group = false;
  // Sent to the child when the thread that started it ends, the owner's death included (0: none).
  int parent_death_signal = 0;
};

class child_process {
 public:
  // Starts args[0] (a path, not looked up) with the arguments and this process's environment.
  // Throws std::runtime_error naming the program and the reason when it cannot start.
  explicit child_process(std::vector<std::string> args, const child_options& options = {});
  // Forks a child that runs `body` in place of a program, its return value the exit code.
  explicit child_process(const std::function<int()>& body, const child_options& options = {});
  // Stops the child (and its group, when it has one) when it still runs, after closing its stdin.
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  pid_t pid() const { return pid_; }
  // Readable once the child has ended (a pidfd), for waiting on it beside other things.
  int end_handle() const { return pidfd_; }

  // The next line of the piped output without its line break; at the end of the output, what is
  // left ("" when nothing).
  std::string read_line();
  // The next line, waiting at most `limit`; nothing when the time is up or the output ends first
  // (what arrived of the line is kept for the next call).
  std::optional<std::string> read_line_within(std::chrono::milliseconds limit);
  void write_line(const std::string& line);
  // Closing its stdin tells a waiting helper to finish.
  void close_stdin();

  // Whether it has ended, without waiting (it is reaped then).
  bool ended();
  // The exit code (or 128 + the signal) once it ends within `limit`; nothing while it runs on.
  std::optional<int> wait_exit_within(std::chrono::milliseconds limit);
  // Waits for the end; the exit code or 128 + the signal.
  int wait_exit();
  // "exit code N" or "signal N" once it has ended, else "running".
  std::string status() const;

  // SIGKILL to the child alone, and its end awaited.
  void kill_hard();
  // Sends `signal` to the child (to its whole group when `whole_group` and it has a group of its
  // own) and waits up to `limit` for it and, with a group of its own, for everything of that group
  // to end; what is left then gets SIGKILL. The exit code (or 128 + the signal) when the child
  // ended without the kill; nothing when it had to be killed.
  std::optional<int> stop(std::chrono::milliseconds limit, int signal = SIGTERM, bool whole_group = false);

 private:
  void start(const std::vector<std::string>* args, const std::function<int()>* body, const child_options& options);
  // Reads what the output pipe has within `timeout_ms` (-1: no bound); false at its end or time-out.
  bool fill(int timeout_ms);
  void reap_blocking();
  bool everything_ended();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int stdin_ = -1;   // the owner's end of the child's stdin
  int stdout_ = -1;  // the owner's end of the child's stdout
  bool own_group_ = false;
  std::string pending_;
  bool reaped_ = false;
  int wait_status_ = 0;
};

}  // namespace qm_testing
