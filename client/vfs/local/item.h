// vfs_local::item: the mix-in through which local items show their path to each other.
#pragma once

#include "platform/files/path.h"

namespace vfs_local {

// Local directories and files implement it; an item that does not cast to it is not local.
class item {
 public:
  virtual win::path get_path() = 0;

 protected:
  ~item() = default;
};

}  // namespace vfs_local
