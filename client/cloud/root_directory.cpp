// The root folder: folder "0" listed as any folder, and its virtual children after it.
#include "client/cloud/root_directory.h"

#include "client/cloud/exceptions.h"
#include "client/cloud/session.h"
#include "client/cloud/trash.h"
#include "client/cloud/virtual_directories.h"

#include <boost/make_shared.hpp>

#include <exception>

namespace vfs_quillmere {

namespace {

// Presents folder "0" as a directory whose children come from two places: the cached listing of
// the base class and objects built on demand. A refresh stores the listing, then records in the
// directory cache whether shared folders exist; every cached lookup reads that flag back to decide
// which virtual children to add. Lookups therefore depend on an earlier refresh, and real children
// take precedence over virtual ones.
const char* const shares_flag = "has_shared_folders";

directory_cache_storage_db::record_directories root_row() {
  directory_cache_storage_db::record_directories row;
  row.id.set(std::string("0"));
  row.name.set(std::string("root"));
  row.is_homefolder.set(true);
  row.is_share.set(false);
  row.short_info.set(false);
  row.access.set(0);
  return row;
}

}  // namespace

root_directory::root_directory(const boost::shared_ptr<session>& session) : directory(session, root_row()) {}

root_directory::~root_directory() = default;

int root_directory::get_directory_type() { return vfs::directory::directory_root; }
bool root_directory::can_get_item_by_name() { return false; }

void root_directory::on_listing_stored(boost::shared_ptr<transport::request_response>,
                                       boost::shared_ptr<directory_cache_storage_holder>) {}

std::list<boost::shared_ptr<vfs::item>> root_directory::get_virtual_items() {
  std::list<boost::shared_ptr<vfs::item>> items;
  items.push_back(boost::make_shared<trash_directory>(get_session()));
  bool shares = false;
  {
    // The holder lives only for this one read and is gone before the container object is built.
    auto holder = cache();
    shares = holder->get_global_variable<bool>(shares_flag);
  }
  if (shares) items.push_back(boost::make_shared<shared_folders_container>(get_session()));
  return items;
}

bool root_directory::refresh() {
  directory::refresh();
  // The container is built directly because get_virtual_items() would consult the very flag being
  // worked out here. The flag is written last, so a failure in either listing leaves the previous
  // answer standing.
  auto container = boost::make_shared<shared_folders_container>(get_session());
  const bool shares = !container->get_items()->empty();
  auto holder = cache();
  holder->set_global_variable(shares_flag, shares);
  return true;
}

boost::shared_ptr<vfs::item> root_directory::get_item(const std::wstring& name, bool ask_server) {
  // Refreshes before looking, even if the name is already cached; get_item_by_id() looks first and
  // refreshes only on a miss.
  if (ask_server) refresh();
  return get_cached_item(name);
}

boost::shared_ptr<vfs::item> root_directory::get_item_by_id(const std::string& id, bool ask_server) {
  return lookup_refreshing_once([&] { return get_cached_item_by_id(id); }, ask_server);
}

boost::shared_ptr<vfs::item_list> root_directory::get_cached_items() {
  auto items = directory::get_cached_items();
  items->splice(items->end(), get_virtual_items());
  return items;
}

boost::shared_ptr<vfs::item> root_directory::get_cached_item(const win::path& name) {
  std::exception_ptr missing;
  try {
    return directory::get_cached_item(name);
  } catch (const vfs::item_not_found_exception&) {
    // Kept so that the original exception can be rethrown once the virtual children have been
    // tried as well. It is always set when the loop is reached, because the try block either
    // returns or lands here, and rethrowing a null pointer would be undefined.
    missing = std::current_exception();
  }
  for (const auto& i : get_virtual_items())
    if (win::path(i->get_name().get()).wstring() == name.wstring()) return i;
  std::rethrow_exception(missing);
}

boost::shared_ptr<vfs::item> root_directory::get_cached_item_by_id(const std::string& id) {
  std::exception_ptr missing;
  try {
    return directory::get_cached_item_by_id(id);
  } catch (const vfs::item_not_found_exception&) {
    missing = std::current_exception();
  }
  // A virtual child matches under either form of its id, so callers may pass whichever one they
  // hold.
  for (const auto& i : get_virtual_items())
    if (i->get_id(false).get() == id || i->get_id(true).get() == id) return i;
  std::rethrow_exception(missing);
}

}  // namespace vfs_quillmere
