// One item task of a sync run as the rest of the system sees it (`sync::task`), with its status
// and operation codes. The order of the virtual operations is the interface: never reorder them.
#pragma once

#include <cstdint>
#include <string>

#include <boost/enable_shared_from_this.hpp>

#include "platform/files/path.h"
#include "syncmanager/shared/sync_namespace.h"

namespace quillmere::sync {

enum task_status : int {
  queued = 0,
  running = 1,
  caching = 2,
  reading_cache = 3,  // shown by hosts; nothing in the engine sets it
  finished_with_warning = 4,
  cancel_requested = 5,
  cancelled = 6,
  failed = 7,
  succeeded = 8,
  hashing = 9,
};

// In each pair 2/3, 4/5, 6/7, 8/9 (and the reserved 10/11) the lower code acts towards the
// destination, the higher towards the source.
enum task_operation : int {
  compare = 1,
  copy_file_to_destination = 2,
  copy_file_to_source = 3,
  delete_file_at_destination = 4,
  delete_file_at_source = 5,
  create_folder_at_destination = 6,
  create_folder_at_source = 7,
  delete_folder_at_destination = 8,
  delete_folder_at_source = 9,
  move_file_to_destination = 12,
  move_folder_to_destination = 13,
};

// Task events sent to the binding with the task.
constexpr int event_task_started = 5;
constexpr int event_task_finished = 6;
constexpr int event_task_changed = 7;

class task : public boost::enable_shared_from_this<task> {
 public:
  virtual ~task();
  virtual win::path get_relative_path() = 0;
  virtual int get_operation() = 0;
  virtual int get_status() = 0;
  virtual std::string get_status_text() = 0;
  // Kinds 0 and 3 the transfer, 1 and 2 the current file phase; others 0.
  virtual int get_progress(int kind) = 0;
  virtual std::int64_t get_done_bytes() = 0;
  // Bytes per second: the average since the transfer began, or the current smoothed speed.
  virtual std::int64_t get_speed(bool average) = 0;
  virtual std::int64_t get_total_bytes() = 0;
  // Milliseconds the last execution took.
  virtual std::int64_t get_time_spent() = 0;
  virtual void cancel() = 0;
  virtual void set_paused(bool paused) = 0;
};

}  // namespace quillmere::sync
