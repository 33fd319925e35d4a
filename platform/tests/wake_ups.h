// How often threads wake: the voluntary context switches the system counts for a thread (each time
// it blocked), of one thread or summed over every thread of a process. A thread that waits wakes
// when there is work or its time-out comes; one that polls wakes at its polling rate whatever
// the machine's load.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qm_test {

// The voluntary context switches of the task whose /proc folder is given, 0 when it is gone.
inline long long voluntary_switches(const std::filesystem::path& task) {
  std::ifstream status(task / "status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stoll(line.substr(24));
  return 0;
}

// Of one thread of this process (its id as gettid gives it).
inline long long thread_wakeups(pid_t thread) {
  return voluntary_switches("/proc/self/task/" + std::to_string(thread));
}

// Summed over every thread the process has now.
inline long long process_wakeups(pid_t pid) {
  long long sum = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
    sum += voluntary_switches(task.path());
  return sum;
}

}  // namespace qm_test
