// The cloud item classes: their destructors anchor the type information the algorithms cast to.
#include "client/cloud/items.h"

namespace vfs_quillmere {

directory::~directory() = default;
encrypted_directory::~encrypted_directory() = default;
shared_directory::~shared_directory() = default;
file::~file() = default;
encrypted_file::~encrypted_file() = default;

}  // namespace vfs_quillmere
