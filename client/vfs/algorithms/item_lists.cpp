// The item-list algorithms: files in parallel on a worker pool, then directories one by one.
#include "client/vfs/algorithms/item_lists.h"

#include "client/vfs/algorithms/algorithm_steps.h"
#include "client/vfs/algorithms/directory_algorithms.h"
#include "client/vfs/exceptions.h"
#include "client/vfs/algorithms/file_jobs.h"
#include "client/vfs/algorithms/group_stat.h"

#include <boost/pointer_cast.hpp>


namespace vfs {

namespace {

// Applies copy, move, delete or trash to a list of items. The four exported functions only choose
// the flags of process_item_list or delete_item_list. Both measure the list with build_group_stat,
// hand the files to the file jobs, then walk the list again for the directories. One batch_state
// carries the totals and the running figures through both phases, so progress continues from the
// files into the directories.
constexpr int default_threads = 4;

// The figures of one call, shared with its jobs.
struct batch_state {
  std::uint64_t total_bytes = 0;
  std::uint64_t total_count = 0;
  std::uint64_t done_bytes = 0;
  std::uint64_t done_count = 0;

  explicit batch_state(const group_stat_node& root) : total_bytes(root.total_size()), total_count(root.total_count()) {}

  // The result points into this object, so the batch has to outlive whatever still updates the
  // figures.
  batch_figures figures() { return batch_figures{total_bytes, total_count, &done_bytes, &done_count}; }

  // A directory of the list, processed or skipped, counts with its whole subtree.
  void count_directory(const group_stat_node& node, algorithm_controller& controller) {
    done_bytes += node.total_size();
    // The extra one is the directory itself, which total_count leaves out: a folder with 3
    // descendants adds 4.
    done_count += node.total_count() + 1;
    controller.set_progress_bytes(done_bytes, total_bytes, false);
    controller.set_progress_count(done_count, total_count);
  }
};

// Runs `step` on one directory of the list; a failure may be skipped (question 3).
template <class Step>
void directory_step(const boost::shared_ptr<item>& entry, algorithm_controller& controller, Step step) {
  try {
    step();
  } catch (const algorithm_cancel_exception&) {
    // A cancel goes straight through and never becomes a question about skipping.
    throw;
  } catch (const std::exception&) {
    // A yes swallows the failure, and the caller's loop goes on to count the directory as done; a
    // no ends the whole call.
    if (!controller.ask_yesno(3, entry)) throw;
  }
}

}  // namespace

void process_item_list(int operation, int threads, item_list items, boost::shared_ptr<directory> source,
                       boost::shared_ptr<directory> target, boost::shared_ptr<algorithm_controller> controller) {
  // Between two cloud folders a move takes whole trees in one request: no need to list them.
  const bool recursive = !(operation == 1 && source && target && !(source->get_attributes() & item::attribute_local) &&
                           !(target->get_attributes() & item::attribute_local));
  // Without recursion a directory's node stays empty, so the directory weighs 0 bytes and counts
  // as one item.
  auto root = build_group_stat(items, controller, recursive);
  batch_state batch(*root);
  // Both 0 and -1 become 4.
  threads = threads > 0 ? threads : default_threads;
  transfer_files(items, source, target, controller, operation == 1, win::path(), win::path(), batch.figures(),
                 threads);
  for (const auto& entry : items) {
    if (entry->get_type() != item::type_directory) continue;
    // The node is never null: get_child answers an empty one for an unknown identifier, so
    // counting below needs no check.
    auto node = root->get_child(entry->get_id(true).get());
    directory_step(entry, *controller, [&] {
      process_directory(operation == 1, boost::dynamic_pointer_cast<directory>(entry), source, target, controller, node,
                        batch.total_bytes, batch.total_count, batch.done_bytes, batch.done_count, true, win::path(),
                        win::path(), threads);
    });
    batch.count_directory(*node, *controller);
  }
}

void delete_item_list(bool to_trash, item_list items, boost::shared_ptr<directory> parent,
                      boost::shared_ptr<algorithm_controller> controller) {
  // Directories are not listed for a deletion: files of 10 and 20 bytes plus one folder make 30
  // bytes and 3 items, whatever the folder holds.
  auto root = build_group_stat(items, controller, false);
  batch_state batch(*root);
  delete_files(items, parent, controller, to_trash, batch.figures(), default_threads);
  for (const auto& entry : items) {
    if (entry->get_type() != item::type_directory) continue;
    auto subject = boost::dynamic_pointer_cast<directory>(entry);
    // Read before the directory goes: a removed local directory has no identifier any more.
    auto node = root->get_child(entry->get_id(true).get());
    directory_step(entry, *controller, [&] {
      if (to_trash)
        move_directory_to_trash(subject, parent, controller);
      else
        delete_directory(subject, parent, controller);
    });
    batch.count_directory(*node, *controller);
  }
}

void copy_items(const item_list& items, boost::shared_ptr<directory> target,
                boost::shared_ptr<algorithm_controller> controller, int threads) {
  // A copy has no source directory to pass, and the empty pointer also makes process_item_list
  // measure recursively.
  process_item_list(0, threads, items, boost::shared_ptr<directory>(), std::move(target), std::move(controller));
}

void move_items(const item_list& items, boost::shared_ptr<directory> source, boost::shared_ptr<directory> target,
                boost::shared_ptr<algorithm_controller> controller, int threads) {
  process_item_list(1, threads, items, std::move(source), std::move(target), std::move(controller));
}

void delete_items(const item_list& items, boost::shared_ptr<directory> parent,
                  boost::shared_ptr<algorithm_controller> controller) {
  delete_item_list(false, items, std::move(parent), std::move(controller));
}

void move_items_to_trash(const item_list& items, boost::shared_ptr<directory> parent,
                         boost::shared_ptr<algorithm_controller> controller) {
  delete_item_list(true, items, std::move(parent), std::move(controller));
}

}  // namespace vfs
