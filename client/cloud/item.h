// The part every cloud folder and file shares: server id, user id, session and request parameters.
#pragma once

#include "client/transport/request_arg.h"
#include "platform/files/path.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace vfs_quillmere {

class session;

class item {
 public:
  virtual std::string get_server_id() = 0;
  virtual std::string get_user_id() = 0;
  virtual boost::shared_ptr<session> get_session() = 0;
  // The parameters that name this item in a request; derived kinds (access ids, shares) add their
  // own here, so every inherited operation sends them without being replaced.
  virtual transport::request_args make_request_args(const std::string& prefix) = 0;
  virtual void set_name(const win::path& name) = 0;

 protected:
  ~item() = default;
};

}  // namespace vfs_quillmere
