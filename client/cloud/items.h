// The cloud provider's item classes, by which the algorithms tell cloud items from others.
#pragma once
// The algorithms decide between server-side and client-side work by dynamic casts to these
// classes, so every cloud directory and file derives from the matching one.

#include "client/cloud/directory.h"
#include "client/cloud/encrypted_directory.h"
#include "client/cloud/encrypted_file.h"
#include "client/cloud/file.h"
#include "client/cloud/item.h"
#include "client/cloud/shared_items.h"
#include "client/vfs/model.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace vfs_quillmere {

// A cloud file reached through a share: it sends the share's access identifier with its requests.
template <class T>
class access_file : public T {
 public:
  using T::T;
  virtual std::string get_access_id() = 0;
};

}  // namespace vfs_quillmere
