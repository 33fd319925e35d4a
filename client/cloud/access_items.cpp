// The items of an account user's accessible trees: the access parameter, the folders' kinds, the root.
#include "client/cloud/access_items.h"

#include "client/cloud/trash.h"

namespace vfs_quillmere {

transport::request_args with_access_id(transport::request_args args, const std::string& prefix,
                                       const std::string& access_id) {
  args.push_back(transport::make_text_request_arg(prefix + "access_dir_id", access_id, true));
  return args;
}

boost::shared_ptr<vfs::directory> make_access_directory(const boost::shared_ptr<session>& session,
                                                        const std::string& access_id,
                                                        const directory_cache_storage_db::record_directories& row) {
  if (row.encrypted.is_null() || row.encrypted.get() != 0)
    return boost::make_shared<access_directory<encrypted_directory>>(session, access_id, row);
  return boost::make_shared<access_directory<directory>>(session, access_id, row);
}

access_root_directory::access_root_directory(const boost::shared_ptr<session>& session) : root_directory(session) {}

access_root_directory::~access_root_directory() = default;

int access_root_directory::get_directory_type() { return directory_access_root; }

// Each folder of the root is the top of its own tree: its own id is the access id.
boost::shared_ptr<vfs::directory> access_root_directory::make_directory(const record_directories& row) {
  return make_access_directory(session_, row.id.get(), row);
}

std::list<boost::shared_ptr<vfs::item>> access_root_directory::get_virtual_items() {
  std::list<boost::shared_ptr<vfs::item>> items;
  if (session_->get_user_info().admin_mode) items.push_back(boost::make_shared<trash_directory>(session_));
  return items;
}

bool access_root_directory::refresh() {
  const bool replaced = directory::refresh();
  auto holder = cache();
  holder->set_global_variable("has_shared_folders", false);
  return replaced;
}

}  // namespace vfs_quillmere
