// vfs_local::item: the mix-in through which local items show their path to each other.
#pragma once

#include <string>

#include "platform/files/path.h"

namespace vfs_local {

// Local directories and files implement it; an item that does not cast to it is not local.
class item {
 public:
  virtual win::path get_path() = 0;
  // The name get_name answers, handed over directly: a walk asks every entry of every folder.
  virtual std::wstring get_local_name() = 0;

 protected:
  ~item() = default;
};

}  // namespace vfs_local
