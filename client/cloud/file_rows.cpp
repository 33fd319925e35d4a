// The cloud file objects of files-table rows: refused until the cloud files are built.
#include "client/cloud/file_rows.h"

#include "client/vfs/exceptions.h"

namespace vfs_quillmere {

namespace {

[[noreturn]] void pending(const char* what) {
  throw default_exception_impl<vfs::not_implemented_exception>(std::string(what) +
                                                               ": Operation not implemented");
}

}  // namespace

boost::shared_ptr<vfs::file> make_file(boost::shared_ptr<session>, const directory_cache_storage_db::record_files&) {
  pending("vfs_quillmere::file(session, row)");
}

boost::shared_ptr<vfs::file> make_encrypted_file(boost::shared_ptr<session>,
                                                 const directory_cache_storage_db::record_files&) {
  pending("vfs_quillmere::encrypted_file(session, row)");
}

boost::shared_ptr<vfs::file> make_access_file(boost::shared_ptr<session>, const std::string&,
                                              const directory_cache_storage_db::record_files&) {
  pending("vfs_quillmere::access_file<vfs_quillmere::file>(session, access_id, row)");
}

}  // namespace vfs_quillmere
