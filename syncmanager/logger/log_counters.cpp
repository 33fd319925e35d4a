// Counting of finished item tasks by the side they acted on.
#include "syncmanager/logger/log_counters.h"

#include "syncmanager/engine/task.h"
#include "utils/exceptions.h"
#include "utils/filesystem/filesystem.h"

namespace quillmere::sync {

bool destination_is_cloud(binding& task) {
  try {
    return !utils::filesystem::is_local_path(task.get_dst_path());
  } catch (const utils::device_not_found_exception&) {
    // The exception ends here, so a disconnected device does not stop the counting; other
    // exceptions still reach the caller.
    return false;
  }
}

bool item_counters::count_end(int status) {
  if (status == cancelled) return false;
  ++processed_items;
  if (status != failed) return true;
  // A failed item is in processed_items as well, so failed_items is a subset of it and the two
  // must not be added up.
  ++failed_items;
  return false;
}

void item_counters::count_error(int severity) {
  if (severity == 0) ++other_errors;
  if (severity == 1) ++warnings;
}

// The destination is the cloud exactly when `to_cloud`; the source is then local.
void item_counters::count_transfer(bool to_destination, bool to_cloud, std::uint64_t size) {
  // Equal flags mean the receiving side is the cloud. A copy to the source (false) with a local
  // destination (false) is an upload; a copy to the source with a cloud destination (true) is a
  // download.
  if (to_destination == to_cloud) {
    ++uploaded_items;
    uploaded_size += size;
  } else {
    ++downloaded_items;
    downloaded_size += size;
  }
}

void item_counters::count_removal(bool at_destination, bool to_cloud) {
  // The same test as for transfers: a removal at the source (false) while the destination is the
  // cloud (true) counts as local.
  ++(at_destination == to_cloud ? removed_remote_items : removed_local_items);
}

void item_counters::count_creation(bool at_destination, bool to_cloud) {
  ++(at_destination == to_cloud ? created_remote_dirs : created_local_dirs);
}

void item_counters::count_done(int operation, bool to_cloud, std::uint64_t size, bool move_removes_source) {
  switch (operation) {
    case compare:
      ++skipped_items;
      break;
    case move_file_to_destination:
      // One moved file can raise two counters: with a cloud destination, removed_local_items and
      // uploaded_items each grow by one.
      if (move_removes_source) count_removal(false, to_cloud);
      count_transfer(true, to_cloud, size);
      break;
    case copy_file_to_destination:
    case copy_file_to_source:
      count_transfer(operation == copy_file_to_destination, to_cloud, size);
      break;
    case delete_file_at_destination:
    case delete_folder_at_destination:
    case delete_file_at_source:
    case delete_folder_at_source:
      count_removal(operation == delete_file_at_destination || operation == delete_folder_at_destination, to_cloud);
      break;
    case create_folder_at_destination:
    case create_folder_at_source:
      count_creation(operation == create_folder_at_destination, to_cloud);
      break;
    case move_folder_to_destination:
      // The size is not used here: a moved folder adds nothing to the transferred bytes.
      count_removal(false, to_cloud);
      count_creation(true, to_cloud);
      break;
    default:
      break;
  }
}

}  // namespace quillmere::sync
