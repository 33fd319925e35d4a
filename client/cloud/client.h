// The cloud provider of the virtual file system: sign-in and sign-out, folders by path, account data.
#pragma once
// The client keeps nothing of its own: the session lives in the block every process of the user
// shares, so each operation that needs one fetches the process's current session first and holds
// it for the call. Any number of client objects therefore behave alike.

#include "client/vfs/model.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace vfs_quillmere {

class session;

class client : public vfs::client {
 public:
  client();
  ~client() override;

  // Makes sure the machine identifier exists.
  void install() override;
  // Registers an account; no session is needed. Answers 0.
  int new_profile(const std::string& username, const std::string& passwd, const std::string& verify_passwd,
                  const std::string& email, const std::string& first_name, const std::string& last_name,
                  const vfs::proxy_settings& proxy, const vfs::connection_settings& connection) override;
  // Federated sign-in through the identity provider at `uri`, for every process of the user.
  void login(const std::string& uri, const vfs::proxy_settings& proxy,
             const vfs::connection_settings& connection) override;
  void login(const std::string& user_name, const std::string& password, const vfs::proxy_settings& proxy,
             const vfs::connection_settings& connection, boost::shared_ptr<vfs::login_callback> callback) override;
  void logoff() override;
  // True exactly while the shared block holds a session.
  bool logged_in() override;
  // Need no session; both answer 0.
  int request_authy_token_via_sms(const std::string& session_id, const vfs::proxy_settings& proxy,
                                  const vfs::connection_settings& connection) override;
  int forgot_password(const std::string& user_name, const vfs::proxy_settings& proxy,
                      const vfs::connection_settings& connection) override;

  // An account user's root is the root of the accessible trees; anyone else's the ordinary one.
  boost::shared_ptr<vfs::directory> get_root_directory() override;
  // The path's first element stands for the root and is never looked up; "." elements (a
  // trailing separator) are passed over. A missing folder, or one that is a file, fails with
  // item_not_found_exception naming the whole path.
  boost::shared_ptr<vfs::directory> get_directory(const win::path& path, bool refresh) override;
  // The secure folder among the root's children.
  boost::shared_ptr<vfs::directory> get_encrypted_directory() override;
  // Walks the path as get_directory does, creating what is missing; answers true. An element that
  // names an existing file fails with item_already_exists_exception.
  bool create_directories(const win::path& path) override;
  vfs::safe_data_between_modules<win::path> get_user_settings_directory() override;
  vfs::safe_data_between_modules<win::path> get_user_temp_directory(int kind) override;
  boost::shared_ptr<vfs::user_info> get_user_info() override;
  boost::shared_ptr<vfs::user_info_ex> get_user_info_ex() override;
  void get_storage_info(vfs::storage_info& info) override;
  vfs::safe_data_between_modules<std::list<vfs::notification>> get_notifications() override;
  vfs::safe_data_between_modules<std::string> get_link(int type) override;
  void empty_trash() override;
  void send_task_status_notification(const vfs::task_status_info& status) override;
  // `type` is the decimal number of the message kind; the attachment is a path in UTF-8.
  void send_message_to_support(const std::string& type, const std::string& message,
                               const std::string& attachment) override;
  bool check_server_connection(const vfs::proxy_settings& proxy, const vfs::connection_settings& connection) override;
  void set_api_address_resolve(const std::string& address, int port) override;
  void set_api_address_resolve_upload(const std::string& address1, const std::string& address2,
                                      const std::string& address3) override;

 private:
  boost::shared_ptr<vfs::directory> root_of(const boost::shared_ptr<session>& current);
  // The folder at `path`, created element by element when `create`.
  boost::shared_ptr<vfs::directory> walk(const win::path& path, bool refresh, bool create);
};

}  // namespace vfs_quillmere
