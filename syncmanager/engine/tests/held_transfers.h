// The emulator's faults that hold a transfer part-way, for the tests that look at (or kill) a run
// while one is under way. Waits end early with the emulator's release_waits().
#pragma once

#include <chrono>
#include <cstddef>

#include "testing/cloud_emulator/cloud_emulator.h"

namespace held_transfers {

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
