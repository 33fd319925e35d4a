// The peak resident memory of a process, as the benchmark and the tests of the program read it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace qm_testing {

// The most resident memory the process had (VmHWM), in bytes; 0 when it cannot be read.
inline std::uint64_t peak_resident_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

}  // namespace qm_testing
