// The secure folder's file until its cipher stream is built.
#include "client/cloud/items.h"

#include "client/cloud/exceptions.h"

namespace vfs_quillmere {

// Reports the encrypted attribute for its files and refuses both ways of opening their content
// with not_implemented_exception, so code that handles such a file generically must expect the
// throw before any data moves.
encrypted_file::~encrypted_file() = default;

int encrypted_file::get_attributes() { return vfs::item::attribute_encrypted; }

void encrypted_file::open(int, std::int64_t, const std::string&, boost::shared_ptr<vfs::algorithm_controller>) {
  throw not_implemented_exception("encrypted_file::open(): Operation not implemented");
}

void encrypted_file::open_for_upload(boost::shared_ptr<transport::request_response>, std::int64_t) {
  throw not_implemented_exception("encrypted_file::open_for_upload(): Operation not implemented");
}

}  // namespace vfs_quillmere
