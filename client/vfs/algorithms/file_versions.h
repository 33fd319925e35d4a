// Copying a stored version of a cloud file into any directory, and downloading it to the local disk.
#pragma once

#include "client/vfs/algorithm_controller.h"
#include "client/vfs/model.h"

#include <boost/shared_ptr.hpp>

namespace vfs {

// Exported. Writes the version's content under the version's name into `target_dir` (an existing
// file of that name is replaced without a question). `file` must be a cloud file, else
// std::invalid_argument "Source file should be QM file".
boost::shared_ptr<file> copy_file_version(boost::shared_ptr<file> source, const file::version_info& version,
                                          boost::shared_ptr<directory> target_dir,
                                          boost::shared_ptr<algorithm_controller> controller);

// Exported. Downloads the version to `path`, or, when it is empty, into the "Versioning" folder of
// the temporary directory under "<stem>_v<version><extension>" (an existing file of that name is
// replaced; "(2)", "(3)", ... stand before the extension only when creating the name reports that
// it exists), and answers the path that holds the content.
safe_data_between_modules<win::path> download_file_version(boost::shared_ptr<file> source, const win::path& path,
                                                           const file::version_info& version,
                                                           boost::shared_ptr<algorithm_controller> controller);

// The two halves of the exports. The object that reads the version's content: a cloud file of the
// source's kind (encrypted, reached through a share, or plain) over a row describing the version,
// in the source's session. The download of such an object, named as download_file_version says.
boost::shared_ptr<file> make_version_file(const boost::shared_ptr<file>& source, const file::version_info& version);
safe_data_between_modules<win::path> download_version_file(boost::shared_ptr<file> version_file,
                                                           const win::path& path, const file::version_info& version,
                                                           boost::shared_ptr<algorithm_controller> controller);

}  // namespace vfs
