// A provider whose every operation refuses: the base of test providers that answer only a few.
#pragma once

#include "client/vfs/model.h"

namespace vfs {

// Every operation throws vfs::not_implemented_exception naming the operation.
class pending_cloud_client : public client {
 public:
  // The override on each declaration ties it to a virtual method of client, so a signature changed
  // there stops this class from compiling instead of silently leaving an unrelated method behind.
  void install() override;
  int new_profile(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&,
                  const std::string&, const proxy_settings&, const connection_settings&) override;
  // A derived class that overrides just one login hides the other overload for calls made through
  // the derived type, unless it adds a using declaration. Calls through a client pointer still
  // reach both, and the one left alone throws.
  void login(const std::string&, const proxy_settings&, const connection_settings&) override;
  void login(const std::string&, const std::string&, const proxy_settings&, const connection_settings&,
             boost::shared_ptr<login_callback>) override;
  void logoff() override;
  bool logged_in() override;
  int request_authy_token_via_sms(const std::string&, const proxy_settings&, const connection_settings&) override;
  int forgot_password(const std::string&, const proxy_settings&, const connection_settings&) override;
  boost::shared_ptr<directory> get_root_directory() override;
  // vfs::get_directory passes its create flag as the second argument, so an override has to honour
  // both values.
  boost::shared_ptr<directory> get_directory(const win::path&, bool) override;
  boost::shared_ptr<directory> get_encrypted_directory() override;
  bool create_directories(const win::path&) override;
  safe_data_between_modules<win::path> get_user_settings_directory() override;
  safe_data_between_modules<win::path> get_user_temp_directory(int) override;
  boost::shared_ptr<user_info> get_user_info() override;
  boost::shared_ptr<user_info_ex> get_user_info_ex() override;
  // The result goes out through the reference, so an override must fill the structure itself.
  void get_storage_info(storage_info&) override;
  safe_data_between_modules<std::list<notification>> get_notifications() override;
  safe_data_between_modules<std::string> get_link(int) override;
  void empty_trash() override;
  void send_task_status_notification(const task_status_info&) override;
  void send_message_to_support(const std::string&, const std::string&, const std::string&) override;
  bool check_server_connection(const proxy_settings&, const connection_settings&) override;
  void set_api_address_resolve(const std::string&, int) override;
  void set_api_address_resolve_upload(const std::string&, const std::string&, const std::string&) override;
};

}  // namespace vfs
