// The cloud provider's item classes, by which the algorithms tell cloud items from others.
#pragma once
// The algorithms decide between server-side and client-side work by dynamic casts to these
// classes, so every cloud directory and file derives from the matching one.

#include "client/vfs/model.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace vfs_quillmere {

class session;

// The part every cloud item shares: the session it was reached through.
class item {
 public:
  virtual boost::shared_ptr<session> get_session() = 0;

 protected:
  ~item() = default;
};

class directory : public vfs::directory, public vfs_quillmere::item {
 public:
  ~directory() override;
};

// The account's secure folder and everything below it.
class encrypted_directory : public directory {
 public:
  ~encrypted_directory() override;
};

// A folder inside a share.
class shared_directory : public directory {
 public:
  ~shared_directory() override;
};

class file : public vfs::file, public vfs_quillmere::item {
 public:
  ~file() override;
};

// A file of the secure folder.
class encrypted_file : public file {
 public:
  ~encrypted_file() override;
};

}  // namespace vfs_quillmere

namespace vfs_quillmere {

// A cloud file reached through a share: it sends the share's access identifier with its requests.
template <class T>
class access_file : public T {
 public:
  virtual std::string get_access_id() = 0;
};

}  // namespace vfs_quillmere
