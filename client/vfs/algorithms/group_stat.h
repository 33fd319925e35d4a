// vfs::group_stat_node: the sizes and counts of a selection, measured before an algorithm starts.
#pragma once

#include "client/vfs/algorithm_controller.h"
#include "client/vfs/model.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace vfs {

// One item of the selection. The root stands for the list the tree was built from; a file node has
// its size and no children; a directory node has its entries (when built recursively) and size 0.
struct group_stat_node {
  // Keyed by the item's identifier without session.
  std::map<std::string, boost::shared_ptr<group_stat_node>> children;
  std::uint64_t size = 0;

  // The bytes of the subtree.
  std::uint64_t total_size() const;
  // The number of descendants, the node itself not counted.
  std::uint64_t total_count() const;
  // The first node given for an identifier stays.
  void add_child(const std::string& id, boost::shared_ptr<group_stat_node> node);
  // An absent identifier answers a new empty node, which is not inserted.
  boost::shared_ptr<group_stat_node> get_child(const std::string& id) const;
};

// Lists every directory of the selection when `recursive`; a failed listing asks the controller to
// retry (operation 10). Entries neither file nor directory are passed over.
boost::shared_ptr<group_stat_node> build_group_stat(const item_list& items,
                                                    const boost::shared_ptr<algorithm_controller>& controller,
                                                    bool recursive);

}  // namespace vfs
