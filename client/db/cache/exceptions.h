// The failure kinds that the cloud session's caches throw: a cache miss and a file-system failure
// with a message of the cache's own.
#pragma once

#include <string>

#include "client/vfs/exceptions.h"

namespace vfs_quillmere {

// A cache miss. An empty message reads "Item not found".
class item_not_found_exception : public default_exception_impl<vfs::item_not_found_exception> {
 public:
  explicit item_not_found_exception(std::string message = std::string());
  item_not_found_exception(const item_not_found_exception&) = default;
  ~item_not_found_exception() override;
};

// A failure with the given message, unchanged.
class filesystem_exception : public default_exception_impl<vfs::filesystem_exception> {
 public:
  explicit filesystem_exception(std::string message);
  filesystem_exception(const filesystem_exception&) = default;
  ~filesystem_exception() override;
};

}  // namespace vfs_quillmere
