// Joining and splitting cloud item identifiers.
#include "client/vfs/item_id.h"

#include <vector>

namespace vfs::helper {

// The order here is not that of the struct: user_id goes third and session_id last, and
// split_item_id reads the pieces back by position. Empty members keep their separator, so kind
// "dir" and name "a" alone give "dir:a:::", which is still five pieces.
safe_data_between_modules<std::string> generate_item_id(const parts_of_item_id& parts) {
  std::string id = parts.kind;
  id += ":" + parts.name;
  id += ":" + parts.user_id;
  id += ":" + parts.access_id;
  id += ":" + parts.session_id;
  return safe_data_between_modules<std::string>(id);
}

boost::shared_ptr<parts_of_item_id> split_item_id(const std::string& id) {
  // Adjacent separators and a trailing one each leave an empty piece.
  std::vector<std::string> pieces;
  std::string::size_type start = 0;
  for (;;) {
    std::string::size_type colon = id.find(':', start);
    if (colon == std::string::npos) {
      pieces.push_back(id.substr(start));
      break;
    }
    pieces.push_back(id.substr(start, colon - start));
    start = colon + 1;
  }
  boost::shared_ptr<parts_of_item_id> parts(new parts_of_item_id());
  // The count is checked before any indexing; an empty id, for instance, yields one empty piece
  // and ends here.
  if (pieces.size() != 5) return boost::shared_ptr<parts_of_item_id>();
  parts->kind = pieces[0];
  parts->name = pieces[1];
  parts->user_id = pieces[2];
  parts->access_id = pieces[3];
  parts->session_id = pieces[4];
  return parts;
}

}  // namespace vfs::helper
