// The helper programs' side of qm_testing::child_process: lines to the test, and waiting until the test closes stdin.
#pragma once

#include <unistd.h>

#include <iostream>
#include <string>

namespace qm_test {

// One line to the test, flushed so that a test waiting for it sees it at once.
inline void say(const std::string& line) { std::cout << line << std::endl; }

// Blocks until the test closes our stdin (or kills us).
inline void wait_for_stdin_close() {
  char c;
  while (::read(0, &c, 1) > 0) {
  }
}

}  // namespace qm_test
