// A stopwatch for tests that bound how long a step takes: the calling thread's wall time less the
// time it stood ready in the run queue while other programs had the processors. A loaded machine
// stretches wall time many times over; this leaves what the step itself spent working, blocked or
// waiting, so a bound still catches a step that waits for a fixed time without failing by load.
#pragma once

#include <chrono>
#include <fstream>

namespace qm_testing {

class own_time {
 public:
  own_time() : start_(std::chrono::steady_clock::now()), start_delay_(run_delay()) {}

  std::chrono::nanoseconds elapsed() const {
    const auto wall = std::chrono::steady_clock::now() - start_;
    const auto queued = run_delay() - start_delay_;
    return queued < wall ? std::chrono::duration_cast<std::chrono::nanoseconds>(wall - queued)
                         : std::chrono::nanoseconds(0);
  }

 private:
  // The second field of the thread's scheduler statistics: nanoseconds spent waiting to run. Where
  // the kernel keeps none, nothing is taken off.
  static std::chrono::nanoseconds run_delay() {
    std::ifstream in("/proc/thread-self/schedstat");
    long long on_cpu = 0, waiting = 0;
    if (!(in >> on_cpu >> waiting)) return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(waiting);
  }

  std::chrono::steady_clock::time_point start_;
  std::chrono::nanoseconds start_delay_;
};

}  // namespace qm_testing
