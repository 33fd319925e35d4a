// Drives the headless file manager as a second process: one command line in, its journal lines out
// up to the command's "ok" or "error" line, bounded in time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "testing/process/child_process.h"

namespace shell_test {

using namespace std::chrono_literals;

constexpr auto k_answer_limit = 20s;

// What a command brought: the journal lines before its "ok" or "error" line, and that line; or,
// when the host ended or stayed silent past the limit, why, with the last line it wrote.
struct answer {
  bool ok = false;
  std::vector<std::string> lines;
  std::string failure;
  bool has(const std::string& line) const {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }
};

class host_driver {
 public:
  explicit host_driver(const char* program) : child_({program}, options()) {}

  // Sends the command and reads until its "ok" or "error" line.
  answer run(const std::string& command) {
    child_.write_line(command);
    const std::string name = command.substr(0, command.find(' '));
    return read_until(
        [&](const std::string& line) { return line == "ok " + name || line.rfind("error " + name + " ", 0) == 0; });
  }
  // Reads until a line that `done` accepts (included in the lines).
  template <class F>
  answer read_until(F done) {
    answer got;
    const auto deadline = std::chrono::steady_clock::now() + k_answer_limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      std::optional<std::string> line;
      if (left.count() > 0) line = child_.read_line_within(left);
      if (!line) {
        got.failure =
            std::string(child_.ended() ? "the host ended (" + child_.status() + ")" : "the host fell silent") +
            "; its last line: \"" + last_ + "\"";
        return got;
      }
      last_ = *line;
      got.lines.push_back(*line);
      if (done(*line)) {
        got.ok = line->rfind("error ", 0) != 0;
        if (!got.ok) got.failure = *line;
        return got;
      }
    }
  }
  qm_testing::child_process& process() { return child_; }

 private:
  static qm_testing::child_options options() {
    qm_testing::child_options o;
    o.parent_death_signal = SIGKILL;
    return o;
  }
  qm_testing::child_process child_;
  std::string last_;
};

}  // namespace shell_test
