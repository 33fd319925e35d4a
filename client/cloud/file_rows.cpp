// The cloud file objects of files-table rows.
#include "client/cloud/file_rows.h"

#include "client/cloud/exceptions.h"
#include "client/cloud/session.h"

#include <boost/make_shared.hpp>

namespace vfs_quillmere {

using row_type = directory_cache_storage_db::record_files;

boost::shared_ptr<vfs::file> make_file(boost::shared_ptr<session> session, const row_type& row) {
  return boost::make_shared<file>(std::move(session), row);
}

boost::shared_ptr<vfs::file> make_encrypted_file(boost::shared_ptr<session> session, const row_type& row) {
  return boost::make_shared<encrypted_file>(std::move(session), row);
}

boost::shared_ptr<vfs::file> make_access_file(boost::shared_ptr<session>, const std::string&, const row_type&) {
  throw not_implemented_exception(
      "vfs_quillmere::access_file<vfs_quillmere::file>(session, access_id, row): Operation not implemented");
}

}  // namespace vfs_quillmere
