// A task's rules matrix: for each pair of item states (source, destination) the action a run
// takes, with the codes of both.
#pragma once

#include "syncmanager/shared/sync_namespace.h"

namespace quillmere::sync {

// The state of an item on one side against what the last run recorded.
enum side_state : int {
  unchanged = 0,
  created = 1,
  modified = 2,
  damaged = 3,  // a new or changed file with a time from 1 to 99
  deleted = 4,
  pending = 5,  // a file without a time yet
  absent = 6,
};

// Cell values of the matrix; any other value has no effect.
enum rule_action : int {
  none = 0,
  copy_to_destination = 1,
  copy_to_source = 2,
  copy_newer = 3,
  delete_destination = 4,
  delete_source = 5,
  warn_destination_pending = 6,
  warn_source_pending = 7,
  move_to_destination = 8,
};

class rules {
 public:
  virtual ~rules();
  virtual int get_action(int src_state, int dst_state) = 0;              // 1
  virtual void set_action(int src_state, int dst_state, int action) = 0; // 2
};

}  // namespace quillmere::sync
