// Cloud item identifiers: five texts joined with ":" and split back.
#pragma once

#include "client/vfs/safe_data.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace vfs::helper {

// The members in their fixed order; all UTF-8, all empty when constructed.
struct parts_of_item_id {
  std::string kind;        // "dir" or "file"
  std::string session_id;  // empty for an identifier without session
  std::string name;
  std::string access_id;   // the server identifier of items reached through an access folder
  std::string user_id;
};

// kind:name:user_id:access_id:session_id. No member is escaped, so a ":" inside one yields a text
// that does not split back.
safe_data_between_modules<std::string> generate_item_id(const parts_of_item_id& parts);
// Exactly five pieces give a new record; any other count an empty pointer.
boost::shared_ptr<parts_of_item_id> split_item_id(const std::string& id);

}  // namespace vfs::helper
