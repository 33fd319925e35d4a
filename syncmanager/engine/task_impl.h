// The item task of a sync run; here its decisions: the state of each side of an item pair, the
// action the task's rules choose for the pair, and the record the next run compares against.
#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "client/vfs/model.h"
#include "syncmanager/engine/binding.h"
#include "syncmanager/engine/item_state.h"

namespace quillmere::sync {

class task_impl {
 public:
  // The side state (0 to 6) of one item against the time the last run stored for its side
  // (0: nothing stored). Times below 100 are placeholders, not real modification times.
  static int classify(int flags, std::int64_t stored_time, boost::shared_ptr<vfs::item> item);
  // The rules' action for the pair, refined by the two items themselves.
  static int get_item_action(boost::shared_ptr<binding> task, boost::shared_ptr<item_state> stored,
                             boost::shared_ptr<vfs::item> src_item, boost::shared_ptr<vfs::item> dst_item);
  // True exactly when the pair's action is "none".
  static bool is_up_to_date(boost::shared_ptr<binding> task, boost::shared_ptr<item_state> stored,
                            boost::shared_ptr<vfs::item> src_item, boost::shared_ptr<vfs::item> dst_item);
  // Records the pair's dates and sizes; a positive time argument stands for its item's own time.
  static void store_item_state(boost::shared_ptr<binding> task, const win::path& relative_path,
                               boost::shared_ptr<item_state> stored, boost::shared_ptr<vfs::item> src_item,
                               boost::shared_ptr<vfs::item> dst_item, std::int64_t src_time, std::int64_t dst_time);
};

}  // namespace quillmere::sync
