// Copying, moving, deleting and trashing a selection of files and directories.
#pragma once

#include "client/vfs/algorithm_controller.h"
#include "client/vfs/model.h"

#include <boost/shared_ptr.hpp>

namespace vfs {

// Exported. The selection is measured first; then its files are treated in parallel (on at most
// `threads` workers, 4 when not positive) and, once they are all done, its directories one after
// another. A failed directory may be skipped (question 3); a failed file not skipped ends the call
// before any directory is touched.
void copy_items(const item_list& items, boost::shared_ptr<directory> target,
                boost::shared_ptr<algorithm_controller> controller, int threads);
void move_items(const item_list& items, boost::shared_ptr<directory> source, boost::shared_ptr<directory> target,
                boost::shared_ptr<algorithm_controller> controller, int threads);
void delete_items(const item_list& items, boost::shared_ptr<directory> parent,
                  boost::shared_ptr<algorithm_controller> controller);
void move_items_to_trash(const item_list& items, boost::shared_ptr<directory> parent,
                         boost::shared_ptr<algorithm_controller> controller);

// The workers of the exports: `operation` 0 copies, 1 moves.
void process_item_list(int operation, int threads, item_list items, boost::shared_ptr<directory> source,
                       boost::shared_ptr<directory> target, boost::shared_ptr<algorithm_controller> controller);
void delete_item_list(bool to_trash, item_list items, boost::shared_ptr<directory> parent,
                      boost::shared_ptr<algorithm_controller> controller);

}  // namespace vfs
