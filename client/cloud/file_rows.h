// The cloud file objects that a row of the directory cache's files table describes.
#pragma once

#include "client/cloud/items.h"
#include "client/db/cache/directory_cache_storage_db.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace vfs_quillmere {

// The row's `id` selects the data the object reads, so a row carrying a version's identifier gives
// an object that downloads that version. The secure folder's file refuses to open its content
// until its cipher stream is built; the access file refuses to be made.
boost::shared_ptr<vfs::file> make_file(boost::shared_ptr<session> session,
                                       const directory_cache_storage_db::record_files& row);
boost::shared_ptr<vfs::file> make_encrypted_file(boost::shared_ptr<session> session,
                                                 const directory_cache_storage_db::record_files& row);
// A plain cloud file reached through the share `access_id`.
boost::shared_ptr<vfs::file> make_access_file(boost::shared_ptr<session> session, const std::string& access_id,
                                              const directory_cache_storage_db::record_files& row);

}  // namespace vfs_quillmere
