// The cloud client: each operation delegates to the shared session or to the cloud folders.
#include "client/cloud/client.h"

#include "client/cloud/access_items.h"
#include "client/cloud/exceptions.h"
#include "client/cloud/interprocess_session.h"
#include "client/cloud/root_directory.h"
#include "client/cloud/session.h"
#include "client/transport/server_check.h"
#include "utils/filesystem/filesystem.h"
#include "utils/pc_id.h"
#include "utils/text_conversion.h"

#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <stdexcept>

namespace vfs_quillmere {

namespace {

// The exception messages are narrow strings, so paths are converted to UTF-8 before they are
// formatted into them.
std::string utf8(const win::path& path) { return utils::wstring_to_utf8(path.wstring()); }

// The folder at `path`, created when missing; a path that can be neither read nor made fails.
vfs::safe_data_between_modules<win::path> ensure_directory(const win::path& path) {
  if (!utils::filesystem::exists(path)) {
    utils::filesystem::create_directories(path);
    // Success is judged by looking again, not by the outcome of the creation call, so a folder
    // that another process made in the meantime also counts.
    if (!utils::filesystem::exists(path)) throw std::runtime_error("can't create user settings directory");
  }
  return vfs::safe_data_between_modules<win::path>(path);
}

}  // namespace

client::client() = default;
client::~client() = default;

// ---- without a session ---------------------------------------------------------------------------

void client::install() { utils::init_pc_id(); }

// Zero is the only value returned, so a failure can reach the caller only as an exception from the
// session class. The same holds for the next two methods.
int client::new_profile(const std::string& username, const std::string& passwd, const std::string& verify_passwd,
                        const std::string& email, const std::string& first_name, const std::string& last_name,
                        const vfs::proxy_settings& proxy, const vfs::connection_settings& connection) {
  session::create_user(username, passwd, verify_passwd, email, first_name, last_name, proxy, connection);
  return 0;
}

int client::request_authy_token_via_sms(const std::string& session_id, const vfs::proxy_settings& proxy,
                                        const vfs::connection_settings& connection) {
  session::request_authy_token_via_sms(session_id, proxy, connection);
  return 0;
}

int client::forgot_password(const std::string& user_name, const vfs::proxy_settings& proxy,
                            const vfs::connection_settings& connection) {
  session::forgot_password(user_name, proxy, connection);
  return 0;
}

bool client::check_server_connection(const vfs::proxy_settings& proxy, const vfs::connection_settings& connection) {
  // The check works on copies, so the caller's settings stay as they were whatever it does with
  // them.
  const vfs::proxy_settings proxy_copy = proxy;
  const vfs::connection_settings connection_copy = connection;
  return transport::https::check_server_connection_with_settings(proxy_copy, connection_copy);
}

// ---- the shared session --------------------------------------------------------------------------

void client::login(const std::string& uri, const vfs::proxy_settings& proxy,
                   const vfs::connection_settings& connection) {
  start_shared_session(uri, proxy, connection);
}

void client::login(const std::string& user_name, const std::string& password, const vfs::proxy_settings& proxy,
                   const vfs::connection_settings& connection, boost::shared_ptr<vfs::login_callback> callback) {
  // The callback is moved on, as this method has no further use for it.
  start_shared_session(user_name, password, proxy, connection, std::move(callback));
}

void client::logoff() { end_shared_session(); }

bool client::logged_in() { return has_shared_session(); }

// ---- folders -------------------------------------------------------------------------------------

boost::shared_ptr<vfs::directory> client::root_of(const boost::shared_ptr<session>& current) {
  // The kind of root follows the user of the shared session, which get_user_info looks up itself.
  // Callers must therefore pass that same session as `current`.
  if (get_user_info()->is_account_user) return boost::make_shared<access_root_directory>(current);
  return boost::make_shared<root_directory>(current);
}

boost::shared_ptr<vfs::directory> client::get_root_directory() { return root_of(get_shared_session()); }

// Goes down from the root one path element at a time and returns the last folder reached, never
// null. With `create` set, missing folders are made on the way and `refresh` is ignored, because
// every lookup then refreshes. Folders already made stay in place if a later element fails.
boost::shared_ptr<vfs::directory> client::walk(const win::path& path, bool refresh, bool create) {
  const auto current_session = get_shared_session();
  // The loop below steps past the first element before it tests for the end, so an empty path must
  // be stopped here.
  if (path.empty()) throw argument_exception("File system error: empty path provided");
  boost::shared_ptr<vfs::directory> current = root_of(current_session);
  // The first element stands for the root: callers pass absolute paths, led by the separator.
  for (auto it = path.begin(); ++it != path.end();) {
    // For "/a/b" the elements are "/", "a" and "b", and the loop sees only the last two. For "/"
    // alone it sees none, and the root is returned.
    const win::path element = *it;
    if (element.wstring() == L".") continue;
    if (!create) {
      // The cast gives null for a file, so a file in the middle of the path is reported as a
      // directory that was not found.
      current = boost::dynamic_pointer_cast<vfs::directory>(current->get_item(element.wstring(), refresh));
      if (!current)
        throw item_not_found_exception(
            (boost::format("File system error: directory '%1%' not found and can not be created") % utf8(path)).str());
      continue;
    }
    boost::shared_ptr<vfs::item> found;
    try {
      // The lookup refreshes so that the decision to create rests on the current listing and not
      // on an older cached one.
      found = current->get_item(element.wstring(), true);
    } catch (const vfs::item_not_found_exception&) {
      // Only the not-found exception leads here; any other failure of the lookup goes to the
      // caller and creates nothing. The new folder becomes the current one without a second
      // lookup.
      current = current->create_directory(element.wstring(), 0);
      continue;
    }
    current = boost::dynamic_pointer_cast<vfs::directory>(found);
    // A file stands where a folder of the path should be: nothing below it can be made.
    if (!current)
      throw item_already_exists_exception(
          (boost::format("File system error: item '%1%' exists and is not a directory, '%2%' can not be created") %
           utf8(element) % utf8(path))
              .str());
  }
  return current;
}

boost::shared_ptr<vfs::directory> client::get_directory(const win::path& path, bool refresh) {
  return walk(path, refresh, false);
}

bool client::create_directories(const win::path& path) {
  // Folders that already exist are accepted, so repeating the call does no harm. The result is
  // true or an exception, never false.
  walk(path, true, true);
  return true;
}

boost::shared_ptr<vfs::directory> client::get_encrypted_directory() {
  const auto current_session = get_shared_session();
  // Only the direct children of the root are searched, and the first secure folder found is
  // returned. Without one the method throws, so callers need not test for null.
  const auto items = root_of(current_session)->get_items();
  for (const auto& child : *items) {
    if (child->get_type() != vfs::item::type_directory) continue;
    // The cast serves as the test for a secure folder; the item is then returned through the
    // general directory interface.
    if (boost::dynamic_pointer_cast<vfs::encrypted_directory>(child))
      return boost::dynamic_pointer_cast<vfs::directory>(child);
  }
  throw item_not_found_exception("Secure folder does not exist in the root directory");
}

// ---- the user's folders and account --------------------------------------------------------------

vfs::safe_data_between_modules<win::path> client::get_user_settings_directory() {
  // The path belongs to the signed-in user, so it is asked of the session each time and the folder
  // is made on first use.
  return ensure_directory(get_shared_session()->get_user_settings_path());
}

vfs::safe_data_between_modules<win::path> client::get_user_temp_directory(int kind) {
  return ensure_directory(get_shared_session()->get_user_temp_path(kind));
}

boost::shared_ptr<vfs::user_info> client::get_user_info() {
  // The caller gets a copy of the data stored in the session, which does not follow later changes.
  return boost::make_shared<vfs::user_info>(get_shared_session()->get_user_info());
}

boost::shared_ptr<vfs::user_info_ex> client::get_user_info_ex() {
  // This one asks the service on every call, so get_user_info is the cheaper choice when the basic
  // fields are enough.
  return boost::make_shared<vfs::user_info_ex>(get_shared_session()->get_user_info_ex());
}

// The assignment happens only after the request has succeeded; if it throws, the caller's `info`
// keeps its old contents.
void client::get_storage_info(vfs::storage_info& info) { info = get_shared_session()->get_storage_info(); }

vfs::safe_data_between_modules<std::list<vfs::notification>> client::get_notifications() {
  return vfs::safe_data_between_modules<std::list<vfs::notification>>(get_shared_session()->get_notifications());
}

vfs::safe_data_between_modules<std::string> client::get_link(int type) {
  return vfs::safe_data_between_modules<std::string>(get_shared_session()->get_link(type));
}

void client::empty_trash() { get_shared_session()->empty_trash(); }

void client::send_task_status_notification(const vfs::task_status_info& status) {
  get_shared_session()->send_task_status_notification(status);
}

void client::send_message_to_support(const std::string& type, const std::string& message,
                                     const std::string& attachment) {
  const auto current = get_shared_session();
  // The session takes the arguments in another order, with the type as a number: "3" becomes 3.
  // Text that is not a whole number makes lexical_cast throw before the session is called, so
  // nothing is sent.
  current->send_message_to_support(message, win::path(utils::utf8_to_wstring(attachment)),
                                   boost::lexical_cast<int>(type));
}

void client::set_api_address_resolve(const std::string& address, int port) {
  // The setting goes to the session that is shared at the time of the call, so it belongs after a
  // login.
  get_shared_session()->set_api_address_resolve(address, port);
}

void client::set_api_address_resolve_upload(const std::string& address1, const std::string& address2,
                                            const std::string& address3) {
  get_shared_session()->set_api_address_resolve_upload(address1, address2, address3);
}

}  // namespace vfs_quillmere
