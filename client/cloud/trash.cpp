// The trash: paging through its listing into the process's list, lookups, removal for good, and
// the trashed folders and files with the place they were trashed from.
#include "client/cloud/trash.h"

#include "client/cloud/exceptions.h"
#include "client/cloud/session.h"
#include "client/transport/exceptions.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

#include <boost/make_shared.hpp>

#include <list>
#include <mutex>

namespace vfs_quillmere {

namespace {

// Keeps one list of trashed items for the whole process, filled page by page from the service and
// searched by name or id. A mutex guards the list and the update time stored with it, and requests
// are sent while the mutex is not held. refresh compares that time with the one in each answer to
// decide whether the list is current, clear_items resets both, and delete_item removes an item on
// the service first and from the list afterwards. Trashed folders and files can also ask the
// service where they came from.
constexpr int command_folder_path = 36;
constexpr int command_folder_remove = 27;
constexpr int command_file_path = 60;
constexpr int command_file_delete = 52;
constexpr int command_trash_list = 62;
constexpr int status_forbidden = 403;

const char* const trash_id = "?trash?";

// The trash list of the process and the "DirUpdateTime" it belongs to.
struct trash_state {
  std::mutex lock;
  std::list<boost::shared_ptr<vfs::item>> items;
  long long update_time = 0;
};

// The static is built on the first call, which C++ makes thread-safe, and every trash_directory
// object then shares it.
trash_state& state() {
  static trash_state shared;
  return shared;
}

vfs::safe_data_between_modules<win::path> original_location(session& owner, int command,
                                                            const transport::request_args& args) {
  const auto answer = owner.request(command, args, false);
  // The answer holds the full path of the item itself, so for "/Docs/a.txt" the result is "/Docs".
  const win::path path = utils::filesystem::utf8_to_path(answer->get_variable("Path")->get_value());
  return vfs::safe_data_between_modules<win::path>(path.parent_path());
}

}  // namespace

// ---- trashed items -----------------------------------------------------------------------------

trashed_directory::~trashed_directory() = default;
trashed_file::~trashed_file() = default;

bool trashed_directory::refresh() {
  try {
    return directory::refresh();
  } catch (const http_error_code_exception& failure) {
    // Only a 403 on a folder with a deletion time may be swallowed, and then only if the user has
    // both flags tested below. Everything else is rethrown unchanged.
    if (get_deletion_time() == 0 || failure.get_code() != status_forbidden) throw;
    if (!session_->get_user_info().is_account_user || !session_->get_user_info().admin_mode) throw;
    return false;
  }
}

boost::shared_ptr<vfs::file> trashed_directory::create_file_object(const record_files& row) {
  return boost::make_shared<trashed_file>(get_session(), row);
}

boost::shared_ptr<vfs::directory> trashed_directory::make_directory(const record_directories& row) {
  return boost::make_shared<trashed_directory>(get_session(), row);
}

void trashed_directory::get_id_parts(vfs::helper::parts_of_item_id& parts, bool without_session) {
  directory::get_id_parts(parts, without_session);
  // Set after the base call so that the base cannot overwrite it. get_cached_item_by_id compares
  // this part with the server id of each listed item.
  parts.access_id = get_server_id();
}

vfs::safe_data_between_modules<win::path> trashed_directory::get_original_path() {
  return original_location(*session_, command_folder_path, make_request_args(std::string()));
}

void trashed_file::get_id_parts(vfs::helper::parts_of_item_id& parts, bool without_session) {
  file::get_id_parts(parts, without_session);
  parts.access_id = get_server_id();
}

vfs::safe_data_between_modules<win::path> trashed_file::get_original_path() {
  return original_location(owner(), command_file_path, make_request_args(std::string()));
}

// ---- trash -------------------------------------------------------------------------------------

trash_directory::trash_directory(const boost::shared_ptr<session>& session)
    : virtual_directory(session, trash_id, "Trash") {}

trash_directory::~trash_directory() = default;

void trash_directory::clear_items() {
  std::list<boost::shared_ptr<vfs::item>> dropped;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    dropped.swap(state().items);
    // Without the reset, an unchanged trash would answer with the remembered time and refresh
    // would report no change while the list is empty.
    state().update_time = 0;
  }
  // The items (and the sessions they hold) go after the lock is released.
}

// Asks the service for counts and does not look at the shared list. With no files and two folders
// the second test fails and the trash counts as not empty.
bool trash_directory::is_empty() {
  const auto answer =
      session_->request(command_trash_list, {transport::make_request_arg("count_only", 1, true)}, false);
  if (transport::get_response_int(*answer, "FilesCount") > 0) return false;
  return transport::get_response_int(*answer, "FoldersCount") <= 0;
}

int trash_directory::get_directory_type() { return vfs::directory::directory_trash; }

bool trash_directory::refresh() {
  trash_state& shared = state();
  long long start_time = 0;
  {
    // The time is copied and the lock released at once, as the requests below may take long.
    std::lock_guard<std::mutex> guard(shared.lock);
    start_time = shared.update_time;
  }
  long long request_time = start_time;
  std::int64_t offset = 0;
  const auto folder_parser = make_directory_list_parser();
  const auto file_parser = make_file_list_parser();
  // Suppose the list is from time 5 and the first page says 8: the list is cleared and the page's
  // three rows are stored. The next request asks for offset 3 since time 8. If that page says 9,
  // the list is cleared again and reading restarts at offset 0; if it still says 8 and has no
  // rows, the listing is complete.
  for (;;) {
    auto args = make_request_args(std::string());
    args.push_back(transport::make_request_arg("last_request_time", static_cast<std::int64_t>(request_time), true));
    args.push_back(transport::make_request_arg("offset", static_cast<int>(offset), true));
    const auto answer = session_->request(get_list_command(), args, false);
    const long long page_time = transport::get_response_int64(*answer, "DirUpdateTime");
    if (page_time == start_time) return false;
    if (page_time != request_time) {
      // The trash changed since the list (or the last page) was made: the list starts anew. A
      // page past the first belongs to the changed listing at its own offset, so it is asked for
      // again from the start rather than taken as the new list's first page (which would drop
      // the items before it and list the ones after it twice).
      request_time = page_time;
      const bool first_page = offset == 0;
      offset = 0;
      {
        std::lock_guard<std::mutex> guard(shared.lock);
        shared.items.clear();
      }
      if (!first_page) continue;
    }
    int count = 0;
    // A page may lack the folder section, the file section or both. The exception for a missing
    // section is turned into an empty list, so that the last page gives a count of 0.
    auto entries = [&](const std::string& section) {
      try {
        return answer->get_section(section)->get_sections();
      } catch (const vfs::transport_exception&) {
        return transport::section_list();
      }
    };
    for (const auto& entry : entries(folder_parser->section_name())) {
      auto row = folder_parser->parse(*entry, true);
      row->time.set(page_time);
      row->removed.set(0LL);
      row->user_id.set(get_user_id());
      // The trash is entered as the parent here, and the user id comes from the trash as well,
      // whatever the parser read from the row.
      row->parent_dir_id.set(get_server_id());
      // The lock is held per row, so other threads can read the list while it is still being
      // filled.
      std::lock_guard<std::mutex> guard(shared.lock);
      shared.items.push_back(make_directory(*row));
      ++count;
    }
    for (const auto& entry : entries(file_parser->section_name())) {
      auto row = file_parser->parse(*entry, true);
      row->time.set(page_time);
      row->removed.set(false);
      row->user_id.set(get_user_id());
      row->parent_dir_id.set(get_server_id());
      std::lock_guard<std::mutex> guard(shared.lock);
      shared.items.push_back(create_file_object(*row));
      ++count;
    }
    // Only an empty page ends the loop, so a full listing costs one request more than it has pages
    // with rows.
    if (count == 0) break;
    offset += count;
  }
  std::lock_guard<std::mutex> guard(shared.lock);
  // Stored only after the last page. If a request throws halfway, the old time remains and the
  // next refresh sees a difference and reads the list again.
  shared.update_time = request_time;
  return request_time != start_time;
}

boost::shared_ptr<vfs::item_list> trash_directory::get_cached_items() {
  std::lock_guard<std::mutex> guard(state().lock);
  // Callers get a copy of the list and can walk it without the lock. The shared pointers keep its
  // items alive even if a refresh clears the original.
  return boost::make_shared<vfs::item_list>(state().items);
}

boost::shared_ptr<vfs::item> trash_directory::get_cached_item(const win::path& name) {
  {
    std::lock_guard<std::mutex> guard(state().lock);
    // The comparison is exact, including case. When several items have the same name, the first
    // one in the list is returned.
    for (const auto& i : state().items)
      if (win::path(i->get_name().get()).wstring() == name.wstring()) return i;
  }
  throw_not_found(utils::wstring_to_utf8(name.filename().wstring()));
}

boost::shared_ptr<vfs::item> trash_directory::get_cached_item_by_id(const std::string& id) {
  // An id that cannot be split ends up as not found, just like one that matches no item.
  if (const auto parts = vfs::helper::split_item_id(id)) {
    std::lock_guard<std::mutex> guard(state().lock);
    for (const auto& i : state().items) {
      auto* cloud = dynamic_cast<vfs_quillmere::item*>(i.get());
      if (cloud && cloud->get_server_id() == parts->access_id) return i;
    }
  }
  throw_not_found(id);
}

boost::shared_ptr<vfs::item> trash_directory::get_item(const std::wstring& name, bool ask_server) {
  return lookup_refreshing_once([&] { return get_cached_item(name); }, ask_server);
}

boost::shared_ptr<vfs::item> trash_directory::get_item_by_id(const std::string& id, bool ask_server) {
  return lookup_refreshing_once([&] { return get_cached_item_by_id(id); }, ask_server);
}

void trash_directory::delete_item(const std::wstring& name, bool to_trash) {
  delete_item(get_item(name, false), to_trash);
}

void trash_directory::delete_item(boost::shared_ptr<vfs::item> child, bool) {
  auto* target = dynamic_cast<vfs_quillmere::item*>(child.get());
  // A null child is refused here too, because dynamic_cast of a null pointer gives null.
  if (!target) throw argument_exception("Wrong type of item");
  const int command = child->get_type() == vfs::item::type_directory ? command_folder_remove : command_file_delete;
  // Sent before the list is touched, so if the request throws, the item stays listed.
  const auto answer = session_->request(command, target->make_request_args(std::string()), false);
  const long long time = transport::get_response_int64(*answer, "DirUpdateTime");
  const std::string id = target->get_server_id();
  // Declared before the guard and therefore destroyed after it, so the item's last reference is
  // not released under the lock.
  boost::shared_ptr<vfs::item> dropped;
  std::lock_guard<std::mutex> guard(state().lock);
  // Taking over the time from the answer keeps the list in step with this deletion: if the answer
  // says 8 and the next refresh also gets 8, nothing is listed again. This happens even when the
  // item was not in the list.
  state().update_time = time;
  for (auto it = state().items.begin(); it != state().items.end(); ++it) {
    auto* cloud = dynamic_cast<vfs_quillmere::item*>(it->get());
    if (cloud && cloud->get_server_id() == id) {
      dropped = *it;
      state().items.erase(it);
      // The loop has to stop here, since erase has made the iterator invalid.
      break;
    }
  }
}

// The trash is addressed by its commands alone and needs no id argument. refresh adds the time and
// the offset to this empty list.
transport::request_args trash_directory::make_request_args(const std::string&) { return {}; }

void trash_directory::get_id_parts(vfs::helper::parts_of_item_id& parts, bool without_session) {
  directory_base::get_id_parts(parts, without_session);
  parts.access_id = get_server_id();
}

boost::shared_ptr<vfs::file> trash_directory::create_file_object(const record_files& row) {
  return boost::make_shared<trashed_file>(session_, row);
}

// Building the trashed types here gives listed items their 403 handling and their original path.
boost::shared_ptr<vfs::directory> trash_directory::make_directory(const record_directories& row) {
  return boost::make_shared<trashed_directory>(session_, row);
}

bool trash_directory::is_short_listing() { return true; }
// refresh uses this command for its pages, while is_empty sends the same one with "count_only".
int trash_directory::get_list_command() { return command_trash_list; }

boost::shared_ptr<directory_list_parser_base> trash_directory::make_directory_list_parser() {
  return boost::make_shared<trash_directory_list_parser>();
}

boost::shared_ptr<file_list_parser_base> trash_directory::make_file_list_parser() {
  return boost::make_shared<trash_file_list_parser>();
}

// Deliberately empty, as the trash keeps its listing in the shared list and has nothing to add to
// the directory cache.
void trash_directory::on_listing_stored(boost::shared_ptr<transport::request_response>,
                                        boost::shared_ptr<directory_cache_storage_holder>) {}

}  // namespace vfs_quillmere
