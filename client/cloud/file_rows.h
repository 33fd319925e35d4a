// The cloud file objects that a row of the directory cache's files table describes.
#pragma once

#include "client/cloud/items.h"
#include "client/db/cache/directory_cache_storage_db.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace vfs_quillmere {

// The row's `id` selects the data the object reads, so a row carrying a version's identifier gives
// an object that downloads that version.
boost::shared_ptr<vfs::file> make_file(boost::shared_ptr<session> session,
                                       const directory_cache_storage_db::record_files& row);
boost::shared_ptr<vfs::file> make_encrypted_file(boost::shared_ptr<session> session,
                                                 const directory_cache_storage_db::record_files& row);
// A plain cloud file of the accessible tree `access_id`.
boost::shared_ptr<vfs::file> make_access_file(boost::shared_ptr<session> session, const std::string& access_id,
                                              const directory_cache_storage_db::record_files& row);

// The cloud file object over one stored version of `source`, in the source's session: the
// version's id, name, size and time with the source's links, access, description and password
// state. It is of the source's kind: encrypted (also in an accessible tree), a plain file of the
// source's accessible tree, or a plain file. A source that is no cloud file is refused with
// std::invalid_argument "Source file should be QM file"; the source's getters may ask the service.
boost::shared_ptr<vfs::file> make_version_content(const boost::shared_ptr<vfs::file>& source,
                                                  const vfs::file::version_info& version);

}  // namespace vfs_quillmere
