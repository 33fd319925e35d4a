// vfs_local::client: the provider of the local file system, without an account.
#pragma once

#include "client/vfs/model.h"

namespace vfs_local {

// Hands out local directories and creates folder chains; refuses every account, session and
// server operation with not_implemented_exception. Holds no state.
class client : public vfs::client {
 public:
  client();
  ~client() override;

  void install() override;
  int new_profile(const std::string& username, const std::string& passwd, const std::string& verify_passwd,
                  const std::string& email, const std::string& first_name, const std::string& last_name,
                  const vfs::proxy_settings& proxy, const vfs::connection_settings& connection) override;
  void login(const std::string& session_id, const vfs::proxy_settings& proxy,
             const vfs::connection_settings& connection) override;
  // The callback is taken by value and released without being called; no second login step
  // follows.
  void login(const std::string& user_name, const std::string& password, const vfs::proxy_settings& proxy,
             const vfs::connection_settings& connection, boost::shared_ptr<vfs::login_callback> callback) override;
  void logoff() override;
  // Has no normal result: it throws even though the provider never has a session, so it cannot
  // serve as a plain yes or no test.
  bool logged_in() override;
  int request_authy_token_via_sms(const std::string& session_id, const vfs::proxy_settings& proxy,
                                  const vfs::connection_settings& connection) override;
  int forgot_password(const std::string& user_name, const vfs::proxy_settings& proxy,
                      const vfs::connection_settings& connection) override;
  // The result is a new object owned by the caller through the shared pointer, and it does not
  // depend on the client staying alive.
  boost::shared_ptr<vfs::directory> get_root_directory() override;
  // The create flag has no effect, and a path that does not exist fails with
  // item_not_found_exception.
  boost::shared_ptr<vfs::directory> get_directory(const win::path& path, bool create) override;
  boost::shared_ptr<vfs::directory> get_encrypted_directory() override;
  // The result is the utility's own. Its failures skip the translated() step that many directory
  // methods use, so handlers should not count on this provider's exception types.
  bool create_directories(const win::path& path) override;
  vfs::safe_data_between_modules<win::path> get_user_settings_directory() override;
  vfs::safe_data_between_modules<win::path> get_user_temp_directory(int kind) override;
  // A new record on every call, so a change made to one does not show in the next.
  boost::shared_ptr<vfs::user_info> get_user_info() override;
  boost::shared_ptr<vfs::user_info_ex> get_user_info_ex() override;
  // Throws with info left as it was.
  void get_storage_info(vfs::storage_info& info) override;
  // Succeeds with an empty list.
  vfs::safe_data_between_modules<std::list<vfs::notification>> get_notifications() override;
  vfs::safe_data_between_modules<std::string> get_link(int type) override;
  void empty_trash() override;
  void send_task_status_notification(const vfs::task_status_info& status) override;
  void send_message_to_support(const std::string& type, const std::string& message,
                               const std::string& attachment) override;
  bool check_server_connection(const vfs::proxy_settings& proxy, const vfs::connection_settings& connection) override;
  // Refused like the upload variant below, so callers that configure addresses for every provider
  // must handle the exception.
  void set_api_address_resolve(const std::string& address, int port) override;
  void set_api_address_resolve_upload(const std::string& address1, const std::string& address2,
                                      const std::string& address3) override;
};

}  // namespace vfs_local
