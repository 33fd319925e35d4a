// Folders and files inside a share: the sharing id in every request, item id and cache key.
#include "client/cloud/shared_items.h"

#include "client/cloud/session.h"

#include <boost/make_shared.hpp>

namespace vfs_quillmere {

namespace {

// Builds the folders and files of a share so that their requests go through it. A folder or file
// keeps its own copy of the sharing id, answers it as its user id, and appends it after the
// arguments the base class makes. Folders also hand the id to the children they create, so it
// travels down from the top folder without being looked up again.
transport::request_args with_sharing_id(transport::request_args args, const std::string& prefix,
                                        const std::string& sharing_id) {
  // Flagged, so that it stays in the query even where the request has a body.
  args.push_back(transport::make_text_request_arg(prefix + "sharing_id", sharing_id, true));
  return args;
}

}  // namespace

// ---- folders -----------------------------------------------------------------------------------

share_folder::share_folder(const boost::shared_ptr<session>& session, const std::string& sharing_id,
                           const record_directories& row)
    : directory(session, row), sharing_id_(sharing_id) {}

// The row must have its sharing_id column filled, because the requests of this folder and of
// everything created below it are built from that value.
share_folder::share_folder(const boost::shared_ptr<session>& session, const record_directories& row)
    : directory(session, row), sharing_id_(row.sharing_id.get()) {}

share_folder::~share_folder() = default;
shared_directory::~shared_directory() = default;
shared_directory_root::~shared_directory_root() = default;

bool share_folder::is_share() { return false; }
bool share_folder::is_versioning_supported() { return false; }
int share_folder::get_directory_type() { return vfs::directory::directory_shared; }
std::string share_folder::get_user_id() { return sharing_id_; }

// With the prefix "src_" the added name becomes "src_sharing_id", so one request can name two
// items and the share of each.
transport::request_args share_folder::make_request_args(const std::string& prefix) {
  return with_sharing_id(directory::make_request_args(prefix), prefix, sharing_id_);
}

void share_folder::get_id_parts(vfs::helper::parts_of_item_id& parts, bool without_session) {
  // The base call comes first because the next line replaces the access id in the parts with this
  // folder's own server id.
  directory::get_id_parts(parts, without_session);
  parts.access_id = get_server_id();
}

boost::shared_ptr<vfs::file> share_folder::create_file_object(const record_files& row) {
  return boost::make_shared<shared_file>(session_, sharing_id_, row);
}

// Builds a shared_directory and not a shared_directory_root, so the virtual flag and kind 256 stay
// with the share's top folder.
boost::shared_ptr<vfs::directory> share_folder::make_directory(const record_directories& row) {
  return boost::make_shared<shared_directory>(session_, sharing_id_, row);
}

bool shared_directory_root::is_virtual() { return true; }

// The top folder of a share answers its own kind, 256.
int shared_directory_root::get_directory_type() { return 256; }

// ---- files -------------------------------------------------------------------------------------

shared_file::shared_file(boost::shared_ptr<session> session, const std::string& sharing_id, const record_files& row)
    : file(std::move(session), row), sharing_id_(sharing_id) {}

shared_file::~shared_file() = default;

std::string shared_file::get_user_id() { return sharing_id_; }

transport::request_args shared_file::make_request_args(const std::string& prefix) {
  return with_sharing_id(file::make_request_args(prefix), prefix, sharing_id_);
}

void shared_file::get_id_parts(vfs::helper::parts_of_item_id& parts, bool without_session) {
  file::get_id_parts(parts, without_session);
  parts.access_id = get_server_id();
}

vfs::item::item_thumbnail shared_file::load_thumbnail() { return load_thumbnail_through(sharing_id_); }

}  // namespace vfs_quillmere
