// The configuration tool's entry and the pure steps of its main dialog.
#include "serviceconfig/service_config_tool.h"

#include <atomic>
#include <cstdio>

#include "platform/core/case_fold.h"
#include "platform/core/format_message.h"
#include "serviceconfig/settings_dlg.h"
#include "servicecontroller/servicecontroller.h"
#include "utils/text_conversion.h"

// Runs the tool, either removing the service or showing the settings dialog, and holds helpers
// that turn addresses, account names and error codes into text. Apart from the wait floor, which
// callers may change at run time, the helpers keep no state. SplitPickedAccount yields the domain
// and account that NormalizeAccountName takes.
extern "C" const int qm_service_config_resources;

// The password dialog both shows this text and compares against it on saving, so the two uses must
// share this one constant.
const wchar_t* const PasswordPlaceholder = L"\x25CF\x25CF\x25CF\x25CF\x25CF\x25CF\x25CF\x25CF";

namespace service_config {

namespace {
// In milliseconds, 30 seconds unless set; atomic, so threads may read it while another sets it.
std::atomic<DWORD> g_wait_floor{30000};
}  // namespace

void SetServiceWaitFloor(DWORD milliseconds) { g_wait_floor = milliseconds; }
DWORD GetServiceWaitFloor() { return g_wait_floor; }

// Skips the program's path, quoted or not, and the blanks after it: "C:\a b\t.exe" /Remove gives
// /Remove. An unclosed quote gives an empty result, and trailing blanks are kept.
std::wstring CommandLineArguments() {
  const std::wstring line = GetCommandLineW();
  std::size_t at = 0;
  if (!line.empty() && line[0] == L'"') {
    const std::size_t close = line.find(L'"', 1);
    at = close == std::wstring::npos ? line.size() : close + 1;
  } else {
    while (at < line.size() && line[at] != L' ' && line[at] != L'\t') ++at;
  }
  while (at < line.size() && (line[at] == L' ' || line[at] == L'\t')) ++at;
  return line.substr(at);
}

int RunSyncServiceConfig() {
  const HRESULT com = CoInitialize(nullptr);
  int exit_code = 0;
  // Exactly "/Remove": another case or a trailing blank opens the dialog instead.
  if (CommandLineArguments() == L"/Remove") {
    const HRESULT hr = SyncServiceController::RemoveSyncService();
    // Success codes other than S_OK also become exit code 0; failures are passed on as they are.
    exit_code = hr < 0 ? static_cast<int>(hr) : 0;
  } else {
    CSyncServiceSettingsDlg dialog(ATL::detail::module_of(&qm_service_config_resources));
    dialog.DoModal(::GetActiveWindow());
  }
  // Only a successful CoInitialize, S_FALSE included, may be balanced by CoUninitialize.
  if (SUCCEEDED(com)) CoUninitialize();
  return exit_code;
}

// The given port replaces the address's own, and the query is dropped: host box with port 80 in
// the address and 8080 passed in gives box:8080.
std::wstring BuildBrowserUrl(const std::wstring& address, int port) {
  std::string scheme, host, path, query;
  int own_port = 0;
  utils::parse_url(utils::wstring_to_utf8(address), scheme, host, own_port, path, query);
  return utils::utf8_to_wstring(scheme) + L"://" + utils::utf8_to_wstring(host) + L":" + std::to_wstring(port) +
         utils::utf8_to_wstring(path);
}

void SplitPickedAccount(const std::wstring& name, const std::wstring& path, std::wstring& domain,
                        std::wstring& account) {
  domain.clear();
  account = name;
  if (path.compare(0, 8, L"WinNT://") != 0) return;
  const std::wstring rest = path.substr(8);
  const std::size_t first = rest.find(L'/');
  domain = rest.substr(0, first);
  if (first == std::wstring::npos) return;
  // "domain/computer/user" names the user; "domain/user" (a domain account or a built-in
  // service account) names the account right after the domain.
  const std::size_t second = rest.find(L'/', first + 1);
  account = second == std::wstring::npos ? rest.substr(first + 1) : rest.substr(second + 1);
}

// The three built-in accounts are matched first, whatever their domain. Otherwise ann becomes
// .\ann without a domain or in WORKGROUP, and CORP\ann in CORP.
std::wstring NormalizeAccountName(const std::wstring& domain, const std::wstring& name) {
  if (win::equal_ignoring_case(name, L"LOCAL SYSTEM")) return L"LocalSystem";
  if (win::equal_ignoring_case(name, L"LOCAL SERVICE")) return L"LocalService";
  if (win::equal_ignoring_case(name, L"NETWORK SERVICE")) return L"NetworkService";
  // An object without a domain is taken as the computer's own account.
  if (domain.empty() || win::equal_ignoring_case(domain, L"WORKGROUP")) return L".\\" + name;
  return domain + L"\\" + name;
}

std::wstring ErrorText(HRESULT hr) {
  wchar_t text[1024] = {};
  // No arguments are passed, so inserts such as %1 must be left in the text unexpanded.
  if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(hr),
                     LANG_USER_DEFAULT, text, 1024, nullptr))
    return text;
  wchar_t unknown[64] = {};
  std::swprintf(unknown, 64, L"Unknown error %08X", static_cast<unsigned>(hr));
  return unknown;
}

}  // namespace service_config
