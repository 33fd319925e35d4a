// The version check step: one fetch, the version cut out of the answer, one comparison.
#include "reporter/setup/check_new_version.h"

#include "reporter/setup/download.h"

namespace setup {

namespace {

// Fetches the update server's answer into memory, cuts the version out and compares it with the
// running one. The result of execute is told by how it ends: a normal return means the versions
// differ, and each other outcome is an exception.
const std::string k_opening = "<Result><Version>";
const std::string k_closing = "</Version></Result>";

}  // namespace

setup_step_check_new_version::setup_step_check_new_version(std::string name, std::string version_url,
                                                           std::string current_version, int proxy_type,
                                                           std::string proxy_server, int proxy_port,
                                                           std::string proxy_user_name, std::string proxy_password)
    : name_(std::move(name)),
      version_url_(std::move(version_url)),
      current_version_(std::move(current_version)),
      proxy_type_(proxy_type),
      proxy_server_(std::move(proxy_server)),
      proxy_port_(proxy_port),
      proxy_user_name_(std::move(proxy_user_name)),
      proxy_password_(std::move(proxy_password)) {}

bool setup_step_check_new_version::is_cancelable() { return true; }
unsigned setup_step_check_new_version::get_stage() { return 1; }
std::string setup_step_check_new_version::get_name() { return name_; }

std::string setup_step_check_new_version::cut_version(const std::string& answer) {
  // The two texts cannot overlap, so an answer holding both is at least as long as they are.
  if (answer.find(k_opening) == std::string::npos || answer.find(k_closing) == std::string::npos)
    throw general_parse_exception(answer);
  // For "<Result><Version>1.2.3</Version></Result>", 41 characters long, this takes 41 - 17 - 19 =
  // 5 characters from position 17: "1.2.3".
  return answer.substr(k_opening.size(), answer.size() - k_opening.size() - k_closing.size());
}

void setup_step_check_new_version::execute(const std::shared_ptr<setup_ui>& ui) {
  vfs::proxy_settings proxy;
  proxy.type = proxy_type_;
  proxy.server = proxy_server_;
  proxy.port = proxy_port_;
  proxy.user_name = proxy_user_name_;
  proxy.password = proxy_password_;
  std::string answer;
  // The empty destination makes download collect the body in answer instead of a file.
  download(proxy, version_url_, std::wstring(), &answer);
  const std::string version = cut_version(answer);
  // No progress object goes to download, so a cancel made during the fetch is noticed only here,
  // once the answer has been parsed. It takes precedence over the comparison.
  if (ui->is_cancelled()) throw cancelled_exception();
  // Plain text equality with no ordering: running 2.0 against a published 1.9 also counts as a
  // different version.
  if (version == current_version_) throw new_version_unavailable_exception();
}

// Nothing to undo: execute keeps the answer in a local string and changes no member.
void setup_step_check_new_version::rollback(const std::shared_ptr<setup_ui>&) {}

}  // namespace setup
