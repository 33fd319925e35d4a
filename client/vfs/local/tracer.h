// vfs_local::directory_tracer: the changes below a local folder, from the utility library's watch.
#pragma once

#include "client/vfs/model.h"

#include <string>
#include <vector>

namespace vfs_local {

// One record of the utility tracer: 1 added, 2 removed, 3 new name, 4 modified; the path is
// relative to the watched folder.
struct change_record {
  int action = 0;
  std::wstring path;
};

// The model's change list of the records, in order: actions become kinds 0 to 3; with
// skip_directories, records of existing folders are left out; a kind and name (compared as paths)
// already listed is not listed again.
boost::shared_ptr<vfs::directory_tracer::tracer_list> convert_changes(const std::vector<change_record>& records,
                                                                      const win::path& watched,
                                                                      bool skip_directories);

// A tracer watching the folder (in its long form) from now on; dropping it stops the watch.
boost::shared_ptr<vfs::directory_tracer> make_directory_tracer(const win::path& folder);

}  // namespace vfs_local
