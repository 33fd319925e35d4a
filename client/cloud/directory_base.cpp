// The cloud folder base: item answers, the listing road through the directory cache, lookups.
#include "client/cloud/directory_base.h"

#include "client/cloud/exceptions.h"
#include "client/cloud/session.h"
#include "client/transport/exceptions.h"
#include "utils/filesystem/filesystem.h"
#include "utils/text_conversion.h"

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include <vector>

namespace vfs_quillmere {

namespace {

using files_row = directory_cache_storage_db::record_files;
using dirs_row = directory_cache_storage_db::record_directories;

// Each pair of row type and field gets its own static node, built on the first call and shared by
// later lookups. The returned reference stays valid because the static outlives its callers, so
// cached_item_by_id may hold on to it.
template <class R, class F>
const boost::shared_ptr<vdb::sql_field_name_base>& column() {
  static const boost::shared_ptr<vdb::sql_field_name_base> node = vdb::sqlite::make_field_name_node<R, F>();
  return node;
}

std::string last_component(const win::path& name) { return utils::wstring_to_utf8(name.filename().wstring()); }

// The first entry of the named section of an answer, or none (a missing section counts as empty).
transport::section_ptr first_entry(const transport::request_response& answer, const std::string& section) {
  transport::section_ptr entries;
  try {
    entries = answer.get_section(section);
  } catch (const transport::item_not_found_exception&) {
    return {};
  }
  // front() on an empty list is undefined, so an empty section has to leave here. Callers test the
  // returned pointer, which is null for a missing section as well as for an empty one.
  if (entries->get_sections().empty()) return {};
  return entries->get_sections().front();
}

}  // namespace

directory_base::directory_base(const boost::shared_ptr<session>& session, const std::string& server_id,
                               const std::string& name)
    : session_(session), server_id_(server_id), name_(utils::filesystem::utf8_to_path(name)) {}

// The row has to carry both an id and a name, since both are read here; nothing else of the row is
// kept.
directory_base::directory_base(const boost::shared_ptr<session>& session, const record_directories& row)
    : session_(session), server_id_(row.id.get()), name_(utils::filesystem::utf8_to_path(row.name.get())) {}

directory_base::~directory_base() = default;

// ---- item --------------------------------------------------------------------------------------

vfs::safe_data_between_modules<std::wstring> directory_base::get_name() {
  return vfs::safe_data_between_modules<std::wstring>(name_.wstring());
}

// The id is put together anew on each call from what get_id_parts fills in, so a folder kind
// changes its id by overriding that method and not this one.
vfs::safe_data_between_modules<std::string> directory_base::get_id(bool without_session) {
  vfs::helper::parts_of_item_id parts;
  get_id_parts(parts, without_session);
  return vfs::helper::generate_item_id(parts);
}

// With without_session the session part is left untouched. cached_item_by_id accepts an id whose
// session part is empty in any session, while one that names a session is looked up only in that
// session.
void directory_base::get_id_parts(vfs::helper::parts_of_item_id& parts, bool without_session) {
  parts.kind = "dir";
  if (!without_session) parts.session_id = session_->get_session_id();
  parts.name = utils::wstring_to_utf8(get_name().get());
  parts.user_id = get_user_id();
}

int directory_base::get_type() { return vfs::item::type_directory; }

boost::shared_ptr<vfs::item::item_thumbnail> directory_base::get_thumbnail() {
  throw not_implemented_exception("function get_thumbnail() for directories is not implemented.");
}

int directory_base::get_attributes() { return vfs::item::attribute_directory; }

void directory_base::set_attributes(int) {
  throw not_implemented_exception("directory_base::set_attributes(): Operation not implemented");
}

// Each call asks the service and keeps nothing, so it can block and can throw whatever the request
// throws.
int directory_base::get_user_access_mode() {
  const auto answer = session_->request(28, make_request_args(std::string()), false);
  return transport::get_response_int(*answer, "UserAccessMode");
}

// ---- directory ---------------------------------------------------------------------------------

boost::shared_ptr<vfs::item_list> directory_base::get_items() {
  refresh();
  return get_cached_items();
}

bool directory_base::is_empty() { return false; }

int directory_base::get_permissions() { return 0; }

void directory_base::set_permissions(int) {}

// ---- mix-in ------------------------------------------------------------------------------------

std::string directory_base::get_server_id() { return server_id_; }

std::string directory_base::get_user_id() { return session_->get_user_id(); }

boost::shared_ptr<session> directory_base::get_session() { return session_; }

// The prefix goes before folder_id alone: "dst_" gives "dst_folder_id", an empty prefix gives
// "folder_id". move_or_copy relies on this to name source and destination in one request. The list
// is returned by value, so callers may append to it or splice it freely.
transport::request_args directory_base::make_request_args(const std::string& prefix) {
  transport::request_args args;
  args.push_back(boost::make_shared<transport::request_arg>(prefix + "folder_id", server_id_, false,
                                                            transport::request_arg::kind_text));
  args.push_back(transport::make_request_arg("access_folder_id", 0, true));
  return args;
}

// The returned holder stands for the cache lock and keeps it as long as it lives. Callers
// therefore hold it in a narrow block and let go of it before they send a request or call
// refresh(), which takes the cache itself.
boost::shared_ptr<directory_cache_storage_holder> directory_base::cache() {
  return session_->get_directory_cache_storage(true);
}

boost::shared_ptr<vfs::item> directory_base::lookup_refreshing_once(
    const std::function<boost::shared_ptr<vfs::item>()>& lookup, bool ask_server) {
  if (ask_server) refresh();
  try {
    return lookup();
  } catch (const vfs::item_not_found_exception&) {
    // The listing was refreshed just before this lookup, so another round would bring nothing new
    // and the miss goes to the caller. Without ask_server the first miss falls through to one
    // refresh and one last lookup.
    if (ask_server) throw;
  }
  refresh();
  return lookup();
}

// It never returns, which is why the lookups that end in it need no return statement after the
// call. Only the last element of this folder's name enters the text.
void directory_base::throw_not_found(const std::string& what) {
  throw item_not_found_exception(
      (boost::format("File system error: item '%1%' not found in directory '%2%'") % what % last_component(name_))
          .str());
}

// ---- listing -----------------------------------------------------------------------------------

bool directory_base::refresh() {
  long long stamp = 0;
  {
    // The block ends the holder's life before the request below is sent.
    auto holder = cache();
    stamp = holder->get_last_dir_sync(server_id_);
  }
  auto args = make_request_args(std::string());
  // The service is told how recent the stored listing is, so that it can give an answer that
  // leaves the stored children as they are.
  args.push_back(transport::make_request_arg("last_request_time", static_cast<std::int64_t>(stamp), true));
  args.push_back(transport::make_request_arg("encryption_supported", 1, true));
  // No cache lock while the service answers: other folders of the session keep working.
  const auto answer = session_->request(get_list_command(), args, false);
  auto holder = cache();
  holder->update_from_response(get_user_id(), server_id_, make_directory_list_parser(), make_file_list_parser(),
                               answer, is_short_listing());
  // The hook runs for every answer, whatever its type, and while the holder is still held. It sees
  // the cache as the update left it and should use the holder it is given.
  on_listing_stored(answer, holder);
  // Only an answer of type 1 replaces the children; any other keeps what the cache held.
  try {
    // True means that the children were replaced. A missing or non-numeric type counts as false
    // and not as a failure, since the answer has already been handed to the cache by then.
    return transport::get_response_int(*answer, "ResponseType") == 1;
  } catch (const vfs::exception&) {
    return false;
  } catch (const boost::bad_lexical_cast&) {
    return false;
  }
}

boost::shared_ptr<vfs::item_list> directory_base::get_cached_items() {
  long long stamp = 0;
  {
    auto holder = cache();
    stamp = holder->get_last_dir_sync(server_id_);
  }
  // A stamp of 0 or less means that no listing has been stored yet. The result of refresh() is not
  // needed: whatever the cache holds afterwards is listed, even if that is nothing.
  if (stamp <= 0) refresh();
  const std::string user = get_user_id();
  // Rows are copied out under the lock and the children built after it is dropped: building a
  // child may take the cache again (another folder's factory), and nobody else waits meanwhile.
  std::vector<record_directories> folders;
  {
    auto holder = cache();
    auto rows = holder->get_directories(user, server_id_);
    for (auto it = rows.begin(); it != rows.end(); ++it) folders.push_back(it.copy());
  }
  std::vector<record_files> files;
  {
    auto holder = cache();
    auto rows = holder->get_files(user, server_id_);
    for (auto it = rows.begin(); it != rows.end(); ++it) files.push_back(it.copy());
  }
  auto items = boost::make_shared<vfs::item_list>();
  // Folders come before files in the result, each group in the order the cache returned it.
  for (const auto& row : folders) items->push_back(make_directory(row));
  for (const auto& row : files) items->push_back(create_file_object(row));
  return items;
}

boost::shared_ptr<vfs::item> directory_base::get_cached_item(const win::path& name) {
  bool refreshed = false;
  return cached_item(name, refreshed);
}

// Looks for a file first and for a folder only when no file matches, so a file wins if both bear
// the name. The two empty handlers only mean "try the next place"; other exceptions pass to the
// caller.
boost::shared_ptr<vfs::item> directory_base::cached_item(const win::path& name, bool& refreshed) {
  const std::string text = utils::wstring_to_utf8(name.wstring());
  const std::string user = get_user_id();
  bool listed = false;
  {
    auto holder = cache();
    try {
      return create_file_object(holder->find_file(user, server_id_, column<files_row, files_row::field_name>(),
                                                  vdb::sqlite::make_value(text)));
    } catch (const vfs::item_not_found_exception&) {
    }
    try {
      return make_directory(holder->find_directory(user, server_id_, column<dirs_row, dirs_row::field_name>(),
                                                   vdb::sqlite::make_value(text)));
    } catch (const vfs::item_not_found_exception&) {
    }
    // Read under the same holder as the two lookups, so that the miss and the flag describe the
    // same state of the cache.
    listed = holder->is_directory_synced(server_id_);
  }
  // The call repeats itself at most once. On a folder never listed, the first pass misses,
  // refreshes and sets the flag; the second pass either finds the child or goes on to the throw,
  // even if the folder still does not count as synced. The flag is the caller's variable, so
  // get_item also learns that a refresh took place.
  if (!listed && !refreshed) {
    refresh();
    refreshed = true;
    return cached_item(name, refreshed);
  }
  throw_not_found(last_component(name));
}

boost::shared_ptr<vfs::item> directory_base::get_cached_item_by_id(const std::string& id) {
  bool refreshed = false;
  return cached_item_by_id(id, refreshed);
}

boost::shared_ptr<vfs::item> directory_base::cached_item_by_id(const std::string& id, bool& refreshed) {
  const auto parts = vfs::helper::split_item_id(id);
  // An id from another session is not looked up at all, and neither is one that cannot be split.
  const bool usable = parts && (parts->session_id.empty() || parts->session_id == session_->get_session_id());
  if (usable && (parts->kind == "file" || parts->kind == "dir")) {
    // A virtual folder finds its children by access id when the id carries one; otherwise the name
    // part decides. The reference below points into parts, which outlives the lookup.
    const bool by_id = is_virtual() && !parts->access_id.empty();
    const std::string& value = by_id ? parts->access_id : parts->name;
    const std::string user = get_user_id();
    // This holder ends with the enclosing block, before the stamp is read through a new one and
    // before refresh() can run.
    auto holder = cache();
    try {
      if (parts->kind == "file") {
        const auto& key = by_id ? column<files_row, files_row::field_id>() : column<files_row, files_row::field_name>();
        return create_file_object(holder->find_file(user, server_id_, key, vdb::sqlite::make_value(value)));
      }
      const auto& key = by_id ? column<dirs_row, dirs_row::field_id>() : column<dirs_row, dirs_row::field_name>();
      return make_directory(holder->find_directory(user, server_id_, key, vdb::sqlite::make_value(value)));
    } catch (const vfs::item_not_found_exception&) {
    }
  }
  long long stamp = 0;
  {
    auto holder = cache();
    stamp = holder->get_last_dir_sync(server_id_);
  }
  // An id that was not usable also comes through here, so on a folder never listed it costs one
  // refresh before the miss is reported. The flag stops a second one when the stamp is still 0 or
  // less afterwards.
  if (stamp <= 0 && !refreshed) {
    refresh();
    refreshed = true;
    return cached_item_by_id(id, refreshed);
  }
  throw_not_found(id);
}

// This is the cache's directory time, not the stamp that refresh() sends, which comes from
// get_last_dir_sync.
std::int64_t directory_base::get_last_request_time() {
  auto holder = cache();
  return holder->get_directory_time(server_id_);
}

// Without ask_server the cache is tried first and a hit ends the call. After a miss, or when the
// service must be asked, a folder kind that allows it requests the single child; the others
// refresh the whole listing and look again.
boost::shared_ptr<vfs::item> directory_base::get_item(const std::wstring& name, bool ask_server) {
  bool refreshed = false;
  if (!ask_server) {
    try {
      return cached_item(name, refreshed);
    } catch (const vfs::item_not_found_exception&) {
    }
  }
  if (can_get_item_by_name()) return item_by_name_from_server(name);
  // cached_item may have refreshed already on a folder never listed; then the same listing is not
  // requested twice.
  if (!refreshed) refresh();
  refreshed = true;
  return cached_item(name, refreshed);
}

// The name may be a whole path, but only its last element is sent. The answer is searched for a
// file entry and then for a folder entry, the same order as in cached_item.
boost::shared_ptr<vfs::item> directory_base::item_by_name_from_server(const win::path& name) {
  const std::string wanted = last_component(name);
  auto args = make_request_args(std::string());
  args.push_back(transport::make_request_arg("encryption_supported", 1, true));
  args.push_back(boost::make_shared<transport::request_arg>("name", wanted, true, transport::request_arg::kind_text));
  const auto answer = session_->request(16, args, false);
  // The answer is not stored: it describes one child, not the folder's listing.
  const auto file_parser = make_file_list_parser();
  if (auto entry = first_entry(*answer, file_parser->section_name()))
    return create_file_object(*file_parser->parse(*entry, true));
  const auto folder_parser = make_directory_list_parser();
  if (auto entry = first_entry(*answer, folder_parser->section_name()))
    return make_directory(*folder_parser->parse(*entry, true));
  throw_not_found(wanted);
}

boost::shared_ptr<vfs::item> directory_base::get_item_by_id(const std::string& id, bool ask_server) {
  bool refreshed = false;
  if (ask_server) {
    refresh();
    refreshed = true;
  }
  try {
    return cached_item_by_id(id, refreshed);
  } catch (const vfs::item_not_found_exception&) {
    // With ask_server the listing was refreshed before the lookup, so the miss is final.
    if (ask_server) throw;
    // Only an id of this session (or of none) can name a child the service knows by now.
    const auto parts = vfs::helper::split_item_id(id);
    if (!parts || (!parts->session_id.empty() && parts->session_id != session_->get_session_id())) throw;
  }
  // For a listed folder the first lookup ran on stored rows only, so one refresh may still reveal
  // the child. If the folder had never been listed, cached_item_by_id has refreshed already and
  // only the lookup is repeated.
  if (!refreshed) refresh();
  refreshed = true;
  return cached_item_by_id(id, refreshed);
}

}  // namespace vfs_quillmere
