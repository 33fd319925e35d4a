// The client library's exported entry points: provider factories and the provider choice by path.
#pragma once

#include "client/vfs/item_id.h"
#include "client/vfs/model.h"
#include "client/vfs/session_holder.h"

#include <boost/shared_ptr.hpp>

namespace vfs {

// The process's one local provider; every call answers the same object.
boost::shared_ptr<client> local();
// The process's one cloud provider; every call answers the same object.
boost::shared_ptr<client> quillmere();
// Drive, UNC and volume paths go to the local provider, every other path ("/"-rooted cloud paths
// included) to the cloud provider; results and failures pass unchanged.
boost::shared_ptr<directory> get_directory(const win::path& path, bool create);
bool create_directories_recursive(const win::path& path);

}  // namespace vfs
