// The cloud provider's item classes, by which the algorithms tell cloud items from others.
#pragma once
// The algorithms decide between server-side and client-side work by dynamic casts to these
// classes, so every cloud directory and file derives from the matching one.

#include "client/cloud/directory.h"
#include "client/cloud/file.h"
#include "client/cloud/item.h"
#include "client/cloud/shared_items.h"
#include "client/vfs/model.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace vfs_quillmere {

// A file of the secure folder. Its stored content is enciphered block by block; until that
// cipher stream is built it answers what its row says and refuses to open its content, so
// enciphered bytes are never handed out or stored as if they were plain.
class encrypted_file : public file {
 public:
  using file::file;
  ~encrypted_file() override;

  int get_attributes() override;
  void open(int mode, std::int64_t size, const std::string& hash,
            boost::shared_ptr<vfs::algorithm_controller> controller) override;
  void open_for_upload(boost::shared_ptr<transport::request_response> answer, std::int64_t size) override;
};

}  // namespace vfs_quillmere

namespace vfs_quillmere {

// A cloud file reached through a share: it sends the share's access identifier with its requests.
template <class T>
class access_file : public T {
 public:
  using T::T;
  virtual std::string get_access_id() = 0;
};

}  // namespace vfs_quillmere
