// The cloud file classes: their destructors anchor the type information the algorithms cast to.
#include "client/cloud/items.h"

namespace vfs_quillmere {

file::~file() = default;
encrypted_file::~encrypted_file() = default;

}  // namespace vfs_quillmere
