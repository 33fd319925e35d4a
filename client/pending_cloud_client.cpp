// A provider that refuses every operation, naming it: test providers derive from it.
#include "client/pending_cloud_client.h"

#include "client/vfs/exceptions.h"

#include <string>

namespace vfs {

namespace {

// Builds the message from a fixed prefix, so pending("login") throws with the text
// "vfs_quillmere::client::login(): Operation not implemented", whichever derived class the call
// was made on. The noreturn attribute matters: the methods below that have a return type contain
// no return statement and rely on this call never coming back. The operation must be a non-null
// string, because it is appended to a std::string.
[[noreturn]] void pending(const char* operation) {
  throw default_exception_impl<not_implemented_exception>(std::string("vfs_quillmere::client::") + operation +
                                                          "(): Operation not implemented");
}

}  // namespace

void pending_cloud_client::install() { pending("install"); }

// No result code is produced, so a caller that only checks the returned int still has to handle
// the exception.
int pending_cloud_client::new_profile(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&,
                                      const std::string&, const proxy_settings&, const connection_settings&) { pending("new_profile"); }

void pending_cloud_client::login(const std::string&, const proxy_settings&, const connection_settings&) { pending("login"); }

// Reports the same name as the shorter overload, so the message alone does not tell which login
// was called. The callback is never invoked.
void pending_cloud_client::login(const std::string&, const std::string&, const proxy_settings&, const connection_settings&,
                                 boost::shared_ptr<login_callback>) { pending("login"); }

void pending_cloud_client::logoff() { pending("logoff"); }

// Throws instead of answering false, so even a plain state query needs an override in a provider
// that is asked for it.
bool pending_cloud_client::logged_in() { pending("logged_in"); }

int pending_cloud_client::request_authy_token_via_sms(const std::string&, const proxy_settings&, const connection_settings&) { pending("request_authy_token_via_sms"); }

int pending_cloud_client::forgot_password(const std::string&, const proxy_settings&, const connection_settings&) { pending("forgot_password"); }

boost::shared_ptr<directory> pending_cloud_client::get_root_directory() { pending("get_root_directory"); }

// Both arguments are ignored: passing true for the flag creates nothing, and the caller gets an
// exception, not an empty pointer.
boost::shared_ptr<directory> pending_cloud_client::get_directory(const win::path&, bool) { pending("get_directory"); }

boost::shared_ptr<directory> pending_cloud_client::get_encrypted_directory() { pending("get_encrypted_directory"); }

bool pending_cloud_client::create_directories(const win::path&) { pending("create_directories"); }

safe_data_between_modules<win::path> pending_cloud_client::get_user_settings_directory() { pending("get_user_settings_directory"); }

safe_data_between_modules<win::path> pending_cloud_client::get_user_temp_directory(int) { pending("get_user_temp_directory"); }

boost::shared_ptr<user_info> pending_cloud_client::get_user_info() { pending("get_user_info"); }

boost::shared_ptr<user_info_ex> pending_cloud_client::get_user_info_ex() { pending("get_user_info_ex"); }

// Throws before touching the argument, so the caller's structure keeps whatever it held.
void pending_cloud_client::get_storage_info(storage_info&) { pending("get_storage_info"); }

safe_data_between_modules<std::list<notification>> pending_cloud_client::get_notifications() { pending("get_notifications"); }

safe_data_between_modules<std::string> pending_cloud_client::get_link(int) { pending("get_link"); }

void pending_cloud_client::empty_trash() { pending("empty_trash"); }

void pending_cloud_client::send_task_status_notification(const task_status_info&) { pending("send_task_status_notification"); }

void pending_cloud_client::send_message_to_support(const std::string&, const std::string&, const std::string&) { pending("send_message_to_support"); }

bool pending_cloud_client::check_server_connection(const proxy_settings&, const connection_settings&) { pending("check_server_connection"); }

void pending_cloud_client::set_api_address_resolve(const std::string&, int) { pending("set_api_address_resolve"); }

// The name is a hand-written literal here as in the other methods; renaming a method means
// changing its string too, since the compiler does not compare them.
void pending_cloud_client::set_api_address_resolve_upload(const std::string&, const std::string&, const std::string&) { pending("set_api_address_resolve_upload"); }

}  // namespace vfs
