// Copying, moving, deleting and trashing whole directory trees between any two providers.
#pragma once

#include "client/vfs/algorithm_controller.h"
#include "client/vfs/algorithms/group_stat.h"
#include "client/vfs/model.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace vfs {

// Exported. Copy and move answer the directory in the target (created, merged into, copied or
// moved); `source_parent` holds the source, which a move removes once everything below it moved.
boost::shared_ptr<directory> copy_directory(boost::shared_ptr<directory> source, boost::shared_ptr<directory> target,
                                            boost::shared_ptr<algorithm_controller> controller);
boost::shared_ptr<directory> move_directory(boost::shared_ptr<directory> source,
                                            boost::shared_ptr<directory> source_parent,
                                            boost::shared_ptr<directory> target,
                                            boost::shared_ptr<algorithm_controller> controller);
// A directory that is gone already is no failure.
void delete_directory(boost::shared_ptr<directory> subject, boost::shared_ptr<directory> parent,
                      boost::shared_ptr<algorithm_controller> controller);
void move_directory_to_trash(boost::shared_ptr<directory> subject, boost::shared_ptr<directory> parent,
                             boost::shared_ptr<algorithm_controller> controller);

// One level of a copy or move and, recursively, everything below it. `node` holds the statistics of
// the source's entries; the done figures are the operation's so far (the caller adds this
// subtree's totals when it regains control). `ask` asks before merging into an existing directory.
// A move removes a source directory only when nothing was left in it (a skipped or refused entry
// stays where it was, and so does its directory).
boost::shared_ptr<directory> process_directory(bool move, boost::shared_ptr<directory> source,
                                               boost::shared_ptr<directory> source_parent,
                                               boost::shared_ptr<directory> target,
                                               boost::shared_ptr<algorithm_controller> controller,
                                               boost::shared_ptr<group_stat_node> node, std::uint64_t total_bytes,
                                               std::uint64_t total_count, std::uint64_t done_bytes,
                                               std::uint64_t done_count, bool ask, const win::path& source_path,
                                               const win::path& target_path, int threads);

}  // namespace vfs
