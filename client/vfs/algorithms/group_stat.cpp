// The statistics tree of a selection and its builder.
#include "client/vfs/algorithms/group_stat.h"

#include "client/vfs/algorithms/algorithm_steps.h"

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

namespace vfs {

// Measures a list of items as a tree of nodes and sums that tree on request. build_group_stat
// gives each file or directory of the list a node under a fresh root, and calls itself on a
// directory's listing when recursive. The totals walk the whole subtree on each call, nothing
// being cached, so a caller that needs them repeatedly does better to keep the result.
std::uint64_t group_stat_node::total_size() const {
  std::uint64_t total = size;
  for (const auto& [id, child] : children) total += child->total_size();
  return total;
}

std::uint64_t group_stat_node::total_count() const {
  // Two files and a folder holding one file give 3 here and 1 from the folder: 4.
  std::uint64_t total = children.size();
  for (const auto& [id, child] : children) total += child->total_count();
  return total;
}

void group_stat_node::add_child(const std::string& id, boost::shared_ptr<group_stat_node> node) {
  children.emplace(id, std::move(node));
}

boost::shared_ptr<group_stat_node> group_stat_node::get_child(const std::string& id) const {
  auto found = children.find(id);
  return found != children.end() ? found->second : boost::make_shared<group_stat_node>();
}

boost::shared_ptr<group_stat_node> build_group_stat(const item_list& items,
                                                    const boost::shared_ptr<algorithm_controller>& controller,
                                                    bool recursive) {
  // Reached once per listed directory through the recursion, so a cancel can end a long
  // measurement between two listings.
  controller->interruption_point();
  auto root = boost::make_shared<group_stat_node>();
  for (const auto& entry : items) {
    const int type = entry->get_type();
    if (type == item::type_file) {
      auto node = boost::make_shared<group_stat_node>();
      node->size = static_cast<std::uint64_t>(boost::dynamic_pointer_cast<file>(entry)->get_size());
      root->add_child(entry->get_id(true).get(), node);
    } else if (type == item::type_directory) {
      auto node = boost::make_shared<group_stat_node>();
      if (recursive) {
        auto dir = boost::dynamic_pointer_cast<directory>(entry);
        auto listing = steps::retrying([&] { return dir->get_items(); },
                                       steps::ask_retry(*controller, 10, entry));
        // The root of the nested listing becomes the directory's own node.
        node = build_group_stat(*listing, controller, true);
      }
      root->add_child(entry->get_id(true).get(), node);
    }
  }
  return root;
}

}  // namespace vfs
