// The processes of one run: those of a program whose environment points into the run folder, as
// the launcher's environment leads every program it starts there.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qm_run_test {

inline std::vector<pid_t> run_processes(const std::string& program, const std::string& run_folder) {
  std::vector<pid_t> found;
  const std::string marker = "QUILLMERE_MACHINE_HIVE=" + run_folder + "/registry/machine.db3";
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path() / "exe", error).filename() != program) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    const std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (environment.find(marker + '\0') != std::string::npos) found.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  return found;
}

}  // namespace qm_run_test
