// What the run loggers share in counting a run: which side of a task is the cloud, and the
// transfers, removals and creations of finished item tasks by local and cloud side.
#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "syncmanager/engine/binding.h"

namespace quillmere::sync {

// True when the task's destination is the cloud: its path is no local path. A portable device
// that is not connected counts as a local destination.
bool destination_is_cloud(binding& task);

// The counters of one run: items by how they ended, transfers, removals and creations named by the
// local and the cloud side, errors and warnings.
struct item_counters {
  std::uint64_t processed_items = 0;
  std::uint64_t uploaded_items = 0;
  std::uint64_t uploaded_size = 0;
  std::uint64_t downloaded_items = 0;
  std::uint64_t downloaded_size = 0;
  std::uint64_t created_local_dirs = 0;
  std::uint64_t created_remote_dirs = 0;
  std::uint64_t removed_local_items = 0;
  std::uint64_t removed_remote_items = 0;
  std::uint64_t skipped_items = 0;
  std::uint64_t failed_items = 0;
  std::uint64_t other_errors = 0;
  std::uint64_t warnings = 0;

  // An item task ended: a cancelled one counts nothing, every other one is processed, and a failed
  // one is a failure. True when the task is to be counted further (neither cancelled nor failed).
  bool count_end(int status);
  // Severity 0 is an error, 1 a warning; others count nothing.
  void count_error(int severity);

  // Counts what a task that did its work did by its operation code: a comparison as skipped, a
  // copy as an upload or a download, deletions and folder creations by the side they acted on, a
  // moved folder as a removal at the source and a creation at the destination. A moved file is a
  // transfer; `move_removes_source` adds its removal at the source as well. Other codes count
  // nothing.
  void count_done(int operation, bool to_cloud, std::uint64_t size, bool move_removes_source);

  void count_transfer(bool to_destination, bool to_cloud, std::uint64_t size);
  void count_removal(bool at_destination, bool to_cloud);
  void count_creation(bool at_destination, bool to_cloud);
};

}  // namespace quillmere::sync
