// The update framework's version check: asks the update server for the published version.
#pragma once

#include <string>

#include "reporter/setup/setup.h"

namespace setup {

// Ends normally when the published version differs from the running one, with
// new_version_unavailable_exception when they are the same.
class setup_step_check_new_version : public setup_step {
 public:
  // proxy_type: 0 none, 1 HTTP, 2 SOCKS4, 3 SOCKS5; proxy_port 0: none given. Texts are UTF-8.
  setup_step_check_new_version(std::string name, std::string version_url, std::string current_version, int proxy_type,
                               std::string proxy_server, int proxy_port, std::string proxy_user_name,
                               std::string proxy_password);

  bool is_cancelable() override;
  unsigned get_stage() override;
  std::string get_name() override;
  void execute(const std::shared_ptr<setup_ui>& ui) override;
  void rollback(const std::shared_ptr<setup_ui>& ui) override;

  // The version an answer names: the answer must hold "<Result><Version>" and
  // "</Version></Result>"; the version is what is left after cutting the answer's first 17 and
  // last 19 characters. Throws general_parse_exception with the answer otherwise.
  static std::string cut_version(const std::string& answer);

 private:
  std::string name_;
  std::string version_url_;
  std::string current_version_;
  int proxy_type_;
  std::string proxy_server_;
  int proxy_port_;
  std::string proxy_user_name_;
  std::string proxy_password_;
};

}  // namespace setup
