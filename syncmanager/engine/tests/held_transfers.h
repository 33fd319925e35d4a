// The emulator's faults that hold a transfer part-way, for the tests that look at (or kill) a run
// while one is under way. Waits end early with the emulator's release_waits().
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "testing/cloud_emulator/cloud_emulator.h"

namespace held_transfers {

// The size of the largest file process `pid` holds open in the host folder `folder` without a
// name yet (a transfer's copy before its commit, which the kernel shows as "<folder>/#<inode>
// (deleted)"), or of the largest regular file the folder lists: what a transfer has written so far.
inline std::uintmax_t bytes_written_in(int pid, const std::string& folder) {
  namespace fs = std::filesystem;
  std::uintmax_t largest = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::error_code e;
    if (!entry.is_regular_file(e)) continue;
    const std::uintmax_t size = entry.file_size(e);
    if (!e) largest = std::max(largest, size);
  }
  const std::string unnamed = folder + "/#";
  const std::string gone = " (deleted)";
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code e;
    const std::string target = fs::read_symlink(entry.path(), e).string();
    if (e || target.size() < unnamed.size() + gone.size() || target.compare(0, unnamed.size(), unnamed) != 0 ||
        target.compare(target.size() - gone.size(), gone.size(), gone) != 0)
      continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      largest = std::max(largest, static_cast<std::uintmax_t>(st.st_size));
  }
  return largest;
}

// The next download stops after `after_bytes` of its answer for up to `wait`.
inline void hold_download(qm_testing::cloud_emulator& emulator, std::size_t after_bytes, std::chrono::seconds wait) {
  qm_testing::fault held;
  held.kind = qm_testing::fault_kind::stall;
  held.method = "GET";
  held.path = "download/file.json";
  held.after_bytes = after_bytes;
  held.wait = wait;
  emulator.add_fault(held);
}

// The next upload chunk, in either of the client's forms, waits up to `wait` before it is served;
// the service lists the upload's file meanwhile, empty and without a time.
inline void hold_upload_chunk(qm_testing::cloud_emulator& emulator, std::chrono::seconds wait) {
  for (const char* path : {"upload/upload_file_chunk.json", "upload/upload_file_chunk2.json"}) {
    qm_testing::fault held;
    held.kind = qm_testing::fault_kind::delay;
    held.path = path;
    held.wait = wait;
    emulator.add_fault(held);
  }
}

}  // namespace held_transfers
