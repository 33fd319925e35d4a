// Copying and moving one file into a directory, on the server when both sides are cloud items of
// the same kind, else through the streams.
#pragma once

#include "client/vfs/algorithm_controller.h"
#include "client/vfs/model.h"

#include <boost/shared_ptr.hpp>

namespace vfs_quillmere {
class directory;
class file;
}  // namespace vfs_quillmere

namespace vfs {

// Exported. Each answers the new (or moved) file; with `ask_overwrite` an existing target is
// replaced only after the controller agreed.
boost::shared_ptr<file> copy_file(boost::shared_ptr<file> source, boost::shared_ptr<directory> target_dir,
                                  boost::shared_ptr<algorithm_controller> controller, bool ask_overwrite);
boost::shared_ptr<file> copy_file2(boost::shared_ptr<file> source, boost::shared_ptr<directory> target_dir,
                                   const win::path& target_name, boost::shared_ptr<algorithm_controller> controller,
                                   bool ask_overwrite);
boost::shared_ptr<file> move_file(boost::shared_ptr<file> source, boost::shared_ptr<directory> source_dir,
                                  boost::shared_ptr<directory> target_dir,
                                  boost::shared_ptr<algorithm_controller> controller, bool ask_overwrite);

// The single-file worker of the exports and the file jobs. `operation` 0 copies, 1 moves (then
// `source_dir` holds the source, which a client-side move deletes once the copy is complete).
// The two paths only name the item pair to the controller.
boost::shared_ptr<file> process_file(const win::path& target_name, boost::shared_ptr<file> source,
                                     boost::shared_ptr<directory> source_dir, boost::shared_ptr<directory> target_dir,
                                     boost::shared_ptr<algorithm_controller> controller, int operation,
                                     const win::path& source_path_prefix, const win::path& target_path,
                                     bool ask_overwrite);

// One request to the service; an existing target is replaced once the controller agreed (or at once
// when `ask_overwrite` is false), and the flag is cleared.
boost::shared_ptr<file> transfer_on_server(int operation, boost::shared_ptr<vfs_quillmere::file> source,
                                           boost::shared_ptr<vfs_quillmere::directory> target_dir,
                                           boost::shared_ptr<algorithm_controller> controller, bool& ask_overwrite);

}  // namespace vfs
