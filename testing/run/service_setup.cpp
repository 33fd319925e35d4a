// Configuration and registration of the sync service for programs and tests that run it: web settings, account, API address.
#include "testing/run/service_setup.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "servicecontroller/service_store.h"
#include "utils/filesystem/filesystem.h"
#include "utils/settings/settings_groups.h"

extern char** environ;

namespace qm_run {

namespace {

ATL::CStringW text(const std::wstring& value) { return ATL::CStringW(value.c_str(), static_cast<int>(value.size())); }

}  // namespace

void configure_web(const std::wstring& address, DWORD port, const std::wstring& templates) {
  CSyncServiceHttpSettings http;
  http.HttpAddress.SetValue(text(address));
  http.HttpPort.SetValue(port);
  if (!templates.empty()) http.HtmlTemplateDirectory.SetValue(text(templates));
}

LSTATUS store_account(const std::wstring& user, const std::wstring& password) {
  if (const LSTATUS status = RestrictSyncServiceStore(L"LocalSystem"); status != ERROR_SUCCESS) return status;
  CSyncServiceLoginSettings login;
  login.UserName.SetValue(text(user));
  login.Password.SetValue(text(password));
  return ERROR_SUCCESS;
}

void point_account_at(const std::wstring& api_address, const std::wstring& account_sid) {
  const std::string hive = win::services::account_hive_path(account_sid);
  // The manager makes the profile folder private when it starts the service; it may not exist yet.
  const std::filesystem::path profile = std::filesystem::path(hive).parent_path();
  std::filesystem::create_directories(profile);
  ::chmod(profile.c_str(), 0700);
  const char* own = std::getenv("QUILLMERE_USER_HIVE");
  const std::optional<std::string> kept = own ? std::optional<std::string>(own) : std::nullopt;
  ::setenv("QUILLMERE_USER_HIVE", hive.c_str(), 1);
  CClientSettings().ApiAddress.SetValue(text(api_address));
  if (kept)
    ::setenv("QUILLMERE_USER_HIVE", kept->c_str(), 1);
  else
    ::unsetenv("QUILLMERE_USER_HIVE");
}

void make_client_temp_root() {
  // The root the client's session holder names when no holder has set another one. Not asked of the
  // client library itself: its globals would come twice into a program that also links its parts.
  utils::filesystem::create_directories(utils::filesystem::get_temp_directory(L"Quillmere"));
}

int run_program(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> strings{program};
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace qm_run
