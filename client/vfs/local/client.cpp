// vfs_local::client: local directories, folder chains, the test-mode account and the refusals.
#include "client/vfs/local/client.h"

#include "client/vfs/local/directory.h"
#include "client/vfs/local/exceptions.h"
#include "utils/filesystem/filesystem.h"

#include <boost/make_shared.hpp>

namespace vfs_local {

namespace {

// The refusal texts differ in their prefixes and spellings; callers show them as they are.
[[noreturn]] void refuse(const char* text) { throw not_implemented_exception(text); }

// The account record of a provider without account.
void set_test_mode(vfs::user_info& info) {
  // Fills these six fields and leaves the rest of the record as its constructor made it. It takes
  // the base record by reference, so get_user_info and get_user_info_ex answer the same account.
  info.is_account_user = false;
  info.admin_mode = false;
  info.user_name = "--== Test mode ==--";
  info.level = -1;
  info.versioning_known = false;
  info.versioning = false;
}

}  // namespace

client::client() = default;
client::~client() = default;

void client::install() { refuse("vfs_local::install(): Operation Not Implemented"); }

int client::new_profile(const std::string&, const std::string&, const std::string&, const std::string&,
                        const std::string&, const std::string&, const vfs::proxy_settings&,
                        const vfs::connection_settings&) {
  // As refuse is marked noreturn, the methods with a result need no return statement after it. The
  // arguments are left unnamed because none is looked at before the throw.
  refuse("vfs_local::new_profile(): Operation Not Implemented");
}

void client::login(const std::string&, const vfs::proxy_settings&, const vfs::connection_settings&) {
  // Both login overloads throw the same text, so the message does not tell a caller which one was
  // used.
  refuse("vfs_local::login(): Operation Not Implemented");
}

void client::login(const std::string&, const std::string&, const vfs::proxy_settings&,
                   const vfs::connection_settings&, boost::shared_ptr<vfs::login_callback> callback) {
  // Gives up this call's own reference before the throw; the callback is not invoked, and a
  // pointer the caller still holds stays valid.
  callback.reset();
  refuse("vfs_local::login(): Operation Not Implemented");
}

void client::logoff() { refuse("vfs_local::logoff(): Operation Not Implemented"); }

// Throws instead of answering false, so code that asks any provider for its login state has to
// expect the exception here.
bool client::logged_in() { refuse("vfs_local::logged_in(): Operation Not Implemented"); }

int client::request_authy_token_via_sms(const std::string&, const vfs::proxy_settings&,
                                        const vfs::connection_settings&) {
  refuse("vfs_local::request_authy_token_via_sms(): Operation Not Implemented");
}

int client::forgot_password(const std::string&, const vfs::proxy_settings&, const vfs::connection_settings&) {
  refuse("vfs_local::forgot_password(): Operation Not Implemented");
}

// Each call builds a new object for "/", so callers share no cached listing through the client.
boost::shared_ptr<vfs::directory> client::get_root_directory() { return boost::make_shared<local_root_directory>(); }

// Never creates the folder, whatever the flag says.
boost::shared_ptr<vfs::directory> client::get_directory(const win::path& path, bool) {
  // This constructor checks the disk and throws item_not_found_exception for a missing path, so a
  // caller that wants the folder made calls create_directories first.
  return boost::make_shared<directory>(path);
}

boost::shared_ptr<vfs::directory> client::get_encrypted_directory() {
  refuse("vfs_local::get_encrypted_directory(): Operation Not Implemented");
}

// Utility failures pass as they are.
bool client::create_directories(const win::path& path) { return utils::filesystem::create_directories(path); }

vfs::safe_data_between_modules<win::path> client::get_user_settings_directory() {
  refuse("client::get_user_settings_directory(): Openation not implemented");
}

vfs::safe_data_between_modules<win::path> client::get_user_temp_directory(int) {
  refuse("client::get_user_temp_directory(): Openation not implemented");
}

// Answers a fixed record where the other account operations throw, so a caller can read the
// account without a special case for local files.
boost::shared_ptr<vfs::user_info> client::get_user_info() {
  auto info = boost::make_shared<vfs::user_info>();
  set_test_mode(*info);
  return info;
}

boost::shared_ptr<vfs::user_info_ex> client::get_user_info_ex() {
  auto info = boost::make_shared<vfs::user_info_ex>();
  set_test_mode(*info);
  // Set apart from set_test_mode, which sees only the base record.
  info->user_since = 0;
  return info;
}

// The throw comes before any write, so the caller's record keeps its contents.
void client::get_storage_info(vfs::storage_info&) { refuse("client::get_storage_info(info): Openation not implemented"); }

vfs::safe_data_between_modules<std::list<vfs::notification>> client::get_notifications() {
  // An empty list instead of a refusal: a caller that loops over the notifications simply finds
  // none.
  return vfs::safe_data_between_modules<std::list<vfs::notification>>(std::list<vfs::notification>());
}

vfs::safe_data_between_modules<std::string> client::get_link(int) { refuse("client::get_link(type): Operation not implemented"); }

// Only emptying is refused; directory::delete_item can still send single items to the recycle bin.
void client::empty_trash() { refuse("client::empty_trash(): Operation Not Implemented"); }

void client::send_task_status_notification(const vfs::task_status_info&) {
  // Reporting a task's status throws too, so a caller that reports to whichever provider it holds
  // must be ready for it.
  refuse("client::send_task_status_notification(): Operation Not Implemented");
}

void client::send_message_to_support(const std::string&, const std::string&, const std::string&) {
  refuse("client::send_message_to_support(): Operation Not Implemented");
}

bool client::check_server_connection(const vfs::proxy_settings&, const vfs::connection_settings&) {
  // The exception says nothing about whether a server can be reached, as no connection is tried.
  refuse("vfs_local::check_server_connection(): Operation Not Implemented");
}

void client::set_api_address_resolve(const std::string&, int) {
  // Neither this nor the upload variant stores an address, so no later call is affected.
  refuse("client::set_api_address_resolve(): Operation Not Implemented");
}

void client::set_api_address_resolve_upload(const std::string&, const std::string&, const std::string&) {
  refuse("client::set_api_address_resolve_upload(): Operation Not Implemented");
}

}  // namespace vfs_local
