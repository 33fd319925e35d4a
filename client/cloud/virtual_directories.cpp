// The virtual cloud folders: fixed properties, refused changes, and the shared-folders listings.
#include "client/cloud/virtual_directories.h"

#include "client/cloud/exceptions.h"
#include "client/cloud/session.h"
#include "client/cloud/shared_items.h"
#include "utils/text_conversion.h"

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

namespace vfs_quillmere {

namespace {

// Presents shared folders as a two-level tree that can be listed but not changed. The container
// lists the sharing users with the first command; each row becomes a user folder whose own id goes
// out with the second command to list that user's folders. Both levels run the same refresh(),
// which asks the session, gets its command, arguments and parsers from virtual methods, and hands
// the answer to the directory cache. Changing operations end in one of two helpers, which both
// throw not_implemented_exception.
constexpr int command_shared_users = 63;
constexpr int command_shared_folders = 64;

// The container's server id, and with it the parent id of the cached rows of sharing users. Rows
// are looked up by these exact strings, so after a change here or in the two user ids below, rows
// stored earlier are no longer found.
const char* const container_id = "?sharedfolders?";
const char* const container_user = "sharedfolders";
const char* const shared_user = "shareduser";

// Being [[noreturn]], it lets a method with a return value consist of this call alone. The
// argument is the bare method name: "restore" gives "virtual_directory::restore(): Operation not
// implemented".
[[noreturn]] void not_offered(const char* operation) {
  throw not_implemented_exception(std::string("virtual_directory::") + operation + "(): Operation not implemented");
}

// A name as a path shows itself on a narrow stream: in double quotes, with '&' put before every
// '"' and '&' inside.
std::string quoted(const std::wstring& name) {
  // Going byte by byte over UTF-8 is enough, because the bytes of a multi-byte character are never
  // equal to '"' or '&'. The name a"b&c comes out as "a&"b&&c".
  std::string result = "\"";
  for (char c : utils::wstring_to_utf8(name)) {
    if (c == '"' || c == '&') result += '&';
    result += c;
  }
  return result + "\"";
}

}  // namespace

// ---- virtual_directory -------------------------------------------------------------------------

virtual_directory::virtual_directory(const boost::shared_ptr<session>& session, const std::string& server_id,
                                     const std::string& name)
    : directory_base(session, server_id, name) {}

virtual_directory::~virtual_directory() = default;

// The format must use %1% and no other placeholder, since boost::format throws its own exception
// when arguments and placeholders don't match. For a folder named A&B the delete refusal reads:
// Delete operation in folder "A&&B" is not permitted.
void virtual_directory::refuse(const char* format) {
  throw not_implemented_exception((boost::format(format) % quoted(get_name().get())).str());
}

vfs::safe_data_between_modules<std::string> virtual_directory::get_description() {
  return vfs::safe_data_between_modules<std::string>(std::string());
}
void virtual_directory::set_description(const std::string&) { not_offered("set_description"); }
void virtual_directory::set_access(int) { not_offered("set_access"); }
int virtual_directory::get_access() { return 0; }
vfs::safe_data_between_modules<std::string> virtual_directory::get_link() {
  return vfs::safe_data_between_modules<std::string>(std::string());
}
// Zero stands in for all three times, as a virtual folder has none of its own to report.
std::int64_t virtual_directory::get_creation_time() { return 0; }
std::int64_t virtual_directory::get_modification_time(bool) { return 0; }
std::int64_t virtual_directory::get_deletion_time() { return 0; }
void virtual_directory::restore() { not_offered("restore"); }

bool virtual_directory::is_homefolder() { return false; }
bool virtual_directory::is_share() { return false; }
bool virtual_directory::is_versioning_supported() { return false; }
bool virtual_directory::is_virtual() { return true; }
int virtual_directory::get_directory_type() { return vfs::directory::directory_plain; }

// The arguments are ignored in both overloads, so a child that doesn't exist gets the same refusal
// as one that does.
void virtual_directory::rename_item(const std::wstring&, const std::wstring&) {
  refuse("Rename operation in folder %1% is not permitted.");
}
void virtual_directory::rename_item(boost::shared_ptr<vfs::item>, const std::wstring&) {
  refuse("Rename operation in folder %1% is not permitted.");
}
void virtual_directory::delete_item(const std::wstring&, bool) {
  refuse("Delete operation in folder %1% is not permitted.");
}
void virtual_directory::delete_item(boost::shared_ptr<vfs::item>, bool) {
  refuse("Delete operation in folder %1% is not permitted.");
}
// No return statement is needed in this and the following overrides because refuse() is
// [[noreturn]]. Without that attribute the compiler would see a path that falls off the end of a
// function with a result.
boost::shared_ptr<vfs::file> virtual_directory::create_file(const std::wstring&) {
  refuse("Upload into folder %1% is not permitted.");
}
boost::shared_ptr<vfs::file> virtual_directory::create_file(const std::wstring&, std::int64_t) {
  refuse("Upload into folder %1% is not permitted.");
}
// The mode is not looked at, so opening for reading is refused here as well.
boost::shared_ptr<vfs::file> virtual_directory::open_file(const std::wstring&, int, std::int64_t, const std::string&) {
  refuse("Upload into folder %1% is not permitted.");
}
boost::shared_ptr<vfs::file> virtual_directory::create_file_type(const std::string&) {
  refuse("Upload into folder %1% is not permitted.");
}
boost::shared_ptr<vfs::directory> virtual_directory::create_directory(const std::wstring&, int) {
  refuse("Upload into folder %1% is not permitted.");
}
boost::shared_ptr<vfs::directory> virtual_directory::move(boost::shared_ptr<vfs::directory>) {
  refuse("Move operation for folder %1% is not permitted.");
}
boost::shared_ptr<vfs::directory> virtual_directory::copy(boost::shared_ptr<vfs::directory>, bool) {
  refuse("Copy operation for folder %1% is not permitted.");
}
void virtual_directory::sharing(const std::string&) { not_offered("sharing"); }
void virtual_directory::set_share_mode(const std::string&, int) { not_offered("set_share_mode"); }
void virtual_directory::delete_sharing_with_user(const std::string&) { not_offered("delete_sharing_with_user"); }
boost::shared_ptr<std::list<boost::shared_ptr<vfs::directory::sharewith_item>>> virtual_directory::get_sharewith_items(
    bool) {
  not_offered("get_sharewith_items");
}
void virtual_directory::set_access_with_child_files(int) { not_offered("set_access_with_child_files"); }

bool virtual_directory::can_get_item_by_name() { return false; }
void virtual_directory::set_name(const win::path&) { not_offered("set_name"); }

// ---- the listings of shares --------------------------------------------------------------------

shares_listing_directory::~shares_listing_directory() = default;

// The answer replaces the cached rows of (server id, user id); no stamp is sent, so every refresh
// asks for the whole list.
bool shares_listing_directory::refresh() {
  // The request comes before the cache is taken: if it throws, the cached listing stays as it was.
  // The empty prefix leaves the argument names as the service expects them, such as plain
  // "sharing_id".
  const auto answer = session_->request(get_list_command(), make_request_args(std::string()), false);
  auto holder = cache();
  const bool short_listing = is_short_listing();
  const auto file_parser = make_file_list_parser();
  const auto folder_parser = make_directory_list_parser();
  // The folder's own user id and server id become the key of the stored rows. file_parser is null
  // unless a subclass overrides its factory, and the cache then leaves file rows alone.
  holder->update_from_response(get_user_id(), get_server_id(), folder_parser, file_parser, answer, short_listing);
  // Runs after the rows are stored and with the holder still in hand, so an override can add to
  // the cache what else the answer carries.
  on_listing_stored(answer, holder);
  return true;
}

void shares_listing_directory::get_id_parts(vfs::helper::parts_of_item_id& parts, bool without_session) {
  directory_base::get_id_parts(parts, without_session);
  // Set after the base call, so this value stands whatever the base has put there.
  parts.access_id = get_server_id();
}

// These listings consist of folders, so there is no file row to build an object from.
boost::shared_ptr<vfs::file> shares_listing_directory::create_file_object(const record_files&) {
  throw not_implemented_exception("shared_folders_container::create_file_object(): Operation not implemented");
}

bool shares_listing_directory::is_short_listing() { return false; }

// A null parser tells update_from_response() to skip the file section altogether.
boost::shared_ptr<file_list_parser_base> shares_listing_directory::make_file_list_parser() { return {}; }

void shares_listing_directory::on_listing_stored(boost::shared_ptr<transport::request_response>,
                                                 boost::shared_ptr<directory_cache_storage_holder>) {}

// ---- shared_folders_container ------------------------------------------------------------------

shared_folders_container::shared_folders_container(const boost::shared_ptr<session>& session)
    : shares_listing_directory(session, container_id, "Shared Folders") {}

shared_folders_container::~shared_folders_container() = default;

int shared_folders_container::get_directory_type() { return vfs::directory::directory_shared_container; }
std::string shared_folders_container::get_user_id() { return container_user; }
// The list of sharing users belongs to the account as a whole, so the command goes out without
// arguments.
transport::request_args shared_folders_container::make_request_args(const std::string&) { return {}; }

boost::shared_ptr<vfs::directory> shared_folders_container::make_directory(const record_directories& row) {
  // The row's id becomes the new folder's server id, and that folder sends it back as
  // "sharing_id". A row with id u7 thus leads to a request with sharing_id=u7, whose answer is
  // cached under parent id u7 and user id "shareduser".
  return boost::make_shared<shared_user_directory>(session_, row.id.get(), row.name.get());
}

int shared_folders_container::get_list_command() { return command_shared_users; }

boost::shared_ptr<directory_list_parser_base> shared_folders_container::make_directory_list_parser() {
  return boost::make_shared<shared_user_list_parser>();
}

// ---- shared_user_directory ---------------------------------------------------------------------

shared_user_directory::shared_user_directory(const boost::shared_ptr<session>& session, const std::string& sharing_id,
                                             const std::string& name)
    : shares_listing_directory(session, sharing_id, name) {}

shared_user_directory::~shared_user_directory() = default;

int shared_user_directory::get_directory_type() { return vfs::directory::directory_shared_user; }
std::string shared_user_directory::get_user_id() { return shared_user; }

transport::request_args shared_user_directory::make_request_args(const std::string& prefix) {
  return {transport::make_text_request_arg(prefix + "sharing_id", server_id_, false)};
}

boost::shared_ptr<vfs::directory> shared_user_directory::make_directory(const record_directories& row) {
  // Takes the sharing id from the row rather than from this folder, and passes the whole row
  // along, where the container passes on just id and name.
  return boost::make_shared<shared_directory_root>(session_, row.sharing_id.get(), row);
}

int shared_user_directory::get_list_command() { return command_shared_folders; }

boost::shared_ptr<directory_list_parser_base> shared_user_directory::make_directory_list_parser() {
  return boost::make_shared<shared_directory_list_parser>();
}

}  // namespace vfs_quillmere
